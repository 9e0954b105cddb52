// The watchdog with real processes: starting commands detached, ending only the controller, and the
// whole restart of a hanging controller. These tests wait for other processes: in real time, for
// what the processes are seen to do (files, process names, trace lines), bounded.
#include "MonitorProcess.h"
#include "Home.h"
#include "TempDir.h"
#include "Wait.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

// Handed to posix_spawn so that the children inherit the test's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Starts a child with its standard output discarded and its error output in errFile, and returns
// -1 if that fails. The program needs a full path, as posix_spawn does not search PATH. argv is
// taken by value because the argument pointers must point into writable strings that live until
// the call returns.
pid_t spawn(std::vector<std::string> argv, const std::string& errFile = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    // The argument list has to end with a null pointer.
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Ends a process that may or may not be a child of the test.
void endProcess(pid_t pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGCONT);
    ::kill(pid, SIGTERM);
    if (!oxv::test::waitUntil(
            "the process ends on SIGTERM", [&] { return oxv::ProcessName(pid).empty(); },
            oxv::test::realTime(), 5000))
        ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, WNOHANG);
}

pid_t readPid(const std::string& file) {
    const std::string text = oxv::test::readFile(file);
    // Empty text and text that does not start with a number both give 0, which callers take as no
    // process yet.
    return text.empty() ? 0 : static_cast<pid_t>(std::atoi(text.c_str()));
}

TEST(StartDetached, argumentsReachProgramWithoutShell) {
    oxv::test::TempDir dir;
    const std::string spaced = dir.file("with space");
    const std::string shelly = dir.file("$HOME;touch x");
    std::string error;
    ASSERT_TRUE(oxv::StartDetached("/usr/bin/touch", {spaced, shelly}, &error)) << error;
    EXPECT_TRUE(oxv::test::waitUntil(
        "touch has made both files", [&] { return fs::exists(spaced) && fs::exists(shelly); },
        oxv::test::realTime()));
    EXPECT_FALSE(fs::exists(dir.file("x")));
}

TEST(StartDetached, missingProgram_failsWithReason) {
    std::string error;
    EXPECT_FALSE(oxv::StartDetached("/nonexistent/OxvinaNT", {}, &error));
    EXPECT_EQ(error, "No such file or directory");
}

TEST(EndController, pidFileProblemsAndForeignProcess_endNothing) {
    oxv::test::TempDir dir;
    const pid_t sleeper = spawn({"/bin/sleep", "30"});
    ASSERT_GT(sleeper, 0);
    ASSERT_TRUE(oxv::test::waitUntil(
        "sleep runs", [&] { return oxv::ProcessName(sleeper) == "sleep"; }, oxv::test::realTime()));

    const struct {
        const char* content; // nullptr: no pid file
        std::string note;
    } cases[] = {
        {nullptr, "no process id file"},
        {"garbage\n", "no process id in"},
        {"1\n", "no process id in"},
        {"", "is [sleep], not OxvinaNT: left alone"}, // filled with the sleeper's pid below
    };
    oxv::TPosixMonitorProcesses processes("OxvinaNT", 200);
    for (const auto& c : cases) {
        const std::string pidFile = dir.file("OxvinaNT.Live.pid");
        fs::remove(pidFile);
        if (c.content)
            oxv::test::writeFile(pidFile,
                                 *c.content ? std::string(c.content) : std::to_string(sleeper) + "\n");
        std::vector<std::string> lines;
        processes.endController(pidFile, [&](const std::string& t) { lines.push_back(t); });
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.note), std::string::npos) << lines[0];
    }
    EXPECT_EQ(oxv::ProcessName(sleeper), "sleep") << "a foreign process is never ended";
    endProcess(sleeper);
}

// The service mark beside the live file counts only when it names the process of the pid file (a
// mark left by an earlier controller that did not stop in order does not).
TEST(MonitorProcess, serviceMark_namesTheSupervisorOfThePidFilesProcess) {
    oxv::test::TempDir dir;
    const std::string live = dir.file("OxvinaNT.Live");
    const struct {
        const char* pid;  // nullptr: no pid file
        const char* mark; // nullptr: no mark
        std::string expected;
    } cases[] = {
        {"4711\n", nullptr, ""},
        {nullptr, "4711\nservice manager at /run/systemd/notify\n", ""},
        {"4711\n", "4712\nservice manager at /run/systemd/notify\n", ""},
        {"4711\n", "4711\nservice manager at /run/systemd/notify\n",
         "the service manager (service manager at /run/systemd/notify), process 4711"},
        {"4711\n", "4711\n", "the service manager, process 4711"},
    };
    oxv::TPosixMonitorProcesses processes;
    for (const auto& c : cases) {
        fs::remove(oxv::TLiveFile::pidFileFor(live));
        fs::remove(oxv::TLiveFile::serviceFileFor(live));
        if (c.pid)
            oxv::test::writeFile(oxv::TLiveFile::pidFileFor(live), c.pid);
        if (c.mark)
            oxv::test::writeFile(oxv::TLiveFile::serviceFileFor(live), c.mark);
        EXPECT_EQ(processes.supervisor(live), c.expected) << (c.pid ? c.pid : "-") << (c.mark ? c.mark : "-");
    }
}

TEST(EndController, processIgnoringSigterm_isKilledAfterGrace) {
    oxv::test::TempDir dir;
    // An ignored signal stays ignored across exec: this sleep does not end on SIGTERM.
    const pid_t stubborn = spawn({"/bin/sh", "-c", "trap '' TERM; exec sleep 30"});
    ASSERT_GT(stubborn, 0);
    if (!oxv::test::waitUntil(
            "the shell has started sleep", [&] { return oxv::ProcessName(stubborn) == "sleep"; },
            oxv::test::realTime(), 3000)) {
        endProcess(stubborn);
        GTEST_SKIP() << "the shell cannot start sleep here";
    }
    oxv::test::writeFile(dir.file("x.pid"), std::to_string(stubborn) + "\n");
    oxv::TPosixMonitorProcesses processes("sleep", 300);
    std::vector<std::string> lines;
    processes.endController(dir.file("x.pid"), [&](const std::string& t) { lines.push_back(t); });
    ::waitpid(stubborn, nullptr, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], ".. .. process " + std::to_string(stubborn) + " (sleep) killed");
}

// The acceptance scenario: the controller starts the monitor, hangs (SIGSTOP), and the monitor ends
// it and starts it again. The controller refreshes its live file every 3.5 s (the device check; the
// tick's refresh comes far less often), the monitor checks it every second: a healthy controller's
// file ages past 2 s ("waiting") and is refreshed ("running"); only a hanging one's passes 6 s.
TEST(MonitorProcess, hangingController_isEndedAndStartedAgain) {
    oxv::test::TempDir dir;
    const std::string home = dir.file("home");
    fs::create_directories(home);
    oxv::test::writeFile(home + "/OxvinaNT.Ini", "[Oxvina]\nLiveFN=OxvinaNT.Live\nmmTimerInt=30000\n"
                                                 "[FT232R]\nDeviceCheckTimer(mSec)=3500\n");
    oxv::test::writeFile(home + "/Oxvina_Monitor.Ini", "[Monitor]\nLiveFN=OxvinaNT.Live\nsecCheckLiveFN=1\n"
                                                       "secAlarm=6\nCommand=" OXVINANT_BIN "\n"
                                                       "Parameter=--headless --home '" +
                                                           home + "'\n");
    const std::string traceFile = home + "/Dbg/Oxvina_Monitor.Dbg";
    const auto traced = [&](const std::string& line) {
        return oxv::test::readFile(traceFile).find(line) != std::string::npos;
    };
    const std::string pidFile = home + "/OxvinaNT.Live.pid";

    const pid_t first = spawn({OXVINANT_BIN, "--headless", "--home", home}, dir.file("err.txt"));
    ASSERT_GT(first, 0);
    ASSERT_TRUE(oxv::test::waitUntil(
        "the controller runs and has started the monitor (its lock holds its process id)",
        [&] { return readPid(pidFile) == first && oxv::MonitorRunning(home) && oxv::MonitorPid(home) > 0; },
        oxv::test::realTime()));
    const pid_t monitor = oxv::MonitorPid(home);
    ASSERT_GT(monitor, 0);
    EXPECT_EQ(oxv::ProcessName(monitor), "Oxvina_Monitor");

    // Healthy: the monitor has seen the file age and come back, so it has checked an aged file and
    // left it alone, and the controller keeps it fresh. Nothing else happened.
    ASSERT_TRUE(oxv::test::waitUntil(
        "the monitor has seen the live file wait and run again",
        [&] {
            const std::string t = oxv::test::readFile(traceFile);
            const auto waiting = t.find("State changed from running to waiting");
            return waiting != std::string::npos &&
                   t.find("State changed from waiting to running", waiting) != std::string::npos;
        },
        oxv::test::realTime()));
    EXPECT_EQ(readPid(pidFile), first);
    EXPECT_FALSE(traced("NOT RUNNING")) << "the monitor acted on a healthy controller";

    ASSERT_EQ(::kill(first, SIGSTOP), 0);
    pid_t second = 0;
    const bool restarted = oxv::test::waitUntil(
        "the monitor has ended the controller and started another one",
        [&] {
            second = readPid(pidFile);
            return second > 0 && second != first && oxv::ProcessName(first).empty();
        },
        oxv::test::realTime());
    int status = 0;
    EXPECT_EQ(::waitpid(first, &status, WNOHANG), first);
    EXPECT_TRUE(restarted);
    EXPECT_EQ(oxv::ProcessName(second), "OxvinaNT");
    EXPECT_TRUE(oxv::test::waitUntil(
        "the new controller has written its live file", [&] { return fs::exists(home + "/OxvinaNT.Live"); },
        oxv::test::realTime()));
    EXPECT_EQ(oxv::MonitorPid(home), monitor) << "the restarted controller finds the monitor running";
    // After its pause the monitor finds the new controller alive (its file running, or waiting
    // first when the pause ended late in a refresh period).
    EXPECT_TRUE(oxv::test::waitUntil(
        "the monitor sees the new controller running",
        [&] {
            const std::string t = oxv::test::readFile(traceFile);
            const auto done = t.find(".. .. done");
            return done != std::string::npos && t.find(" to running", done) != std::string::npos;
        },
        oxv::test::realTime()));

    endProcess(second);
    endProcess(monitor);
    EXPECT_TRUE(oxv::test::waitUntil(
        "the monitor has ended", [&] { return !oxv::MonitorRunning(home); }, oxv::test::realTime()));

    const std::string trace = oxv::test::readFile(traceFile);
    for (const std::string& line :
         {std::string("Start Oxvina/Monitor V2023-02-22"), std::string("..Alarm after 6 seconds"),
          std::string("State changed from (unknown) to running"), std::string("state set to NOT RUNNING"),
          std::string("State changed from waiting to NOT RUNNING"),
          std::string(".. executing shutdown/restart"),
          ".. .. process " + std::to_string(first) + " (OxvinaNT) ended", std::string(".. .. done"),
          std::string("Stop Oxvina/Monitor")})
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
    EXPECT_EQ(trace.find("Start Oxvina/Monitor"), trace.rfind("Start Oxvina/Monitor")) << "one monitor only";
    EXPECT_EQ(trace.find("executing shutdown/restart"), trace.rfind("executing shutdown/restart"))
        << "one restart only\n"
        << trace;
}

} // namespace
