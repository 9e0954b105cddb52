// The home directory of the controller and the files it keeps there, the single-instance lock and
// the live file that tells the watchdog the controller is alive.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace oxv {

class THome {
public:
    // explicitDir (from --home) wins, then $OXVINA_HOME, then $XDG_DATA_HOME/oxvina
    // (~/.local/share/oxvina when XDG_DATA_HOME is not set).
    static std::string resolve(const std::string& explicitDir);

    explicit THome(std::string dir);
    // Creates the directory and its Dbg folder; false with an error text when that fails.
    bool create(std::string* error = nullptr) const;
    // Whether a file can be created in the directory (a probe file, removed at once); false with
    // an error text naming the folder and the reason.
    bool writable(std::string* error = nullptr) const;
    // Removes temporary files that an atomic save left behind when the process died mid-save
    // ("<file>.tmpXXXXXX" beside the home's own files). Call only while holding the instance lock.
    int removeStaleTemporaries() const;

    const std::string& dir() const { return m_dir; }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }
    std::string iniFile() const { return path("OxvinaNT.Ini"); }
    std::string languageFile() const { return path("OxvinaNT.Txt"); }
    std::string messageFile() const { return path("OxvinaNT.Msg"); }
    std::string rowFile() const { return path("OxvinaNT.Row"); }
    std::string defaultLiveFile() const { return path("OxvinaNT.Live"); }
    std::string lockFile() const { return path("OxvinaNT.lock"); }
    std::string dbgDir() const { return path("Dbg"); }

private:
    std::string m_dir;
};

// An exclusive lock on a file; the kernel releases it when the process ends, however it ends.
class TInstanceLock {
public:
    TInstanceLock() = default;
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // False when another process holds the lock (error() empty) or the file cannot be opened
    // (error() says why).
    bool acquire(const std::string& fileName);
    void release();
    bool held() const { return m_fd >= 0; }
    const std::string& error() const { return m_error; }

private:
    int m_fd = -1;
    std::string m_error;
};

// The live file and the process id written beside it ("<live file>.pid").
class TLiveFile {
public:
    // The live file name for a LiveFN setting: empty = none; a text without "/" names
    // OxvinaNT.Live in the home directory; a text with "/" is the file itself (a relative one taken
    // from the home directory).
    static std::string nameFor(const std::string& liveFN, const THome& home);
    static std::string pidFileFor(const std::string& liveFile) { return liveFile + ".pid"; }
    // "<live file>.service": written when a service manager supervises the controller; its first
    // line is the process id, its second what supervises it. The watchdog then leaves it alone.
    static std::string serviceFileFor(const std::string& liveFile) { return liveFile + ".service"; }

    void setName(std::string name) { m_name = std::move(name); }
    const std::string& name() const { return m_name; }
    // Called at every refresh and touch, also without a live file name (a service manager's
    // watchdog is fed from here). Set before the timers start; called from the tick's thread too.
    void setHeartbeat(std::function<void()> heartbeat) { m_heartbeat = std::move(heartbeat); }

    // Sets the modification time to now; creates an empty file when missing.
    void RefreshLiveFile() const;
    // Sets the modification time to now; a missing file is not created.
    void TouchLiveFile() const;
    // Writes this process's id beside the live file.
    bool writePid() const;
    // Writes the service mark beside the live file (supervisor: one line, what supervises).
    bool writeServiceMark(const std::string& supervisor) const;
    // Deletes the live file, the pid file and the service mark.
    void remove() const;

private:
    std::string m_name;
    std::function<void()> m_heartbeat;
};

} // namespace oxv
