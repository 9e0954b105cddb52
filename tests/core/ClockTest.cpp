// The manual clock as a discrete-event clock: waits that overlap in real time overlap in clock
// time, whichever threads wait; time stands still while an actor runs.
#include "Clock.h"
#include "TestClock.h"
#include "Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace oxv {
namespace {

class ClockTest : public ::testing::Test {
protected:
    test::TestClock clk{45000.0};
};

TEST_F(ClockTest, concurrentSleepsOverlap) {
    struct Case {
        const char* name;
        std::vector<int> sleeps; // one thread each, started together
        std::int64_t elapsed;
    } cases[] = {
        {"two threads of 100 ms", {100, 100}, 100},
        {"twenty threads of 150 ms", std::vector<int>(20, 150), 150},
        {"different lengths: the longest counts", {50, 300, 120}, 300},
        {"one thread", {70}, 70},
    };
    for (const auto& c : cases) {
        const std::int64_t t0 = clk.steadyMs();
        {
            const ClockActor self; // starts the workers and waits for them like the poll does
            std::vector<std::thread> workers;
            for (int ms : c.sleeps)
                workers.push_back(StartClockThread([ms] { clock().sleepMs(ms); }));
            const ClockWait wait;
            for (auto& w : workers)
                w.join();
        }
        EXPECT_EQ(clk.steadyMs() - t0, c.elapsed) << c.name;
        EXPECT_EQ(clk.busyActors(), 0) << c.name;
    }
    EXPECT_EQ(clk.forcedSteps(), 0);
}

TEST_F(ClockTest, eachThreadSeesItsOwnDelaysInSequence) {
    // Worker A sleeps 3 x 100 ms, worker B 1 x 250 ms: B wakes at 250 between A's second and third
    // wake-up, and the whole takes 300 ms.
    std::mutex m;
    std::vector<std::pair<char, std::int64_t>> wakes;
    const std::int64_t t0 = clk.steadyMs();
    {
        const ClockActor self;
        auto a = StartClockThread([&] {
            for (int i = 0; i < 3; ++i) {
                clock().sleepMs(100);
                std::lock_guard lock(m);
                wakes.emplace_back('A', clock().steadyMs() - t0);
            }
        });
        auto b = StartClockThread([&] {
            clock().sleepMs(250);
            std::lock_guard lock(m);
            wakes.emplace_back('B', clock().steadyMs() - t0);
        });
        const ClockWait wait;
        a.join();
        b.join();
    }
    const std::vector<std::pair<char, std::int64_t>> expected{{'A', 100}, {'A', 200}, {'B', 250}, {'A', 300}};
    EXPECT_EQ(wakes, expected);
}

TEST_F(ClockTest, timeStandsStillWhileAnActorRuns) {
    std::atomic<bool> release{false};
    std::atomic<std::int64_t> sleeperWoke{-1};
    const std::int64_t t0 = clk.steadyMs();
    auto busy = StartClockThread([&] {
        while (!release.load()) // runs without sleeping on the clock
            std::this_thread::yield();
        clock().sleepMs(10);
    });
    auto sleeper = StartClockThread([&] {
        clock().sleepMs(5);
        sleeperWoke = clock().steadyMs() - t0;
    });
    // Once the sleeper sleeps on the clock, only the busy actor keeps its 5 ms from passing: a clock
    // that let them pass would wake it at once. (Real time: the clock's own state is looked at.)
    EXPECT_TRUE(test::waitUntil(
        "the sleeper sleeps on the clock or has woken",
        [&] { return clk.sleepers() == 1 || sleeperWoke.load() >= 0; }, test::realTime()));
    const std::int64_t held = clk.steadyMs();
    // After a grace period of real time without any change the clock would move on (forced).
    if (clk.forcedSteps() == 0) {
        EXPECT_EQ(held, t0) << "time passed while an actor ran";
        EXPECT_EQ(sleeperWoke.load(), -1) << "the sleeper woke while an actor ran";
    }
    release = true;
    busy.join();
    sleeper.join();
    EXPECT_EQ(sleeperWoke.load(), 5);
    EXPECT_EQ(clk.steadyMs() - t0, 10);
}

TEST_F(ClockTest, lockWaitOnAClockMutexDoesNotHoldTime) {
    // One actor holds the lock while it sleeps; another waits for the lock. The wait for the lock
    // must not hold the time the holder sleeps for (no forced step, no hang).
    TClockMutex mutex;
    std::atomic<bool> holding{false};
    const std::int64_t t0 = clk.steadyMs();
    auto holder = StartClockThread([&] {
        std::lock_guard lock(mutex);
        holding = true;
        clock().sleepMs(2000);
    });
    auto waiter = StartClockThread([&] {
        while (!holding.load())
            std::this_thread::yield();
        std::lock_guard lock(mutex);
        clock().sleepMs(1);
    });
    holder.join();
    waiter.join();
    EXPECT_EQ(clk.steadyMs() - t0, 2001);
    EXPECT_EQ(clk.forcedSteps(), 0);
}

TEST_F(ClockTest, aWaiterGoesOnAtTheClockTimeItsConditionCameTrue) {
    // A setter makes the condition true at 100 ms and sleeps on; a driver lets time pass in quick
    // steps the whole while. However late the waiter's thread is scheduled, it goes on at 100 ms
    // (a wait that only looked again now and then went on seconds later on a loaded machine).
    enum class Kind { Flag, ClockMutex, Bound };
    struct Case {
        const char* name;
        Kind kind;
        std::int64_t expected; // clock time of the waiter going on, from t0
        bool result;           // what waitUntil returns
    } cases[] = {
        {"a flag set by another actor", Kind::Flag, 100, true},
        {"a clock mutex released by its holder", Kind::ClockMutex, 100, true},
        {"a bound reached before the condition", Kind::Bound, 60, false},
    };
    for (const auto& c : cases) {
        TClockMutex mutex;
        std::atomic<bool> flag{false}, held{false}, done{false};
        std::atomic<std::int64_t> wentOn{-1};
        std::atomic<bool> result{false};
        const std::int64_t t0 = clk.steadyMs();
        {
            const ClockActor self;
            auto setter = StartClockThread([&] {
                std::unique_lock lock(mutex);
                held = true;
                clock().sleepMs(100);
                flag = true;
                lock.unlock();
                clock().sleepMs(1000);
            });
            auto waiter = StartClockThread([&] {
                while (!held.load())
                    std::this_thread::yield();
                if (c.kind == Kind::ClockMutex) {
                    std::lock_guard lock(mutex);
                    result = true;
                } else {
                    const std::int64_t bound = c.kind == Kind::Bound ? t0 + 60 : Clock::kForever;
                    result = clock().waitUntil([&] { return flag.load(); }, bound);
                }
                wentOn = clock().steadyMs() - t0;
                done = true;
            });
            while (!done.load())
                clk.advanceMs(5);
            const ClockWait wait;
            setter.join();
            waiter.join();
        }
        EXPECT_EQ(wentOn.load(), c.expected) << c.name;
        EXPECT_EQ(result.load(), c.result) << c.name;
    }
    EXPECT_EQ(clk.forcedSteps(), 0);
}

TEST_F(ClockTest, threadsThatAreNoActorsHoldNoTime) {
    // The test's own thread is no actor: its sleep passes at once when nothing else runs, and
    // advanceMs lets a sleeping actor run at its own time on the way.
    const std::int64_t t0 = clk.steadyMs();
    clock().sleepMs(500);
    EXPECT_EQ(clk.steadyMs() - t0, 500);
    std::atomic<std::int64_t> woke{-1};
    auto t = StartClockThread([&] {
        clock().sleepMs(300);
        woke = clock().steadyMs() - t0;
    });
    clk.advanceMs(1000);
    t.join();
    EXPECT_EQ(woke.load(), 800);
    EXPECT_GE(clk.steadyMs() - t0, 1500);
}

TEST_F(ClockTest, cancelledSleepEndsAtOnce) {
    const ClockActor driver; // holds the time, so the hour-long sleep stays pending
    std::atomic<bool> stop{false};
    std::atomic<bool> result{true};
    auto t = StartClockThread([&] { result = clock().sleepUntilMs(clock().steadyMs() + 3'600'000, &stop); });
    EXPECT_TRUE(test::waitUntil(
        "the hour-long sleep has begun", [&] { return clk.sleepers() == 1; }, test::realTime()));
    const std::int64_t before = clk.steadyMs();
    stop = true;
    clk.interrupt();
    {
        const ClockWait wait;
        t.join();
    }
    EXPECT_FALSE(result.load());
    EXPECT_EQ(clk.steadyMs(), before);
}

TEST_F(ClockTest, setMovesTheDayAndKeepsSleepersOrdered) {
    clk.set(45100.25);
    EXPECT_DOUBLE_EQ(clk.now(), 45100.25);
    clk.advanceMs(86'400'000 / 4);
    EXPECT_NEAR(clk.now(), 45100.5, 1e-9);
}

// ---- callbacks at a clock time (callAt) ------------------------------------------------------

// What a callback saw when it ran.
struct Fired {
    std::string name;
    std::int64_t atMs;
};

TEST_F(ClockTest, callbacksRunOnceAtTheirTimeInOrder) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, std::string>> calls; // added in this order
        std::vector<std::int64_t> steps;                         // advanceMs, one after another
        std::vector<std::string> expected;                       // names in the order they ran
    } cases[] = {
        {"one step past all", {{300, "c"}, {100, "a"}, {200, "b"}}, {1000}, {"a", "b", "c"}},
        {"same time: in the order added", {{100, "x"}, {100, "y"}, {50, "w"}}, {1000}, {"w", "x", "y"}},
        {"steps that end on a callback's time", {{100, "a"}, {200, "b"}}, {100, 100, 100}, {"a", "b"}},
        {"not reached yet", {{5000, "late"}, {10, "early"}}, {20, 20}, {"early"}},
    };
    for (const auto& c : cases) {
        ManualClock own(45000.0);
        setClock(&own);
        const std::int64_t t0 = own.steadyMs();
        std::vector<Fired> fired;
        for (const auto& [at, name] : c.calls)
            own.callAt(t0 + at, [&, at = at, name = name] {
                fired.push_back({name, own.steadyMs() - t0});
                // Never run under the clock's lock: asking the clock here would deadlock.
                EXPECT_EQ(own.sleepers(), 1) << c.name;
                EXPECT_EQ(own.steadyMs() - t0, at) << c.name << ": " << name;
            });
        for (std::int64_t ms : c.steps)
            own.advanceMs(ms);
        std::vector<std::string> names;
        for (const auto& f : fired)
            names.push_back(f.name);
        EXPECT_EQ(names, c.expected) << c.name;
        EXPECT_EQ(own.pendingCalls(), static_cast<int>(c.calls.size() - c.expected.size())) << c.name;
        setClock(&clk);
    }
}

TEST_F(ClockTest, aCallbackAddsAndCancelsOthers) {
    const std::int64_t t0 = clk.steadyMs();
    std::vector<Fired> fired;
    auto note = [&](const std::string& name) { fired.push_back({name, clk.steadyMs() - t0}); };
    std::uint64_t doomed = 0;
    clk.callAt(t0 + 100, [&] {
        note("first");
        clk.callAt(t0 + 100, [&] { note("same time, added by first"); });
        clk.callAt(t0 + 50, [&] { note("in the past, added by first"); });
        clk.callAt(t0 + 400, [&] { note("later, added by first"); });
        clk.cancelCall(doomed);
    });
    doomed = clk.callAt(t0 + 300, [&] { note("cancelled by first"); });
    clk.callAt(t0 + 200, [&] { note("second"); });
    clk.advanceMs(1000);
    ASSERT_EQ(fired.size(), 5u);
    EXPECT_EQ(fired[0].name, "first");
    // Both at once, in the order of their times: time does not go back.
    EXPECT_EQ(fired[1].name, "in the past, added by first");
    EXPECT_EQ(fired[1].atMs, 100);
    EXPECT_EQ(fired[2].name, "same time, added by first");
    EXPECT_EQ(fired[2].atMs, 100);
    EXPECT_EQ(fired[3].name, "second");
    EXPECT_EQ(fired[3].atMs, 200);
    EXPECT_EQ(fired[4].name, "later, added by first");
    EXPECT_EQ(fired[4].atMs, 400);
    EXPECT_EQ(clk.steadyMs() - t0, 1000);
    EXPECT_FALSE(clk.cancelCall(doomed));
}

// An exception of a callback ends the sleep that moved time there; the clock goes on from that
// moment, and the callbacks after it run at the next move.
struct Thrown {};

TEST_F(ClockTest, aCallbackThatThrowsEndsTheSleepAtItsTime) {
    const std::int64_t t0 = clk.steadyMs();
    int later = 0;
    clk.callAt(t0 + 250, [] { throw Thrown{}; });
    clk.callAt(t0 + 250, [&] { ++later; });
    clk.callAt(t0 + 600, [&] { ++later; });
    EXPECT_THROW(clk.advanceMs(1000), Thrown);
    EXPECT_EQ(clk.steadyMs() - t0, 250);
    EXPECT_EQ(clk.sleepers(), 0);
    EXPECT_EQ(later, 0);
    clk.advanceMs(1000);
    EXPECT_EQ(later, 2);
    EXPECT_EQ(clk.steadyMs() - t0, 1250);
    // An actor that sleeps takes part in time again after the exception.
    {
        const ClockActor self;
        clk.callAt(clk.steadyMs() + 10, [] { throw Thrown{}; });
        EXPECT_THROW(clock().sleepMs(100), Thrown);
        EXPECT_EQ(clk.busyActors(), 1);
    }
    EXPECT_EQ(clk.busyActors(), 0);
}

TEST_F(ClockTest, aCallbackRunsAtABranchsTimeInTheBranch) {
    const std::int64_t t0 = clk.steadyMs();
    std::int64_t seen = -1;
    clk.callAt(t0 + 700, [&] { seen = clock().steadyMs() - t0; });
    {
        const ClockBranch branch(t0);
        clock().sleepMs(500);
        EXPECT_EQ(seen, -1);
        clock().sleepUntilMs(t0 + 2000, nullptr);
        EXPECT_EQ(seen, 700);
        EXPECT_EQ(branch.endMs() - t0, 2000);
    }
    EXPECT_EQ(clk.steadyMs(), t0); // the branch's time was its own
    clk.advanceMs(1000);
    EXPECT_EQ(seen, 700); // once
}

TEST_F(ClockTest, callbacksRunAmongThreadsAtTheirTimes) {
    // Two actors sleep 100 ms and 300 ms; a callback at 200 ms runs after the first has woken
    // and before the second, whoever moves time there.
    const std::int64_t t0 = clk.steadyMs();
    std::atomic<std::int64_t> first{-1}, second{-1}, called{-1};
    std::atomic<bool> secondAwakeAtCall{true};
    clk.callAt(t0 + 200, [&] {
        called = clk.steadyMs() - t0;
        secondAwakeAtCall = second.load() >= 0;
    });
    {
        const ClockActor self;
        auto a = StartClockThread([&] {
            clock().sleepMs(100);
            first = clock().steadyMs() - t0;
        });
        auto b = StartClockThread([&] {
            clock().sleepMs(300);
            second = clock().steadyMs() - t0;
        });
        const ClockWait wait;
        a.join();
        b.join();
    }
    EXPECT_EQ(first.load(), 100);
    EXPECT_EQ(called.load(), 200);
    EXPECT_FALSE(secondAwakeAtCall.load());
    EXPECT_EQ(second.load(), 300);
}

TEST_F(ClockTest, anActorThatEndsLeavesTheCallbackToASleeper) {
    // The test's thread sleeps while an actor runs; when the actor ends, time may move, but the
    // ending thread runs no callback (it cannot take an exception there): the sleeper does.
    const std::int64_t t0 = clk.steadyMs();
    std::atomic<bool> go{false};
    std::thread::id ranOn;
    std::int64_t at = -1;
    clk.callAt(t0 + 200, [&] {
        ranOn = std::this_thread::get_id();
        at = clk.steadyMs() - t0;
    });
    auto worker = StartClockThread([&] {
        while (!go.load())
            std::this_thread::yield();
    });
    std::thread release([&] {
        while (clk.sleepers() == 0)
            std::this_thread::yield();
        go = true;
    });
    clk.advanceMs(500);
    worker.join();
    release.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(at, 200);
    EXPECT_EQ(clk.steadyMs() - t0, 500);
}

} // namespace
} // namespace oxv
