// The main window over the real controller on the simulated demo plant (manual clock, timers pumped
// by the test): the start-up window's progress, the host's answers, texts from a timer thread
// reaching the window only through the GUI thread, the menu quit path, and the demo home.
#include "WindowHost.h"
#include "DemoHome.h"
#include "DemoPlant.h"

#include "Controller.h"
#include "MainWindow.h"
#include "Oxvina.h"
#include "QtPanel.h"
#include "SimBackend.h"
#include "SplashScreen.h"
#include "UiFixture.h"

#include "Cells.h"
#include "Clock.h"
#include "Config.h"
#include "IniFile.h"
#include "Messages.h"
#include "PassWd.h"
#include "RunState.h"
#include "TempDir.h"
#include "TestClock.h"

#include <QCoreApplication>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace oxv::test {
namespace {

namespace fs = std::filesystem;

// The start-up window's calls, recorded.
class TRecordingProgress : public ui::TStartupProgress {
public:
    void showProgress() override { visible = true; }
    void hideProgress() override { visible = false; }
    void setTask(const std::string& text) override { tasks.push_back(text); }
    void setDevices(int max, int position, const std::string& count) override {
        devMax = max;
        devPos = position;
        devCount = count;
    }
    void setDevicesCaption(const std::string& c) override { caption = c; }
    // The numbers of the values bar are dropped; only its visibility is recorded.
    void setValues(int, int, const std::string&) override {}
    void setValuesVisible(bool v) override { valuesVisible = v; }
    bool cancelRequested() const override { return false; }
    void resetCancel() override {}

    // valuesVisible starts true, so finding it false after the start-up proves that
    // setValuesVisible(false) was called. The tasks are kept in order, while the devices fields
    // hold only the last call.
    bool visible = false, valuesVisible = true;
    std::vector<std::string> tasks;
    int devMax = 0, devPos = 0;
    std::string devCount, caption;
};

// Starts a controller on the demo plant for each test. With threadedTimers off, clock time and
// ticks advance when a test calls run(), so a test decides how much happens between two checks.
// Tests that need a window call makeWindow() themselves.
class WindowHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here skips the test body, but TearDown still runs, with the pointers
        // not yet set; resetting an empty unique_ptr does nothing.
        ASSERT_TRUE(useDemoPlant(plant, &home));
        TStartOptions o;
        o.homeDir = home.path();
        o.threadedTimers = false;
        o.echoStatus = false;
        o.registerSimBackend = false;
        controller = std::make_unique<TController>(o);
        // The panel must be set before start(): the start-up's progress reaches the recorder
        // through it.
        controller->setPanel(&panel);
        ASSERT_EQ(controller->start(), TController::StartResult::Started) << controller->error();
        QCoreApplication::processEvents();
        // An empty quit password leaves the menu quit with no more than the confirmation to ask,
        // which a test answers through prompts.
        passwords().quit = TStoredPassword{};
    }
    // Order matters: the panel lets go of the window before it is destroyed, the window goes
    // before the host it refers to, and the host before its controller.
    void TearDown() override {
        panel.detachWindow();
        window.reset();
        host.reset();
        controller.reset();
    }
    // Advances the clock in steps of 250 ms and pumps the timers after each one: run(5) makes 20
    // steps. A time that is no multiple of 250 ms is rounded up to the next step, so run(0.1)
    // still advances 250 ms; run(0) does nothing.
    void run(double seconds) {
        const std::int64_t end = clk.steadyMs() + static_cast<std::int64_t>(seconds * 1000);
        while (clk.steadyMs() < end) {
            clk.advanceMs(250);
            controller->oxvina()->pumpTimers();
        }
    }

    // The main window over the controller, attached to the panel as the program does it.
    ui::TfrmMain& makeWindow() {
        // Call this once per test: a second call would destroy the host while the first window
        // still refers to it.
        host = std::make_unique<TControllerHost>(*controller);
        window = std::make_unique<ui::TfrmMain>(*host, &prompts);
        panel.attachWindow(window.get());
        return *window;
    }

    // Members are destroyed in reverse order, so the clock outlives the controller, progress
    // outlives the panel that points to it, and prompts outlives the window.
    TestClock clk{45356.5};
    TempHome home;
    std::shared_ptr<sim::TSimPlant> plant = std::make_shared<sim::TSimPlant>();
    TRecordingProgress progress;
    ui::TQtPanel panel{&progress};
    std::unique_ptr<TController> controller;
    ui::test::TScriptedPrompts prompts;
    std::unique_ptr<TControllerHost> host;
    std::unique_ptr<ui::TfrmMain> window;
};

TEST_F(WindowHostTest, startup_drivesProgressWindowThroughCellSetUp_thenHidesIt) {
    EXPECT_FALSE(progress.visible);
    EXPECT_NE(std::find(progress.tasks.begin(), progress.tasks.end(), "Load language support file..."),
              progress.tasks.end());
    EXPECT_EQ(progress.tasks.back(), "Synchronizing Oxvina Cellstate with Devices...");
    EXPECT_EQ(progress.caption, "Cells");
    // The bar ends full: position 12 of 12, one for each cell of the demo plant.
    EXPECT_EQ(progress.devCount, "12");
    EXPECT_EQ(progress.devMax, 12);
    EXPECT_EQ(progress.devPos, 12);
    EXPECT_FALSE(progress.valuesVisible);
}

TEST_F(WindowHostTest, host_answersGroupHeadersAndFaultsFromThePlant) {
    // No window is needed here, so a local host hides the fixture's member and is gone before
    // TearDown resets the controller.
    TControllerHost host(*controller);
    run(120);
    EXPECT_EQ(host.dataDeviceCaseOfCell(1), 1);
    EXPECT_EQ(host.dataDeviceCaseOfCell(12), 1);
    // Cell 13 is one past the last cell; 0 means that no case belongs to it.
    EXPECT_EQ(host.dataDeviceCaseOfCell(13), 0);
    const auto t = host.caseTemperature(1);
    ASSERT_TRUE(t.has_value());
    EXPECT_NEAR(*t, 21.5, 0.05);
    EXPECT_FALSE(host.caseTemperature(2).has_value());
    EXPECT_TRUE(host.deviceFaults().empty());
    EXPECT_FALSE(host.startupInProgress());
    EXPECT_EQ(host.runningRowCount(), 0);
}

TEST_F(WindowHostTest, statusFromTimerThread_reachesWindowOnlyThroughGuiThread) {
    ui::TfrmMain& window = makeWindow();
    auto* devStatus = window.findChild<QToolButton*>("sbDevStatus");
    ASSERT_NE(devStatus, nullptr);
    // Cleared first, so that a text found later can only come from the calls below.
    devStatus->setText(QString());

    // The GUI thread is blocked in join() while setStatus runs, so a setStatus that waited for the
    // GUI thread would hang the test. After the join the panel already answers with the new text,
    // while the button changes only when processEvents() delivers it.
    std::thread tick([&] { panel.setStatus(TStatusField::DevStatus, "Devices: NOT OK", TPanelColour::Red); });
    tick.join();
    EXPECT_EQ(panel.status(TStatusField::DevStatus), "Devices: NOT OK");
    EXPECT_TRUE(devStatus->text().isEmpty()); // not yet: the GUI thread has not run
    QCoreApplication::processEvents();
    EXPECT_EQ(devStatus->text().toStdString(), "Devices: NOT OK");

    // Written before the window exists: shown when it is attached.
    panel.detachWindow();
    panel.setStatus(TStatusField::DevStatus, "Devices: OK", TPanelColour::Green);
    panel.attachWindow(&window);
    QCoreApplication::processEvents();
    EXPECT_EQ(devStatus->text().toStdString(), "Devices: OK");
}

TEST_F(WindowHostTest, menuQuit_stopsTimersSavesStateAndTankFile_thenQuits) {
    ui::TfrmMain& window = makeWindow();
    bool quit = false;
    // Replaces the real end of the program with a flag, so the test can look at the controller
    // after the quit steps.
    host->onQuit = [&] { quit = true; };
    config().ConfirmQuit = true;
    prompts.answers = {ui::TAnswer::Yes};
    run(5);
    const long ticks = controller->oxvina()->tickNumber();
    EXPECT_GT(ticks, 0);
    // Removed so that the file found after the quit must have been written by it.
    fs::remove(controller->oxvina()->tankFile());

    window.MenuCmd_File_ExitClick();

    EXPECT_TRUE(quit);
    EXPECT_TRUE(host->stopped());
    EXPECT_TRUE(panel.closing());
    EXPECT_FALSE(controller->oxvina()->timersActive());
    EXPECT_FALSE(runState().running.load());
    EXPECT_TRUE(fs::exists(controller->oxvina()->tankFile()));
    run(5);
    EXPECT_EQ(controller->oxvina()->tickNumber(), ticks); // nothing ticks after the quit steps
}

// The window quit path reads the devices' queues before they are cleared, as the headless path
// does; the headless mode saves the rows on the same auto-save tick as the window.
TEST_F(WindowHostTest, windowQuit_readsQueues_headlessAutoSaveSavesRows) {
    // Counts how often the line occurs in the files under Dbg. Searching on from at + 1 steps past
    // the hit just counted.
    auto catchUps = [this] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(home.file("Dbg"))) {
            const std::string text = readFile(e.path().string());
            const std::string line = "... reading what the data devices queued since the last poll";
            for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
                ++n;
        }
        return n;
    };
    const std::string rowFile = controller->home().rowFile();
    fs::remove(rowFile);
    EXPECT_TRUE(controller->rowAutoSave());
    EXPECT_TRUE(fs::exists(rowFile));

    ui::TfrmMain& window = makeWindow();
    host->onQuit = [] {};
    run(5);
    // The difference is compared, not the total, because the trace may hold such lines already;
    // the quit must add exactly one.
    const int before = catchUps();
    window.MenuCmd_File_ExitClick();
    EXPECT_EQ(catchUps(), before + 1);
}

TEST(DemoHome, freshHome_getsPlantLanguageAndLiveFile_existingOneIsReused) {
    TempDir dir;
    const std::string home = dir.file("demo");
    std::string error;
    ASSERT_TRUE(PrepareDemoHome(home, OXV_DEMO_FILES, &error)) << error;
    for (const char* f : {"OxvinaNT.Ini", "demo12.ini", "OxvinaNT.Txt"})
        EXPECT_TRUE(fs::exists(home + "/" + f)) << f;
    {
        TIniFile ini(home + "/OxvinaNT.Ini");
        EXPECT_EQ(ini.readString("FT232R", "Backend", ""), "sim");
        EXPECT_EQ(ini.readString("Oxvina", "LiveFN", ""), "OxvinaNT.Live");
        // Marks the configuration with a value of the test's own; reading 6 after the second
        // PrepareDemoHome below shows that the existing file was not overwritten.
        ini.writeString("Oxvina", "Cells", "6");
    }
    // The watchdog watches the demo's live file and restarts nothing.
    TIniFile monitor(home + "/Oxvina_Monitor.Ini");
    EXPECT_EQ(monitor.readString("Monitor", "LiveFN", ""), home + "/OxvinaNT.Live");
    // The default "x" tells a missing key from an empty one: without the key this would read "x"
    // and fail.
    EXPECT_EQ(monitor.readString("Monitor", "Command", "x"), "");
    ASSERT_TRUE(PrepareDemoHome(home, OXV_DEMO_FILES, &error)) << error;
    EXPECT_EQ(TIniFile(home + "/OxvinaNT.Ini").readString("Oxvina", "Cells", ""), "6");
}

TEST(DemoHome, missingDemoFiles_failWithReasonAndLeaveNoConfiguration) {
    TempDir dir;
    const std::string home = dir.file("demo");
    std::string error;
    EXPECT_FALSE(PrepareDemoHome(home, dir.file("nowhere"), &error));
    // The reason has to name the directory that was not found, so the test looks for part of its
    // path.
    EXPECT_NE(error.find("nowhere"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(home + "/OxvinaNT.Ini"));
}

} // namespace
} // namespace oxv::test
