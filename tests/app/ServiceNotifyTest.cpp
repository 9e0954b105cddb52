// systemd's notifications: a datagram socket stands in for systemd (NOTIFY_SOCKET).
#include "ServiceNotify.h"
#include "Home.h"
#include "NotifySink.h"
#include "TempDir.h"
#include "TestClock.h"
#include "Wait.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

// Checks the messages sent to the service manager by binding a datagram socket in its place and
// comparing each datagram as text. Most tests drive TServiceNotify directly in this process,
// through start-up, ready and stopping, and with a receiver that is full or gone. One test checks
// that the live file calls the heartbeat, and the last one spawns the controller with the socket's
// name in its environment. The sink must be bound before anything is sent, and its messages are
// read in the order of the calls.
extern char** environ;

namespace {

using oxv::test::TNotifySink;

namespace fs = std::filesystem;

std::string abstractName() {
    // The process id keeps test programs running at the same time from binding the same abstract
    // name.
    return "@oxvina-test-" + std::to_string(::getpid());
}

} // namespace

TEST(ServiceNotify, lifecycleMessages_pathAndAbstractSocket) {
    oxv::test::TempDir dir;
    for (const std::string& name : {dir.file("notify.sock"), abstractName()}) {
        SCOPED_TRACE(name);
        TNotifySink sink(name);
        ASSERT_TRUE(sink.bound());
        oxv::TServiceNotify notify(name, 60'000'000);
        ASSERT_TRUE(notify.active());
        EXPECT_TRUE(notify.watchdogEnabled());

        // (call, message systemd receives)
        notify.heartbeat();
        EXPECT_EQ(sink.pending(), "EXTEND_TIMEOUT_USEC=60000000") << "start-up still alive";
        notify.ready("running in /home/lab/oxvina");
        EXPECT_EQ(sink.pending(), "READY=1\nSTATUS=running in /home/lab/oxvina");
        notify.heartbeat();
        EXPECT_EQ(sink.pending(), "WATCHDOG=1");
        notify.status("line one\nSTOPPING=1");
        EXPECT_EQ(sink.pending(), "STATUS=line one STOPPING=1") << "a status text cannot add a field";
        notify.stopping("stopping in order");
        EXPECT_EQ(sink.pending(), "STOPPING=1\nSTATUS=stopping in order");
        notify.heartbeat();
        EXPECT_EQ(sink.pending(), "EXTEND_TIMEOUT_USEC=60000000") << "a long stop still alive";
    }
}

TEST(ServiceNotify, withoutNotifySocket_inactive_andBadValuesIgnored) {
    // A usable name starts with "/" or "@"; an empty or relative one leaves the object inactive.
    // The calls below then just have to return.
    for (const std::string& name : {std::string(), std::string("relative/notify.sock")}) {
        oxv::TServiceNotify notify(name);
        EXPECT_FALSE(notify.active()) << name;
        EXPECT_FALSE(notify.send("READY=1"));
        notify.ready("x");
        notify.heartbeat();
        notify.stopping("x");
    }
}

TEST(ServiceNotify, fromEnvironment_watchdogOnlyForThisProcess) {
    // The variables as they were (a test run under systemd has them), put back at the end.
    struct Saved {
        // nullopt stands for a variable that was not set, which must be unset again rather than
        // set to an empty text.
        std::vector<std::pair<std::string, std::optional<std::string>>> vars;
        Saved() {
            for (const char* n : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) {
                const char* v = std::getenv(n);
                vars.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
            }
        }
        ~Saved() {
            for (const auto& [n, v] : vars)
                v ? ::setenv(n.c_str(), v->c_str(), 1) : ::unsetenv(n.c_str());
        }
    } saved;
    oxv::test::TempDir dir;
    const std::string path = dir.file("n.sock");
    const std::string self = std::to_string(::getpid());
    struct Case {
        const char* usec;
        std::string pid;
        std::uint64_t expected;
    };
    // Without a WATCHDOG_PID, or with this process's own, the 30 seconds apply. A pid of 1
    // addresses another process and gives 0, as does a missing time.
    for (const Case& c : {Case{"30000000", "", 30'000'000}, Case{"30000000", self, 30'000'000},
                          Case{"30000000", "1", 0}, Case{nullptr, "", 0}}) {
        ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
        if (c.usec)
            ::setenv("WATCHDOG_USEC", c.usec, 1);
        else
            ::unsetenv("WATCHDOG_USEC");
        if (c.pid.empty())
            ::unsetenv("WATCHDOG_PID");
        else
            ::setenv("WATCHDOG_PID", c.pid.c_str(), 1);
        const oxv::TServiceNotify notify = oxv::TServiceNotify::fromEnvironment();
        // No socket is bound at path: active() tells that a usable name was given, not that
        // somebody listens.
        EXPECT_TRUE(notify.active());
        EXPECT_EQ(notify.socketPath(), path);
        EXPECT_EQ(notify.watchdogUsec(), c.expected) << (c.usec ? c.usec : "-") << " pid " << c.pid;
    }
}

// The tick feeds the watchdog: a systemd that does not read (full socket buffer) or is gone must
// neither block nor end it.
TEST(ServiceNotify, receiverFullOrGone_sendFailsAtOnce) {
    oxv::test::TempDir dir;
    const std::string path = dir.file("full.sock");
    {
        TNotifySink sink(path);
        ASSERT_TRUE(sink.bound());
        oxv::TServiceNotify notify(path);
        notify.ready("x");
        // A send that waited for room would not come back while nobody reads; each one that finds
        // the queue full comes back false at once.
        int sent = 0;
        while (notify.send("WATCHDOG=1") && sent < 100000)
            ++sent;
        EXPECT_LT(sent, 100000) << "the receive queue never filled";
        EXPECT_FALSE(notify.send("WATCHDOG=1")) << "still full";
    }
    oxv::TServiceNotify gone(path); // the sink's socket is closed
    EXPECT_FALSE(gone.send("WATCHDOG=1"));
}

// The start-up refreshes the live file for every cell: the heartbeats of a burst go out as one,
// and READY=1 waits for room in a full receive queue instead of being dropped.
TEST(ServiceNotify, heartbeatBurstCoalesced_readyNotLostWhenQueueFull) {
    oxv::test::TempDir dir;
    TNotifySink sink(dir.file("n.sock"));
    ASSERT_TRUE(sink.bound());
    oxv::TServiceNotify notify(sink.name());
    for (int i = 0; i < 50; ++i)
        notify.heartbeat();
    // A datagram is in the receive queue when its send has returned: nothing waits here.
    EXPECT_EQ(sink.pending(), "EXTEND_TIMEOUT_USEC=60000000");
    EXPECT_EQ(sink.pending(), "") << "one message for the burst";

    while (notify.send("STATUS=filler")) {
    }
    // READY=1 finds the queue full and waits for room on the clock. The reader, an actor of the
    // clock (no time passes while it runs), empties the queue once that wait has begun.
    oxv::test::TestClock clk;
    std::vector<std::string> fillers;
    std::thread reader = oxv::StartClockThread([&] {
        EXPECT_TRUE(oxv::test::waitUntil(
            "READY=1 waits for room", [&] { return clk.sleepers() == 1; }, oxv::test::realTime()));
        for (std::string m; !(m = sink.pending()).empty();)
            fillers.push_back(m);
    });
    notify.ready("running");
    reader.join();
    EXPECT_FALSE(fillers.empty());
    EXPECT_EQ(sink.pending(), "READY=1\nSTATUS=running") << "sent once there was room";
}

// The live file's refresh points feed the watchdog, also when no live file is configured.
TEST(ServiceNotify, liveFileRefreshAndTouch_callHeartbeat) {
    oxv::test::TempDir dir;
    for (const std::string& name : {std::string(), dir.file("OxvinaNT.Live")}) {
        oxv::TLiveFile live;
        live.setName(name);
        int beats = 0;
        live.setHeartbeat([&] { ++beats; });
        live.RefreshLiveFile();
        live.TouchLiveFile();
        // One beat from each of the two calls, with or without a name. Only the file itself
        // depends on the name.
        EXPECT_EQ(beats, 2) << name;
        EXPECT_EQ(fs::exists(name), !name.empty());
    }
}

// The controller as systemd runs it: READY=1 after the start-up, WATCHDOG=1 from the device check's
// live-file refresh, STOPPING=1 on SIGTERM, and no Oxvina_Monitor beside systemd.
TEST(ServiceNotify, controllerProcess_readyWatchdogStopping) {
    oxv::test::TempDir dir;
    const std::string home = dir.file("home");
    fs::create_directories(home);
    oxv::test::writeFile(home + "/OxvinaNT.Ini",
                         "[Oxvina]\nLiveFN=OxvinaNT.Live\n[FT232R]\nDeviceCheckTimer(mSec)=200\n");
    TNotifySink sink(dir.file("notify.sock"));
    ASSERT_TRUE(sink.bound());

    std::vector<std::string> env{"NOTIFY_SOCKET=" + sink.name(), "WATCHDOG_USEC=60000000"};
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string v(*e);
        if (v.rfind("NOTIFY_SOCKET=", 0) != 0 && v.rfind("WATCHDOG_", 0) != 0)
            env.push_back(v);
    }
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bin = OXVINANT_BIN, a1 = "--headless", a2 = "--home", a3 = home;
    char* argv[] = {bin.data(), a1.data(), a2.data(), a3.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, dir.file("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // A failed expectation ends the test early: the controller does not outlive it.
    struct Reaper {
        pid_t& pid;
        ~Reaper() {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reaper{pid};

    const auto untilReady = sink.receiveUntil("READY=1");
    ASSERT_FALSE(untilReady.empty()) << oxv::test::readFile(dir.file("err.txt"));
    EXPECT_EQ(untilReady.back(), "READY=1\nSTATUS=running in " + fs::path(home).lexically_normal().string());
    for (size_t i = 0; i + 1 < untilReady.size(); ++i)
        EXPECT_EQ(untilReady[i], "EXTEND_TIMEOUT_USEC=60000000");
    EXPECT_EQ(sink.next(), "WATCHDOG=1");

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_FALSE(sink.receiveUntil("STOPPING=1").empty());
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::string trace;
    for (const auto& e : fs::directory_iterator(home + "/Dbg"))
        trace += oxv::test::readFile(e.path().string());
    EXPECT_NE(trace.find("... service manager at [" + sink.name() + "], watchdog 60000 ms"),
              std::string::npos);
    EXPECT_NE(trace.find("watchdog not started: the service manager supervises the controller"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(home + "/Oxvina_Monitor.lock")) << "no Oxvina_Monitor beside systemd";
}
