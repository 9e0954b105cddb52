// A controller whose poll thread hangs while its window's thread goes on is restarted, by systemd's
// watchdog protocol and by the live-file watchdog (Oxvina_Monitor). Real processes on the simulated
// demo plant; the poll thread ("oxv-usb-tick") alone is frozen with ptrace, so the device check on
// the main thread keeps running as it does when a device read never returns. Short intervals
// (a poll every 500 ms, a 2 s watchdog, a 5 s alarm age) keep the run to seconds.
#include "DemoHome.h"
#include "IniFile.h"
#include "MonitorProcess.h"
#include "NotifySink.h"
#include "TempDir.h"
#include "Wait.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using oxv::test::realTime;
using oxv::test::TNotifySink;
using oxv::test::waitUntil;

constexpr int kWatchdogMs = 2000;

// The environment of this process without the service manager's variables, plus extra.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> env = extra;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string v(*e);
        if (v.rfind("NOTIFY_SOCKET=", 0) != 0 && v.rfind("WATCHDOG_", 0) != 0)
            env.push_back(v);
    }
    return env;
}

pid_t spawnController(const std::string& home, std::vector<std::string> env, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> args{OXVINANT_BIN, "--demo", "--headless", "--home", home};
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The demo home with short periods: a poll every 500 ms, a device check every 250 ms.
std::string prepareHome(const oxv::test::TempDir& dir) {
    const std::string home = dir.file("home");
    std::string error;
    EXPECT_TRUE(oxv::PrepareDemoHome(home, OXV_DEMO_FILES, &error)) << error;
    oxv::TIniFile ini(home + "/OxvinaNT.Ini");
    oxv::TIniFile::Batch batch(ini);
    ini.writeString("Oxvina", "mmTimerInt", "500");
    ini.writeString("FT232R", "DeviceCheckTimer(mSec)", "250");
    return home;
}

// The thread named name of process pid; 0 when there is none.
pid_t threadNamed(pid_t pid, const std::string& name) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return 0;
    pid_t found = 0;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        if (oxv::test::readFile(dir + "/" + e->d_name + "/comm") == name + "\n")
            found = static_cast<pid_t>(std::stoi(e->d_name));
    }
    ::closedir(d);
    return found;
}

// Stops one thread of another process (the others run on) until it is let go or its process ends.
class TFrozenThread {
public:
    bool freeze(pid_t tid) {
        if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0)
            return false;
        m_tid = tid;
        return stop();
    }
    // True once the thread has ended with its process (only the tracer can collect that end; the
    // process itself is reported to its parent only afterwards). wait: until then.
    bool ended(bool wait) {
        while (m_tid > 0) {
            int status = 0;
            const pid_t r = ::waitpid(m_tid, &status, __WALL | (wait ? 0 : WNOHANG));
            if (r == 0)
                return false;
            if (r < 0 || WIFEXITED(status) || WIFSIGNALED(status))
                m_tid = 0;
        }
        return true;
    }
    // Lets the thread go on (it must be in its stop for the tracer to leave it).
    void thaw() {
        if (m_tid <= 0)
            return;
        if (::ptrace(PTRACE_DETACH, m_tid, nullptr, nullptr) != 0 && stop())
            ::ptrace(PTRACE_DETACH, m_tid, nullptr, nullptr);
        m_tid = 0;
    }
    // A test that ends early lets a live process's thread go on rather than wait for its end.
    ~TFrozenThread() {
        if (!ended(false))
            thaw();
    }

private:
    bool stop() {
        if (::ptrace(PTRACE_INTERRUPT, m_tid, nullptr, nullptr) != 0)
            return false;
        int status = 0;
        return ::waitpid(m_tid, &status, __WALL) == m_tid && WIFSTOPPED(status);
    }
    pid_t m_tid = 0;
};

std::string traces(const std::string& home) {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home + "/Dbg", ec))
        all += oxv::test::readFile(e.path().string());
    return all;
}

void endProcess(pid_t pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

constexpr const char* kUnfedLine = "the live file and the watchdog are no longer fed";

// The main thread is back in its event loop (waiting in poll(2)) within a quarter of a second,
// rather than waiting for something else (the end of a tick, a lock).
bool mainThreadFree(pid_t pid) {
    const std::string file = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall";
    return static_cast<bool>(waitUntil(
        "the main thread waits in its event loop",
        [&] { return oxv::test::readFile(file).rfind("7 ", 0) == 0; }, // SYS_poll on x86-64
        realTime(), 240));
}

// Freezes the poll thread of a running controller until its main thread notices (its trace says
// that the heartbeats stop). A thread frozen inside a tick makes the device check wait for that
// tick's end first (up to 30 s): then the poll thread is let go and frozen again a little later,
// between two ticks.
::testing::AssertionResult freezePollThread(pid_t pid, const std::string& home, TFrozenThread& frozen) {
    for (int attempt = 1; attempt <= 40; ++attempt) {
        pid_t tid = 0;
        if (!waitUntil(
                "the poll thread runs", [&] { return (tid = threadNamed(pid, "oxv-usb-tick")) > 0; },
                realTime()))
            return ::testing::AssertionFailure() << "no thread oxv-usb-tick in process " << pid;
        const std::size_t before = count(traces(home), kUnfedLine);
        if (!frozen.freeze(tid))
            return ::testing::AssertionFailure()
                   << "ptrace cannot stop thread " << tid << ": " << std::strerror(errno);
        // A moment of real time, more than a device check period: the check comes round (too short
        // a moment costs an attempt, never a pass).
        ::usleep(300'000);
        if (mainThreadFree(pid) &&
            waitUntil(
                "the main thread notices", [&] { return count(traces(home), kUnfedLine) > before; },
                realTime(), 3000))
            return ::testing::AssertionSuccess();
        frozen.thaw();
        // A moment of real time, a different one each attempt: the next freeze meets the poll
        // thread elsewhere in its cycle.
        ::usleep(static_cast<useconds_t>(100'000 + 37'000 * (attempt % 7)));
    }
    return ::testing::AssertionFailure() << "the main thread never noticed the frozen poll thread";
}

} // namespace

// systemd's side: READY=1, then WATCHDOG=1 while the polls complete. With the poll thread frozen the
// pings stop for longer than WatchdogSec although the main thread goes on (its trace says why), so
// systemd ends the controller and starts it again, which comes up and pings again.
TEST(HangRestart, pollThreadFrozen_systemdWatchdogPingsStop_restartComesUp) {
    oxv::test::TempDir dir;
    const std::string home = prepareHome(dir);
    TNotifySink sink(dir.file("notify.sock"));
    ASSERT_TRUE(sink.bound());
    const auto env = environmentWith(
        {"NOTIFY_SOCKET=" + sink.name(), "WATCHDOG_USEC=" + std::to_string(kWatchdogMs * 1000LL)});
    pid_t pid = spawnController(home, env, dir.file("controller.log"));
    ASSERT_GT(pid, 0);
    struct Reaper {
        pid_t& pid;
        ~Reaper() { endProcess(pid); }
    } reaper{pid};
    ASSERT_FALSE(sink.receiveUntil("READY=1").empty()) << oxv::test::readFile(dir.file("controller.log"));
    ASSERT_FALSE(sink.receiveUntil("WATCHDOG=1").empty());
    ASSERT_TRUE(waitUntil(
        "the demo series has started",
        [&] { return traces(home).find("Starting row Demo sludge") != std::string::npos; }, realTime()));

    {
        TFrozenThread frozen;
        ASSERT_TRUE(freezePollThread(pid, home, frozen));
        // What systemd sees: after the last ping, none for a whole watchdog period.
        bool silent = false;
        for (int i = 0; i < 100 && !silent; ++i) {
            const std::string m = sink.receive(kWatchdogMs + 500);
            silent = m.empty();
            ASSERT_TRUE(silent || m == "WATCHDOG=1") << m;
        }
        ASSERT_TRUE(silent) << "the watchdog is still fed with the poll thread frozen";
        EXPECT_EQ(::kill(pid, 0), 0) << "the controller itself is still there";
        // WatchdogSignal, then SIGKILL: what systemd does to a controller it no longer hears from.
        ::kill(pid, SIGABRT);
        ::kill(pid, SIGKILL);
        frozen.ended(true);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

    // Restart=on-failure: the new controller comes up and feeds the watchdog.
    pid = spawnController(home, env, dir.file("controller.log"));
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(sink.receiveUntil("READY=1").empty()) << oxv::test::readFile(dir.file("controller.log"));
    EXPECT_FALSE(sink.receiveUntil("WATCHDOG=1").empty());
}

// The live-file watchdog's side: the controller starts Oxvina_Monitor; with the poll thread frozen
// the live file ages beyond secAlarm, the monitor ends the hanging controller (SIGTERM, then SIGKILL
// after secStopGrace: the orderly stop waits for the poll) and starts it again; the new controller
// refreshes the live file.
TEST(HangRestart, pollThreadFrozen_liveFileWatchdogEndsAndRestartsController) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1); // the monitor and its controller come back to this process
    oxv::test::TempDir dir;
    const std::string home = prepareHome(dir);
    oxv::test::writeFile(
        home + "/Oxvina_Monitor.Ini",
        "[Monitor]\nappWindowTitle=Oxvina\nLiveFN=OxvinaNT.Live\nsecCheckLiveFN=1\nsecAlarm=5\n"
        "secStopGrace=1\nCommand=" OXVINANT_BIN "\nParameter=--demo --headless --home '" +
            home + "'\n");
    pid_t pid = spawnController(home, environmentWith({}), dir.file("controller.log"));
    ASSERT_GT(pid, 0);
    pid_t monitor = 0, restarted = 0;
    struct Reaper {
        pid_t& pid;
        pid_t& monitor;
        pid_t& restarted;
        std::string pidFile;
        ~Reaper() {
            endProcess(pid);
            // A controller the monitor started before the test ended early.
            const pid_t latest = static_cast<pid_t>(std::atoi(oxv::test::readFile(pidFile).c_str()));
            if (restarted <= 0 && oxv::ProcessName(latest) == "OxvinaNT")
                restarted = latest;
            if (monitor <= 0)
                monitor = oxv::MonitorPid(pidFile.substr(0, pidFile.rfind('/')));
            for (pid_t p : {restarted, monitor})
                if (p > 0) {
                    ::kill(p, SIGTERM);
                    (void)waitUntil(
                        "a process of the test ends", [&] { return oxv::ProcessName(p).empty(); },
                        realTime());
                    ::kill(p, SIGKILL);
                    ::waitpid(p, nullptr, 0);
                }
            ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        }
    } reaper{pid, monitor, restarted, home + "/OxvinaNT.Live.pid"};
    const std::string monitorTrace = home + "/Dbg/Oxvina_Monitor.Dbg";
    ASSERT_TRUE(waitUntil(
        "the monitor sees the controller running",
        [&] {
            monitor = oxv::MonitorPid(home);
            return oxv::test::readFile(monitorTrace).find("to running") != std::string::npos;
        },
        realTime()))
        << oxv::test::readFile(dir.file("controller.log"));
    ASSERT_TRUE(waitUntil(
        "the demo series has started",
        [&] { return traces(home).find("Starting row Demo sludge") != std::string::npos; }, realTime()));

    {
        TFrozenThread frozen;
        ASSERT_TRUE(freezePollThread(pid, home, frozen));
        EXPECT_TRUE(waitUntil(
            "the monitor ends the hanging controller",
            [&] {
                int status = 0;
                return frozen.ended(false) && ::waitpid(pid, &status, WNOHANG) == pid;
            },
            realTime()));
        pid = -1;
    }
    const std::string pidFile = home + "/OxvinaNT.Live.pid";
    EXPECT_TRUE(waitUntil(
        "the monitor's controller runs and refreshes the live file",
        [&] {
            restarted = static_cast<pid_t>(std::atoi(oxv::test::readFile(pidFile).c_str()));
            return restarted > 0 && oxv::ProcessName(restarted) == "OxvinaNT" &&
                   oxv::test::readFile(monitorTrace).find("State changed from NOT RUNNING to running") !=
                       std::string::npos;
        },
        realTime()))
        << oxv::test::readFile(monitorTrace);
    const std::string trace = oxv::test::readFile(monitorTrace);
    EXPECT_NE(trace.find(".. executing shutdown/restart"), std::string::npos) << trace;
    EXPECT_NE(trace.find("(OxvinaNT) killed"), std::string::npos)
        << "the orderly stop waits for the frozen poll\n"
        << trace;
}
