#include "Controller.h"

#include "Config.h"
#include "Messages.h"
#include "MonitorProcess.h"
#include "NumTools.h"
#include "PassWd.h"
#include "RunState.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"

#include <filesystem>
#include <vector>

namespace oxv {

namespace {
void app(const std::string& text) { Trace("App", text, true); }
} // namespace

TController::TController(TStartOptions options) : m_options(std::move(options)) {
    m_home = std::make_unique<THome>(THome::resolve(m_options.homeDir));
}

TController::~TController() {
    if (m_started && !m_shutDown)
        shutdown();
}

TController::StartResult TController::start() {
    m_startTime = CurrentTime();
    if (!m_home->create(&m_error))
        return StartResult::Failed;
    if (!m_lock.acquire(m_home->lockFile())) {
        m_error = "Oxvina can run only once !";
        return StartResult::AlreadyRunning;
    }
    m_started = true;
    InitPasswords();
    const int staleTemporaries = m_home->removeStaleTemporaries();

    m_ini = std::make_unique<TIniFile>(m_home->iniFile());
    TConfig& cfg = config();
    cfg.DateTimeFormat = m_ini->readString("Oxvina", "DateTimeFormat", "GE");
    SetDateTimeFormat(cfg.DateTimeFormat);

    traceLog().open(m_home->dbgDir() + "/Oxvina_" + FileStampText(m_startTime) + ".Dbg");
    app("");
    app("");
    app(RepeatChar("-", 113));
    app(std::string("Start Oxvina  [") + kVersionText + "]");
    if (!m_options.startParameter.empty())
        app("... Parameter=[" + m_options.startParameter + "]");
    if (staleTemporaries > 0)
        app("... removed " + std::to_string(staleTemporaries) + " temporary file(s) of an interrupted save");

    app("... loading Textfile [" + m_home->languageFile() + "]");
    texts().LoadTexts(m_home->languageFile());
    cfg.degreeText = LookupText("*", "GrdCelcius", "\xC2\xB0" "C");

    app("... loading MessageFile [" + m_home->messageFile() + "]");
    TMessageList& msgs = messages();
    msgs.setFileName(m_home->messageFile());
    msgs.setRefreshRequest([] { runState().refreshRequest = true; });
    msgs.LoadMessages();
    msgs.openForAppend();
    msgs.AddMessage(std::string("Start Oxvina  [") + kVersionText + "]", false);

    if (!m_ini->writeString("General", "Version", kVersionText))
        app(m_ini->lastError());

    m_liveFile.setName(TLiveFile::nameFor(m_ini->readString("Oxvina", "LiveFN", ""), *m_home));
    if (!m_liveFile.name().empty()) {
        app("... initializing LiveFile [" + m_liveFile.name() + "]");
        m_liveFile.RefreshLiveFile();
        m_liveFile.writePid();
        startMonitor();
    }

    firstRunDefaults();

    app("... creating Oxvina data structure");
    TRunState& rs = runState();
    rs.starting = true;
    rs.running = false;
    cfg.load(*m_ini);
    rs.running = false;

    m_startupInProgress = false;
    rs.starting = false;
    rs.running = true;
    rs.refreshRequest = true;
    return StartResult::Started;
}

// Starts the watchdog from the controller's own folder unless a monitor already runs for this home
// directory. The watchdog is a convenience: a failing start is only traced.
void TController::startMonitor() {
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
        const std::string excelDir = m_home->path("Excel");
        m_ini->writeString("Excel", "Version", "97");
        m_ini->writeString("Excel", "Template", excelDir + "/Auswertung.XLS");
        m_ini->writeString("Excel", "ResultPath", excelDir);
        m_ini->writeString("Oxvina", "DefRowMode", "1");
    }
    m_ini->writeString("FT232R", "DisEnableInterval(Sec)", "1");
    m_ini->writeString("FT232R", "DisEnableTimer(mSec)", "1000");
}

void TController::stop() {
    if (!m_started)
        return;
    runState().running = false;
    if (m_ini && !config().saveState(*m_ini))
        app(m_ini->lastError());
}

void TController::shutdown() {
    if (!m_started || m_shutDown)
        return;
    m_shutDown = true;
    m_liveFile.remove();
    app("Stop Oxvina");
    traceLog().close();
    messages().AddMessage(std::string("Stop Oxvina  [") + kVersionText + "]", true);
    messages().close();
    m_lock.release();
}

} // namespace oxv
