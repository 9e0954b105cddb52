#include "EC71Cycle.h"
#include "CalibrationData.h"
#include "CdmCycle.h"
#include "EC71.h"
#include "EC71Sim.h"
#include "FakeHost.h"
#include "MeterPort.h"
#include "MuxState.h"
#include "RunState.h"
#include "TestClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

namespace oxv {
namespace {

const std::string kFrameFile = std::string(OXV_SIM_METERS_DATA_DIR) + "/EC71-Frames.ini";

class EC71CycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetInstrumentHost(&host);
        TConfig& c = config();
        c.Cells = 12;
        c.EC71_Present = true;
        c.EC71_sendFrameLine_nMax = 300;
        c.EC71_NrStartValues = 10;
        c.EC71_COM_ReOpen_sec = 0;
        ec71Cycle().reset(clk.now());
        runState().running = true;
        runState().starting = false;
        configureMeters(1);
    }
    void TearDown() override { ec71Cycle().shutdown(); } // the ports, before the meters go
    // n meters on their own simulators, cells split evenly.
    void configureMeters(int n) {
        ec71Cycle().shutdown();
        sims.clear();
        TConfig& c = config();
        c.EC71_NrDevices = n;
        const int per = c.Cells / n;
        for (int i = 0; i < n; ++i) {
            sims.push_back(std::make_unique<sim::TEC71Sim>());
            c.EC71_Port[std::size_t(i)] = TPortSetting::parse(sims.back()->portPath() + ", 9600, n, 8, 1");
            c.EC71_CellRange[std::size_t(i)] = {i * per + 1, (i + 1) * per};
            c.EC71_CalibrationValue[std::size_t(i)] = {12.88, 111.8, kNoReal};
        }
        TIniFile ini(kFrameFile);
        LoadEC71Meters(ini);
        ASSERT_EQ(ec71Cycle().startupCheck(), n);
    }
    void step() {
        TMuxState& m = muxState();
        const int st = m.NextState.load();
        if (st == muxst_GetDeviceReadySignal || st == muxst_ReadData)
            test::waitForAnswer(EC71Meter(m.currentMeter.load()).handle.load(), 10, 200);
        const double due = m.NextActivate.load();
        if (due > clk.now())
            clk.set(due);
        ec71Cycle().tick();
    }
    // Ticks until pred holds (at most maxTicks); false when it never did.
    bool runUntil(const std::function<bool()>& pred, int maxTicks = 200) {
        for (int i = 0; i < maxTicks; ++i) {
            if (pred())
                return true;
            step();
        }
        return pred();
    }
    // Runs the measurement of the current cell until the cycle has moved on.
    bool measure(int cellNr) {
        return runUntil([&] {
                   return muxState().NextState.load() == muxst_SampleFinished &&
                          muxState().cell.load() == cellNr;
               }) &&
               runUntil([&] {
                   return muxState().cell.load() != cellNr || muxState().NextState.load() == muxst_Wait;
               });
    }
    int state() const { return muxState().NextState.load(); }

    test::TestClock clk;
    test::FakeHost host;
    std::vector<std::unique_ptr<sim::TEC71Sim>> sims;
};

TEST_F(EC71CycleTest, stableAnswer_storesConductivityAndTemperature) {
    host.state[1] = 4;
    sims[0]->setConductivity(1, 1.234);
    sims[0]->setTemperature(21.5);
    sims[0]->clearLog();
    ASSERT_TRUE(measure(1));
    EXPECT_NEAR(host.co2[1].LF.load(), 1.234, 1e-9);
    EXPECT_NEAR(host.co2[1].T.load(), 21.5, 1e-9);
    EXPECT_NEAR(host.co2[1].lastLF.load(), 1.234, 1e-9);
    EXPECT_EQ(host.co2[1].startValueCount.load(), 1); // start phase: LF_0 not yet known
    EXPECT_LT(host.co2[1].LF_0.load(), 0);
    EXPECT_TRUE(host.changed);
    EXPECT_EQ(sims[0]->elements(),
              (std::vector<std::string>{"cA", "c1", "c2", "cZ", "mD", "pM", "sM", "mF"}));
    EXPECT_EQ(sims[0]->measureChannel(), 1);
    EXPECT_EQ(host.relays.back(), "1:b1#");
    EXPECT_EQ(state(), muxst_SetMUX);
    EXPECT_EQ(muxState().cell.load(), 2);
}

TEST_F(EC71CycleTest, belowMinimum_repeatsSequenceFromState11) {
    host.state[3] = 4;
    host.co2[3].LF = 2.0;
    sims[0]->setConductivity(3, 0.05);
    ASSERT_TRUE(runUntil([&] { return state() == muxst_ReadData; }));
    ASSERT_TRUE(runUntil([&] { return state() != muxst_ReadData; }));
    EXPECT_EQ(state(), muxst_SendCalibrationData_Preamble);
    EXPECT_EQ(ec71Cycle().CellRetryCount.load(), 0);
    EXPECT_DOUBLE_EQ(host.co2[3].LF.load(), 2.0);
    // The meter settles on a valid value: the repeat stores it.
    sims[0]->setConductivity(3, 1.5);
    ASSERT_TRUE(measure(3));
    EXPECT_NEAR(host.co2[3].LF.load(), 1.5, 1e-9);
}

TEST_F(EC71CycleTest, unstableAnswer_givesNoValue) {
    host.state[1] = 4;
    host.co2[1].LF = 2.0;
    sims[0]->setUnstable(true);
    ASSERT_TRUE(runUntil([&] { return state() == muxst_ReadData; }));
    ASSERT_TRUE(runUntil([&] { return state() != muxst_ReadData; }));
    EXPECT_EQ(state(), muxst_SendCalibrationData_Preamble);
    EXPECT_DOUBLE_EQ(host.co2[1].LF.load(), 2.0);
}

TEST_F(EC71CycleTest, startValues_giveLF0WithinPercentOfSmallest) {
    struct Case {
        std::vector<double> values;
        double lf0;
    };
    const Case cases[] = {
        {{1.00, 1.02, 1.20}, 1.02},
        {{1.00, 1.04, 1.03}, 1.04},
        {{2.0, 2.0, 2.0}, 2.0},
    };
    config().EC71_NrStartValues = 3;
    config().EC71_LF0_PrzDiff = 5;
    for (const auto& c : cases) {
        for (std::size_t i = 0; i < c.values.size(); ++i)
            host.co2[5].startValues[i] = c.values[i];
        EXPECT_NEAR(ec71Cycle().evaluateStartValues(5), c.lf0, 1e-12);
    }
    EXPECT_DOUBLE_EQ(host.co2[5].startValues[2], 2.0);
}

TEST_F(EC71CycleTest, thirdStartReading_setsLF0InCellAndRow) {
    config().EC71_NrStartValues = 3;
    host.state[1] = 4;
    const double readings[] = {1.00, 1.02, 1.20};
    for (double r : readings) {
        sims[0]->setConductivity(1, r);
        ASSERT_TRUE(measure(1));
        ASSERT_TRUE(runUntil([&] { return muxState().cell.load() == 1 && state() == muxst_SetMUX; }));
    }
    EXPECT_NEAR(host.co2[1].LF_0.load(), 1.02, 1e-9);
    EXPECT_NEAR(host.rowLF0[1], 1.02, 1e-9);
    EXPECT_NEAR(host.co2[1].startValues[2], 1.00, 1e-9); // replaced by the smallest
}

TEST_F(EC71CycleTest, deepDive_replacesSteepFallButRingKeepsRawReading) {
    struct Case {
        double lastLF;
        double reading;
        double stored;
    };
    // Readings about a minute after the previous one; the fall per minute decides.
    const Case cases[] = {{3.0, 0.9, 3.0}, {1.0, 0.9, 0.9}};
    config().EC71_DeepDiveFactor = 1;
    config().EC71_setMUX_Start_Delay = 1;
    config().EC71_Sample_Delay = 1;
    config().EC71_Sample_Read_Delay = 1;
    host.state[1] = 4;
    for (const auto& c : cases) {
        ASSERT_TRUE(runUntil([&] { return muxState().cell.load() == 1 && state() == muxst_SetMUX; }));
        host.co2[1].LF_0 = 3.5;
        host.co2[1].startValueCount = 4;
        host.co2[1].lastLF = c.lastLF;
        host.co2[1].lastLFTime = clk.now() - 60.0 / 86400;
        sims[0]->setConductivity(1, c.reading);
        ASSERT_TRUE(measure(1));
        EXPECT_NEAR(host.co2[1].LF.load(), c.stored, 1e-9) << c.lastLF;
        EXPECT_NEAR(host.co2[1].startValues[4], c.reading, 1e-9);
        EXPECT_LT(host.co2[1].gradients[4].load(), 0);
    }
}

TEST_F(EC71CycleTest, nak_leadsThroughReconnectStepsBackToMeasuring) {
    host.state[2] = 4;
    ASSERT_TRUE(runUntil([&] { return state() == muxst_SendMeasureData; }));
    sims[0]->setFault(sim::TEC71Sim::Fault::Nak);
    step(); // the send fails with a NAK
    EXPECT_TRUE(EC71Meter(1).nakSeen.load());
    sims[0]->setFault(sim::TEC71Sim::Fault::None);
    step();
    EXPECT_EQ(state(), muxst_RequestReConnect_ReOpen);
    EXPECT_FALSE(EC71Meter(1).initialised.load());
    EXPECT_EQ(EC71Meter(1).handle.load(), kInvalidComHandle);
    step();
    EXPECT_EQ(state(), muxst_ReInit);
    EXPECT_NE(EC71Meter(1).handle.load(), kInvalidComHandle);
    sims[0]->clearLog();
    step();
    EXPECT_EQ(state(), muxst_SetMUX);
    EXPECT_TRUE(EC71Meter(1).initialised.load());
    EXPECT_EQ(sims[0]->elements().front(), "iD");
    EXPECT_GT(ec71Cycle().CellRetryCount.load(), 0);
    EXPECT_EQ(muxState().cell.load(), 2); // the cell is measured from the start
}

// A row start asks for a new cycle while cell 2 is in the middle of its measurement: the cell is
// measured to its end (its reading stored in it, its relay off), then the loop starts again at
// the first cell.
TEST_F(EC71CycleTest, newCycleAskedForMidCell_startsOnceTheCellIsDone) {
    host.state[2] = 4;
    sims[0]->setConductivity(2, 1.75);
    host.relays.clear(); // the start-up's all off
    ASSERT_TRUE(runUntil([&] { return state() == muxst_SendMeasureData; }));
    cdm().CDM_ForceNewCycle();
    step();
    EXPECT_EQ(state(), muxst_PrepareForMeasure);
    EXPECT_EQ(muxState().cell.load(), 2);
    ASSERT_TRUE(measure(2));
    EXPECT_NEAR(host.co2[2].LF.load(), 1.75, 1e-9);
    EXPECT_EQ(host.relays, (std::vector<std::string>{"2:c2#", "2:b2#", "2:b2#"}));
    step();
    EXPECT_EQ(muxState().cell.load(), 1);
    EXPECT_DOUBLE_EQ(muxState().loopStart.load(), clk.now());
    EXPECT_FALSE(muxState().resetRequested.load());
}

TEST_F(EC71CycleTest, silentMeter_reconnectKeepsItsPausesInsteadOfReopeningEveryTick) {
    sims[0]->setFault(sim::TEC71Sim::Fault::Silent);
    config().EC71_sendFrameLine_nMax = 30;
    EC71Meter(1).initialised = false; // as after a start-up without an answer
    int reopens = 0;
    for (int i = 0; i < 120; ++i) { // one minute of ticks at 500 ms
        const int before = state();
        clk.advanceMs(500);
        ec71Cycle().tick();
        reopens += before == muxst_RequestReConnect_ReOpen && state() == muxst_ReInit;
    }
    // Close, 3 s, reopen, 5 s, re-initialisation fails, the next attempt only 60 s later; meanwhile
    // the walk over the cells goes on (the meter's cells are skipped) and waits for the next loop.
    EXPECT_EQ(reopens, 1);
    EXPECT_EQ(state(), muxst_Wait);
    EXPECT_GT(EC71Meter(1).retryAt.load(), clk.now());
    EXPECT_EQ(EC71Meter(1).offlineCount.load(), 1);
    EXPECT_EQ(ec71Cycle().CellRetryCount.load(), 1);
    // Between loops the meter is tried again once its pause is over.
    for (int i = 0; i < 40; ++i) {
        const int before = state();
        clk.advanceMs(500);
        ec71Cycle().tick();
        reopens += before == muxst_RequestReConnect_ReOpen && state() == muxst_ReInit;
    }
    EXPECT_EQ(reopens, 2);
    EXPECT_EQ(EC71Meter(1).offlineCount.load(), 2);
}

TEST_F(EC71CycleTest, periodicRestart_reopensWorkingMeter) {
    config().EC71_COM_ReOpen_sec = 3600;
    step(); // wait -> setmux
    EXPECT_EQ(state(), muxst_SetMUX);
    clk.advanceSeconds(3600);
    step();
    EXPECT_EQ(state(), muxst_RequestReConnect);
    sims[0]->clearLog();
    ASSERT_TRUE(runUntil([&] { return state() == muxst_SetMUX; }, 10));
    EXPECT_EQ(sims[0]->elements().front(), "iD");
    EXPECT_TRUE(EC71Meter(1).initialised.load());
}

TEST_F(EC71CycleTest, twoMeters_eachMeasuresItsOwnCells) {
    configureMeters(2);
    host.state[2] = 4;
    host.state[8] = 4;
    sims[0]->setConductivity(2, 1.11);
    sims[1]->setConductivity(8, 2.22);
    ASSERT_TRUE(measure(2));
    ASSERT_TRUE(measure(8));
    EXPECT_NEAR(host.co2[2].LF.load(), 1.11, 1e-9);
    EXPECT_NEAR(host.co2[8].LF.load(), 2.22, 1e-9);
    EXPECT_EQ(sims[0]->measureChannel(), 2);
    EXPECT_EQ(sims[1]->measureChannel(), 8);
    EXPECT_EQ(muxState().currentMeter.load(), 2);
}

// Three meters (cells 1-4, 5-8, 9-12) with a measuring cell each; the second meter falls silent
// and later answers again. While it is away its cell is skipped and the other meters' cells get a
// reading in every loop; its loss and its return are reported once each; once back, its cell is
// measured again.
TEST_F(EC71CycleTest, threeMeters_deadMeterIsSkippedWhileTheOthersMeasureOn) {
    configureMeters(3);
    TConfig& c = config();
    c.EC71_sendFrameLine_nMax = 30;
    c.EC71_maxOfflineCount = 2;
    c.EC71_Loop_Duration = 120;
    c.EC71_setMUX_Start_Delay = 2;
    c.EC71_Sample_Delay = 1;
    c.EC71_Sample_Read_Delay = 1;
    c.EC71_Read_Delay = 1;
    const int cellsMeasured[] = {2, 6, 10};
    for (int cell : cellsMeasured) {
        host.state[std::size_t(cell)] = 4;
        sims[std::size_t(EC71_meterForCell(cell) - 1)]->setConductivity(cell, 1 + cell / 100.0);
    }
    struct Phase {
        const char* what;
        sim::TEC71Sim::Fault fault;
        int loops;
        int secondMeasuredFrom; // first loop of the phase in which cell 6 gets a reading; 0: none
        const char* inError;    // what the device check lists after the phase
    };
    // A meter out of use is tried again between loops once a minute has passed since its last
    // attempt, so the loop in which it comes back still skips its cell.
    const Phase phases[] = {
        {"all meters answer", sim::TEC71Sim::Fault::None, 2, 1, ""},
        {"the second meter is silent", sim::TEC71Sim::Fault::Silent, 4, 0, "EC71 [5-8]"},
        {"the second meter answers again", sim::TEC71Sim::Fault::None, 3, 2, ""},
    };
    auto nextLoop = [&] {
        const double begun = muxState().loopStart.load();
        return runUntil([&] { return muxState().loopStart.load() != begun; }, 3000);
    };
    ASSERT_TRUE(nextLoop());
    std::string inError;
    for (const Phase& p : phases) {
        sims[1]->setFault(p.fault);
        for (int loop = 1; loop <= p.loops; ++loop) {
            std::array<double, 13> before{};
            for (int cell : cellsMeasured)
                before[std::size_t(cell)] = host.co2[std::size_t(cell)].lastLFTime.load();
            ASSERT_TRUE(nextLoop()) << p.what << ", loop " << loop;
            inError = ec71Cycle().metersInError(); // the device check, once per loop
            for (int cell : cellsMeasured) {
                const bool measured =
                    host.co2[std::size_t(cell)].lastLFTime.load() > before[std::size_t(cell)];
                const bool expected = cell != 6 || (p.secondMeasuredFrom > 0 && loop >= p.secondMeasuredFrom);
                EXPECT_EQ(measured, expected) << p.what << ", loop " << loop << ", cell " << cell;
            }
        }
        EXPECT_EQ(inError, p.inError) << p.what;
    }
    const auto count = [&](const std::string& text) {
        return std::count(host.messages.begin(), host.messages.end(), text);
    };
    EXPECT_EQ(count("Connection to CO2-Device lost !"), 1) << ::testing::PrintToString(host.messages);
    EXPECT_EQ(count("Connection to CO2-Device established !"), 1) << ::testing::PrintToString(host.messages);
    EXPECT_EQ(host.messages.size(), 2u);
    EXPECT_EQ(EC71Meter(2).retryAt.load(), 0);
    EXPECT_NEAR(host.co2[6].LF.load(), 1.06, 1e-9);
}

// The device check watches every configured meter, each with its own count and reports.
TEST_F(EC71CycleTest, deviceCheck_watchesEveryMeter) {
    configureMeters(3);
    config().EC71_maxOfflineCount = 2;
    struct Case {
        std::array<bool, 3> initialised;
        const char* inError;
        std::vector<std::string> newMessages;
    };
    const Case cases[] = {
        {{true, true, true}, "", {}},
        {{true, false, false}, "", {}},
        {{true, false, false},
         "EC71 [5-8], EC71 [9-12]",
         {"Connection to CO2-Device lost !", "Connection to CO2-Device lost !"}},
        {{false, false, true}, "EC71 [5-8]", {"Connection to CO2-Device established !"}},
        {{false, true, true},
         "EC71 [1-4]",
         {"Connection to CO2-Device lost !", "Connection to CO2-Device established !"}},
        {{true, true, true}, "", {"Connection to CO2-Device established !"}},
    };
    int step = 0;
    for (const Case& c : cases) {
        ++step;
        for (int nr = 1; nr <= 3; ++nr)
            EC71Meter(nr).initialised = c.initialised[std::size_t(nr - 1)];
        host.messages.clear();
        EXPECT_EQ(ec71Cycle().metersInError(), c.inError) << "check " << step;
        EXPECT_EQ(host.messages, c.newMessages) << "check " << step;
    }
}

TEST_F(EC71CycleTest, deviceCheck_reportsLossOnceAndRecovery) {
    config().EC71_maxOfflineCount = 2;
    TEC71& m = EC71Meter(1);
    m.initialised = false;
    EXPECT_FALSE(ec71Cycle().deviceCheck());
    EXPECT_TRUE(ec71Cycle().deviceCheck());
    EXPECT_TRUE(ec71Cycle().deviceCheck());
    EXPECT_EQ(host.messages, std::vector<std::string>{"Connection to CO2-Device lost !"});
    m.initialised = true;
    EXPECT_FALSE(ec71Cycle().deviceCheck());
    EXPECT_EQ(host.messages.back(), "Connection to CO2-Device established !");
    EXPECT_EQ(m.offlineCount.load(), 0);
}

TEST_F(EC71CycleTest, silentMeterAtStartup_isReportedAndLeftOffline) {
    sims[0]->setFault(sim::TEC71Sim::Fault::Silent);
    config().EC71_sendFrameLine_nMax = 30;
    EXPECT_EQ(ec71Cycle().startupCheck(), 0);
    EXPECT_FALSE(EC71Meter(1).initialised.load());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(EC71Meter(1).statusText(), host.messages[0]);
    // The first tick starts the reconnect steps.
    step();
    EXPECT_EQ(state(), muxst_RequestReConnect_ReOpen);
}

} // namespace
} // namespace oxv
