// The controller's start-up and shutdown sequences, without windows. The window front-end and the
// later layers plug into the hooks at their places in the sequence.
#pragma once

#include "Home.h"
#include "IniFile.h"
#include "Version.h"

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace oxv {

class TOxvina;
class TEngineRows;
class OperatorPanel;
class THeadlessPanel;
class TRowListEngine;
class TOxvinaRowHost;
class TDemoMeters;
class TServiceNotify;
class TEventNotify;
struct TNotifySettings;
class TRemoteServices;

struct TStartOptions {
    std::string homeDir;        // --home
    std::string startParameter; // first plain parameter, e.g. "NoSync"
    bool headless = false;
    // --demo: the simulated plant in a demo home; with CDM_Present or EC71_Present in its
    // configuration, simulated meters on pseudo-terminals are started for it (TDemoMeters).
    bool demo = false;
    // Timers on their own threads (the program); false: the owner pumps them (tests, simulations).
    bool threadedTimers = true;
    // Status lines of the headless operator interface also go to standard output.
    bool echoStatus = true;
    // Registers the simulated plant's backend when the configuration chooses it; false when the
    // caller has registered its own plant already (tests that restart a controller on one plant).
    bool registerSimBackend = true;
    // --web PORT: the web status on this port (0: [Web] Port decides; RemoteServices.h).
    int webPort = 0;
    // The start-up's device steps on the bridges at the same time; false: one device after another
    // (the reference of the start-up benchmark).
    bool parallelStart = true;
};

// What the row list plugs into the sequences. Left empty, the controller uses the process-wide row
// list rows(): the row file of the home directory, its last slots and its save.
struct TRowHooks {
    TEngineRows* rows = nullptr;         // the row side of the engine
    std::function<void()> loadRows;      // start-up step 18: load the row file
    std::function<void()> storeLastSlot; // quit: every row stores a last slot (UpdateAll forced)
    std::function<bool()> saveRows;      // quit: save the row file
};

class TController {
public:
    enum class StartResult { Started, AlreadyRunning, Failed };

    explicit TController(TStartOptions options);
    ~TController();

    // Before start(): the row list's hooks and another operator interface than the headless one.
    void setRowHooks(TRowHooks hooks) { m_rowHooks = std::move(hooks); }
    void setPanel(OperatorPanel* panel) { m_panelOverride = panel; }

    // Runs the start-up sequence up to the point where the message loop takes over.
    StartResult start();
    // One tick of the device check (the main loop's timer, every DeviceCheckTimer(mSec)).
    void deviceCheck();
    // One tick of the row auto-save (the main loop's timer, every RowAutoSave(mSec)), as the main
    // window's: skipped while the start-up or a measuring tick runs. False when a save failed.
    bool rowAutoSave();
    TOxvina* oxvina() { return m_oxvina.get(); }
    // The demo's simulated meters (nullptr unless a demo home measures CO2 with a meter).
    TDemoMeters* demoMeters() { return m_demoMeters.get(); }
    OperatorPanel& panel();
    // The web status and the MQTT publisher (nullptr before start()).
    TRemoteServices* remoteServices() { return m_remote.get(); }
    // The stop steps of the quit paths: saves what the configuration keeps of the run state.
    void stop();
    // The shutdown sequence after the message loop has ended.
    void shutdown();
    // Ends like a killed process (simulations and tests of crash safety): the timers stop and the
    // bridges close, but nothing is stored or saved and the devices are not idled.
    void abandon();

    const std::string& error() const { return m_error; }
    // After shutdown(): a data file or the row file could not be written by the final saves (the
    // program then exits with status 1).
    bool finalSavesFailed() const { return m_finalSavesFailed; }
    const THome& home() const { return *m_home; }
    TIniFile& ini() { return *m_ini; }
    const TLiveFile& liveFile() const { return m_liveFile; }
    double startTime() const { return m_startTime; }
    bool startupInProgress() const { return m_startupInProgress.load(); }
    // New notification settings from the configuration dialog (GUI thread), in effect at once.
    void applyNotifySettings(const TNotifySettings& settings);
    // systemd's notifications (inactive unless started as a Type=notify service).
    TServiceNotify& serviceNotify() { return *m_service; }

private:
    void firstRunDefaults();
    // Device check: a running row that stored no slot for three storage intervals raises the alarm
    // (message list, alarm window and field, notification) once until it stores one again.
    void checkStoredSlots();
    // Device check: the data's disk running low is warned once (until it has room again), and
    // while data files cannot be written a reminder is posted every hour.
    void checkDiskSpace();
    void releaseEngine(bool idleDevices);
    void startMonitor();
    void taskText(const std::string& text);
    void useRowList();

    TStartOptions m_options;
    std::unique_ptr<THome> m_home;
    std::unique_ptr<TIniFile> m_ini;
    TInstanceLock m_lock;
    TLiveFile m_liveFile;
    std::unique_ptr<TServiceNotify> m_service;
    std::string m_error;
    double m_startTime = 0;
    std::atomic<bool> m_startupInProgress{true};
    TRowHooks m_rowHooks;
    OperatorPanel* m_panelOverride = nullptr;
    std::unique_ptr<THeadlessPanel> m_headlessPanel;
    std::unique_ptr<TEventNotify> m_events;    // notifications; in front of the panel, outlives the engine
    std::unique_ptr<TDemoMeters> m_demoMeters; // outlives the engine's use of their ports
    std::unique_ptr<TOxvina> m_oxvina;
    std::unique_ptr<TRowListEngine> m_rowEngine;
    std::unique_ptr<TOxvinaRowHost> m_rowHost;
    std::unique_ptr<TRemoteServices> m_remote; // stopped before the engine goes
    bool m_started = false;
    bool m_shutDown = false;
    bool m_finalSavesFailed = false;
    std::set<int> m_rowsWithoutSlots; // UniqueNr of the rows in that alarm; device check (GUI thread)
    // Device check (GUI thread) only: the low-disk warning is out; since when writes fail and
    // when the last reminder went out (0: none).
    bool m_lowDiskPosted = false;
    double m_writesFailingSince = 0;
    double m_lastWriteReminder = 0;
};

} // namespace oxv
