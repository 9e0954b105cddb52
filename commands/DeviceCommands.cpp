// The device commands of TPlantCommands: the configuration dialog's pause and resume, the bus
// search, measurements and settings of single devices, the terminal, the CDM test commands, the
// relays; and the quit's stop of measuring. Every one of them blocks: the windows run them on an
// action thread.
#include "PlantCommands.h"

#include "CdmCycle.h"
#include "EC71.h"
#include "InstrumentHost.h"
#include "Oxvina.h"

#include "Cells.h"
#include "Clock.h"
#include "Config.h"
#include "NumTools.h"
#include "RunState.h"
#include "Trail.h"

namespace oxv {

namespace {

// The CO2 devices found on the bus get command (their measuring off "l#" or on "m#").
void writeToCO2Devices(usb::TOXVDeviceList& list, const char* command) {
    for (int n = 1; n <= list.nDevices(); ++n) {
        const auto& d = list.device(n);
        if (d.Type == usb::dtCO2 && d.iUSBDeviceList > 0)
            list.ftdi().WriteText(d.FTHandle.load(), command);
    }
}

} // namespace

TPlantCommands::TPlantCommands(TOxvina* hardware) : m_hw(hardware) {}

TPlantCommands::~TPlantCommands() = default;

// --- views over the devices ---

const usb::TOXVDeviceList* TPlantCommands::deviceList() const {
    return m_hw != nullptr ? &m_hw->devices() : nullptr;
}

double TPlantCommands::lastCaseTemperature() const {
    return m_hw != nullptr ? m_hw->devices().lastCaseTemp() : kNoReal;
}

bool TPlantCommands::presentDeviceOfCell(int cell, bool co2, int& device, int& position) const {
    if (m_hw == nullptr || cell == 0)
        return false;
    const usb::TOXVDeviceList& list = m_hw->devices();
    device = co2 ? list.co2DeviceOfCell(cell, false) : list.dataDeviceOfCell(cell, false);
    if (device == 0 || list.device(device).iUSBDeviceList <= 0)
        return false;
    position = list.positionOfCell(device, cell);
    return position > 0;
}

// --- pause and resume ---

void TPlantCommands::pauseMeasuring() {
    // A tick that began before the pause finishes first: the devices belong to one caller at a time.
    if (!m_pause)
        m_pause = std::make_unique<TMeasuringPause>();
    if (m_hw == nullptr)
        return;
    m_hw->commands().USB_Set_i(false, 0);
    usb::TOXVDeviceList& list = m_hw->devices();
    const TDeviceAccessScope access;
    writeToCO2Devices(list, "l#");
    // A device that was never opened has no handle to write to.
    for (int n = 1; n <= list.nDevices(); ++n) {
        const usb::FtHandle h = list.device(n).FTHandle.load();
        if (h == usb::kNoHandle)
            continue;
        list.ftdi().WriteText(h, "l#");
        list.ftdi().WriteText(h, "l#");
    }
}

void TPlantCommands::resumeMeasuring() {
    if (m_hw != nullptr) {
        // The devices measure again (the meters are initialised anew).
        usb::TOXVDeviceList& list = m_hw->devices();
        {
            const TDeviceAccessScope access;
            writeToCO2Devices(list, "m#");
        }
        if (config().EC71_Present)
            for (int i = 1; i <= EC71Count(); ++i) {
                TEC71& meter = EC71Meter(i);
                meter.InitDevice(true, meter.handle.load());
            }
        m_hw->commands().USB_Set_i(true, 0);
    }
    // Measuring goes on unless something else stopped it meanwhile (the quit, another pause).
    m_pause.reset();
}

void TPlantCommands::stopMeasuring() {
    runState().running = false;
    // The callbacks finish their current tick; none starts another while running is clear.
    WaitForCallbacksIdle(10000, "the quit");
}

// --- single devices ---

void TPlantCommands::refreshBus() {
    if (m_hw == nullptr)
        return;
    const TDeviceAccessScope access;
    m_hw->devices().Close_HW();
    m_hw->devices().USB_Init(0);
    m_hw->devices().linkDevices();
}

std::string TPlantCommands::measureAnalogue(int cell) {
    int device = 0, k = 0;
    if (!presentDeviceOfCell(cell, false, device, k))
        return std::string();
    usb::TOXVDeviceList& list = m_hw->devices();
    const usb::FtHandle h = list.device(device).FTHandle.load();
    const std::string pos = IntToText(k);
    list.protocol().setConfig(h, "c" + pos, "1", false);
    return list.protocol().getAnswer(h, "C" + pos + "#", "C" + pos + "=");
}

std::string TPlantCommands::readCO2Input(int cell) {
    int device = 0, k = 0;
    if (!presentDeviceOfCell(cell, true, device, k))
        return std::string();
    usb::TOXVDeviceList& list = m_hw->devices();
    const usb::FtHandle h = list.device(device).FTHandle.load();
    const std::string pos = IntToText(k);
    return list.protocol().getAnswer(h, "T" + pos + "#", "T" + pos + "=");
}

void TPlantCommands::writeAnalogueLimits(const std::vector<int>& cellList, TActionProgress& progress) {
    // Two settings read back and a store per cell.
    for (std::size_t i = 0; i < cellList.size(); ++i) {
        const int cell = cellList[i];
        progress.step(static_cast<int>(i) + 1, static_cast<int>(cellList.size()));
        int device = 0, k = 0;
        if (!TCells::validCell(cell) || !presentDeviceOfCell(cell, false, device, k))
            continue;
        const int lower = cells()[cell].AD_Lower.load(), upper = cells()[cell].AD_Upper.load();
        if (lower == kNoInt || upper == kNoInt)
            continue;
        usb::TOXVDeviceList& list = m_hw->devices();
        const usb::FtHandle h = list.device(device).FTHandle.load();
        list.protocol().setConfig(h, "l" + IntToText(k), IntToText(lower), true);
        list.protocol().setConfig(h, "u" + IntToText(k), IntToText(upper), true);
        m_hw->USB_StoreConfig(cell);
    }
}

void TPlantCommands::storeCellConfig(const std::vector<int>& cellList, TActionProgress& progress) {
    if (m_hw == nullptr)
        return;
    for (std::size_t i = 0; i < cellList.size(); ++i) {
        progress.step(static_cast<int>(i) + 1, static_cast<int>(cellList.size()));
        m_hw->USB_StoreConfig(cellList[i]);
    }
}

std::map<std::string, std::string> TPlantCommands::readDeviceSettings(int device) {
    std::map<std::string, std::string> a;
    if (m_hw == nullptr || !m_hw->devices().validDevice(device))
        return a;
    usb::TOXVDeviceList& list = m_hw->devices();
    const usb::FtHandle h = list.device(device).FTHandle.load();
    // Eight answers, each after the device's delays.
    for (const char* name : {"E", "N", "W", "D", "M", "F1", "F2", "F3"})
        a[name] = list.protocol().getAnswer(h, std::string(name) + "#", std::string(name) + "=");
    return a;
}

void TPlantCommands::writeDeviceSettings(int device,
                                         const std::vector<std::pair<std::string, std::string>>& settings,
                                         bool master, bool toDevice) {
    if (m_hw == nullptr || !m_hw->devices().validDevice(device))
        return;
    usb::TOXVDeviceList& list = m_hw->devices();
    const usb::TOXVDeviceListEntry& d = list.device(device);
    const int firstCell = d.physCellNr_From;
    std::string written;
    for (const auto& [name, value] : settings)
        written += (written.empty() ? "" : ", ") + name + "=" + value;
    Audit("device", 0, "device " + IntToText(device) + " settings", "",
          toDevice ? written + ", master " + (master ? "on" : "off") : "cell configuration stored");
    if (toDevice) {
        // Seven settings read back, the master switch and its pause.
        const usb::FtHandle h = d.FTHandle.load();
        for (const auto& [name, value] : settings)
            list.protocol().setConfig(h, name, value, true);
        if (TCells::validCell(firstCell))
            m_hw->USB_StoreConfig(firstCell);
        list.ftdi().WriteText(h, master ? "m1" : "m0");
        clock().sleepMs(1500);
        m_hw->commands().USB_Set_i(false, 0);
    }
    if (TCells::validCell(firstCell))
        m_hw->USB_StoreConfig(firstCell);
}

std::string TPlantCommands::terminalCommand(int device, const std::string& command) {
    if (m_hw == nullptr || !m_hw->devices().validDevice(device))
        return std::string();
    usb::TOXVDeviceList& list = m_hw->devices();
    const usb::FtHandle h = list.device(device).FTHandle.load();
    // With the device access held, so that no poll shares the device meanwhile.
    const TDeviceAccessScope access; // a running tick ends first
    list.ftdi().ReadPending(h);
    list.ftdi().WriteText(h, command);
    clock().sleepMs(50);
    return list.ftdi().ReadPending(h);
}

std::string TPlantCommands::cdmCommand(const std::string& command) {
    return cdm().rawCommand(command);
}

void TPlantCommands::allCellRelaysOff() {
    if (m_hw != nullptr)
        CDM_AllCellRelaisOff();
}

} // namespace oxv
