// TPlantCommands: the one way the windows and the tool's simulated operator change the plant's state
// (rows, cells, tanks, devices, the run state), and the read-only views the windows display.
//
// Commands change memory under the rows lock where they touch rows and leave the row file saved;
// they never hold that lock while a device is spoken to or while they wait (LockRules.h). Commands
// marked "blocks" talk to devices or wait between cells: the windows run them on an action thread
// behind a progress dialog (BackgroundAction.h), never on the window's thread. The others return
// at once and may be called from any thread.
//
// Views: the cell records and the device list as const references (their fields are atomics or
// written only by commands on the window's thread), rows as const pointers read under
// TRowsReadScope, and copies of a row's definition taken under the rows lock.
//
// Owner: the controller's window host (or a test's or the tool's setup) makes one over its hardware
// object; the hardware may be absent (no plant: the device commands then do nothing and return
// empty answers). Its commands are called from the window's thread and from the one action thread
// it starts at a time.
#pragma once

#include "ActionProgress.h"

#include "Clock.h"
#include "NumTools.h"
#include "TestInfo.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oxv {

class TCells;
struct TConfig;
class TMeasuringPause;
class TOxvina;
class TRow;
namespace usb {
class TOXVDeviceList;
}

// Holds the rows lock for reading rows through const pointers (a window's paint, a graph drawn from
// a running row's table). Memory only inside it: no dialog, no device, no wait.
class TRowsReadScope {
public:
    TRowsReadScope();
    ~TRowsReadScope();
    TRowsReadScope(const TRowsReadScope&) = delete;
    TRowsReadScope& operator=(const TRowsReadScope&) = delete;
};

// The row operation in progress (a start, stop, abort or delete of a row with its dialogs): one at
// a time. acquired() is false when another one is in progress; the scope then changes nothing.
class TRowOperationScope {
public:
    TRowOperationScope();
    ~TRowOperationScope();
    bool acquired() const { return m_acquired; }
    TRowOperationScope(const TRowOperationScope&) = delete;
    TRowOperationScope& operator=(const TRowOperationScope&) = delete;

private:
    bool m_acquired = false;
};

// The fields of a row that the row dialog edits (OK writes them all).
struct TRowSettings {
    std::string name;
    std::array<std::string, 4> comment; // [1..3]
    std::string sampleDate, sampleTemp, sampleAnalyst;
    double lf2co2 = 0;
    int rowMode = 0;
    bool withCO2 = false, co2Mean = false, storeEC71_T = false;
    double duration = 1.0;
    int durationUnit = 2;
    double interval = 1.0;
    int intervalUnit = 1;
    int tact = 3;
    int zeroNeeded = 0;
    bool o2LeakageAlarm = false;
    int alarmCount = 95, alarmHours = 1, attritionDivider = 1;
    double verdictReference = 0, verdictToxicity = 0, verdictTestDays = 0, verdictPassLevel = 0,
           verdictPlateau = 0, at4LagHours = 0, at4LagPercent = 0, at4Limit = 0;
    TTestInfo testInfo; // the test identification of the report
};

// The fields of a row cell that the cell dialog edits.
struct TRowCellSettings {
    std::string designation;
    double vol = 0, ts = 0;
    int mode = 0;
    double index = 0, ptc = 0, bth1 = 0;
    std::string formula;
    bool formulaNO3 = false;
    // The reference part of a toxicity control (0, no value or empty: none).
    double refPtc = 0, refBth1 = 0;
    std::string refFormula;
    bool refFormulaNO3 = false;
};

// What a start of cells did: the error that kept the row from starting (empty: none), the cells
// running afterwards and whether every cell of the row is running now.
struct TStartCellsResult {
    std::string error;
    int started = 0;
    bool allStarted = false;
};

// The outcome of a transfer-file export or import: ok when it went through without an error.
struct TTransferResult {
    bool ok = false;
    int records = 0;    // export: the data records written (-1: none)
    std::string name;   // import: the new row's name (empty: no row was made)
    std::string reason; // why it failed, when that is known
    std::string note;   // import: the data lines left out and why (empty: none)
};

// One cell's tank fields (the tank grid of the configuration dialog); a field left empty keeps
// the cell's value.
struct TTankFields {
    std::optional<int> totalCount, maxImp, actImp;
    std::optional<TDateTime> lastRefill;
};

// The calibration fields of a cell that the configuration dialog sets; a field left empty keeps
// the cell's value.
struct TCellCalibration {
    std::optional<int> adLower, adUpper, minADC, maxADC;
    std::optional<double> minLF, maxLF, cellConstant, resistance;
};

// The fields of a device list entry that the device edit dialog sets.
struct TDeviceEntryFields {
    int deviceCase = 0;
    std::string serialNr;
    int delayRead = 0, delayWrite = 0;
    std::optional<bool> master; // data devices only
};

class TPlantCommands {
public:
    explicit TPlantCommands(TOxvina* hardware = nullptr);
    ~TPlantCommands();
    TPlantCommands(const TPlantCommands&) = delete;
    TPlantCommands& operator=(const TPlantCommands&) = delete;
    // Set on the owner's thread while no command runs (the window host sets it when the controller's
    // hardware object is made).
    void setHardware(TOxvina* hardware) { m_hw = hardware; }
    bool hasHardware() const { return m_hw != nullptr; }

    // ----- views -----
    // The cell records (1..120) and the values derived from them.
    const TCells& cellRecords() const;
    // The rows and templates in list order (read their fields under TRowsReadScope).
    std::vector<const TRow*> rowList() const;
    int runningRowCount() const;
    // A copy of the row's definition and state (everything but its time table: RTV and the cells'
    // Values are empty), taken under the rows lock; nullptr when there is no such row.
    std::unique_ptr<TRow> rowDefinition(int uniqueNr) const;
    // Reads the row with this UniqueNr under the rows lock (memory only inside read); false when
    // there is none.
    bool readRow(int uniqueNr, const std::function<void(const TRow&)>& read) const;
    // UniqueNr of the row (templates: of the template) in line listIndex of its page list; 0 none.
    int rowOfListIndex(int listIndex, bool templates) const;
    bool rowListFull() const;
    // The device list (nullptr without hardware).
    const usb::TOXVDeviceList* deviceList() const;
    // The last temperature of a case-control device (no value without hardware).
    double lastCaseTemperature() const;
    // A poll, CDM or EC71 tick is in progress (the automatic row save waits for the next time).
    bool measuringTickBusy() const;
    // The configured device of a cell that is on the bus (data device, or CO2 device), and the cell's
    // position on it; false when there is none.
    bool presentDeviceOfCell(int cell, bool co2, int& device, int& position) const;
    std::string tankFile() const;

    // ----- rows -----
    // A new series or template with the defaults of the configuration; its UniqueNr, 0 when the
    // list is full.
    int createRow();
    int createTemplate();
    // A template made from a row's definition; the text naming it (empty when the list is full or
    // the row is gone).
    std::string createTemplateFromRow(int sourceNr);
    // A new series read from a template's section of the row file (saved first); 0 when it failed.
    int createRowFromTemplate(int templateNr);
    // After the row dialog of a series made from a template: the row file saved and the row read
    // back from its section.
    void saveAndReloadRow(int uniqueNr);
    // A new row or template the operator cancelled: its cells removed (released to the cell model
    // when releaseCells), then the row.
    void discardRow(int uniqueNr, bool releaseCells);
    // Removes a row that does not run (its data window closed first); false when it is gone.
    bool deleteRow(int uniqueNr, const std::string& reason = {});
    // Blocks. Stops a running or held row for its deletion, the cells one after the other.
    void stopRowForDelete(int uniqueNr, const std::string& reason);
    // Blocks. The operator's abort of a running row: a last slot now, then the row stopped.
    void abortRow(int uniqueNr, const std::string& reason);
    bool saveRows(bool backup);
    void setListIndex(int uniqueNr, int listIndex);
    // The graph page's change of a row's graph settings (its cells' curve styles, the ranges and the
    // legend; the drawing layer's curve functions make it): change gets the row under the rows
    // lock and touches nothing else. Saved with the row's next save.
    void changeGraphSettings(int uniqueNr, const std::function<void(TRow&)>& change);

    // Every change of a row is an entry of the audit trail (Trail.h) with its old and new value and
    // the reason given. A change of a running or held series needs a reason when the setting
    // [Audit] ReasonRequired says so: without one it is refused (false) and nothing changes.
    bool reasonMissing(int uniqueNr, const std::string& reason) const;
    // Whether the dialog's fields differ from the row's (or the cell's): only a change asks for a reason.
    bool changesRow(int uniqueNr, const TRowSettings& settings) const;
    bool changesRowCell(int uniqueNr, int slot, const TRowCellSettings& settings) const;

    // The row dialog's OK: the fields written, the row file saved.
    bool storeRowSettings(int uniqueNr, const TRowSettings& settings, const std::string& reason = {});
    // The row dialog's OK, before the fields: the special-cell groups from the cells' modes. The
    // notes name groups that have no cell (shown to the operator; empty when none is missing).
    // verdictReference: the check group the verdicts take for the reference substance (no value:
    // none); with it the reference substance has its cells, and a group that is no check group of
    // the row is named instead.
    std::vector<std::string> deriveSpecialCells(int uniqueNr, double verdictReference = kNoReal);
    // A cell added to the row (a template's cell stays unassigned); its slot, 0 when none was free.
    int addRowCell(int uniqueNr, int cell, const std::string& designation, double amount, bool weight);
    void removeRowCell(int uniqueNr, int slot, bool release);
    // An unassigned cell of a series given the free physical cell; false when either is taken.
    bool assignRowCell(int uniqueNr, int slot, int cell);
    bool setRowCellSettings(int uniqueNr, int slot, const TRowCellSettings& settings,
                            const std::string& reason = {});
    void setRowPassword(int uniqueNr, const std::string& password);
    // The counter of a cell the row holds set to value (a message names old and new); false when
    // the row does not hold that cell.
    bool setCellCounter(int uniqueNr, int slot, int value, const std::string& reason = {});

    // Transfer files (.RDD).
    TTransferResult exportRow(int uniqueNr, const std::string& file);
    TTransferResult importRow(const std::string& file);
    // For a row list loaded without its time tables (the tool's commands on a home the controller
    // does not run on): the row's data file read into memory, a relative data directory taken from
    // homeDir; false when there is no such row.
    bool readRowData(int uniqueNr, const std::string& homeDir);

    // ----- cells of a running row -----
    // Blocks. Starts the row when it has not started, then the cell in slot (0: none, only the
    // counting option is taken); the row file saved.
    TStartCellsResult startCell(int uniqueNr, int slot, bool countAfterFullStart);
    // Blocks. "Start all cells": the row started when new, then every cell with the delay between
    // them (waitMs, the clock's sleep by default), the row file saved after each; progress can stop
    // it between two cells (the rest stay assigned). The parts, for callers that run each step on
    // their own (the tool's simulated operator): begin gives the cells to start (0: none, error
    // says why), startNext starts cell slot i (false: the row is gone or shorter), finish records
    // whether every cell was started.
    TStartCellsResult startAllCells(int uniqueNr, bool countAfterFullStart, TActionProgress& progress,
                                    const std::function<void(int ms)>& waitMs = {});
    int beginStartAll(int uniqueNr, bool countAfterFullStart, std::string& error);
    bool startNextOfAll(int uniqueNr, int slot);
    bool finishStartAll(int uniqueNr, bool complete);
    // Block. Hold or continue the oxygen and/or CO2 of a physical cell of the row, stop (cancel) it.
    void holdCell(int uniqueNr, int cell, bool o2, bool co2);
    void continueCell(int uniqueNr, int cell, bool o2, bool co2);
    void stopCell(int uniqueNr, int cell);

    // ----- tanks and cell settings -----
    // The refill of a cell's oxygen tank: last refill today, full capacity (DefMaxO2Imp), nothing
    // used; the tank file written at once and the refill put in the message list (text: what it
    // says). False when the tank file could not be written.
    bool refillTank(int cell, std::string* text = nullptr);
    // The tank grid of the configuration dialog: the fields written, then the tank file; the error
    // text when it could not be written (empty: written).
    std::string setTankData(const std::vector<std::pair<int, TTankFields>>& tanks);
    void setCellCalibration(int cell, const TCellCalibration& calibration);
    // The analogue range check of a running cell shown in the cells grid (it keeps its latch in the
    // cell record and writes trace lines); lastTactNr: of the cell's data device.
    void checkAnalogueRange(int cell, int lastTactNr);
    // The device entry's fields (the device edit dialog's OK).
    void setDeviceEntry(int device, const TDeviceEntryFields& fields);
    // The calibration values of the first EC71 meter.
    void setEC71CalibrationValues(const std::array<double, 3>& values);

    // ----- devices (all block) -----
    // The configuration dialog's pause: measuring pauses (a counted TMeasuringPause, RunState.h:
    // the running ticks end first), the devices are told (i0, CO2 devices and data devices "l#");
    // resume: the devices measure again (CO2 devices "m#", the EC71 meters initialised anew, i1)
    // and the pause ends (measuring goes on unless the quit or another pause stopped it). Without
    // hardware only the pause and its end.
    void pauseMeasuring();
    void resumeMeasuring();
    // The bus searched again (every bridge opened and asked).
    void refreshBus();
    // The analogue reading of a cell measured now (c<k>=1, then C<k>#); empty without a device.
    std::string measureAnalogue(int cell);
    // The CO2 input of a cell (T<k>#); empty without a device.
    std::string readCO2Input(int cell);
    // The analogue limits in the cell records written to each cell's device and stored there.
    void writeAnalogueLimits(const std::vector<int>& cells, TActionProgress& progress);
    // Each cell's settings stored in its device.
    void storeCellConfig(const std::vector<int>& cells, TActionProgress& progress);
    // A data device's internal settings (E, N, W, D, M, F1, F2, F3) as it answers them.
    std::map<std::string, std::string> readDeviceSettings(int device);
    // A data device's internal settings written and stored, its master switch set; with toDevice
    // false only the store of its first cell's configuration.
    void writeDeviceSettings(int device, const std::vector<std::pair<std::string, std::string>>& settings,
                             bool master, bool toDevice);
    // The device terminal: one command as typed, the raw answer.
    std::string terminalCommand(int device, const std::string& command);
    // The CDM page's test buttons: one command to the meter's port as given, its answer.
    std::string cdmCommand(const std::string& command);
    // Every cell's CO2 relay off (with an EC71 meter, when the configuration dialog closes).
    void allCellRelaysOff();

    // ----- settings -----
    // The configuration dialog's OK, while measuring is paused: the changed settings in force as
    // one change (applyConfig, Config.h).
    void applySettings(const TConfig& changed);

    // ----- run state -----
    // The main window repaints soon.
    void requestRefresh();
    // The quit: measuring stops and the ticks in progress end first (on the clock, bounded).
    void stopMeasuring();

private:
    TOxvina* m_hw; // written by setHardware only, read by the commands
    // The configuration dialog's pause while it is open: taken by pauseMeasuring on the action
    // thread that opens the dialog, let go by resumeMeasuring when it closes (one after the other).
    std::unique_ptr<TMeasuringPause> m_pause;
};

} // namespace oxv
