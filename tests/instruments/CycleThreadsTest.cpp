// The conductivity cycles' ticks on a thread of their own, as their timers run them, while the
// test thread does what the windows do: a row start asking for a new cycle, the configuration
// dialog pausing the measurement. Time is the manual clock; only the meters' answers on their
// pseudo-terminals are awaited. Also run under ThreadSanitizer (make tsan).
#include "CdmCycle.h"
#include "CdmSim.h"
#include "EC71.h"
#include "EC71Cycle.h"
#include "EC71Sim.h"
#include "FakeHost.h"
#include "MeterPort.h"
#include "MuxState.h"
#include "RunState.h"
#include "TestClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

namespace oxv {
namespace {

const std::string kFrameFile = std::string(OXV_SIM_METERS_DATA_DIR) + "/EC71-Frames.ini";

// Counts every call the cycles make into the host, so a tick that works while it should not is seen.
class CountingHost : public test::FakeHost {
public:
    int cellState(int cell) const override {
        calls.fetch_add(1);
        return FakeHost::cellState(cell);
    }
    bool quitting() const override {
        calls.fetch_add(1);
        return FakeHost::quitting();
    }
    void setInstrumentStatus(const std::string& text) override {
        calls.fetch_add(1);
        FakeHost::setInstrumentStatus(text);
    }
    mutable std::atomic<long> calls{0};
};

class CycleThreads : public ::testing::Test {
protected:
    void SetUp() override {
        SetInstrumentHost(&host);
        config().Cells = 3;
        runState().running = true;
        runState().starting = false;
    }
    void TearDown() override {
        // The ports, before the meters go.
        cdm().reset(0);
        ec71Cycle().shutdown();
    }
    // The CDM on its simulator, online as after the start-up.
    void startCdm() {
        TConfig& c = config();
        c.CDM_Present = true;
        c.CDM_Port = TPortSetting::parse(cdmSim.portPath() + ", 9600, n, 8, 1");
        c.CDM_Cmd_Init = "I\\013";
        c.CDM_Cmd_Sample = "S\\013";
        c.CDM_Cmd_ReadDisplay = "D\\013";
        c.CDM_ReadDisplay_Retries = 1;
        c.CDM_maxEmptyReads = 3;
        cdm().reset(clk.now());
        const TComHandle h = com_Open(ComPortName(c.CDM_Port.port));
        ASSERT_NE(h, kInvalidComHandle);
        com_Set(h, 9600, 8, 1, 0);
        cdm().hWinSIO = h;
        cdm().online = true;
        cdm().onlineReported = true;
    }
    // One EC71 meter on its simulator, initialised as after the start-up.
    void startEC71() {
        TConfig& c = config();
        c.EC71_Present = true;
        c.EC71_NrDevices = 1;
        c.EC71_sendFrameLine_nMax = 300;
        c.EC71_COM_ReOpen_sec = 0;
        c.EC71_Port[0] = TPortSetting::parse(ec71Sim.portPath() + ", 9600, n, 8, 1");
        c.EC71_CellRange[0] = {1, c.Cells};
        c.EC71_CalibrationValue[0] = {12.88, 111.8, kNoReal};
        TIniFile ini(kFrameFile);
        LoadEC71Meters(ini);
        ec71Cycle().reset(clk.now());
        ASSERT_EQ(ec71Cycle().startupCheck(), 1);
    }

    test::TestClock clk;
    CountingHost host;
    sim::TCdmSim cdmSim{{"I\r", "S\r", "D\r"}};
    sim::TEC71Sim ec71Sim;
};

// Cells whose relays were on together, from the relay log ("2:c2#" on, "2:b2#" off): a new cycle
// that cut into a cell's measurement leaves that cell's relay on beside the first cell's.
std::vector<std::string> relaysOnTogether(const std::vector<std::string>& log) {
    std::set<int> on;
    std::vector<std::string> overlaps;
    for (const std::string& entry : log) {
        const auto colon = entry.find(':');
        const int cell = std::stoi(entry.substr(0, colon));
        if (entry[colon + 1] == 'c') {
            for (int other : on)
                if (other != cell)
                    overlaps.push_back(std::to_string(cell) + " on while " + std::to_string(other) +
                                       " is on");
            on.insert(cell);
        } else {
            on.erase(cell);
        }
    }
    return overlaps;
}

// Row starts ask for a new CDM cycle at every moment of the measuring steps while the tick thread
// measures three cells: no cell is cut off (one relay on at a time), and the new cycles do begin.
TEST_F(CycleThreads, newCycleAskedForWhileTheCdmMeasures_neverCutsACell) {
    ASSERT_NO_FATAL_FAILURE(startCdm());
    config().CDM_MUX_Loop_Duration = 60;
    for (int cell = 1; cell <= 3; ++cell)
        host.state[std::size_t(cell)] = 4;
    cdmSim.setConductivity(9.5);
    std::atomic<int> ticks{0};
    std::atomic<int> loops{0};
    std::thread ticker([&] {
        TMuxState& m = muxState();
        double lastLoop = m.loopStart.load();
        for (int i = 0; i < 240; ++i) {
            if (m.NextState.load() == muxst_ReadData)
                test::waitForAnswer(cdm().hWinSIO.load(), 5, 150);
            const double due = m.NextActivate.load();
            if (due > clk.now())
                clk.set(due);
            cdm().tick();
            if (m.loopStart.load() != lastLoop) {
                lastLoop = m.loopStart.load();
                loops.fetch_add(1);
            }
            ticks.store(i + 1);
        }
    });
    // A request every few ticks, so that they fall on every step of a cell's measurement.
    int requests = 0;
    for (int next = 3; ticks.load() < 240; next += 2 + requests % 5) {
        while (ticks.load() < next && ticks.load() < 240)
            std::this_thread::yield();
        cdm().CDM_ForceNewCycle();
        ++requests;
    }
    ticker.join();
    std::vector<std::string> relays;
    {
        std::lock_guard lock(host.m);
        relays = host.relays;
    }
    EXPECT_EQ(relaysOnTogether(relays), std::vector<std::string>{});
    EXPECT_GT(requests, 20);
    EXPECT_GT(loops.load(), 5); // the requests started new loops
    EXPECT_GT(cdmSim.displayReads(), 5);
    EXPECT_NEAR(host.co2[1].LF.load(), 9.5, 1e-9);
}

// The configuration dialog (and the quit paths) lower the running flag and wait until the cycle's
// busy flag is down; from then on, no tick may do any work until running is raised again.
TEST_F(CycleThreads, pauseWhileTheTickRuns_noTickWorksDuringThePause) {
    struct Case {
        const char* cycle;
        std::function<void()> start;
        std::function<void()> tick;
        std::atomic<bool>& busy;
    } cases[] = {
        {"CDM", [this] { startCdm(); }, [] { cdm().tick(); }, runState().cdmBusy},
        {"EC71", [this] { startEC71(); }, [] { ec71Cycle().tick(); }, runState().ec71Busy},
    };
    for (Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(c.start());
        runState().running = true;
        std::atomic<bool> stop{false};
        // No cell measures: every tick only walks the cells, as fast as it can.
        std::thread ticker([&] {
            while (!stop.load()) {
                clk.advanceMs(500);
                c.tick();
            }
        });
        int overlaps = 0;
        for (int round = 0; round < 20000; ++round) {
            runState().running = false;
            while (c.busy.load())
                std::this_thread::yield();
            const long before = host.calls.load();
            for (int i = 0; i < 3; ++i)
                std::this_thread::yield();
            overlaps += host.calls.load() != before;
            runState().running = true;
            std::this_thread::yield();
        }
        stop = true;
        ticker.join();
        EXPECT_EQ(overlaps, 0) << c.cycle;
        EXPECT_GT(host.calls.load(), 0) << c.cycle; // the ticks did work between the pauses
        cdm().reset(0);
        ec71Cycle().shutdown();
        SetEC71Count(0);
        config().CDM_Present = config().EC71_Present = false;
    }
}

} // namespace
} // namespace oxv
