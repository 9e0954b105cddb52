#include "Lifecycle.h"

#include "Config.h"
#include "Messages.h"
#include "RowHost.h"
#include "RowList.h"
#include "RunState.h"
#include "Texts.h"
#include "Trace.h"
#include "Trail.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace oxv {

namespace {

// Not owned here. It may be null, so uses are guarded: hardware steps are then skipped and the CO2
// correction factor falls back to 1.0.
TRowHost* g_host = nullptr;

// Times are counted in days, so one second is 1/86400.
constexpr double kSecond = 1.0 / 86400.0;

// Also decides which CO2 source UpdateRow reads: conductivity (LF) with a meter, the aiCO2 values
// without one.
bool meterPresent() {
    return config().CDM_Present || config().EC71_Present;
}

// Slots count from 1. The result is null for a slot outside the row's present cells, so callers
// test it before use.
TRowCell* slotCell(TRow& row, int slot) {
    if (slot < 1 || slot > std::min(row.NrCells, kMaxRowCells))
        return nullptr;
    return &row.RowCells[static_cast<std::size_t>(slot)];
}

std::string cellText(const TRowCell& rc) {
    return IntToText(TCells::shownNumber(rc.CellNr));
}

// A cell state in the audit trail's words.
std::string stateName(int state) {
    switch (state) {
    case cs_Free:
        return "free";
    case cs_Assigned:
        return "assigned";
    case cs_Running:
        return "running";
    case cs_Suspended:
        return "held (O2 and CO2)";
    case cs_O2Held:
        return "O2 held";
    case cs_CO2Held:
        return "CO2 held";
    case cs_Cancelled:
        return "stopped (cancelled)";
    case cs_Stopped:
        return "stopped";
    default:
        return "state " + IntToText(state);
    }
}

void auditCell(const TRow& row, const TRowCell& rc, int before, const std::string& reason = {}) {
    if (before != rc.State)
        Audit("state", row.UniqueNr, "cell " + cellText(rc), stateName(before), stateName(rc.State), reason);
}

// A cell the row still measures: stopping the row stops it, and the row stops with the last one.
bool measuring(int state) {
    return state == cs_Assigned || IsRunningCellState(state);
}

std::string holdSuffix(bool o2, bool co2) {
    if (o2 && co2)
        return " (O2&CO2)";
    if (o2)
        return " (O2)";
    if (co2)
        return " (CO2)";
    return std::string();
}

// A row state in the audit trail's words.
std::string stateDefinedName(int state) {
    switch (state) {
    case 4:
        return "running";
    case 5:
        return "held";
    case 6:
    case 7:
        return "stopped";
    default:
        return state == kNoInt || state < 4 ? "defined" : "state " + IntToText(state);
    }
}

void relayOff(int cellNr) {
    if (!g_host || !TCells::validCell(cellNr))
        return;
    if (config().CDM_Present)
        g_host->co2RelayOff(cellNr);
    if (config().EC71_Present)
        g_host->co2RelayOff(cellNr);
}

} // namespace

void SetRowHost(TRowHost* host) {
    g_host = host;
}
TRowHost* rowHost() {
    return g_host;
}

double FirstCycleOffset(const TRow& row) {
    double seconds = 60;
    // With a meter the first cycle waits until each CO2 cell had its turn. With delays of 10, 5
    // and 3 s and 4 cells this is (10 + 5 + 5 + 3) * 4 = 92 s; with no CO2 cell it is 0 and the
    // first cycle is due at once.
    if (meterPresent() && row.withCO2) {
        int n = 0;
        for (int i = 1; i <= std::min(row.NrCells, kMaxRowCells); ++i) {
            const int nr = row.RowCells[static_cast<std::size_t>(i)].CellNr;
            if (TCells::validCell(nr) && cells()[nr].withCO2.load())
                ++n;
        }
        const TConfig& cfg = config();
        seconds = (cfg.CDM_MUX_Sample_Delay + 5 + cfg.CDM_Sample_ReadDisplay_Delay +
                   cfg.CDM_ReadDisplay_Read_Delay) *
                  n;
    }
    return seconds * kSecond;
}

void StartRow(TRow& row, bool forceCycle) {
    row.intDuration = ExtToDays(row.extDuration, row.extDurationUnit);
    row.intInterval = ExtToDays(row.extInterval, row.extIntervalUnit);
    if (const std::string problem = row.plannedSlotsProblem(); !problem.empty())
        throw TRowIOError(problem);
    if (const std::string problem = row.intervalProblem(); !problem.empty())
        throw TRowIOError(problem);
    row.CreateDataDir();
    row.CreateDataFile();
    row.AllocRTV();
    row.iRTV = 0;
    row.iRTV0 = 0;
    row.iRTV_lastLoaded = 0;
    row.iRTV_lastSaved = 0;
    row.savedSlotChanged = false;
    const TDateTime now = clock().now();
    row.Start = now;
    row.realStart = now;
    row.Stop = row.Start + row.intDuration;
    row.orgStop = row.Stop;
    row.realStop = 0;
    for (int i = 1; i <= std::min(row.NrCells, kMaxRowCells); ++i) {
        const int nr = row.RowCells[static_cast<std::size_t>(i)].CellNr;
        if (TCells::validCell(nr))
            cells()[nr].withCO2 = row.withCO2;
    }
    row.NextCycle = row.Start + FirstCycleOffset(row);
    const int stateBefore = row.State;
    row.State = 4;
    row.bActive = true;
    Audit("state", row.UniqueNr, "series " + row.Name, stateDefinedName(stateBefore), "started",
          "data file " + row.dataFileName());
    AddMessage(FormatText("uRows", "StartRow", "Started meas. series %s", row.Name), true);
    Trace("Rows", "Starting row " + row.Name + "; NextCycle=" + DateTimeText(row.NextCycle), true);
    if (row.withCO2) {
        if (forceCycle && g_host)
            g_host->forceNewCdmCycle();
        if (row.YValues[8] == 0) {
            const TAxisSetting& axis = config().CO2_Y;
            row.YValues[7] = axis.min;
            row.YValues[8] = axis.max;
            row.YValues[9] = axis.step;
            row.YTexts[3] = axis.text;
        }
    }
}

void StartCell(TRow& row, int slot, int option) {
    TRowCell* rc = slotCell(row, slot);
    if (!rc || rc->State >= cs_Running || !TCells::validCell(rc->CellNr))
        return;
    const int before = rc->State;
    rc->State = cs_Running;
    auditCell(row, *rc, before);
    rc->Tact = row.Tact;
    rc->Start = clock().now();
    rc->Stop = row.Stop;
    rc->CO2Factor = g_host ? g_host->co2CorrectionFactor(rc->CellNr) : 1.0;
    cells().StartCell(rc->CellNr, rc->Mode, rc->Vol, rc->TS, row.RowMode, rc->Index, rc->PTC, rc->BTh1,
                      option);
}

bool UpdateRow(TRow& row, bool bForce) {
    if (runState().starting.load() || row.State != 4)
        return false;
    const TDateTime tNow = clock().now();
    if (tNow >= row.Stop)
        row.NextCycle = tNow;
    if (bForce)
        row.NextCycle = tNow;
    if (tNow >= row.NextCycle || bForce) {
        row.Saved = false;
        const bool reuse =
            row.iRTV > 1 && static_cast<std::size_t>(row.iRTV) < row.RTV.size() &&
            std::fabs(row.RTV[static_cast<std::size_t>(row.iRTV)].t - row.NextCycle) <= kSecond;
        // A reused slot still needs room in the columns of cells added since it was made.
        if (reuse ? !row.ensureSlot(row.iRTV) : row.appendSlot() == 0)
            throw TRowIOError("Row " + row.Name + ": no memory for a new slot");
        const auto k = static_cast<std::size_t>(row.iRTV);
        row.RTV[k].t = row.NextCycle;
        row.RTV[k].T = kNoInt;
        TCells& cs = cells();
        const bool meter = meterPresent();
        bool stoppedTaken = false;
        for (int i = 1; i <= std::min(row.NrCells, kMaxRowCells); ++i) {
            TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
            const int nr = rc.CellNr;
            if (!TCells::validCell(nr))
                continue;
            TValueSlot& v = rc.Values[k];
            if (i == 1 && g_host) {
                const double temp = g_host->caseTemperature(nr);
                if (!IsNoValue(temp)) {
                    row.RTV[k].T = static_cast<int>(std::lround(temp * 10));
                    if (row.RTV[k].T > 0)
                        row.lastValidTemp = row.RTV[k].T;
                }
            }
            // A cell stopped on its own since the last slot: this slot holds what it counted until
            // then, the later ones nothing.
            if (rc.State == cs_Cancelled && rc.stoppedCount != kNoInt) {
                v.O2 = rc.stoppedCount;
                rc.stoppedCount = kNoInt;
                v.LF = 0;
                v.TLF = 0;
                stoppedTaken = true;
                continue;
            }
            const bool active = measuring(rc.State);
            // A slot stored a moment after its time (a late tick, the first one after a start) holds
            // what came up to its time; what came after goes to the next slot.
            const bool late = !bForce && tNow > row.NextCycle + 1.0 * kSecond;
            const int count = late ? cs.CountAt(nr, row.NextCycle) : cs.GetCount(nr);
            v.O2 = active ? count : kNoInt;
            rc.lastCounter = count;
            rc.carriedO2 = 0; // the counter holds what a journal carried over a crash
            TCell& c = cs[nr];
            if (row.withCO2 && active) {
                if (!meter) {
                    int a = c.aiCO2.load();
                    if (row.CO2Mean) {
                        const int n = c.aiCO2_count.load();
                        a = n > 0 ? static_cast<int>(std::lround(c.aiCO2_sum.load() / n)) : -1;
                        c.aiCO2_count = 0;
                        c.aiCO2_sum = 0;
                    }
                    if (a <= 0 && row.iRTV > 1)
                        a = rc.Values[k - 1].LF;
                    v.LF = a;
                    if (rc.LF0.i < 0) {
                        rc.LF0.i = c.aiCO2.load();
                        c.aiCO2_start = c.aiCO2.load();
                    }
                } else {
                    if (rc.LF0.r < 0)
                        rc.LF0.r = c.LF_0.load();
                    double lf = c.LF.load();
                    if (lf <= 0 && row.iRTV > 1)
                        lf = rc.Values[k - 1].LF * 0.000001;
                    if (lf < 0)
                        lf = -1;
                    v.LF = StoredConductivity(lf);
                    v.TLF = c.T.load();
                }
            } else {
                v.LF = 0;
                v.TLF = 0;
            }
        }
        // A reused slot already on disk replaces its line (the whole file, atomically), so the
        // file never holds two lines of one time; a new slot is appended, after any slots that an
        // earlier write could not store.
        if (reuse && row.iRTV <= row.iRTV_lastSaved)
            row.savedSlotChanged = true;
        try {
            row.StoreUnsavedSlots(bForce);
            Trace(std::string("TRow.Update(") + (bForce ? "True" : "False") + ")",
                  "... finished calling DFLine(" + IntToText(row.iRTV) + ", bForce)",
                  dbg().bDebug_Rows.load());
            row.Saved = true;
        } catch (const TRowIOError&) {
            // Reported by the file layer. The slot keeps the counts of its own time and stays in
            // memory; the next write that succeeds appends it with every other one not on disk.
        }
        // After a forced slot (off the grid) the next one is due at the next time of the grid.
        row.NextCycle = bForce ? row.gridTimeAfter(tNow) : row.NextCycle + row.intInterval;
        // A stopped cell's last value is in its slot now: the row file no longer keeps it.
        if (stoppedTaken)
            rows().Save(false);
    }
    return tNow >= row.Stop;
}

void Update(TRow& row, bool bForce) {
    std::unique_lock lock(rows().mutex());
    // Taken before UpdateRow reads the clock itself; it serves the reason text and the end test
    // when UpdateRow throws.
    const TDateTime tNow = clock().now();
    const int slotsBefore = row.iRTV;
    bool due = false;
    try {
        due = UpdateRow(row, bForce);
    } catch (const TRowIOError& e) {
        // No room for a new slot: reported here; the row goes on with the slots it has.
        Trace("Rows", "Row " + row.Name + ": cycle not stored: " + e.what(), true);
        AddMessage(e.what(), true);
        // A row that cannot get another slot must still stop at its end, so the test is made here
        // in place of UpdateRow's result.
        due = tNow >= row.Stop;
    }
    // A new slot may decide a group's verdict; that is posted to the message list.
    if (row.iRTV != slotsBefore)
        PostVerdictChanges(row);
    // Number and reason are copied while the lock is held, because the row must not be read after
    // the unlock.
    const int uniqueNr = row.UniqueNr;
    const std::string reason = DurationReachedReason(tNow, row.Stop);
    lock.unlock();
    // By number: the row may have gone while the lock was released.
    if (due && StopRowByNr(uniqueNr, reason) && g_host)
        g_host->rowListChanged();
}

namespace {
// StopCell's work; inDevice = false when the cell was stopped in its device already.
void stopCell(TRow& row, int slot, TDateTime stopTime, bool inDevice) {
    TRowCell* rc = slotCell(row, slot);
    // A cancelled cell keeps its state and its own stop time when the rest of the row stops later.
    if (!rc || rc->State == cs_Cancelled)
        return;
    rc->State = cs_Stopped;
    rc->Stop = stopTime;
    relayOff(rc->CellNr);
    if (TCells::validCell(rc->CellNr))
        cells().StopCell(rc->CellNr, inDevice);
}
} // namespace

std::string DurationReachedReason(TDateTime now, TDateTime stop) {
    return FormatText("uRows", "ReasonDuration", "test duration reached (end %s, now %s)", DateTimeText(stop),
                      DateTimeText(now));
}

namespace {
void stopRowLocked(std::unique_lock<TNoIoMutex>& lock, TRow& row, const std::string& reason);
} // namespace

bool StopRowByNr(int uniqueNr, const std::string& reason) {
    std::unique_lock lock(rows().mutex());
    TRow* row = rows().FindByUniqueNr(uniqueNr);
    // Lookup and state test share one hold of the lock, so of two callers that want to stop the
    // same row only the first does it; the other gets false.
    if (!row || row->State != 4)
        return false;
    stopRowLocked(lock, *row, reason);
    return true;
}

// Makes no state test: a row that is not running goes through the same steps, only without the
// message to the user.
void StopRow(TRow& row, const std::string& reason) {
    std::unique_lock lock(rows().mutex());
    stopRowLocked(lock, row, reason);
}

namespace {
void stopRowLocked(std::unique_lock<TNoIoMutex>& lock, TRow& row, const std::string& reason) {
    // Read under the lock: a row the window deletes meanwhile is never touched after it is gone.
    const int uniqueNr = row.UniqueNr;
    const bool listed = rows().FindByUniqueNr(uniqueNr) == &row;
    Trace("TRow.StopRow", "Request to stop row " + row.Name + ", Reason: " + reason, true);
    if (row.State == 4)
        AddMessage(FormatText("uRows", "StopRow", "Stopped meas. series %s, Reason: %s", row.Name, reason),
                   true);
    if (row.State != 7)
        Audit("state", row.UniqueNr, "series " + row.Name, stateDefinedName(row.State), "stopped", reason);
    row.realStop = clock().now();
    row.State = 7;
    row.bActive = false;
    if (!runState().starting.load())
        rows().Save(true);
    Trace("TRow.StopRow", "Request fulfilled to stop row " + row.Name, true);
    Trace("Rows", "Stopping row " + row.Name + ", Reason: " + reason, true);
    // The cells one by one, each first stopped in its device; between them the lock is released,
    // so the GUI and the tick may run (inside the tick the devices are polled meanwhile, so no
    // other cell misses a tact). What the stopped cells counted until their devices stopped them,
    // taken after a last poll, goes into the series' last slot.
    std::vector<int> stopping;
    for (int i = 1;; ++i) {
        if (listed && rows().FindByUniqueNr(uniqueNr) != &row)
            return; // deleted while the lock was released
        if (i > std::min(row.NrCells, kMaxRowCells))
            break;
        if (!measuring(row.RowCells[static_cast<std::size_t>(i)].State))
            continue;
        lock.unlock();
        if (g_host)
            g_host->processMessages();
        lock.lock();
        if (listed && rows().FindByUniqueNr(uniqueNr) != &row)
            return;
        const int nr = row.RowCells[static_cast<std::size_t>(i)].CellNr;
        Trace("StopCell", "Request to stop cell " + cellText(row.RowCells[static_cast<std::size_t>(i)]),
              true);
        stopping.push_back(i);
        lock.unlock(); // no device command under the rows lock
        if (TCells::validCell(nr))
            cells().DeactivateInDevice(nr);
        if (g_host)
            g_host->processMessages();
        clock().sleepMs(config().DelayBetweenStopCells);
        if (g_host)
            g_host->pollWhileStopping();
        lock.lock();
    }
    if (listed && rows().FindByUniqueNr(uniqueNr) != &row)
        return;
    // A slot holds what its cells dosed up to its time: what they dose while their devices are told
    // to stop (after the series' last slot) is in no slot.
    for (int i : stopping)
        stopCell(row, i, row.Stop, false);
    if (row.hasUnsavedSlots()) {
        try {
            row.StoreUnsavedSlots(false);
        } catch (const TRowIOError&) {
            // Reported by the file layer; the counts stay in memory and the row list writes them
            // when the file can be written again.
        }
    }
    if (meterPresent())
        for (int i = 1; i <= std::min(row.NrCells, kMaxRowCells); ++i)
            if (g_host && TCells::validCell(row.RowCells[static_cast<std::size_t>(i)].CellNr))
                g_host->co2RelayOff(row.RowCells[static_cast<std::size_t>(i)].CellNr);
    if (g_host)
        g_host->clearStatusText();
    Trace("TRow.StopRow", "Done: Request to stop row " + row.Name + ", Reason: " + reason, true);
}
} // namespace

// Stops the one cell, in its device too. Unlike CancelCell it does not look at the others, so the
// row goes on even when this was its last measuring cell.
void StopCell(TRow& row, int slot, TDateTime stopTime) {
    if (TRowCell* rc = slotCell(row, slot))
        Trace("StopCell", "Request to stop cell " + cellText(*rc), true);
    stopCell(row, slot, stopTime, true);
}

void CancelCell(TRow& row, int slot, bool withMessage) {
    {
        std::lock_guard lock(rows().mutex());
        TRowCell* rc = slotCell(row, slot);
        if (!rc)
            return;
        Trace("CancelCell", "Request to cancel cell " + cellText(*rc), true);
        if (rc->State != cs_Running && rc->State != cs_Suspended)
            return;
        Trace("CancelCell", "Request to stop running/suspended cell " + cellText(*rc), true);
        const int before = rc->State;
        rc->State = cs_Cancelled;
        auditCell(row, *rc, before);
        rc->Stop = clock().now();
        // What it counted since its last slot goes into the next slot, its last value.
        if (TCells::validCell(rc->CellNr))
            rc->stoppedCount = cells().GetCount(rc->CellNr);
        if (TCells::validCell(rc->CellNr))
            cells().StopCell(rc->CellNr);
        if (withMessage)
            AddMessage(
                FormatText("uRows", "CancelCell", "Row %s: Cell %s stopped !", row.Name, cellText(*rc)),
                true);
        row.Saved = false;
        for (int i = 1; i <= std::min(row.NrCells, kMaxRowCells); ++i)
            if (measuring(row.RowCells[static_cast<std::size_t>(i)].State)) {
                rows().Save(false); // the stopped cell stays stopped after a restart
                return;
            }
    }
    StopRow(row, LookupText("uRows", "ReasonAllCellsStopped", "all cells stopped"));
}

void SuspendCell(TRow& row, int slot, bool holdO2, bool holdCO2) {
    TRowCell* rc = slotCell(row, slot);
    if (!rc || !(rc->State == cs_Running || rc->State == cs_O2Held || rc->State == cs_CO2Held) ||
        !TCells::validCell(rc->CellNr))
        return;
    std::string suffix;
    if (!row.withCO2) {
        holdO2 = true;
        holdCO2 = false;
    } else {
        suffix = holdSuffix(holdO2, holdCO2);
    }
    const int next = cells().HoldCell(rc->CellNr, holdO2, holdCO2);
    const int before = rc->State;
    if (next > 0)
        rc->State = next;
    auditCell(row, *rc, before);
    AddMessage(
        FormatText("uRows", "SuspendCell", "Row %s: Cell %s suspended !", row.Name, cellText(*rc) + suffix),
        true);
    if (holdO2 && g_host)
        g_host->deactivateCell(rc->CellNr);
    if (holdCO2)
        relayOff(rc->CellNr);
    // The row file says so at once: a restart must not bring the held cell back counting.
    row.Saved = false;
    rows().Save(false);
}

void UnSuspendCell(TRow& row, int slot, bool continueO2, bool continueCO2) {
    TRowCell* rc = slotCell(row, slot);
    if (!rc || !(rc->State == cs_Suspended || rc->State == cs_O2Held || rc->State == cs_CO2Held) ||
        !TCells::validCell(rc->CellNr))
        return;
    std::string suffix;
    if (!row.withCO2) {
        continueO2 = true;
        continueCO2 = true;
    } else {
        // The message names what really continues: only the part that was held.
        const int s = rc->State;
        suffix = holdSuffix(continueO2 && (s == cs_Suspended || s == cs_O2Held),
                            continueCO2 && (s == cs_Suspended || s == cs_CO2Held));
    }
    const int next = cells().ContinueCell(rc->CellNr, continueO2, continueCO2);
    const int before = rc->State;
    if (next > 0)
        rc->State = next;
    auditCell(row, *rc, before);
    AddMessage(
        FormatText("uRows", "UnSuspendCell", "Row %s: Cell %s continued !", row.Name, cellText(*rc) + suffix),
        true);
    row.Saved = false;
    rows().Save(false);
}

} // namespace oxv
