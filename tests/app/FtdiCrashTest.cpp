// Crash recovery with real processes on the libftdi path (CrashCycles.h), the short case (about 90 s
// of real time: the series' first slot is a minute after its start): a kill in the start-up, one
// while running whose restart is the watchdog's (and that controller killed too), one at the first
// slot's time, then a run past it; every data file on disk equals the plant's ground truth. The
// long runs: ftdi_crash_cycles in make soak.
#include "CrashCycles.h"
#include "TempDir.h"

#include <gtest/gtest.h>

namespace oxv::test {

TEST(FtdiCrashRecovery, killedAtRandomMomentsAndByTheWatchdogsRestart_filesEqualGroundTruth) {
    TempDir dir;
    TCrashCycleOptions o;
    o.cycles = 3;
    o.seed = 7;
    o.watchdogCycle = 2;
    o.kinds = {TCrashCycleOptions::StartUp, TCrashCycleOptions::Running, TCrashCycleOptions::SlotTime};
    o.finalSlots = 1;
    o.workDir = dir.file("run");
    o.tool = OXV_TOOL_BIN;
    o.controller = OXVINANT_BIN;
    o.monitor = OXV_MONITOR_BIN;
    o.emulator = OXV_FT232R_EMU;
    o.demoFiles = OXV_DEMO_FILES;
    const TCrashCycleResult r = RunCrashCycles(o, stdout);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.cycles, 3);
    EXPECT_EQ(r.watchdogRestarts, 1);
    EXPECT_EQ(r.files, 1);
    EXPECT_GE(r.slots, 1);
    EXPECT_EQ(r.startUpKills, 1);
    EXPECT_EQ(r.slotKills, 1);
    EXPECT_EQ(r.faults, 0);
    EXPECT_EQ(r.impulsesOff, 0);
}

} // namespace oxv::test
