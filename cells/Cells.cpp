/*
 * Keeps the records of the 120 measuring cells in memory, moves them from state to state and turns
 * their impulse counts into oxygen values. MapCell gives a cell to a row, StartCell sets it
 * running, HoldCell and ContinueCell switch its O2 and CO2 parts, and StopCell frees it again.
 * Device commands go through deviceWork, which may run them after the operation has returned, so
 * the record can change before the device does. The row lookup must be set before cells are
 * started, because StartCell and the oxygen values need the owning row's data. Count, PrevCount
 * and RecentImpulse belong together and are changed through SetCount and IncCount.
 */
#include "Cells.h"

#include "Config.h"
#include "LockRules.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"

#include <stdexcept>

namespace oxv {

namespace {

// Vol and TS at or below this count as not given, which keeps the divisions of the oxygen methods
// away from zero.
constexpr double kMinVolume = 0.0001;

// Fallback for LookupText in the form short|long; StateText splits it at the bar.
std::string defaultStateText(int state) {
    switch (state) {
    case 1:
        return "free|free, belongs to no row";
    case 2:
        return "state 2|state 2";
    case 3:
        return "assigned|assigned to a row, not started";
    case 4:
        return "running|running";
    case 5:
        return "suspended|suspended: O2 and CO2 held";
    case 6:
        return "cancelled|cancelled";
    case 7:
        return "stopped|stopped";
    case 9:
        return "state 9|state 9";
    case 10:
        return "O2 held|O2 held, CO2 running";
    case 11:
        return "CO2 held|O2 running, CO2 held";
    default:
        return std::string();
    }
}

std::string defaultModeText(int mode) {
    switch (mode) {
    case 0:
        return "normal";
    case 1:
        return "check";
    case 2:
        return "blind";
    case 3:
        return "reference";
    default:
        return "?";
    }
}

// A text without a bar is returned whole, so plain mode names pass unchanged.
std::string beforeBar(const std::string& s) {
    const auto p = s.find('|');
    return p == std::string::npos ? s : s.substr(0, p);
}

} // namespace

// State 8 and numbers outside 1..11 share the text with key 12. The long part comes first: state 1
// with the default text gives "free, belongs to no row  (free)".
std::string StateText(int state) {
    if (state <= 0 || state == 8 || state > 11)
        return LookupText("uCells", "12", "<<< invalid state >>>");
    const std::string text = LookupText("uCells", IntToText(state), defaultStateText(state));
    const auto p = text.find('|');
    const std::string shortName = p == std::string::npos ? text : text.substr(0, p);
    const std::string longText = p == std::string::npos ? std::string() : text.substr(p + 1);
    return longText + "  (" + shortName + ")";
}

std::string ModeText(int mode) {
    return beforeBar(LookupText("uCells", "m" + IntToText(mode), defaultModeText(mode)));
}

// Index and CellNr are the same number, so the loop starts at 1. History needs kNoInt because a
// value-initialised slot holds 0, which would look like a value.
TCells::TCells() {
    for (int i = 1; i <= kCellCount; ++i) {
        m_cells[static_cast<std::size_t>(i)].CellNr = i;
        for (auto& h : m_cells[static_cast<std::size_t>(i)].History)
            h = kNoInt;
    }
}

// The array has a slot 0, but it is refused like any other number outside 1..120. The methods here
// reach a record through this check, so a bad number throws before anything is changed.
TCell& TCells::operator[](int cell) {
    if (!validCell(cell))
        throw std::out_of_range("cell number " + std::to_string(cell) + " outside 1..120");
    return m_cells[static_cast<std::size_t>(cell)];
}

const TCell& TCells::operator[](int cell) const {
    if (!validCell(cell))
        throw std::out_of_range("cell number " + std::to_string(cell) + " outside 1..120");
    return m_cells[static_cast<std::size_t>(cell)];
}

// With firstCell 41, physical cell 3 is shown as 43; with firstCell 1 both numbers are equal. For
// texts only: records are indexed by the physical number.
int TCells::shownNumber(int cell) {
    return cell + readConfig().firstCell - 1; // also on the web and MQTT threads
}

// A row may be gone while a cell still carries its number, so the lookup is asked before the name
// is fetched.
std::string TCells::rowNameOf(int cell) const {
    const int owner = (*this)[cell].Owner.load();
    if (owner == 0 || !m_rows || !m_rows->rowExists(owner))
        return "n/a";
    return m_rows->rowName(owner);
}

void TCells::trace(const std::string& text) const {
    Trace("Cells", text, dbg().bDebug_Cells.load());
}

void TCells::status(const std::string& text) const {
    if (m_status)
        m_status(text);
}

// Leaves aiCO2_count, aiCO2_sum, the start values and the gradients as they are; StartCell resets
// those when the cell runs again.
void TCells::clearCO2(TCell& c) {
    c.aiCO2 = -1;
    c.aiCO2_last = -1;
    c.aiCO2_start = -1;
    c.LF = -1.0;
    c.LF_0 = -1.0;
    c.lastLF = -1.0;
    c.lastLFTime = -1.0;
    c.T = 0.0;
}

// Works on the records alone and tells the devices nothing. The calibration fields (AD limits, ADC
// and LF ranges, CellConstant, Resistance) keep their values.
void TCells::resetAll(int defRowMode) {
    for (int i = 1; i <= kCellCount; ++i) {
        TCell& c = (*this)[i];
        ResetHistory(i);
        c.CellNr = i;
        c.Owner = 0;
        c.State = cs_Free;
        c.Designation.clear();
        c.Vol = 250;
        c.TS = 0;
        c.Start = 0;
        c.Stop = 0;
        c.WaitForZero = 1;
        c.Count = 0;
        c.PrevCount = 0;
        c.ManometerClosedCount = 0;
        c.RangeLatch = false;
        c.DeviceRangeFlag = false;
        c.AnalogueReading = kNoInt;
        c.Mode = 0;
        c.CellRowMode = defRowMode;
        c.Index = kNoReal;
        c.PTC = kNoReal;
        c.BTh1 = kNoReal;
        c.O2TotalCount = 0;
        c.O2LastRefill = 0;
        // A fresh tank holds the configured capacity (the tank file, when there is one, replaces it).
        c.O2TankMaxImp = config().DefMaxO2Imp;
        c.O2TankActImp = 0;
        c.withCO2 = false;
        c.aiCO2 = -1;
        c.aiCO2_last = -1;
        c.aiCO2_start = -1;
        c.aiCO2_count = 0;
        c.LF = -1.0;
        c.lastLF = -1.0;
        c.LF_0 = -1.0;
        c.T = -1.0;
        c.lastLFTime = -1.0;
        c.startValueCount = 0;
        for (int k = 0; k < kStartValues; ++k) {
            c.startValues[static_cast<std::size_t>(k)] = -1.0;
            c.gradients[static_cast<std::size_t>(k)] = 0.0;
        }
    }
}

// Owner 0 gives the cell back as free, any other owner makes it assigned, whatever its state was
// before. Owner and State are set together here, so that a free cell has no row.
void TCells::MapCell(int cell, int owner) {
    TCell& c = (*this)[cell];
    const std::string nr = IntToText(shownNumber(cell));
    trace("Setting State/mapping of cell " + nr + " from " + StateText(c.State));
    c.Owner = owner;
    if (owner != 0) { // taken by a row: what its device doses now is that row's
        c.StopPendingRow = 0;
        c.DeviceStopTime = 0;
    }
    c.State = owner != 0 ? cs_Assigned : cs_Free;
    trace("... to " + StateText(c.State));
    // Traced after Owner is written, so the line names the new row.
    trace("... cell is now mapped to row " + rowNameOf(cell));
}

// Changes the state alone: owner, counter and device stay as they are. Use the cell operations
// where these have to follow.
void TCells::SetCellState(int cell, int state) {
    TCell& c = (*this)[cell];
    trace("Setting (logical) State of cell " + IntToText(shownNumber(cell)) + " from " + StateText(c.State));
    c.State = state;
    trace("... to " + StateText(state));
    trace("... cell is mapped to row " + rowNameOf(cell));
}

void TCells::SetCellData(int cell, const std::string& designation, double vol, double ts) {
    TCell& c = (*this)[cell];
    c.Designation = CutText(designation, 80);
    c.Vol = vol;
    c.TS = ts;
}

void TCells::SetCellCheckData(int cell, int mode, int cellRowMode, double index, double ptc, double bth1) {
    TCell& c = (*this)[cell];
    c.Mode = mode;
    c.CellRowMode = cellRowMode;
    c.Index = index;
    c.PTC = ptc;
    c.BTh1 = bth1;
}

void TCells::SetCellStart(int cell, TDateTime t) {
    (*this)[cell].Start = t;
}
void TCells::SetCellStop(int cell, TDateTime t) {
    (*this)[cell].Stop = t;
}

// The old count moves to PrevCount, so CountChanged reports a jump. The impulse times belong to
// the old count and must go too: with Count set to 5 and two later times left over, CountAt would
// answer 3.
void TCells::SetCount(int cell, int value) {
    TCell& c = (*this)[cell];
    c.PrevCount = c.Count.load();
    c.Count = value;
    for (auto& r : c.RecentImpulse)
        r = 0;
}

// Load and store are separate steps, so only one thread may count a cell at a time.
void TCells::IncCount(int cell) {
    TCell& c = (*this)[cell];
    const int n = c.Count.load();
    c.PrevCount = n;
    c.Count = n + 1;
}

// Counts the impulse and also remembers its time, which CountAt needs; the overload without a time
// leaves CountAt nothing to subtract.
void TCells::IncCount(int cell, TDateTime t) {
    IncCount(cell);
    TCell& c = (*this)[cell];
    if (t <= 0)
        t = clock().now();
    // The latest times are kept (an impulse read back for an old tact never matters to a slot
    // stored late): the entry with the earliest time gives way, when it is earlier.
    std::size_t oldest = 0;
    // Unused entries hold 0 and are therefore the earliest, so they fill up before a real time is
    // replaced.
    for (std::size_t i = 1; i < c.RecentImpulse.size(); ++i)
        if (c.RecentImpulse[i].load() < c.RecentImpulse[oldest].load())
            oldest = i;
    // With all 32 entries later than t, the time is dropped, but the impulse stays in Count.
    if (c.RecentImpulse[oldest].load() < t)
        c.RecentImpulse[oldest] = t;
}

// Takes back the remembered impulses later than t. With Count 12 and times 10:00:01, 10:00:03 and
// 10:00:05, asking for 10:00:02 gives 10. An impulse exactly at t is included, and at most 32 can
// be taken back.
int TCells::CountAt(int cell, TDateTime t) const {
    const TCell& c = (*this)[cell];
    int count = c.Count.load();
    for (const auto& r : c.RecentImpulse)
        if (r.load() > t)
            --count;
    // SetCount stores the new count before it clears the times, so a reader in between can see
    // count 0 with old times; the result must not fall below 0.
    return std::max(count, 0);
}

int TCells::GetCount(int cell) const {
    return (*this)[cell].Count.load();
}
int TCells::GetState(int cell) const {
    return (*this)[cell].State.load();
}
// Asking does not clear the answer: it stays true until PrevCount is brought level, as HoldCell
// and ContinueCell do.
bool TCells::CountChanged(int cell) const {
    const TCell& c = (*this)[cell];
    return c.Count.load() != c.PrevCount.load();
}

void TCells::ResetHistory(int cell) {
    TCell& c = (*this)[cell];
    // TDateTime counts in days, so this puts the last entry a full day back.
    c.HistoryTime = clock().now() - 1.0;
    for (int i = 1; i < kHistorySlots; ++i)
        c.History[static_cast<std::size_t>(i)] = kNoInt;
}

// A value of 0 is no entry: neither the slots nor HistoryTime change.
void TCells::PushHistory(int cell, int value) {
    if (value == 0)
        return;
    TCell& c = (*this)[cell];
    c.HistoryTime = clock().now();
    // Runs from the last slot down, so each value is copied before it is overwritten; the one in
    // slot 24 falls out.
    for (int i = kHistorySlots - 1; i >= 1; --i)
        c.History[static_cast<std::size_t>(i)] = c.History[static_cast<std::size_t>(i - 1)].load();
    c.History[0] = value;
}

// Needs a cell that MapCell has given to an existing row. A refused start changes nothing in the
// record but the history, which is reset before the checks.
void TCells::StartCell(int cell, int mode, double vol, double ts, int cellRowMode, double index, double ptc,
                       double bth1, int waitForZero) {
    ResetHistory(cell);
    TCell& c = (*this)[cell];
    const std::string nr = IntToText(shownNumber(cell));
    trace("Start of cell " + nr + ", mapped to row " + rowNameOf(cell));
    const int owner = c.Owner.load();
    // Refuses state 4 and above, so cancelled (6) and stopped (7) cells must be mapped anew before
    // they can start.
    if (owner == 0 || c.State.load() >= cs_Running)
        return;
    status("Starting cell " + nr);
    if (!m_rows || !m_rows->rowExists(owner))
        return;
    // The cell number is captured by value because the work may run after this method has
    // returned.
    deviceWork([cell](TCellDeviceCommands& d) {
        d.USB_SetCellTact(cell);
        d.USB_SetCellActive(cell);
        d.USB_StoreConfig(cell);
    });
    c.Start = clock().now();
    c.Stop = m_rows->rowStop(owner);
    // A volume or TS of 0 or less means not given and keeps what SetCellData stored.
    if (vol > 0)
        c.Vol = vol;
    if (ts > 0)
        c.TS = ts;
    c.Mode = mode;
    c.CellRowMode = cellRowMode;
    c.Index = index;
    c.PTC = ptc;
    c.BTh1 = bth1;
    c.State = cs_Running;
    SetCount(cell, 0);
    // SetCount has just put the old count here. After a run that ended at 7 it would leave 7
    // against 0, and CountChanged would report a change.
    c.PrevCount = 0;
    c.ManometerClosedCount = 0;
    // CO2 start phase begins again.
    c.aiCO2 = -1;
    c.aiCO2_last = -1;
    c.aiCO2_start = -1;
    c.aiCO2_count = 0;
    c.aiCO2_sum = 0;
    c.LF_0 = -1.0;
    c.lastLF = -1.0;
    c.lastLFTime = -1.0;
    c.startValueCount = 0;
    for (int i = 0; i < kStartValues; ++i) {
        c.startValues[static_cast<std::size_t>(i)] = -1.0;
        c.gradients[static_cast<std::size_t>(i)] = 0.0;
    }
    c.T = 0.0;
    c.WaitForZero = waitForZero;
    c.RangeLatch = false;
}

// Returns the new state, or 0 when the cell has no row or is in no state that can be held. States
// begin at 1, so 0 is unambiguous.
int TCells::HoldCell(int cell, bool holdO2, bool holdCO2) {
    TCell& c = (*this)[cell];
    const int state = c.State.load();
    if (c.Owner.load() == 0 || !(state == cs_Running || state == cs_O2Held || state == cs_CO2Held))
        return 0;
    trace("Suspend of cell " + IntToText(shownNumber(cell)) + ", mapped to row " + rowNameOf(cell));
    int next = state;
    if (holdO2 && holdCO2)
        next = cs_Suspended;
    else if (holdO2)
        next = cs_O2Held;
    else if (holdCO2)
        next = cs_CO2Held;
    c.State = next;
    // Levels the counters, so that the last impulse before the hold is not reported as a change
    // afterwards.
    c.PrevCount = c.Count.load();
    c.ManometerClosedCount = 0;
    deviceWork([cell](TCellDeviceCommands& d) {
        d.USB_SetCellInactive(cell);
        d.USB_StoreConfig(cell);
    });
    return next;
}

// The counterpart of HoldCell, with the same return values. The history starts afresh even if the
// cell then turns out not to be held.
int TCells::ContinueCell(int cell, bool continueO2, bool continueCO2) {
    ResetHistory(cell);
    TCell& c = (*this)[cell];
    const int state = c.State.load();
    if (c.Owner.load() == 0 || !(state == cs_Suspended || state == cs_O2Held || state == cs_CO2Held))
        return 0;
    trace("Unsuspend of cell " + IntToText(shownNumber(cell)) + ", mapped to row " + rowNameOf(cell));
    // What is not continued stays held, so the names cross over: continuing only O2 gives
    // cs_CO2Held, continuing only CO2 gives cs_O2Held.
    int next = cs_Suspended;
    if (continueO2 && continueCO2)
        next = cs_Running;
    else if (continueO2)
        next = cs_CO2Held;
    else if (continueCO2)
        next = cs_O2Held;
    c.State = next;
    c.PrevCount = c.Count.load();
    c.ManometerClosedCount = 0;
    deviceWork([cell](TCellDeviceCommands& d) {
        d.USB_SetCellActive(cell);
        d.USB_StoreConfig(cell);
    });
    return next;
}

// Without a command set the work is dropped and only the record changes. The pointer is copied
// now, so delayed work uses the command set of this moment, which must live until then.
void TCells::deviceWork(std::function<void(TCellDeviceCommands&)> work) {
    if (TCellDeviceCommands* commands = m_commands)
        RunOutsideLocks([commands, w = std::move(work)] { w(*commands); });
}

void TCells::StopCell(int cell) {
    StopCell(cell, true);
}

namespace {
// The cell's device doses on for row owner until the device check stops it there.
void MarkStopPending(int cell, int owner, const char* why) {
    TCell& c = cells()[cell];
    c.StopPendingRow = owner;
    c.DeviceStopTime = 0;
    Trace("Cells", "Cell " + IntToText(TCells::shownNumber(cell)) + ": " + why, true);
}
} // namespace

// Reads the owner from the record, so call it while the cell is still mapped and StopCell(cell,
// false) afterwards; with owner 0 no pending stop is noted.
void TCells::DeactivateInDevice(int cell) {
    if (!m_commands)
        return;
    const int owner = (*this)[cell].Owner.load();
    // Its device doses on until the device check tells it when the device is back.
    if (!m_commands->cellDeviceReachable(cell) && owner != 0)
        MarkStopPending(cell, owner, "its device is away; stopped there when it is back");
    // The owner goes along by value, since the record may already be freed when the work runs.
    deviceWork([cell, owner](TCellDeviceCommands& d) {
        d.USB_SetCellInactive(cell);
        d.USB_StoreConfig(cell);
        // Asked again after the commands, because the first answer dates from before they were
        // sent. A stop already noted for this row is not noted twice.
        if (owner == 0 || d.cellDeviceReachable(cell))
            return;
        // The stop may not have reached the device (it failed on the way): it doses on until the
        // device check sets it from the cell's state when the device answers again.
        if (cells()[cell].StopPendingRow.load() != owner)
            MarkStopPending(cell, owner,
                            "the stop did not reach its device; stopped there when it answers again");
    });
}

// Designation, Vol, TS and the start and stop times survive a stop; ClearCell removes them.
void TCells::StopCell(int cell, bool inDevice) {
    ResetHistory(cell);
    TCell& c = (*this)[cell];
    const std::string nr = IntToText(shownNumber(cell));
    // Must come before Owner is cleared, or the trace would show n/a for the row.
    trace("Stop of cell " + nr + ", mapped to row " + rowNameOf(cell));
    status("Stopping cell " + nr);
    c.Owner = 0;
    c.State = cs_Free;
    SetCount(cell, 0);
    c.PrevCount = 0;
    c.ManometerClosedCount = 0;
    clearCO2(c);
    if (inDevice)
        DeactivateInDevice(cell);
}

// Empties the record only; the device gets no command, so a running cell has to be stopped there
// separately.
void TCells::ClearCell(int cell) {
    ResetHistory(cell);
    TCell& c = (*this)[cell];
    trace("Clearing of cell " + IntToText(shownNumber(cell)) + ", mapped to row " + rowNameOf(cell));
    c.Owner = 0;
    c.State = cs_Free;
    c.Designation.clear();
    c.Vol = 250;
    c.TS = 0;
    c.Start = 0;
    c.Stop = 0;
    c.Count = 0;
    c.PrevCount = 0;
    clearCO2(c);
}

std::string TCells::CellStateText(int cell) const {
    return StateText((*this)[cell].State.load());
}

// Only mode 1 (check) has Index, PTC and BTh1 added.
std::string TCells::CellModeText(int cell) const {
    const TCell& c = (*this)[cell];
    std::string s = ModeText(c.Mode.load());
    if (c.Mode.load() == 1)
        s += ", Index=" + RealToText(0, -5, c.Index.load()) + ", P(TC)=" + RealToText(0, -5, c.PTC.load()) +
             ", BTH1=" + RealToText(0, -5, c.BTh1.load());
    return s;
}

// Gives kNoReal once the cell has no row, since the tact comes from there. Vol does not enter the
// result but is tested, so that this value and O2_mgl are missing together.
double TCells::O2_mg(int cell) const {
    const TCell& c = (*this)[cell];
    const double vol = c.Vol.load();
    const int owner = c.Owner.load();
    const int count = c.Count.load();
    if (IsNoValue(vol) || vol <= kMinVolume || count < 0 || owner == 0 || !m_rows ||
        !m_rows->rowExists(owner))
        return kNoReal;
    // An impulse is worth 0.25 mg at a tact of 30 s and proportionally more at longer ones: 120
    // impulses at 60 s give 120 * 0.25 * 60 / 30 = 60.
    return count * 0.25 * m_rows->rowTact(owner) / 30.0;
}

double TCells::O2_mgl(int cell) const {
    const TCell& c = (*this)[cell];
    const double vol = c.Vol.load();
    const int owner = c.Owner.load();
    const int count = c.Count.load();
    if (IsNoValue(vol) || vol <= kMinVolume || count < 0 || owner == 0 || !m_rows ||
        !m_rows->rowExists(owner))
        return kNoReal;
    // The mass of O2_mg per litre, with Vol in ml; 250 is 0.25 * 1000. With 120 impulses, Vol 250
    // and a tact of 60 s this is 240, the same as 60 mg in 0.25 l.
    return count / vol * 250.0 * m_rows->rowTact(owner) / 30.0;
}

double TCells::O2_mgTS(int cell) const {
    const TCell& c = (*this)[cell];
    const double ts = c.TS.load();
    const double mg = O2_mg(cell);
    if (IsNoValue(mg) || IsNoValue(ts) || ts <= kMinVolume)
        return kNoReal;
    // TS is a percentage. 60 mg in Vol 250 at TS 2 gives 60 / 250 / 0.02 = 12. O2_mg has already
    // refused a Vol too small to divide by.
    return mg / c.Vol.load() / (ts * 0.01);
}

// Built on the first call, which the language makes happen once even when several threads call
// together.
TCells& cells() {
    static TCells instance;
    return instance;
}

} // namespace oxv
