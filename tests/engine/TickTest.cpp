// The measuring tick against a scripted data device (literal poll answers) and the demo plant.
#include "EngineFixture.h"

#include "NumTools.h"
#include "Wait.h"

using namespace oxv;
using namespace oxv::test;

namespace {

// Builds one poll answer in which bit 0 of the mask stands for position 1, so mask 3 reports
// impulses for cells 1 and 2. PollAnswer(5, 1) carries "cv=5;1" and six manometer fields of 100.
// The manometer value goes to all six positions alike; the tests use 5 for a closed manometer and
// 100 for an open one.
std::string PollAnswer(int tact, int mask, int manometer = 100) {
    std::string s = "V1;T;1;1;1;1;1;1;nCC;cv=" + IntToText(tact) + ";" + IntToText(mask) + ";0;63;AD";
    for (int p = 1; p <= 6; ++p)
        s += ";500";
    s += ";MAN";
    for (int p = 1; p <= 6; ++p)
        s += ";" + IntToText(manometer);
    return s + "#";
}

} // namespace

class TickTest : public EngineFixture {
protected:
    // The bridge answers every read-back with "1", "Z#" with a current ident, and the poll from the
    // script (the last entry repeats).
    void script(std::vector<std::string> answers) {
        polls = std::move(answers);
        bridge->respond = [this](const std::string& cmd) -> std::string {
            if (cmd == "V1#") {
                if (polls.empty())
                    return "";
                const std::string a = polls.front();
                if (polls.size() > 1)
                    polls.erase(polls.begin());
                const auto cv = a.find("cv=");
                if (cv != std::string::npos)
                    tact = TextToInt(a.substr(cv + 3, a.find(';', cv) - cv - 3));
                return a;
            }
            if (cmd == "Z#")
                return "Z=OXV/USB V1.4.1#";
            // The device's tact counter is the last one reported; its queue is empty (the missed
            // tacts are gone).
            if (cmd == "S#")
                return "S=" + IntToText(tact) + "#";
            if (cmd == "F3#")
                return "F3=0#";
            if (cmd.size() >= 2 && std::isupper(static_cast<unsigned char>(cmd[0])))
                return cmd.substr(0, cmd.size() - 1) + "=1#";
            return "";
        };
    }
    void SetUp() override {
        EngineFixture::SetUp();
        buildOnBridge();
        config().Manometer_maxClosedCount = 3;
        script({});
        startCells(1, 6);
        device().errorCode = 0;
        device().lastTactNr = 4;
    }
    usb::TOXVDeviceListEntry& device() { return ox->devices().device(1); }
    std::vector<std::string> polls;
    int tact = 0;
};

// The second report of tact 5 adds nothing. Tact 7 skips 6, which is traced, but its mask 3 still
// counts: cell 1 reaches 2 and cell 2 reaches 1. The rows are updated on all three ticks, the
// repeated one included.
TEST_F(TickTest, sameTactTwice_countsOnce_andMissedBeatIsTraced) {
    script({PollAnswer(5, 1), PollAnswer(5, 1), PollAnswer(7, 3)});
    for (int i = 0; i < 3; ++i)
        ox->mmTimerCallback();
    EXPECT_EQ(cells()[1].Count.load(), 2);
    EXPECT_EQ(cells()[2].Count.load(), 1);
    EXPECT_EQ(cells()[1].O2TankActImp.load(), 2);
    EXPECT_EQ(device().lastTactNr.load(), 7);
    EXPECT_EQ(tracedContaining("Tact#(currDev)/(lastPC)=7/5   --> missed a beat"), 1);
    EXPECT_EQ(rows.updates, 3);
}

// Only a report that was read is acknowledged: "o#" makes the device drop its queue up to the
// reported tact, so after an answer that cannot be read the tacts stay queued for the next poll.
TEST_F(TickTest, unreadableAnswer_notAcknowledged) {
    const std::vector<std::string> unreadable = {
        "V1;T;1;1;1;1;1;1;nCC;cv=6;x;0;63;AD;500#", // fields garbled, end mark there
        "V1;T;1;1;1;1;1;1;nCC;cv=6;1;0;6",          // cut: no end mark
        "V1;T;1;1;1;1;1;1;nCC;#",                   // no data block
    };
    for (const auto& answer : unreadable) {
        SCOPED_TRACE(answer);
        script({answer});
        // Emptied for each answer so that the count of "o#" covers this poll alone.
        bridge->commands.clear();
        ox->mmTimerCallback();
        EXPECT_EQ(std::count(bridge->commands.begin(), bridge->commands.end(), "o#"), 0);
        // Two of the answers carry tact 6; had one been accepted, the last tact would have moved
        // on from 4.
        EXPECT_EQ(device().lastTactNr.load(), 4);
    }
    script({PollAnswer(5, 1)});
    bridge->commands.clear();
    ox->mmTimerCallback();
    EXPECT_EQ(std::count(bridge->commands.begin(), bridge->commands.end(), "o#"), 1);
}

// Three polls with the manometer at 5 reach the limit of 3 set in SetUp and cause one "v#". The
// fourth poll reads 100, and the closed count ends at 0 without a second restart.
TEST_F(TickTest, manometerClosedForMaxCount_restartsDeviceOnce) {
    script({PollAnswer(5, 0, 5), PollAnswer(6, 0, 5), PollAnswer(7, 0, 5), PollAnswer(8, 0, 100)});
    for (int i = 0; i < 4; ++i)
        ox->mmTimerCallback();
    int restarts = 0;
    for (const auto& c : bridge->commands)
        restarts += c == "v#";
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(tracedContaining(
                  "restartet due to manometer reaching man_maxClosedCount (3) for cell(s) 1, 2, 3, 4, 5, 6."),
              1);
    EXPECT_EQ(cells()[1].ManometerClosedCount.load(), 0);
}

// Every answer offers an impulse for cell 1 with the manometer closed, so only the elapsed time
// can end the wait. At 599 s the cell still waits; at 601 s, past the limit of 600, it is forced
// to start. The final count of 1 shows that impulses seen while waiting are not added afterwards.
TEST_F(TickTest, waitForZero_startsCountingWhenManometerOpensOrAfterMaxWait) {
    config().max_CellWaitForZero_sec = 600;
    cells()[1].WaitForZero = 1;
    std::vector<std::string> answers;
    for (int t = 5; t < 400; ++t)
        answers.push_back(PollAnswer(t, 1, 5));
    script(answers);
    ox->mmTimerCallback();
    EXPECT_EQ(cells()[1].Count.load(), 0);
    clk.advanceSeconds(599);
    ox->mmTimerCallback();
    EXPECT_EQ(cells()[1].Count.load(), 0);
    clk.advanceSeconds(2);
    ox->mmTimerCallback();
    EXPECT_EQ(cells()[1].Count.load(), 1);
    EXPECT_EQ(tracedContaining("forced to start due to max_CellWaitForZero_sec"), 1);
}

// The impulse of tact 5 is lost to the count, not deferred: after tact 6 the cell stands at 1, not
// 2.
TEST_F(TickTest, rowWaitingForAllCells_countsOnlyWhenAllStarted) {
    rows.rows[kRow].bCountAfterAllCellsStarted = true;
    script({PollAnswer(5, 1), PollAnswer(6, 1)});
    ox->mmTimerCallback();
    EXPECT_EQ(cells()[1].Count.load(), 0);
    rows.rows[kRow].bAllCellsStarted = true;
    ox->mmTimerCallback();
    EXPECT_EQ(cells()[1].Count.load(), 1);
}

TEST_F(TickTest, emptyAnswers_sixInARowGiveErrorEighteen) {
    struct Case {
        int empties;
        int code;
    } cases[] = {{5, 0}, {6, usb::FT_COMMUNICATION_HANGS}};
    for (const auto& c : cases) {
        // Both values are reset for each case; otherwise the five empty answers of the first case
        // would carry over into the second.
        device().errorCode = 0;
        device().emptyAnswerCount = 0;
        script({});
        for (int i = 0; i < c.empties; ++i)
            ox->mmTimerCallback();
        EXPECT_EQ(device().errorCode.load(), c.code) << c.empties;
    }
}

TEST_F(TickTest, notRunningOrDeviceAccess_tickOnlyCounts) {
    script({PollAnswer(5, 1)});
    runState().deviceAccess = true;
    ox->mmTimerCallback();
    // Released before running is cleared, so that each tick is held back by one condition alone.
    runState().deviceAccess = false;
    runState().running = false;
    ox->mmTimerCallback();
    EXPECT_EQ(ox->tickNumber(), 2);
    EXPECT_EQ(cells()[1].Count.load(), 0);
    EXPECT_EQ(rows.updates, 0);
}

// A value above the last one is replaced by the last one, even when that is 0: last 500 with input
// 501 stores 500. A lower value is stored as it is. With -1 as the last value the input 300 is
// taken although it is higher.
TEST_F(TickTest, analogueCO2_riseIsReplacedFallIsStored) {
    struct Case {
        int last;
        double input;
        int stored;
    } cases[] = {{500, 501, 500}, {500, 499, 499}, {0, 1, 0}, {-1, 300, 300}};
    for (const auto& c : cases) {
        cells()[2].aiCO2_last = c.last;
        ox->SetCellCO2(2, c.input);
        EXPECT_EQ(cells()[2].aiCO2.load(), c.stored) << c.last << " " << c.input;
    }
}

// The demo plant: an hour of ticks counts exactly the impulses the plant generated.
class PlantTickTest : public EngineFixture {};

TEST_F(PlantTickTest, hourOfTicks_countsEqualGroundTruth) {
    buildOnPlant();
    startCells(1, 12);
    ox->StartTimers(false);
    runFor(3600);
    settle();
    // Guards the comparison below, which would also hold if the plant had generated nothing.
    EXPECT_GT(plant->impulses(6), 0);
    for (int c = 1; c <= 12; ++c) {
        EXPECT_EQ(cells()[c].Count.load(), plant->impulses(c)) << "cell " << c;
    }
    EXPECT_NEAR(ox->devices().lastCaseTemp(), 21.5, 1e-9);
    ox->StopTimers();
}

// Fifty ticks of 2 s move the clock by 100 s, past the one-minute log interval, so both the tank
// file and a temperature line are due. The log writes a decimal comma.
TEST_F(PlantTickTest, everyFiftiethTick_writesTankFileAndTempLog) {
    buildOnPlant("[Oxvina]\nLogTemp(min)=1\n");
    config().LogTemp_min = 1;
    startCells(1, 2);
    for (int i = 0; i < 50; ++i) {
        clk.advanceMs(2000);
        ox->mmTimerCallback();
    }
    EXPECT_NE(readFile(ox->tankFile()).find("C1="), std::string::npos);
    const std::string log = readFile(ox->tempLogFile());
    EXPECT_EQ(log.substr(0, 6), "d/t;1\r");
    EXPECT_NE(log.find(";21,5\r\n"), std::string::npos) << log;
}

// The callback runs for all twelve cells, though only 2 and 9 have an owner. Cell 9 is position 3
// of the second device. Here the bit number equals the position, so the masks are 1 << 2 and 1 <<
// 3, unlike the poll mask, where position 1 is bit 0.
TEST_F(PlantTickTest, cellSetUp_twelveCells_storesAfterSixthAndTwelfth) {
    buildOnPlant();
    rows.rows[kRow] = TCellRowInfo{true, "R1", 4, 15};
    for (int c : {2, 9}) {
        cells()[c].Owner = kRow;
        cells()[c].State = cs_Running;
    }
    std::vector<int> seen;
    ox->setUpCells([&](int cell) { seen.push_back(cell); });
    EXPECT_EQ(seen.size(), 12u);
    int stores = 0;
    for (const char* serial : {"OXV12D01", "OXV12D02"})
        plant->withDevice(serial, [&](sim::TSimDevice& d) {
            stores += d.storeCount;
            EXPECT_EQ(d.activeMask(), std::string(serial) == "OXV12D01" ? 1 << 2 : 1 << 3) << serial;
        });
    EXPECT_EQ(stores, 2);
    plant->withDevice("OXV12D01", [](sim::TSimDevice& d) { EXPECT_EQ(d.pos[2].tact, 5); });
}

// A cell whose oxygen is held stays held across a restart: the start-up leaves it inactive in its
// device; a cell with only CO2 held counts oxygen and is activated.
TEST_F(PlantTickTest, cellSetUp_heldCellsStayInactive) {
    buildOnPlant();
    rows.rows[kRow] = TCellRowInfo{true, "R1", 4, 15};
    const std::pair<int, int> states[] = {
        {2, cs_Running}, {3, cs_O2Held}, {4, cs_Suspended}, {5, cs_CO2Held}};
    for (const auto& [c, state] : states) {
        cells()[c].Owner = kRow;
        cells()[c].State = state;
    }
    ox->setUpCells({});
    plant->withDevice("OXV12D01", [](sim::TSimDevice& d) {
        // Cells 2 and 5 are active, giving 4 + 32 = 36; the suspended cell 4 stays out just as the
        // oxygen-held cell 3 does.
        EXPECT_EQ(d.activeMask(), (1 << 2) | (1 << 5));
        EXPECT_EQ(d.pos[5].tact, 5);
    });
}

// The timer thread takes part in clock time; the test drives the clock as an actor itself, so time
// moves only when the test lets it (a timer alone would run through its periods at once).
TEST(PeriodicTimer, manualClock_threadFiresAsClockAdvances_withoutOverlap) {
    test::TestClock clk;
    std::atomic<int> inside{0}, maxInside{0}, calls{0};
    {
        const ClockActor driver;
        TPeriodicTimer t;
        t.start(2000, [&] {
            const int n = ++inside;
            maxInside = std::max(maxInside.load(), n);
            ++calls;
            --inside;
        });
        for (int i = 0; i < 5; ++i) {
            clk.advanceMs(2000);
            // The timer thread makes its call at the time it came due; this thread waits on the
            // clock meanwhile, which lets no further time pass while the call is due.
            EXPECT_TRUE(test::waitUntil("call " + std::to_string(i + 1) + " of the timer",
                                        [&] { return calls.load() >= i + 1; }));
        }
        t.stop();
    }
    EXPECT_EQ(calls.load(), 5);
    EXPECT_EQ(maxInside.load(), 1);
}
