// The full plant on the libftdi path: 20 data devices (120 cells) and 4 case controls served by a
// plant server (sim/PlantServer.h, their answers at their lines' speed) over the emulated FT232R
// bridges (tests/ft232r, linked in) under the real libftdi1, with the protocol's delays in real time.
// Prints the median tick as a fraction of mmTimerInt (goal <= 0.25), parallel and sequential poll,
// and the read-back of a gap (default one hour) with the bridges served at the same time against one
// after another (goal <= 0.2).
// Usage: bench_ftdi [ticks] [gap minutes]   (default 7, 60)
#include "BenchSyncRows.h"
#include "Oxvina.h"
#include "PlantServer.h"

#include "Backends.h"
#include "Cells.h"
#include "Clock.h"
#include "Config.h"
#include "IniFile.h"
#include "NumTools.h"
#include "RunState.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace oxv;

namespace {

// Times each callback with the steady clock, so the figures are real elapsed time whatever clock
// the program itself was given. The callback runs directly on the calling thread, one tick
// straight after the other, with no timer between them. ticks must be at least 1, because an empty
// list has no last or middle element; main raises its argument to 1 for this.
double medianTickMs(TOxvina& ox, int ticks, double* slowest = nullptr) {
    std::vector<double> ms;
    for (int i = 0; i < ticks; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        ox.mmTimerCallback();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    // The sort above puts the longest tick last.
    if (slowest)
        *slowest = ms.back();
    // With 7 ticks this is index 3, the true middle; with an even count it is the upper of the two
    // middle values, for example index 1 of 2.
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, so such an argument counts as 1 and not as the
    // default.
    const int ticks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int gapMin = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    // Program time is moved by hand through this clock, so a gap of an hour needs no hour of
    // waiting.
    JumpClock clk;
    setClock(&clk);
    const auto dir =
        std::filesystem::temp_directory_path() / ("oxv-bench-ftdi-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    auto plant = std::make_shared<sim::TSimPlant>();
    std::string ini =
        "[Oxvina]\nCells=120\nFT_Baudrate=115200\n[FT232R]\nBackend=libftdi\n[USB]\nDevices=24\n";
    for (int d = 1; d <= 24; ++d) {
        sim::TSimDevice dev;
        // Devices 1 to 20 carry cells, 21 to 24 are the case controls.
        const bool data = d <= 20;
        dev.serial = (data ? "BD" : "BC") + IntToText(d, 2);
        dev.type = data ? 1 : 2;
        dev.baud = data ? 115200 : 9600;
        dev.queueCapacity = 1000000;
        if (data) {
            // Six cells per device without holes: device 3 gets cells 13 to 18, device 20 gets 115
            // to 120.
            dev.firstCell = (d - 1) * 6 + 1;
            dev.lastCell = dev.firstCell + 5;
            for (int p = 1; p <= 6; ++p) {
                auto& pos = dev.pos[static_cast<std::size_t>(p)];
                pos.cell = dev.firstCell + p - 1;
                pos.active = true;
                pos.tact = 1;
                pos.model.ultimateMg = 50;
                pos.model.ratePerDay = 0.5;
            }
        }
        plant->addDevice(dev);
        // Five data devices share a case with one control: devices 1 to 5 and 21 give case 1,
        // devices 16 to 20 and 24 give case 4.
        ini += "[USBDevice-" + IntToText(d) + "]\nSerialNr=" + dev.serial + "\nType=" + IntToText(dev.type) +
               "\nCase=" + IntToText(data ? (d - 1) / 5 + 1 : d - 20) + "\n";
        if (data)
            ini += "physCells=" + IntToText(dev.firstCell) + ", " + IntToText(dev.lastCell) + "\n";
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // TIniFile opens it.
    std::ofstream(dir / "OxvinaNT.Ini") << ini;
    sim::TPlantServer server(plant);
    const std::string socket = "/tmp/oxv-bench-ftdi-" + std::to_string(::getpid()) + ".sock";
    std::string error;
    if (!server.listen(socket, &error)) {
        std::fprintf(stderr, "bench_ftdi: %s\n", error.c_str());
        return 1;
    }
    // The server is started and its socket path put into the environment before the backend is
    // created.
    server.start();
    ::setenv("OXV_FT232R_PLANT", socket.c_str(), 1);
    TIniFile file((dir / "OxvinaNT.Ini").string());
    auto backend = usb::CreateBackend(file, &error);
    if (!backend) {
        std::fprintf(stderr, "bench_ftdi: %s\n", error.c_str());
        return 1;
    }
    // Declared outside the block below because ox keeps a pointer to it and must be destroyed
    // first.
    BenchRows rows;
    double parallel = 0, sequential = 0, slowest = 0, rbParallel = 0, rbSequential = 0;
    int period = 0;
    {
        TOxvina ox(backend);
        ox.setHomeDir(dir.string());
        ox.setRows(&rows);
        ox.Init(file);
        // With fewer bridges the times would describe a smaller plant, so the run ends here.
        if (ox.devices().nUSBDevices() != 24) {
            std::fprintf(stderr, "bench_ftdi: %d bridges found, not 24\n", ox.devices().nUSBDevices());
            return 1;
        }
        // Starts the row at the present time, jumps over the gap and lets the plant catch up
        // before the stopwatch starts. Only resuming and reading back are timed, not the making of
        // the entries. The cast keeps the product in 64 bits; in int it would overflow above 35791
        // minutes.
        auto readBack = [&](bool inParallel) {
            rows.row.reset(clk.now());
            clk.jumpMs(static_cast<std::int64_t>(gapMin) * 60000);
            plant->advance();
            ox.setParallelPoll(inParallel);
            const auto t0 = std::chrono::steady_clock::now();
            ox.resumeAfterStart(true);
            // An incomplete read-back is only reported on stderr; its time still enters the ratio.
            if (!ox.readBackNow(24LL * 3600 * 1000))
                std::fprintf(stderr, "bench_ftdi: not every queue was read back\n");
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        };
        // Empty queues first, so both runs read exactly one gap.
        for (int c = 1; c <= 120; ++c)
            cells()[c].State = cs_Running;
        ox.setParallelPoll(true);
        ox.readBackNow(600 * 1000);
        rbParallel = readBack(true);
        rbSequential = readBack(false);

        for (int c = 1; c <= 120; ++c)
            cells()[c].WaitForZero = 0;
        // Set for the tick measurements only, after both read-backs, and cleared before ox is
        // destroyed.
        runState().running = true;
        period = config().mmTimerInt;
        ox.setParallelPoll(true);
        parallel = medianTickMs(ox, ticks, &slowest);
        ox.setParallelPoll(false);
        sequential = medianTickMs(ox, ticks);
        runState().running = false;
    }
    std::printf(
        "libftdi path: 20 data devices + 4 case controls on emulated FT232R bridges, real-time delays\n");
    std::printf("tick, %d ticks each, mmTimerInt %d ms\n", ticks, period);
    // The medians are doubles, so dividing by the int period keeps the fraction.
    std::printf("parallel poll:   median %.1f ms = %.3f of mmTimerInt (goal <= 0.25)\n", parallel,
                parallel / period);
    std::printf("parallel poll:   slowest tick %.1f ms = %.3f of mmTimerInt\n", slowest, slowest / period);
    std::printf("sequential poll: median %.1f ms = %.3f of mmTimerInt\n", sequential, sequential / period);
    // The entry count is calculated, not counted: 60 minutes give 1200.
    std::printf("read-back of a %d min gap (%d entries per device)\n", gapMin, gapMin * 20);
    std::printf("bridges at the same time: %.1f s\n", rbParallel);
    std::printf("one after another:        %.1f s\n", rbSequential);
    // Below 1 means the parallel way is faster; 3 s against 20 s gives 0.150. The goals are only
    // printed and do not change the exit code.
    std::printf("ratio parallel/sequential: %.3f (goal <= 0.2)\n", rbParallel / rbSequential);
    server.stop();
    // Takes back the pointer to clk before clk goes out of scope.
    setClock(nullptr);
    std::filesystem::remove_all(dir);
    return 0;
}
