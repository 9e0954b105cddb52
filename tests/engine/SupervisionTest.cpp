// Tank file, tank warning, leakage alarm and the device check on the demo plant.
#include "EngineFixture.h"

#include "NumTools.h"

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace oxv;
using namespace oxv::test;

class SupervisionTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        buildOnPlant();
    }
};

TEST_F(SupervisionTest, tankFile_roundTripAndFirstCharacterIgnored) {
    cells()[3].O2TotalCount = 1234;
    cells()[3].O2TankMaxImp = 234000;
    cells()[3].O2TankActImp = 99;
    cells()[3].O2LastRefill = 45000;
    ASSERT_TRUE(ox->write_O2TankData());
    const std::string text = readFile(ox->tankFile());
    EXPECT_NE(text.find("C3=1234, " + DateText(45000) + ", 234000, 99\r\n"), std::string::npos) << text;
    writeFile(ox->tankFile(),
              text + "X7=5, " + DateText(45001) + ", 10, 4\r\nno equals sign\r\nCx=1, 2, 3, 4\r\n");
    cells()[3].O2TotalCount = 0;
    ox->read_O2TankData();
    EXPECT_EQ(cells()[3].O2TotalCount.load(), 1234);
    EXPECT_EQ(cells()[7].O2TotalCount.load(), 5);
    EXPECT_EQ(cells()[7].O2TankActImp.load(), 4);
    EXPECT_DOUBLE_EQ(cells()[7].O2LastRefill.load(), 45001);
}

TEST_F(SupervisionTest, missingTankFile_isTracedAndPostedAtLoad) {
    EXPECT_EQ(messagesContaining("O2_TankData file not found: " + ox->tankFile()), 1);
}

// A fresh installation (no tank file yet) starts every tank with the configured capacity, so the
// tank warning works from the first run on.
TEST_F(SupervisionTest, freshInstallation_tanksHoldTheDefaultCapacity) {
    EXPECT_EQ(cells()[1].O2TankMaxImp.load(), config().DefMaxO2Imp);
    EXPECT_GT(config().DefMaxO2Imp, 0);
    ASSERT_TRUE(ox->write_O2TankData());
    EXPECT_NE(readFile(ox->tankFile()).find("C1=0, , " + IntToText(config().DefMaxO2Imp) + ", 0\r\n"),
              std::string::npos);
    cells()[2].O2TankActImp = config().DefMaxO2Imp;
    ox->DeviceCheckTimerTimer();
    EXPECT_TRUE(ox->tankLow());
}

TEST_F(SupervisionTest, tankLow_atThresholdPostedOnce) {
    struct Case {
        int used;
        bool low;
    } cases[] = {{175499, false}, {175500, true}};
    for (const auto& c : cases) {
        cells()[5].O2TankMaxImp = 234000;
        cells()[5].O2TankActImp = c.used;
        ox->DeviceCheckTimerTimer();
        EXPECT_EQ(ox->tankLow(), c.low) << c.used;
    }
    ox->DeviceCheckTimerTimer();
    EXPECT_EQ(messagesContaining("O2-Tank low for cell(s): 5; "), 1);
    EXPECT_EQ(panel.status(TStatusField::Info2), "O2-Tank low for cell(s): 5; ");
}

TEST_F(SupervisionTest, leakageAlarm_holdsCellAtAlarmCount) {
    struct Case {
        int count;
        bool held;
    } cases[] = {{3279, false}, {3280, true}};
    rows.rows[kRow] = TCellRowInfo{true, "Leak"};
    for (const auto& c : cases) {
        rows.suspended.clear();
        cells()[4].Owner = kRow;
        cells()[4].History[2] = 1000;
        cells()[4].Count = c.count;
        ox->CheckHourlyValues(4, 95, 2);
        EXPECT_EQ(rows.suspended.size(), c.held ? 1u : 0u) << c.count;
    }
    EXPECT_TRUE(ox->alarmRaised());
    EXPECT_EQ(messagesContaining("Row Leak: Cell 4 suspended due to alarm condition !"), 1);
    EXPECT_EQ(tracedContaining("maxImp/actImp/p=2400/2280/95"), 1);
    EXPECT_EQ(panel.status(TStatusField::Info2), "Cell Alarm Control");
}

// "Clear Alarm Indicator" clears the raised flag for good (the next tank check does not bring it
// back) and keeps the alarm lines; the alarm window's text starts with the tank details.
TEST_F(SupervisionTest, clearAlarmIndicator_staysClearAndKeepsTheLines) {
    rows.rows[kRow] = TCellRowInfo{true, "Leak"};
    cells()[4].Owner = kRow;
    cells()[4].History[2] = 1000;
    cells()[4].Count = 3280;
    ox->CheckHourlyValues(4, 95, 2);
    cells()[5].O2TankMaxImp = 234000;
    cells()[5].O2TankActImp = 200000;
    ox->DeviceCheckTimerTimer();
    ASSERT_TRUE(ox->alarmRaised());
    EXPECT_EQ(panel.status(TStatusField::Info2), "Cell Alarm Control / O2-Tank low for cell(s): 5; ");
    EXPECT_EQ(ox->tankDetails(), "O2-Tank low for cell(s): 5; ");

    ox->clearAlarmIndicator();
    EXPECT_FALSE(ox->alarmRaised());
    EXPECT_NE(ox->alarmText().find("Cell 4 suspended"), std::string::npos);
    EXPECT_EQ(panel.status(TStatusField::Info2), "");
    ox->DeviceCheckTimerTimer();
    EXPECT_FALSE(ox->alarmRaised());
    EXPECT_EQ(panel.status(TStatusField::Info2), "O2-Tank low for cell(s): 5; ");

    ox->clearAlarm();
    EXPECT_TRUE(ox->alarmText().empty());
    cells()[5].O2TankActImp = 0;
    ox->DeviceCheckTimerTimer();
    EXPECT_EQ(ox->tankDetails(), "");
    EXPECT_EQ(panel.status(TStatusField::Info2), "");
}

TEST_F(SupervisionTest, deviceLostForMaxChecks_downAndUpOnce_thenResync) {
    for (int n = 1; n <= ox->devices().nDevices(); ++n)
        ox->devices().device(n).maxUSBErrorCount = 3;
    startCells(7, 12);
    plant->setFault("OXV12D02", sim::TSimFault::Absent, true);
    for (int i = 0; i < 6; ++i) {
        clk.advanceMs(2000);
        ox->mmTimerCallback();
    }
    auto& d = ox->devices().device(2);
    ASSERT_NE(d.errorCode.load(), 0);
    for (int i = 0; i < 4; ++i) // the fourth shows what the third counted
        ox->DeviceCheckTimerTimer();
    EXPECT_EQ(messagesContaining("Connection to Data Device"), 1);
    EXPECT_EQ(messagesContaining("is down. Error"), 1);
    EXPECT_NE(ox->alarmText().find("is down. Error"), std::string::npos); // raised as an alarm, once
    EXPECT_EQ(ox->alarmText().find("is down. Error"), ox->alarmText().rfind("is down. Error"));
    EXPECT_TRUE(ox->alarmRaised());
    EXPECT_EQ(panel.status(TStatusField::DevStatus), "Devices: NOT OK");
    EXPECT_NE(panel.status(TStatusField::Info1).find("Check USB (1)"), std::string::npos);

    plant->setFault("OXV12D02", sim::TSimFault::Absent, false);
    for (int i = 0; i < 3; ++i)
        ox->DeviceCheckTimerTimer();
    EXPECT_EQ(messagesContaining("is up again."), 1);
    EXPECT_EQ(messagesContaining("is down. Error"), 1);
    // The poll serves it again (and reads back its queue) once it has had its time to settle.
    EXPECT_TRUE(d.awaitingResync.load());
    clk.advanceMs(config().syncDelayPerDevice_sec * 1000);
    ox->DeviceCheckTimerTimer();
    EXPECT_FALSE(d.awaitingResync.load());
    EXPECT_EQ(tracedContaining("device Cell 7-12 is polled again; its queue is read back"), 1);
    EXPECT_TRUE(runState().running.load());
    EXPECT_FALSE(runState().deviceAccess.load());
    EXPECT_EQ(panel.status(TStatusField::DevStatus), "Devices: OK");
}

// The device check takes the device access like every operation outside the poll: while a window
// action's commands hold it on another thread, the check talks to no device (no re-open, no cell
// settings in between the action's) and comes again at its next round.
TEST_F(SupervisionTest, deviceCheckWhileAnActionHoldsTheAccess_leavesTheDevicesToIt) {
    auto& d = ox->devices().device(2);
    d.maxUSBErrorCount = 1;
    plant->setFault("OXV12D02", sim::TSimFault::Absent, true);
    d.errorCode = usb::FT_IO_ERROR;
    std::atomic<bool> holding{false}, release{false};
    const ClockActor self;
    std::thread action = StartClockThread([&] {
        const TDeviceAccessScope access;
        holding = true;
        oxv::clock().waitUntil([&] { return release.load(); });
    });
    oxv::clock().waitUntil([&] { return holding.load(); });
    ox->DeviceCheckTimerTimer();
    EXPECT_EQ(tracedContaining("Trying to reOpen device Cell 7-12"), 0) << "the check talked to a device";
    EXPECT_FALSE(runState().deviceCheck.load());
    release = true;
    {
        const ClockWait wait;
        action.join();
    }
    ox->DeviceCheckTimerTimer();
    EXPECT_EQ(tracedContaining("Trying to reOpen device Cell 7-12"), 1);
    EXPECT_FALSE(runState().deviceAccess.load());
}

TEST_F(SupervisionTest, deviceFailingBelowMax_recoversWithoutMessage) {
    auto& d = ox->devices().device(1);
    d.maxUSBErrorCount = 3;
    plant->setFault("OXV12D01", sim::TSimFault::Absent, true);
    d.errorCode = usb::FT_IO_ERROR;
    ox->DeviceCheckTimerTimer();
    plant->setFault("OXV12D01", sim::TSimFault::Absent, false);
    ox->DeviceCheckTimerTimer(); // second failing tick; its re-open reaches the device again
    ox->DeviceCheckTimerTimer();
    EXPECT_EQ(d.errorCode.load(), 0);
    EXPECT_EQ(d.usbErrorCount.load(), 0);
    EXPECT_EQ(messagesContaining("Connection to"), 0);
}

TEST_F(SupervisionTest, caseDeviceInGracePeriod_notPostedNorListed) {
    auto& d = ox->devices().device(3);
    plant->setFault("OXV12C01", sim::TSimFault::Absent, true);
    d.errorCode = usb::FT_IO_ERROR;
    ox->DeviceCheckTimerTimer();
    ox->DeviceCheckTimerTimer();
    EXPECT_TRUE(d.suppressed.load());
    EXPECT_EQ(messagesContaining("Connection to Case Device"), 0);
    EXPECT_EQ(panel.status(TStatusField::Info1), "");
}

// The poll stops (here: the device access held by an operation that never ends): after three
// periods without a completed poll the device check says so, once, and again when polls resume.
TEST_F(SupervisionTest, noPollForThreePeriods_reportedOnceAndItsEnd) {
    clk.advanceMs(2000);
    ox->mmTimerCallback(); // a poll completes
    runState().deviceAccess.acquire();
    for (int i = 0; i < 4; ++i) {
        clk.advanceMs(2000);
        ox->mmTimerCallback(); // returns at once: the access is held
        ox->DeviceCheckTimerTimer();
    }
    EXPECT_EQ(messagesContaining("No poll of the data devices"), 1);
    EXPECT_NE(panel.status(TStatusField::Info1).find("No poll of the data devices"), std::string::npos);
    // An alarm too: the alarm window lists it and the indicator is raised.
    EXPECT_NE(ox->alarmText().find("measuring has stopped"), std::string::npos);
    EXPECT_TRUE(ox->alarmRaised());
    runState().deviceAccess.release();
    clk.advanceMs(2000);
    ox->mmTimerCallback();
    ox->DeviceCheckTimerTimer();
    EXPECT_EQ(messagesContaining("The data devices are polled again"), 1);
    EXPECT_EQ(panel.status(TStatusField::Info1), "");
}

// A measuring pause (the configuration dialog open for a minute) is no stalled poll: when the
// measuring goes on, the first device check before the next poll neither says "measuring has
// stopped" nor raises the alarm.
TEST_F(SupervisionTest, measuringPause_isNoStalledPollWhenItEnds) {
    clk.advanceMs(2000);
    ox->mmTimerCallback(); // a poll completes
    ox->DeviceCheckTimerTimer();
    {
        const TMeasuringPause pause;
        for (int i = 0; i < 30; ++i) {
            clk.advanceMs(2000);
            ox->DeviceCheckTimerTimer();
        }
    }
    ox->DeviceCheckTimerTimer(); // before the first poll after the pause
    clk.advanceMs(2000);
    ox->mmTimerCallback();
    ox->DeviceCheckTimerTimer();
    EXPECT_EQ(messagesContaining("No poll of the data devices"), 0);
    EXPECT_EQ(ox->alarmText().find("measuring has stopped"), std::string::npos);
    EXPECT_FALSE(ox->alarmRaised());
}

// The heartbeats (live file, service manager's watchdog) go on only while polls complete: a tick
// that hangs (here: never called) stops them after three poll periods, so a watchdog restarts the
// controller; a poll completing feeds them again. While the engine does not measure (paused), the
// window's thread alone feeds them.
TEST_F(SupervisionTest, heartbeats_fedOnlyWhilePollsComplete) {
    TLiveFile live;
    int beats = 0;
    live.setHeartbeat([&] { ++beats; });
    ox->setLiveFile(&live);
    const int period = config().mmTimerInt;
    ASSERT_GT(period, 0);
    ox->mmTimerCallback();
    struct Step {
        const char* what;
        int advanceMs;
        bool tick;
        bool paused;
        bool fed;
    } steps[] = {
        {"a poll just completed", 0, false, false, true},
        {"three periods without a poll: still within", 3 * period, false, false, true},
        {"beyond three periods: the tick hangs", 100, false, false, false},
        {"and stays unfed", 10 * period, false, false, false},
        {"paused by the operator: the window's thread feeds", 0, false, true, true},
        {"measuring again: the pause counts as a fresh start", period, false, false, true},
        {"no poll since measuring began again", 3 * period + 100, false, false, false},
        {"a poll completes", 0, true, false, true},
    };
    for (const Step& s : steps) {
        clk.advanceMs(s.advanceMs);
        if (s.tick)
            ox->mmTimerCallback();
        runState().paused = s.paused ? 1 : 0;
        const int before = beats;
        ox->DeviceCheckTimerTimer();
        EXPECT_EQ(beats > before, s.fed) << s.what;
    }
    runState().paused = 0;
    ox->setLiveFile(nullptr);
}

// Meters in error show in the status fields as the devices in error do, one count per meter.
TEST_F(SupervisionTest, metersInError_countedAndNamedInTheStatusFields) {
    struct Case {
        const char* meters;
        const char* devStatus;
        const char* info1;
    } cases[] = {
        {"", "Devices: OK", ""},
        {"EC71", "Devices: NOT OK", "Check USB (1)  (EC71)"},
        {"EC71 [5-8]", "Devices: NOT OK", "Check USB (1)  (EC71 [5-8])"},
        {"EC71 [1-4], EC71 [9-12]", "Devices: NOT OK", "Check USB (2)  (EC71 [1-4], EC71 [9-12])"},
        {"", "Devices: OK", ""},
    };
    config().EC71_Present = true;
    for (const Case& c : cases) {
        const std::string meters = c.meters;
        ox->meterInError = [meters] { return meters; };
        ox->DeviceCheckTimerTimer();
        EXPECT_EQ(panel.status(TStatusField::DevStatus), c.devStatus) << c.meters;
        EXPECT_EQ(panel.status(TStatusField::Info1), c.info1) << c.meters;
    }
    config().EC71_Present = false;
}

// A step of the device check that fails with an exception (a meter check, the CDM's close) leaves
// the device check's flag down: the polls go on.
TEST_F(SupervisionTest, deviceCheckStepThrows_flagClearedAndPollsGoOn) {
    struct Case {
        const char* step;
        bool ec71;
    } cases[] = {{"meter check", true}, {"CDM check", false}};
    for (const Case& c : cases) {
        config().EC71_Present = c.ec71;
        config().CDM_Present = !c.ec71;
        ox->meterInError = [] { return std::string(); };
        ox->cdmCheck = [] {};
        if (c.ec71)
            ox->meterInError = []() -> std::string { throw std::runtime_error("meter port gone"); };
        else
            ox->cdmCheck = [] { throw std::runtime_error("CDM port gone"); };
        EXPECT_THROW(ox->DeviceCheckTimerTimer(), std::runtime_error) << c.step;
        EXPECT_FALSE(runState().deviceCheck.load()) << c.step;
        EXPECT_TRUE(runState().callbacksMayWork()) << c.step;
    }
    config().EC71_Present = false;
    config().CDM_Present = false;
}

// A data file that cannot be written leads the alarm field (also past the device checks and next to
// a low tank) and goes to the alarm window; when it can be written again the field lets it go.
TEST_F(SupervisionTest, dataFileError_shownInAlarmFieldAndWindowUntilWrittenAgain) {
    const std::string failed = "Disk full: cannot write the data of series A to /d/1/OXVdata.1";
    ox->dataFileError("/d/1/OXVdata.1", failed, true);
    EXPECT_EQ(panel.status(TStatusField::Info2), failed);
    ox->DeviceCheckTimerTimer();
    EXPECT_EQ(panel.status(TStatusField::Info2), failed);
    cells()[5].O2TankMaxImp = 234000;
    cells()[5].O2TankActImp = 200000;
    ox->DeviceCheckTimerTimer();
    EXPECT_EQ(panel.status(TStatusField::Info2),
              failed + " / Cell Alarm Control / O2-Tank low for cell(s): 5; ");
    EXPECT_TRUE(ox->alarmRaised());
    EXPECT_NE(ox->alarmText().find(failed), std::string::npos);

    const std::string again = "The data of series A are written to /d/1/OXVdata.1 again";
    ox->dataFileError("/d/1/OXVdata.1", again, false);
    EXPECT_EQ(panel.status(TStatusField::Info2).find("Disk full"), std::string::npos);
    EXPECT_NE(ox->alarmText().find(again), std::string::npos);
    cells()[5].O2TankActImp = 0;
    ox->clearAlarmIndicator();
    ox->DeviceCheckTimerTimer();
    EXPECT_EQ(panel.status(TStatusField::Info2), "");
}
