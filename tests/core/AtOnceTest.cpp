// Shares of work on the bridges at the same time: each share served once, their delays overlapping
// on the manual clock (with threads and with inline workers), the progress on the calling thread.
#include "AtOnce.h"
#include "Clock.h"
#include "RunState.h"
#include "TestClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace oxv {
namespace {

TEST(ServeAtOnce, sharesOverlapInClockTime_eachServedOnce_progressOnTheCaller) {
    struct Case {
        const char* name;
        bool inlineWorkers;
        bool withProgress;
        std::vector<int> sleeps; // ms of each share, as two device delays
        // The time is that of the longest share and not the sum: 100, 300 and 200 ms take 300 ms
        // instead of 600, and twenty shares of 150 ms take 150 ms.
        std::int64_t elapsed;
    } cases[] = {
        {"threads, the caller serves share 0", false, false, {100, 300, 200}, 300},
        {"threads, the caller shows progress", false, true, {100, 300, 200}, 300},
        {"inline workers", true, false, {100, 300, 200}, 300},
        {"inline workers with progress", true, true, {100, 300, 200}, 300},
        {"one share", false, false, {70}, 70},
        {"one share with progress", false, true, {70}, 70},
        {"twenty bridges", false, true, std::vector<int>(20, 150), 150},
        {"no share", false, true, {}, 0},
    };
    for (const auto& c : cases) {
        // Each case has its own clock, so the busy actors and forced steps checked at the end
        // belong to that case alone.
        test::TestClock clk{45000.0};
        clk.setInlineWorkers(c.inlineWorkers);
        const std::thread::id caller = std::this_thread::get_id();
        std::mutex m;
        std::vector<int> served(c.sleeps.size(), 0);
        std::atomic<int> done{0};
        // Starting at -1 makes the case without shares meaningful: lastSeen reaches 0 only if the
        // progress was called.
        int progressCalls = 0, lastSeen = -1;
        bool progressElsewhere = false, progressWentBack = false, tickOnCaller = false,
             noTickOnWorker = false;
        auto serve = [&](std::size_t s) {
            clock().sleepMs(c.sleeps[s] / 2);
            // The second delay is the remainder, so both halves add up to the share's time even
            // for an odd number.
            clock().sleepMs(c.sleeps[s] - c.sleeps[s] / 2);
            const bool onCaller = std::this_thread::get_id() == caller;
            // The lock is taken only after the delays. Held across them, it would make the shares
            // wait for one another and their times would add up.
            std::lock_guard lock(m);
            ++served[s];
            // A share on the calling thread must not count as a tick thread, while one on another
            // thread must. Either flag stays set after the first breach.
            tickOnCaller = tickOnCaller || (onCaller && IsTickThread());
            noTickOnWorker = noTickOnWorker || (!onCaller && !IsTickThread());
            done.fetch_add(1);
        };
        const std::int64_t t0 = clk.steadyMs();
        if (c.withProgress)
            ServeAtOnce(c.sleeps.size(), serve, [&] {
                // These variables need no lock as long as the progress runs on the caller, which
                // is checked here as well. Only done is shared with the workers, and it is atomic.
                ++progressCalls;
                progressElsewhere = progressElsewhere || std::this_thread::get_id() != caller;
                progressWentBack = progressWentBack || done.load() < lastSeen;
                lastSeen = done.load();
            });
        else
            ServeAtOnce(c.sleeps.size(), serve);
        EXPECT_EQ(clk.steadyMs() - t0, c.elapsed) << c.name;
        EXPECT_EQ(served, std::vector<int>(c.sleeps.size(), 1)) << c.name;
        EXPECT_FALSE(tickOnCaller) << c.name;
        EXPECT_FALSE(noTickOnWorker) << c.name
                                     << ": a worker takes the device access as the tick's threads do";
        if (c.withProgress) {
            EXPECT_GE(progressCalls, 1) << c.name;
            EXPECT_EQ(lastSeen, static_cast<int>(c.sleeps.size()))
                << c.name << ": the last progress sees every share done";
            EXPECT_FALSE(progressElsewhere) << c.name;
            EXPECT_FALSE(progressWentBack) << c.name;
        }
        EXPECT_EQ(clk.busyActors(), 0) << c.name;
        // No forced step means that time moved because all actors were waiting, and not because
        // the clock's grace period ran out.
        EXPECT_EQ(clk.forcedSteps(), 0) << c.name;
    }
}

} // namespace
} // namespace oxv
