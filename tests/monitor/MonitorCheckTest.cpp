// The watchdog's check on a manual clock with a fake live file and fake processes.
#include "MonitorCheck.h"
#include "DateTimeMath.h"
#include "IniFile.h"
#include "MonitorProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using oxv::TFileProbe;

// Returns the same prepared answer for whatever path is asked and notes the path. The length of
// probed thus tells how many checks really looked at the file.
struct FakeFiles : oxv::IMonitorFiles {
    TFileProbe next;
    std::vector<std::string> probed;
    TFileProbe probe(const std::string& path) override {
        probed.push_back(path);
        return next;
    }
};

// Records what the check would do to processes without touching real ones.
struct FakeProcesses : oxv::IMonitorProcesses {
    std::vector<std::string> ended;
    std::vector<std::vector<std::string>> started; // program, then its arguments
    bool startWorks = true;
    // Empty means that no supervisor runs the controller, so the check may end and start it
    // itself.
    std::string supervisedBy;
    std::string supervisor(const std::string&) override { return supervisedBy; }
    void endController(const std::string& pidFile, const oxv::MonitorTraceSink& sink) override {
        ended.push_back(pidFile);
        // Leaves a mark in the trace, so a test can see where the ending falls among the check's
        // own lines.
        sink(".. .. (ended)");
    }
    bool startCommand(const std::string& program, const std::vector<std::string>& args,
                      std::string* error) override {
        std::vector<std::string> call{program};
        call.insert(call.end(), args.begin(), args.end());
        // Noted before the result is decided, so a failed start counts as an attempt too.
        started.push_back(call);
        if (!startWorks)
            *error = "No such file or directory";
        return startWorks;
    }
};

class MonitorCheck : public ::testing::Test {
protected:
    // A complete command is the default, so a stale file leads to a shutdown and restart unless a
    // test clears Command. Tests change settings before they call make().
    MonitorCheck() {
        settings.LiveFN = "/lab/OxvinaNT.Live";
        settings.Command = "/opt/oxvina/OxvinaNT";
        settings.Parameter = "--headless --home '/lab/home dir'";
    }

    // Builds a new check, replacing an earlier one, so its state begins at (unknown) and no pause
    // is carried over. Its trace lines are collected in lines, which is not emptied here.
    oxv::TMonitorCheck& make() {
        check = std::make_unique<oxv::TMonitorCheck>(settings, clock, files, processes,
                                                     [this](const std::string& t) { lines.push_back(t); });
        return *check;
    }
    // The live file was last written ageSeconds ago.
    void fileAge(double ageSeconds) {
        // The write time is fixed at the call: advancing the clock afterwards makes the file
        // older. A negative age puts the write time ahead of the clock.
        files.next = {TFileProbe::Kind::Ok, clock.unixMs() - std::llround(ageSeconds * 1000)};
    }
    void fileMissing() { files.next = {TFileProbe::Kind::Missing, 0}; }
    void fileUnreadable() { files.next = {TFileProbe::Kind::Unreadable, 0}; }

    oxv::ManualClock clock;
    FakeFiles files;
    FakeProcesses processes;
    oxv::TMonitorSettings settings;
    std::vector<std::string> lines;
    // Declared last so that it is destroyed first, before the clock, the fakes and the lines that
    // it was built with.
    std::unique_ptr<oxv::TMonitorCheck> check;
};

struct AgeCase {
    int secCheckLiveFN;
    int secAlarm;
    double age;
    const char* state;
};

// The file counts as running up to twice secCheckLiveFN, then as waiting up to secAlarm, both
// limits included, then as NOT RUNNING. With 5/60 the limits are 10 and 60 seconds; with 10/20
// both fall on 20, so waiting does not occur. Fractions count: 20.4 is already over 20.
TEST_F(MonitorCheck, fileAge_givesStateOfTable) {
    const AgeCase cases[] = {
        {10, 20, 0, "running"},        {10, 20, 12.5, "running"},   {10, 20, 20, "running"},
        {10, 20, 20.4, "NOT RUNNING"}, {10, 20, 21, "NOT RUNNING"}, {5, 60, 10, "running"},
        {5, 60, 10.5, "waiting"},      {5, 60, 30, "waiting"},      {5, 60, 60, "waiting"},
        {5, 60, 61, "NOT RUNNING"},    {10, 20, -30, "running"}, // file time ahead of the clock
    };
    for (const AgeCase& c : cases) {
        settings.secCheckLiveFN = c.secCheckLiveFN;
        settings.secAlarm = c.secAlarm;
        // With no command the cases test the state alone; no controller is ended or started.
        settings.Command.clear();
        fileAge(c.age);
        EXPECT_EQ(make().check(), c.state) << c.secCheckLiveFN << "/" << c.secAlarm << " age " << c.age;
    }
}

// A controller that the service manager runs is restarted by it: the watchdog neither ends it nor
// starts a second copy outside the service, and says so once per pause.
TEST_F(MonitorCheck, staleFileOfSupervisedController_leftToTheServiceManager) {
    processes.supervisedBy = "the service manager, process 4711";
    auto& m = make();
    fileAge(21);
    m.onTimer();
    EXPECT_EQ(m.state(), "NOT RUNNING");
    EXPECT_TRUE(processes.ended.empty());
    EXPECT_TRUE(processes.started.empty());
    // Looks for the whole line anywhere in the trace; the text from supervisor() must appear in it
    // unchanged.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        ".. the controller runs under the service manager, process 4711: left to it "
                        "(no shutdown/restart)"),
              lines.end());
    // One second beyond the pause, so that the next timer call checks again. During the pause it
    // would do nothing, whatever the supervisor says.
    clock.advanceMs(settings.secAlarm * 1000LL + 1000);
    processes.supervisedBy.clear(); // the service was stopped and the live file left behind
    fileAge(60);
    m.onTimer();
    EXPECT_EQ(processes.ended.size(), 1u);
    EXPECT_EQ(processes.started.size(), 1u);
}

TEST_F(MonitorCheck, staleFile_endsControllerStartsCommandAndPauses) {
    auto& m = make();
    fileAge(1);
    m.onTimer();
    ASSERT_EQ(m.state(), "running");
    // Drops the line for the change from (unknown) to running, so that expected holds the lines of
    // the stale check alone.
    lines.clear();

    fileAge(21);
    m.onTimer();
    EXPECT_EQ(m.state(), "NOT RUNNING");
    // The order matters: the controller is ended before the command is started. The change line is
    // expected twice, once before the sequence and once after it.
    const std::vector<std::string> expected{
        "state set to NOT RUNNING",
        "State changed from running to NOT RUNNING",
        ".. executing shutdown/restart",
        ".. .. (ended)",
        ".. .. done",
        "State changed from running to NOT RUNNING",
    };
    EXPECT_EQ(lines, expected);
    // The pid file's name is the live file's name with .pid added.
    EXPECT_EQ(processes.ended, std::vector<std::string>{"/lab/OxvinaNT.Live.pid"});
    // The parameter text is split into words; the quotes are gone, but the space inside the path
    // is kept.
    const std::vector<std::string> call{"/opt/oxvina/OxvinaNT", "--headless", "--home", "/lab/home dir"};
    ASSERT_EQ(processes.started.size(), 1u);
    EXPECT_EQ(processes.started[0], call);

    // The pause of secAlarm seconds: the timer goes on, but nothing is checked.
    const std::size_t probes = files.probed.size();
    // Covers seconds 1 to 19 of the 20 second pause; the unchanged probe count below shows that
    // the timer calls did not look at the file.
    for (int s = 1; s < 20; ++s) {
        clock.advanceSeconds(1);
        m.onTimer();
        EXPECT_TRUE(m.pausing());
    }
    EXPECT_EQ(files.probed.size(), probes);

    // Still stale after the pause: the sequence repeats, without a second change line.
    lines.clear();
    // The twentieth second ends the pause. The file was 21 seconds old when it began, hence 41
    // now.
    clock.advanceSeconds(1);
    fileAge(41);
    m.onTimer();
    EXPECT_EQ(files.probed.size(), probes + 1);
    EXPECT_EQ(processes.started.size(), 2u);
    // The state was NOT RUNNING before and stays so, which is why no change line is expected.
    const std::vector<std::string> again{"state set to NOT RUNNING", ".. executing shutdown/restart",
                                         ".. .. (ended)", ".. .. done"};
    EXPECT_EQ(lines, again);

    // The restarted controller refreshes its file.
    lines.clear();
    // The second sequence began a pause of its own, so a fresh file is noticed only after another
    // 20 seconds.
    clock.advanceSeconds(20);
    fileAge(2);
    m.onTimer();
    EXPECT_EQ(m.state(), "running");
    EXPECT_EQ(lines, std::vector<std::string>{"State changed from NOT RUNNING to running"});
}

// No restart means no pause either, so all three timer calls check and trace the state. The change
// line comes with the first one only.
TEST_F(MonitorCheck, emptyCommand_tracesEveryCheckButNeverEndsOrStarts) {
    settings.Command.clear();
    auto& m = make();
    fileAge(25);
    for (int s = 0; s < 3; ++s) {
        m.onTimer();
        clock.advanceSeconds(1);
        // The clock went on by one second and the age grows by one with it, so the file keeps the
        // same write time.
        fileAge(26 + s);
    }
    EXPECT_EQ(m.state(), "NOT RUNNING");
    EXPECT_FALSE(m.pausing());
    EXPECT_TRUE(processes.ended.empty());
    EXPECT_TRUE(processes.started.empty());
    const std::vector<std::string> expected{"state set to NOT RUNNING",
                                            "State changed from (unknown) to NOT RUNNING",
                                            "state set to NOT RUNNING", "state set to NOT RUNNING"};
    EXPECT_EQ(lines, expected);
}

TEST_F(MonitorCheck, failedStart_isTracedAndSequenceGoesOn) {
    processes.startWorks = false;
    auto& m = make();
    fileAge(30);
    // Calls check() directly: the pause asserted below begins there and does not need the timer.
    m.check();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[4], ".. .. cannot start [/opt/oxvina/OxvinaNT]: No such file or directory");
    EXPECT_EQ(lines[5], ".. .. done");
    EXPECT_TRUE(m.pausing());
}

// Up to five failed reads in a row keep the last known state, so a short disturbance neither
// changes the display nor restarts the controller. The sixth gives (unknown).
TEST_F(MonitorCheck, sixFailedReads_giveUnknown_oneGoodReadResets) {
    auto& m = make();
    fileAge(3);
    m.check();
    fileUnreadable();
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(m.check(), "running") << "failed read " << i;
    EXPECT_EQ(m.check(), "(unknown)");
    EXPECT_EQ(lines.back(), "State changed from running to (unknown)");

    fileAge(3);
    EXPECT_EQ(m.check(), "running");
    EXPECT_EQ(m.failedReads(), 0);
    // Five more failures must be tolerated again; had the good read not cleared the count, the
    // state would be lost sooner.
    fileUnreadable();
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(m.check(), "running") << "count starts again, read " << i;
}

// A missing file is not taken for a stale one: although a command is set, nothing is ended or
// started. The second check adds no line because the state stays the same.
TEST_F(MonitorCheck, missingFile_showsNoLiveFileWithoutAction) {
    auto& m = make();
    fileMissing();
    m.check();
    m.check();
    EXPECT_EQ(m.state(), "(no Live File)");
    EXPECT_EQ(lines, std::vector<std::string>{"State changed from (unknown) to (no Live File)"});
    EXPECT_TRUE(processes.ended.empty());
    EXPECT_EQ(files.probed.front(), "/lab/OxvinaNT.Live");
}

// ---------------------------------------------------------------------------------------------
// Settings

struct SettingsCase {
    const char* name;
    // Null means that no ini file is written at all, which must give the defaults.
    const char* ini;
    const char* liveFN;  // expected, "~" stands for the home directory
    const char* command; // expected
    int secCheckLiveFN;
    int secAlarm;
};

// Numbers that are not positive, or not numbers, fall back to 10 seconds for the check and 20 for
// the alarm. Names without a leading slash are placed under the home directory.
TEST(MonitorSettings, iniValues_areReadAndMadeAbsolute) {
    // 114 characters, to show that a long value is not cut off. This string and longIni must
    // outlive the table, which holds only pointers into them.
    const std::string longCommand = "/opt/" + std::string(100, 'x') + "/OxvinaNT";
    const std::string longIni = "[Monitor]\nCommand=" + longCommand + "\n";
    const SettingsCase cases[] = {
        {"no file", nullptr, "~/DoesNotExists.File", "", 10, 20},
        {"bare names", "[Monitor]\nLiveFN=OxvinaNT.Live\nCommand=start.sh\n", "~/OxvinaNT.Live", "~/start.sh",
         10, 20},
        {"paths",
         "[Monitor]\nLiveFN=/var/lab/x.Live\nCommand=/usr/bin/OxvinaNT\nsecAlarm=60\nsecCheckLiveFN=5\n",
         "/var/lab/x.Live", "/usr/bin/OxvinaNT", 5, 60},
        // Relative paths are taken from the home, as the controller takes them.
        {"relative paths", "[Monitor]\nLiveFN=live/x.Live\nCommand=bin/start.sh\n", "~/live/x.Live",
         "~/bin/start.sh", 10, 20},
        {"long command", longIni.c_str(), "~/DoesNotExists.File", longCommand.c_str(), 10, 20},
        {"unusable numbers", "[Monitor]\nsecAlarm=abc\nsecCheckLiveFN=0\n", "~/DoesNotExists.File", "", 10,
         20},
        {"negative alarm", "[Monitor]\nsecAlarm=-5\n", "~/DoesNotExists.File", "", 10, 20},
    };
    for (const SettingsCase& c : cases) {
        // A new folder for each case, so the case without a file cannot find the ini of an earlier
        // one.
        oxv::test::TempDir dir;
        const std::string iniName = dir.file("Oxvina_Monitor.Ini");
        if (c.ini)
            oxv::test::writeFile(iniName, c.ini);
        const oxv::TIniFile ini(iniName);
        const auto s = oxv::TMonitorSettings::read(ini, dir.path());
        // The search from position 0 can match only a tilde in first place: ~/start.sh becomes the
        // temporary folder plus /start.sh, while /usr/bin/OxvinaNT stays as it is.
        auto expand = [&](std::string v) { return v.rfind('~', 0) == 0 ? dir.path() + v.substr(1) : v; };
        EXPECT_EQ(s.LiveFN, expand(c.liveFN)) << c.name;
        EXPECT_EQ(s.Command, expand(c.command)) << c.name;
        EXPECT_EQ(s.secCheckLiveFN, c.secCheckLiveFN) << c.name;
        EXPECT_EQ(s.secAlarm, c.secAlarm) << c.name;
        EXPECT_EQ(s.appWindowTitle, "NoApp") << c.name;
    }
}

// The complaint comes from read() and the rest from traceStartLines(), through the same sink. The
// start lines show the values in use, so the alarm appears as 20 and not as the x in the file.
TEST(MonitorSettings, unusableAlarm_isTracedAndStartLinesShowValues) {
    oxv::test::TempDir dir;
    oxv::test::writeFile(dir.file("Oxvina_Monitor.Ini"),
                         "[Monitor]\nappWindowTitle=Oxvina\nsecAlarm=x\nCommand=/usr/bin/OxvinaNT\n"
                         "Parameter=--headless\n");
    const oxv::TIniFile ini(dir.file("Oxvina_Monitor.Ini"));
    std::vector<std::string> lines;
    const oxv::MonitorTraceSink sink = [&](const std::string& t) { lines.push_back(t); };
    const auto s = oxv::TMonitorSettings::read(ini, dir.path(), sink);
    s.traceStartLines(sink);
    const std::vector<std::string> expected{
        "..secAlarm value [x] is not a positive number of seconds, using 20",
        "..Applications Window Title: Oxvina",
        "..liveFN: " + dir.path() + "/DoesNotExists.File",
        "..check liveFN every 10 seconds",
        "..Alarm after 20 seconds",
        "..Command: /usr/bin/OxvinaNT",
        "..Params: --headless",
    };
    EXPECT_EQ(lines, expected);
}

// Quoted and bare pieces that touch form one word, so "a b"c gives a bc. Inside double quotes a
// backslash escapes a quote but stays in front of n. Blank text gives no words, while a pair of
// empty quotes gives one empty word; an unclosed quote runs to the end. Variables, backquotes and
// semicolons remain plain text.
TEST(SplitWords, parameterText_splitsLikeShellWithoutExpansion) {
    const struct {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"--headless --home /lab", {"--headless", "--home", "/lab"}},
        {"  a \t b  ", {"a", "b"}},
        {"'/lab/my home' NoSync", {"/lab/my home", "NoSync"}},
        {"\"a b\"c 'd'\"e\"", {"a bc", "de"}},
        {"\"say \\\"hi\\\" \\n\"", {"say \"hi\" \\n"}},
        {"a\\ b \\'c", {"a b", "'c"}},
        {"$HOME `id` ;rm", {"$HOME", "`id`", ";rm"}},
        {"''", {""}},
        {"'unclosed quote", {"unclosed quote"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(oxv::SplitWords(c.text), c.words) << c.text;
}

} // namespace

namespace {

// The wall clock as the controller's system clock reads it (local time from the epoch), set by
// the test to moments around the changes of daylight saving time.
class WallClock : public oxv::Clock {
public:
    // The one source for all the readings below, so they cannot drift apart; a sleep moves it on
    // at once without waiting.
    std::int64_t unixMsNow = 0;
    oxv::TDateTime now() override {
        const std::time_t secs = static_cast<std::time_t>(unixMsNow / 1000);
        // A day has 86400000 ms, so the remainder is added as a fraction of a day: 500 ms is 500 /
        // 86400000.
        return oxv::UnixToDateTime(secs) + static_cast<double>(unixMsNow % 1000) / 86400000.0;
    }
    std::int64_t unixMs() override { return unixMsNow; }
    std::int64_t steadyMs() override { return unixMsNow; }
    void sleepMs(int ms) override { unixMsNow += ms; }
};

// Runs with TZ set to zone and restores the previous zone afterwards.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            m_had = true;
            // Copied before setenv, which may overwrite the text that getenv pointed to.
            m_old = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope() {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Tells a TZ that was unset from one set to an empty text, so the destructor can restore
    // either.
    bool m_had = false;
    std::string m_old;
};

// Gives UTC milliseconds from calendar values. The tm fields count years from 1900 and months from
// 0, so March 2026 is stored as 126 and 2. timegm ignores the time zone in force, whereas mktime
// would apply the very shift that the test is about.
std::int64_t utcMs(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return static_cast<std::int64_t>(::timegm(&t)) * 1000;
}

} // namespace

// The live file's age across both changes of daylight saving time in Europe/Berlin (the real file
// and its modification time): at the spring change a fresh file is not taken for an hour old, at
// the autumn change a stale one is not taken for fresh.
TEST(MonitorDaylightSaving, liveFileAge_isRealTimeAcrossBothChanges) {
    // Without the zone data the name would not give Berlin's rules, and the cases would pass
    // without crossing a change of time.
    ASSERT_TRUE(std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) << "tzdata is not installed";
    // Restores the old zone when the test ends, also when an assertion leaves it early.
    const ZoneScope zone("Europe/Berlin");
    oxv::test::TempDir dir;
    const std::string live = dir.file("OxvinaNT.Live");
    oxv::test::writeFile(live, "x");
    struct Case {
        const char* what;
        std::int64_t written; // UTC
        double ageSeconds;    // when the check looks
        const char* state;
    };
    // 29.03.2026 01:00 UTC: 02:00 CET becomes 03:00 CEST; 25.10.2026 01:00 UTC: 03:00 CEST becomes 02:00 CET.
    const Case cases[] = {
        {"spring, fresh", utcMs(2026, 3, 29, 0, 59, 50), 15, "running"},
        {"spring, stale", utcMs(2026, 3, 29, 0, 59, 50), 25, "NOT RUNNING"},
        {"autumn, fresh", utcMs(2026, 10, 25, 0, 59, 50), 15, "running"},
        {"autumn, stale", utcMs(2026, 10, 25, 0, 59, 50), 60, "NOT RUNNING"},
        {"autumn, an hour stale", utcMs(2026, 10, 25, 0, 30, 0), 3600, "NOT RUNNING"},
    };
    for (const Case& c : cases) {
        // The first entry is the access time, the second the modification time; both are set to
        // the same whole second.
        const struct timespec times[2] = {{static_cast<std::time_t>(c.written / 1000), 0},
                                          {static_cast<std::time_t>(c.written / 1000), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, live.c_str(), times, 0), 0);
        WallClock clock;
        // Spring, fresh: written at 00:59:50 UTC and looked at 15 seconds later, local time runs
        // from 01:59:50 to 03:00:05, seemingly over an hour. Autumn, an hour stale: 00:30 and
        // 01:30 UTC both read 02:30 local time, seemingly no age at all. Only the difference in
        // UTC gives the expected states.
        clock.unixMsNow = c.written + std::llround(c.ageSeconds * 1000);
        oxv::TMonitorSettings settings;
        settings.LiveFN = live;
        settings.secCheckLiveFN = 10;
        settings.secAlarm = 20;
        settings.Command = "/opt/oxvina/OxvinaNT";
        // The real probe, which reads the time set on the file above; the processes stay fake, so
        // nothing is really ended.
        oxv::TPosixMonitorFiles files;
        FakeProcesses processes;
        oxv::TMonitorCheck check(settings, clock, files, processes, [](const std::string&) {});
        EXPECT_EQ(check.check(), c.state) << c.what;
        // With a command set, a stale file must also lead to exactly one shutdown, and a fresh one
        // to none.
        EXPECT_EQ(processes.ended.size(), std::string(c.state) == "running" ? 0u : 1u) << c.what;
    }
}
