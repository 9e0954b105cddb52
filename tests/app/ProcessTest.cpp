// The controller as a process: single instance, live file, orderly stop on SIGTERM.
#include "IniFile.h"
#include "MonitorProcess.h"
#include "TempDir.h"
#include "Trace.h"
#include "Wait.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

// Starts the real programs as child processes and judges them from outside: by exit status, stderr
// text, process ids and the files in their home. A spawn helper gives back a process id, the test
// waits for a file or line that shows how far the start has come, sends a signal, and waitExit
// collects the child. The watchdog is started by the controller and not by the test, so it is
// found through its lock file and has to be ended separately. Each test works in its own temporary
// folder, which keeps lock files and settings apart.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Returns at once with the child's process id, or -1 when it could not be started; how far the
// start has come is for the caller to wait for. errFile is emptied at each start, so it holds the
// messages of the latest process only.
pid_t spawnController(const std::string& home, const std::string& errFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn takes pointers to writable characters, so the arguments are held in local
    // strings that live until the call is over.
    std::string bin = OXVINANT_BIN;
    std::string a1 = "--headless", a2 = "--home";
    std::string homeArg = home;
    char* argv[] = {bin.data(), a1.data(), a2.data(), homeArg.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn reports a failure as its return value, and pid means something only when that is
    // 0.
    const int rc = posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The controller with its windows on the offscreen platform: OxvinaNT --demo --home home.
pid_t spawnDemoWithWindows(const std::string& home, const std::string& errFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string bin = OXVINANT_BIN;
    std::string a1 = "--demo", a2 = "--home";
    std::string homeArg = home;
    char* argv[] = {bin.data(), a1.data(), a2.data(), homeArg.data(), nullptr};
    // Our own entry goes in first and an inherited one is skipped, so the variable occurs once;
    // with two entries the lookup would decide which one counts.
    std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen"};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("QT_QPA_PLATFORM=", 0) != 0)
            env.emplace_back(*e);
    // The pointers are gathered only once env is complete, since a growing vector moves its
    // strings and would leave earlier pointers dangling.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    // The null pointer marks the end of the list for posix_spawn.
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// A program run with args (environment: env, or this process's; folder: cwd, or this one's); stderr
// goes to errFile.
pid_t spawnProgram(const std::string& bin, const std::vector<std::string>& args, const std::string& errFile,
                   const std::vector<std::string>* env = nullptr, const std::string& cwd = std::string()) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Applies to the child alone. The actions run in order, so errFile is opened before the change
    // of folder, while a relative bin would be looked up from cwd.
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // The program's own path comes first, as argv[0]; the options in args follow it.
    std::vector<std::string> all{bin};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopy;
    // Copied because the pointers must be to writable text and env is const. A null env means this
    // process's environment, an empty list means no variables at all.
    if (env)
        envCopy = *env;
    std::vector<char*> envp;
    for (auto& e : envCopy)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc =
        posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// This process's environment without the variables that name a display.
std::vector<std::string> environmentWithoutDisplay() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string v = *e;
        // The "=" belongs to each comparison, so a variable whose name merely begins with DISPLAY
        // is kept.
        if (v.rfind("DISPLAY=", 0) != 0 && v.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
            v.rfind("QT_QPA_PLATFORM=", 0) != 0)
            env.push_back(v);
    }
    return env;
}

// Asks with WNOHANG until the time is up, so a process that hangs fails the test instead of
// blocking it, with -1. An exit gives its status, an end by signal 128 plus the signal number, for
// example 143 for SIGTERM (15). An expected 0 after a signal therefore shows that the process
// handled it and left in order. The child is collected here, so call it once per process.
int waitExit(pid_t pid) {
    int status = 0;
    if (!oxv::test::waitUntil(
            "the process has ended", [&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
            oxv::test::realTime()))
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

// Follows one home through its life: the first controller comes up with its live file and
// watchdog, a second start is turned away without disturbing it, then SIGTERM ends the first and
// its files go.
TEST(ControllerProcess, secondStartRefused_liveFileGoneAfterSigterm) {
    oxv::test::TempDir dir;
    const std::string home = dir.file("home");
    fs::create_directories(home);
    oxv::test::writeFile(home + "/OxvinaNT.Ini", "[Oxvina]\nLiveFN=OxvinaNT.Live\n");
    const std::string live = home + "/OxvinaNT.Live";

    const pid_t first = spawnController(home, dir.file("err1.txt"));
    ASSERT_GT(first, 0);
    // Waits for both files, because either could be seen before the other is there.
    ASSERT_TRUE(oxv::test::waitUntil(
        "the controller has written its live file and process id",
        [&] { return fs::exists(live + ".pid") && fs::exists(live); }, oxv::test::realTime()));
    EXPECT_EQ(oxv::test::readFile(live + ".pid"), std::to_string(first) + "\n");
    // With a live file the controller starts the watchdog for its home directory.
    ASSERT_TRUE(oxv::test::waitUntil(
        "the watchdog runs (its lock holds its process id)",
        [&] { return oxv::MonitorRunning(home) && oxv::MonitorPid(home) > 0; }, oxv::test::realTime()));
    const pid_t monitor = oxv::MonitorPid(home);
    EXPECT_EQ(oxv::ProcessName(monitor), "Oxvina_Monitor");

    // Has its own error file, so that the message found is surely from the second start.
    const pid_t second = spawnController(home, dir.file("err2.txt"));
    ASSERT_GT(second, 0);
    EXPECT_EQ(waitExit(second), 1);
    EXPECT_NE(oxv::test::readFile(dir.file("err2.txt")).find("Oxvina can run only once !"),
              std::string::npos);
    // Signal 0 sends nothing and only asks whether the process exists. The live file must be there
    // too: a refused start may not clear away the files of the running one.
    EXPECT_EQ(::kill(first, 0), 0) << "the first instance runs on";
    EXPECT_TRUE(fs::exists(live));

    ASSERT_EQ(::kill(first, SIGTERM), 0);
    EXPECT_EQ(waitExit(first), 0);
    EXPECT_FALSE(fs::exists(live));
    EXPECT_FALSE(fs::exists(live + ".pid"));
    // The watchdog survives an orderly stop of the controller, so the test has to end it. It is
    // not this process's child, hence the wait for its name to vanish instead of waitExit.
    ASSERT_EQ(::kill(monitor, SIGTERM), 0);
    EXPECT_TRUE(oxv::test::waitUntil(
        "the watchdog has ended", [&] { return oxv::ProcessName(monitor).empty(); }, oxv::test::realTime()));

    // Trace file names carry the start time, so all files of the folder are joined and searched as
    // one text.
    std::string trace;
    for (const auto& e : fs::directory_iterator(home + "/Dbg"))
        trace += oxv::test::readFile(e.path().string());
    EXPECT_NE(trace.find("Start Oxvina  [2.6.4 (31.10.2023)]"), std::string::npos);
    EXPECT_NE(trace.find("Stop Oxvina"), std::string::npos);
    const std::string msgs = oxv::test::readFile(home + "/OxvinaNT.Msg");
    EXPECT_NE(msgs.find("Start Oxvina  [2.6.4 (31.10.2023)]"), std::string::npos);
    EXPECT_NE(msgs.find("Stop Oxvina  [2.6.4 (31.10.2023)]"), std::string::npos);
}

TEST(ControllerProcess, firstRunWritesDefaultsInsideHome) {
    oxv::test::TempDir dir;
    const std::string home = dir.file("fresh");
    // A settings file that already chose a separator keeps it; the other export keys are written.
    fs::create_directories(home);
    oxv::test::writeFile(home + "/OxvinaNT.Ini", "[ExportOptions]\ncsvColSep=,\n");
    const pid_t pid = spawnController(home, dir.file("err.txt"));
    ASSERT_GT(pid, 0);
    // Without this wait the signal could come before the defaults are in the file, and the checks
    // below would miss them.
    ASSERT_TRUE(oxv::test::waitUntil(
        "the first run has written its defaults",
        [&] {
            return oxv::test::readFile(home + "/OxvinaNT.Ini").find("DisEnableTimer(mSec)=1000") !=
                   std::string::npos;
        },
        oxv::test::realTime()));
    ::kill(pid, SIGINT);
    // SIGINT must lead to an orderly stop as well; ended by the signal itself, the process would
    // give 130.
    EXPECT_EQ(waitExit(pid), 0);
    const std::string ini = oxv::test::readFile(home + "/OxvinaNT.Ini");
    // The search is over the whole text without regard to sections, so the two Version keys are
    // told apart by their values, 97 and the program's version.
    for (const std::string& line :
         {std::string("Version=97"),
          "Template=" + fs::path(home).lexically_normal().string() + "/Excel/Auswertung.XLS",
          std::string("DefRowMode=1"), std::string("Version=2.6.4 (31.10.2023)"),
          std::string("DisEnableInterval(Sec)=1"), std::string("csvColSep=,"), std::string("csvStrDelim=\""),
          std::string("csvfValue=-4"), std::string("prtfValue=-4")})
        EXPECT_NE(ini.find(line), std::string::npos) << line;
    // The default separator may not be added beside the comma the user chose.
    EXPECT_EQ(ini.find("csvColSep=;"), std::string::npos) << ini;
    EXPECT_FALSE(fs::exists(home + "/OxvinaNT.Live")) << "no live file without LiveFN";
    EXPECT_FALSE(fs::exists(oxv::monitorLockFile(home))) << "no watchdog without a live file";
}

// One bit in a key name ("Version" -> "Versjon") makes the start take the settings file for a first
// one: its defaults fill only the keys that are absent, never over a value the user has.
TEST(ControllerProcess, damagedVersionKey_firstStartDefaultsKeepTheUsersValues) {
    oxv::test::TempDir dir;
    const std::string home = dir.file("lab");
    fs::create_directories(home);
    // These values differ from what a first start writes by itself: the test above finds
    // DefRowMode=1 and a Template inside the home, here they are 0 and a path elsewhere.
    oxv::test::writeFile(home + "/OxvinaNT.Ini",
                         "[Oxvina]\nDefRowMode=0\n[Excel]\nVersjon=97\n"
                         "Template=/srv/lab/Auswertung-Labor.xlsx\nResultPath=/srv/lab/results\n");
    const pid_t pid = spawnController(home, dir.file("err.txt"));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(oxv::test::waitUntil(
        "the first run has written its defaults",
        [&] {
            return oxv::test::readFile(home + "/OxvinaNT.Ini").find("DisEnableTimer(mSec)=1000") !=
                   std::string::npos;
        },
        oxv::test::realTime()));
    ::kill(pid, SIGINT);
    EXPECT_EQ(waitExit(pid), 0);
    // Read only after the process has ended, so nothing can still be writing to the file.
    const oxv::TIniFile ini(home + "/OxvinaNT.Ini");
    EXPECT_EQ(ini.readString("Excel", "Template", ""), "/srv/lab/Auswertung-Labor.xlsx");
    EXPECT_EQ(ini.readString("Excel", "ResultPath", ""), "/srv/lab/results");
    EXPECT_EQ(ini.readString("Oxvina", "DefRowMode", ""), "0");
    EXPECT_EQ(ini.readString("Excel", "Versjon", ""), "97") << "a key the program does not know stays";
}

// [Trace]: the trace goes to its own folder, opening it keeps the folder's trace files within the
// total (oldest start first, other files left alone), and a clipped value is traced.
TEST(ControllerProcess, traceSettings_folderAndTotalLimitHeldAtTheStart) {
    oxv::test::TempDir dir;
    const std::string home = dir.file("home");
    const std::string traces = home + "/traces";
    fs::create_directories(traces);
    oxv::test::writeFile(home + "/OxvinaNT.Ini", "[Trace]\nDir=traces\nMaxFileMB=1\nMaxTotalMB=1\n");
    constexpr std::uintmax_t kMB = 1024 * 1024;
    // Only the first two count as trace files, 1.5 MB and 0.5 MB. The total of 1 MB is raised to
    // 2, which those two already fill, so the older one has to go for the new file. The .Row file
    // and the monitor's trace are larger but must stay.
    const std::pair<const char*, std::uintmax_t> before[] = {{"Oxvina_2020-01-01_00-00-00.Dbg", 3 * kMB / 2},
                                                             {"Oxvina_2020-01-02_00-00-00.Dbg", kMB / 2},
                                                             {"Oxvina_2020-01-01_00-00-00.Row", 3 * kMB},
                                                             {"Oxvina_Monitor.Dbg", 3 * kMB}};
    for (const auto& [name, size] : before) {
        // Made empty and then stretched, as only name and size matter here.
        oxv::test::writeFile(traces + "/" + name, "");
        fs::resize_file(traces + "/" + name, size);
    }
    const pid_t pid = spawnController(home, dir.file("err.txt"));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(oxv::test::waitUntil(
        "the controller has started",
        [&] {
            return oxv::test::readFile(home + "/OxvinaNT.Ini").find("DisEnableTimer(mSec)=1000") !=
                   std::string::npos;
        },
        oxv::test::realTime()));
    ::kill(pid, SIGINT);
    EXPECT_EQ(waitExit(pid), 0);

    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(traces))
        left.push_back(e.path().filename().string());
    // A folder is listed in no fixed order. Sorted, the new file comes third: its year follows
    // 2020, and digits sort before the M of Monitor.
    std::sort(left.begin(), left.end());
    ASSERT_EQ(left.size(), 4u) << "the oldest trace file went, the new one came";
    EXPECT_EQ(left[0], "Oxvina_2020-01-01_00-00-00.Row");
    EXPECT_EQ(left[1], "Oxvina_2020-01-02_00-00-00.Dbg");
    // The name holds the time of this start, so it can only be checked by its form.
    EXPECT_TRUE(oxv::IsTraceFileName(left[2])) << left[2];
    EXPECT_EQ(left[3], "Oxvina_Monitor.Dbg");
    const std::string trace = oxv::test::readFile(traces + "/" + left[2]);
    for (const char* line :
         {"removed 1 old trace file(s), 1.5 MB", "Start Oxvina  [",
          "[Trace] MaxTotalMB=1 holds less than two files of MaxFileMB=1, using 2", "Stop Oxvina"})
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
    // The usual folder must exist, as the iterator throws otherwise, but with Dir set it may hold
    // no trace of the controller.
    for (const auto& e : fs::directory_iterator(home + "/Dbg"))
        EXPECT_FALSE(oxv::IsTraceFileName(e.path().filename().string())) << e.path();
}

// Runs the demo with its windows drawn offscreen and stops it with SIGTERM, which must pass
// through the same stop steps as without windows: exit status 0, live file gone, tank file and
// messages written.
TEST(ControllerProcess, demoWithWindows_runsOnSimulatedPlant_sigtermStopsInOrder) {
    oxv::test::TempDir dir;
    const std::string home = dir.file("demo");
    const std::string live = home + "/OxvinaNT.Live";
    const pid_t pid = spawnDemoWithWindows(home, dir.file("err.txt"));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(oxv::test::waitUntil(
        "the demo has written its live file and process id",
        [&] { return fs::exists(live + ".pid") && fs::exists(live); }, oxv::test::realTime()))
        << oxv::test::readFile(dir.file("err.txt"));
    ASSERT_TRUE(oxv::test::waitUntil(
        "the watchdog runs (its lock holds its process id)",
        [&] { return oxv::MonitorRunning(home) && oxv::MonitorPid(home) > 0; }, oxv::test::realTime()));
    // Noted while the controller runs; the watchdog is ended with it at the close of the test.
    const pid_t monitor = oxv::MonitorPid(home);
    // Start-up finished: the device check keeps the live file fresh and the tank file is read.
    ASSERT_TRUE(oxv::test::waitUntil(
        "the start-up has read the tank file",
        [&] { return oxv::test::readFile(home + "/OxvinaNT.Msg").find("O2_TankData") != std::string::npos; },
        oxv::test::realTime()));

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(waitExit(pid), 0) << oxv::test::readFile(dir.file("err.txt"));
    EXPECT_FALSE(fs::exists(live));
    EXPECT_TRUE(fs::exists(home + "/O2_TankData.Txt")) << "the stop steps write the tank file";
    const std::string msgs = oxv::test::readFile(home + "/OxvinaNT.Msg");
    EXPECT_NE(msgs.find("Stop Oxvina  [2.6.4 (31.10.2023)]"), std::string::npos);
    EXPECT_NE(oxv::test::readFile(home + "/OxvinaNT.Ini").find("Backend=sim"), std::string::npos);
    // A fresh demo home gets a running series on all twelve cells.
    const std::string rowFile = oxv::test::readFile(home + "/OxvinaNT.Row");
    // Read after the process has ended, so this is the row file as the stop left it.
    EXPECT_NE(rowFile.find("Name=Demo sludge"), std::string::npos) << rowFile;
    EXPECT_NE(rowFile.find("Cells=12"), std::string::npos);
    EXPECT_NE(msgs.find("Started meas. series Demo sludge"), std::string::npos);
    // The guard matters: kill with 0 would signal this test's whole process group, and with -1
    // every process it may reach.
    if (monitor > 0) {
        ::kill(monitor, SIGTERM);
        EXPECT_TRUE(oxv::test::waitUntil(
            "the watchdog has ended", [&] { return oxv::ProcessName(monitor).empty(); },
            oxv::test::realTime()));
    }
}

// Typing slips on the command line are errors with status 1, never a start parameter or a default
// home; without a display the controller says so instead of aborting.
TEST(ControllerProcess, commandLineErrors_exitOneWithAMessage) {
    oxv::test::TempDir dir;
    const std::string home = dir.file("home");
    struct Case {
        std::vector<std::string> args;
        std::string message;
        // Says whether the case runs with the offscreen platform or with no display at all.
        bool display;
    };
    // NoSync is accepted as the one start parameter, so the complaint is about the word after it.
    // An option with a single dash is refused as unknown and not taken for such a parameter.
    const Case cases[] = {
        {{"--headless", "-headless", "--home", home}, "unknown option -headless", true},
        {{"--headless", "-x", "--home", home}, "unknown option -x", true},
        {{"--headless", "--home="}, "--home needs a directory", true},
        {{"--headless", "--home"}, "--home needs a directory", true},
        {{"--headless", "--home", home, "NoSync", "Extra"}, "unexpected argument Extra", true},
        {{"--home", home}, "no display; use --headless", false},
    };
    const std::vector<std::string> noDisplay = environmentWithoutDisplay();
    std::vector<std::string> offscreen = noDisplay;
    // With this platform a display is no obstacle, so these cases can fail only because of their
    // arguments.
    offscreen.emplace_back("QT_QPA_PLATFORM=offscreen");
    for (const Case& c : cases) {
        const pid_t pid =
            spawnProgram(OXVINANT_BIN, c.args, dir.file("err.txt"), c.display ? &offscreen : &noDisplay);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(waitExit(pid), 1) << c.message;
        EXPECT_NE(oxv::test::readFile(dir.file("err.txt")).find(c.message), std::string::npos)
            << oxv::test::readFile(dir.file("err.txt"));
    }
    // Holds for the last case too, where the home was named correctly and only the display was
    // lacking.
    EXPECT_FALSE(fs::exists(home)) << "no home is made on a command-line error";

    // The tool keeps the same rules for an empty home, an unknown option and a missing directory;
    // here just the program name in front of its message is checked.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--home=", "rows"}, std::vector<std::string>{"-x", "rows"},
          std::vector<std::string>{"--home"}}) {
        const pid_t pid = spawnProgram(OXV_TOOL_BIN, args, dir.file("err.txt"));
        ASSERT_GT(pid, 0);
        EXPECT_EQ(waitExit(pid), 1) << args[0];
        EXPECT_NE(oxv::test::readFile(dir.file("err.txt")).find("oxvina-tool: "), std::string::npos);
    }
}

// A home that cannot be used (here: its lock file is a folder; for a user, a folder without write
// permission) is named with the reason, never taken for a second instance.
TEST(ControllerProcess, unusableHome_saysWhatIsWrongAndExitsOne) {
    oxv::test::TempDir dir;
    const std::string home = dir.file("home");
    // A folder in the place of a lock file cannot be opened for writing, whoever runs the test,
    // root included. Both names are taken, so that each of the three programs meets one.
    fs::create_directories(home + "/OxvinaNT.lock");
    fs::create_directories(home + "/Oxvina_Monitor.lock");
    struct Case {
        std::string bin;
        std::vector<std::string> args;
    };
    // The file to import is never created: the tool must stop at the lock before it gets to miss
    // that file.
    const Case cases[] = {
        {OXVINANT_BIN, {"--headless", "--home", home}},
        {OXV_MONITOR_BIN, {"--headless", "--home", home}},
        {OXV_TOOL_BIN, {"--home", home, "import-rdd", dir.file("none.RDD")}},
    };
    for (const Case& c : cases) {
        const pid_t pid = spawnProgram(c.bin, c.args, dir.file("err.txt"));
        ASSERT_GT(pid, 0);
        EXPECT_EQ(waitExit(pid), 1) << c.bin;
        const std::string err = oxv::test::readFile(dir.file("err.txt"));
        EXPECT_NE(err.find("cannot be used"), std::string::npos) << c.bin << ": " << err;
        EXPECT_NE(err.find(".lock]: Is a directory"), std::string::npos) << c.bin << ": " << err;
        // These three phrases belong to the refusal of a second instance, which would send the
        // user looking for a process that does not exist.
        EXPECT_EQ(err.find("only once"), std::string::npos) << err;
        EXPECT_EQ(err.find("already runs"), std::string::npos) << err;
        EXPECT_EQ(err.find("is running"), std::string::npos) << err;
    }
}

// A home without write permission is named as such (not testable as root, who may write anywhere).
TEST(ControllerProcess, homeWithoutWritePermission_saysSoAndExitsOne) {
    oxv::test::TempDir dir;
    struct Case {
        std::string bin;
        std::vector<std::string> args;
    };
    const std::string locked = dir.file("locked");
    // Made while the home can still be written to; after the next line no folder could be added.
    fs::create_directories(locked + "/Dbg");
    // Reading and entering stay allowed, so the home is found and opened and only writing fails.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    // Asks the system instead of looking at the permission bits, because root may write in spite
    // of them.
    if (::access(locked.c_str(), W_OK) == 0) {
        fs::permissions(locked, fs::perms::owner_all);
        GTEST_SKIP()
            << "running as a user who may write to a read-only folder (root): permission case not checked";
    }
    for (const Case& c : {Case{OXVINANT_BIN, {"--headless", "--home", locked}},
                          Case{OXV_MONITOR_BIN, {"--headless", "--home", locked}},
                          Case{OXV_TOOL_BIN, {"--home", locked, "import-rdd", dir.file("none.RDD")}}}) {
        const pid_t pid = spawnProgram(c.bin, c.args, dir.file("err.txt"));
        ASSERT_GT(pid, 0);
        EXPECT_EQ(waitExit(pid), 1) << c.bin;
        const std::string err = oxv::test::readFile(dir.file("err.txt"));
        EXPECT_NE(err.find("is not writable: Permission denied"), std::string::npos) << c.bin << ": " << err;
    }
    // Given back so that the temporary folder can be removed; the skip above does the same.
    fs::permissions(locked, fs::perms::owner_all);
}

// A relative demo home: the settings name absolute paths, so a start from another folder finds the
// same data.
TEST(ControllerProcess, relativeDemoHome_writesAbsolutePaths) {
    oxv::test::TempDir dir;
    std::vector<std::string> env = environmentWithoutDisplay();
    // The child starts in the temporary folder, so "relhome" means the folder of that name inside
    // it, wherever the test itself runs.
    const pid_t pid = spawnProgram(OXVINANT_BIN, {"--demo", "--headless", "--home", "relhome"},
                                   dir.file("err.txt"), &env, dir.path());
    ASSERT_GT(pid, 0);
    const std::string home = fs::path(dir.file("relhome")).lexically_normal().string();
    ASSERT_TRUE(oxv::test::waitUntil(
        "the demo has written its row file", [&] { return fs::exists(home + "/OxvinaNT.Row"); },
        oxv::test::realTime()))
        << oxv::test::readFile(dir.file("err.txt"));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(waitExit(pid), 0);
    // The watchdog may be gone or never have run; then the number is not positive and there is
    // nothing to end.
    const pid_t monitor = oxv::MonitorPid(home);
    if (monitor > 0) {
        ::kill(monitor, SIGTERM);
        EXPECT_TRUE(oxv::test::waitUntil(
            "the watchdog has ended", [&] { return oxv::ProcessName(monitor).empty(); },
            oxv::test::realTime()));
    }
    const std::string ini = oxv::test::readFile(home + "/OxvinaNT.Ini");
    // The line break is part of the search, so the whole value has to match: the absolute home
    // followed by /data and nothing more.
    EXPECT_NE(ini.find("DataRoot=" + home + "/data\n"), std::string::npos) << ini;
    EXPECT_TRUE(fs::is_directory(home + "/data"));
}
