// Whole measuring loops over twelve running cells against the simulated meters: the stored
// conductivities follow the simulated ones as they fall.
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

#include <memory>

namespace oxv {
namespace {

// The frame definitions that LoadEC71Meters reads in the EC71 test; the folder comes from a macro
// that the build must define as a string.
const std::string kFrameFile = std::string(OXV_SIM_METERS_DATA_DIR) + "/EC71-Frames.ini";

// Conductivity of a cell: a little lower for higher cells, falling 0.5 mS/cm per hour of clock time.
struct Plant {
    // In days, as TDateTime counts; hence the factor 24 in lf, which turns the difference into
    // hours.
    TDateTime start;
    // Two hours after start, cell 12 gives 10.0 - 1.2 - 1.0 = 7.8. The value is worked out when
    // the simulator asks for it, so it depends on the test clock at that moment.
    double lf(int cell) const { return 10.0 - 0.1 * cell - 0.5 * (clock().now() - start) * 24.0; }
};

class MeterLoop : public ::testing::Test {
protected:
    void SetUp() override {
        SetInstrumentHost(&host);
        config().Cells = 12;
        host.state.fill(4);
        runState().running = true;
        runState().starting = false;
    }
    // Runs ticks until the cycle has gone through one whole loop (back in the wait state).
    template <class Tick, class Port> void oneLoop(Tick tick, Port port) {
        // The state is read before each tick, so the loop ends without ticking again once the
        // cycle is back in the wait state.
        TMuxState& m = muxState();
        // The cycle is normally in the wait state already on entry; without this flag the first
        // pass would return before anything was measured.
        bool left = false;
        // The bound turns a cycle that never returns to the wait state into a failure instead of a
        // hang.
        for (int i = 0; i < 2000; ++i) {
            const int st = m.NextState.load();
            if (left && st == muxst_Wait)
                return;
            left = left || st != muxst_Wait;
            // In these two states the meter's bytes travel in real time, which the test clock does
            // not control. The port is asked for again each time because the current meter may
            // change within a loop.
            if (st == muxst_ReadData || st == muxst_GetDeviceReadySignal)
                test::waitForAnswer(port(), 10, 200);
            // Jumps to the moment the next step is due, so delays cost no real time. The clock is
            // only moved forward: a due time already past leaves it alone.
            if (m.NextActivate.load() > clk.now())
                clk.set(m.NextActivate.load());
            tick();
        }
        FAIL() << "the loop did not end";
    }
    // After each loop every cell holds a value between the plant's values at the loop's start and end
    // (within the meter's display resolution).
    template <class Loop> void checkLoops(Loop loop, const Plant& plant, double tolerance) {
        // Thirteen places so that cells 1 to 12 are their own index; place 0 is unused.
        std::array<double, 13> previous{};
        // Higher than a value the plant can give, so the comparison with the previous loop holds
        // in the first one.
        previous.fill(1e9);
        for (int n = 0; n < 3; ++n) {
            const double t0 = clk.now();
            loop();
            const double t1 = clk.now();
            for (int c = 1; c <= 12; ++c) {
                const double lf = host.co2[std::size_t(c)].LF.load();
                // The plant falls, so the loop's start gives the upper bound and its end the lower
                // one. For cell 3 and a loop from 0.1 to 0.2 hours after start, the value must lie
                // between 9.65 and 9.60, give or take the tolerance.
                const double hi = 10.0 - 0.1 * c - 0.5 * (t0 - plant.start) * 24.0;
                const double lo = 10.0 - 0.1 * c - 0.5 * (t1 - plant.start) * 24.0;
                EXPECT_LE(lf, hi + tolerance) << "loop " << n << " cell " << c;
                EXPECT_GE(lf, lo - tolerance) << "loop " << n << " cell " << c;
                // Strictly lower: a cell that the loop skipped would still hold its old value,
                // which the tolerance alone might let through.
                EXPECT_LT(lf, previous[std::size_t(c)]) << "loop " << n << " cell " << c;
                previous[std::size_t(c)] = lf;
            }
        }
    }

    test::TestClock clk;
    test::FakeHost host;
};

TEST_F(MeterLoop, cdm_twelveCellsFollowFallingConductivity) {
    sim::TCdmSim sim({"I\r", "S\r", "D\r"});
    const Plant plant{clk.now()};
    // One meter serves all the cells, so the model must look up which cell the relay has switched
    // to at the moment of the measurement.
    sim.setModel([&] { return plant.lf(muxState().relayCell.load()); });
    TConfig& c = config();
    c.CDM_Present = true;
    c.CDM_Port = TPortSetting::parse(sim.portPath() + ", 9600, n, 8, 1");
    // The three digits are a decimal character code: 013 is the carriage return that the simulator
    // expects after each letter.
    c.CDM_Cmd_Init = "I\\013";
    c.CDM_Cmd_Sample = "S\\013";
    c.CDM_Cmd_ReadDisplay = "D\\013";
    cdm().reset(clk.now());
    const TComHandle h = com_Open(ComPortName(c.CDM_Port.port));
    ASSERT_NE(h, kInvalidComHandle);
    cdm().hWinSIO = h;
    cdm().online = true;
    checkLoops([&] { oneLoop([] { cdm().tick(); }, [] { return cdm().hWinSIO.load(); }); }, plant, 0.005);
    EXPECT_TRUE(cdm().online.load());
    cdm().reset(0);
}

TEST_F(MeterLoop, twoEC71Meters_twelveCellsFollowFallingConductivityAndFindLF0) {
    // Held by pointer so that a simulator keeps its address while the vector grows.
    std::vector<std::unique_ptr<sim::TEC71Sim>> sims;
    const Plant plant{clk.now()};
    TConfig& c = config();
    c.EC71_Present = true;
    c.EC71_NrDevices = 2;
    c.EC71_setMUX_Start_Delay = 30;
    c.EC71_NrStartValues = 2;
    for (int i = 0; i < 2; ++i) {
        sims.push_back(std::make_unique<sim::TEC71Sim>());
        // Here the simulator passes the cell itself, so the model does not need the relay's
        // position.
        sims.back()->setModel([&](int cell) { return plant.lf(cell); });
        c.EC71_Port[std::size_t(i)] = TPortSetting::parse(sims.back()->portPath() + ", 9600, n, 8, 1");
        // Meter 0 gets cells 1 to 6, meter 1 cells 7 to 12; together they cover the twelve cells
        // without overlap.
        c.EC71_CellRange[std::size_t(i)] = {i * 6 + 1, i * 6 + 6};
    }
    TIniFile ini(kFrameFile);
    LoadEC71Meters(ini);
    ec71Cycle().reset(clk.now());
    // Both meters must be found before the loops start, otherwise half the cells would have no
    // source of values.
    ASSERT_EQ(ec71Cycle().startupCheck(), 2);
    // Looks up the handle of the meter in use now, since a loop passes from one meter to the
    // other.
    auto port = [] { return EC71Meter(muxState().currentMeter.load()).handle.load(); };
    checkLoops([&] { oneLoop([] { ec71Cycle().tick(); }, port); }, plant, 1e-4);
    for (int cell = 1; cell <= 12; ++cell) {
        const double lf0 = host.co2[std::size_t(cell)].LF_0.load();
        EXPECT_GT(lf0, host.co2[std::size_t(cell)].LF.load()) << cell; // conductivity lost since the start
        EXPECT_DOUBLE_EQ(host.rowLF0[std::size_t(cell)], lf0);
    }
    ec71Cycle().shutdown();
    SetEC71Count(0);
}

} // namespace
} // namespace oxv
