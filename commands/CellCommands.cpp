// The cell and tank commands of TPlantCommands: the oxygen tanks, the cells' calibration fields, the
// analogue range check of the cells grid, the device list entries and the EC71 calibration values.
#include "PlantCommands.h"

#include "EC71.h"
#include "Oxvina.h"

#include "Cells.h"
#include "Config.h"
#include "Messages.h"
#include "NumTools.h"
#include "Texts.h"
#include "Trace.h"

#include <cmath>

namespace oxv {

std::string TPlantCommands::tankFile() const {
    return m_hw != nullptr ? m_hw->tankFile() : std::string();
}

bool TPlantCommands::refillTank(int cell, std::string* text) {
    if (!TCells::validCell(cell))
        return false;
    TCell& c = cells()[cell];
    c.O2LastRefill = std::floor(CurrentTime());
    c.O2TankMaxImp = config().DefMaxO2Imp;
    c.O2TankActImp = 0;
    // The tank file keeps the refill at once, not only at the next device check.
    const bool written = m_hw == nullptr || m_hw->write_O2TankData();
    const std::string said = FormatText("frmCellStatus", "O2TankRefill_Confirm", "Refill O2 Tank of cell %s",
                                        IntToText(TCells::shownNumber(cell)));
    AddMessage(said, true);
    if (text != nullptr)
        *text = said;
    return written;
}

std::string TPlantCommands::setTankData(const std::vector<std::pair<int, TTankFields>>& tanks) {
    for (const auto& [cell, f] : tanks) {
        if (!TCells::validCell(cell))
            continue;
        TCell& c = cells()[cell];
        if (f.totalCount)
            c.O2TotalCount = *f.totalCount;
        if (f.lastRefill)
            c.O2LastRefill = *f.lastRefill;
        if (f.maxImp)
            c.O2TankMaxImp = *f.maxImp;
        if (f.actImp)
            c.O2TankActImp = *f.actImp;
    }
    if (m_hw != nullptr && !m_hw->write_O2TankData())
        return "Runtime Error writing to file [" + m_hw->tankFile() + "] .";
    return std::string();
}

void TPlantCommands::setCellCalibration(int cell, const TCellCalibration& k) {
    if (!TCells::validCell(cell))
        return;
    TCell& c = cells()[cell];
    if (k.adLower)
        c.AD_Lower = *k.adLower;
    if (k.adUpper)
        c.AD_Upper = *k.adUpper;
    if (k.minADC)
        c.minADC = *k.minADC;
    if (k.minLF)
        c.minLF = *k.minLF;
    if (k.maxADC)
        c.maxADC = *k.maxADC;
    if (k.maxLF)
        c.maxLF = *k.maxLF;
    if (k.cellConstant)
        c.CellConstant = *k.cellConstant;
    if (k.resistance)
        c.Resistance = *k.resistance;
}

void TPlantCommands::checkAnalogueRange(int cell, int lastTactNr) {
    if (!TCells::validCell(cell))
        return;
    TCell& c = cells()[cell];
    const int reading = c.AnalogueReading.load();
    if (reading == kNoInt || c.ManometerReading.load() >= 10 || lastTactNr < 5)
        return;
    const int lower = c.AD_Lower.load();
    const int upper = c.AD_Upper.load();
    const bool inRange = lower <= reading && reading <= upper;
    const bool d = c.DeviceRangeFlag.load();
    const bool latched = c.RangeLatch.load();
    const std::string numbers = IntToText(reading) + ") ";
    const std::string limits = "AD_Lower..Upper  (" + IntToText(lower) + ".." + IntToText(upper) + ")";
    std::string t;
    if (d && inRange)
        t = "Device.OutOfRange set but ADC-value (" + numbers + "in " + limits;
    else if (!d && !inRange)
        t = "Device.OutOfRange NOT set but ADC-value (" + numbers + "out of " + limits;
    else if (!latched && d)
        t = "Device.OutOfRange set because ADC-value (" + numbers + "NOT in " + limits;
    else if (latched && d)
        t = "..";
    const std::string category = "mA-OutOfRange cell# " + IntToText(cell);
    if (t == "..")
        return;
    if (!t.empty()) {
        if (!latched)
            Trace(category, t, true);
        c.RangeLatch.store(true);
        return;
    }
    if (latched)
        Trace(category, "ADC-value is again in AD_Lower..Upper", true);
    c.RangeLatch.store(false);
}

void TPlantCommands::setDeviceEntry(int device, const TDeviceEntryFields& f) {
    if (m_hw == nullptr || !m_hw->devices().validDevice(device))
        return;
    usb::TOXVDeviceListEntry& d = m_hw->devices().device(device);
    if (f.master)
        d.Master = *f.master;
    d.Case = f.deviceCase;
    d.SerialNr = f.serialNr;
    d.DelayInFT_Read = f.delayRead;
    d.DelayInFT_Write = f.delayWrite;
}

void TPlantCommands::setEC71CalibrationValues(const std::array<double, 3>& values) {
    EC71Meter(1).calValue = values;
}

} // namespace oxv
