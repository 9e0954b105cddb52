// Crash recovery with real processes on the libftdi path: a plant process (oxvina-tool sim-plant on
// the demo plant), the headless controller (OxvinaNT --demo --headless, its home set to
// Backend=libftdi) with the emulated FT232R bridges loaded by LD_PRELOAD, the demo series of 12
// cells at 1-minute slots. The controller is killed with SIGKILL again and again, at random moments,
// during its start-up (and so its read-back of the queues) and around slot times, and started again;
// once the watchdog (Oxvina_Monitor) restarts it from the stale live file. At the end it stops in
// order and every data file on disk is held against the plant's ground truth slot by slot
// (tools/SimFileCheck.h): no impulse off, no line missing, torn or doubled.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace oxv::test {

struct TCrashCycleOptions {
    int cycles = 3;
    unsigned seed = 1;
    std::string workDir;    // made anew (its contents are removed first)
    std::string tool;       // oxvina-tool
    std::string controller; // OxvinaNT
    std::string monitor;    // Oxvina_Monitor
    std::string emulator;   // the emulated bridges' library (LD_PRELOAD)
    std::string demoFiles;  // demo12.ini, demo12-OxvinaNT.Ini, OxvinaNT.Txt
    int watchdogCycle = 2;  // the cycle whose restart is the watchdog's (0: none)
    int finalSlots = 2;     // the last run lasts until this many slots are on disk
    // The moments of the first cycles' kills (the others are drawn): in the start-up, at a slot time,
    // while running.
    enum Kind { StartUp, SlotTime, Running };
    std::vector<Kind> kinds;
};

struct TCrashCycleResult {
    int cycles = 0, startUpKills = 0, slotKills = 0, randomKills = 0, watchdogRestarts = 0;
    int files = 0, faultyFiles = 0, faults = 0, slots = 0;
    long impulsesOff = 0;
    std::string error; // the run could not be made
    bool clean() const {
        return error.empty() && files > 0 && faultyFiles == 0 && faults == 0 && impulsesOff == 0;
    }
};

// Runs the cycles, one line per cycle and the file check to out.
TCrashCycleResult RunCrashCycles(const TCrashCycleOptions& options, std::FILE* out);

} // namespace oxv::test
