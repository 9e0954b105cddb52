#include "SimOperator.h"

#include "Lifecycle.h"
#include "PlantCommands.h"
#include "RowList.h"

#include "Cells.h"
#include "Config.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace oxv::tool {

namespace {

// The row of an action, under the rows lock; nullptr when it is gone.
TRow* rowOf(const TSimRowPlan& r) {
    return r.uniqueNr ? rows().FindByUniqueNr(r.uniqueNr) : nullptr;
}

} // namespace

int StartedCells(const TRow& row) {
    int n = 0;
    for (int i = 1; i <= std::min(row.NrCells, kMaxRowCells); ++i)
        if (row.RowCells[static_cast<std::size_t>(i)].State == cs_Running)
            ++n;
    return n;
}

void TSimOperator::noteStart(TSimRowPlan& r, TRow& row, int slot) {
    const int c = row.RowCells[static_cast<std::size_t>(slot)].CellNr;
    if (row.RowCells[static_cast<std::size_t>(slot)].State == cs_Running && !r.base.count(c))
        r.base[c] = m_hooks.impulses(c);
}

// The row as the tool makes it at its start hour: its cells assigned, and the row started with
// the cells StartCells names (none: made, not started). The row file is saved before the
// cells' device commands go out.
void TSimOperator::makeRow(TSimRowPlan& r) {
    r.made = true;
    m_hooks.guarded("the row's start", [&] {
        std::lock_guard lock(rows().mutex());
        const int u = rows().AddRow(0);
        if (u == 0) {
            std::printf("%7.2f h  row %s: the row list is full\n", m_hooks.hour(), r.name.c_str());
            return;
        }
        TRow& row = *rows().FindByUniqueNr(u);
        row.Name = r.name;
        for (int c : r.planned.cells)
            row.AddCell(c, "cell " + IntToText(c), 250, 0, row.RowMode, kNoReal, kNoReal, kNoReal);
        row.extDuration = r.planned.durationHours;
        row.extDurationUnit = 1;
        row.extInterval = r.planned.intervalHours * 60;
        row.extIntervalUnit = 0;
        r.uniqueNr = u;
        std::string how = "made, not started";
        if (r.planned.startCells != TStartCells::None) {
            try {
                StartRow(row, false);
            } catch (const TRowIOError& e) {
                std::printf("%7.2f h  row %s not started: %s\n", m_hooks.hour(), r.name.c_str(), e.what());
                rows().Save(false);
                return;
            }
            for (int i = 1; i <= row.NrCells; ++i) {
                const int c = row.RowCells[static_cast<std::size_t>(i)].CellNr;
                if (r.planned.startCells == TStartCells::All ||
                    std::binary_search(r.planned.startList.begin(), r.planned.startList.end(), c)) {
                    StartCell(row, i, -1);
                    noteStart(r, row, i);
                }
            }
            row.bAllCellsStarted = StartedCells(row) == row.NrCells;
            how = "started with cells " + CellListText(r.planned.startCells == TStartCells::All
                                                           ? r.planned.cells
                                                           : r.planned.startList);
        }
        rows().Save(false);
        std::printf("%7.2f h  row %s (%s) %s\n", m_hooks.hour(), r.name.c_str(), r.planned.section.c_str(),
                    how.c_str());
    });
}

// An operator's action, through the commands the main window uses (PlantCommands.h).
void TSimOperator::apply(const TScenarioEvent& e, TSimRowPlan& r) {
    switch (e.kind) {
    case TEventKind::Hold:
    case TEventKind::Continue:
        // The cell status window: hold or continue the cell (rows without CO2 hold O2).
        m_hooks.guarded("an operator's action", [&] {
            if (e.kind == TEventKind::Hold)
                m_commands.holdCell(r.uniqueNr, e.cell, true, true);
            else
                m_commands.continueCell(r.uniqueNr, e.cell, true, true);
            m_commands.saveRows(true);
        });
        break;
    case TEventKind::StopCell:
        // The cell status window's stop: the cell is cancelled (the row stops with its last cell).
        m_hooks.guarded("an operator's action", [&] {
            m_commands.stopCell(r.uniqueNr, e.cell);
            m_commands.saveRows(true);
        });
        break;
    case TEventKind::StartCell:
        // The start dialog's "start cell": starts the row first when it has not started.
        m_hooks.guarded("an operator's action", [&] {
            int slot = 0;
            {
                std::lock_guard lock(rows().mutex());
                if (const TRow* row = rowOf(r))
                    slot = row->SlotOfCell(e.cell);
                else
                    return;
            }
            const TStartCellsResult done =
                m_commands.startCell(r.uniqueNr, slot, config().DefCountAfterFullStart);
            if (!done.error.empty()) {
                std::printf("%7.2f h  row %s not started: %s\n", m_hooks.hour(), r.name.c_str(),
                            done.error.c_str());
                return;
            }
            std::lock_guard lock(rows().mutex());
            if (TRow* row = rowOf(r); row && slot > 0)
                noteStart(r, *row, slot);
        });
        break;
    case TEventKind::StartAll:
        startAll(r);
        break;
    case TEventKind::Abort:
        abortRow(r);
        break;
    case TEventKind::Delete:
        deleteRow(r);
        break;
    default:
        break;
    }
}

// The start dialog's "start all": the cells one after another with the delay between them (the
// controller runs meanwhile), the row file saved with each: the steps of the dialog's command, each
// inside the simulation's guard.
void TSimOperator::startAll(TSimRowPlan& r) {
    int n = 0;
    m_hooks.guarded("an operator's action", [&] {
        std::string error;
        n = m_commands.beginStartAll(r.uniqueNr, config().DefCountAfterFullStart, error);
        if (!error.empty())
            std::printf("%7.2f h  row %s not started: %s\n", m_hooks.hour(), r.name.c_str(), error.c_str());
    });
    for (int i = 1; i <= n; ++i) {
        bool more = true;
        if (!m_hooks.guarded("an operator's action",
                             [&] {
                                 more = m_commands.startNextOfAll(r.uniqueNr, i);
                                 std::lock_guard lock(rows().mutex());
                                 if (TRow* row = rowOf(r); more && row)
                                     noteStart(r, *row, i);
                             }) ||
            !more || !m_hooks.passTime(config().DelayBetweenStartCells))
            return;
    }
    if (n > 0)
        m_hooks.guarded("an operator's action", [&] { m_commands.finishStartAll(r.uniqueNr, true); });
}

// The main window's abort of a running row: a last slot now, then the row stopped.
void TSimOperator::abortRow(TSimRowPlan& r) {
    bool offered = false;
    {
        std::lock_guard lock(rows().mutex());
        const TRow* row = rowOf(r);
        offered = row && row->State == 4 && row->bAllCellsStarted;
        if (row && !offered)
            std::printf("%7.2f h    (%s: the window offers no abort: %s)\n", m_hooks.hour(), r.name.c_str(),
                        row->State != 4 ? "not running" : "not all cells started, it opens the start dialog");
    }
    if (!offered)
        return;
    const std::string reason = LookupText("uRows", "ReasonAborted", "aborted by the operator");
    m_hooks.guarded("an operator's action", [&] {
        const TRowOperationScope operation;
        m_commands.abortRow(r.uniqueNr, reason);
    });
}

// The main window's delete: a running row is stopped first, then it leaves the row list.
void TSimOperator::deleteRow(TSimRowPlan& r) {
    const std::string reason = LookupText("uRows", "ReasonDeleted", "deleted by the operator");
    m_hooks.guarded("an operator's action", [&] {
        const TRowOperationScope operation;
        m_commands.stopRowForDelete(r.uniqueNr, reason);
        m_commands.deleteRow(r.uniqueNr);
        m_commands.saveRows(true);
        r.deleted = true;
    });
}

} // namespace oxv::tool
