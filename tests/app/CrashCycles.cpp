/*
 * Kills and restarts a real controller process again and again, then compares its data files with
 * what the plant process says it produced. RunCrashCycles() hands over to Cycles::run(), which
 * goes through prepare(), the cycles, finalRun() and check() in that order and skips the remaining
 * ones after an error. The plant runs through all of it, since check() still asks it for the
 * impulses. The free functions start, watch and end processes, and rely on this process being the
 * subreaper of what its children leave behind. Times are in days, hence the factor 86400 wherever
 * seconds are needed.
 */
#include "CrashCycles.h"

#include "PlantProcess.h"
#include "TempDir.h"
#include "Wait.h"

#include "Cells.h"
#include "Config.h"
#include "IniFile.h"
#include "NumTools.h"
#include "RowFile.h"
#include "SimFileCheck.h"
#include "StringTools.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

extern char** environ;

namespace oxv::test {

namespace {

namespace fs = std::filesystem;
constexpr double kMinute = 1.0 / 1440.0;

// env is the child's whole environment, and a[0] is taken as a path without a search in PATH.
// Returns -1 if the process could not be started.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // argv and envp point into these copies, which therefore have to stay unchanged until
    // posix_spawn() returns.
    std::vector<std::string> a = args, e = env;
    std::vector<char*> argv, envp;
    for (auto& s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : e)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, a[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Reaps every child that ended (the watchdog's controllers come to this process as orphans).
void reapEnded() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

bool alive(pid_t pid) {
    // An ended child that is not yet reaped still accepts signal 0, so without this it would count
    // as alive.
    reapEnded();
    return pid > 0 && ::kill(pid, 0) == 0;
}

// The processes whose parent is this one: what it started, and the orphans of what it started (it
// is their subreaper), e.g. the watchdog a controller starts for its home.
std::vector<pid_t> children() {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process that ended since the listing has no status to read; the loop then finds no
        // PPid and leaves it out.
        std::ifstream status(entry.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("PPid:", 0) == 0) {
                if (std::atol(line.c_str() + 5) == static_cast<long>(::getpid()))
                    out.push_back(static_cast<pid_t>(std::atol(name.c_str())));
                break;
            }
    }
    return out;
}

// Ends every process the run left behind. A controller starts a watchdog for its home that, by
// design, outlives it; a run leaves none watching a home that is about to be removed.
void endLeftBehind() {
    // SIGTERM first, then SIGKILL for what is still there. The list is read anew for each signal,
    // as a process that ends may leave its own children to this one.
    for (int sig : {SIGTERM, SIGKILL}) {
        for (pid_t p : children())
            ::kill(p, sig);
        (void)waitUntil(
            "the processes the run left behind end",
            [&] {
                reapEnded();
                return children().empty();
            },
            realTime(), 10000);
        if (children().empty())
            return;
    }
}

void killHard(pid_t pid) {
    // kill() with 0 or -1 would reach a whole process group or every process it may signal.
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    (void)waitUntil(
        "the killed controller is gone", [&] { return !alive(pid); }, realTime());
}

void sleepSec(double s) {
    if (s > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(s * 1e6)));
}

class Cycles {
public:
    // The same seed gives the same sequence of random numbers, but the kills still depend on the
    // clock and on how fast the controller starts.
    Cycles(const TCrashCycleOptions& o, std::FILE* out) : m_o(o), m_out(out), m_rng(o.seed) {}

    // The subreaper role has to be taken before anything is started: otherwise orphans such as a
    // controller's watchdog would go to another process and endLeftBehind() would miss them. An
    // error in a cycle skips the later steps, but the plant and the processes left behind are
    // still ended.
    TCrashCycleResult run() {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        if (!prepare())
            return m_r;
        for (int c = 1; c <= m_o.cycles && m_r.error.empty(); ++c)
            cycle(c);
        if (m_r.error.empty())
            finalRun();
        if (m_r.error.empty())
            check();
        m_plant.stop();
        endLeftBehind();
        return m_r;
    }

private:
    std::string home() const { return m_o.workDir + "/home"; }
    std::string pidFile() const { return home() + "/OxvinaNT.Live.pid"; }
    std::string log() const { return m_o.workDir + "/controller.log"; }
    double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(m_rng); }
    TDateTime now() { return realTime().now(); }
    void fail(const std::string& why) {
        if (m_r.error.empty())
            m_r.error = why;
        std::fprintf(m_out, "error: %s\n", why.c_str());
    }

    bool prepare() {
        std::error_code ec;
        fs::remove_all(m_o.workDir, ec);
        fs::create_directories(home(), ec);
        if (ec)
            return fail("cannot make " + home() + ": " + ec.message()), false;
        const fs::path demo(m_o.demoFiles);
        fs::copy_file(demo / "demo12.ini", m_o.workDir + "/plant.ini", ec);
        fs::copy_file(demo / "OxvinaNT.Txt", home() + "/OxvinaNT.Txt", ec);
        std::string ini = readFile((demo / "demo12-OxvinaNT.Ini").string());
        if (ec || ini.find("Backend=sim") == std::string::npos)
            return fail("the demo files are not in " + m_o.demoFiles), false;
        // 11 is the length of "Backend=sim"; the check above makes sure that find() has a hit.
        ini.replace(ini.find("Backend=sim"), 11, "Backend=libftdi");
        writeFile(home() + "/OxvinaNT.Ini", ini);
        {
            TIniFile settings(home() + "/OxvinaNT.Ini");
            TIniFile::Batch batch(settings);
            // Has to name the same file as LiveFN in the watchdog's settings below; pidFile() is
            // built on this name too.
            settings.writeString("Oxvina", "LiveFN", "OxvinaNT.Live");
            settings.writeString("Oxvina", "DataRoot", home() + "/data");
        }
        const std::string socket = ShortSocketPath();
        if (!m_plant.start(m_o.tool, m_o.workDir + "/plant.ini", socket, m_o.workDir + "/plant.log"))
            return fail("the plant process did not start: " + readFile(m_o.workDir + "/plant.log")), false;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            // Values inherited from the caller are left out, so that m_env holds each of the two
            // variables once, with this run's value.
            if (v.rfind("LD_PRELOAD=", 0) != 0 && v.rfind("OXV_FT232R_PLANT=", 0) != 0)
                m_env.push_back(v);
        }
        m_env.push_back("LD_PRELOAD=" + m_o.emulator);
        m_env.push_back("OXV_FT232R_PLANT=" + socket);
        // The watchdog starts the same command line; the live file is refreshed by the device check
        // every 5 s, so it is stale after 8.
        writeFile(home() + "/Oxvina_Monitor.Ini", "[Monitor]\nappWindowTitle=Oxvina\nLiveFN=" + home() +
                                                      "/OxvinaNT.Live\nsecCheckLiveFN=1\nsecAlarm=8\n"
                                                      "Command=/usr/bin/env\nParameter=LD_PRELOAD=" +
                                                      m_o.emulator + " OXV_FT232R_PLANT=" + socket + " " +
                                                      m_o.controller + " --demo --headless --home " + home() +
                                                      "\n");
        return true;
    }

    pid_t startController() {
        // Taken before the start: waitRunning() searches from here, so the message of an earlier
        // run in the same log cannot pass for this one's.
        m_logSize = fs::exists(log()) ? fs::file_size(log()) : 0;
        const pid_t pid = spawn({m_o.controller, "--demo", "--headless", "--home", home()}, m_env, log());
        if (pid <= 0)
            fail("cannot start the controller");
        return pid;
    }

    // The controller says it runs (its start-up with the read-back is over).
    bool waitRunning(pid_t pid) {
        const bool up = waitUntil(
            "the controller runs",
            [&] {
                // A dead controller ends the wait at once; the check after the wait tells it from
                // one that came up.
                if (!alive(pid))
                    return true;
                const std::string text = readFile(log());
                return text.find("OxvinaNT running in", m_logSize) != std::string::npos;
            },
            realTime());
        if (!up || !alive(pid))
            fail("the controller did not come up; see " + log());
        return up && alive(pid);
    }

    // The series' start from the row file (0 while there is none).
    TDateTime rowStart() {
        // Read from disk, so it shows what earlier runs stored; templates and rows without a start
        // are passed over.
        const std::string file = home() + "/OxvinaNT.Row";
        if (!fs::exists(file))
            return 0;
        const TIniFile ini(file);
        for (const std::string& sec : RowFileSections(ini)) {
            TRow row;
            RowLoad(row, ini, sec, false);
            if (!row.isTemplate && row.Start > 0)
                return row.Start;
        }
        return 0;
    }

    void cycle(int c) {
        pid_t pid = startController();
        if (pid <= 0)
            return;
        const bool watchdog = c == m_o.watchdogCycle;
        // 0, 1 and 2 stand for StartUp, SlotTime and Running of Kind. An entry in kinds replaces
        // the drawn value and also wins over the watchdog cycle's default of 2.
        int kind = std::uniform_int_distribution<int>(0, 2)(m_rng);
        if (c <= static_cast<int>(m_o.kinds.size()))
            kind = m_o.kinds[static_cast<std::size_t>(c - 1)];
        else if (watchdog)
            kind = 2;
        const TDateTime start = rowStart();
        // Without a stored series there is no slot to aim at, so even a listed slot kill turns
        // into a running one, as can happen in the first cycle on a new home.
        if (kind == 1 && start == 0)
            kind = 2;
        std::string what;
        if (kind == 0) {
            const double after = uniform(0.05, 2.5);
            sleepSec(after);
            what = "start-up, " + RealToPointText(2, after) + " s after the start";
            ++m_r.startUpKills;
        } else {
            if (!waitRunning(pid))
                return;
            if (kind == 1) {
                const TDateTime first = start + kMinute;
                // Picks the next slot at least 3 s (0.05 minute) away, which leaves room for an
                // off of -1. At 150 s after first, 2.5 + 0.05 rounds up to 3, the slot at 180 s;
                // at 178 s, 2.967 + 0.05 rounds up to 4, the slot at 240 s.
                const double k = std::max(0.0, std::ceil((now() - first) / kMinute + 0.05));
                const TDateTime slot = first + k * kMinute;
                const double off = uniform(-1.0, 2.0);
                sleepSec((slot - now()) * 86400.0 + off);
                what = "slot time " + RealToPointText(2, off) + " s";
                ++m_r.slotKills;
            } else {
                const double after = uniform(0.5, 12.0);
                sleepSec(after);
                what = "running, " + RealToPointText(2, after) + " s after coming up";
                ++m_r.randomKills;
            }
        }
        if (watchdog) {
            // This kills the first controller itself; the pid it returns is the restarted one,
            // which killHard() below ends. Such a cycle has two kills but counts once.
            pid = watchdogRestart(pid);
            if (pid <= 0)
                return;
            what += "; restarted by the watchdog from the stale live file, killed " +
                    RealToPointText(2, m_lastAfter) + " s later";
        }
        killHard(pid);
        ++m_r.cycles;
        std::fprintf(m_out, "cycle %3d: SIGKILL at %s\n", c, what.c_str());
        std::fflush(m_out);
    }

    // The controller is killed with the watchdog watching; the watchdog starts it again. Returns
    // the new controller's process id (0 when the watchdog did not restart it).
    pid_t watchdogRestart(pid_t pid) {
        const pid_t monitor =
            spawn({m_o.monitor, "--headless", "--home", home()}, m_env, m_o.workDir + "/monitor.log");
        if (monitor <= 0)
            return fail("cannot start the watchdog"), 0;
        // The watchdog has seen the live file fresh before the controller dies.
        sleepSec(2);
        killHard(pid);
        pid_t restarted = 0;
        const bool ok = waitUntil(
            "the watchdog restarts the controller",
            [&] {
                // The pid file may still hold the killed controller's number, so a different one
                // that is alive is waited for.
                const long p = std::atol(readFile(pidFile()).c_str());
                if (p > 0 && p != pid && alive(static_cast<pid_t>(p)))
                    restarted = static_cast<pid_t>(p);
                return restarted != 0;
            },
            realTime(), 90000);
        ::kill(monitor, SIGTERM);
        (void)waitUntil(
            "the watchdog stops", [&] { return !alive(monitor); }, realTime());
        // The watchdog is stopped before this check, on success too, so that it does not answer
        // the next kill with another start.
        if (!ok)
            return fail("the watchdog did not restart the controller; see " + m_o.workDir + "/monitor.log"),
                   0;
        ++m_r.watchdogRestarts;
        // Killed at a moment of its own: in its start-up or after it.
        m_lastAfter = uniform(0.1, 6.0);
        sleepSec(m_lastAfter);
        return restarted;
    }

    void finalRun() {
        const pid_t pid = startController();
        if (pid <= 0 || !waitRunning(pid))
            return;
        const TDateTime start = rowStart();
        if (start == 0)
            return fail("the controller made no series");
        // Until the series has finalSlots slots, and a little after the last.
        const TDateTime until =
            std::max(start + m_o.finalSlots * kMinute + 8 / 86400.0, now() + 20 / 86400.0);
        // With finalSlots = 2, until is 128 s after the series' start, but at least 20 s from now
        // when the cycles have already used up that time.
        sleepSec((until - now()) * 86400.0);
        // Taken before SIGTERM; check() uses it to limit the slots of each file and as one of the
        // forced times.
        m_stopAt = now();
        ::kill(pid, SIGTERM);
        if (!waitUntil(
                "the controller stops in order", [&] { return !alive(pid); }, realTime(), 120000)) {
            killHard(pid);
            fail("the controller did not stop in order");
        }
        std::fprintf(m_out, "final run: stopped in order\n");
    }

    void check() {
        config().DataRoot = home() + "/data";
        const TIniFile ini(home() + "/OxvinaNT.Row");
        for (const std::string& sec : RowFileSections(ini)) {
            TRow row;
            RowLoad(row, ini, sec, false);
            if (row.isTemplate || row.Start <= 0)
                continue;
            tool::TDataFilePlan plan;
            plan.series = row.Name;
            plan.file = row.dataFileName();
            plan.interval = row.intInterval;
            plan.firstSlot = row.Start + kMinute;
            // Slots are expected up to the stop of the controller or of the series, whichever
            // comes first.
            plan.end = std::min(m_stopAt, row.Stop);
            plan.forced = {m_stopAt, row.Stop};
            // RowCells is used from index 1, and NrCells comes from a file, so it is capped at
            // kMaxRowCells.
            for (int i = 1; i <= std::min(row.NrCells, kMaxRowCells); ++i) {
                const TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
                if (!TCells::validCell(rc.CellNr) || rc.Start <= 0)
                    continue;
                tool::TTruthCell tc;
                tc.cell = rc.CellNr;
                tc.start = rc.Start;
                tc.incompleteSince = rc.LostSince;
                // The plant answers in words; "ok" is skipped and the rest are read as numbers.
                for (const auto& w : sim::wire::Words(m_plant.tell("impulses " + std::to_string(rc.CellNr))))
                    if (w != "ok")
                        tc.impulses.push_back(std::strtod(w.c_str(), nullptr));
                plan.cells.push_back(std::move(tc));
            }
            const tool::TDataFileVerdict v = tool::CheckDataFile(plan);
            // Stays 0 when no row qualifies, and then clean() of the result is false although no
            // fault was found.
            ++m_r.files;
            m_r.slots += v.slots;
            m_r.faults += v.faults();
            m_r.impulsesOff += v.impulsesOff;
            if (!v.clean()) {
                ++m_r.faultyFiles;
                std::fprintf(m_out,
                             "File check of %s: %d slots, %d fault(s), %ld impulse(s) off; first: %s\n",
                             row.Name.c_str(), v.slots, v.faults(), v.impulsesOff, v.firstFault.c_str());
                for (std::size_t i = 1; i < v.details.size(); ++i)
                    std::fprintf(m_out, "  %s\n", v.details[i].c_str());
            } else {
                std::fprintf(m_out, "File check of %s: %d slots, clean\n", row.Name.c_str(), v.slots);
            }
        }
        // The three kinds of kill add up to the cycles, since check() is reached only when no
        // cycle broke off.
        std::fprintf(
            m_out,
            "Kill cycles: %d (in the start-up %d, at slot times %d, while running %d; restarted by the "
            "watchdog %d)\n",
            m_r.cycles, m_r.startUpKills, m_r.slotKills, m_r.randomKills, m_r.watchdogRestarts);
        std::fprintf(m_out, "Files: %d checked, %d with faults, %d fault(s), %ld impulse(s) off\n", m_r.files,
                     m_r.faultyFiles, m_r.faults, m_r.impulsesOff);
    }

    const TCrashCycleOptions& m_o;
    std::FILE* m_out;
    std::mt19937 m_rng;
    TCrashCycleResult m_r;
    TPlantProcess m_plant;
    std::vector<std::string> m_env;
    std::uintmax_t m_logSize = 0;
    // Seconds between finding the restarted controller and killing it; set in watchdogRestart()
    // for the report line of cycle().
    double m_lastAfter = 0;
    TDateTime m_stopAt = 0;
};

} // namespace

TCrashCycleResult RunCrashCycles(const TCrashCycleOptions& options, std::FILE* out) {
    return Cycles(options, out).run();
}

} // namespace oxv::test
