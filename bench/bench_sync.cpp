// Read-back of a one-hour gap on a full plant in real time: 20 data devices (120 cells, one bridge
// each) on the simulated plant with the default delays. Prints the wall time from the start-up's
// fill until every queue is read back by the polls (resumeAfterStart, then readBackNow) with the
// devices of different bridges served at the same time (the controller's way) and one after another
// in list order (the reference), and their ratio.
// Usage: bench_sync [gap minutes]   (default 60)
#include "BenchSyncRows.h"
#include "Oxvina.h"
#include "SimBackend.h"

#include "Backends.h"
#include "Cells.h"
#include "Clock.h"
#include "Config.h"
#include "IniFile.h"
#include "NumTools.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

using namespace oxv;

namespace {} // namespace

int main(int argc, char** argv) {
    const int gapMin = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    JumpClock clk;
    setClock(&clk);
    const auto dir =
        std::filesystem::temp_directory_path() / ("oxv-bench-sync-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    auto plant = std::make_shared<sim::TSimPlant>();
    std::string ini = "[Oxvina]\nCells=120\nFT_Baudrate=115200\n[FT232R]\nBackend=sim\n[USB]\nDevices=20\n";
    for (int d = 1; d <= 20; ++d) {
        sim::TSimDevice dev;
        dev.serial = "BD" + IntToText(d, 2);
        dev.firstCell = (d - 1) * 6 + 1;
        dev.lastCell = dev.firstCell + 5;
        dev.queueCapacity = 1000000;
        for (int p = 1; p <= 6; ++p) {
            auto& pos = dev.pos[static_cast<std::size_t>(p)];
            pos.cell = dev.firstCell + p - 1;
            pos.active = true;
            pos.tact = 1;
            pos.model.ultimateMg = 50;
            pos.model.ratePerDay = 0.5;
        }
        plant->addDevice(dev);
        ini += "[USBDevice-" + IntToText(d) + "]\nSerialNr=" + dev.serial +
               "\nType=1\nCase=" + IntToText((d - 1) / 5 + 1) + "\nphysCells=" + IntToText(dev.firstCell) +
               ", " + IntToText(dev.lastCell) + "\n";
    }
    std::ofstream(dir / "OxvinaNT.Ini") << ini;
    sim::RegisterSimBackend(plant);
    TIniFile file((dir / "OxvinaNT.Ini").string());
    std::string error;
    auto backend = usb::CreateBackend(file, &error);
    if (!backend) {
        std::fprintf(stderr, "bench_sync: %s\n", error.c_str());
        return 1;
    }
    BenchRows rows;
    double parallel = 0, sequential = 0;
    {
        TOxvina ox(backend);
        ox.setHomeDir(dir.string());
        ox.setRows(&rows);
        ox.Init(file);
        for (int c = 1; c <= 120; ++c)
            cells()[c].State = cs_Running;
        auto measure = [&](bool inParallel) {
            rows.row.reset(clk.now());
            clk.jumpMs(static_cast<std::int64_t>(gapMin) * 60000);
            plant->advance();
            ox.setParallelPoll(inParallel);
            const auto t0 = std::chrono::steady_clock::now();
            ox.resumeAfterStart(true);
            if (!ox.readBackNow(24LL * 3600 * 1000))
                std::fprintf(stderr, "bench_sync: not every queue was read back\n");
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        };
        // Empty queues first, so both runs read exactly one gap.
        ox.setParallelPoll(true);
        ox.readBackNow(600 * 1000);
        parallel = measure(true);
        sequential = measure(false);
    }
    std::printf("read-back of a %d min gap (%d entries per device) on 20 data devices, real-time delays\n",
                gapMin, gapMin * 20);
    std::printf("devices of different bridges at the same time: %.1f s\n", parallel);
    std::printf("one device after another (list order):        %.1f s\n", sequential);
    std::printf("ratio parallel/sequential: %.3f (goal <= 0.2)\n", parallel / sequential);
    setClock(nullptr);
    std::filesystem::remove_all(dir);
    return 0;
}
