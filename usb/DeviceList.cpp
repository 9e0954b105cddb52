/*
 * Keeps two tables counted from 1, the bridges found on the bus and the devices of the
 * configuration, and joins them by serial number. USB_Init(0) fills the first and has to run
 * before loadDevices(), which takes the handles from it; the hooks installed at the end keep this
 * order. USB_ReOpen(), linkDevices() and USB_FindLate() renew the join later without reading the
 * configuration again. Every handle opened here is noted in m_owned and closed through
 * closeOwned(), so it is closed once. The rest of the program finds devices by cell, case or
 * handle, where 0 means none.
 */
#include "DeviceList.h"

#include "AtOnce.h"
#include "Messages.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"

#include <algorithm>

namespace oxv::usb {

namespace {
std::string I(long v) {
    return std::to_string(v);
}

std::string sectionOf(int n) {
    return "USBDevice-" + IntToText(n);
}

// A range no device can serve (a cell beyond 120, the largest integer) is narrowed, so that no
// loop over the device's cells runs past the table or overflows; the line that reports it, or "".
std::string narrowPhysCells(const TIniFile& ini, const std::string& sec, int& from, int& to) {
    // No cells given at all is a valid setting and is not reported.
    if (from == kNoInt && to == kNoInt)
        return {};
    const bool fromOk = from != kNoInt && from >= 1 && from <= kMaxPhysCell;
    // The order of the tests matters: the difference is formed only when the first cell is in 1 to
    // 120 and the last is not before it, so it cannot overflow.
    const bool toOk =
        fromOk && to != kNoInt && to >= from && to - from < kCellsPerDevice && to <= kMaxPhysCell;
    if (toOk)
        return {};
    // Too far: the most the device can serve from its first cell; before it: that cell.
    const int first = from, last = to;
    from = fromOk ? first : kNoInt;
    // Examples: "5, 20" becomes 5 to 10, "118, 130" becomes 118 to 120, "5, 3" and a lone "5"
    // become 5 to 5, and "130, 135" leaves no cells.
    to = !fromOk                          ? kNoInt
         : last == kNoInt || last < first ? first
                                          : std::min(first + kCellsPerDevice - 1, kMaxPhysCell);
    const std::string used = fromOk ? IntToText(from) + ", " + IntToText(to) : std::string("no cells");
    // Shows the setting as it stands in the file, since from and to already hold the narrowed
    // values.
    return FormatText(
        "uMain", "DevicePhysCellsOutOfRange",
        "Setting [%s] physCells=%s out of range (a device serves 1 to 6 of the cells 1 to 120), using %s.",
        sec, ini.readString(sec, "physCells", ""), used);
}

// A transport delay of the section with its range applied (in `used`); the line that reports a
// value out of range, or "".
std::string deviceDelay(const TIniFile& ini, const std::string& sec, const char* key, int& used) {
    // A missing key means 5 ms, the same value delayOfHandle() uses for a handle without a device.
    const int v = ini.readInteger(sec, key, 5);
    used = std::clamp(v, 0, kMaxDeviceDelayMs);
    if (used == v)
        return {};
    return FormatText("uMain", "DeviceDelayOutOfRange",
                      "Setting [%s] %s out of range (0 to %s ms), using %s.", sec,
                      std::string(key) + "=" + IntToText(v), IntToText(kMaxDeviceDelayMs), IntToText(used));
}

} // namespace

// Runs the checks of loadDevices() on a configuration without touching the tables or adding
// messages. Both use the same helpers, so the limits and the wording agree; a new check belongs in
// a helper called from both places.
std::vector<std::string> DeviceSettingReports(const TIniFile& ini) {
    std::vector<std::string> out;
    const int count = std::clamp(ini.readInteger("USB", "Devices", 0), 0, TOXVDeviceList::kMax);
    for (int n = 1; n <= count; ++n) {
        const std::string sec = sectionOf(n);
        const auto cells = SplitList(ini.readString(sec, "physCells", ""));
        int from = cells.size() > 0 ? ListInt(cells[0]) : kNoInt;
        int to = cells.size() > 1 ? ListInt(cells[1]) : kNoInt;
        if (std::string msg = narrowPhysCells(ini, sec, from, to); !msg.empty())
            out.push_back(std::move(msg));
        for (const char* key : {"DelayInFT_Write", "DelayInFT_Read"}) {
            int used = 0;
            if (std::string msg = deviceDelay(ini, sec, key, used); !msg.empty())
                out.push_back(std::move(msg));
        }
    }
    return out;
}

std::string DeviceTypeText(int type) {
    switch (type) {
    case dtCase:
        return "Case";
    case dtData:
        return "O2-data";
    case dtCO2:
        return "CO2-data";
    default:
        return "";
    }
}

// The backend must not be null. Each of m_backend, m_ftdi and m_protocol is built from the one
// before, so the class has to declare them in this order.
TOXVDeviceList::TOXVDeviceList(std::shared_ptr<TFtBackend> backend)
    : m_backend(std::move(backend)), m_ftdi(*m_backend, this), m_protocol(m_ftdi), m_lastCaseTemp(kNoReal) {}

TOXVDeviceList::~TOXVDeviceList() {
    // closeOwned() removes the handle from the list, which ends the loop. It takes the handle by
    // value, so erasing the element does not change its argument.
    while (!m_owned.empty())
        closeOwned(m_owned.back());
}

// ---------------------------------------------------------------------------------------------
// Bus enumeration

void TOXVDeviceList::fillUsbEntry(int k, int bridge) {
    // k is the place in our table and bridge the place on the bus. They are equal after a full
    // enumeration but can differ on a re-open or a late find. The old handle is overwritten, so a
    // caller that replaces an entry closes it first.
    TUSBDeviceListEntry& e = m_usb[k];
    e.SerialNr = m_ftdi.ListSerialNumber(bridge);
    e.Description = m_ftdi.ListDescription(bridge);
    e.LocID = m_ftdi.ListLocID(bridge);
    e.FTHandle = m_ftdi.OpenByIndex(bridge);
    // A failed open leaves a handle that is not positive; it stays in the entry but is not noted
    // for closing.
    if (e.FTHandle > 0)
        m_owned.push_back(e.FTHandle);
}

// Safe to call with kNoHandle or with a handle that was closed before: only what is still listed
// reaches the driver.
void TOXVDeviceList::closeOwned(FtHandle h) {
    const auto it = std::find(m_owned.begin(), m_owned.end(), h);
    if (it == m_owned.end())
        return; // never opened here, or closed already
    m_owned.erase(it);
    m_ftdi.CloseDevice(h);
}

void TOXVDeviceList::USB_Init(int n) {
    const bool b = dbg().bDebug.load();
    Trace("USB-HW", "Start Oxvina.USB_Init(" + IntToText(n) + ")", b);
    if (n == 0) {
        // A second enumeration (after a refresh) must not find the bridges still held by us.
        while (!m_owned.empty())
            closeOwned(m_owned.back());
        int count = m_ftdi.get_FTDeviceCount();
        Trace("USB_Init", "get_FTDeviceCount returns nUSBDevices=" + IntToText(count), true);
        // A negative count means the bus could not be read and is treated as no bridges.
        if (count < 0)
            count = 0;
        if (count > kMax) {
            // The list holds 40 bridges; the others stay closed and unused.
            Trace("USB_Init",
                  IntToText(count) + " bridges on the bus, only the first " + IntToText(kMax) + " are used",
                  true);
            count = kMax;
        }
        m_nUSB = count;
        for (int k = 1; k <= count; ++k) {
            fillUsbEntry(k, k);
            Trace("USB_Init",
                  "  USBDeviceList[" + IntToText(k) + "].SerialNr / FTHandle=" + m_usb[k].SerialNr + " / " +
                      I(m_usb[k].FTHandle),
                  b);
        }
        // Clears the places behind the count, so that a bridge from an earlier enumeration cannot
        // be matched by its serial number.
        for (int k = count + 1; k <= kMax; ++k)
            m_usb[k] = TUSBDeviceListEntry{};
        // Cloned chips can carry the same serial number; a device configured with it gets the last.
        for (int k = 2; k <= count; ++k)
            for (int j = 1; j < k; ++j)
                if (m_usb[j].SerialNr == m_usb[k].SerialNr && m_usb[k].SerialNr != "n/a") {
                    Trace("USB_Init",
                          "  USBDeviceList[" + IntToText(j) + "] and [" + IntToText(k) +
                              "] have the same SerialNr=" + m_usb[k].SerialNr +
                              "; a device configured with it uses [" + IntToText(k) + "]",
                          true);
                    // One line per bridge is enough: with three equal numbers, [1] and [2] are
                    // reported, then [1] and [3].
                    break;
                }
    } else if (n >= 1 && n <= kMax) {
        // This branch renews one bridge entry only. The device that uses it still carries the old
        // handle until linkDevices() or another load copies the new one.
        closeOwned(m_usb[n].FTHandle); // our own old handle would keep the bridge from opening again
        fillUsbEntry(n, n);
        Trace("USB_Init",
              "  USBDeviceList[" + IntToText(n) + "].SerialNr / FTHandle=" + m_usb[n].SerialNr + " / " +
                  I(m_usb[n].FTHandle),
              b);
    }
}

// The handle comes as an argument because loadDevices() calls this before it is stored in the
// device entry. The type must be set already, as it decides about the line speed.
void TOXVDeviceList::setUpBridge(int n, FtHandle h) {
    const TOXVDeviceListEntry& d = m_dev[n];
    m_ftdi.setUpLine(h, d.Type == dtData ? config().FT_Baudrate : 9600);
    if (d.Type == dtCO2)
        m_ftdi.WriteText(h, "e#");
}

void TOXVDeviceList::deriveNames(TOXVDeviceListEntry& d) const {
    const int first = config().firstCell;
    const bool range = d.physCellNr_From != kNoInt && d.physCellNr_To != kNoInt;
    // Physical cells count from 1 in each installation, logical ones from the configured first
    // cell: with firstCell 121, the physical cells 7 to 12 are shown as "Cell 127-132".
    d.logCellNr_From = range ? d.physCellNr_From + first - 1 : kNoInt;
    d.logCellNr_To = range ? d.physCellNr_To + first - 1 : kNoInt;
    const std::string cells = IntToText(d.logCellNr_From) + "-" + IntToText(d.logCellNr_To);
    switch (d.Type) {
    case dtData:
        d.logName = "Cell " + cells;
        break;
    case dtCO2:
        d.logName = "CO2 " + cells;
        break;
    case dtCase:
        d.logName = "Case " + IntToText(d.Case + config().firstCase - 1);
        break;
    default:
        d.logName.clear();
    }
}

// ---------------------------------------------------------------------------------------------
// Loading

void TOXVDeviceList::loadDevices(TIniFile& ini) {
    const bool b = dbg().bDebug.load();
    Trace("OXV/USB", "Oxvina.Init", b);
    int count = ini.readInteger("USB", "Devices", 0);
    Trace("OXV/USB", "Oxvina.nDevices=" + IntToText(count), b);
    if (count > kMax) {
        Trace("OXV/USB", "[USB] Devices=" + IntToText(count) + " exceeds the table, using " + IntToText(kMax),
              true);
        count = kMax;
    }
    if (count < 0)
        count = 0;
    // Set before the entries are filled and already limited to the table, so the loops up to
    // m_nDevices stay inside it.
    m_nDevices = count;

    // The whole table is reset, not just the configured part, so a second load keeps no handles,
    // errors or idents from the first.
    for (int n = 1; n <= kMax; ++n) {
        TOXVDeviceListEntry& d = m_dev[n];
        d.iUSBDeviceList = 0;
        d.FTHandle = kNoHandle;
        d.online = false;
        d.errorCode = 0;
        d.lastErrorCode = 0;
        d.usbErrorCount = 0;
        d.emptyAnswerCount = 0;
        d.awaitingResync = false;
        d.errorMessage.clear();
        d.AppName.clear();
        // Entries within the count get these fields from the file below; for the others nothing
        // would overwrite the old values, and an old serial number or cell range could still be
        // found.
        if (n > count) {
            d.SerialNr.clear();
            d.Type = 0;
            d.logName.clear();
            d.physCellNr_From = d.physCellNr_To = d.logCellNr_From = d.logCellNr_To = kNoInt;
        }
    }

    for (int n = 1; n <= count; ++n) {
        TOXVDeviceListEntry& d = m_dev[n];
        const std::string sec = sectionOf(n);
        d.SerialNr = ini.readString(sec, "SerialNr", "");
        d.Type = ini.readInteger(sec, "Type", 0);
        d.Case = ini.readInteger(sec, "Case", 0);
        d.Master = ini.readInteger(sec, "Master", 0) == 1;
        const auto cells = SplitList(ini.readString(sec, "physCells", ""));
        d.physCellNr_From = cells.size() > 0 ? ListInt(cells[0]) : kNoInt;
        d.physCellNr_To = cells.size() > 1 ? ListInt(cells[1]) : kNoInt;
        // Narrowed before the names are derived, so that names, lookups and loops use the same
        // range.
        if (const std::string msg = narrowPhysCells(ini, sec, d.physCellNr_From, d.physCellNr_To);
            !msg.empty()) {
            Trace("Config", msg, true);
            AddMessage(msg, true);
        }
        d.maxUSBErrorCount = ini.readInteger(sec, "maxUSBErrorCount", config().default_maxUSBErrorCount);
        d.O2CorrectionFactor = ini.readReal(sec, "O2-correctionFactor", "1");
        d.CO2CorrectionFactor = ini.readReal(sec, "CO2-correctionFactor", "1");
        // Reads one delay, reports it when it was out of range and returns the value to use.
        auto delay = [&](const char* key) {
            int used = 0;
            if (const std::string msg = deviceDelay(ini, sec, key, used); !msg.empty()) {
                Trace("Config", msg, true);
                AddMessage(msg, true);
            }
            return used;
        };
        d.DelayInFT_Write = delay("DelayInFT_Write");
        d.DelayInFT_Read = delay("DelayInFT_Read");
        deriveNames(d);

        // No way out at the first match: with equal serial numbers the last bridge wins, as
        // USB_Init() announces in the trace.
        for (int k = 1; k <= m_nUSB; ++k) {
            if (m_usb[k].SerialNr == d.SerialNr) {
                d.iUSBDeviceList = k;
                setUpBridge(n, m_usb[k].FTHandle);
            }
        }
        d.online = d.iUSBDeviceList != 0;
        if (d.online)
            d.FTHandle = m_usb[d.iUSBDeviceList].FTHandle;

        // Must be read before askIdents() runs, which compares it with the number the device
        // reports.
        d.lastTactNr = ini.readInteger(sec, "lastTactNr", 0);
        d.lastTactTime = DateTimeParse(ini.readString(sec, "lastTactTime", ""));
        // The stored temperature serves as both current and previous value until the first
        // reading. With several case devices, the last in the list decides m_lastCaseTemp.
        if (d.Type == dtCase) {
            const double t = ini.readReal(sec, "lastTemp", "");
            d.temperature = t;
            d.prevTemperature = t;
            m_lastCaseTemp = t;
        }
        d.suppressed = false;

        const std::string idx = "  Oxvina.Devices[" + IntToText(n) + "]";
        if (!d.online) {
            const std::string msg = FormatText(
                "uMain", "DeviceNotFound", "Device for %s (SerialNr=%s) not found !", d.logName, d.SerialNr);
            AddMessage(msg, true);
            Trace("OXV/USB", idx + "/Message=" + msg, b);
            d.errorCode = FT_DEVICE_NOT_FOUND;
            // The lower limit of 1 keeps the count above zero even when maxUSBErrorCount is 0.
            d.errorMessage = "Startup: " + msg;
            // Counted as down, so the status says so until the device check finds it on the bus.
            d.usbErrorCount = std::max(d.maxUSBErrorCount, 1);
        }
    }
    // Called after the loop, because grouping by bridge needs the handles of all devices.
    askIdents(count);

    if (config().CDM_Present)
        for (int n = 1; n <= count; ++n)
            if (m_dev[n].online && m_dev[n].Type == dtCO2)
                m_ftdi.WriteText(m_dev[n].FTHandle, "a#");
    DumpDeviceList(true);
}

// The firmware ident of every online device and the tact number of every online data device,
// the bridges asked at the same time (each bridge's devices in list order); then, in list order,
// what the answers say.
void TOXVDeviceList::askIdents(int count) {
    std::vector<int> online;
    for (int n = 1; n <= count; ++n)
        if (m_dev[n].online)
            online.push_back(n);
    // One place per device. Each is written by the one group that holds the device, so the groups
    // can work at the same time without a lock.
    std::array<int, kMax + 1> tacts{};
    const std::vector<std::vector<int>> groups = bridgeGroups(online);
    // Devices that share a handle share a line, so their questions must follow one another; only
    // different bridges may be asked together.
    auto ask = [this, &groups, &tacts](std::size_t g) {
        for (int n : groups[g]) {
            TOXVDeviceListEntry& d = m_dev[n];
            d.AppName = m_protocol.getAnswer(d.FTHandle, "Z#", "Z=");
            if (d.Type == dtData)
                tacts[n] = TextToInt(m_protocol.getAnswer(d.FTHandle, "S#", "S="));
        }
    };
    if (m_parallel.load())
        ServeAtOnce(groups.size(), ask);
    else
        for (std::size_t g = 0; g < groups.size(); ++g)
            ask(g);
    // Messages are written after all answers are in, so their order does not depend on which
    // bridge was faster.
    const bool b = dbg().bDebug.load();
    for (int n : online) {
        TOXVDeviceListEntry& d = m_dev[n];
        const std::string idx = "  Oxvina.Devices[" + IntToText(n) + "]";
        Trace("OXV/USB", idx + ".AppName=" + d.AppName, b);
        Trace("OXV/USB", "  ************************", b);
        // No answer is no tact number: the stored one is kept rather than replaced by -32767.
        const int tact = tacts[n];
        // Example: with 500 stored, an answer of 12 means the device began counting anew; the
        // message is added and 12 becomes the stored number. An answer of 510 changes nothing
        // here.
        if (d.Type == dtData && tact != kNoInt && tact < d.lastTactNr) {
            const std::string msg =
                FormatText("uMain", "DeviceTactSmallerStored",
                           "Device for cells %s restarted - data loss possible !", d.logName);
            AddMessage(msg, true);
            Trace("OXV/USB", idx + "/Message=" + msg, b);
            d.lastTactNr = tact;
        }
    }
}

// Groups follow the first appearance of their handle and keep the order of the given list: devices
// 1, 2 and 3 on handles 7, 9 and 7 give {1, 3} and {2}. Devices without a bridge share kNoHandle
// and so form one group. An index outside the table throws.
std::vector<std::vector<int>> TOXVDeviceList::bridgeGroups(const std::vector<int>& devices) const {
    std::vector<std::vector<int>> groups;
    std::vector<FtHandle> handles;
    for (int n : devices) {
        const FtHandle h = m_dev.at(n).FTHandle.load();
        std::size_t g = 0;
        while (g < handles.size() && handles[g] != h)
            ++g;
        if (g == handles.size()) {
            handles.push_back(h);
            groups.emplace_back();
        }
        groups[g].push_back(n);
    }
    return groups;
}

// ---------------------------------------------------------------------------------------------
// Re-open and close

void TOXVDeviceList::USB_ReOpen(int usbIndex, const std::string& serialNumber, bool traced) {
    Trace("USB-HW", "ReOpen Oxvina.USB_Device-" + IntToText(usbIndex), traced);
    if (usbIndex < 1 || usbIndex > kMax) {
        Trace("USB-HW", "ReOpen: no USB list entry " + IntToText(usbIndex), true);
        return;
    }
    int count = m_nUSB;
    if (usbIndex <= m_nUSB) {
        count = m_ftdi.get_FTDeviceCount();
        Trace("USB_ReOpen", "get_FTDeviceCount returns nDevs=" + IntToText(count), traced);
    }
    for (int k = 1; k <= count; ++k) {
        // The bus is searched by serial number because a bridge can come back at another place.
        // The search goes on after a match; with equal numbers the last one stays, and each new
        // open closes the one before.
        if (m_ftdi.ListSerialNumber(k) != serialNumber)
            continue;
        // Our own old handle still claims the bridge when it never left the bus; a new open would
        // then fail, so it is closed first.
        closeOwned(m_usb[usbIndex].FTHandle);
        fillUsbEntry(usbIndex, k);
        const FtHandle h = m_usb[usbIndex].FTHandle;
        int dev = 0;
        for (int n = 1; n <= m_nDevices; ++n)
            if (m_dev[n].SerialNr == serialNumber)
                dev = n;
        // The bridge entry is renewed even when no configured device has this serial number; then
        // there is nothing to link.
        if (dev == 0)
            continue;
        // Only the link, the handle and the line settings are renewed. The online flag and the
        // error counts stay as they were.
        m_dev[dev].iUSBDeviceList = usbIndex;
        m_dev[dev].FTHandle = h;
        setUpBridge(dev, h);
        Trace("USB-HW",
              "ReOpen: USBDeviceList[" + IntToText(usbIndex) + "].SerialNr / FTHandle=" + serialNumber +
                  " / " + I(h),
              true);
        Trace("USB-HW", "ReOpen: OXVDevices[" + IntToText(dev) + "].SerialNr=" + serialNumber, true);
        Trace("USB-HW", "ReOpen: OXVDevices[" + IntToText(dev) + "].logName=" + m_dev[dev].logName, true);
    }
}

// Joins the devices to the bridge table as it stands, so USB_Init() has to have renewed that table
// first. The configuration is not read, and tact numbers and temperatures are kept.
void TOXVDeviceList::linkDevices() {
    for (int n = 1; n <= m_nDevices; ++n) {
        TOXVDeviceListEntry& d = m_dev[n];
        d.iUSBDeviceList = 0;
        for (int k = 1; k <= m_nUSB; ++k)
            if (m_usb[k].SerialNr == d.SerialNr)
                d.iUSBDeviceList = k; // cloned serial numbers: the last, as at start-up
        // Being on the bus is not enough here: a bridge that could not be opened leaves the device
        // offline.
        d.online = d.iUSBDeviceList != 0 && m_usb[d.iUSBDeviceList].FTHandle != kNoHandle;
        if (d.online) {
            d.FTHandle = m_usb[d.iUSBDeviceList].FTHandle;
            setUpBridge(n, d.FTHandle);
            d.errorCode = 0;
            d.usbErrorCount = 0;
        } else {
            d.iUSBDeviceList = 0;
            // The old handle is dropped, so that deviceOfHandle() cannot match this device by a
            // number that may now belong to another bridge.
            d.FTHandle = kNoHandle;
            d.errorCode = FT_DEVICE_NOT_FOUND;
            d.usbErrorCount = std::max(d.maxUSBErrorCount, 1);
        }
        Trace("USB-HW",
              "Link: OXVDevices[" + IntToText(n) + "].SerialNr / USB entry=" + d.SerialNr + " / " +
                  IntToText(d.iUSBDeviceList),
              true);
    }
}

// For a device that was missing at start-up: adds its bridge behind the known ones, so the
// existing entries and the handles in use are not disturbed.
bool TOXVDeviceList::USB_FindLate(int device) {
    if (!validDevice(device))
        return false;
    TOXVDeviceListEntry& d = m_dev[device];
    // A device that already has a bridge entry is a matter for USB_ReOpen(), and a full table has
    // no place for another bridge.
    if (d.online || d.iUSBDeviceList != 0 || m_nUSB >= kMax)
        return false;
    const int count = m_ftdi.get_FTDeviceCount();
    for (int k = 1; k <= count; ++k) {
        if (m_ftdi.ListSerialNumber(k) != d.SerialNr)
            continue;
        const int usbIndex = m_nUSB + 1;
        fillUsbEntry(usbIndex, k);
        const FtHandle h = m_usb[usbIndex].FTHandle;
        // The count is raised only after a successful open, so a failed attempt leaves the table
        // at its old length and the next one uses the same place again.
        if (h <= 0)
            return false;
        m_nUSB = usbIndex;
        d.iUSBDeviceList = usbIndex;
        d.FTHandle = h;
        setUpBridge(device, h);
        d.online = true;
        Trace("USB-HW",
              "FindLate: OXVDevices[" + IntToText(device) + "].SerialNr / FTHandle=" + d.SerialNr + " / " +
                  I(h),
              true);
        // Stops at the first match, unlike the searches at start-up and on a re-open.
        return true;
    }
    return false;
}

void TOXVDeviceList::Close_HW() {
    const bool b = dbg().bDebug.load();
    Trace("HW/USB", "Oxvina.Close_HW", b);
    // The data devices' queues are not cleared ("f0"): what they counted after the stop's last read
    // (a tact or two) stays queued for the next start's read-back, which takes every entry once.
    for (int n = 1; n <= m_nDevices; ++n)
        if (m_dev[n].online && m_dev[n].Type == dtCO2)
            m_ftdi.WriteText(m_dev[n].FTHandle, "a#");
    // Last, because the commands above need open handles.
    closeHandles();
}

// The entries keep their handle numbers after closing. A second call does nothing with them, since
// closeOwned() no longer lists them.
void TOXVDeviceList::closeHandles() {
    const bool b = dbg().bDebug.load();
    for (int k = 1; k <= m_nUSB; ++k) {
        Trace("HW/USB", "  closing USBDeviceList[" + IntToText(k) + "], FTHandle=" + I(m_usb[k].FTHandle), b);
        closeOwned(m_usb[k].FTHandle);
    }
}

// ---------------------------------------------------------------------------------------------
// Dump

std::vector<std::pair<std::string, std::string>> TOXVDeviceList::dumpLines() const {
    // Returns pairs of trace category and text instead of writing them, so the content is
    // available without the trace.
    std::vector<std::pair<std::string, std::string>> out;
    const std::string stars = "  ************************";
    const std::string dashes(98, '-');
    auto add = [&](const char* cat, const std::string& text) { out.emplace_back(cat, text); };
    add("OXV/USBDeviceList", stars);
    for (int k = 1; k <= m_nUSB; ++k) {
        const std::string p = "  USBDevices[" + IntToText(k) + "]";
        add("OXV/USBDeviceList", p + ".Description=" + m_usb[k].Description);
        add("OXV/USBDeviceList", p + ".SerialNr=" + m_usb[k].SerialNr);
        add("OXV/USBDeviceList", p + ".FTHandle=" + I(m_usb[k].FTHandle));
        add("OXV/USBDeviceList", dashes);
    }
    add("OXV/USBDeviceList", stars);
    add("OXV/USBDeviceList", "");
    add("OXV/DeviceList", stars);
    for (int n = 1; n <= m_nDevices; ++n) {
        const TOXVDeviceListEntry& d = m_dev[n];
        const std::string p = "  Oxvina.Devices[" + IntToText(n) + "]";
        add("OXV/DeviceList", p + ".fullName=" + fullName(n, false));
        add("OXV/DeviceList", p + ".logName=" + d.logName);
        add("OXV/DeviceList", p + ".SerialNr=" + d.SerialNr);
        add("OXV/DeviceList", p + ".iUSBDeviceList=" + IntToText(d.iUSBDeviceList));
        add("OXV/DeviceList", p + ".FTHandle=" + I(d.FTHandle.load()));
        add("OXV/DeviceList", p + ".Type=" + DeviceTypeText(d.Type));
        add("OXV/DeviceList",
            p + ".physCellNr_From/To=" + IntToText(d.physCellNr_From) + "/" + IntToText(d.physCellNr_To));
        add("OXV/DeviceList",
            p + ".logCellNr_From/To=" + IntToText(d.logCellNr_From) + "/" + IntToText(d.logCellNr_To));
        std::string f = RealToPointText(8, d.CO2CorrectionFactor);
        // Removes trailing zeros: "1.02500000" becomes "1.025", and "1.00000000" becomes "1" once
        // its point is gone too. Without a point nothing is cut, or "10" would turn into "1".
        if (f.find('.') != std::string::npos) {
            while (!f.empty() && f.back() == '0')
                f.pop_back();
            if (!f.empty() && f.back() == '.')
                f.pop_back();
        }
        add("OXV/DeviceList", p + ".CO2-correctionFactor=" + f);
        add("OXV/DeviceList", dashes);
    }
    add("OXV/DeviceList", stars);
    add("OXV/DeviceList", "");
    return out;
}

void TOXVDeviceList::DumpDeviceList(bool enabled) const {
    if (!enabled)
        return;
    for (const auto& [cat, text] : dumpLines())
        Trace(cat, text, true);
}

// ---------------------------------------------------------------------------------------------
// Saving

void TOXVDeviceList::saveDevices(TIniFile& ini) const {
    // Writes what the tables hold, so a device count, cell range or delay that was limited on
    // loading replaces the original setting in the file. The correction factors and
    // maxUSBErrorCount are read by loadDevices() but not written here.
    TIniFile::Batch batch(ini);
    ini.writeInteger("USB", "Devices", m_nDevices);
    for (int n = 1; n <= m_nDevices; ++n) {
        const TOXVDeviceListEntry& d = m_dev[n];
        const std::string sec = sectionOf(n);
        ini.writeString(sec, "SerialNr", d.SerialNr);
        ini.writeInteger(sec, "Type", d.Type);
        ini.writeInteger(sec, "Case", d.Case);
        ini.writeInteger(sec, "DelayInFT_Read", d.DelayInFT_Read);
        ini.writeInteger(sec, "DelayInFT_Write", d.DelayInFT_Write);
        if (d.Type == dtData) {
            ini.writeBool01(sec, "Master", d.Master);
            ini.writeString(sec, "physCells",
                            IntToText(d.physCellNr_From) + ", " + IntToText(d.physCellNr_To));
            ini.writeInteger(sec, "lastTactNr", d.lastTactNr.load());
            // A time of 0 stands for no tact yet and is stored as an empty text rather than as a
            // date.
            ini.writeString(sec, "lastTactTime",
                            d.lastTactTime.load() == 0 ? std::string() : DateTimeText(d.lastTactTime.load()));
        }
        if (d.Type == dtCase) {
            // Saves the previous temperature, not the current one; the next load starts both from
            // it. A missing value is stored as an empty text.
            const double t = d.prevTemperature.load();
            if (IsNoValue(t))
                ini.writeString(sec, "lastTemp", "");
            else
                ini.writeReal(sec, "lastTemp", t, 2);
        }
    }
}

// Saves just the progress of the data devices, without rewriting their settings. The keys and
// formats must stay the same as in saveDevices(), as loadDevices() reads both.
void TOXVDeviceList::saveDeviceState(TIniFile& ini) const {
    TIniFile::Batch batch(ini);
    for (int n = 1; n <= m_nDevices; ++n) {
        const TOXVDeviceListEntry& d = m_dev[n];
        if (d.Type != dtData)
            continue;
        ini.writeInteger(sectionOf(n), "lastTactNr", d.lastTactNr.load());
        ini.writeString(sectionOf(n), "lastTactTime",
                        d.lastTactTime.load() == 0 ? std::string() : DateTimeText(d.lastTactTime.load()));
    }
}

// ---------------------------------------------------------------------------------------------
// Lookups

int TOXVDeviceList::deviceOfHandle(FtHandle h) const {
    // Every device without a bridge carries kNoHandle; without this test the first of them would
    // be returned.
    if (h == kNoHandle)
        return 0;
    // Devices that share a bridge have the same handle, so the first in the list answers for all
    // of them. The delay, error code and name looked up by handle are therefore those of that
    // device.
    for (int n = 1; n <= m_nDevices; ++n)
        if (m_dev[n].FTHandle.load() == h)
            return n;
    return 0;
}

// The first match in list order wins. With onlineOnly an offline device is passed over, so another
// one serving the same cell can be found behind it.
int TOXVDeviceList::dataDeviceOfCell(int cell, bool onlineOnly) const {
    for (int n = 1; n <= m_nDevices; ++n)
        if (m_dev[n].Type == dtData && m_dev[n].containsPhysCell(cell) && (!onlineOnly || m_dev[n].online))
            return n;
    return 0;
}

// Separate from the data device lookup because a cell can be served by a device of each type.
int TOXVDeviceList::co2DeviceOfCell(int cell, bool onlineOnly) const {
    for (int n = 1; n <= m_nDevices; ++n)
        if (m_dev[n].Type == dtCO2 && m_dev[n].containsPhysCell(cell) && (!onlineOnly || m_dev[n].online))
            return n;
    return 0;
}

int TOXVDeviceList::caseOfCell(int cell) const {
    // Offline devices count too: which case a cell belongs to is a matter of configuration, not of
    // the bus.
    const int n = dataDeviceOfCell(cell, false);
    return n ? m_dev[n].Case : 0;
}

int TOXVDeviceList::caseDeviceOfCase(int caseNr, bool onlineOnly) const {
    for (int n = 1; n <= m_nDevices; ++n)
        if (m_dev[n].Type == dtCase && m_dev[n].Case == caseNr && (!onlineOnly || m_dev[n].online))
            return n;
    return 0;
}

int TOXVDeviceList::positionOfCell(int n, int cell) const {
    if (!validDevice(n) || !m_dev[n].containsPhysCell(cell))
        return 0;
    // Positions count from 1: in a device with the cells 7 to 12, cell 7 is 1 and cell 12 is 6.
    // This leaves 0 free to mean that the device does not serve the cell.
    return cell - m_dev[n].physCellNr_From + 1;
}

std::string TOXVDeviceList::fullName(int n, bool withHandle) const {
    if (!validDevice(n))
        return "(unknown?)";
    const TOXVDeviceListEntry& d = m_dev[n];
    std::string name;
    if (d.Type == dtCase) {
        name = d.logName;
    } else {
        // The case device is looked up even when offline, so a name does not change with the bus.
        // The result looks like "Case 1\Cell 7-12"; with no case device configured it begins with
        // the backslash.
        const int c = caseDeviceOfCase(d.Case, false);
        name = (c ? m_dev[c].logName : std::string()) + "\\" + d.logName;
    }
    if (withHandle)
        name += " [" + d.SerialNr + "/" + I(d.FTHandle.load()) + "]";
    return name;
}

int TOXVDeviceList::delayOfHandle(FtHandle h) const {
    const int n = deviceOfHandle(h);
    // Limited again here, because the entry can be changed through device() after loading.
    return n ? std::clamp(m_dev[n].DelayInFT_Read, 0, kMaxDeviceDelayMs) : 5;
}

int TOXVDeviceList::errorOfHandle(FtHandle h) const {
    const int n = deviceOfHandle(h);
    // Answers -1 for an unknown handle, which keeps it apart from the 0 of a device without an
    // error.
    return n ? m_dev[n].errorCode.load() : -1;
}

void TOXVDeviceList::setErrorOfHandle(FtHandle h, int code) {
    // An error on a handle without a device is dropped, for example on a bridge that no device is
    // configured for.
    if (const int n = deviceOfHandle(h))
        m_dev[n].errorCode = code;
}

std::string TOXVDeviceList::fullNameOfHandle(FtHandle h, bool withHandle) const {
    const int n = deviceOfHandle(h);
    return n ? fullName(n, withHandle) : "(unknown?)";
}

// ---------------------------------------------------------------------------------------------

void InstallDeviceHooks(TOXVDeviceList& list) {
    // The hooks keep a reference to the list, so it must outlive them: RemoveDeviceHooks() has to
    // run before the list is destroyed.
    auto& h = config().hooks;
    h.loadDevices = [&list](TIniFile& ini) {
        // Enumerates first, since loadDevices() matches serial numbers against the bridge table
        // and would otherwise report every device as not found.
        list.USB_Init(0);
        list.loadDevices(ini);
    };
    h.saveDevices = [&list](TIniFile& ini) { list.saveDevices(ini); };
    h.saveDeviceState = [&list](TIniFile& ini) { list.saveDeviceState(ini); };
}

void RemoveDeviceHooks() {
    auto& h = config().hooks;
    // Empty hooks cannot be called like functions, so whoever uses them has to test them first.
    h.loadDevices = nullptr;
    h.saveDevices = nullptr;
    h.saveDeviceState = nullptr;
}

} // namespace oxv::usb
