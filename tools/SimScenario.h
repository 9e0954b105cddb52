// The scenario of "oxvina-tool simulate": what a scenario file says (the plant and the controller
// configuration it runs, the rows, the duration, the events at their hours), read and checked with
// messages that name the section and key; the plant description as data (devices with their cells,
// cell models) with its two texts, the plant's and the controller's; and the scenarios made from a
// seed (SimGenerate.h). No engine here: the run itself is SimRun.h.
//
// A scenario file may hold the plant's sections ([Plant], [Device-n], [Cells], [Cell-n]) and the
// controller's sections ([Oxvina], [FT232R], [USB], [USBDevice-n], ...) itself: Plant= or
// Controller= is then empty or names the scenario file, and the run splits them into its work
// folder (SplitScenarioText). None of those names clash with [Simulation], [Row...] or [Events].
#pragma once

#include "SimDevice.h"

#include <cstdint>
#include <string>
#include <vector>

namespace oxv::tool {

// Which of a row's cells start with the row ([Row...] StartCells).
enum class TStartCells {
    All,  // "all" (the default): the row starts with every cell
    None, // "none": the row is made but not started (startall / startcell start it later)
    Some, // "3,5-6": the row starts with these cells; the others stay assigned
};

struct TScenarioRow {
    std::string section;    // "Row-2": events name the row by it
    std::string name;       // the series' name (Name=, else the section)
    std::vector<int> cells; // physical cell numbers, ascending
    double startHour = 0;
    double intervalHours = 1;
    double durationHours = 48;
    TStartCells startCells = TStartCells::All;
    std::vector<int> startList; // Some: the cells started with the row
};

enum class TEventKind {
    Start,     // start: the controller starts (no effect while it runs)
    Stop,      // stop: orderly stop and shutdown
    Crash,     // crash: the controller dies where it is (no shutdown, nothing saved)
    Device,    // absent/back, silent/quiet, garbage/clean, half/whole, short/full SERIAL
    Hold,      // hold ROW CELL
    Continue,  // continue ROW CELL
    StopCell,  // stopcell ROW CELL
    StartCell, // startcell ROW CELL
    StartAll,  // startall ROW
    Abort,     // abort ROW
    Delete,    // delete ROW
};

struct TScenarioEvent {
    std::string key; // its key in [Events]
    double hour = 0;
    TEventKind kind = TEventKind::Start;
    std::string word; // the event word as written ("absent", "hold", ...)
    // Device events: the device and the fault switched on or off.
    std::string serial;
    sim::TSimFault fault = sim::TSimFault::Absent;
    bool on = false;
    // Operator actions: the row's section and the physical cell (0 when the action takes none).
    std::string row;
    int cell = 0;
    // The event as a scenario line ("12.500000 hold Row-1 3").
    std::string text() const;
};

struct TScenario {
    std::string file; // the scenario file
    // Plant description and controller configuration: files, or inside the scenario file.
    std::string plantFile, controllerFile;
    bool plantInside = false, controllerInside = false;
    double hours = 24;
    int stepMs = 250;
    std::string home; // [Simulation] Home: work folder to keep (empty: a temporary one)
    std::vector<TScenarioRow> rows;
    std::vector<TScenarioEvent> events; // by hour; events of one hour in the order written
    const TScenarioRow* row(const std::string& section) const;
};

// Reads and checks a scenario file; false with a message that names the section and key.
bool ReadScenario(const std::string& file, TScenario& out, std::string& error);

// One device event word: the fault it switches, and whether on.
struct TDeviceWord {
    const char* word;
    sim::TSimFault fault;
    bool on;
};
const std::vector<TDeviceWord>& DeviceWords();

// The sections of a self-contained scenario: the plant's, the scenario's own, and (all others) the
// controller's. Each section's lines, comments included, go with it.
bool IsPlantSection(const std::string& section);
bool IsScenarioSection(const std::string& section);
void SplitScenarioText(const std::string& text, std::string& plant, std::string& controller);

// "1-4,7,9-12" (commas or blanks between the parts) -> the cells, ascending, each once; false on a
// part that is no cell or range within 1..120.
bool ParseCellList(const std::string& text, std::vector<int>& cells);
// The cells as the shortest such text: {1,2,3,4,7} -> "1-4,7".
std::string CellListText(const std::vector<int>& cells);
// Hours as the scenario files write them ("10.500000").
std::string HourText(double hours);

// ---- plant descriptions -------------------------------------------------------------------

struct TPlantDevice {
    std::string serial;
    int type = 1;   // 1 data device, 2 case control, 3 CO2 device
    int caseNr = 1; // the case it belongs to (controller's Case=)
    bool master = false;
    int from = 0, to = 0; // physical cells (data and CO2 devices)
};

// Oxygen uptake of one cell (see sim/SimDevice.h TCellModel); cell 0 is the [Cells] default.
struct TCellUptake {
    int cell = 0;
    double ultimateMg = 25, ratePerDay = 0.35, blankMgPerDay = 0.4;
};

struct TPlantLayout {
    std::vector<TPlantDevice> devices; // in the controller's list order
    std::vector<int> busOrder;         // the plant file's [Device-n] order: indices into devices
    TCellUptake defaults;
    std::vector<TCellUptake> models; // cells that differ from the defaults
    // The controller's cell count: the highest cell of any device.
    int cellCount() const;
    // Cells served by data devices, ascending.
    std::vector<int> dataCells() const;
    std::vector<const TPlantDevice*> dataDevices() const;
    // The data device of a cell (nullptr in a gap).
    const TPlantDevice* deviceOfCell(int cell) const;
};

// "" when the plant is sound: data devices with 1 to 6 cells each, within 1..120, no cell on two
// data devices, serial numbers unique, every case with a case control, CO2 devices on cells of
// data devices; else what is wrong.
std::string PlantProblem(const TPlantLayout& plant);
// The plant description (sim/plants/demo12.ini's keys) and the controller's configuration for it
// (what demo12-OxvinaNT.Ini holds).
std::string PlantText(const TPlantLayout& plant);
std::string ControllerText(const TPlantLayout& plant);
// Reads the devices of a plant description (models are not needed to make scenarios).
bool ReadPlantDevices(const std::string& plantFile, TPlantLayout& plant, std::string& error);

} // namespace oxv::tool
