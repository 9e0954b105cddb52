// What the main window needs from the hardware object and the row list: the commands and views of
// TPlantCommands and the window's own questions (the lists, the alarms, the quit steps). The
// controller implements it once both exist; tests and the preview use a fake. Every call comes from
// the GUI thread.
#pragma once

#include "Clock.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace oxv {

class TIniFile;
class TPlantCommands;
class TRow;
struct TNotifySettings;

namespace ui {

// One line of the device error list: a device (or an EC71 meter) and what is wrong with it.
struct TDeviceFault {
    std::string name;    // device name, or "EC71 (" + meter name + ")"
    std::string message; // last error message or the meter's status text
};

// The alarm state kept by the hardware object (alarm caption, accumulated alarm lines, oxygen-tank
// details, alarm-raised flag).
struct TAlarmData {
    std::string caption;
    std::string text;     // time-stamped lines separated by CR LF
    std::string tankText; // "O2-Tank low for cell(s): ..." or empty
    bool raised = false;
};

// Buttons of the row and template pages (their handlers are TRowActions, RowActions.h).
enum class TRowAction {
    NewRow,
    EditRow,
    StartStopRow,
    DeleteRow,
    RowData,
    RowInfo,
    ExportRow,
    ImportRow,
    Row2Template,
    NewTemplate,
    EditTemplate,
    DeleteTemplate,
    NewRowFromTemplate
};

class TMainWindowHost {
public:
    virtual ~TMainWindowHost() = default;

    // Rows and templates in list order (read their fields under TRowsReadScope, PlantCommands.h).
    virtual std::vector<const TRow*> rowList() = 0;
    // The line of a row in its page list (the page buttons find the row by it).
    virtual void setListIndex(int uniqueNr, int listIndex) = 0;
    // The graph page changes a row's graph settings (curves, ranges, legend; saved with the row):
    // change gets the row under the rows lock.
    virtual void changeGraphSettings(int uniqueNr, const std::function<void(TRow&)>& change) = 0;
    virtual int runningRowCount() const = 0;
    // Stores a data line for every running row now (quit with "Yes" at the store question).
    virtual void updateAllRows(bool force) = 0;
    // Writes all rows to the row file; backup = keep the backup copy.
    virtual bool saveRows(bool backup) = 0;

    // The case number configured on the data device whose cell range holds physical cell (0 none).
    virtual int dataDeviceCaseOfCell(int cell) const = 0;
    // Current temperature of the case-control device of that case; nullopt when there is none.
    virtual std::optional<double> caseTemperature(int deviceCase) const = 0;
    // Last tact number of the data device of physical cell (0 when none).
    virtual int lastTactNrOfCell(int cell) const = 0;
    // The CO2 amount in mg of a cell and the conductivity derived from its analogue CO2 input.
    virtual double co2OfCell(int cell) const = 0;
    virtual double lfFromADC(int cell) const = 0;
    // Configured devices with an error code, then EC71 meters not initialised and online.
    virtual std::vector<TDeviceFault> deviceFaults() const = 0;

    // Quit steps 6 to 9: stop the periodic timers, write the run-time state, the tank data file, end.
    virtual void stopTimers() = 0;
    virtual void saveState() = 0;
    virtual void writeTankData() = 0;
    virtual void quitApplication() = 0;

    // One tick of the device check (every DeviceCheckTimer(mSec)).
    virtual void deviceCheckTick() = 0;
    // Start-up still in progress (the automatic row save waits for it).
    virtual bool startupInProgress() const = 0;
    // Clears the hardware object's two refresh-request flags.
    virtual void clearRefreshRequests() = 0;

    // What the windows do to the plant and what they read of it (PlantCommands.h).
    virtual TPlantCommands& commands() = 0;

    // The home's settings file and the home directory; nullptr/empty where there is no plant (a
    // fake host, the preview).
    virtual TIniFile* settingsFile() { return nullptr; }
    virtual std::string homeDir() const { return {}; }
    // Sets the live file's time to now (a long modal dialog keeps the watchdog quiet with it).
    virtual void refreshLiveSignal() {}
    // The notification settings changed in the configuration dialog: in effect at once.
    virtual void applyNotifySettings(const TNotifySettings&) {}

    virtual TAlarmData alarmData() const = 0;
    virtual void clearAlarmIndicator() = 0; // clears the alarm-raised flag
    virtual void clearAlarmList() = 0;      // empties the alarm text and clears the flag
};

} // namespace ui
} // namespace oxv
