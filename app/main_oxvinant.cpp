// OxvinaNT: the measurement controller.
#include "Config.h"
#include "Controller.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}

void usage() {
    std::fputs("Usage: OxvinaNT [--headless] [--home DIR] [NoSync]\n"
               "  --headless   run the controller without windows (stops on SIGINT/SIGTERM)\n"
               "  --home DIR   home directory (default $OXVINA_HOME, else $XDG_DATA_HOME/oxvina)\n"
               "  NoSync       skip reading back the devices' queues at start\n",
               stdout);
}

} // namespace

int main(int argc, char** argv) {
    oxv::TStartOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--headless") {
            options.headless = true;
        } else if (a == "--home" && i + 1 < argc) {
            options.homeDir = argv[++i];
        } else if (a.rfind("--home=", 0) == 0) {
            options.homeDir = a.substr(7);
        } else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "OxvinaNT: unknown option %s\n", a.c_str());
            usage();
            return 2;
        } else if (options.startParameter.empty()) {
            options.startParameter = a;
        }
    }
    if (!options.headless)
        std::fputs("OxvinaNT: the window front-end is not part of this build yet; running headless.\n", stderr);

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
    deviceCheckTimer.start(oxv::config().DeviceCheckTimer_mSec > 0 ? oxv::config().DeviceCheckTimer_mSec : 5000);

    std::fprintf(stdout, "OxvinaNT running in %s (Ctrl+C stops it)\n", controller.home().dir().c_str());
    std::fflush(stdout);
    qapp.exec();

    deviceCheckTimer.stop();
    controller.stop();
    controller.shutdown();
    return 0;
}
