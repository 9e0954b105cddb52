// The window's cell actions (start all, hold, continue, stop, abort, delete), the commands of
// PlantCommands.h, on an action thread while the poll runs on its own timer thread, round after
// round: no device command under the rows lock, no poll given up, no action waiting for the tick,
// every counter equal to the ground truth.
// Run under ThreadSanitizer by "make tsan". OXV_STRESS_ROUNDS sets the rounds (default 200).
#include "PlantController.h"

#include "Lifecycle.h"
#include "LockRules.h"
#include "PlantCommands.h"
#include "Row.h"
#include "RowList.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

namespace oxv::test {
namespace {

int stressRounds() {
    const char* v = std::getenv("OXV_STRESS_ROUNDS");
    const int n = v != nullptr ? std::atoi(v) : 0;
    return n > 0 ? n : 200;
}

class ThreadStressTest : public PlantController {
protected:
    void TearDown() override {
        if (controller)
            controller->abandon();
        PlantController::TearDown();
    }

    // Runs on the action thread. Everything it finds wrong goes into problems (read by the test
    // thread after the join). Its sleeps are clock time (the manual clock): the operator's pauses.
    void actions(int rounds) {
        TOxvina& ox = *controller->oxvina();
        TPlantCommands commands(&ox);
        for (int round = 1; round <= rounds && problems.empty(); ++round) {
            const std::string at = "round " + std::to_string(round) + ": ";
            // Start all: the row starts (made here as a fixture, started at once), then its cells one
            // after the other with the delay between.
            int nr = 0;
            {
                std::lock_guard lock(rows().mutex());
                TRow& row = *rows().FindByUniqueNr(rows().AddRow(0));
                row.Name = "Stress " + std::to_string(round);
                for (int c = 1; c <= 12; ++c)
                    row.AddCell(c, "cell " + std::to_string(c), 250, 0, 0, kNoReal, kNoReal, kNoReal);
                row.extDuration = 2;
                row.extDurationUnit = 2;
                row.extInterval = 1;
                row.extIntervalUnit = 0; // a slot every minute
                StartRow(row, false);
                nr = row.UniqueNr;
            }
            std::map<int, long> base;
            for (int i = 1; i <= 12; ++i) {
                base[i] = plant->impulses(i); // the cell is inactive in its device until started
                timed(at + "start cell " + std::to_string(i), [&] {
                    if (!commands.startNextOfAll(nr, i))
                        problems.push_back(at + "cell " + std::to_string(i) + " not started");
                });
                clock().sleepMs(config().DelayBetweenStartCells);
            }
            commands.finishStartAll(nr, true);
            clock().sleepMs(20000);
            // Hold and continue every cell, one action per cell as the cell status dialog does.
            for (bool hold : {true, false}) {
                for (int i = 1; i <= 12; ++i)
                    timed(at + (hold ? "hold " : "continue ") + std::to_string(i), [&] {
                        if (hold)
                            commands.holdCell(nr, i, true, true); // cell i is in slot i
                        else
                            commands.continueCell(nr, i, true, true);
                    });
                clock().sleepMs(hold ? 9000 : 20000);
            }
            compareWithTruth(at, base, 12);
            // Stop one cell, then abort the series (last cycle, cells stopped one by one), delete it.
            timed(at + "stop cell 12", [&] { commands.stopCell(nr, 12); });
            compareWithTruth(at + "after the stop: ", base, 11);
            timedLong(at + "abort", [&] { commands.abortRow(nr, "stress"); });
            timed(at + "delete", [&] { commands.deleteRow(nr); });
            clock().sleepMs(3000);
            if (ox.pollsHeldOff() != 0)
                problems.push_back(at + std::to_string(ox.pollsHeldOff()) + " poll(s) given up");
            std::fprintf(stderr, "%sdone, %zu problem(s)\n", at.c_str(), problems.size());
            for (const std::string& p : problems)
                std::fprintf(stderr, "  %s\n", p.c_str());
        }
    }

    // A single-cell action waits at most for a poll already under way besides its own commands
    // (each setting written character by character and read back): at most 2 s of plant time.
    static constexpr std::int64_t kActionLimitMs = 2000;
    template <class F> void timed(const std::string& what, F f) { measure(what, f, kActionLimitMs); }
    // Abort: the cells one after the other with the configured delay between them; besides those
    // delays it waits no longer than a single action may.
    template <class F> void timedLong(const std::string& what, F f) {
        measure(what, f, 12 * config().DelayBetweenStopCells + kActionLimitMs);
    }
    template <class F> void measure(const std::string& what, F f, std::int64_t limitMs) {
        const std::int64_t t0 = clock().steadyMs();
        f();
        const std::int64_t took = clock().steadyMs() - t0;
        if (limitMs <= kActionLimitMs && took > longest) {
            longest = took;
            longestWhat = what;
        }
        if (took > limitMs)
            problems.push_back(what + " took " + std::to_string(took) + " ms of plant time");
    }

    // With the device access held (no poll runs) and the poll caught up with every data device's
    // newest tact, each cell's counter equals what the plant dosed since the cell was started.
    void compareWithTruth(const std::string& at, const std::map<int, long>& base, int cellsRunning) {
        TOxvina& ox = *controller->oxvina();
        for (int attempt = 0; attempt < 20; ++attempt) {
            {
                const TDeviceAccessScope access;
                while (runState().usbTickBusy.load())
                    clock().sleepMs(5);
                bool caughtUp = true;
                for (int n = 1; n <= ox.devices().nDevices(); ++n) {
                    const auto& d = ox.devices().device(n);
                    if (d.Type != usb::dtData)
                        continue;
                    plant->withDevice(d.SerialNr, [&](sim::TSimDevice& s) {
                        caughtUp = caughtUp && s.tactCounter() == d.lastTactNr.load();
                    });
                }
                if (caughtUp) {
                    for (int c = 1; c <= cellsRunning; ++c) {
                        const long truth = plant->impulses(c) - base.at(c);
                        const int counter = cells()[c].Count.load();
                        dosed += truth;
                        if (counter != truth)
                            problems.push_back(at + "cell " + std::to_string(c) + ": counter " +
                                               std::to_string(counter) + ", plant " + std::to_string(truth));
                    }
                    ++comparisons;
                    return;
                }
            }
            clock().sleepMs(700);
        }
        problems.push_back(at + "the poll did not catch up with the devices");
    }

    std::string traceText() const {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(home.file("Dbg")))
            all += readFile(e.path().string());
        return all;
    }

    std::vector<std::string> problems;
    std::int64_t longest = 0;
    std::string longestWhat;
    int comparisons = 0;
    long dosed = 0; // impulses compared (the plant's cells start slowly)
};

TEST_F(ThreadStressTest, cellActionsWhileThePollRuns_countsMatchAndNoLockIsHeldOverDeviceIo) {
    const ClockActor driver; // time passes only when this thread lets it
    clk.setInlineWorkers(false);
    TStartOptions o;
    o.homeDir = home.path();
    o.startParameter = "NoSync";
    o.headless = true;
    o.echoStatus = false;
    o.registerSimBackend = false;
    o.threadedTimers = true;
    controller = std::make_unique<TController>(o);
    ASSERT_EQ(controller->start(), TController::StartResult::Started) << controller->error();
    config().DataRoot = home.file("data");
    TOxvina& ox = *controller->oxvina();
    const long violations0 = DeviceIoUnderLockCount();
    const long ticks0 = ox.tickNumber();
    const std::int64_t t0 = clk.steadyMs();
    const int rounds = stressRounds();

    std::atomic<bool> done{false};
    std::thread action = StartClockThread([&] {
        actions(rounds);
        done = true;
    });
    // The test thread plays the window: it lets plant time pass and reads the rows as a repaint does.
    long repaints = 0;
    while (!done.load()) {
        clk.advanceMs(250);
        // A moment of real time, waiting for nothing: the threads the clock woke run into their work
        // before this thread takes the rows lock as a repaint does (the stress is the overlap; no
        // check depends on its length).
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::lock_guard lock(rows().mutex());
        for (TRow* r : rows().all())
            repaints += r->iRTV >= 0 ? 1 : 0;
    }
    {
        const ClockWait wait;
        action.join();
    }
    const std::int64_t elapsed = clk.steadyMs() - t0;
    controller->stop();

    std::ostringstream all;
    for (const std::string& p : problems)
        all << p << "\n";
    EXPECT_TRUE(problems.empty()) << all.str();
    EXPECT_EQ(comparisons, 2 * rounds);
    EXPECT_GT(dosed, 0);
    EXPECT_EQ(DeviceIoUnderLockCount(), violations0);
    EXPECT_EQ(ox.pollsHeldOff(), 0);
    // One tick every interval of plant time: none left out (only the partial interval at the end
    // may be missing).
    EXPECT_GE(ox.tickNumber() - ticks0, elapsed / config().mmTimerInt - 1);
    EXPECT_EQ(traceText().find("did not end within 30 s"), std::string::npos);
    EXPECT_GT(repaints, 0);
    RecordProperty("longestActionMs", static_cast<int>(longest));
    std::printf("longest single action: %lld ms of plant time (%s); clock steps forced: %ld\n",
                static_cast<long long>(longest), longestWhat.c_str(), clk.forcedSteps());
    controller->shutdown();
    controller.reset();
}

} // namespace
} // namespace oxv::test
