// The watchdog's check: once a second it looks at the age of the controller's live file, shows one
// of five states and, when the file is too old, ends the controller and starts the configured
// command again. The clock, the file system and the processes come in through small interfaces so
// that every state and the restart sequence run in tests without a window and without waiting.
#pragma once

#include "Clock.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace oxv {

class TIniFile;

// Receives every trace line (without the date-time prefix).
using MonitorTraceSink = std::function<void(const std::string&)>;

inline constexpr const char* kMonitorVersionLine = "Start Oxvina/Monitor V2023-02-22";
inline constexpr const char* kMonitorStopLine = "Stop Oxvina/Monitor";
inline constexpr const char* kMonitorCaption = "Oxvina/Monitor";

// The state texts shown in lblState.
inline constexpr const char* kStateUnknown = "(unknown)";
inline constexpr const char* kStateNoLiveFile = "(no Live File)";
inline constexpr const char* kStateRunning = "running";
inline constexpr const char* kStateWaiting = "waiting";
inline constexpr const char* kStateNotRunning = "NOT RUNNING";

// Section [Monitor] of Oxvina_Monitor.Ini, with LiveFN and Command already made absolute.
struct TMonitorSettings {
    std::string appWindowTitle = "NoApp";
    std::string LiveFN;
    int secCheckLiveFN = 10;
    int secAlarm = 20;
    std::string Command;
    std::string Parameter;
    // How long a controller that is ended may take for its orderly stop before it is killed.
    int secStopGrace = 10;

    // Reads the six keys. A LiveFN or non-empty Command without "/" is taken inside homeDir.
    // Notes about values that could not be used go to sink (may be empty).
    static TMonitorSettings read(const TIniFile& ini, const std::string& homeDir,
                                 const MonitorTraceSink& sink = {});
    // The start lines "..Applications Window Title: " ... "..Params: ".
    void traceStartLines(const MonitorTraceSink& sink) const;
};

// The monitor's configuration file in a home directory.
std::string monitorIniFile(const std::string& homeDir);
// The monitor's trace file (in the home directory's Dbg folder).
std::string monitorTraceFile(const std::string& homeDir);

// Splits a parameter text into words the way a POSIX shell splits them, without any expansion:
// blanks separate words, '...' is literal, "..." keeps blanks (backslash escapes \ " $ ` there),
// a backslash outside quotes takes the next character literally. An unclosed quote ends at the
// end of the text.
std::vector<std::string> SplitWords(const std::string& text);

// What the check sees of the live file. Its last write is taken in milliseconds since 1970 UTC,
// so the age never jumps with daylight saving.
struct TFileProbe {
    enum class Kind { Missing, Unreadable, Ok };
    Kind kind = Kind::Missing;
    std::int64_t lastWriteUnixMs = 0;
};

class IMonitorFiles {
public:
    virtual ~IMonitorFiles() = default;
    virtual TFileProbe probe(const std::string& path) = 0;
};

class IMonitorProcesses {
public:
    virtual ~IMonitorProcesses() = default;
    // Ends the controller whose process id is in pidFile, if it still is the controller.
    virtual void endController(const std::string& pidFile, const MonitorTraceSink& sink) = 0;
    // Starts program with args, detached from the monitor; false (with a reason) when it failed.
    virtual bool startCommand(const std::string& program, const std::vector<std::string>& args,
                              std::string* error) = 0;
    // Non-empty (what supervises it) when the controller that refreshes liveFile runs under a
    // service manager: that one restarts it, the monitor never ends or starts a second one.
    virtual std::string supervisor(const std::string& /*liveFile*/) { return std::string(); }
};

class TMonitorCheck {
public:
    TMonitorCheck(TMonitorSettings settings, Clock& clock, IMonitorFiles& files, IMonitorProcesses& processes,
                  MonitorTraceSink sink);

    // The timer event, once a second: runs check() unless the pause after a restart still runs.
    // The pause never blocks: the caller keeps its window responsive and just calls again.
    void onTimer();
    // One check of the live file; returns the state now shown.
    const std::string& check();

    const std::string& state() const { return m_previousState; }
    int failedReads() const { return m_failedReads; }
    bool pausing() const;
    const TMonitorSettings& settings() const { return m_settings; }

private:
    void restart();
    void trace(const std::string& text) const;

    TMonitorSettings m_settings;
    Clock& m_clock;
    IMonitorFiles& m_files;
    IMonitorProcesses& m_processes;
    MonitorTraceSink m_sink;
    std::string m_previousState = kStateUnknown;
    int m_failedReads = 0;
    bool m_paused = false;
    std::int64_t m_pauseUntilMs = 0; // steady clock
};

} // namespace oxv
