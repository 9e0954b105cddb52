/*
 * Carries the decisions of the cell and row logic to the data devices as short settings, and
 * repairs a device whose active mask or tacts disagree with the cell states. An operation for one
 * cell resolves it through locate() to an online device, its handle and the cell's position there,
 * and quietly does nothing when that fails. The settings are sent while a TDeviceAccessScope is
 * held, so that they do not mix with a poll. The two comparisons, set_ActiveAndTact() and
 * matchCellsAfterAbsence(), read the device first, correct single cells with the same operations
 * and finish with USB_StoreConfig().
 */
#include "CommandSet.h"

#include "AtOnce.h"
#include "Clock.h"
#include "NumTools.h"
#include "RunState.h"
#include "StringTools.h"
#include "Trace.h"

namespace oxv::usb {

// States 5 and 10 are running cells whose oxygen is held. They count as running here, but both
// comparisons below take them out again, because a held cell must be inactive in its device.
bool IsRunningState(int state) {
    return state == 4 || state == 5 || state == 10 || state == 11;
}

// The order is that of the characters: "OXV/USB V1.4.0" passes because '4' is above '3'. An empty
// ident and "(unknown)" sort before "O" and give false.
bool FirmwareHasH(const std::string& ident) {
    return ident >= std::string("OXV/USB V1.3.2");
}

// Firmware between the two limits, such as V1.3.2, takes the "h" setting but has no "T#" query;
// set_ActiveAndTact() then cuts the tacts out of a longer text.
bool FirmwareHasTQuery(const std::string& ident) {
    return ident != "(unknown)" && ident >= std::string("OXV/USB V1.4.1");
}

std::string ActiveText(const std::string& answer) {
    if (answer.empty())
        return "------";
    // A number that cannot be read gives "000000", not "------": the dashes are kept for a device
    // that did not answer.
    const int mask = TextToInt(answer);
    std::string s;
    for (int k = 1; k <= 6; ++k)
        s += (mask != kNoInt && BitSet(mask, k)) ? '1' : '0';
    return s;
}

// The outputs are valid only when the result is true. Example: for a device with the cells 7 to
// 12, cell 9 gives position 3.
bool TUSBCommands::locate(int cell, int& device, FtHandle& h, int& position) const {
    device = m_devices.dataDeviceOfCell(cell, true);
    if (device == 0)
        return false;
    h = m_devices.device(device).FTHandle.load();
    position = m_devices.positionOfCell(device, cell);
    return position > 0;
}

void TUSBCommands::USB_SetCellTact(int cell) {
    int dev = 0, k = 0;
    FtHandle h = kNoHandle;
    if (!locate(cell, dev, h, k))
        return;
    TDeviceAccessScope access;
    // A cell without an owner row has no tact to send, so its device keeps the old setting.
    if (!m_cells.rowExists(cell))
        return;
    const std::string pos = IntToText(k);
    // The device counts the tact in units of three seconds: a row tact of 60 s at position 3 is
    // sent as "t3" with 20. The division drops a remainder, so 61 s gives 20 too.
    m_devices.protocol().setConfig(h, "t" + pos, IntToText(m_cells.rowTact(cell) / 3), true);
    if (FirmwareHasH(m_devices.device(dev).AppName))
        m_devices.protocol().setConfig(h, "h" + pos, IntToText(m_cells.attritionDivider(cell)), true);
}

// The tact goes out before the activation, because USB_SetCellInactive() left it at 0 and an
// active cell needs a tact above 0.
void TUSBCommands::USB_SetCellActive(int cell) {
    int dev = 0, k = 0;
    FtHandle h = kNoHandle;
    if (!locate(cell, dev, h, k))
        return;
    // Two holds of the device access (tact, then activation), so that a poll waiting for it runs
    // between them instead of waiting for all four settings.
    USB_SetCellTact(cell);
    TDeviceAccessScope access;
    const std::string pos = IntToText(k);
    m_devices.protocol().setConfig(h, "a" + pos, "1", true);
    m_devices.protocol().setConfig(h, "b" + pos, "0", false);
}

// The tact is set to 0 along with the active flag; set_ActiveAndTact() treats a tact above 0 in a
// cell that does not run as a difference to repair.
void TUSBCommands::USB_SetCellInactive(int cell) {
    int dev = 0, k = 0;
    FtHandle h = kNoHandle;
    if (!locate(cell, dev, h, k))
        return;
    TDeviceAccessScope access;
    const std::string pos = IntToText(k);
    m_devices.protocol().setConfig(h, "a" + pos, "0", true);
    m_devices.protocol().setConfig(h, "t" + pos, "0", true);
    m_devices.protocol().setConfig(h, "c" + pos, "0", true);
}

// The cell serves only to find the device. "z" carries no position, so one call after changes to
// several cells of a device is enough.
void TUSBCommands::USB_StoreConfig(int cell) {
    int dev = 0, k = 0;
    FtHandle h = kNoHandle;
    if (!locate(cell, dev, h, k))
        return;
    TDeviceAccessScope access;
    m_devices.protocol().setConfig(h, "z", "", false);
}

// Cell 0 addresses every online data device. Another number picks the device that serves the cell,
// and the setting then applies to that whole device, as "i" has no position.
void TUSBCommands::USB_Set_i(bool on, int cell) {
    TDeviceAccessScope access;
    const std::string v = on ? "1" : "0";
    if (cell != 0) {
        int dev = 0, k = 0;
        FtHandle h = kNoHandle;
        if (!locate(cell, dev, h, k))
            return;
        m_devices.protocol().setConfig(h, "i", v, true);
        // While the stored number is 0, a low tact number from the device is not taken for a
        // restart when the device list is loaded.
        m_devices.device(dev).lastTactNr = 0;
        return;
    }
    forEachDataDevice(true, [this, &v](TOXVDeviceListEntry& d) {
        m_devices.protocol().setConfig(d.FTHandle.load(), "i", v, true);
        d.lastTactNr = 0;
    });
}

void TUSBCommands::USB_Send_s() {
    TDeviceAccessScope access;
    // Devices that were not found are included here, unlike in USB_Set_i(); they carry kNoHandle.
    forEachDataDevice(false, [this](TOXVDeviceListEntry& d) {
        m_devices.protocol().setConfig(d.FTHandle.load(), "s", "", false);
    });
}

// The data devices of the list (onlineOnly: those found on the bus) in list order on each bridge,
// the bridges at the same time unless the list says one after another. The caller holds the device
// access.
void TUSBCommands::forEachDataDevice(bool onlineOnly,
                                     const std::function<void(TOXVDeviceListEntry&)>& serve) {
    std::vector<int> devices;
    for (int n = 1; n <= m_devices.nDevices(); ++n) {
        const auto& d = m_devices.device(n);
        if (d.Type == dtData && (d.online || !onlineOnly))
            devices.push_back(n);
    }
    if (!m_devices.parallel()) {
        for (int n : devices)
            serve(m_devices.device(n));
        return;
    }
    const std::vector<std::vector<int>> groups = m_devices.bridgeGroups(devices);
    // The work refers to local variables of this call and of the caller, so ServeAtOnce() must
    // have finished every group before it returns. Devices on one bridge stay in one group and are
    // served in turn; serve() itself may run for several bridges at once.
    ServeAtOnce(groups.size(), [this, &groups, &serve](std::size_t g) {
        for (int n : groups[g])
            serve(m_devices.device(n));
    });
}

void TUSBCommands::USB_setCells_ActiveAndTact() {
    const bool tr = dbg().bDebug_mmTimerInt.load();
    Trace("USB_setCells_ActiveAndTact", "Start", tr);
    // A device that was not found on the bus has no handle to ask; it is left out.
    for (int n = 1; n <= m_devices.nDevices(); ++n)
        if (m_devices.device(n).Type == dtData && m_devices.device(n).online)
            set_ActiveAndTact(n);
    Trace("USB_setCells_ActiveAndTact", "Stop", tr);
}

// The device must be marked online already, because the corrections find it again through
// locate().
bool TUSBCommands::matchCellsAfterAbsence(int device) {
    if (!m_devices.validDevice(device))
        return false;
    auto& d = m_devices.device(device);
    const int first = d.physCellNr_From, last = d.physCellNr_To;
    if (d.Type != dtData || first == kNoInt || last == kNoInt)
        return false;
    // Held over the question and all corrections. The operations called below enter the scope
    // again, so it has to allow nesting.
    TDeviceAccessScope access;
    const std::string answer = m_devices.protocol().getAnswer(d.FTHandle.load(), "A#", "A=");
    const int mask = answer.empty() ? kNoInt : TextToInt(answer);
    bool changed = false;
    for (int cell = first, p = 1; cell <= last && p <= 6; ++cell, ++p) {
        const int state = m_cells.cellState(cell);
        const bool held = state == 5 || state == 10;
        const bool running = IsRunningState(state) && !held;
        // Without an answer the two cases differ: a cell that should not dose is set inactive as a
        // precaution, while a running cell is left alone, since nothing shows that it is inactive.
        const bool known = mask != kNoInt;
        const bool active = known && BitSet(mask, p);
        const std::string logical = IntToText(cell + config().firstCell - 1);
        // A held cell is inactive in its device too: held while its device was away, it dosed on.
        if (!running && (!known || active)) {
            USB_SetCellInactive(cell);
            Trace("set_ActiveAndTact",
                  d.logName + ": cell " + logical + (held ? " is held" : " does not run") + ": set inactive",
                  true);
            changed = true;
        } else if (running && known && !active) {
            USB_SetCellTact(cell);
            USB_SetCellActive(cell);
            Trace("set_ActiveAndTact", d.logName + ": cell " + logical + " runs: set active", true);
            changed = true;
        }
    }
    if (changed)
        USB_StoreConfig(last);
    return changed;
}

void TUSBCommands::set_ActiveAndTact(int device) {
    if (!m_devices.validDevice(device))
        return;
    auto& d = m_devices.device(device);
    const FtHandle h = d.FTHandle.load();
    TProtocol& proto = m_devices.protocol();
    TFtdi& ftdi = m_devices.ftdi();

    // Asked a second time when empty, since one lost answer would make every running cell look
    // inactive and be set again.
    std::string answer = proto.getAnswer(h, "A#", "A=");
    if (answer.empty())
        answer = proto.getAnswer(h, "A#", "A=");
    std::string activeText = ActiveText(answer);

    std::string tactText;
    if (FirmwareHasTQuery(d.AppName)) {
        tactText = proto.getAnswer(h, "T#", "T=");
        if (tactText.empty())
            tactText = proto.getAnswer(h, "T#", "T=");
    } else {
        const int wait = 2 * config().DelayBetweenFT_Write_Read;
        ftdi.WriteText(h, config().dev_VCmd);
        TFtdi::pause(wait);
        std::string text = ftdi.ReadPending(h);
        if (text.empty()) {
            TFtdi::pause(wait);
            text = ftdi.ReadPending(h);
        }
        const auto a = text.find(";T;");
        const auto b = text.find(";nCC;");
        // The tacts stand between the two marks; 3 is the length of ";T;". From
        // ";T;20;20;0;0;0;0;nCC;" this leaves "20;20;0;0;0;0".
        if (a != std::string::npos && b != std::string::npos && b > a)
            tactText = text.substr(a + 3, b - a - 3);
    }
    if (tactText.empty())
        tactText = "------";

    // Built before the dashes are replaced, so the trace still shows that a device did not answer.
    const std::string info = d.logName + ": sActive=[" + activeText + "]; sTact=[" + tactText + "]";
    // An unread mask counts as all inactive and unread tacts as 0. Running cells are then set
    // again, and cells that do not run give no cause from these values.
    if (activeText == "------")
        activeText = "000000";
    if (tactText == "------")
        tactText = "000000";

    bool repaired = false;
    std::string rest = tactText;
    const int first = d.physCellNr_From, last = d.physCellNr_To;
    if (first == kNoInt || last == kNoInt)
        return;
    for (int cell = first, p = 1; cell <= last && p <= 6; ++cell, ++p) {
        const bool active = activeText[static_cast<std::size_t>(p - 1)] == '1';
        int tact = 0;
        // Takes one tact per cell from the front of the rest, so this must run for each cell,
        // before any way out of the loop body, or the later cells would get their neighbour's
        // tact.
        if (tactText != "000000")
            tact = TextToInt(Token(rest, ";"));
        const int state = m_cells.cellState(cell);
        // A running cell whose oxygen is held (states 5 and 10) is, like a cell that does not run,
        // inactive in its device with tact 0 (as the hold left it).
        const bool held = state == 5 || state == 10;
        const bool running = IsRunningState(state) && !held;
        std::string causes;
        if (running && !active)
            causes += " State = cs_Running: not active in Device;";
        if (!running && active)
            causes += " State <> cs_Running: active in Device;";
        if (running && tact <= 0)
            causes += " State = cs_Running: with Tact<=0;";
        if (!running && tact > 0)
            causes += " State <> cs_Running: with Tact>0;";
        // Compared in the device's unit: a row tact of 60 s expects 20. A held cell is left out,
        // because its tact is 0 on purpose.
        if (!held && m_cells.rowState(cell) == 4 && tact != m_cells.rowTact(cell) / 3)
            causes += " running Row: diff. Tact - " + IntToText(tact) + ";";
        if (causes.empty())
            continue;
        repaired = true;
        const std::string logical = IntToText(cell + config().firstCell - 1);
        if (running) {
            USB_SetCellTact(cell);
            USB_SetCellActive(cell);
            Trace("set_ActiveAndTact", info, true);
            Trace("set_ActiveAndTact", "Setting Cell-" + logical + " to Active; Cause=" + causes, true);
        } else {
            USB_SetCellInactive(cell);
            Trace("set_ActiveAndTact",
                  "Setting Cell-" + logical + (held ? " to Inactive (held)" : " to Inactive") +
                      "; Cause=" + causes,
                  true);
        }
    }
    // The flag decides only about the trace; the store below is sent either way.
    if (repaired) {
        const int owner = m_devices.dataDeviceOfCell(last, true);
        Trace("set_ActiveAndTact",
              "calling USB_StoreConfig(cell=" + IntToText(last) +
                  "); Device=" + (owner ? m_devices.device(owner).logName : std::string()),
              true);
    }
    USB_StoreConfig(last);
}

} // namespace oxv::usb
