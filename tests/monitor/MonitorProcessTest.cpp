// The watchdog with real processes: starting commands detached, ending only the controller, and the
// whole restart of a hanging controller. These tests wait for other processes (bounded polling).
#include "MonitorProcess.h"
#include "TempDir.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

// Handed to posix_spawn so that the children inherit the test's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Asks every 20 ms until the condition holds or maxMs of sleeping is used up, then one last time,
// so a condition that came true during the final sleep still counts.
template <class Pred> bool waitFor(Pred pred, int maxMs = 10000) {
    for (int waited = 0; waited < maxMs; waited += 20) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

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
    // For kill, zero and negative numbers mean process groups or all processes, so the -1 of a
    // failed spawn or the 0 of an unread pid file must not get through.
    if (pid <= 0)
        return;
    ::kill(pid, SIGCONT);
    ::kill(pid, SIGTERM);
    // Gives the process five seconds to end by itself before it is killed.
    if (!waitFor([&] { return oxv::ProcessName(pid).empty(); }, 5000))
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
    // A shell would split the first name at its space, and in the second expand the variable and
    // run what follows the semicolon. Both files appear under their exact names if the arguments
    // are passed on as they are.
    const std::string spaced = dir.file("with space");
    const std::string shelly = dir.file("$HOME;touch x");
    std::string error;
    ASSERT_TRUE(oxv::StartDetached("/usr/bin/touch", {spaced, shelly}, &error)) << error;
    EXPECT_TRUE(waitFor([&] { return fs::exists(spaced) && fs::exists(shelly); }));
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
    ASSERT_TRUE(waitFor([&] { return oxv::ProcessName(sleeper) == "sleep"; }));

    // A content of 1 is a valid number but is refused like garbage: that process is the system's
    // init. The last row holds a live process whose name does not match.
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
        // The file of the previous row has to go, or the row without a pid file would find it.
        fs::remove(pidFile);
        if (c.content)
            oxv::test::writeFile(pidFile, *c.content ? std::string(c.content) : std::to_string(sleeper) + "\n");
        std::vector<std::string> lines;
        processes.endController(pidFile, [&](const std::string& t) { lines.push_back(t); });
        // One line per call: a refusal ends the sequence, so no line about ending may follow.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.note), std::string::npos) << lines[0];
    }
    EXPECT_EQ(oxv::ProcessName(sleeper), "sleep") << "a foreign process is never ended";
    endProcess(sleeper);
}

TEST(EndController, processIgnoringSigterm_isKilledAfterGrace) {
    oxv::test::TempDir dir;
    // An ignored signal stays ignored across exec: this sleep does not end on SIGTERM.
    const pid_t stubborn = spawn({"/bin/sh", "-c", "trap '' TERM; exec sleep 30"});
    ASSERT_GT(stubborn, 0);
    // exec replaces the shell, so the name turns to sleep under the same pid, and by then the trap
    // is in place. Signalling earlier could hit the shell before it ignores SIGTERM.
    if (!waitFor([&] { return oxv::ProcessName(stubborn) == "sleep"; }, 3000)) {
        endProcess(stubborn);
        GTEST_SKIP() << "the shell cannot start sleep here";
    }
    oxv::test::writeFile(dir.file("x.pid"), std::to_string(stubborn) + "\n");
    // Here sleep plays the controller, so the name check lets it be ended; 300 ms is the grace
    // time before the kill.
    oxv::TPosixMonitorProcesses processes("sleep", 300);
    std::vector<std::string> lines;
    processes.endController(dir.file("x.pid"), [&](const std::string& t) { lines.push_back(t); });
    ::waitpid(stubborn, nullptr, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], ".. .. process " + std::to_string(stubborn) + " (sleep) killed");
}

// The acceptance scenario: the controller starts the monitor, hangs (SIGSTOP), and the monitor ends
// it and starts it again.
TEST(MonitorProcess, hangingController_isEndedAndStartedAgain) {
    oxv::test::TempDir dir;
    const std::string home = dir.file("home");
    fs::create_directories(home);
    oxv::test::writeFile(home + "/OxvinaNT.Ini",
                         "[Oxvina]\nLiveFN=OxvinaNT.Live\n[FT232R]\nDeviceCheckTimer(mSec)=300\n");
    // Short limits keep the test quick: checks each second, alarm above two seconds.
    oxv::test::writeFile(home + "/Oxvina_Monitor.Ini", "[Monitor]\nLiveFN=OxvinaNT.Live\nsecCheckLiveFN=1\n"
                                                       "secAlarm=2\nCommand=" OXVINANT_BIN "\n"
                                                       "Parameter=--headless --home '" + home + "'\n");
    const std::string pidFile = home + "/OxvinaNT.Live.pid";

    const pid_t first = spawn({OXVINANT_BIN, "--headless", "--home", home}, dir.file("err.txt"));
    ASSERT_GT(first, 0);
    // The pid file must name this very process and the monitor must be up before the hang begins;
    // otherwise nobody would notice it.
    ASSERT_TRUE(waitFor([&] { return readPid(pidFile) == first && oxv::MonitorRunning(home); }));
    const pid_t monitor = oxv::MonitorPid(home);
    ASSERT_GT(monitor, 0);
    EXPECT_EQ(oxv::ProcessName(monitor), "Oxvina_Monitor");

    // Healthy for a while: nothing happens.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // The wait was longer than the two second alarm, so the old pid is still there because the
    // live file was being refreshed.
    EXPECT_EQ(readPid(pidFile), first);

    // A stopped process keeps its pid and its name but no longer writes its live file, which is
    // how a hang looks from outside.
    ASSERT_EQ(::kill(first, SIGSTOP), 0);
    pid_t second = 0;
    const bool restarted = waitFor([&] {
        // Done when the pid file names another process and the first one has gone. The first is
        // still an unreaped child at this point, so its name must read as empty even for a zombie.
        second = readPid(pidFile);
        return second > 0 && second != first && oxv::ProcessName(first).empty();
    });
    int status = 0;
    // The test is the parent and has to collect the exit status. WNOHANG returns the pid at once
    // if the process has really ended, and 0 if it is still there.
    EXPECT_EQ(::waitpid(first, &status, WNOHANG), first);
    EXPECT_TRUE(restarted);
    EXPECT_EQ(oxv::ProcessName(second), "OxvinaNT");
    EXPECT_TRUE(waitFor([&] { return fs::exists(home + "/OxvinaNT.Live"); }));
    EXPECT_EQ(oxv::MonitorPid(home), monitor) << "the restarted controller finds the monitor running";
    const std::string traceFile = home + "/Dbg/Oxvina_Monitor.Dbg";
    // Waits for the monitor to see the new live file, as this line is expected in the trace below
    // and ending the processes earlier could prevent it.
    EXPECT_TRUE(waitFor([&] {
        return oxv::test::readFile(traceFile).find("State changed from NOT RUNNING to running") != std::string::npos;
    }));

    endProcess(second);
    endProcess(monitor);
    // The monitor must be gone before the trace is read, so that its stop line is included.
    EXPECT_TRUE(waitFor([&] { return !oxv::MonitorRunning(home); }));

    const std::string trace = oxv::test::readFile(traceFile);
    for (const std::string& line :
         {std::string("Start Oxvina/Monitor V2023-02-22"), std::string("..Alarm after 2 seconds"),
          std::string("State changed from (unknown) to running"), std::string("state set to NOT RUNNING"),
          std::string("State changed from running to NOT RUNNING"), std::string(".. executing shutdown/restart"),
          ".. .. process " + std::to_string(first) + " (OxvinaNT) ended", std::string(".. .. done"),
          std::string("State changed from NOT RUNNING to running"), std::string("Stop Oxvina/Monitor")})
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
    // First and last occurrence at the same place mean that the line appears once, although the
    // controller was started twice.
    EXPECT_EQ(trace.find("Start Oxvina/Monitor"), trace.rfind("Start Oxvina/Monitor")) << "one monitor only";
}

} // namespace
