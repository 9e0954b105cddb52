// The POSIX side of the watchdog: file times, ending the controller by the process id it writes
// beside its live file, starting a command detached and without a shell, the monitor's own lock
// file and its trace file.
#pragma once

#include "MonitorCheck.h"

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace oxv {

class TPosixMonitorFiles : public IMonitorFiles {
public:
    TFileProbe probe(const std::string& path) override;
};

class TPosixMonitorProcesses : public IMonitorProcesses {
public:
    // expectedName: the process name (/proc/<pid>/comm) a process must have to be ended.
    // graceMs: how long SIGTERM may take before SIGKILL follows (an orderly stop reads the devices'
    // queues and saves the files: seconds, not milliseconds).
    explicit TPosixMonitorProcesses(std::string expectedName = "OxvinaNT", int graceMs = 10000);

    // Called between the polls while waiting for a process to end (a window processes its events).
    void setIdle(std::function<void()> idle) { m_idle = std::move(idle); }

    void endController(const std::string& pidFile, const MonitorTraceSink& sink) override;
    bool startCommand(const std::string& program, const std::vector<std::string>& args,
                      std::string* error) override;
    // From the service mark the controller writes beside its live file (TLiveFile::writeServiceMark)
    // when it names the process of the pid file.
    std::string supervisor(const std::string& liveFile) override;

private:
    bool waitGone(pid_t pid, int ms);

    std::string m_expectedName;
    int m_graceMs;
    std::function<void()> m_idle;
};

// Name of a running process (/proc/<pid>/comm); empty when there is no such live process
// (a zombie counts as gone).
std::string ProcessName(pid_t pid);

// Starts program with args in a new session, detached from the caller (no zombie is left behind,
// no descriptor of the caller is inherited, standard input and output go to /dev/null). Nothing
// passes through a shell. False with a reason when the program could not be started.
bool StartDetached(const std::string& program, const std::vector<std::string>& args, std::string* error);

// The lock file that one monitor per home directory holds while it runs; it contains its pid.
std::string monitorLockFile(const std::string& homeDir);
// True when a monitor holds the lock file of homeDir.
bool MonitorRunning(const std::string& homeDir);
// The process id written in the lock file of homeDir; 0 when none can be read.
pid_t MonitorPid(const std::string& homeDir);

class TMonitorLock {
public:
    TMonitorLock() = default;
    ~TMonitorLock();
    TMonitorLock(const TMonitorLock&) = delete;
    TMonitorLock& operator=(const TMonitorLock&) = delete;

    // Takes the lock of homeDir and writes this process's id into it; false when another monitor
    // holds it or the file cannot be opened.
    bool acquire(const std::string& homeDir);
    void release();
    // Why the lock file could not be opened or written; empty when another monitor holds it.
    const std::string& error() const { return m_error; }

private:
    int m_fd = -1;
    std::string m_error;
};

// The monitor's trace file: each line is the date-time text, a blank and the message; flushed at
// once. Opened for appending, created when missing.
//
// It keeps to a size limit: when the file reaches maxBytes it is renamed to Oxvina_Monitor.1.Dbg
// (an older .1 to .2, and so on; the oldest beyond keep is deleted) and the trace goes on in a new
// file under the same name, whose first line names the file it continues. A rename or open that
// fails is reported in the trace (standard error when no file takes it); lines are then dropped
// and counted, and the file is tried again kRetryMs later. Used from the monitor's main thread.
class TMonitorTraceFile {
public:
    static constexpr std::uint64_t kDefaultMaxBytes = 5 * 1024 * 1024;
    static constexpr int kDefaultKeep = 2;
    // Room kept at the end of a full file for its last line.
    static constexpr std::uint64_t kEndLineRoom = 512;
    static constexpr std::int64_t kRetryMs = 60000;

    ~TMonitorTraceFile();
    bool open(const std::string& fileName);
    void close();
    void write(const std::string& text);
    MonitorTraceSink sink() {
        return [this](const std::string& t) { write(t); };
    }
    // maxBytes 0: no limit; keep: how many full files are kept besides the one being written.
    void setLimits(std::uint64_t maxBytes, int keep);
    // Full file k (1 = the newest) of fileName: Oxvina_Monitor.Dbg -> Oxvina_Monitor.<k>.Dbg.
    static std::string keptFileName(const std::string& fileName, int k);

private:
    bool openFile(std::string* error);
    void writeStamped(const std::string& line);
    void writeLine(const std::string& text);
    void writeNotes();
    void rotate();
    void fail(const std::string& text);
    void retry();

    std::FILE* m_file = nullptr;
    std::string m_fileName;
    std::uint64_t m_bytes = 0; // counted as written
    std::uint64_t m_maxBytes = kDefaultMaxBytes;
    int m_keep = kDefaultKeep;
    bool m_failed = false; // the file is closed after an error; lines are dropped until retry() opens it
    std::int64_t m_retryAtMs = 0;
    std::uint64_t m_lostLines = 0;
    // For the first lines of the next file: the file it continues, what went wrong while rotating.
    std::string m_continues;
    std::vector<std::string> m_notes;
};

} // namespace oxv
