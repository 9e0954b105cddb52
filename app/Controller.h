// The controller's start-up and shutdown sequences, without windows. The window front-end and the
// later layers plug into the hooks at their places in the sequence.
#pragma once

#include "Home.h"
#include "IniFile.h"

#include <atomic>
#include <memory>
#include <string>

namespace oxv {

inline constexpr const char* kVersionText = "2.6.4 (31.10.2023)";

struct TStartOptions {
    std::string homeDir;        // --home
    std::string startParameter; // first plain parameter, e.g. "NoSync"
    bool headless = false;
};

class TController {
public:
    enum class StartResult { Started, AlreadyRunning, Failed };

    explicit TController(TStartOptions options);
    ~TController();

    // Runs the start-up sequence up to the point where the message loop takes over.
    StartResult start();
    // The stop steps of the quit paths: saves what the configuration keeps of the run state.
    void stop();
    // The shutdown sequence after the message loop has ended.
    void shutdown();

    const std::string& error() const { return m_error; }
    const THome& home() const { return *m_home; }
    TIniFile& ini() { return *m_ini; }
    const TLiveFile& liveFile() const { return m_liveFile; }
    double startTime() const { return m_startTime; }
    bool startupInProgress() const { return m_startupInProgress.load(); }

private:
    void firstRunDefaults();
    void startMonitor();

    TStartOptions m_options;
    std::unique_ptr<THome> m_home;
    std::unique_ptr<TIniFile> m_ini;
    TInstanceLock m_lock;
    TLiveFile m_liveFile;
    std::string m_error;
    double m_startTime = 0;
    std::atomic<bool> m_startupInProgress{true};
    bool m_started = false;
    bool m_shutDown = false;
};

} // namespace oxv
