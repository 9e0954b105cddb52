// OxvinaNT: the measurement controller.
#include "CommandLine.h"
#include "Config.h"
#include "Controller.h"
#include "DemoHome.h"
#include "DemoMeters.h"
#include "RunState.h"
#include "WindowHost.h"

#include "MainWindow.h"
#include "QtPanel.h"
#include "SplashScreen.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    oxv::runState().stopRequested.store(true);
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}

void usage() {
    std::fputs(
        "Usage: OxvinaNT [--headless] [--demo [--co2=cdm|ec71|none]] [--home DIR] [--web PORT] [NoSync]\n"
        "  --headless   run the controller without windows (stops on SIGINT/SIGTERM)\n"
        "  --demo       run on the simulated 12-cell plant; the demo home is set up when it\n"
        "               has no OxvinaNT.Ini yet (default $XDG_DATA_HOME/oxvina-demo)\n"
        "  --co2=KIND   (with --demo) switch the demo home's CO2 to a simulated CDM 210 (cdm),\n"
        "               two simulated EC71 meters (ec71), or off (none)\n"
        "  --screenshot FILE  save a picture of the main window after 8 s, then stop\n"
        "  --home DIR   home directory (default $OXVINA_HOME, else $XDG_DATA_HOME/oxvina)\n"
        "  --web PORT   the read-only web status on this port (overrides [Web] Port)\n"
        "  NoSync       skip reading back the devices' queues at start\n"
        "  --version    print the program version\n",
        stdout);
}

bool haveDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* v = std::getenv(name);
        if (v && *v)
            return true;
    }
    return false;
}

// A command-line error: what is wrong, then the usage; status 1.
int commandLineError(const std::string& text) {
    std::fprintf(stderr, "OxvinaNT: %s\n", text.c_str());
    usage();
    return 1;
}

void onSignalPipe(QSocketNotifier& notifier) {
    QObject::connect(&notifier, &QSocketNotifier::activated, [] {
        char buf[16];
        while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
        }
        // exit(), not quit(): quit() would close the main window and ask the quit questions.
        QCoreApplication::exit(0);
    });
}

// The controller with its windows: the start-up window during the start-up sequence, then the main
// window and the message loop. The window's quit paths run the stop steps; a signal stops in order
// without questions.
// screenshot: a file that receives a picture of the main window some seconds after the start;
// the program then stops in order (documentation and CI under a virtual display).
int runWithWindows(int argc, char** argv, const oxv::TStartOptions& options, const std::string& screenshot) {
    QApplication qapp(argc, argv);
    QApplication::setApplicationName("Oxvina");

    oxv::ui::TfrmSplashScreen splash;
    oxv::ui::TQtPanel panel(&splash);
    oxv::TController controller(options);
    controller.setPanel(&panel);
    switch (controller.start()) {
    case oxv::TController::StartResult::AlreadyRunning:
        std::fprintf(stderr, "%s\n", controller.error().c_str());
        QMessageBox::critical(nullptr, "Oxvina", QString::fromStdString(controller.error()));
        return 1;
    case oxv::TController::StartResult::Failed:
        std::fprintf(stderr, "OxvinaNT: %s\n", controller.error().c_str());
        QMessageBox::critical(nullptr, "Oxvina", QString::fromStdString(controller.error()));
        return 1;
    case oxv::TController::StartResult::Started:
        break;
    }
    splash.hideProgress();
    if (options.demo)
        oxv::StartDemoRow();

    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    onSignalPipe(notifier);

    oxv::TControllerHost host(controller);
    int rc = 0;
    {
        oxv::ui::TfrmMain window(host);
        panel.attachWindow(&window);
        window.FormPaint();
        window.show();
        if (!screenshot.empty()) {
            QTimer::singleShot(8000, &window, [&] {
                window.RefreshTimerTimer();
                if (!window.grab().save(QString::fromStdString(screenshot)))
                    std::fprintf(stderr, "OxvinaNT: cannot write %s\n", screenshot.c_str());
                QCoreApplication::exit(0);
            });
        }
        std::fprintf(stdout, "OxvinaNT running in %s\n", controller.home().dir().c_str());
        std::fflush(stdout);
        rc = QApplication::exec();
        panel.setClosing(true);
        panel.detachWindow();
    }
    if (!host.stopped())
        controller.stop(); // a signal ended the loop: the stop steps without questions
    controller.shutdown();
    if (controller.finalSavesFailed()) {
        std::fprintf(stderr, "OxvinaNT: the final saves failed; see the message list\n");
        return rc != 0 ? rc : 1;
    }
    return rc;
}

} // namespace

int main(int argc, char** argv) {
    oxv::TCommandLine grammar("OxvinaNT", "OxvinaNT [--headless] [--demo [--co2=cdm|ec71|none]] [--home DIR] "
                                          "[--web PORT] [NoSync]");
    grammar.flag("--headless")
        .flag("--demo")
        .option("--co2", "KIND", "", "cdm, ec71 or none")
        .option("--screenshot", "FILE", "", "a file")
        // An empty home would quietly fall back to the default home: a typing slip, not a choice.
        .option("--home", "DIR", "", "a directory")
        .notEmpty()
        .option("--web", "PORT", "", "a port number")
        .flag("--version")
        .immediate()
        // "-headless" or "-x" is a slip, never the start parameter.
        .dashWordsAreOptions()
        .positional("PARAMETER", false, true);
    const oxv::TParsedArgs args = grammar.parse(argc, argv);
    if (!args.ok())
        return commandLineError(args.error());
    if (args.help()) {
        usage();
        return 0;
    }
    if (args.has("--version")) {
        std::printf("OxvinaNT %s\n", oxv::kVersionText);
        return 0;
    }
    oxv::TStartOptions options;
    options.headless = args.has("--headless");
    const bool demo = args.has("--demo");
    oxv::TDemoCO2 co2 = oxv::TDemoCO2::Keep;
    if (args.has("--co2") && !oxv::ParseDemoCO2(args.value("--co2"), co2))
        return commandLineError("--co2 takes cdm, ec71 or none, not " + args.value("--co2"));
    const std::string screenshot = args.value("--screenshot");
    options.homeDir = args.value("--home");
    if (args.has("--web")) {
        const std::string v = args.value("--web");
        options.webPort = std::atoi(v.c_str());
        if (options.webPort < 1 || options.webPort > 65535 ||
            v.find_first_not_of("0123456789") != std::string::npos)
            return commandLineError("--web takes a port number (1-65535), not " + v);
    }
    const std::vector<std::string>& parameters = args.positionals();
    if (parameters.size() > 1)
        return commandLineError("unexpected argument " + parameters[1] + " (the start parameter is " +
                                parameters[0] + ")");
    if (!parameters.empty())
        options.startParameter = parameters[0];
    options.demo = demo;
    if (co2 != oxv::TDemoCO2::Keep && !demo)
        return commandLineError("--co2 switches the demo home; use it with --demo");
    // Without a display the window system would abort the program.
    if (!options.headless && !haveDisplay()) {
        std::fputs("OxvinaNT: no display; use --headless\n", stderr);
        return 1;
    }
    if (demo) {
        if (options.homeDir.empty())
            options.homeDir = oxv::DefaultDemoHome();
        std::string error;
        if (!oxv::PrepareDemoHome(options.homeDir, oxv::DemoFilesDir(), &error)) {
            std::fprintf(stderr, "OxvinaNT: demo home: %s\n", error.c_str());
            return 1;
        }
        if (!oxv::SwitchDemoHomeCO2(options.homeDir, oxv::DemoFilesDir(), co2, &error)) {
            std::fprintf(stderr, "OxvinaNT: demo home: %s\n", error.c_str());
            return 1;
        }
    }

    // SIGINT/SIGTERM end the message loop; the orderly shutdown then runs below. The handler is in
    // place before start-up, so a signal during start-up stops the program in order as well.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("OxvinaNT: pipe");
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    if (!options.headless)
        return runWithWindows(argc, argv, options, screenshot);
    QCoreApplication qapp(argc, argv);
    QCoreApplication::setApplicationName("Oxvina");

    oxv::TController controller(options);
    switch (controller.start()) {
    case oxv::TController::StartResult::AlreadyRunning:
        std::fprintf(stderr, "%s\n", controller.error().c_str());
        return 1;
    case oxv::TController::StartResult::Failed:
        std::fprintf(stderr, "OxvinaNT: %s\n", controller.error().c_str());
        return 1;
    case oxv::TController::StartResult::Started:
        break;
    }
    if (options.demo)
        oxv::StartDemoRow();

    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &qapp, [&] {
        char buf[16];
        while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
        }
        QCoreApplication::quit();
    });

    // The device check: supervises the devices and keeps the live file fresh for the watchdog.
    QTimer deviceCheckTimer;
    QObject::connect(&deviceCheckTimer, &QTimer::timeout, [&] { controller.deviceCheck(); });
    deviceCheckTimer.start(oxv::config().DeviceCheckTimer_mSec > 0 ? oxv::config().DeviceCheckTimer_mSec
                                                                   : 5000);
    // The row auto-save, as the main window has it.
    QTimer rowAutoSaveTimer;
    QObject::connect(&rowAutoSaveTimer, &QTimer::timeout, [&] { controller.rowAutoSave(); });
    rowAutoSaveTimer.start(oxv::config().RowAutoSave_mSec > 0 ? oxv::config().RowAutoSave_mSec : 300000);

    std::fprintf(stdout, "OxvinaNT running in %s (Ctrl+C stops it)\n", controller.home().dir().c_str());
    std::fflush(stdout);
    qapp.exec();

    deviceCheckTimer.stop();
    rowAutoSaveTimer.stop();
    controller.stop();
    controller.shutdown();
    if (controller.finalSavesFailed()) {
        std::fprintf(stderr, "OxvinaNT: the final saves failed; see the message list\n");
        return 1;
    }
    return 0;
}
