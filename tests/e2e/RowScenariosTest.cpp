// Whole-plant scenarios with a real row: the controller measures on the simulated plant through its
// timers, stores its rows' slots, stops, crashes and restarts, and the stored counters are compared
// with the plant's ground truth (impulses each cell delivered since it was started).
#include "PlantController.h"

#include "EngineLink.h"
#include "Lifecycle.h"
#include "RowList.h"

#include "IniFile.h"
#include "NumTools.h"
#include "StringTools.h"

#include <filesystem>
#include <map>

using namespace oxv;
using namespace oxv::test;

namespace {

class RowScenarioTest : public PlantController {
protected:
    void TearDown() override {
        if (controller)
            controller->abandon();
        PlantController::TearDown();
    }

    void start(const std::string& parameter = "") {
        startController(parameter);
        config().DataRoot = home.file("data");
        // On a manual clock parallel polls gain nothing; the threaded test runs them in parallel.
        controller->oxvina()->setParallelPoll(false);
    }

    // A row with cells from..to, measuring every hour for two days.
    void startRow(int from, int to, const std::function<void(TRow&)>& configure = {}) {
        std::lock_guard lock(rows().mutex());
        TRow& row = *rows().FindByUniqueNr(rows().AddRow(0));
        row.Name = "E2E";
        for (int c = from; c <= to; ++c) {
            row.AddCell(c, "cell " + IntToText(c), 250, 0, 0, kNoReal, kNoReal, kNoReal);
            base[c] = plant->impulses(c);
        }
        stopped.clear();
        row.extDuration = 2;
        row.extDurationUnit = 2;
        row.extInterval = 1;
        row.extIntervalUnit = 1;
        if (configure)
            configure(row);
        StartRow(row, false);
        for (int i = 1; i <= row.NrCells; ++i)
            StartCell(row, i, -1);
        rows().Save(false);
        rowNr = row.UniqueNr;
    }
    TRow& row() {
        TRow* r = rows().FindByUniqueNr(rowNr);
        EXPECT_NE(r, nullptr);
        return *r;
    }
    // Impulses of cell c since its start; after stopAndReadLastSlot, those up to the stop (the
    // shutdown's exchanges let clock time pass).
    long truth(int c) { return (stopped.count(c) ? stopped[c] : plant->impulses(c)) - base[c]; }

    // Polls until the poll has seen every data device's newest tact, so that counter and plant stand
    // at the same moment.
    // Ticks until every data device's queue is read back and its newest tact polled.
    void settle() {
        for (int i = 0; i < 5000; ++i) {
            bool same = true;
            for (int n = 1; n <= 2; ++n) {
                const auto& d = controller->oxvina()->devices().device(n);
                const auto& rb = controller->oxvina()->readBackOf(n);
                same = same && rb.ledger.known() && rb.ledger.complete();
                plant->withDevice(d.SerialNr, [&](sim::TSimDevice& s) {
                    same = same && s.tactCounter() == d.lastTactNr.load();
                });
            }
            if (same)
                return;
            clk.advanceMs(700);
            controller->oxvina()->mmTimerCallback();
        }
        FAIL() << "the queues were not read back";
    }
    // Orderly stop after settling; the last slot is stored by the stop. Returns the last stored
    // counters by cell.
    // The plant is held while the controller stops: the stop's exchanges let clock time pass after
    // a device's last reading (other bridges' workers still read), and a tact in that time would
    // count in the ground truth but in no slot of this run (cells 7-12 one short, now and then,
    // where every tact carries an impulse and timing is slow, as under AddressSanitizer).
    std::map<int, int> stopAndReadLastSlot() {
        settle();
        plant->setHeld(true);
        controller->stop();
        stopped.clear();
        for (int c = 1; c <= 12; ++c)
            stopped[c] = plant->impulses(c);
        std::map<int, int> last;
        {
            std::lock_guard lock(rows().mutex());
            TRow& r = row();
            EXPECT_EQ(r.iRTV_lastSaved, r.iRTV);
            for (int s = 1; s <= r.NrCells; ++s)
                last[r.RowCells[s].CellNr] = r.RowCells[s].Values[r.iRTV].O2;
        }
        controller->shutdown();
        controller.reset();
        plant->setHeld(false);
        return last;
    }
    void expectCountsMatchTruth(const std::map<int, int>& last) {
        for (const auto& [c, counter] : last) {
            EXPECT_GT(truth(c), 0) << "cell " << c;
            EXPECT_EQ(counter, truth(c)) << "cell " << c;
        }
    }
    std::string messageText() {
        std::string all;
        for (const auto& m : messages().FillMessageGrid())
            all += m + "\n";
        return all;
    }

    // Killed without its shutdown afterSlot seconds after a cycle has stored its slot (tests below).
    void crashRun(double afterSlot) {
        start();
        startRow(1, 12);
        // Cell 1 doses at every tact, so any tact counted twice or missed shows.
        plant->withDevice("OXV12D01", [](sim::TSimDevice& d) { d.pos[1].model.blankMgPerDay = 100000; });
        run(10 * 3600);
        const int slots0 = [&] {
            std::lock_guard lock(rows().mutex());
            return row().iRTV;
        }();
        while ([&] {
            std::lock_guard lock(rows().mutex());
            return row().iRTV == slots0;
        }())
            run(1);
        run(afterSlot);
        std::map<int, int> unstored;
        int slots = 0;
        std::string dataFile;
        {
            std::lock_guard lock(rows().mutex());
            slots = row().iRTV;
            dataFile = row().dataFileName();
            for (int s = 1; s <= row().NrCells; ++s) {
                const TRowCell& rc = row().RowCells[s];
                unstored[rc.CellNr] = cells()[rc.CellNr].Count.load() - rc.Values[slots].O2;
            }
        }
        const std::string before = readFile(dataFile);
        controller->abandon();
        controller.reset();
        plantRuns(5 * 3600);
        start();
        {
            std::lock_guard lock(rows().mutex());
            ASSERT_EQ(row().State, 4);
            EXPECT_GE(row().iRTV_lastLoaded, slots);
        }
        EXPECT_EQ(readFile(dataFile).compare(0, before.size(), before), 0) << "the data file was rewritten";
        run(9 * 3600);
        expectCountsMatchTruth(stopAndReadLastSlot());
        if (afterSlot == 0)
            EXPECT_EQ(unstored[1], 0);
        else
            EXPECT_GT(unstored[1], 500); // half an hour of tacts
    }

    // A data device off the bus for checksAway device checks (tests below); messages is the number
    // of "down" and of "up again" messages expected.
    void deviceOffTheBus(double checksAway, int messages) {
        start();
        startRow(1, 12);
        plant->withDevice("OXV12D02", [](sim::TSimDevice& d) {
            for (int p = 1; p <= 6; ++p)
                d.pos[static_cast<std::size_t>(p)].model.blankMgPerDay = 100000;
        });
        run(3600);
        controller->oxvina()->devices().device(2).maxUSBErrorCount = 3;
        plant->setFault("OXV12D02", sim::TSimFault::Absent, true);
        run(checksAway * config().DeviceCheckTimer_mSec / 1000.0);
        plant->setFault("OXV12D02", sim::TSimFault::Absent, false);
        run(3600);
        const std::string text = messageText();
        auto occurrences = [&text](const std::string& what) {
            int n = 0;
            for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(occurrences("is down."), messages) << text;
        EXPECT_EQ(occurrences("is up again."), messages) << text;
        expectCountsMatchTruth(stopAndReadLastSlot());
    }

    std::map<int, long> base;
    std::map<int, long> stopped; // impulses at the last stop
    int rowNr = 0;
};

TEST_F(RowScenarioTest, measureDay_lastSlotEqualsGroundTruth) {
    start();
    startRow(1, 12);
    run(24 * 3600);
    const auto last = stopAndReadLastSlot();
    ASSERT_EQ(last.size(), 12u);
    expectCountsMatchTruth(last);
}

TEST_F(RowScenarioTest, orderlyRestart_syncFillsGapAndCountsMatch) {
    start();
    startRow(1, 12);
    run(10 * 3600);
    stopController();
    plantRuns(5 * 3600);
    start();
    int lastValid = kNoInt;
    {
        std::lock_guard lock(rows().mutex());
        ASSERT_EQ(row().State, 4);
        lastValid = row().lastValidTemp;
        // The slots filled by the synchronisation lie within the scatter around the last valid
        // temperature.
        TRow& r = row();
        int filled = 0;
        for (int k = 1; k <= r.iRTV; ++k) {
            const double hoursIn = (r.RTV[k].t - r.Start) * 24.0;
            if (hoursIn <= 10.05 || hoursIn > 15.0)
                continue;
            ++filled;
            EXPECT_GE(r.RTV[k].T, lastValid - 15) << k;
            EXPECT_LE(r.RTV[k].T, lastValid + 14) << k;
        }
        EXPECT_GE(filled, 4);
    }
    ASSERT_NE(lastValid, kNoInt);
    run(9 * 3600);
    expectCountsMatchTruth(stopAndReadLastSlot());
}

// A cell that doses at every tact: a tact between the last poll and the stop's clearing of the
// queues, or between the read-back at start-up and the first poll (while the cells are set up),
// would be missing from its counter.
TEST_F(RowScenarioTest, restart_tactsDuringCellSetUpAreCounted) {
    start();
    startRow(1, 12);
    plant->withDevice("OXV12D01", [](sim::TSimDevice& d) { d.pos[1].model.blankMgPerDay = 100000; });
    run(1800);
    stopController(); // without settling: the stop itself reads the tacts since the last poll
    plantRuns(600);
    // Slower exchanges: setting up the cells takes several tacts.
    TIniFile(home.file("OxvinaNT.Ini")).writeInteger("Oxvina", "DelayBetweenFT_Write_Read", 250);
    start();
    settle();
    for (int c = 1; c <= 12; ++c)
        EXPECT_EQ(cells()[c].Count.load(), truth(c)) << "cell " << c;
    EXPECT_GT(truth(1), 800);
}

// Killed without its shutdown afterSlot seconds after a cycle has stored its slot. Nothing stored
// is lost and the gap is filled from the queues. What the polls counted after the last stored slot
// was acknowledged to the devices, which dropped it from their queues: the count journal brings it
// back, so the counters equal the ground truth.
TEST_F(RowScenarioTest, crashJustAfterSlot_nothingLostAndCountsMatch) {
    crashRun(0);
}

TEST_F(RowScenarioTest, crashBetweenSlots_journalRestoresUnstoredCounts) {
    crashRun(1800);
}

// Two crashes in a row, the second soon after the restart (before the row's next slot): the journal
// of the first crash must not be counted twice, nor what the restart read from the queues be lost.
TEST_F(RowScenarioTest, twoCrashesInARow_countsMatch) {
    start();
    startRow(1, 12);
    plant->withDevice("OXV12D01", [](sim::TSimDevice& d) { d.pos[1].model.blankMgPerDay = 100000; });
    run(10 * 3600 + 1800);
    controller->abandon();
    controller.reset();
    plantRuns(1200);
    start();
    run(600);
    controller->abandon();
    controller.reset();
    plantRuns(300);
    start();
    settle();
    for (int c = 1; c <= 12; ++c)
        EXPECT_EQ(cells()[c].Count.load(), truth(c)) << "cell " << c;
    run(3 * 3600);
    expectCountsMatchTruth(stopAndReadLastSlot());
}

// An orderly stop leaves the journal in place; the restart must not add it to what the stop stored.
TEST_F(RowScenarioTest, orderlyRestartWithJournal_noDoubleCount) {
    start();
    startRow(1, 12);
    plant->withDevice("OXV12D01", [](sim::TSimDevice& d) { d.pos[1].model.blankMgPerDay = 100000; });
    run(10 * 3600 + 1800);
    const std::string journal = home.file("OxvinaNT.Counts");
    stopController();
    ASSERT_TRUE(std::filesystem::exists(journal));
    plantRuns(1200);
    start();
    settle();
    for (int c = 1; c <= 12; ++c)
        EXPECT_EQ(cells()[c].Count.load(), truth(c)) << "cell " << c;
    run(2 * 3600);
    expectCountsMatchTruth(stopAndReadLastSlot());
}

// A data device off the bus for checksAway device checks: its cells dose at every tact, so every
// tact of the gap that the queue read-back missed would show in the counters. With a maximum error
// count of 3 the device is reported down after three checks; a loss shorter than that is never
// reported, yet its tacts are read from the queue all the same.
TEST_F(RowScenarioTest, dataDeviceOffForThreeChecks_downUpResyncAndCountsMatch) {
    deviceOffTheBus(3.5, 1);
}

TEST_F(RowScenarioTest, dataDeviceOffForOneCheck_noMessagesQueueReadAndCountsMatch) {
    deviceOffTheBus(1.5, 0);
}

TEST_F(RowScenarioTest, leakAndTank_cellHeldAfterAlarmHoursAndTankLowPostedOnce) {
    start();
    config().DefPrzO2Imp = 50;
    for (int c = 1; c <= 12; ++c)
        cells()[c].O2TankMaxImp = 2000;
    startRow(1, 6, [](TRow& r) {
        r.bO2LeakageAlarm = true;
        r.AlarmCount = 95;
        r.AlarmHours = 1;
    });
    // Cell 3 leaks: an impulse at every tact.
    plant->withDevice("OXV12D01", [](sim::TSimDevice& d) { d.pos[3].model.blankMgPerDay = 100000; });
    run(3 * 3600);
    const std::string text = messageText();
    EXPECT_NE(text.find("Row E2E: Cell 3 suspended due to alarm condition !"), std::string::npos) << text;
    EXPECT_EQ(text.find("Cell 1 suspended"), std::string::npos);
    {
        std::lock_guard lock(rows().mutex());
        EXPECT_EQ(row().RowCells[3].State, cs_O2Held);
        EXPECT_EQ(row().RowCells[1].State, cs_Running);
    }
    auto count = [&text](const std::string& what) {
        int n = 0;
        for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("O2-Tank low for cell(s): "), 1) << text;
    stopController();
}

// A running row that stores no slot for three storage intervals raises the alarm once, whatever
// the cause (here a plan that never comes due), and says so when it stores slots again; a row that
// stores its slots never raises it.
TEST_F(RowScenarioTest, runningRowWithoutSlotsForThreeIntervals_raisesTheAlarmOnce) {
    start();
    startRow(1, 6);
    run(3.5 * 3600);
    EXPECT_EQ(messageText().find("no slot stored since"), std::string::npos) << messageText();
    EXPECT_FALSE(controller->oxvina()->supervision().alarmRaised());
    {
        std::lock_guard lock(rows().mutex());
        row().NextCycle = clk.now() + 365; // damage: the next slot a year ahead
    }
    run(2.5 * 3600);
    EXPECT_EQ(messageText().find("no slot stored since"), std::string::npos) << "only two intervals";
    run(1.0 * 3600);
    auto posted = [this](const std::string& what) {
        const std::string text = messageText();
        int n = 0;
        for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
            ++n;
        return n;
    };
    const std::string text = messageText();
    ASSERT_EQ(posted("Meas.series E2E: no slot stored since"), 1) << text;
    EXPECT_NE(text.find("(3 storage intervals of 60.0 min)"), std::string::npos) << text;
    EXPECT_TRUE(controller->oxvina()->supervision().alarmRaised());
    EXPECT_NE(controller->oxvina()->supervision().alarmText().find("no slot stored since"),
              std::string::npos);
    run(2 * 3600);
    EXPECT_EQ(posted("no slot stored since"), 1) << "posted once";
    {
        std::lock_guard lock(rows().mutex());
        row().NextCycle = clk.now();
    }
    run(600);
    EXPECT_NE(messageText().find("Meas.series E2E stores its slots again."), std::string::npos)
        << messageText();
    stopController();
}

} // namespace

namespace {

// The trace folder's files and their size in all.
std::uintmax_t traceBytes(const std::string& dbg) {
    std::uintmax_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dbg))
        if (e.is_regular_file() && e.path().extension() == ".Dbg")
            n += e.file_size();
    return n;
}

class FlappingDeviceTest : public RowScenarioTest {
protected:
    std::string extraIni() const override { return "\n[Trace]\nMaxFileMB=1\nMaxTotalMB=3\n"; }
};

} // namespace

// A device answering garbage for five hours drops and comes back again and again: one message when
// it goes, one when it is back, one when it is steady again; only its own queue is read back after
// each return; the trace stays under its limit; nothing is lost.
TEST_F(FlappingDeviceTest, garbageForFiveHours_fewMessagesTraceUnderItsLimitNothingLost) {
    start();
    startRow(1, 12);
    run(3600);
    const int before = static_cast<int>(messages().FillMessageGrid().size());
    plant->setFault("OXV12D01", sim::TSimFault::Garbage, true);
    run(5 * 3600);
    plant->setFault("OXV12D01", sim::TSimFault::Garbage, false);
    run(3600);
    const auto all = messages().FillMessageGrid();
    int ofDevice = 0, ofOther = 0;
    for (int i = 0; i < static_cast<int>(all.size()) - before; ++i) { // newest first
        ofDevice += all[static_cast<std::size_t>(i)].find("Cell 1-6") != std::string::npos;
        ofOther += all[static_cast<std::size_t>(i)].find("Cell 7-12") != std::string::npos;
    }
    EXPECT_GE(ofDevice, 2);
    EXPECT_LE(ofDevice, 4);
    EXPECT_EQ(ofOther, 0); // the other device is never read back for it
    EXPECT_LE(traceBytes(home.file("Dbg")), 3u << 20);
    expectCountsMatchTruth(stopAndReadLastSlot());
}

// A cell held a minute before a crash stays held after the restart (the row file said so at once),
// and counts nothing until it is continued.
TEST_F(RowScenarioTest, cellHeldThenCrash_staysHeldAfterTheRestart) {
    start();
    startRow(1, 12);
    run(1800);
    {
        std::lock_guard lock(rows().mutex());
        SuspendCell(row(), row().SlotOfCell(3), true, true);
    }
    run(60);
    controller->abandon();
    controller.reset();
    plantRuns(600);
    start();
    EXPECT_TRUE(IsO2HeldCellState(cells()[3].State.load()));
    bool active = true;
    plant->withDevice("OXV12D01", [&](sim::TSimDevice& d) { active = d.pos[3].active; });
    EXPECT_FALSE(active);
    run(1800);
    settle();
    for (int c = 1; c <= 12; ++c)
        EXPECT_EQ(cells()[c].Count.load(), truth(c)) << "cell " << c;
}
