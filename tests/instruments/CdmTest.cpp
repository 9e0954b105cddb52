#include "CdmCycle.h"
#include "CdmParse.h"
#include "CdmSim.h"
#include "Config.h"
#include "FakeHost.h"
#include "MeterPort.h"
#include "MuxState.h"
#include "PtyPeer.h"
#include "RunState.h"
#include "TestClock.h"

#include <gtest/gtest.h>

namespace oxv {
namespace {

TEST(CdmParse, displayTexts) {
    struct Case {
        std::string text;
        std::string sLF;
        char prefix;
        double lf; // kNoReal: no value
        double t;
    };
    const Case cases[] = {
        {"12.34mS/cm  23.4\xF8"
         "C\r",
         "12.34", 'm', 12.34, 23.4},
        {"12.34\xE6S/cm  23.4\xF8"
         "C\r",
         "12.34", '\xE6', 0.01234, 23.4},
        {"12,34mS/cm  23.4\xF8"
         "C",
         "12,34", 'm', 12.34, 23.4},
        {"12.34mS/cm <10.0>\xF8"
         "C",
         "12.34", 'm', 12.34, 10.0},
        {"12.34mS/cm no temp", "12.34", 'm', 12.34, kNoReal},
        {"--.--mS/cm  23.4\xF8"
         "C",
         "--.--", 'm', kNoReal, 23.4},
        {"CDM210 READY\r", "xx", '-', kNoReal, kNoReal},
        {"", "xx", '-', kNoReal, kNoReal},
    };
    for (const auto& c : cases) {
        const TCdmReading r = CDM_ParseDisplay(c.text);
        EXPECT_EQ(r.sLF, c.sLF) << c.text;
        EXPECT_EQ(r.prefix, c.prefix) << c.text;
        if (IsNoValue(c.lf))
            EXPECT_TRUE(IsNoValue(r.LF)) << c.text;
        else
            EXPECT_NEAR(r.LF, c.lf, 1e-9) << c.text;
        if (IsNoValue(c.t))
            EXPECT_TRUE(IsNoValue(r.T)) << c.text;
        else
            EXPECT_NEAR(r.T, c.t, 1e-9) << c.text;
    }
}

TEST(CdmParse, simulatorDisplays_roundTrip) {
    EXPECT_EQ(sim::CdmDisplayText(12.34, 23.4), "12.34mS/cm  23.4\xF8"
                                                "C\r");
    EXPECT_EQ(sim::CdmDisplayText(0.85, 20.0), "850.0\xE6S/cm  20.0\xF8"
                                               "C\r");
    for (double lf : {0.0123, 0.5, 1.0, 9.99, 45.6, 123.4, 1500.0}) {
        const TCdmReading r = CDM_ParseDisplay(sim::CdmDisplayText(lf, 21.5));
        EXPECT_NEAR(r.LF, lf, lf * 0.01) << lf;
        EXPECT_NEAR(r.T, 21.5, 1e-9) << lf;
    }
}

// What the configuration dialog shows of an answer: the meter's degree and micro bytes decoded.
TEST(CdmParse, answerText_decodesDegreeAndMicroSigns) {
    EXPECT_EQ(CDM_AnswerText("  1.234 \xE6S/cm  23.4\xF8"
                             "C\r"),
              "  1.234 \xC2\xB5S/cm  23.4\xC2\xB0"
              "C\\013");
    EXPECT_EQ(CDM_AnswerText(std::string("\x02"
                                         "A\xFE"
                                         "B\x03")),
              "[STX]A?B[ETX]");
    EXPECT_EQ(CDM_AnswerText(""), "");
}

TEST(CdmParse, correctLF) {
    EXPECT_TRUE(IsNoValue(CDM_CorrectLF(kNoReal, 1, 0)));
    EXPECT_DOUBLE_EQ(CDM_CorrectLF(10, 1, 0), 10);
    EXPECT_DOUBLE_EQ(CDM_CorrectLF(10, 2, 50), 40);    // 2 * 10 / (1 - 0.5)
    EXPECT_TRUE(IsNoValue(CDM_CorrectLF(10, 1, 100))); // denominator 0
}

class CdmCycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetInstrumentHost(&host);
        TConfig& c = config();
        c.Cells = 3;
        c.CDM_Port = TPortSetting::parse(sim.portPath() + ", 9600, n, 8, 1");
        c.CDM_Cmd_Init = "I\\013";
        c.CDM_Cmd_Sample = "S\\013";
        c.CDM_Cmd_ReadDisplay = "D\\013";
        c.CDM_Cmd_Close = "X\\013";
        c.CDM_ReadDisplay_Retries = 1;
        c.CDM_maxEmptyReads = 3;
        c.LF_upIgnore = 0.00001;
        cdm().reset(clk.now());
        runState().running = true;
        runState().starting = false;
        // The meter is there: open its port as the start-up does.
        const TComHandle h = com_Open(ComPortName(c.CDM_Port.port));
        ASSERT_NE(h, kInvalidComHandle);
        com_Set(h, 9600, 8, 1, 0);
        cdm().hWinSIO = h;
        cdm().online = true;
        cdm().onlineReported = true;
    }
    void TearDown() override { cdm().reset(0); } // its port, before the meter goes
    // One tick at the time the cycle waits for; before reading, the meter's answer is awaited.
    void step() {
        TMuxState& m = muxState();
        if (m.NextState.load() == muxst_ReadData || m.NextState.load() == muxst_TestReConnect)
            test::waitForAnswer(cdm().hWinSIO.load(), 20, 150);
        const double due = m.NextActivate.load();
        if (due > clk.now())
            clk.set(due);
        cdm().tick();
    }
    int state() const { return muxState().NextState.load(); }
    int cell() const { return muxState().cell.load(); }

    test::TestClock clk;
    test::FakeHost host;
    sim::TCdmSim sim{{"I\r", "S\r", "D\r"}};
};

TEST_F(CdmCycleTest, oneRunningCell_isMeasuredAndOthersCostOneTickEach) {
    host.state[2] = 4;
    const double t0 = clk.now();
    step(); // wait -> setmux, cell 1
    EXPECT_EQ(state(), muxst_SetMUX);
    step(); // cell 1 free: one tick, no command
    EXPECT_EQ(cell(), 2);
    EXPECT_TRUE(host.relays.empty());
    step();
    EXPECT_EQ(state(), muxst_StartSample);
    step();
    EXPECT_EQ(state(), muxst_ReadDisplay);
    step();
    EXPECT_EQ(state(), muxst_ReadData);
    step();
    EXPECT_NEAR(host.co2[2].LF.load(), 12.34, 1e-9);
    EXPECT_NEAR(host.co2[2].T.load(), 23.4, 1e-9);
    EXPECT_TRUE(host.changed);
    EXPECT_EQ(host.relays, (std::vector<std::string>{"2:c2#", "2:b2#"}));
    EXPECT_EQ(sim.samples(), 1);
    EXPECT_EQ(state(), muxst_SetMUX);
    EXPECT_EQ(cell(), 3);
    step(); // cell 3 free and the last: the loop ends
    EXPECT_EQ(state(), muxst_Wait);
    EXPECT_EQ(cell(), 1);
    EXPECT_NEAR(muxState().NextActivate.load(), t0 + 900.0 / 86400, 1e-9);
}

TEST_F(CdmCycleTest, riseLimit_appliesToRunningCellsOnly) {
    struct Case {
        int cellState;
        double lastLF;
        double expected;
    };
    const Case cases[] = {
        {4, 12.0, 12.0}, {10, 12.0, 12.0}, {3, 12.0, 12.34}, {4, 13.0, 12.34}, {4, -1.0, 12.34}};
    for (const auto& c : cases) {
        cdm().reset(clk.now());
        ASSERT_NO_FATAL_FAILURE(SetUp());
        host.relays.clear();
        host.state.fill(1);
        host.state[1] = c.cellState;
        host.co2[1].lastLF = c.lastLF;
        host.co2[1].LF = c.lastLF;
        for (int i = 0; i < 6; ++i)
            step();
        EXPECT_NEAR(host.co2[1].LF.load(), c.expected, 1e-9) << c.cellState << " " << c.lastLF;
        EXPECT_NEAR(host.co2[1].lastLF.load(), c.expected, 1e-9);
    }
}

TEST_F(CdmCycleTest, firstReadingOfStartedCell_becomesStartConductivity) {
    struct Case {
        int cellState;
        double lf0Before;
        double lf0After;
    };
    // Only a started cell without a start value takes one (the row copies it with its next slot).
    const Case cases[] = {{4, -1.0, 12.34}, {10, -1.0, 12.34}, {3, -1.0, -1.0}, {4, 15.0, 15.0}};
    for (const auto& c : cases) {
        cdm().reset(clk.now());
        ASSERT_NO_FATAL_FAILURE(SetUp());
        host.state.fill(1);
        host.state[1] = c.cellState;
        host.co2[1].LF_0 = c.lf0Before;
        host.co2[1].lastLF = -1.0;
        for (int i = 0; i < 6; ++i)
            step();
        EXPECT_NEAR(host.co2[1].LF.load(), 12.34, 1e-9) << c.cellState;
        EXPECT_NEAR(host.co2[1].LF_0.load(), c.lf0After, 1e-9) << c.cellState << " " << c.lf0Before;
    }
}

TEST_F(CdmCycleTest, badDisplay_isAskedAgainThenGivenUp) {
    host.state[1] = 4;
    host.co2[1].LF = 5.0;
    sim.setGarbage(true);
    for (int i = 0; i < 5; ++i)
        step(); // wait, setmux, sample, display, read (bad)
    EXPECT_EQ(state(), muxst_ReadDisplay);
    EXPECT_EQ(host.relays.size(), 1u); // the relay stays on
    step();
    step(); // second bad read: given up
    EXPECT_EQ(sim.displayReads(), 2);
    EXPECT_EQ(host.relays.back(), "1:b1#");
    EXPECT_EQ(state(), muxst_SetMUX);
    EXPECT_EQ(cell(), 2);
    EXPECT_DOUBLE_EQ(host.co2[1].LF.load(), 5.0);
}

TEST_F(CdmCycleTest, silentMeter_goesOfflineAfterFourReadsThenReconnects) {
    host.state[1] = 4;
    config().Cells = 1;
    sim.setSilent(true);
    // Each loop has two read sequences (a retry); four empty sequences in a row mark it offline.
    int guard = 0;
    while (cdm().online.load() && guard++ < 40)
        step();
    ASSERT_FALSE(cdm().online.load());
    EXPECT_EQ(host.messages, std::vector<std::string>{"Connection to CDM-Device lost !"});
    step();
    EXPECT_EQ(state(), muxst_TestReConnect);
    step(); // nothing came
    EXPECT_EQ(state(), muxst_RequestReConnect);
    sim.setSilent(false);
    step(); // init written again; the meter answers
    EXPECT_EQ(state(), muxst_TestReConnect);
    step();
    EXPECT_EQ(state(), muxst_ReConnected);
    step();
    EXPECT_TRUE(cdm().online.load());
    EXPECT_EQ(state(), muxst_Wait);
    EXPECT_EQ(cell(), 1);
    // The operator learns that the meter is back.
    EXPECT_EQ(host.messages, (std::vector<std::string>{"Connection to CDM-Device lost !",
                                                       "Connection to CDM-Device established again !"}));
}

// A row start asks for a new cycle while cell 2 is being measured (its relay on): the cell is
// finished first, then the loop starts again at the first cell, at once.
TEST_F(CdmCycleTest, forceNewCycle_restartsAtFirstCellOnceTheCellBeingMeasuredIsDone) {
    host.state[2] = 4;
    sim.setConductivity(7.5);
    for (int i = 0; i < 4; ++i)
        step();
    ASSERT_EQ(cell(), 2);
    ASSERT_EQ(state(), muxst_ReadDisplay);
    cdm().CDM_ForceNewCycle();
    EXPECT_EQ(cell(), 2); // nobody resets the cycle from outside
    EXPECT_EQ(state(), muxst_ReadDisplay);
    step(); // read display
    step(); // read data: stored, relay off, on to cell 3
    EXPECT_NEAR(host.co2[2].LF.load(), 7.5, 1e-9);
    EXPECT_EQ(host.relays, (std::vector<std::string>{"2:c2#", "2:b2#"}));
    EXPECT_EQ(cell(), 3);
    step(); // the tick at the boundary starts the new loop
    const double at = clk.now();
    EXPECT_EQ(cell(), 1);
    EXPECT_DOUBLE_EQ(muxState().loopStart.load(), at);
    EXPECT_FALSE(muxState().resetRequested.load());
    // Between loops (waiting for the next one) the new loop starts at once.
    ASSERT_TRUE([&] {
        for (int i = 0; i < 20 && state() != muxst_Wait; ++i)
            step();
        return state() == muxst_Wait;
    }());
    ASSERT_GT(muxState().NextActivate.load(), clk.now());
    cdm().CDM_ForceNewCycle();
    clk.advanceMs(500);
    cdm().tick();
    EXPECT_DOUBLE_EQ(muxState().loopStart.load(), clk.now());
    EXPECT_EQ(state(), muxst_SetMUX);
}

TEST_F(CdmCycleTest, notRunningOrQuitting_tickDoesNothing) {
    runState().running = false;
    step();
    EXPECT_EQ(state(), muxst_Wait);
    runState().running = true;
    host.closing = true;
    step();
    EXPECT_EQ(state(), muxst_Wait);
    EXPECT_FALSE(runState().cdmBusy.load());
}

TEST_F(CdmCycleTest, deviceCheck_closesPortOfLostMeter) {
    cdm().online = false;
    cdm().deviceCheck();
    EXPECT_EQ(cdm().hWinSIO.load(), kInvalidComHandle);
    EXPECT_FALSE(cdm().onlineReported.load());
}

TEST(CdmStartup, answeringMeterGoesOnline_silentOneIsReported) {
    test::TestClock clk;
    test::FakeHost host;
    SetInstrumentHost(&host);
    config().CDM_Cmd_Init = "I\\013";
    config().CDM_Cmd_Close = "X\\013";
    {
        sim::TPtyPeer peer;
        config().CDM_Port = TPortSetting::parse(peer.slavePath() + ", 9600, n, 8, 1");
        ASSERT_TRUE(peer.write("READY\r"));
        {
            // The answer waits in the port before the check opens it.
            const TComHandle probe = com_Open(peer.slavePath());
            ASSERT_TRUE(test::waitForBytes(probe, 6));
            com_Close(probe);
        }
        EXPECT_TRUE(cdm().startupCheck());
        EXPECT_TRUE(cdm().online.load());
        EXPECT_EQ(test::writtenToMeter(peer), "I\rI\r");
        cdm().shutdown();
        EXPECT_EQ(test::writtenToMeter(peer), "X\\013"); // the stored text, not decoded
        EXPECT_EQ(cdm().hWinSIO.load(), kInvalidComHandle);
    }
    {
        sim::TPtyPeer peer;
        config().CDM_Port = TPortSetting::parse(peer.slavePath() + ", 9600, n, 8, 1");
        EXPECT_FALSE(cdm().startupCheck());
        EXPECT_FALSE(cdm().online.load());
        ASSERT_EQ(host.errors.size(), 1u);
        EXPECT_EQ(host.errors[0], "No response from serial device COM" + peer.slavePath() + " !");
        EXPECT_EQ(host.messages, host.errors);
        EXPECT_EQ(test::writtenToMeter(peer), "I\rI\rI\rI\rI\rI\r"); // three attempts
    }
}

} // namespace
} // namespace oxv
