// The two device lists: the bridges found on the bus (TUSBDeviceListEntry) and the configured
// devices of the plant (TOXVDeviceListEntry, sections [USBDevice-<n>]), matched by serial number.
// Builds both at start-up, opens and sets up the bridges, re-opens a device by serial number,
// closes everything at shutdown, and answers the lookups by handle, cell and case.
#pragma once

#include "FTD2xx.h"
#include "Protocol.h"

#include "Clock.h"
#include "Config.h"
#include "IniFile.h"
#include "NumTools.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace oxv::usb {

enum TDeviceType : int { dtData = 1, dtCase = 2, dtCO2 = 3 };

struct TUSBDeviceListEntry {
    std::string SerialNr;
    FtHandle FTHandle = kNoHandle;
    std::string Description;
    long LocID = -1;
};

// One configured device. Fields that the poll thread and the GUI thread both touch are atomics
// (error code, tact bookkeeping, temperatures, empty-answer count); the rest is written only while
// no callback runs (loading, re-open under the device-check flag, configuration apply).
// The range of a device's transport delays (DelayInFT_Read, DelayInFT_Write), in ms. A longer one
// would hold every command of the device, and a stop request, for as long in one sleep.
constexpr int kMaxDeviceDelayMs = 1000;
// The physical cells a device may serve: up to six consecutive ones of the cells 1..120.
constexpr int kMaxPhysCell = 120;
constexpr int kCellsPerDevice = 6;

struct TOXVDeviceListEntry {
    int iUSBDeviceList = 0; // position in the USB device list; 0 = not found
    std::string SerialNr;
    std::atomic<FtHandle> FTHandle{kNoHandle};
    int DelayInFT_Write = 5;
    int DelayInFT_Read = 5;
    int Type = 0;
    int Case = 0;
    bool Master = false;
    int physCellNr_From = kNoInt, physCellNr_To = kNoInt;
    int logCellNr_From = kNoInt, logCellNr_To = kNoInt;
    std::string logName;
    bool online = false;
    std::atomic<int> errorCode{0};
    std::atomic<int> lastErrorCode{0};
    std::atomic<int> usbErrorCount{0};
    int maxUSBErrorCount = 1;
    double O2CorrectionFactor = 1, CO2CorrectionFactor = 1;
    std::string errorMessage;
    std::atomic<bool> suppressed{false};
    std::string AppName; // firmware ident, the answer to "Z#"
    std::atomic<int> lastTactNr{0};
    std::atomic<TDateTime> lastTactTime{0};
    std::atomic<double> temperature{0}, prevTemperature{0};
    std::atomic<int> emptyAnswerCount{0};
    // A data device that was re-opened after a lost connection: its queue holds the tacts of the
    // gap until the device check has read it, so the poll leaves the device alone until then (a
    // poll's "o#" would drop them).
    std::atomic<bool> awaitingResync{false};
    std::atomic<bool> contractReported{false}; // "does not keep its queue" posted once

    bool containsPhysCell(int cell) const { return cell >= physCellNr_From && cell <= physCellNr_To; }
};

// Type names of the dump: "Case", "O2-data", "CO2-data".
std::string DeviceTypeText(int type);

class TOXVDeviceList : public TDeviceRegistry {
public:
    static constexpr int kMax = kMaxDevices; // 40 entries in each list

    explicit TOXVDeviceList(std::shared_ptr<TFtBackend> backend);
    ~TOXVDeviceList() override;
    TOXVDeviceList(const TOXVDeviceList&) = delete;
    TOXVDeviceList& operator=(const TOXVDeviceList&) = delete;

    TFtdi& ftdi() { return m_ftdi; }
    TProtocol& protocol() { return m_protocol; }
    TFtBackend& backend() { return *m_backend; }

    // n = 0 enumerates (and opens) every bridge on the bus; n > 0 refreshes entry n.
    void USB_Init(int n);
    // Reads [USB] and the [USBDevice-<n>] sections, matches, sets up and opens the devices.
    void loadDevices(TIniFile& ini);
    // traced = false: the attempt itself is not traced (a device away for long is tried every check).
    void USB_ReOpen(int usbIndex, const std::string& serialNumber, bool traced = true);
    // A configured device that was not found at start-up: when its bridge is on the bus now, it
    // gets a USB list entry and a handle and counts as online (its error code stays until its
    // first answer). True when found.
    bool USB_FindLate(int device);
    // After a new enumeration (USB_Init(0)): every configured device takes the bridge of its serial
    // number (entry, handle, line set-up) and is online; one not on the bus is offline and counted
    // down, as at start-up. Without it the devices would keep the handles closed by Close_HW.
    void linkDevices();
    void Close_HW();
    // Closes every bridge handle of the USB device list without idling the devices (their queues
    // stay as they are).
    void closeHandles();
    void DumpDeviceList(bool enabled) const;
    // The lines DumpDeviceList traces, as (category, text).
    std::vector<std::pair<std::string, std::string>> dumpLines() const;

    // Writes [USB] Devices and the device sections (the keys the configuration dialog changes).
    void saveDevices(TIniFile& ini) const;
    // Writes lastTactNr and lastTactTime of the data devices.
    void saveDeviceState(TIniFile& ini) const;

    int nUSBDevices() const { return m_nUSB; }
    int nDevices() const { return m_nDevices; }
    const TUSBDeviceListEntry& usbEntry(int k) const { return m_usb.at(k); }
    TOXVDeviceListEntry& device(int n) { return m_dev.at(n); }
    const TOXVDeviceListEntry& device(int n) const { return m_dev.at(n); }
    bool validDevice(int n) const { return n >= 1 && n <= m_nDevices; }

    // Lookups: scan from entry 1, first match, 0 when none.
    int deviceOfHandle(FtHandle h) const;
    int dataDeviceOfCell(int cell, bool onlineOnly) const;
    int co2DeviceOfCell(int cell, bool onlineOnly) const;
    int caseOfCell(int cell) const;
    int caseDeviceOfCase(int caseNr, bool onlineOnly) const;
    // Position 1..6 of a physical cell on device n.
    int positionOfCell(int n, int cell) const;
    // devices by their bridge: the bridges in the order of their first device, each bridge's
    // devices in the order given.
    std::vector<std::vector<int>> bridgeGroups(const std::vector<int>& devices) const;
    // The start-up's questions and settings go to the devices of different bridges at the same time
    // (default; AtOnce.h); false: one device after another in list order (the benchmarks' reference).
    void setParallel(bool on) { m_parallel = on; }
    bool parallel() const { return m_parallel.load(); }

    std::string fullName(int n, bool withHandle) const;

    // TDeviceRegistry
    bool knownHandle(FtHandle h) const override { return deviceOfHandle(h) != 0; }
    int delayOfHandle(FtHandle h) const override;
    int errorOfHandle(FtHandle h) const override;
    void setErrorOfHandle(FtHandle h, int code) override;
    std::string fullNameOfHandle(FtHandle h, bool withHandle) const override;

    // Last case temperature reported by a case-control device (no value until one reported).
    double lastCaseTemp() const { return m_lastCaseTemp.load(); }
    void setLastCaseTemp(double t) { m_lastCaseTemp.store(t); }

private:
    void fillUsbEntry(int k, int bridge);
    void closeOwned(FtHandle h);
    void setUpBridge(int n, FtHandle h);
    void deriveNames(TOXVDeviceListEntry& d) const;
    void askIdents(int count);

    std::shared_ptr<TFtBackend> m_backend;
    TFtdi m_ftdi;
    TProtocol m_protocol;
    std::array<TUSBDeviceListEntry, kMax + 1> m_usb; // entries 1..40
    std::array<TOXVDeviceListEntry, kMax + 1> m_dev; // entries 1..40
    std::vector<FtHandle> m_owned;                   // handles opened here and not closed yet
    int m_nUSB = 0;
    int m_nDevices = 0;
    std::atomic<double> m_lastCaseTemp;
    std::atomic<bool> m_parallel{true}; // set by the owner before the start-up, read by it
};

// What the load of the device sections reports of the settings file (physCells, DelayInFT_Write,
// DelayInFT_Read out of range), one line each, read without a bridge (oxvina-tool check-config).
std::vector<std::string> DeviceSettingReports(const TIniFile& ini);

// Installs config().hooks.loadDevices/saveDevices/saveDeviceState for this list.
void InstallDeviceHooks(TOXVDeviceList& list);
void RemoveDeviceHooks();

} // namespace oxv::usb
