// The tick of a full plant (20 data devices, 120 cells, 4 case controls) in real time, without and
// with the remote views: the web status answering a page that refreshes every 2 s (the four
// documents the page reads) and the MQTT publisher sending to a Mosquitto broker on 127.0.0.1.
// Prints both medians and their ratio (goal: within 10 %).
// Usage: bench_web_mqtt [ticks]   (default 40 per variant; needs /usr/sbin/mosquitto)
#include "EngineLink.h"
#include "Lifecycle.h"
#include "MqttPublisher.h"
#include "Oxvina.h"
#include "RemoteServices.h"
#include "RowList.h"
#include "SimBackend.h"
#include "WebServer.h"

#include "Backends.h"
#include "Cells.h"
#include "Clock.h"
#include "Config.h"
#include "IniFile.h"
#include "NumTools.h"
#include "RunState.h"

#include "../tests/mqtt/MqttBroker.h"
#include "../tests/web/HttpGet.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

using namespace oxv;

namespace {

double medianTickMs(TOxvina& ox, int ticks) {
    std::vector<double> ms;
    // At least 1 ms, so that the wait below has a positive period to work with.
    const int period = std::max(config().mmTimerInt, 1);
    for (int i = 0; i < ticks; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        ox.mmTimerCallback();
        const double took =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        // Only the callback's own time is kept; the wait that follows is not part of the median. A
        // tick that overruns the period is followed by the next one at once, with no attempt to
        // catch up.
        ms.push_back(took);
        // The rest of the timer period, as the timer thread would wait it.
        if (took < period)
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(period - took));
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // Qt wants its application object in place before objects that depend on it, so it comes
    // first.
    QCoreApplication app(argc, argv);
    // At least 3 ticks per variant, also when the argument is not a number (atoi then gives 0).
    const int ticks = argc > 1 ? std::max(3, std::atoi(argv[1])) : 40;
    // Checked before the temporary folder is created, so this early return leaves nothing behind
    // on disk.
    if (!test::MosquittoBroker::available()) {
        std::fprintf(stderr, "bench_web_mqtt: needs %s (Debian package mosquitto)\n", test::kMosquittoBin);
        return 1;
    }
    const auto dir = std::filesystem::temp_directory_path() / ("oxv-bench-web-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "data");

    auto plant = std::make_shared<sim::TSimPlant>();
    std::string ini = "[Oxvina]\nCells=120\nFT_Baudrate=115200\n[FT232R]\nBackend=sim\n[USB]\nDevices=24\n";
    for (int d = 1; d <= 24; ++d) {
        sim::TSimDevice dev;
        const bool data = d <= 20;
        dev.serial = (data ? "BD" : "BC") + IntToText(d, 2);
        dev.type = data ? 1 : 2;
        dev.baud = data ? 115200 : 9600;
        if (data) {
            dev.firstCell = (d - 1) * 6 + 1;
            dev.lastCell = dev.firstCell + 5;
            for (int p = 1; p <= 6; ++p) {
                dev.pos[static_cast<std::size_t>(p)].cell = dev.firstCell + p - 1;
                dev.pos[static_cast<std::size_t>(p)].active = true;
                dev.pos[static_cast<std::size_t>(p)].tact = 1;
                dev.pos[static_cast<std::size_t>(p)].model.ultimateMg = 500;
                dev.pos[static_cast<std::size_t>(p)].model.ratePerDay = 20;
            }
        }
        plant->addDevice(dev);
        // The serial, type and cells written here repeat those given to the simulated device and
        // must stay equal to them. Data devices 6 to 10 come into case 2, for example, and control
        // 22 belongs to the same case.
        ini += "[USBDevice-" + IntToText(d) + "]\nSerialNr=" + dev.serial + "\nType=" + IntToText(dev.type) +
               "\nCase=" + IntToText(data ? (d - 1) / 5 + 1 : d - 20) + "\n";
        if (data)
            ini += "physCells=" + IntToText(dev.firstCell) + ", " + IntToText(dev.lastCell) + "\n";
    }
    // The stream lives only for this statement, so the file is complete and closed when TIniFile
    // opens it below.
    std::ofstream(dir / "OxvinaNT.Ini") << ini;
    sim::RegisterSimBackend(plant);
    TIniFile file((dir / "OxvinaNT.Ini").string());
    std::string error;
    auto backend = usb::CreateBackend(file, &error);
    if (!backend) {
        std::fprintf(stderr, "bench_web_mqtt: %s\n", error.c_str());
        return 1;
    }
    // Declared outside the block below, so the broker outlives the publisher that connects to it.
    test::MosquittoBroker broker;
    if (!broker.start()) {
        std::fprintf(stderr, "bench_web_mqtt: the broker did not start\n");
        return 1;
    }
    double without = 0, with = 0;
    long published = 0;
    int requests = 0;
    {
        TOxvina ox(backend);
        TRowListEngine rowEngine(rows());
        TObservedRows observed(rowEngine);
        // The engine gets the observing wrapper and not rowEngine itself: the wrapper supplies the
        // last poll for the status sources and the hook that runs the publisher after a tick.
        ox.setRows(&observed);
        ox.setHomeDir(dir.string());
        ox.Init(file);
        config().DataRoot = (dir / "data").string();
        {
            // One row on all 120 cells, so that the rows' store and the slot copies take part.
            std::lock_guard lock(rows().mutex());
            // The reference points into the shared row list and is used only while the lock of
            // this block is held.
            TRow& row = *rows().FindByUniqueNr(rows().AddRow(0));
            row.Name = "Bench";
            for (int c = 1; c <= 120; ++c)
                row.AddCell(c, "c" + IntToText(c), 250, 0, 0, kNoReal, kNoReal, kNoReal);
            row.extDuration = 1;
            row.extDurationUnit = 2;
            row.extInterval = 1;
            row.extIntervalUnit = 0;
            try {
                // The row is started first, then its cells by their index in the row, counted from
                // 1. An exception from either ends the starting but not the benchmark.
                StartRow(row, false);
                for (int i = 1; i <= row.NrCells; ++i)
                    StartCell(row, i, -1);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "bench_web_mqtt: row not started (%s); cells only\n", e.what());
            }
        }
        for (int c = 1; c <= 120; ++c)
            cells()[c].WaitForZero = 0;
        runState().running = true;
        // The result is dropped, so that the costs of the first ticks do not count against the
        // variant without remote views.
        medianTickMs(ox, 3); // warm-up
        without = medianTickMs(ox, ticks);

        // The sources hold plain pointers to ox and to data of observed. Both are declared before
        // the server and the publisher in this block, so they are destroyed after them; keep that
        // order.
        TStatusSources sources;
        sources.oxvina = &ox;
        sources.dataRoot = dir.string();
        sources.lastPoll = &observed.lastPoll();
        TWebSettings web;
        // No fixed port is needed, as the requests below ask the server for the one it got.
        web.anyFreePort = true;
        TWebServer server(web, sources, "bench");
        if (!server.start(&error)) {
            std::fprintf(stderr, "bench_web_mqtt: %s\n", error.c_str());
            return 1;
        }
        TMqttSettings mqtt;
        mqtt.host = "127.0.0.1";
        mqtt.port = broker.port();
        mqtt.instrument = "bench";
        TMqttPublisher publisher(mqtt, sources, "bench");
        publisher.start();
        // The hook holds the publisher by reference, so it must be removed before the publisher
        // goes away. The result of the wait for the connection below is ignored: after its time
        // limit the ticks are measured anyway, and the printed count of acknowledged slots shows
        // whether anything was sent.
        observed.setAfterTick([&publisher] { publisher.onTick(); });
        (void)test::waitUntil(
            "the publisher is connected", [&] { return publisher.connected(); }, test::realTime(), 10000);
        // The page: its four documents every 2 s.
        std::atomic<bool> stop{false};
        // The thread stands for the browser. It alone increments requests, and main reads the
        // number only after join, so a plain int is enough; stop is used by both threads at once
        // and is atomic.
        std::thread browser([&] {
            while (!stop.load()) {
                for (const char* path : {"/api/status", "/api/cells", "/api/rows", "/api/messages?limit=50"})
                    if (test::httpRequest(server.port(), path).status == 200)
                        ++requests;
                // The 2 s pause is cut into 20 steps of 100 ms, so that the thread notices stop
                // soon and join does not wait a full pause. The time of the requests comes on top
                // of the pause.
                for (int i = 0; i < 20 && !stop.load(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        // Same engine, row and tick count as for the first median; the server, the publisher and
        // the page's requests are what was added.
        with = medianTickMs(ox, ticks);
        // The order matters: the page's thread ends before the server it asks is stopped, and the
        // hook is removed before the publisher it calls is stopped. The acknowledged slots are
        // read last, so those confirmed up to the stop are counted.
        stop = true;
        browser.join();
        observed.setAfterTick(nullptr);
        publisher.stop();
        published = publisher.slotsAcknowledged();
        server.stop();
        runState().running = false;
        // As the last object declared in the block, the lock is released first at its end, so the
        // destructors of the publisher, the server and the engine run without the rows' mutex
        // held.
        std::lock_guard lock(rows().mutex());
        rows().clear();
    }
    std::printf(
        "tick of 20 data devices + 4 case controls, 120 running cells, %d ticks each, mmTimerInt %d ms\n",
        ticks, config().mmTimerInt);
    std::printf("without web and MQTT: median %.2f ms\n", without);
    std::printf("with web (page every 2 s, %d requests) and MQTT (%ld slots acknowledged): median %.2f ms\n",
                requests, published, with);
    // Medians of 5.0 ms without and 5.4 ms with the views give 1.080, within the goal. A missed
    // goal is only printed and does not change the exit code.
    std::printf("ratio with/without: %.3f (goal <= 1.10)\n", with / without);
    std::filesystem::remove_all(dir);
    return 0;
}
