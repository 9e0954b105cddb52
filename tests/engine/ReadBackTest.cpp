// The read-back of what the polls did not count, on the demo plant (and on plants of other shapes)
// with a fake row side, and on a scripted bridge with literal queue bytes.
#include "EngineFixture.h"

#include "CountJournal.h"
#include "NumTools.h"

#include <filesystem>

using namespace oxv;
using namespace oxv::test;

namespace {

std::size_t queueOf(sim::TSimPlant& plant, const std::string& serial) {
    std::size_t n = 0;
    plant.withDevice(serial, [&](sim::TSimDevice& d) { n = d.queueSize(); });
    return n;
}

} // namespace

// Each case runs with the devices of different bridges read at the same time and one after another.
class ReadBackTest : public EngineFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        buildOnPlant();
        ox->setParallelPoll(GetParam());
        startCells(1, 12);
        auto r = std::make_unique<FakeSyncRow>();
        r->nr = kRow;
        r->start = clk.now();
        r->intervalSec = 600;
        for (int c = 1; c <= 12; ++c)
            r->cellNrs.push_back(c);
        row = r.get();
        rows.syncRows.push_back(std::move(r));
    }
    // The controller was away for seconds: its start-up, then the ticks until every queue is read.
    void restartAfter(double seconds) {
        clk.advanceSeconds(seconds);
        ox->resumeAfterStart(true);
        ASSERT_TRUE(ox->readBackNow(3600 * 1000)) << "not every queue was read";
    }
    FakeSyncRow* row = nullptr;
};

TEST_P(ReadBackTest, gapOfTwoHours_everySlotHoldsWhatWasDosedUpToItsTime) {
    restartAfter(2 * 3600);
    ASSERT_GE(row->iRTV(), 12);
    for (int c = 1; c <= 12; ++c) {
        const auto times = plant->impulseTimes(c);
        for (int k = 1; k <= row->iRTV(); ++k) {
            const TDateTime t = row->slotTime(k);
            // Within a tact of the slot's time (the device's tacts are 3 s).
            const auto upTo = [&](double s) {
                return static_cast<int>(std::upper_bound(times.begin(), times.end(), t + s / 86400.0) -
                                        times.begin());
            };
            EXPECT_GE(row->counter(c, k), upTo(-3)) << "cell " << c << " slot " << k;
            EXPECT_LE(row->counter(c, k), upTo(3)) << "cell " << c << " slot " << k;
        }
        EXPECT_EQ(cells()[c].Count.load(), plant->impulses(c)) << "cell " << c;
        EXPECT_EQ(cells()[c].O2TotalCount.load(), plant->impulses(c));
    }
    // Read and acknowledged: nothing uncounted is left in the devices.
    EXPECT_LE(queueOf(*plant, "OXV12D01"), 1u);
    EXPECT_LE(queueOf(*plant, "OXV12D02"), 1u);
}

// A read-back of days takes many ticks; the other device is polled in every one of them.
TEST_P(ReadBackTest, longQueue_otherDevicePolledEveryPeriodMeanwhile) {
    ox->resumeAfterStart(true);
    ASSERT_TRUE(ox->readBackNow(60 * 1000));
    plant->setFault("OXV12D01", sim::TSimFault::Absent, true);
    ox->StartTimers(false);
    // Device 1 away for a day: its queue holds 28,800 tacts.
    const std::int64_t day = 24LL * 3600 * 1000;
    for (std::int64_t t = 0; t < day; t += 250) {
        clk.advanceMs(250);
        ox->pumpTimers();
        if (t % 5000 == 0)
            ox->DeviceCheckTimerTimer();
    }
    plant->setFault("OXV12D01", sim::TSimFault::Absent, false);
    int worstLag = 0;
    bool readBack = false;
    for (int i = 0; i < 4 * 3600 && !readBack; ++i) {
        clk.advanceMs(250);
        ox->pumpTimers();
        if (i % 20 == 0)
            ox->DeviceCheckTimerTimer();
        // Device 2's poll never falls behind its tact counter by more than a period's tacts.
        int tact2 = 0;
        plant->withDevice("OXV12D02", [&](sim::TSimDevice& d) { tact2 = d.tactCounter(); });
        worstLag = std::max(worstLag, tact2 - ox->devices().device(2).lastTactNr.load());
        const auto& rb = ox->readBackOf(1);
        readBack = rb.ledger.known() && rb.ledger.complete() && rb.polled;
    }
    ox->StopTimers();
    ASSERT_TRUE(readBack);
    // Tacts come every 3 s, polls every 2 s: one poll late by a period is two tacts behind.
    EXPECT_LE(worstLag, 2);
    for (int c = 1; c <= 6; ++c)
        EXPECT_EQ(cells()[c].Count.load(), plant->impulses(c)) << "cell " << c;
}

// A device that does not answer (half answers, garbage, silence) keeps its queue; the other is read.
TEST_P(ReadBackTest, deviceWithoutAnswer_keepsItsQueueAndOthersAreRead) {
    for (const auto fault : {sim::TSimFault::HalfAnswer, sim::TSimFault::Garbage, sim::TSimFault::Silent}) {
        SCOPED_TRACE(sim::FaultName(fault));
        plant->setFault("OXV12D01", fault, true);
        clk.advanceSeconds(900);
        const std::size_t queuedBefore = queueOf(*plant, "OXV12D01");
        ASSERT_GT(queuedBefore, 0u);
        ox->resumeAfterStart(true);
        ox->readBackNow(30 * 1000);
        EXPECT_GE(queueOf(*plant, "OXV12D01"), queuedBefore); // nothing dropped
        for (int c = 7; c <= 12; ++c)
            EXPECT_EQ(cells()[c].Count.load(), plant->impulses(c)) << "cell " << c;
        plant->setFault("OXV12D01", fault, false);
        ox->devices().device(1).errorCode = 0;
        ox->devices().device(1).emptyAnswerCount = 0;
    }
    // Answering again, its queue is read: nothing was lost.
    ASSERT_TRUE(ox->readBackNow(600 * 1000));
    for (int c = 1; c <= 6; ++c)
        EXPECT_EQ(cells()[c].Count.load(), plant->impulses(c)) << "cell " << c;
}

// Parts that always come short: given up after ten attempts and reported once, the queue kept (no
// acknowledgement drops it), the cells' slots marked; once whole again the queue is read, the
// slots completed and the marks gone.
TEST_P(ReadBackTest, queueThatCannotBeRead_isReportedKeptAndReadWhenItCan) {
    ox->resumeAfterStart(true);
    ASSERT_TRUE(ox->readBackNow(60 * 1000));
    plant->setFault("OXV12D01", sim::TSimFault::ShortChunk, true);
    plant->setFault("OXV12D02", sim::TSimFault::Absent, true);
    clk.advanceSeconds(1800);
    plant->setFault("OXV12D02", sim::TSimFault::Absent, false);
    ox->resumeAfterStart(true);
    ox->StartTimers(false);
    for (int i = 0; i < 4 * 3600; ++i) {
        clk.advanceMs(250);
        ox->pumpTimers();
        if (i % 20 == 0)
            ox->DeviceCheckTimerTimer();
    }
    EXPECT_EQ(messagesContaining("The queue of data device Cell 1-6 cannot be read"), 1);
    EXPECT_NE(ox->unreadQueuesText().find("Cell 1-6"), std::string::npos);
    EXPECT_GT(queueOf(*plant, "OXV12D01"), 500u); // kept: no poll acknowledged it away
    for (int s = 1; s <= 6; ++s)
        EXPECT_GT(row->marks[s].first, 0) << "cell " << s;
    for (int s = 7; s <= 12; ++s)
        EXPECT_EQ(row->marks.count(s) ? row->marks[s].first : 0, 0) << "cell " << s;
    EXPECT_GT(rows.rowFileSaves, 0);
    plant->setFault("OXV12D01", sim::TSimFault::ShortChunk, false);
    for (int i = 0; i < 3600; ++i) {
        clk.advanceMs(250);
        ox->pumpTimers();
        if (i % 20 == 0)
            ox->DeviceCheckTimerTimer();
    }
    ox->StopTimers();
    EXPECT_EQ(messagesContaining("The queue of data device Cell 1-6 is read"), 1);
    EXPECT_TRUE(ox->unreadQueuesText().empty());
    for (int s = 1; s <= 6; ++s)
        EXPECT_EQ(row->marks[s].first, 0) << "cell " << s;
    ASSERT_TRUE(ox->readBackNow(60 * 1000));
    for (int c = 1; c <= 12; ++c)
        EXPECT_EQ(cells()[c].Count.load(), plant->impulses(c)) << "cell " << c;
}

// Two data devices back at once: each waits its own settle time (not both together), nobody waits
// for it, and the poll goes on meanwhile.
TEST_P(ReadBackTest, twoDataDevicesBack_eachSettlesWithoutBlocking) {
    for (int n = 1; n <= 2; ++n) {
        auto& d = ox->devices().device(n);
        d.maxUSBErrorCount = 1;
        d.errorCode = usb::FT_IO_ERROR;
    }
    ox->DeviceCheckTimerTimer(); // both counted down (and re-opened: they answer again)
    EXPECT_EQ(messagesContaining("is down. Error"), 2);
    const auto before = clk.steadyMs();
    ox->DeviceCheckTimerTimer();
    EXPECT_EQ(messagesContaining("is up again."), 2);
    EXPECT_LT(clk.steadyMs() - before, config().syncDelayPerDevice_sec * 1000);
    EXPECT_TRUE(runState().running.load()); // the poll and the live file go on
    EXPECT_TRUE(ox->devices().device(1).awaitingResync.load());
    clk.advanceMs(config().syncDelayPerDevice_sec * 1000 - 1000);
    ox->DeviceCheckTimerTimer();
    EXPECT_TRUE(ox->devices().device(1).awaitingResync.load()); // not yet
    clk.advanceMs(1000);
    ox->DeviceCheckTimerTimer();
    EXPECT_FALSE(ox->devices().device(1).awaitingResync.load());
    EXPECT_FALSE(ox->devices().device(2).awaitingResync.load());
    EXPECT_TRUE(runState().running.load());
}

// A device that drops again and again is one episode: reported when it goes, once when it is
// back, and once when it is steady again.
TEST_P(ReadBackTest, flappingDevice_oneMessageEachWayPerEpisode) {
    auto& d = ox->devices().device(1);
    d.maxUSBErrorCount = 1;
    for (int drop = 0; drop < 20; ++drop) {
        d.errorCode = usb::FT_IO_ERROR;
        ox->DeviceCheckTimerTimer(); // down
        ox->DeviceCheckTimerTimer(); // back
        clk.advanceSeconds(60);
    }
    EXPECT_EQ(messagesContaining("Cell 1-6 is down. Error"), 1);
    EXPECT_EQ(messagesContaining("Cell 1-6 is up again."), 1);
    clk.advanceSeconds(config().DeviceSteadyAfter_min * 60);
    ox->DeviceCheckTimerTimer();
    EXPECT_EQ(messagesContaining("Connection to Cell 1-6 is steady again: 20 drops since"), 1);
}

INSTANTIATE_TEST_SUITE_P(Order, ReadBackTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& i) {
    return i.param ? "parallel" : "sequential";
});

// A plant whose first data device serves one cell and the second six: what the first reads back
// stays in its own cell.
class SmallDeviceReadBackTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        std::filesystem::create_directories(dir.file("plant"));
        writeFile(dir.file("plant/small.ini"),
                  "[Plant]\nDevices=2\nAnswerDelay(ms)=1\n"
                  "[Device-1]\nSerialNr=SMALL1\nType=1\nphysCells=1, 1\nBaud=115200\n"
                  "[Device-2]\nSerialNr=SMALL2\nType=1\nphysCells=2, 7\nBaud=115200\n"
                  "[Cells]\nUltimateMg=60\nRatePerDay=0.8\nBlankMgPerDay=0.4\n");
        std::string error;
        ASSERT_TRUE(plant->load(dir.file("plant/small.ini"), &error)) << error;
        sim::RegisterSimBackend(plant);
        writeFile(dir.file("OxvinaNT.Ini"),
                  "[Oxvina]\nCells=7\nFT_Baudrate=115200\n[FT232R]\nBackend=sim\n[USB]\nDevices=2\n"
                  "[USBDevice-1]\nSerialNr=SMALL1\nType=1\nCase=1\nphysCells=1, 1\n"
                  "[USBDevice-2]\nSerialNr=SMALL2\nType=1\nCase=1\nphysCells=2, 7\n");
        build(nullptr);
        startCells(1, 7);
        auto r = std::make_unique<FakeSyncRow>();
        r->nr = kRow;
        r->start = clk.now();
        r->intervalSec = 600;
        for (int c = 1; c <= 7; ++c)
            r->cellNrs.push_back(c);
        row = r.get();
        rows.syncRows.push_back(std::move(r));
    }
    FakeSyncRow* row = nullptr;
};

TEST_F(SmallDeviceReadBackTest, firstDeviceAwayNinetyMinutes_nextDevicesCellsKeepTheirCounts) {
    ox->resumeAfterStart(true);
    ox->StartTimers(false);
    auto run = [&](double seconds) {
        for (std::int64_t t = 0; t < static_cast<std::int64_t>(seconds * 1000); t += 250) {
            clk.advanceMs(250);
            ox->pumpTimers();
            if (t % 5000 == 0)
                ox->DeviceCheckTimerTimer();
        }
    };
    run(1800);
    plant->setFault("SMALL1", sim::TSimFault::Absent, true);
    run(90 * 60);
    plant->setFault("SMALL1", sim::TSimFault::Absent, false);
    run(1800);
    ox->StopTimers();
    ASSERT_TRUE(ox->readBackNow(60 * 1000));
    for (int c = 1; c <= 7; ++c)
        EXPECT_EQ(cells()[c].Count.load(), plant->impulses(c)) << "cell " << c;
}

// The queue as literal bytes from a scripted device: its tact counter and queue length answer
// "S#" and "F3#", "O#" sends the queue, "o#" after a part drops it.
class ScriptedReadBackTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        buildOnBridge();
        bridge->respond = [this](const std::string& cmd) -> std::string {
            if (cmd == "Z#")
                return "Z=OXV/USB V1.4.1#";
            if (cmd == "S#")
                return "S=" + IntToText(tact) + "#";
            if (cmd == "F3#")
                return "F3=" + IntToText(static_cast<int>(queue.size())) + "#";
            if (cmd == "V1#") {
                const int newest = queue.empty() ? 0 : (static_cast<unsigned char>(queue.back()) & 0x3F);
                std::string s =
                    "V1;T;1;1;1;1;1;1;nCC;cv=" + IntToText(tact) + ";" + IntToText(newest) + ";0;63;AD";
                for (int p = 1; p <= 6; ++p)
                    s += ";500";
                s += ";MAN";
                for (int p = 1; p <= 6; ++p)
                    s += ";100";
                reported = true;
                return s + "#";
            }
            if (cmd == "O#") {
                sent = true;
                return "O=" + part(queue) + "#";
            }
            if (cmd == "o#") {
                if (sent)
                    queue.erase(0, std::min<std::size_t>(50, queue.size())); // the part sent
                else if (reported)
                    queue.clear(); // the poll's report: everything up to it
                sent = reported = false;
            }
            if (cmd.size() >= 2 && std::isupper(static_cast<unsigned char>(cmd[0])))
                return cmd.substr(0, cmd.size() - 1) + "=0#";
            return "";
        };
        startCells(1, 6);
        ox->devices().device(1).errorCode = 0;
        auto r = std::make_unique<FakeSyncRow>();
        r->nr = kRow;
        r->start = clk.now() - 1;
        r->intervalSec = 3600;
        for (int c = 1; c <= 6; ++c)
            r->cellNrs.push_back(c);
        row = r.get();
        rows.syncRows.push_back(std::move(r));
    }
    // The queue holds the tacts up to the counter.
    void queued(const std::string& bytes) {
        queue = bytes;
        tact = 100 + static_cast<int>(bytes.size());
    }
    int commandCount(const std::string& c) const {
        return static_cast<int>(std::count(bridge->commands.begin(), bridge->commands.end(), c));
    }
    std::function<std::string(const std::string&)> part = [](const std::string& q) {
        return q.substr(0, std::min<std::size_t>(50, q.size()));
    };
    std::string queue;
    int tact = 100;
    bool sent = false, reported = false;
    FakeSyncRow* row = nullptr;
};

TEST_F(ScriptedReadBackTest, highBitAndBitSixIgnored_onlyPositionOneCounts) {
    queued(std::string("\xC1\x40\x41", 3)); // 193 = 128 + 64 + 1, 64, 65
    ox->resumeAfterStart(true);
    ASSERT_TRUE(ox->readBackNow(60 * 1000));
    EXPECT_EQ(cells()[1].Count.load(), 2);
    for (int c = 2; c <= 6; ++c)
        EXPECT_EQ(cells()[c].Count.load(), 0) << c;
    EXPECT_EQ(commandCount("f0#"), 0); // never reset: the acknowledgements drop what was read
}

// A cell held while its device still doses: the device's report is what went into the bottle.
TEST_F(ScriptedReadBackTest, heldCell_keepsWhatItsDeviceDosed) {
    cells()[1].State = cs_O2Held;
    queued(std::string("\x43\x43\x43", 3)); // positions 1 and 2 in every entry
    ox->resumeAfterStart(true);
    ASSERT_TRUE(ox->readBackNow(60 * 1000));
    EXPECT_EQ(cells()[1].Count.load(), 3);
    EXPECT_EQ(cells()[1].O2TankActImp.load(), 3);
    EXPECT_EQ(cells()[2].Count.load(), 3);
}

// "o#" drops what the device last sent or reported: never sent before the first part (the device
// may hold the report of a poll whose answer was lost), nor after a part that did not arrive whole
// (cut on the line): that part is asked for again and counted once.
TEST_F(ScriptedReadBackTest, partNotReceivedWhole_notAcknowledgedButAskedAgain) {
    queued(std::string("\x41\x41\x41\x41", 4));
    int asked = 0;
    const auto whole = part;
    part = [&](const std::string& q) { return ++asked == 1 ? q.substr(0, 2) : whole(q); };
    ox->resumeAfterStart(true);
    ASSERT_TRUE(ox->readBackNow(60 * 1000));
    EXPECT_GE(asked, 2);
    EXPECT_EQ(cells()[1].Count.load(), 4);
    const auto& sentCommands = bridge->commands;
    const auto firstPart = std::find(sentCommands.begin(), sentCommands.end(), "O#");
    const auto firstAck = std::find(sentCommands.begin(), sentCommands.end(), "o#");
    EXPECT_GT(firstAck, firstPart) << "acknowledged before the first part";
}

// A single queued entry is a tact no poll counted (a restart within seconds leaves one).
TEST_F(ScriptedReadBackTest, queueOfOneEntry_readLikeAnyOther) {
    queued(std::string("\x41", 1));
    ox->resumeAfterStart(true);
    ASSERT_TRUE(ox->readBackNow(60 * 1000));
    EXPECT_EQ(cells()[1].Count.load(), 1);
    EXPECT_TRUE(queue.empty()); // counted, then acknowledged
}

// Tacts counted before a crash and journalled, but not acknowledged yet, are still queued: read
// back, they are not counted twice.
TEST_F(ScriptedReadBackTest, tactsInTheJournal_notCountedTwice) {
    queued(std::string("\x41\x41\x41\x41\x41", 5)); // tacts 101 .. 105
    clk.advanceSeconds(60);
    TCountJournal j;
    j.time = clk.now();
    j.entries = {{1, kRow, cells()[1].Start.load(), 3}};
    TTactLedger counted;
    counted.startAt(103);
    j.ledgers = {{"FAKE1", counted.text()}};
    ASSERT_TRUE(WriteCountJournal(ox->countJournalFile(), j));
    ox->resumeAfterStart(true);
    ASSERT_TRUE(ox->readBackNow(60 * 1000));
    EXPECT_EQ(cells()[1].Count.load(), 5); // 3 from the journal, tacts 104 and 105 read back
}

// An impulse queued after the row's start but before its first slot goes into that slot.
TEST_F(ScriptedReadBackTest, impulseBeforeTheFirstSlot_goesIntoIt) {
    row->start = clk.now();
    queued(std::string("\x41\x40\x40", 3));
    clk.advanceSeconds(3600 + 10);
    ox->resumeAfterStart(true);
    ASSERT_TRUE(ox->readBackNow(60 * 1000));
    ASSERT_GE(row->iRTV(), 1);
    EXPECT_EQ(cells()[1].Count.load(), 1);
}
