// Oxvina_Monitor: the watchdog that ends and restarts the controller when its live file goes stale.
#include "CommandLine.h"
#include "Home.h"
#include "IniFile.h"
#include "MonitorCheck.h"
#include "MonitorProcess.h"
#include "MonitorWindow.h"
#include "Trail.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The handler writes to end [1] and the event loop watches end [0]. Both are -1 until main() has
// made the pipe.
int g_signalPipe[2] = {-1, -1};

// A signal handler may call write() but no Qt function, so it just leaves a byte for the event
// loop. If the pipe is full the write fails instead of blocking, which loses nothing: unread bytes
// already wake the loop.
void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}

void usage() {
    std::fputs("Usage: Oxvina_Monitor [--headless] [--home DIR]\n"
               "  --headless   run without a window (service use; stops on SIGINT/SIGTERM)\n"
               "  --home DIR   home directory (default $OXVINA_HOME, else $XDG_DATA_HOME/oxvina)\n"
               "  --version    print the program version\n"
               "Settings: section [Monitor] of Oxvina_Monitor.Ini in the home directory;\n"
               "trace: Dbg/Oxvina_Monitor.Dbg there.\n",
               stdout);
}

bool haveDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* v = std::getenv(name);
        // A variable that is set but empty counts as missing.
        if (v && *v)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    oxv::TCommandLine grammar("Oxvina_Monitor", "Oxvina_Monitor [--headless] [--home DIR]");
    grammar.flag("--headless")
        .option("--home", "DIR", "", "a directory")
        .flag("--version")
        .immediate()
        .dashWordsAreOptions();
    const oxv::TParsedArgs args = grammar.parse(argc, argv);
    if (!args.ok()) {
        std::fprintf(stderr, "Oxvina_Monitor: %s\n", args.error().c_str());
        usage();
        // Status 2 marks a command-line error; the start failures below return 1.
        return 2;
    }
    if (args.help()) {
        usage();
        return 0;
    }
    if (args.has("--version")) {
        std::puts("Oxvina_Monitor 2.6.4 (31.10.2023)");
        return 0;
    }
    bool headless = args.has("--headless");
    const std::string homeArg = args.value("--home");
    // QApplication would abort the program without a display, so the choice has to fall before the
    // application object is made.
    if (!headless && !haveDisplay()) {
        std::fputs("Oxvina_Monitor: no display found; running headless.\n", stderr);
        headless = true;
    }

    const oxv::THome home(oxv::THome::resolve(homeArg));
    std::string error;
    if (!home.create(&error) || !home.writable(&error)) {
        std::fprintf(stderr, "Oxvina_Monitor: %s\n", error.c_str());
        return 1;
    }
    oxv::TMonitorLock lock;
    if (!lock.acquire(home.dir())) {
        // acquire() fails for two reasons: with an error text the directory can't be used, without
        // one another monitor holds the lock.
        if (!lock.error().empty()) {
            std::fprintf(stderr, "Oxvina_Monitor: the home directory [%s] cannot be used: %s\n",
                         home.dir().c_str(), lock.error().c_str());
            return 1;
        }
        std::fprintf(stderr, "Oxvina_Monitor: a monitor already runs for %s\n", home.dir().c_str());
        return 1;
    }
    oxv::TMonitorTraceFile traceFile;
    const std::string traceName = oxv::monitorTraceFile(home.dir());
    if (!traceFile.open(traceName)) {
        // errno belongs to the failed open and is used at once, before a later call can overwrite
        // it.
        std::fprintf(stderr, "Oxvina_Monitor: cannot open the trace file %s: %s\n", traceName.c_str(),
                     std::strerror(errno));
        return 1;
    }
    const oxv::MonitorTraceSink trace = traceFile.sink();
    trace(oxv::kMonitorVersionLine);
    const std::string iniName = oxv::monitorIniFile(home.dir());
    trace("reading " + iniName);
    const oxv::TIniFile ini(iniName);
    const oxv::TMonitorSettings settings = oxv::TMonitorSettings::read(ini, home.dir(), trace);
    settings.traceStartLines(trace);

    // The pipe comes before the handlers, so that onSignal() never writes to -1. A signal that
    // arrives before the event loop runs leaves its byte in the pipe, and the loop ends as soon as
    // it starts.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("Oxvina_Monitor: pipe");
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    std::unique_ptr<QCoreApplication> app;
    if (headless)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName("Oxvina_Monitor");

    // A restart of the controller is an entry of the home's audit trail.
    oxv::trail().open(home.dir(), "watchdog");
    oxv::TPosixMonitorFiles files;
    // The grace period is set in seconds and passed on in milliseconds: 10 becomes 10000.
    oxv::TPosixMonitorProcesses processes("OxvinaNT", settings.secStopGrace * 1000);
    oxv::TMonitorCheck check(settings, oxv::clock(), files, processes, trace);

    std::unique_ptr<oxv::TfrmMain> window;
    if (!headless) {
        window = std::make_unique<oxv::TfrmMain>();
        window->show();
        // While a hanging controller is being ended the window keeps handling its events.
        processes.setIdle([] { QCoreApplication::processEvents(); });
    }
    // The runner gets a plain pointer, null when headless, and the window stays owned here. That
    // is why runner.stop() comes before window.reset() at the end.
    oxv::TMonitorRunner runner(check, window.get());
    runner.start();

    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [] {
        char buf[16];
        // Empties the pipe, or the notifier would fire again for the bytes left. After three
        // signals one read takes three bytes and the next returns -1, because the pipe is
        // non-blocking.
        while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
        }
        QCoreApplication::quit();
    });

    app->exec();
    runner.stop();
    window.reset();
    // The stop line needs the trace file still open, and the lock goes last, so that a new monitor
    // for this home can't start while this one is still writing.
    trace(oxv::kMonitorStopLine);
    traceFile.close();
    lock.release();
    return 0;
}
