// The supervision of the oxygen tanks and the alarms: the tank file and the temperature log, the
// tank check of the device check, the leakage alarm of the tick, the lines of the alarm window and
// the alarm field of the status bar (led by the data files that cannot be written).
//
// Threads: the tank check runs in the device check, the leakage alarm and the tank file in the
// tick, the data-file errors on any thread that writes a data file. The flags are atomics; the
// texts are guarded by m_textMutex, the tank file's writers by m_tankFileMutex.
#pragma once

#include "EngineEnv.h"
#include "OperatorPanel.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace oxv {

class TSupervision {
public:
    explicit TSupervision(TEngineEnv& env) : m_env(env) {}

    // --- tank file and temperature log (home directory) ---
    std::string tankFile() const { return m_env.homeDir() + "/O2_TankData.Txt"; }
    std::string tempLogFile() const { return m_env.homeDir() + "/TempLog.Txt"; }
    void readTankFile();
    bool writeTankFile();
    // One line of the case temperatures appended (with a header when the file is new).
    void writeTempLog();
    TDateTime lastTempLog() const { return m_lastTempLog.load(); }

    // --- checks ---
    // The device check: a tank at DefPrzO2Imp % of its capacity or more is low (posted once).
    void checkTanks();
    // The tick, for a cell of a row with the leakage alarm: more than alarmCount % of the possible
    // impulses within alarmHours holds the cell and raises the alarm.
    void checkHourlyValues(int cell, int alarmCount, int alarmHours);

    // --- alarm window and alarm field ---
    // A line of the alarm window (the alarm field shows that there is one).
    void addAlarmLine(const std::string& text);
    // A data file cannot be written (failing) or can be written again: the text goes to the alarm
    // window, and while any file fails it leads the alarm field; the first failure of an episode
    // also opens an error box. Callable from any thread.
    void dataFileError(const std::string& file, const std::string& text, bool failing);
    std::string dataFileErrorText() const;
    bool tankLow() const { return m_tankLow.load(); }
    bool tankLowPosted() const { return m_tankLowPosted.load(); }
    bool alarmRaised() const { return m_alarmRaised.load(); }
    std::string alarmText() const;
    // "O2-Tank low for cell(s): ..." while a tank is low, else empty.
    std::string tankDetails() const;
    // "Clear Alarm List": the alarm lines, the raised flag and the alarm field.
    void clearAlarm();
    // "Clear Alarm Indicator": the raised flag and the alarm field; the lines stay.
    void clearAlarmIndicator();
    // What the configuration load resets (tank-low posted, alarm state).
    void reset();

private:
    // The alarm field: text, led by the data-file errors while there are any.
    void showInfo2(const std::string& text, TPanelColour colour);

    TEngineEnv& m_env;
    std::atomic<bool> m_tankLow{false};
    std::atomic<bool> m_tankLowPosted{false};
    std::atomic<bool> m_alarmRaised{false};
    mutable std::mutex m_textMutex;
    std::string m_tankCaption;                       // guarded by m_textMutex
    std::string m_tankDetails;                       // guarded by m_textMutex
    std::string m_alarmText;                         // guarded by m_textMutex
    std::map<std::string, std::string> m_fileErrors; // data file -> text while it fails; m_textMutex
    std::atomic<TDateTime> m_lastTempLog{0};
    std::mutex m_tankFileMutex; // the tick and the window's side both write the tank file
};

} // namespace oxv
