#include "Controller.h"

#include "Backends.h"
#include "Config.h"
#include "DemoMeters.h"
#include "DiskSpace.h"
#include "EngineLink.h"
#include "EventNotify.h"
#include "InstrumentsSetup.h"
#include "Messages.h"
#include "MonitorProcess.h"
#include "NumTools.h"
#include "Oxvina.h"
#include "PassWd.h"
#include "RemoteServices.h"
#include "RowList.h"
#include "RunState.h"
#include "ServiceNotify.h"
#include "SimBackend.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"
#include "Trail.h"
#include "TrailVerify.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace oxv {

namespace {
void app(const std::string& text) {
    Trace("App", text, true);
}

// The controller's last run as the audit log tells it: the start of a run that never stopped in
// order (empty: the last run stopped, or there is none).
std::string unfinishedRun(const std::string& auditFile) {
    std::vector<TAuditEntry> entries;
    if (!ReadAuditLog(auditFile, entries))
        return std::string();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->kind != "controller")
            continue;
        if (it->newValue == "stopped in order")
            return std::string();
        if (it->newValue == "started")
            return it->utc + " (" + it->local + ")";
    }
    return std::string();
}

// The chains of the running rows' data files, checked at start-up before anything writes to them
// (after the trail wrote what loading queued); a broken one is posted and raises the alarm.
// Measuring goes on.
void checkRunningChains(TOxvina& ox, const std::string& auditFile) {
    std::vector<std::string> files;
    {
        std::lock_guard lock(rows().mutex());
        for (const TRow* r : rows().all())
            if (!r->isTemplate && r->State != kNoInt && r->State >= 4 && r->State <= 5)
                files.push_back(r->dataFileName());
    }
    if (!trail().flush())
        app("... the audit trail could not be written before the check of the chains");
    TVerifyReport report;
    std::vector<TAuditEntry> audit;
    VerifyAuditLog(auditFile, report, audit);
    for (const std::string& f : files)
        VerifyDataFile(f, audit, report);
    for (const TVerifyFinding& f : report.findings) {
        if (f.level != TVerifyFinding::Level::Broken)
            continue;
        const std::string text = "Audit trail: " + f.file +
                                 (f.line > 0 ? " line " + std::to_string(f.line) : std::string()) + ": " +
                                 f.text;
        Trace("Audit", text, true);
        AddMessage(text, true);
        ox.supervision().addAlarmLine(text);
    }
}
} // namespace

TController::TController(TStartOptions options) : m_options(std::move(options)) {
    m_home = std::make_unique<THome>(THome::resolve(m_options.homeDir));
    m_service = std::make_unique<TServiceNotify>(TServiceNotify::fromEnvironment());
    // systemd's watchdog is fed wherever the live file is refreshed.
    m_liveFile.setHeartbeat([this] { m_service->heartbeat(); });
}

TController::~TController() {
    if (m_started && !m_shutDown)
        shutdown();
}

void TController::useRowList() {
    m_rowEngine = std::make_unique<TRowListEngine>(rows());
    m_rowHooks.rows = m_rowEngine.get();
    m_rowHooks.loadRows = [this] { rows().LoadFromFile(m_home->rowFile(), m_home->iniFile()); };
    m_rowHooks.storeLastSlot = [] { rows().UpdateAll(true); };
    m_rowHooks.saveRows = [] { return rows().Save(false); };
}

OperatorPanel& TController::panel() {
    if (m_panelOverride)
        return *m_panelOverride;
    if (!m_headlessPanel)
        m_headlessPanel = std::make_unique<THeadlessPanel>(m_options.echoStatus);
    return *m_headlessPanel;
}

void TController::taskText(const std::string& text) {
    panel().setTaskText(text);
}

TController::StartResult TController::start() {
    m_startTime = CurrentTime();
    if (!m_home->create(&m_error) || !m_home->writable(&m_error)) {
        m_service->status(m_error);
        return StartResult::Failed;
    }
    if (!m_lock.acquire(m_home->lockFile())) {
        if (!m_lock.error().empty()) {
            m_error = "The home directory [" + m_home->dir() + "] cannot be used: " + m_lock.error();
            m_service->status(m_error);
            return StartResult::Failed;
        }
        m_error = "Oxvina can run only once !";
        m_service->status(m_error);
        return StartResult::AlreadyRunning;
    }
    m_started = true;
    InitPasswords();
    const int staleTemporaries = m_home->removeStaleTemporaries();

    m_ini = std::make_unique<TIniFile>(m_home->iniFile());
    config().HomeDir = m_home->dir();
    TConfig& cfg = config();
    cfg.DateTimeFormat = m_ini->readString("Oxvina", "DateTimeFormat", "GE");
    SetDateTimeFormat(cfg.DateTimeFormat);

    // The trace's limits and folder come first: opening it may delete old trace files.
    const std::vector<std::string> traceNotes = ReadTraceSettings(*m_ini, cfg);
    const std::string traceName = TraceFileName(m_startTime);
    const std::string traceDir = cfg.TraceDir.empty() ? m_home->dbgDir() : cfg.inHome(cfg.TraceDir);
    const bool traceInDir = traceLog().open(traceDir + "/" + traceName, cfg.traceLimits());
    if (!traceInDir && !cfg.TraceDir.empty())
        traceLog().open(m_home->dbgDir() + "/" + traceName, cfg.traceLimits());
    app("");
    app("");
    app(RepeatChar("-", 113));
    app(std::string("Start Oxvina  [") + kVersionText + "]");
    if (!traceInDir && !cfg.TraceDir.empty())
        app("... the trace folder [" + traceDir + "] cannot be used ([Trace] Dir), tracing in [" +
            m_home->dbgDir() + "]");
    for (const std::string& note : traceNotes)
        Trace("Config", note, true);
    if (!m_options.startParameter.empty())
        app("... Parameter=[" + m_options.startParameter + "]");
    if (m_service->active())
        app("... service manager at [" + m_service->socketPath() + "], watchdog " +
            std::to_string(m_service->watchdogUsec() / 1000) + " ms");
    if (staleTemporaries > 0)
        app("... removed " + std::to_string(staleTemporaries) + " temporary file(s) of an interrupted save");

    panel().showProgress(true);
    taskText("Load language support file...");
    app("... loading Textfile [" + m_home->languageFile() + "]");
    texts().LoadTexts(m_home->languageFile());
    cfg.degreeText = LookupText("*", "GrdCelcius",
                                "\xC2\xB0"
                                "C");

    app("... loading MessageFile [" + m_home->messageFile() + "]");
    TMessageList& msgs = messages();
    msgs.setFileName(m_home->messageFile());
    msgs.setRefreshRequest([] { runState().refreshRequest = true; });
    msgs.LoadMessages();
    msgs.openForAppend();
    msgs.AddMessage(std::string("Start Oxvina  [") + kVersionText + "]", false);

    // The audit trail: the run's start, after the crash of the run before when it did not stop.
    const std::string crashed = unfinishedRun(m_home->path(kAuditFileName));
    trail().open(m_home->dir(), m_options.headless ? "controller" : "window");
    if (!crashed.empty())
        Audit("controller", 0, "controller", "running since " + crashed, "crash detected",
              "the run before did not stop in order");
    // Settings may be edited by hand (a save keeps what an editor added): a file that is not as the
    // program last saved it is recorded, never an alarm.
    {
        TVerifyReport settings;
        VerifyRowFile(m_home->iniFile(), settings);
        for (const TVerifyFinding& f : settings.findings)
            if (f.level == TVerifyFinding::Level::Broken)
                Audit("settings", 0, "OxvinaNT.Ini", "as the program saved it", "changed outside the program",
                      "found at the start: " + f.text);
    }
    Audit("controller", 0, "controller", "", "started",
          std::string(kVersionText) +
              (m_options.startParameter.empty() ? "" : ", " + m_options.startParameter));

    taskText("Initializing Oxvina Data Structures...");
    if (!m_ini->writeString("General", "Version", kVersionText))
        app(m_ini->lastError());

    m_liveFile.setName(TLiveFile::nameFor(m_ini->readString("Oxvina", "LiveFN", ""), *m_home));
    if (!m_liveFile.name().empty()) {
        app("... initializing LiveFile [" + m_liveFile.name() + "]");
        m_liveFile.RefreshLiveFile();
        m_liveFile.writePid();
        // A watchdog of an earlier run that still watches this live file leaves a controller
        // that the service manager supervises alone.
        if (m_service->active()) {
            const char* unit = std::getenv("INVOCATION_ID");
            if (!m_liveFile.writeServiceMark("service manager at " + m_service->socketPath() +
                                             (unit != nullptr ? std::string(", invocation ") + unit : "")))
                app("... the service mark beside the live file could not be written");
        } else {
            ::unlink(TLiveFile::serviceFileFor(m_liveFile.name()).c_str());
        }
        startMonitor();
    }

    firstRunDefaults();

    taskText("Loading Oxvina Data Structures...");
    app("... creating Oxvina data structure");
    // The simulated plant is a backend like the bridges' driver; it is known only when chosen.
    if (m_options.registerSimBackend && usb::ConfiguredBackendName(*m_ini) == "sim")
        sim::RegisterSimBackend();
    std::string backendError;
    auto backend = usb::CreateBackend(*m_ini, &backendError);
    if (!backend) {
        m_error = "USB backend: " + backendError;
        app("... " + m_error);
        m_service->status(m_error);
        return StartResult::Failed;
    }
    if (m_options.demo) {
        // The demo's meters answer on pseudo-terminals whose paths go into the configuration
        // before it is loaded.
        if (auto simBackend = std::dynamic_pointer_cast<sim::TSimBackend>(backend)) {
            std::string meterError;
            m_demoMeters = TDemoMeters::start(*m_ini, simBackend->plantPtr(), &meterError);
            if (!meterError.empty())
                app("... demo meters: " + meterError);
            if (m_demoMeters)
                app("... simulated CO2 meters started for the demo");
        }
    }
    InstallInstrumentHooks();
    if (!m_rowHooks.rows)
        useRowList();
    m_oxvina = std::make_unique<TOxvina>(backend);
    TOxvina& ox = *m_oxvina;
    ox.setParallelStart(m_options.parallelStart);
    if (m_rowEngine) {
        m_rowHost = std::make_unique<TOxvinaRowHost>(ox);
        SetRowHost(m_rowHost.get());
        // A data file that cannot be written is shown in the alarm field and the alarm window.
        rowEnv().dataFileError = [this, &ox](const std::string& file, const std::string& text, bool failing) {
            if (m_events)
                m_events->dataFile(file, text, failing);
            ox.dataFileError(file, text, failing);
        };
        // A data file written anew: the count journal notes what it holds.
        rowEnv().beforeDataFileReplaced = [&ox](const TRow& r, std::uint64_t hash) {
            ox.dataFileReplacing(r.UniqueNr, hash);
        };
        rowEnv().afterDataFileReplaced = [&ox](const TRow& r) { ox.dataFileReplaced(r.UniqueNr); };
    }
    // The trail that cannot be written raises the alarm (the trail posts the message); it is no data
    // file, so it never holds up what the data files' failures and their reminders say.
    trail().setErrorHook([&ox](const std::string&, const std::string& text, bool failing) {
        if (failing)
            ox.supervision().addAlarmLine(text);
    });
    // Notifications: they see what the operator is shown. Present even when [Notify] switches no
    // channel on, so that the configuration dialog can switch one on while the controller runs.
    m_events = TEventNotify::create(*m_ini, *m_home);
    m_events->setInner(&panel());
    m_events->setAlarmText([&ox] { return ox.alarmText(); });
    m_events->setDevicesNotOk([&ox] {
        // What the device check reads too: the names, the error codes and counts (atomics).
        std::vector<std::string> out;
        auto& list = ox.devices();
        for (int n = 1; n <= list.nDevices(); ++n) {
            const auto& d = list.device(n);
            const int code = d.errorCode.load();
            if (code == 0 || d.usbErrorCount.load() < d.maxUSBErrorCount)
                continue;
            out.push_back(d.logName + " [" + d.SerialNr + "]: " +
                          (code == usb::FT_DEVICE_NOT_FOUND
                               ? std::string("not found on the bus")
                               : "no answer (error " + std::to_string(code) + ")"));
        }
        return out;
    });
    ox.setPanel(m_events.get());
    ox.setLiveFile(&m_liveFile);
    ox.setHomeDir(m_home->dir());
    ox.setProgramStart(m_startTime);
    m_remote = std::make_unique<TRemoteServices>(*m_ini, m_options.webPort);
    ox.setRows(m_remote->observe(m_rowHooks.rows));
    TRunState& rs = runState();
    rs.starting = true;
    rs.running = false;
    ox.Init(*m_ini);
    rs.running = false;
    // A setting with which measuring cannot run (no poll, no slot) refuses the start with its
    // message; no row has been loaded yet and the shutdown saves none, so the files stay as they are.
    if (!cfg.startRefusals.empty()) {
        m_error = "not started: " + cfg.startRefusals.front();
        for (std::size_t i = 1; i < cfg.startRefusals.size(); ++i)
            m_error += " " + cfg.startRefusals[i];
        app("... " + m_error);
        m_service->status(m_error);
        return StartResult::Failed;
    }

    StartInstruments([this](const std::string& t) { taskText(t); });

    ox.sendI(false);
    ox.commands().USB_Send_s();

    taskText("Loading Oxvina stored Row Data...");
    app("... loading RowFile [" + m_home->rowFile() + "]");
    if (m_rowHooks.loadRows)
        m_rowHooks.loadRows();
    app("... .. finished loading Row-file: " + m_home->rowFile());
    if (m_rowEngine)
        checkRunningChains(ox, m_home->path(kAuditFileName));
    // What the polls counted after the rows' last stored slots before a crash.
    // What the journal kept, and every series' gap since its last slot filled up to now. The ticks
    // then read back what the devices queued meanwhile, device by device, while the others are
    // polled (NoSync: the queues are not read; the gap is marked as not measured).
    taskText("Synchronizing Oxvina with Devices...");
    const bool readBack = m_options.startParameter != "NoSync";
    app(readBack ? "... Start synching with devices" : "... NoSync: the devices' queues are not read back");
    ox.resumeAfterStart(readBack);
    if (readBack)
        app("... Finished synching with devices");

    OperatorPanel& p = panel();
    p.setGaugesVisible(false);
    p.setProgressLabel(TProgressLabel::NrDevices, IntToText(cfg.Cells));
    p.setProgressLabel(TProgressLabel::DeviceCounterCaption, "Cells");
    taskText("Synchronizing Oxvina Cellstate with Devices...");
    p.setGauge(TProgressGauge::Devices, cfg.Cells, 0);
    ox.setUpCells([this, &p, &cfg](int cell) {
        p.processEvents();
        m_liveFile.RefreshLiveFile();
        p.setGauge(TProgressGauge::Devices, cfg.Cells, cell);
    });

    p.showProgress(false);
    ox.sendI(true);

    m_startupInProgress = false;
    rs.starting = false;
    rs.running = true;
    rs.refreshRequest = true;

    // From here on the web status and the MQTT publisher read the configuration's snapshot.
    publishConfig();
    m_remote->start(m_oxvina.get(), cfg.DataRoot.empty() ? cfg.DataRoot : cfg.inHome(cfg.DataRoot),
                    kVersionText);
    ox.StartTimers(m_options.threadedTimers);
    m_service->ready("running in " + m_home->dir());
    return StartResult::Started;
}

bool TController::rowAutoSave() {
    const TRunState& rs = runState();
    if (startupInProgress() || rs.usbTickBusy.load() || rs.cdmBusy.load() || rs.ec71Busy.load())
        return true;
    return !m_rowHooks.saveRows || m_rowHooks.saveRows();
}

void TController::applyNotifySettings(const TNotifySettings& settings) {
    if (m_events)
        m_events->reconfigure(settings);
}

void TController::deviceCheck() {
    if (m_oxvina) {
        m_oxvina->DeviceCheckTimerTimer();
        checkStoredSlots();
        checkDiskSpace();
        if (m_events)
            m_events->check(m_rowEngine ? &rows() : nullptr);
    } else
        m_liveFile.RefreshLiveFile();
}

void TController::checkStoredSlots() {
    if (!m_rowEngine || !m_oxvina || m_startupInProgress)
        return;
    std::set<int> now;
    for (const TStalledRow& r : rows().rowsWithoutSlots(clock().now())) {
        now.insert(r.uniqueNr);
        if (m_rowsWithoutSlots.count(r.uniqueNr))
            continue;
        const std::string text = FormatText(
            "uRows", "RowNoSlots",
            "Meas.series %s: no slot stored since %s (%s storage intervals of %s min).", r.name,
            DateTimeText(r.lastSlot), IntToText(kStalledIntervals), RealToPointText(1, r.interval * 1440.0));
        Trace("Rows", text, true);
        AddMessage(text, true);
        m_oxvina->supervision().addAlarmLine(text);
    }
    for (int nr : m_rowsWithoutSlots)
        if (!now.count(nr)) {
            std::string name;
            {
                std::lock_guard lock(rows().mutex());
                name = rows().RowName(nr);
            }
            const std::string text =
                FormatText("uRows", "RowSlotsAgain", "Meas.series %s stores its slots again.", name);
            Trace("Rows", text, true);
            AddMessage(text, true);
        }
    m_rowsWithoutSlots = std::move(now);
}

void TController::checkDiskSpace() {
    if (!m_oxvina || m_startupInProgress)
        return;
    const TConfig& cfg = config();
    const TDateTime now = clock().now();
    const std::string where = cfg.DataRoot.empty() ? m_home->dir() : cfg.inHome(cfg.DataRoot);
    if (const auto space = DiskSpaceOf(where)) {
        const std::uint64_t limit = LowDiskSpaceLimit(*space, cfg.LowDiskSpace_MB, cfg.LowDiskSpace_percent);
        const auto mb = [](std::uint64_t bytes) { return std::to_string(bytes / (1024 * 1024)); };
        if (!m_lowDiskPosted && limit > 0 && space->freeBytes < limit) {
            m_lowDiskPosted = true;
            const std::string text =
                FormatText("uMain", "LowDiskSpace",
                           "Low disk space: %s MB free for the data in %s (warned below %s MB).",
                           mb(space->freeBytes), where, mb(limit));
            Trace("Oxvina", text, true);
            AddMessage(text, true);
            m_oxvina->supervision().addAlarmLine(text);
        } else if (m_lowDiskPosted && space->freeBytes >= limit + limit / 10) {
            m_lowDiskPosted = false;
            const std::string text =
                FormatText("uMain", "DiskSpaceAgain", "Disk space for the data in %s: %s MB free again.",
                           where, mb(space->freeBytes));
            Trace("Oxvina", text, true);
            AddMessage(text, true);
        }
    }
    // While data files cannot be written: a reminder every hour.
    const std::string failing = m_oxvina->supervision().dataFileErrorText();
    if (failing.empty()) {
        m_writesFailingSince = 0;
        return;
    }
    if (m_writesFailingSince == 0) {
        m_writesFailingSince = now;
        m_lastWriteReminder = now;
        return;
    }
    if (now - m_lastWriteReminder < 1.0 / 24)
        return;
    m_lastWriteReminder = now;
    const std::string text = FormatText("uMain", "WritesStillFailing", "Still failing since %s: %s",
                                        DateTimeText(m_writesFailingSince), failing);
    Trace("Oxvina", text, true);
    AddMessage(text, true);
    if (m_events)
        m_events->post(TNotifyEvent{TNotifyKind::FileError, 0, "reminder",
                                    "Data files still cannot be written", text, now});
}

// Starts the watchdog from the controller's own folder unless a monitor already runs for this home
// directory. The watchdog is a convenience: a failing start is only traced.
void TController::startMonitor() {
    if (m_service->active()) {
        // A second supervisor would fight systemd's (it restarts the controller outside the service).
        app("... watchdog not started: the service manager supervises the controller");
        return;
    }
    if (MonitorRunning(m_home->dir()))
        return;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return;
    const std::string program = (exe.parent_path() / "Oxvina_Monitor").string();
    std::vector<std::string> args{"--home", m_home->dir()};
    if (m_options.headless)
        args.push_back("--headless");
    app("... starting watchdog [" + program + "]");
    std::string error;
    if (!StartDetached(program, args, &error))
        app("... .. watchdog not started: " + error);
}

void TController::firstRunDefaults() {
    TIniFile::Batch batch(*m_ini);
    if (m_ini->readString("Excel", "Version", "-") == "-") {
        // First-start defaults fill only what is absent: a settings file whose Version key was
        // damaged ("Versjon") keeps the user's template, result folder and row mode.
        const std::string excelDir = m_home->path("Excel");
        auto absent = [&](const char* section, const char* key, const std::string& value) {
            if (!m_ini->valueExists(section, key))
                m_ini->writeString(section, key, value);
        };
        m_ini->writeString("Excel", "Version", "97");
        absent("Excel", "Template", excelDir + "/Auswertung.XLS");
        absent("Excel", "ResultPath", excelDir);
        absent("Oxvina", "DefRowMode", "1");
        // Printed values with the decimals they need (at most 4, as the CSV), not rounded to whole units.
        absent("Printer", "prtfValue", "-4");
        // Export settings a spreadsheet reads as they are: fields that may hold blanks (date-times,
        // designations) need a real separator and quotes, and small amounts more than 1 decimal.
        // An installation that already chose them keeps its choice.
        const std::pair<const char*, const char*> exportKeys[] = {
            {"csvColSep", ";"}, {"csvStrDelim", "\""}, {"csvfValue", "-4"}};
        for (const auto& [key, value] : exportKeys)
            if (!m_ini->valueExists("ExportOptions", key))
                m_ini->writeString("ExportOptions", key, value);
    }
    m_ini->writeString("FT232R", "DisEnableInterval(Sec)", "1");
    m_ini->writeString("FT232R", "DisEnableTimer(mSec)", "1000");
}

void TController::stop() {
    if (!m_started)
        return;
    m_service->stopping("stopping in order");
    runState().running = false;
    if (m_oxvina) {
        m_oxvina->StopTimers(); // waits for a running tick, then the timers are gone
        // The tacts since the last poll are counted now, before the rows store their last slot.
        m_oxvina->readBackBeforeStop();
    }
    if (m_rowHooks.storeLastSlot)
        m_rowHooks.storeLastSlot();
    if (m_rowHooks.saveRows && !m_rowHooks.saveRows())
        app("... the row file could not be saved");
    if (m_ini && !config().saveState(*m_ini))
        app(m_ini->lastError());
    if (m_oxvina)
        m_oxvina->write_O2TankData();
    if (m_remote)
        m_remote->stop();
}

// Stops timers and instruments, closes the bridges (idling the devices first when idleDevices) and
// empties the row list, so that the next start in this process reads the row file anew.
void TController::releaseEngine(bool idleDevices) {
    if (m_remote)
        m_remote->stop(); // its threads read the engine
    if (m_oxvina) {
        m_oxvina->StopTimers();
        StopInstruments();
        if (idleDevices)
            m_oxvina->devices().Close_HW();
        else
            m_oxvina->devices().closeHandles();
        if (m_rowHost && rowHost() == m_rowHost.get()) {
            SetRowHost(nullptr);
            rowEnv().dataFileError = nullptr;
            rowEnv().beforeDataFileReplaced = nullptr;
            rowEnv().afterDataFileReplaced = nullptr;
        }
        m_oxvina.reset();
    }
    m_remote.reset(); // after the engine, which calls the rows through it
    m_demoMeters.reset();
    if (m_rowEngine) {
        std::lock_guard lock(rows().mutex());
        rows().clear();
    }
}

void TController::abandon() {
    if (!m_started || m_shutDown)
        return;
    m_shutDown = true;
    runState().running = false;
    trail().setErrorHook(nullptr);
    releaseEngine(false);
    trail().close();
    traceLog().close();
    messages().close();
    m_lock.release();
}

void TController::shutdown() {
    if (!m_started || m_shutDown)
        return;
    m_shutDown = true;
    // The final saves: every data file written and the row file saved, else the exit status says so.
    if (m_rowEngine) {
        const std::vector<std::string> failing = DataFilesInError();
        std::lock_guard lock(rows().mutex());
        bool unsaved = !failing.empty();
        for (TRow* r : rows().all())
            unsaved = unsaved || (!r->isTemplate && r->hasUnsavedSlots());
        m_finalSavesFailed = unsaved || rows().lastSaveFailed();
        for (const std::string& f : failing)
            app("... data not written at the stop: " + f);
        if (rows().lastSaveFailed())
            app("... the row file was not saved at the stop");
    }
    trail().setErrorHook(nullptr); // the engine goes
    releaseEngine(true);
    if (m_events)
        m_events->stop(); // what is still queued goes out (one attempt each)
    Audit("controller", 0, "controller", "running", "stopped in order",
          m_finalSavesFailed ? "not every file could be saved at the stop" : std::string());
    if (!trail().flush())
        app("... the audit trail could not be written completely at the stop");
    trail().close();
    m_liveFile.remove();
    app("Stop Oxvina");
    traceLog().close();
    messages().AddMessage(std::string("Stop Oxvina  [") + kVersionText + "]", true);
    messages().close();
    m_lock.release();
}

} // namespace oxv
