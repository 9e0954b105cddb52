// The start-up of the full plant (120 cells on 20 bridges, 40 running series of four weeks at
// one-minute slots) on the manual clock: the plant time from the start to the end of the first poll,
// and what each device was told, with the start-up's device steps on the bridges at the same time
// and one device after another.
#include "Controller.h"
#include "FullPlantHome.h"
#include "Oxvina.h"
#include "SimBackend.h"
#include "SimPlant.h"
#include "TestClock.h"

#include "Cells.h"
#include "RunState.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace oxv::test {
namespace {

struct StartCase {
    const char* name;
    bool inlineWorkers; // the bridges' shares on the test's thread, each in a clock branch
};

struct StartRun {
    std::int64_t firstPollMs = -1; // plant time from the start to the end of the first poll
    std::map<std::string, std::vector<std::string>> told; // serial -> commands received
    std::map<std::string, std::string> state;             // serial -> active mask, tacts, stores
    long forcedSteps = 0;
};

std::string deviceState(const sim::TSimDevice& d) {
    std::string s =
        "mask " + std::to_string(d.activeMask()) + " stores " + std::to_string(d.storeCount) + " tacts";
    for (std::size_t k = 1; k < d.pos.size(); ++k)
        s += " " + std::to_string(d.pos[k].tact);
    return s;
}

// Starts a controller on a fresh full plant in home and runs the timers until the first poll ended.
StartRun startOnFullPlant(TestClock& clk, const TempHome& home, bool parallel) {
    auto plant = std::make_shared<sim::TSimPlant>();
    std::string error;
    EXPECT_TRUE(plant->load(sourceFile("sim/plants/full120.ini"), &error)) << error;
    sim::RegisterSimBackend(plant);
    TStartOptions o;
    o.homeDir = home.path();
    o.headless = true;
    o.threadedTimers = false;
    o.echoStatus = false;
    o.registerSimBackend = false;
    o.parallelStart = parallel;
    StartRun run;
    const std::int64_t t0 = clk.steadyMs();
    auto controller = std::make_unique<TController>(o);
    EXPECT_EQ(controller->start(), TController::StartResult::Started) << controller->error();
    TOxvina& ox = *controller->oxvina();
    while (ox.poll().lastPollMs() < 0 && clk.steadyMs() - t0 < 120000) {
        ox.pumpTimers();
        if (ox.poll().lastPollMs() < 0)
            clk.advanceMs(10);
    }
    run.firstPollMs = ox.poll().lastPollMs() - t0;
    run.forcedSteps = clk.forcedSteps();
    for (const std::string& serial : plant->serials())
        plant->withDevice(serial, [&](sim::TSimDevice& d) {
            run.told[serial] = d.log;
            run.state[serial] = deviceState(d);
        });
    controller->stop();
    controller->shutdown();
    return run;
}

// What a device was told up to the end of the start-up (the answer to "i1#", the last step; the
// whole log of a device that gets no "i1#").
std::vector<std::string> startUp(const std::vector<std::string>& told) {
    for (std::size_t i = 0; i + 1 < told.size(); ++i)
        if (told[i] == "i1")
            return {told.begin(), told.begin() + static_cast<std::ptrdiff_t>(i) + 2};
    return told;
}

class StartUpTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartUpTest,
       fullPlantWithFortySeries_pollsWithinThreeSecondsAndTellsEachDeviceWhatASequentialStartTells) {
    const StartCase& c = GetParam();
    TestClock clk{45356.5};
    clk.setInlineWorkers(c.inlineWorkers);
    TempHome home;
    writeFullPlantIni(home);
    writeFullPlantRows(home, TFullPlantRows{});
    {
        std::lock_guard lock(rows().mutex());
        rows().clear();
    }
    // The same home once more for the reference start, one device after another.
    TempHome reference;
    std::filesystem::copy(home.path(), reference.path(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);

    const StartRun sequential = startOnFullPlant(clk, reference, false);
    const StartRun run = startOnFullPlant(clk, home, true);

    EXPECT_LT(run.firstPollMs, 3000) << "plant time from the start to the end of the first poll";
    EXPECT_GT(sequential.firstPollMs, 10000) << "the reference start is expected to take its time";
    EXPECT_EQ(run.forcedSteps, 0);
    ASSERT_EQ(run.told.size(), 26u);
    for (const auto& [serial, commands] : sequential.told) {
        // Each device hears the same commands in the same order up to the end of the start-up.
        EXPECT_EQ(startUp(run.told.at(serial)), startUp(commands)) << serial;
        EXPECT_EQ(run.state.at(serial), sequential.state.at(serial)) << serial;
    }
    // Every cell of the forty series runs in its device (series tact 3 s: t=1), stored once.
    for (int d = 1; d <= 20; ++d) {
        const std::string serial = (d < 10 ? "OXVF0" : "OXVF") + std::to_string(d) + "D";
        EXPECT_EQ(run.state.at(serial), "mask 126 stores 1 tacts 1 1 1 1 1 1") << serial;
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, StartUpTest,
                         ::testing::Values(StartCase{"threadedWorkers", false},
                                           StartCase{"inlineWorkers", true}),
                         [](const ::testing::TestParamInfo<StartCase>& i) {
                             return std::string(i.param.name);
                         });

} // namespace
} // namespace oxv::test
