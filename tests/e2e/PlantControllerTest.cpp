// The controller's full start-up, measuring and stop on the demo plant. The scenarios that compare
// stored slots with the ground truth are in RowScenariosTest.cpp.
#include "PlantController.h"

#include "NumTools.h"

#include <chrono>
#include <filesystem>
#include <thread>

using namespace oxv;
using namespace oxv::test;

class PlantControllerTest : public PlantController {
protected:
    std::string traceText() const {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(home.file("Dbg")))
            all += readFile(e.path().string());
        return all;
    }
    // Cells put to work directly in the cell model (the row lifecycle is not part of this build).
    void startCellsDirectly(int from, int to) {
        for (int c = from; c <= to; ++c) {
            cells()[c].State = cs_Running;
            cells()[c].WaitForZero = 0;
            controller->oxvina()->devices().protocol().setConfig(
                controller->oxvina()->devices().device(c <= 6 ? 1 : 2).FTHandle.load(),
                "t" + IntToText((c - 1) % 6 + 1), "1", true);
            controller->oxvina()->devices().protocol().setConfig(
                controller->oxvina()->devices().device(c <= 6 ? 1 : 2).FTHandle.load(),
                "a" + IntToText((c - 1) % 6 + 1), "1", true);
        }
    }
};

TEST_F(PlantControllerTest, startUp_opensPlantAndStartsPollTimer) {
    startController();
    TOxvina& ox = *controller->oxvina();
    EXPECT_EQ(ox.devices().nDevices(), 4);
    for (int n = 1; n <= 4; ++n)
        EXPECT_TRUE(ox.devices().device(n).online) << n;
    EXPECT_TRUE(ox.timersActive());
    EXPECT_TRUE(runState().running.load());
    EXPECT_FALSE(runState().starting.load());
    plant->withDevice("OXV12D01", [](sim::TSimDevice& d) { EXPECT_EQ(d.iValue(), 1); });
    EXPECT_NE(traceText().find("... Finished synching with devices"), std::string::npos);
    run(60);
    EXPECT_GE(ox.tickNumber(), 29);
    stopController();
    EXPECT_TRUE(std::filesystem::exists(home.file("O2_TankData.Txt")));
}

// The program's arrangement: the poll on its own timer thread (data devices in parallel), the
// device check on the main thread. Run under ThreadSanitizer in CI.
TEST_F(PlantControllerTest, threadedPollWithDeviceChecks_countsWithoutOverlap) {
    const ClockActor driver;     // time passes only when this thread lets it
    clk.setInlineWorkers(false); // the poll's bridge workers on threads of their own
    TStartOptions o;
    o.homeDir = home.path();
    o.startParameter = "NoSync";
    o.headless = true;
    o.echoStatus = false;
    o.registerSimBackend = false;
    o.threadedTimers = true;
    controller = std::make_unique<TController>(o);
    ASSERT_EQ(controller->start(), TController::StartResult::Started) << controller->error();
    runState().deviceAccess = true; // as the cell operations do
    startCellsDirectly(1, 12);
    runState().deviceAccess = false;
    TOxvina& ox = *controller->oxvina();
    const long ticks0 = ox.tickNumber();
    for (int step = 0; step < 600; ++step) {
        clk.advanceMs(500);
        // A moment of real time, waiting for nothing: the threads the clock woke run into their
        // work, so that the device check below meets them in the middle of it (what the test is after
        // is the overlap; the counts it checks do not depend on how long it is).
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (step % 10 == 0)
            controller->deviceCheck();
    }
    controller->stop();
    EXPECT_GT(ox.tickNumber(), ticks0 + 20);
    for (int c = 1; c <= 12; ++c)
        EXPECT_LE(cells()[c].Count.load(), plant->impulses(c)) << c;
    EXPECT_GT(cells()[6].Count.load(), 0);
    EXPECT_EQ(messages().FillMessageGrid().size() >= 1, true);
    controller->shutdown();
    controller.reset();
}

TEST_F(PlantControllerTest, startParameter_onlyExactNoSyncSkipsSynchronisation) {
    struct Case {
        const char* parameter;
        bool syncs;
    } cases[] = {{"NoSync", false}, {"nosync", true}, {"", true}};
    for (const auto& c : cases) {
        for (const auto& e : std::filesystem::directory_iterator(home.file(".")))
            if (e.path().filename() == "Dbg")
                std::filesystem::remove_all(e.path());
        startController(c.parameter);
        stopController();
        EXPECT_EQ(traceText().find("... Start synching with devices") != std::string::npos, c.syncs)
            << c.parameter;
    }
}

// The stop reads the queues a last time and leaves them: what the devices count after it is read
// back at the next start (a "f0" would clear it).
TEST_F(PlantControllerTest, orderlyStop_writesTankFileAndKeepsTheQueues) {
    startController("NoSync");
    run(10);
    stopController();
    EXPECT_NE(readFile(home.file("O2_TankData.Txt")).find("C12="), std::string::npos);
    plant->withDevice("OXV12D01", [](sim::TSimDevice& d) {
        ASSERT_FALSE(d.log.empty());
        // the device logs commands without their "#"; the last ones are the stop's queue read
        EXPECT_EQ(
            std::count(d.log.end() - std::min<std::ptrdiff_t>(20, std::ssize(d.log)), d.log.end(), "f0"), 0);
        EXPECT_EQ(d.log.back(), "o");
    });
    EXPECT_FALSE(runState().running.load());
}

// A setting with which no poll can run (a baud rate no bridge speaks) refuses the start with the
// key, the value and the range; what the home holds stays as it is. An odd value that can be
// clipped (a poll period of 0 ms) is reported and the start goes on with what is used instead.
TEST_F(PlantControllerTest, settingWithWhichNoPollCanRun_refusesTheStart_oddValueIsReported) {
    const std::string ini = home.file("OxvinaNT.Ini");
    const std::string original = readFile(ini);
    {
        TIniFile file(ini);
        ASSERT_TRUE(file.writeString("Oxvina", "FT_Baudrate", "0"));
    }
    TStartOptions o;
    o.homeDir = home.path();
    o.headless = true;
    o.echoStatus = false;
    o.registerSimBackend = false;
    controller = std::make_unique<TController>(o);
    EXPECT_EQ(controller->start(), TController::StartResult::Failed);
    EXPECT_NE(controller->error().find("Setting [Oxvina] FT_Baudrate=0 out of range (300 to 3000000)"),
              std::string::npos)
        << controller->error();
    controller.reset();
    EXPECT_NE(readFile(ini).find("FT_Baudrate=0"), std::string::npos) << "the setting is the user's to mend";

    writeFile(ini, original);
    {
        TIniFile file(ini);
        ASSERT_TRUE(file.writeString("Oxvina", "mmTimerInt", "0"));
    }
    startController();
    EXPECT_EQ(config().mmTimerInt, 100);
    bool posted = false;
    for (const std::string& m : messages().FillMessageGrid())
        posted =
            posted || m.find("mmTimerInt=0 out of range (100 to 60000), using 100.") != std::string::npos;
    EXPECT_TRUE(posted);
    stopController();
}
