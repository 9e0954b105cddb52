// The operator of "oxvina-tool simulate": makes the scenario's rows and applies the operator's
// actions on them (hold, continue, stop a cell; start a cell or all of them; abort, delete) through
// the commands the main window uses (commands/PlantCommands.h): each leaves the row file saved
// before the cells' device commands go out. "Start all" runs the command's steps one by one, the
// controller running between two cells. Each step runs through the simulation's guard, which ends
// the controller there when a crash falls inside it. The rows themselves are made as a fixture of
// the scenario (its cells, duration and interval at once, started without waiting for zero), not
// through the row dialog.
#pragma once

#include "PlantCommands.h"
#include "SimScenario.h"

#include <functional>
#include <map>
#include <string>

namespace oxv {
class TRow;
}

namespace oxv::tool {

// A row of the scenario and what became of it in the run.
struct TSimRowPlan {
    TScenarioRow planned;
    std::string name;         // the series' name
    int uniqueNr = 0;         // its number in the row list once it is made
    bool made = false;        // made in the row list (at its start hour, or when the controller is next up)
    bool deleted = false;     // deleted by the operator: its data file is no longer the user's; not checked
    std::map<int, long> base; // cell -> the plant's impulses when the cell was started
};

// Cells of a row that the start dialog counts as started.
int StartedCells(const TRow& row);

class TSimOperator {
public:
    struct Hooks {
        // Runs a step inside the controller's run (what names it for a crash line); false when the
        // controller is gone afterwards.
        std::function<bool(const char* what, const std::function<void()>& step)> guarded;
        // Lets ms of clock time pass with the controller running; false when it crashed meanwhile.
        std::function<bool(int ms)> passTime;
        // The plant's impulses of a cell so far (ground truth).
        std::function<long(int cell)> impulses;
        // The run's hour, for the lines printed.
        std::function<double()> hour;
    };
    explicit TSimOperator(Hooks hooks) : m_hooks(std::move(hooks)) {}

    // The row as the tool makes it at its start hour: its cells assigned, and the row started with
    // the cells StartCells names (none: made, not started).
    void makeRow(TSimRowPlan& r);
    // One of the operator's actions (hold, continue, stopcell, startcell, startall, abort, delete)
    // on a made row that is not deleted.
    void apply(const TScenarioEvent& e, TSimRowPlan& r);

private:
    void noteStart(TSimRowPlan& r, TRow& row, int slot);
    void startAll(TSimRowPlan& r);
    void abortRow(TSimRowPlan& r);
    void deleteRow(TSimRowPlan& r);

    Hooks m_hooks;
    // Row and cell commands need no hardware object: they reach the devices through the cell model.
    TPlantCommands m_commands;
};

} // namespace oxv::tool
