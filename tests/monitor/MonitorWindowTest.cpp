// The watchdog's window on the offscreen platform: its texts and the state shown after a check.
#include "MonitorWindow.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// A default probe stands for a live file that is not there, so the test touches no disk.
struct MissingFile : oxv::IMonitorFiles {
    oxv::TFileProbe probe(const std::string&) override { return {}; }
};

// Counts both kinds of action in one number, so that a single comparison with 0 shows that nothing
// was ended or started.
struct NoProcesses : oxv::IMonitorProcesses {
    int calls = 0;
    void endController(const std::string&, const oxv::MonitorTraceSink&) override { ++calls; }
    bool startCommand(const std::string&, const std::vector<std::string>&, std::string*) override {
        ++calls;
        return true;
    }
};

TEST(MonitorWindow, startsUnknown_showsStateAfterCheck) {
    oxv::ManualClock clock;
    MissingFile files;
    NoProcesses processes;
    oxv::TMonitorSettings settings;
    settings.LiveFN = "/nowhere/OxvinaNT.Live";
    oxv::TMonitorCheck check(settings, clock, files, processes, {});
    oxv::TfrmMain window;
    // Declared last, the runner is destroyed before the check and the window it was given.
    oxv::TMonitorRunner runner(check, &window);

    EXPECT_EQ(window.windowTitle(), "Oxvina/Monitor");
    auto* lblState = window.findChild<QLabel*>("lblState");
    auto* btnQuit = window.findChild<QPushButton*>("btnQuit");
    ASSERT_TRUE(lblState && btnQuit);
    // Building the runner must not run a check yet.
    EXPECT_EQ(lblState->text(), "(unknown)");
    EXPECT_EQ(btnQuit->text(), "Quit");
    auto* watched = window.findChild<QLabel*>("lblWatched");
    ASSERT_NE(watched, nullptr);
    EXPECT_NE(watched->text().toStdString().find("Watching: /nowhere/OxvinaNT.Live"), std::string::npos);
    bool caption = false;
    // This label is looked up by its text, not by an object name.
    for (auto* label : window.findChildren<QLabel*>())
        caption = caption || label->text() == "Process Status";
    EXPECT_TRUE(caption);

    // Called directly, so the test needs no event loop and no waiting.
    runner.onTimer();
    EXPECT_EQ(lblState->text(), "(no Live File)");
    // A missing live file at the first check is shown but not acted on.
    EXPECT_EQ(processes.calls, 0);
}

} // namespace
