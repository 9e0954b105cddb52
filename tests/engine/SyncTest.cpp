// SyncWithDevices on the demo plant with a fake row side.
#include "EngineFixture.h"

#include "NumTools.h"

using namespace oxv;
using namespace oxv::test;

// Each case runs with the devices read one after another (the order of the protocol) and with the
// devices of different bridges read at the same time.
class SyncTest : public EngineFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        buildOnPlant();
        ox->setParallelSync(GetParam());
        startCells(1, 12);
        auto r = std::make_unique<FakeSyncRow>();
        r->start = clk.now();
        r->intervalSec = 600;
        for (int c = 1; c <= 12; ++c)
            r->cellNrs.push_back(c);
        row = r.get();
        rows.syncRows.push_back(std::move(r));
    }
    std::size_t queue(const std::string& serial) {
        std::size_t n = 0;
        plant->withDevice(serial, [&](sim::TSimDevice& d) { n = d.queueSize(); });
        return n;
    }
    FakeSyncRow* row = nullptr;
};

TEST_P(SyncTest, gapOfTwoHours_countsEqualGroundTruthAndQueuesCleared) {
    clk.advanceSeconds(2 * 3600);
    // The cells go on counting while the run reads the queues; that is read as well.
    ox->SyncWithDevices(false);
    ASSERT_GT(row->iRTV(), 1);
    for (int c = 1; c <= 12; ++c) {
        EXPECT_EQ(row->counter(c, row->iRTV()), plant->impulses(c)) << "cell " << c;
        EXPECT_EQ(cells()[c].O2TotalCount.load(), plant->impulses(c));
    }
    for (int k = row->iRTV0(); k <= row->iRTV(); ++k) {
        EXPECT_GE(row->temperature(k), 200);
        EXPECT_LE(row->temperature(k), 229);
    }
    EXPECT_EQ(row->savedFrom, std::vector<int>{-1});
    EXPECT_EQ(queue("OXV12D01"), 0u);
    EXPECT_EQ(queue("OXV12D02"), 0u);
}

TEST_P(SyncTest, lastWrittenMode_savesAfterLastSavedSlot) {
    row->lastSaved = 40;
    clk.advanceSeconds(900);
    ox->SyncWithDevices(true);
    EXPECT_EQ(row->savedFrom, std::vector<int>{41});
}

TEST_P(SyncTest, oldFirmware_stopsRunButQueuesAreCleared) {
    plant->withDevice("OXV12D01", [](sim::TSimDevice& d) { d.ident = "OXV/USB V1.2.9"; });
    clk.advanceSeconds(900);
    ox->SyncWithDevices(false);
    EXPECT_EQ(messagesContaining("!!! ReSync: !!! Device firmware for"), 1);
    EXPECT_EQ(row->iRTV(), 0);
    EXPECT_EQ(queue("OXV12D01"), 0u);
    EXPECT_EQ(queue("OXV12D02"), 0u);
}

TEST_P(SyncTest, laterDeviceOldFirmware_devicesBeforeItStillRead) {
    plant->withDevice("OXV12D02", [](sim::TSimDevice& d) { d.ident = "OXV/USB V1.2.9"; });
    clk.advanceSeconds(900);
    ox->SyncWithDevices(false);
    EXPECT_EQ(messagesContaining("!!! ReSync: !!! Device firmware for"), 1);
    ASSERT_GT(row->iRTV(), 0);
    for (int c = 1; c <= 12; ++c)
        EXPECT_EQ(row->counter(c, row->iRTV()), c <= 6 ? plant->impulses(c) : 0) << "cell " << c;
    EXPECT_EQ(queue("OXV12D02"), 0u);
}

// A device that does not answer at all (half answers, garbage, silence) is no firmware verdict: it
// keeps its queue for a later read-back, and the devices after it are read as usual.
TEST_P(SyncTest, deviceWithoutAnswer_keepsItsQueueAndOthersAreRead) {
    for (const auto fault : {sim::TSimFault::HalfAnswer, sim::TSimFault::Garbage, sim::TSimFault::Silent}) {
        SCOPED_TRACE(sim::FaultName(fault));
        plant->setFault("OXV12D01", fault, true);
        clk.advanceSeconds(900);
        const std::size_t queuedBefore = queue("OXV12D01");
        ASSERT_GT(queuedBefore, 0u);
        const int skipped = tracedContaining("does not answer: its queue is left for a later read-back");
        ox->SyncWithDevices(false);
        EXPECT_EQ(messagesContaining("firmware"), 0);
        EXPECT_EQ(tracedContaining("does not answer: its queue is left for a later read-back"), skipped + 1);
        EXPECT_GE(queue("OXV12D01"), queuedBefore); // nothing dropped, nothing reset
        ASSERT_GT(row->iRTV(), 0);
        for (int c = 7; c <= 12; ++c)
            EXPECT_EQ(row->counter(c, row->iRTV()), plant->impulses(c)) << "cell " << c;
        EXPECT_EQ(queue("OXV12D02"), 0u);
        plant->setFault("OXV12D01", fault, false);
        ox->devices().device(1).errorCode = 0;
    }
}

TEST_P(SyncTest, shortChunks_deviceGivenUpAfterTenAttempts) {
    plant->setFault("OXV12D01", sim::TSimFault::ShortChunk, true);
    plant->setFault("OXV12D02", sim::TSimFault::ShortChunk, true);
    clk.advanceSeconds(900);
    ox->SyncWithDevices(false);
    EXPECT_EQ(tracedContaining(": finally failed due to length. Expected: 50 received: 40 characters"), 2);
    EXPECT_TRUE(row->savedFrom.empty());
    EXPECT_EQ(messagesContaining("maxSyncFailed"), 0);
}

TEST_P(SyncTest, cancel_stopsBeforeFirstDeviceAndStillClears) {
    clk.advanceSeconds(900);
    panel.requestCancel(true);
    ox->SyncWithDevices(false);
    EXPECT_EQ(tracedContaining("canceling due to user request"), 1);
    EXPECT_EQ(queue("OXV12D01"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Order, SyncTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& i) {
    return i.param ? "parallel" : "sequential";
});

// The timer thread takes part in clock time; the test drives the clock as an actor itself, so time
// moves only when the test lets it (a timer alone would run through its periods at once).
TEST(PeriodicTimer, manualClock_threadFiresAsClockAdvances_withoutOverlap) {
    ManualClock clk;
    setClock(&clk);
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
            for (int w = 0; w < 400 && calls.load() < i + 1; ++w)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        t.stop();
    }
    setClock(nullptr);
    EXPECT_EQ(calls.load(), 5);
    EXPECT_EQ(maxInside.load(), 1);
}

// The queue as literal bytes from a scripted device.
class ScriptedSyncTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        buildOnBridge();
        bridge->respond = [this](const std::string& cmd) -> std::string {
            if (cmd == "Z#")
                return "Z=OXV/USB V1.4.1#";
            if (cmd == "F3#")
                return "F3=" + IntToText(static_cast<int>(queue.size())) + "#";
            if (cmd == "O#") {
                sent = true;
                return "O=" + queue + "#";
            }
            if (cmd == "o#" && sent) // the part sent is acknowledged
                queue.clear();
            if (cmd.size() >= 2 && std::isupper(static_cast<unsigned char>(cmd[0])))
                return cmd.substr(0, cmd.size() - 1) + "=0#";
            return "";
        };
        ox->devices().device(1).errorCode = 0;
        auto r = std::make_unique<FakeSyncRow>();
        r->start = clk.now() - 1;
        r->intervalSec = 3600;
        for (int c = 1; c <= 6; ++c)
            r->cellNrs.push_back(c);
        row = r.get();
        rows.syncRows.push_back(std::move(r));
    }
    int commandCount(const std::string& c) const {
        int n = 0;
        for (const auto& x : bridge->commands)
            n += x == c;
        return n;
    }
    std::string queue;
    bool sent = false;
    FakeSyncRow* row = nullptr;
};

TEST_F(ScriptedSyncTest, highBitAndBitSixIgnored_onlyPositionOneCounts) {
    queue = std::string("\xC1\x40\x41", 3); // 193 = 128 + 64 + 1, 64, 65
    ox->SyncWithDevices(false);
    ASSERT_GE(row->iRTV(), 1);
    EXPECT_EQ(row->counter(1, row->iRTV()), 2);
    for (int s = 2; s <= 6; ++s)
        EXPECT_EQ(row->counter(s, row->iRTV()), 0) << s;
    EXPECT_EQ(cells()[1].Count.load(), 2);
    // Read to the end: no reset, which would drop what the device queued since.
    EXPECT_EQ(commandCount("f0#"), 0);
}

// A cell whose oxygen is held gets no impulses from the read-back, whatever its device reports.
TEST_F(ScriptedSyncTest, heldCell_getsNoImpulsesFromTheQueue) {
    cells()[1].State = cs_O2Held;
    cells()[2].State = cs_Running;
    queue = std::string("\x43\x43\x43", 3); // positions 1 and 2 in every entry
    ox->SyncWithDevices(false);
    ASSERT_GE(row->iRTV(), 1);
    EXPECT_EQ(row->counter(1, row->iRTV()), 0);
    EXPECT_EQ(cells()[1].O2TotalCount.load(), 0);
    EXPECT_EQ(cells()[1].O2TankActImp.load(), 0);
    EXPECT_EQ(row->counter(2, row->iRTV()), 3);
}

// "o#" drops what the device last sent or reported: it is never sent before the first part (the
// device may hold the report of a poll whose answer was lost) nor after a part that did not arrive
// whole (cut on the line): that part is asked for again and counted once.
TEST_F(ScriptedSyncTest, partNotReceivedWhole_notAcknowledgedButAskedAgain) {
    queue = std::string("\x41\x41\x41\x41", 4);
    int asked = 0;
    const auto device = bridge->respond;
    bridge->respond = [&, device](const std::string& cmd) -> std::string {
        if (cmd == "O#" && ++asked == 1) {
            sent = true;
            return "O=" + queue.substr(0, 2); // cut: no end mark
        }
        return device(cmd);
    };
    ox->SyncWithDevices(false);
    EXPECT_GE(asked, 2);
    EXPECT_EQ(cells()[1].Count.load(), 4);
    const auto& sentCommands = bridge->commands;
    const auto firstPart = std::find(sentCommands.begin(), sentCommands.end(), "O#");
    EXPECT_EQ(std::find(sentCommands.begin(), firstPart, "o#"), firstPart)
        << "acknowledged before the first part";
}

// A single queued entry is a tact no poll counted (a restart within seconds leaves one): it is read
// like any other queue, and nothing is reset afterwards.
TEST_F(ScriptedSyncTest, queueOfOneEntry_readLikeAnyOther) {
    queue = std::string("\x41", 1);
    ox->SyncWithDevices(false);
    EXPECT_GE(commandCount("O#"), 1);
    EXPECT_EQ(commandCount("f0#"), 0);
    ASSERT_GE(row->iRTV(), 1);
    EXPECT_EQ(cells()[1].Count.load(), 1);
}

// The resynchronisation waits twice the delay for two devices back, but nobody waits for it: the
// device check returns at once, the poll goes on meanwhile, and a check after the delay reads back.
TEST_P(SyncTest, twoDataDevicesBack_resyncAfterTwiceTheDelayWithoutBlocking) {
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
    const int syncs = tracedContaining("Start synching with devices");
    clk.advanceMs(2 * config().syncDelayPerDevice_sec * 1000 - 1000);
    ox->DeviceCheckTimerTimer();
    EXPECT_EQ(tracedContaining("Start synching with devices"), syncs); // not yet
    clk.advanceMs(1000);
    ox->DeviceCheckTimerTimer();
    EXPECT_EQ(tracedContaining("Start synching with devices"), syncs + 1);
    EXPECT_FALSE(ox->devices().device(1).awaitingResync.load());
    EXPECT_TRUE(runState().running.load());
}
