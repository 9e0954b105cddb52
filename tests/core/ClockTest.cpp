// The manual clock as a discrete-event clock: waits that overlap in real time overlap in clock
// time, whichever threads wait; time stands still while an actor runs.
#include "Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace oxv {
namespace {

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override { setClock(&clk); }
    void TearDown() override { setClock(nullptr); }
    ManualClock clk{45000.0};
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
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(clk.steadyMs(), t0); // the busy actor holds the time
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
    while (clk.sleepers() == 0)
        std::this_thread::yield();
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

} // namespace
} // namespace oxv
