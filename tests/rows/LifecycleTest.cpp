/*
 * Drives measuring series from start to stop on a simulated clock and checks what each step leaves
 * in memory, in the data file, in the messages and at the recorded hardware. A test builds a row,
 * starts it, sets cell counts, moves the clock and calls UpdateAll, which takes a slot when a
 * cycle is due or forced. Counts must be set before that call, because the slot stores what the
 * cells hold at that moment. Slots and a row's cells are numbered from 1, while cells() and
 * SetCount take physical cell numbers. A row's State is 4 while it runs and 7 once it has stopped.
 */
#include "LifecycleFixture.h"

#include <cerrno>
#include <cmath>
#include <filesystem>

namespace oxv::test {
namespace {

// Times are in days, so a second is 1/86400 and the hourly interval below is 1/24.
constexpr double kSec = 1.0 / 86400.0;

class LifecycleTest : public LifecycleFixture {};

// The first slot falls 60 s after the start and the others an hour apart, at minutes 1, 61 and so
// on to 1381. The next would be due at minute 1441, but the series ends at minute 1440 and takes
// its 25th slot there.
TEST_F(LifecycleTest, dayRowWithHourlyInterval_takesOneSlotPerHourAndStopsAtItsEnd) {
    TRow& row = newRow("Sludge", {3, 4});
    row.extDuration = 1;
    row.extDurationUnit = 2;
    row.extInterval = 1;
    row.extIntervalUnit = 1;
    startAll(row);
    EXPECT_DOUBLE_EQ(row.intDuration, 1.0);
    EXPECT_DOUBLE_EQ(row.intInterval, 1.0 / 24);
    // One place for each of the 24 planned slots and 1000 to spare.
    EXPECT_EQ(row.RTVSize, 24 + 1000);
    ASSERT_EQ(cells()[3].State.load(), cs_Running);
    const std::vector<std::string> started{"tact 3", "active 3", "store 3", "tact 4", "active 4", "store 4"};
    EXPECT_EQ(m_commands.log, started);
    m_commands.log.clear();

    // Starts with one unused element, so that index k is slot k.
    std::vector<std::pair<int, int>> expected(1); // counts of cells 3 and 4 at each new slot
    // The limit of 1500 minutes lies past the end at 1440, so a row that fails to stop ends the
    // loop and is caught by the State check.
    for (int minute = 1; minute <= 25 * 60 && row.State == 4; ++minute) {
        m_clock.advanceMs(60 * 1000);
        // The counts differ every minute and between the two cells, so a value stored in the wrong
        // slot or for the wrong cell shows up below.
        cells().SetCount(3, minute);
        cells().SetCount(4, 2 * minute);
        const int before = row.iRTV;
        rows().UpdateAll(false);
        if (row.iRTV != before)
            expected.emplace_back(minute, 2 * minute);
    }
    ASSERT_EQ(row.State, 7);
    EXPECT_FALSE(row.bActive);
    ASSERT_EQ(row.iRTV, 25); // 24 hourly slots and the last one at the end
    EXPECT_NEAR(row.RTV[1].t, row.Start + 60 * kSec, 1e-9);
    EXPECT_NEAR(row.RTV[24].t, row.Start + 60 * kSec + 23.0 / 24, 1e-9);
    for (int k = 1; k <= 25; ++k) {
        EXPECT_EQ(row.RowCells[1].Values[static_cast<std::size_t>(k)].O2,
                  expected[static_cast<std::size_t>(k)].first);
        EXPECT_EQ(row.RowCells[2].Values[static_cast<std::size_t>(k)].O2,
                  expected[static_cast<std::size_t>(k)].second);
        EXPECT_EQ(row.RTV[static_cast<std::size_t>(k)].T, 215);
    }
    EXPECT_TRUE(messaged("Stopped meas. series Sludge, Reason: test duration reached (end "));
    EXPECT_EQ(row.RowCells[1].State, cs_Stopped);
    EXPECT_EQ(cells()[3].State.load(), cs_Free);
    EXPECT_NE(std::find(m_commands.log.begin(), m_commands.log.end(), "inactive 4"), m_commands.log.end());
    EXPECT_EQ(m_host.listChanged, 1);
    // The data file has the header and one line per slot; the row list was saved.
    const std::string data = readFile(row.dataFileName());
    EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 26);
    EXPECT_NE(readFile(rows().fileName()).find("Name=Sludge"), std::string::npos);
}

// The first cycle comes 60 s after the start unless the meter is present and the row measures CO2.
// Then, with the delays set here, it takes 12 s per cell: 48 s for four cells, 24 s for two.
TEST_F(LifecycleTest, firstCycleOffset_dependsOnTheMeterAndItsCO2Cells) {
    struct Case {
        bool cdm;
        bool withCO2;
        int cellCount;
        double seconds;
    } cases[] = {{false, false, 4, 60},
                 {false, true, 4, 60},
                 {true, false, 4, 60},
                 {true, true, 4, 48},
                 {true, true, 2, 24}};
    for (const Case& c : cases) {
        // The cases share one fixture, so the rows and cells of the case before are cleared first.
        rows().clear();
        cells().resetAll(0);
        config().CDM_Present = c.cdm;
        config().CDM_MUX_Sample_Delay = 1;
        config().CDM_Sample_ReadDisplay_Delay = 5;
        config().CDM_ReadDisplay_Read_Delay = 1;
        TRow& row = c.cellCount == 4 ? newRow("R", {1, 2, 3, 4}) : newRow("R", {1, 2});
        row.withCO2 = c.withCO2;
        StartRow(row, true);
        EXPECT_NEAR((row.NextCycle - row.Start) / kSec, c.seconds, 1e-6) << c.cdm << c.withCO2 << c.cellCount;
        EXPECT_EQ(row.State, 4);
        EXPECT_TRUE(row.bActive);
    }
    // The counter runs on through all five cases; 3 matches the number of cases with the meter,
    // including the one without CO2.
    EXPECT_EQ(m_host.cdmForced, 3);
    EXPECT_TRUE(messaged("Started meas. series R"));
    EXPECT_TRUE(traced("Starting row R; NextCycle="));
}

// Slots 1 and 2 are taken in the normal way, then a cycle is forced. After 500 ms it overwrites
// slot 2, so iRTV stays 2; after 2000 ms it adds slot 3.
TEST_F(LifecycleTest, forcedCycle_reusesTheSlotWithinOneSecondOnly) {
    struct Case {
        int afterMs;
        int slots;
    } cases[] = {{500, 2}, {2000, 3}};
    for (const Case& c : cases) {
        rows().clear();
        cells().resetAll(0);
        TRow& row = newRow("R", {1});
        startAll(row);
        m_clock.advanceMs(60 * 1000);
        rows().UpdateAll(false);
        m_clock.advanceMs(3600 * 1000);
        rows().UpdateAll(false);
        ASSERT_EQ(row.iRTV, 2);
        m_clock.advanceMs(c.afterMs);
        cells().SetCount(1, 77);
        rows().UpdateAll(true);
        EXPECT_EQ(row.iRTV, c.slots) << c.afterMs;
        EXPECT_EQ(row.RowCells[1].Values[static_cast<std::size_t>(row.iRTV)].O2, 77);
        // A reused slot takes the time of the forced cycle as well as the new count.
        EXPECT_NEAR(row.RTV[static_cast<std::size_t>(row.iRTV)].t, m_clock.now(), 1e-9);
        EXPECT_TRUE(row.Saved);
    }
}

// The late cell joins when slot 2 already exists, and the forced cycle 500 ms later reuses that
// slot instead of adding one. The cell's values must still reach index 2, although no new slot
// made room for them.
TEST_F(LifecycleTest, cellAddedToRunningRow_getsRoomInAReusedSlot) {
    TRow& row = newRow("R", {1});
    startAll(row);
    m_clock.advanceMs(60 * 1000);
    rows().UpdateAll(false);
    m_clock.advanceMs(3600 * 1000);
    rows().UpdateAll(false);
    // AddCell returns the cell's place in the row, which is what StartCell takes.
    const int slot = row.AddCell(2, "late", 250, 0, 0, kNoReal, kNoReal, kNoReal);
    StartCell(row, slot, -1);
    cells().SetCount(2, 5);
    m_clock.advanceMs(500);
    rows().UpdateAll(true);
    ASSERT_EQ(row.iRTV, 2);
    EXPECT_EQ(row.RowCells[2].Values[2].O2, 5);
}

// A data file that cannot be written: each slot stays in memory with the counts of its own time,
// the failure is posted once per episode and its end once, and the first write that works appends
// every slot not on disk, in order, each once.
TEST_F(LifecycleTest, unwritableDataFile_keepsSlotsWithTheirOwnCountsUntilWritten) {
    TRow& row = newRow("R", {1});
    startAll(row);
    const std::string dir = row.DataDir;
    int count = 0;
    // Each call takes one slot and raises the count by one, so slot k must hold count k; the final
    // loop relies on this.
    auto cycle = [&] {
        cells().SetCount(1, ++count);
        m_clock.advanceMs(3600 * 1000);
        rows().UpdateAll(false);
    };
    auto occurrences = [this](const std::string& part) {
        int n = 0;
        for (const auto& m : messages().FillMessageGrid())
            n += m.find(part) != std::string::npos ? 1 : 0;
        return n;
    };
    // The first round fails slots 1 and 2, before any slot is on disk. The second takes slot 3
    // normally and fails slots 4 and 5, so the run ends with five slots.
    for (int failAt : {1, 4}) { // the first slot, and a later one
        while (row.iRTV < failAt - 1)
            cycle();
        // A plain file takes the folder's name, so that opening the data file inside it fails with
        // "Not a directory". What was already written waits in the renamed folder.
        std::filesystem::rename(dir, dir + ".away");
        writeFile(dir, "not a folder");
        // Read before the cycles, since each of them moves NextCycle on. A slot bears the time it
        // was due, not the later time at which the update ran.
        const TDateTime due = row.NextCycle;
        cycle();
        cycle(); // a second slot while the file still cannot be written
        EXPECT_FALSE(row.Saved);
        EXPECT_EQ(row.iRTV, failAt + 1);
        EXPECT_EQ(row.iRTV_lastSaved, failAt - 1);
        EXPECT_NEAR(row.RTV[static_cast<std::size_t>(failAt)].t, due, 1e-9);
        EXPECT_NEAR(row.NextCycle, due + 2 * row.intInterval, 1e-9);
        ASSERT_EQ(DataFilesInError(), std::vector<std::string>{row.dataFileName()});
        std::filesystem::remove(dir);
        std::filesystem::rename(dir + ".away", dir);
        rows().UpdateAll(false); // no cycle due: the slots kept are written
        EXPECT_TRUE(row.Saved);
        EXPECT_EQ(row.iRTV_lastSaved, row.iRTV);
        EXPECT_TRUE(DataFilesInError().empty());
    }
    // Four slots failed, but in two episodes, hence two messages.
    EXPECT_EQ(occurrences("Cannot write the data of series R to " + row.dataFileName() + ": Not a directory"),
              2);
    EXPECT_EQ(occurrences("The data of series R are written to " + row.dataFileName() + " again"), 2);
    // Every slot once, in order, each with the count of its own time.
    const std::string data = readFile(row.dataFileName());
    ASSERT_EQ(std::count(data.begin(), data.end(), '\n'), 1 + row.iRTV);
    // Skips the header line.
    std::size_t pos = data.find('\n') + 1;
    for (int k = 1; k <= row.iRTV; ++k) {
        const std::size_t eol = data.find('\n', pos);
        EXPECT_EQ(data.substr(pos, eol - pos), row.dataLine(k)) << "slot " << k;
        EXPECT_EQ(row.RowCells[1].Values[static_cast<std::size_t>(k)].O2, k) << "slot " << k;
        pos = eol + 1;
    }
}

// The abort of a series on a full disk: its last slot stays in memory, the series stops in order,
// and the row list writes the slot once the disk has room again.
TEST_F(LifecycleTest, abortOnFullDisk_stopsTheRowAndWritesItsLastSlotLater) {
    TRow& row = newRow("Full", {1, 2});
    startAll(row);
    cells().SetCount(1, 7);
    m_clock.advanceMs(3600 * 1000);
    rows().UpdateAll(false);
    ASSERT_EQ(row.iRTV_lastSaved, 1);
    // The fault function holds a reference to this local, so setting it to 0 later ends the fault
    // without installing another function.
    int err = ENOSPC;
    SetDataFileWriteFault([&err](const std::string&) { return err; });
    cells().SetCount(1, 9);
    m_clock.advanceMs(60 * 1000);
    // The forced cycle takes slot 2 and cannot write it. It must not throw, so that the stop after
    // it still runs.
    EXPECT_NO_THROW(Update(row, true));
    StopRow(row, "aborted");
    EXPECT_EQ(row.State, 7);
    EXPECT_EQ(row.iRTV, 2);
    EXPECT_EQ(row.iRTV_lastSaved, 1);
    EXPECT_TRUE(messaged("Disk full: cannot write the data of series Full to " + row.dataFileName()));
    // The row has stopped by now, yet the list update still tries to write its pending slot.
    rows().UpdateAll(false);
    EXPECT_EQ(row.iRTV_lastSaved, 1) << "still full";
    err = 0;
    rows().UpdateAll(false);
    // Must be reached before err goes out of scope. The checks since the fault was set are
    // EXPECTs, which carry on after a failure; an ASSERT among them could return and leave the
    // function with a dead reference.
    SetDataFileWriteFault(nullptr);
    EXPECT_EQ(row.iRTV_lastSaved, 2);
    const std::string data = readFile(row.dataFileName());
    EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 1 + 2) << data;
    // 9 is the count set while the disk was full, so the late write used the slot's own value.
    EXPECT_NE(data.find(";9;"), std::string::npos) << data;
}

// Four cells of one row part ways before the first slot: 1 runs, 2 is suspended, 3 is cancelled
// and 4 is stopped directly. All then get new counts, so the slot shows whose count is still
// stored: 10 and 20 for the first two, not 30 or 40 for the others.
TEST_F(LifecycleTest, heldCancelledAndStoppedCells_storeTheirO2Fields) {
    TRow& row = newRow("R", {1, 2, 3, 4});
    row.withCO2 = true;
    startAll(row);
    SuspendCell(row, 2, true, true);
    CancelCell(row, 3, true);
    StopCell(row, 4, clock().now());
    EXPECT_EQ(row.RowCells[2].State, cs_Suspended);
    EXPECT_EQ(row.RowCells[3].State, cs_Cancelled);
    EXPECT_EQ(row.RowCells[4].State, cs_Stopped);
    // Only the suspended cell reaches the host's deactivateCell; cancelling and stopping do not.
    EXPECT_EQ(m_host.deactivated, std::vector<int>{2});
    EXPECT_TRUE(messaged("Row R: Cell 2 (O2&CO2) suspended !"));
    EXPECT_TRUE(messaged("Row R: Cell 3 stopped !"));
    for (int nr = 1; nr <= 4; ++nr)
        cells().SetCount(nr, 10 * nr);
    // A temperature of 0 goes into the slot as it is but does not replace the last valid one,
    // which stays at 200.
    m_host.temperature = 0;
    row.lastValidTemp = 200;
    m_clock.advanceMs(60 * 1000);
    rows().UpdateAll(false);
    ASSERT_EQ(row.iRTV, 1);
    EXPECT_EQ(row.RowCells[1].Values[1].O2, 10);
    EXPECT_EQ(row.RowCells[2].Values[1].O2, 20);
    // The cell stopped on its own: the slot after its stop holds what it had counted (0 then), the
    // next ones nothing.
    EXPECT_EQ(row.RowCells[3].Values[1].O2, 0);
    EXPECT_EQ(row.RowCells[4].Values[1].O2, kNoInt);
    EXPECT_EQ(row.RTV[1].T, 0);
    EXPECT_EQ(row.lastValidTemp, 200);
    m_clock.advanceMs(3600 * 1000);
    rows().UpdateAll(false);
    ASSERT_EQ(row.iRTV, 2);
    EXPECT_EQ(row.RowCells[3].Values[2].O2, kNoInt);
    // Continuing the held cell makes it run again.
    UnSuspendCell(row, 2, true, true);
    EXPECT_EQ(row.RowCells[2].State, cs_Running);
    EXPECT_TRUE(messaged("Row R: Cell 2 (O2&CO2) continued !"));
}

// The first cancel leaves cell 6 running, so the row goes on; the second leaves none, and the row
// stops itself with its own reason.
TEST_F(LifecycleTest, cancellingTheLastRunningCell_stopsTheRow) {
    TRow& row = newRow("Last", {5, 6});
    startAll(row);
    CancelCell(row, 1, false);
    EXPECT_EQ(row.State, 4);
    CancelCell(row, 2, false);
    EXPECT_EQ(row.State, 7);
    EXPECT_TRUE(messaged("Stopped meas. series Last, Reason: all cells stopped"));
    EXPECT_TRUE(traced("Request to stop row Last, Reason: all cells stopped"));
    EXPECT_EQ(cells()[5].State.load(), cs_Free);
}

// A cell with only its O2 held still counts as active: unlike in the test above, cancelling the
// other cell does not stop the row. The later stop turns the held cell to stopped but leaves the
// cancelled one as it was.
TEST_F(LifecycleTest, heldCells_keepTheRowRunningAndAreStoppedWithIt) {
    TRow& row = newRow("Held", {7, 8});
    row.withCO2 = true;
    startAll(row);
    SuspendCell(row, 2, true, false); // O2 held only
    EXPECT_EQ(row.RowCells[2].State, cs_O2Held);
    CancelCell(row, 1, false);
    EXPECT_EQ(row.State, 4);
    StopRow(row, "btnStartStopRowClick");
    EXPECT_EQ(row.State, 7);
    EXPECT_EQ(row.RowCells[1].State, cs_Cancelled);
    EXPECT_EQ(row.RowCells[2].State, cs_Stopped);
    EXPECT_EQ(cells()[8].Owner.load(), 0);
}

// Both cases set the meter and the analogue readings, so CDM_Present alone decides which is
// stored. With the meter, 8.0 is kept as 8000000, in millionths, and the start value goes to
// LF0.r; without it, the raw 500 is kept and the start value goes to LF0.i. The start field not
// used stays at -1.
TEST_F(LifecycleTest, co2Paths_storeMeterAndAnalogueValues) {
    struct Case {
        bool meter;
        int lf;
        int lf0i;
        double lf0r;
    } cases[] = {{true, 8000000, -1, 10.0}, {false, 500, 500, -1.0}};
    for (const Case& c : cases) {
        rows().clear();
        cells().resetAll(0);
        config().CDM_Present = c.meter;
        TRow& row = newRow("C", {9});
        row.withCO2 = true;
        startAll(row);
        TCell& cell = cells()[9];
        cell.LF_0 = 10.0;
        cell.LF = 8.0;
        cell.T = 20.5;
        cell.aiCO2 = 500;
        m_clock.advanceMs(3600 * 1000);
        rows().UpdateAll(false);
        const TRowCell& rc = row.RowCells[1];
        EXPECT_EQ(rc.Values[1].LF, c.lf);
        EXPECT_EQ(rc.LF0.i, c.lf0i);
        EXPECT_DOUBLE_EQ(rc.LF0.r, c.lf0r);
        if (!c.meter) {
            EXPECT_EQ(cell.aiCO2_start.load(), 500);
        }
        // A missing reading repeats the previous slot's value.
        cell.LF = -1.0;
        // Both sources are set to -1, so neither path has a reading.
        cell.aiCO2 = -1;
        rows().UpdateAll(true);
        m_clock.advanceMs(3600 * 1000);
        rows().UpdateAll(false);
        // Looks at the newest slot through iRTV, so the check does not depend on how many slots
        // the forced cycle and the due one added.
        EXPECT_EQ(rc.Values[static_cast<std::size_t>(row.iRTV)].LF, c.lf);
    }
}

} // namespace
} // namespace oxv::test
