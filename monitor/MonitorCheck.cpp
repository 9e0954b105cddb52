/*
 * Judges from the age of one file whether the controller still lives, and restarts it when the
 * file is too old. onTimer leads to check, which probes the file, picks a state and calls restart
 * for an overdue file when a Command is configured. restart either leaves the work to a service
 * manager or ends the old process before starting the command; both ways set a pause during which
 * onTimer does nothing, while a direct call of check still runs. There is no locking, so one
 * thread should make all calls.
 */
#include "MonitorCheck.h"

#include "IniFile.h"
#include "NumTools.h"
#include "Trail.h"

#include <cmath>

namespace oxv {

namespace {

constexpr int kMaxFailedReads = 5;
constexpr const char* kDefaultLiveFN = "DoesNotExists.File";

std::string insideHome(const std::string& value, const std::string& homeDir) {
    // A relative path is taken from the home directory, as the controller takes it.
    if (!value.empty() && value.front() == '/')
        return value;
    return homeDir + "/" + value;
}

// The integer reader gives -32767 for an unreadable text. A zero or negative period would make
// the monitor end a healthy controller at every check, so such a value falls back to its default.
int readSeconds(const TIniFile& ini, const char* key, int def, const MonitorTraceSink& sink) {
    const std::string text = ini.readString("Monitor", key, std::to_string(def));
    const int value = TextToInt(text);
    if (value >= 1)
        return value;
    if (sink)
        sink(std::string("..") + key + " value [" + text + "] is not a positive number of seconds, using " +
             std::to_string(def));
    return def;
}

} // namespace

std::string monitorIniFile(const std::string& homeDir) {
    return homeDir + "/Oxvina_Monitor.Ini";
}
std::string monitorTraceFile(const std::string& homeDir) {
    return homeDir + "/Dbg/Oxvina_Monitor.Dbg";
}

TMonitorSettings TMonitorSettings::read(const TIniFile& ini, const std::string& homeDir,
                                        const MonitorTraceSink& sink) {
    TMonitorSettings s;
    s.appWindowTitle = ini.readString("Monitor", "appWindowTitle", "NoApp");
    s.LiveFN = insideHome(ini.readString("Monitor", "LiveFN", kDefaultLiveFN), homeDir);
    s.secCheckLiveFN = readSeconds(ini, "secCheckLiveFN", 10, sink);
    s.secAlarm = readSeconds(ini, "secAlarm", 20, sink);
    s.Command = ini.readString("Monitor", "Command", "");
    // An empty Command must stay empty: insideHome would turn it into the home directory, and
    // check would take that for a command to start.
    if (!s.Command.empty())
        s.Command = insideHome(s.Command, homeDir);
    s.Parameter = ini.readString("Monitor", "Parameter", "");
    if (ini.valueExists("Monitor", "secStopGrace")) {
        s.secStopGrace = readSeconds(ini, "secStopGrace", 10, sink);
        if (sink)
            sink("..stop grace " + std::to_string(s.secStopGrace) + " seconds");
    }
    return s;
}

// Unlike read, this calls sink untested, so it must not be empty.
void TMonitorSettings::traceStartLines(const MonitorTraceSink& sink) const {
    sink("..Applications Window Title: " + appWindowTitle);
    sink("..liveFN: " + LiveFN);
    sink("..check liveFN every " + std::to_string(secCheckLiveFN) + " seconds");
    sink("..Alarm after " + std::to_string(secAlarm) + " seconds");
    sink("..Command: " + Command);
    sink("..Params: " + Parameter);
}

// Pieces without a blank between them join: ab'c d'e gives the one word "abc de". inWord is kept
// apart from word so that a pair of quotes with nothing inside still yields an empty word.
std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\\') {
            if (i + 1 < text.size())
                word += text[++i];
        } else if (c == '\'') {
            const std::size_t end = text.find('\'', i + 1);
            const std::size_t stop = end == std::string::npos ? text.size() : end;
            word += text.substr(i + 1, stop - i - 1);
            i = stop;
        } else if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size() &&
                    (text[i + 1] == '\\' || text[i + 1] == '"' || text[i + 1] == '$' || text[i + 1] == '`'))
                    ++i;
                word += text[i];
            }
        } else {
            word += c;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

// Clock, files and processes are held by reference and must outlive this object.
TMonitorCheck::TMonitorCheck(TMonitorSettings settings, Clock& clock, IMonitorFiles& files,
                             IMonitorProcesses& processes, MonitorTraceSink sink)
    : m_settings(std::move(settings)), m_clock(clock), m_files(files), m_processes(processes),
      m_sink(std::move(sink)) {}

void TMonitorCheck::trace(const std::string& text) const {
    if (m_sink)
        m_sink(text);
}

// Goes by the time as well as the flag, because m_paused is cleared only by the next onTimer.
bool TMonitorCheck::pausing() const {
    return m_paused && m_clock.steadyMs() < m_pauseUntilMs;
}

void TMonitorCheck::onTimer() {
    if (m_paused) {
        if (m_clock.steadyMs() < m_pauseUntilMs)
            return;
        m_paused = false;
    }
    check();
}

const std::string& TMonitorCheck::check() {
    std::string state = m_previousState;
    const TFileProbe probe = m_files.probe(m_settings.LiveFN);
    switch (probe.kind) {
    case TFileProbe::Kind::Missing:
        state = kStateNoLiveFile;
        break;
    case TFileProbe::Kind::Unreadable:
        // Five failed reads keep the state shown and the sixth makes it unknown. Only a successful
        // probe resets the count; a missing file does not.
        if (++m_failedReads > kMaxFailedReads)
            state = kStateUnknown;
        break;
    case TFileProbe::Kind::Ok: {
        m_failedReads = 0;
        // Compared in whole milliseconds since 1970 UTC, so that an age of exactly secAlarm still
        // counts as alive and a change of daylight saving time does not move the age by an hour.
        const long long ageMs = m_clock.unixMs() - probe.lastWriteUnixMs;
        const long long alarmMs = m_settings.secAlarm * 1000LL;
        const long long checkMs = m_settings.secCheckLiveFN * 1000LL;
        // With secCheckLiveFN 10 and secAlarm 60, an age up to 20000 ms is running, up to 60000 ms
        // waiting, and 60001 ms is overdue. With the defaults 10 and 20 both bounds are 20000 ms,
        // so waiting does not occur. A write time in the future gives a negative age and counts as
        // running.
        if (ageMs <= alarmMs) {
            state = ageMs <= 2 * checkMs ? kStateRunning : kStateWaiting;
        } else {
            trace("state set to NOT RUNNING");
            state = kStateNotRunning;
            if (!m_settings.Command.empty())
                restart();
        }
        break;
    }
    }
    if (state != m_previousState) {
        trace("State changed from " + m_previousState + " to " + state);
        m_previousState = state;
    }
    return m_previousState;
}

void TMonitorCheck::restart() {
    // check stores the new state after restart returns, so the old one can still be compared here.
    if (m_previousState != kStateNotRunning)
        trace(std::string("State changed from ") + m_previousState + " to " + kStateNotRunning);
    // Two supervisors would fight: a controller the service manager runs is restarted by it.
    if (const std::string by = m_processes.supervisor(m_settings.LiveFN); !by.empty()) {
        trace(".. the controller runs under " + by + ": left to it (no shutdown/restart)");
        // Without this pause the supervisor would be asked again, and the lines traced, at every
        // check.
        m_paused = true;
        m_pauseUntilMs = m_clock.steadyMs() + m_settings.secAlarm * 1000LL;
        return;
    }
    trace(".. executing shutdown/restart");
    Audit("controller", 0, "controller",
          "live file not refreshed for more than " + std::to_string(m_settings.secAlarm) + " s",
          "restarted by the watchdog", m_settings.Command);
    m_processes.endController(m_settings.LiveFN + ".pid", m_sink);
    std::string error;
    // A failed start is only traced; the pause still follows, so the timer's next attempt comes
    // secAlarm seconds later at the earliest.
    if (!m_processes.startCommand(m_settings.Command, SplitWords(m_settings.Parameter), &error))
        trace(".. .. cannot start [" + m_settings.Command + "]: " + error);
    trace(".. .. done");
    // The restarted controller gets secAlarm seconds before the next check.
    m_paused = true;
    // Counted from here on the steady clock, so neither the time spent ending the process nor a
    // change of the wall clock shortens it.
    m_pauseUntilMs = m_clock.steadyMs() + m_settings.secAlarm * 1000LL;
}

} // namespace oxv
