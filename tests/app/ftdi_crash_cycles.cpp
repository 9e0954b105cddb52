// ftdi_crash_cycles CYCLES [SEED] [WORKDIR]: the kill -9 cycles of CrashCycles.h on the libftdi
// path, one line per cycle, the file check and a summary; exit 0 when every data file equals the
// plant's ground truth. make soak runs it with 100 cycles.
#include "CrashCycles.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2 || std::atoi(argv[1]) < 1) {
        std::fputs("Usage: ftdi_crash_cycles CYCLES [SEED] [WORKDIR]\n", stderr);
        return 2;
    }
    oxv::test::TCrashCycleOptions o;
    o.cycles = std::atoi(argv[1]);
    o.seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1;
    o.workDir = argc > 3 ? argv[3] : "/tmp/oxv-ftdi-crash-cycles";
    o.watchdogCycle = o.cycles / 2 + 1;
    o.tool = OXV_TOOL_BIN;
    o.controller = OXVINANT_BIN;
    o.monitor = OXV_MONITOR_BIN;
    o.emulator = OXV_FT232R_EMU;
    o.demoFiles = OXV_DEMO_FILES;
    const auto r = oxv::test::RunCrashCycles(o, stdout);
    std::printf("Summary: %d kill -9 cycles, %d watchdog restart(s); impulses off %ld; file faults %d; %s\n",
                r.cycles, r.watchdogRestarts, r.impulsesOff, r.faults + r.faultyFiles,
                r.clean() ? "clean" : (r.error.empty() ? "FAILED" : ("FAILED: " + r.error).c_str()));
    return r.clean() ? 0 : 1;
}
