// The device access and the pause of measuring on the manual clock: one holder at a time outside
// the tick, waits in clock time, the tick never waits for an operation that waits for it, and a
// pause that ends never resumes what another pause or the quit stopped.
#include "RunState.h"
#include "Clock.h"
#include "TestClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace oxv {
namespace {

// The run state of a fresh process (every test begins with it) on a manual clock.
class RunStateTest : public ::testing::Test {
protected:
    test::TestClock clk{45000.0};
};

struct THold {
    std::int64_t from = 0, to = 0;
};

// Operations on several threads that want the devices at the same moment hold them one after
// another: no two holds overlap, and in clock time they take as long as all of them together.
TEST_F(RunStateTest, deviceAccess_oneHolderAtATime) {
    struct Case {
        const char* name;
        std::vector<int> holdMs;
    } cases[] = {
        {"two operations", {200, 300}},
        {"five operations of a start of all cells", {40, 40, 40, 40, 40}},
        {"one long, two short", {1000, 10, 10}},
    };
    for (const auto& c : cases) {
        std::mutex m;
        std::vector<THold> holds;
        const std::int64_t t0 = clk.steadyMs();
        {
            const ClockActor self;
            std::vector<std::thread> ops;
            for (int ms : c.holdMs)
                ops.push_back(StartClockThread([&, ms] {
                    const TDeviceAccessScope access;
                    const std::int64_t from = clock().steadyMs();
                    EXPECT_TRUE(runState().deviceAccess.load());
                    clock().sleepMs(ms);
                    std::lock_guard lock(m);
                    holds.push_back({from, clock().steadyMs()});
                }));
            const ClockWait wait;
            for (auto& t : ops)
                t.join();
        }
        ASSERT_EQ(holds.size(), c.holdMs.size()) << c.name;
        std::int64_t total = 0;
        for (int ms : c.holdMs)
            total += ms;
        EXPECT_EQ(clk.steadyMs() - t0, total) << c.name;
        for (std::size_t i = 0; i < holds.size(); ++i)
            for (std::size_t j = i + 1; j < holds.size(); ++j)
                EXPECT_TRUE(holds[i].to <= holds[j].from || holds[j].to <= holds[i].from)
                    << c.name << ": holds " << i << " [" << holds[i].from - t0 << "," << holds[i].to - t0
                    << "] and " << j << " [" << holds[j].from - t0 << "," << holds[j].to - t0 << "] overlap";
        EXPECT_FALSE(runState().deviceAccess.load()) << c.name;
    }
}

// The try form (the device check) does not wait behind another thread's operation: it says it did
// not get the access and leaves the count alone; once the operation has ended it gets it.
TEST_F(RunStateTest, deviceAccess_tryFormGivesUpWhileAnotherThreadHoldsIt) {
    std::atomic<bool> holding{false}, release{false};
    const ClockActor self;
    std::thread op = StartClockThread([&] {
        const TDeviceAccessScope access;
        holding = true;
        clock().waitUntil([&] { return release.load(); });
    });
    clock().waitUntil([&] { return holding.load(); });
    {
        const TDeviceAccessScope check(TDeviceAccessScope::kTry);
        EXPECT_FALSE(check.held());
    }
    EXPECT_TRUE(runState().deviceAccess.load()); // still the operation's
    release = true;
    {
        const ClockWait wait;
        op.join();
    }
    EXPECT_FALSE(runState().deviceAccess.load());
    const TDeviceAccessScope check(TDeviceAccessScope::kTry);
    EXPECT_TRUE(check.held());
    EXPECT_TRUE(runState().deviceAccess.load());
}

// Nested scopes of one thread (an action calling a command that takes the access again) do not
// wait for themselves; the access is free once the outermost ends.
TEST_F(RunStateTest, deviceAccess_nestedScopesOfOneThread) {
    const std::int64_t t0 = clk.steadyMs();
    {
        const TDeviceAccessScope outer;
        {
            const TDeviceAccessScope inner;
            const TDeviceAccessScope tryInner(TDeviceAccessScope::kTry);
            EXPECT_TRUE(tryInner.held());
        }
        EXPECT_TRUE(runState().deviceAccess.load());
    }
    EXPECT_FALSE(runState().deviceAccess.load());
    EXPECT_EQ(clk.steadyMs(), t0);
}

// An operation that took the access while the tick polls waits for the tick to end; the tick
// itself (a series stopping inside it sends commands) takes the access without waiting for that
// operation, which would wait for the tick in turn.
TEST_F(RunStateTest, deviceAccess_tickNeverWaitsForAnOperationThatWaitsForIt) {
    std::atomic<bool> sent{false};
    const ClockActor self; // this thread plays the tick
    runState().usbTickBusy = true;
    std::thread op = StartClockThread([&] {
        const TDeviceAccessScope access;
        sent = true;
    });
    clock().waitUntil([] { return runState().deviceAccess.load(); });
    {
        const TTickThreadScope tick;
        const std::int64_t t0 = clk.steadyMs();
        const TDeviceAccessScope inside;
        EXPECT_EQ(clk.steadyMs(), t0);
        EXPECT_FALSE(sent.load()) << "the operation talked to the devices while the tick polled";
    }
    clock().sleepMs(100);
    EXPECT_FALSE(sent.load());
    runState().usbTickBusy = false;
    {
        const ClockWait wait;
        op.join();
    }
    EXPECT_TRUE(sent.load());
    EXPECT_FALSE(runState().deviceAccess.load());
}

// Pauses are counted: the configuration dialog's pause that ends leaves measuring stopped when the
// quit stopped it meanwhile, or while another pause still holds.
TEST_F(RunStateTest, measuringPause_endsNeverResumeWhatOthersStopped) {
    TRunState& rs = runState();
    rs.running = true;
    ASSERT_TRUE(rs.callbacksMayWork());
    {
        const TMeasuringPause a;
        EXPECT_FALSE(rs.callbacksMayWork());
        { const TMeasuringPause b; }
        EXPECT_FALSE(rs.callbacksMayWork()) << "the end of one pause resumed the other";
    }
    EXPECT_TRUE(rs.callbacksMayWork());
    {
        const TMeasuringPause a;
        rs.running = false; // the quit, while the dialog is open
    }
    EXPECT_FALSE(rs.callbacksMayWork()) << "the end of the pause resumed a controller that quit";
}

// The wait for the ticks to end is in clock time and bounded: a tick that ends after 300 ms is
// waited for; one that never ends lets the wait go on after its bound, saying so.
TEST_F(RunStateTest, waitForCallbacksIdle_inClockTimeAndBounded) {
    struct Case {
        const char* name;
        std::atomic<bool> TRunState::*flag;
        int endsAfterMs; // -1: never
        bool idle;
        std::int64_t elapsed;
    } cases[] = {
        {"USB tick ends", &TRunState::usbTickBusy, 300, true, 300},
        {"CDM tick ends", &TRunState::cdmBusy, 50, true, 50},
        {"EC71 tick hangs", &TRunState::ec71Busy, -1, false, 2000},
        {"nothing runs", &TRunState::usbTickBusy, 0, true, 0},
    };
    for (const auto& c : cases) {
        TRunState& rs = runState();
        (rs.*c.flag) = c.endsAfterMs != 0;
        const std::int64_t t0 = clk.steadyMs();
        bool idle = false;
        {
            const ClockActor self;
            std::thread tick = StartClockThread([&] {
                if (c.endsAfterMs > 0) {
                    clock().sleepMs(c.endsAfterMs);
                    rs.*c.flag = false;
                }
            });
            idle = WaitForCallbacksIdle(2000, "test");
            const ClockWait wait;
            tick.join();
        }
        EXPECT_EQ(idle, c.idle) << c.name;
        EXPECT_EQ(clk.steadyMs() - t0, c.elapsed) << c.name;
        rs.*c.flag = false;
    }
}

} // namespace
} // namespace oxv
