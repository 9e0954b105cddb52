// A demo controller for the browser test: the simulated 12-cell plant on a manual clock that runs
// 60 times faster than real time, its demo row, and the web status on a free port of 127.0.0.1.
// Prints "PORT <n>" when serving. Lines on standard input: "away" takes the data device of cells
// 7-12 off the bus (its slots become incomplete); "long-name" gives the demo row a name of 200
// characters without spaces; "one-slot" adds a row with a single slot; "stop-web" stops the web
// status as a stopped controller would. Each command is answered "OK <command>" once done; the
// harness ends in order when its standard input closes.
#include "Controller.h"
#include "DemoHome.h"
#include "Oxvina.h"
#include "RemoteServices.h"
#include "SimBackend.h"
#include "SimPlant.h"
#include "TempDir.h"
#include "WebServer.h"

#include "Clock.h"
#include "Config.h"
#include "Row.h"
#include "RowList.h"

#include <QCoreApplication>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    using namespace oxv;
    QCoreApplication app(argc, argv);
    ManualClock clk{45356.5};
    setClock(&clk);
    test::TempDir home;
    auto plant = std::make_shared<sim::TSimPlant>();
    std::string error;
    if (!plant->load(OXV_SOURCE_DIR "/sim/plants/demo12.ini", &error)) {
        std::fprintf(stderr, "plant: %s\n", error.c_str());
        return 1;
    }
    sim::RegisterSimBackend(plant);
    test::writeFile(home.file("OxvinaNT.Ini"),
                    test::readFile(OXV_SOURCE_DIR "/sim/plants/demo12-OxvinaNT.Ini"));
    test::writeFile(home.file("OxvinaNT.Txt"), test::readFile(OXV_SOURCE_DIR "/lang/English.Txt"));
    TStartOptions o;
    o.homeDir = home.path();
    o.headless = true;
    o.threadedTimers = false;
    o.echoStatus = false;
    o.registerSimBackend = false;
    {
        TController controller(o);
        if (controller.start() != TController::StartResult::Started) {
            std::fprintf(stderr, "start: %s\n", controller.error().c_str());
            return 1;
        }
        config().DataRoot = home.file("data");
        config().LowDiskSpace_MB = 0; // the page's problems are the test's, whatever the machine's disk
        config().LowDiskSpace_percent = 0;
        controller.oxvina()->setParallelPoll(false);
        const int demoRow = StartDemoRow();
        TWebSettings settings;
        settings.anyFreePort = true;
        TStatusSources sources = controller.remoteServices()->sources();
        sources.dataRoot = home.path();
        TWebServer server(settings, sources, "browser-test");
        if (!server.start(&error)) {
            std::fprintf(stderr, "web: %s\n", error.c_str());
            return 1;
        }
        std::printf("PORT %d\n", server.port());
        std::fflush(stdout);
        std::int64_t nextCheck = clk.steadyMs() + config().DeviceCheckTimer_mSec;
        std::string input;
        bool ticking = true;
        while (true) {
            pollfd p{STDIN_FILENO, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) { // a command, or the end of input: stop
                char buf[256];
                const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
                if (n <= 0)
                    break;
                input.append(buf, static_cast<std::size_t>(n));
            }
            for (auto end = input.find('\n'); end != std::string::npos; end = input.find('\n')) {
                const std::string command = input.substr(0, end);
                input.erase(0, end + 1);
                if (command == "away") {
                    plant->setFault("OXV12D02", sim::TSimFault::Absent, true);
                } else if (command == "long-name") {
                    std::lock_guard lock(rows().mutex());
                    if (TRow* row = rows().FindByUniqueNr(demoRow))
                        row->Name = std::string(200, 'W');
                } else if (command == "one-slot") {
                    std::lock_guard lock(rows().mutex());
                    const int nr = rows().AddRow(7);
                    if (TRow* row = rows().FindByUniqueNr(nr)) {
                        row->Name = "One slot";
                        row->AddCell(13, "x", 250, 0, 0, kNoReal, kNoReal, kNoReal);
                        if (row->ensureSlot(1)) {
                            row->iRTV = 1;
                            row->RTV[1].t = clk.now();
                        }
                    }
                } else if (command == "stop-web") {
                    server.stop();
                    ticking = false; // nothing answers any more, as with a stopped controller
                }
                std::printf("OK %s\n", command.c_str());
                std::fflush(stdout);
            }
            if (!ticking) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            for (int i = 0; i < 12; ++i) { // 3 s of plant time per 50 ms
                clk.advanceMs(250);
                controller.oxvina()->pumpTimers();
                if (clk.steadyMs() >= nextCheck) {
                    controller.deviceCheck();
                    nextCheck += config().DeviceCheckTimer_mSec;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        server.stop();
        controller.stop();
        controller.shutdown();
    }
    setClock(nullptr);
    return 0;
}
