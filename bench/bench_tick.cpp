// Tick of a full plant in real time: 20 data devices (120 cells) and 4 case controls on the
// simulated plant with the default delays. Prints the median tick wall time as a fraction of the
// timer period for the parallel poll (the controller's way) and for the sequential reference.
// Usage: bench_tick [ticks]   (default 7 per variant)
#include "Oxvina.h"
#include "SimBackend.h"

#include "Backends.h"
#include "Cells.h"
#include "Clock.h"
#include "Config.h"
#include "IniFile.h"
#include "NumTools.h"
#include "RunState.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace oxv;

namespace {

// Median and slowest tick; every third tick also reads the case temperatures.
double medianTickMs(TOxvina& ox, int ticks, double* slowest = nullptr) {
    std::vector<double> ms;
    for (int i = 0; i < ticks; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        // The callback is called directly and the next one follows at once, without waiting out
        // the timer period, so a tick here begins as soon as the one before it has returned.
        ox.mmTimerCallback();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    // After the ascending sort the last entry is the slowest tick. It exists only if at least one
    // tick ran, which main guarantees by raising the count to 1.
    if (slowest)
        *slowest = ms.back();
    // With an even count this is the upper of the two middle values: for 4 ticks it is ms[2], the
    // third fastest.
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, so such an argument ends as a single tick and
    // not as the default 7.
    const int ticks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const auto dir =
        std::filesystem::temp_directory_path() / ("oxv-bench-tick-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    auto plant = std::make_shared<sim::TSimPlant>();
    std::string ini = "[Oxvina]\nCells=120\nFT_Baudrate=115200\n[FT232R]\nBackend=sim\n[USB]\nDevices=24\n";
    for (int d = 1; d <= 24; ++d) {
        sim::TSimDevice dev;
        // Devices 1 to 20 carry the cells, 21 to 24 are the case controls. Devices=24 in the ini
        // text must match this loop's end.
        const bool data = d <= 20;
        dev.serial = (data ? "BD" : "BC") + IntToText(d, 2);
        dev.type = data ? 1 : 2;
        dev.baud = data ? 115200 : 9600;
        if (data) {
            // Six cells in a row per device: device 3 gets 13 to 18, device 20 gets 115 to 120.
            dev.firstCell = (d - 1) * 6 + 1;
            dev.lastCell = dev.firstCell + 5;
            for (int p = 1; p <= 6; ++p) {
                // Positions are counted from 1, so index 0 of pos is left alone. Position 2 of
                // device 3 holds cell 14.
                dev.pos[static_cast<std::size_t>(p)].cell = dev.firstCell + p - 1;
                dev.pos[static_cast<std::size_t>(p)].active = true;
                dev.pos[static_cast<std::size_t>(p)].tact = 1;
                dev.pos[static_cast<std::size_t>(p)].model.ultimateMg = 50;
                dev.pos[static_cast<std::size_t>(p)].model.ratePerDay = 0.5;
            }
        }
        plant->addDevice(dev);
        // The section repeats the serial, type and cells of the simulated device, so both sides
        // must change together. Five data devices share a case (1 to 5 in case 1, 16 to 20 in case
        // 4), and controls 21 to 24 take cases 1 to 4.
        ini += "[USBDevice-" + IntToText(d) + "]\nSerialNr=" + dev.serial + "\nType=" + IntToText(dev.type) +
               "\nCase=" + IntToText(data ? (d - 1) / 5 + 1 : d - 20) + "\n";
        if (data)
            ini += "physCells=" + IntToText(dev.firstCell) + ", " + IntToText(dev.lastCell) + "\n";
    }
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before TIniFile reads it.
    std::ofstream(dir / "OxvinaNT.Ini") << ini;
    sim::RegisterSimBackend(plant);
    TIniFile file((dir / "OxvinaNT.Ini").string());
    std::string error;
    auto backend = usb::CreateBackend(file, &error);
    if (!backend) {
        std::fprintf(stderr, "bench_tick: %s\n", error.c_str());
        return 1;
    }
    double parallel = 0, sequential = 0;
    {
        TOxvina ox(backend);
        ox.setHomeDir(dir.string());
        ox.Init(file);
        // The cells are set running by hand; no series is started here.
        for (int c = 1; c <= 120; ++c) {
            cells()[c].State = cs_Running;
            cells()[c].WaitForZero = 0;
        }
        runState().running = true;
        const int period = config().mmTimerInt;
        ox.setParallelPoll(true);
        double slowest = 0;
        parallel = medianTickMs(ox, ticks, &slowest);
        // The same TOxvina serves both variants, so only the poll mode differs in the setup.
        ox.setParallelPoll(false);
        sequential = medianTickMs(ox, ticks);
        runState().running = false;
        std::printf("tick of 20 data devices + 4 case controls, %d ticks each, mmTimerInt %d ms\n", ticks,
                    period);
        std::printf("parallel poll:   median %.1f ms = %.3f of mmTimerInt (goal <= 0.25)\n", parallel,
                    parallel / period);
        std::printf(
            "parallel poll:   slowest tick (with the case temperatures) %.1f ms = %.3f of mmTimerInt\n",
            slowest, slowest / period);
        std::printf("sequential poll: median %.1f ms = %.3f of mmTimerInt\n", sequential,
                    sequential / period);
        std::printf("ratio parallel/sequential: %.3f\n", parallel / sequential);
        // The tick's share of the count journal: one rewrite of 120 running cells after a change,
        // and the check when nothing changed.
        constexpr int kWrites = 500;
        const auto w0 = std::chrono::steady_clock::now();
        // Each pass changes one count first, so that the journal has something new to write; the
        // time of IncCount is included. The cell number wraps after 120: i = 119 gives cell 120, i
        // = 120 cell 1 again.
        for (int i = 0; i < kWrites; ++i) {
            cells().IncCount(1 + i % 120);
            ox.journalCounts();
        }
        const auto w1 = std::chrono::steady_clock::now();
        // No count has changed since the last call above, so this loop times the check alone.
        for (int i = 0; i < kWrites; ++i)
            ox.journalCounts();
        const auto w2 = std::chrono::steady_clock::now();
        std::printf("count journal: rewrite (120 cells) %.1f us, unchanged check %.2f us\n",
                    std::chrono::duration<double, std::micro>(w1 - w0).count() / kWrites,
                    std::chrono::duration<double, std::micro>(w2 - w1).count() / kWrites);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
