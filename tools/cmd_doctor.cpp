// oxvina-tool doctor: what a lab runs when something is wrong. Looks at the FT232R bridges on the
// bus and whether this user may open them, the serial ports, the home and the data root (writable,
// free space), the service and the watchdog, the notification channels (a test message on each)
// and the clock; one line per finding, and for each problem what to do about it. Status 0 when
// nothing is wrong, 1 otherwise. Nothing in the home is written.
#include "Home.h"
#include "IniFile.h"
#include "Messages.h"
#include "Notifier.h"
#include "NumTools.h"
#include "ToolCommands.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

// Runs a fixed series of checks on the machine and the home, each printing its findings through
// one shared TReport, whose problem count decides the exit status. The checks read /sys, /proc and
// /dev, ask systemctl and timedatectl through run(), and take the home's settings from one
// TIniFile. A failed check does not stop the later ones. A helper that finds no file or no program
// gives an empty text, which the checks treat as "unknown" or "not there". Unless switched off,
// the notification check really sends messages.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Three grades of finding: ok and note are printed alone, while a problem is counted as well and
// comes with an advice line. Use note for what may be intended, as it leaves the exit status at 0.
struct TReport {
    int problems = 0;
    void ok(const std::string& what) { std::printf("ok       %s\n", what.c_str()); }
    void note(const std::string& what) { std::printf("note     %s\n", what.c_str()); }
    void problem(const std::string& what, const std::string& todo) {
        ++problems;
        std::printf("PROBLEM  %s\n         -> %s\n", what.c_str(), todo.c_str());
    }
};

// A missing file and an empty one both give "". Without a line break find returns npos, and substr
// then takes the whole text.
std::string firstLine(const std::string& file) {
    std::string text;
    if (!oxv::ReadWholeFile(file, text))
        return std::string();
    return text.substr(0, text.find('\n'));
}

// A program's first line of output (no shell), "" when it cannot run.
std::string run(const std::vector<std::string>& args) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the started program. The copy made on descriptor 1
    // below does not inherit the flag, so the program's output still arrives.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // argv points into these strings, so they must outlive the spawn call.
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    // The argument array must end with a null pointer.
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Searches PATH; a non-zero result means that there is no child to read from or to wait for.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[512];
    // Reading ends when the last write end is closed, which is why the parent's own was closed
    // above. All output is read, though one line is used, so that the child is not stopped by a
    // full or closed pipe.
    for (ssize_t n; rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    // Collects the child so that no zombie stays. Its exit status is not used: systemctl is-active
    // also returns non-zero for a stopped unit, whose printed state is still wanted.
    if (rc == 0)
        ::waitpid(pid, nullptr, 0);
    return text.substr(0, text.find('\n'));
}

// The name of a running process (/proc/PID/comm), "" when none runs.
std::string processName(pid_t pid) {
    // Zero stands for "no process id" here, because atoi gives 0 for the empty text of a missing
    // file.
    return pid > 0 ? firstLine("/proc/" + std::to_string(pid) + "/comm") : std::string();
}

std::string user() {
    // An unset or empty USER falls back to the login name. The result ends up in the unit name and
    // in the advised commands.
    const char* u = std::getenv("USER");
    return u != nullptr && *u != '\0' ? u : oxv::LoginName();
}

void checkBridges(TReport& r) {
    int found = 0;
    std::error_code ec;
    // If the folder cannot be read, the error code makes the loop run zero times, and the missing
    // bridge is reported below.
    for (const auto& e : fs::directory_iterator("/sys/bus/usb/devices", ec)) {
        const std::string dir = e.path().string();
        // Entries without these files, such as USB interfaces, give "" and are skipped.
        if (firstLine(dir + "/idVendor") != "0403" || firstLine(dir + "/idProduct") != "6001")
            continue;
        ++found;
        const std::string serial = firstLine(dir + "/serial");
        char node[64];
        // The numbers are padded to three digits: bus 1, device 5 gives /dev/bus/usb/001/005.
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d",
                      std::atoi(firstLine(dir + "/busnum").c_str()),
                      std::atoi(firstLine(dir + "/devnum").c_str()));
        const std::string what =
            "FT232R bridge " + (serial.empty() ? std::string("?") : serial) + " at " + node;
        // Asks for the permission without opening the device, so a running controller is not
        // disturbed.
        if (::access(node, R_OK | W_OK) == 0)
            r.ok(what + ": may be opened");
        else
            r.problem(
                what + ": this user may not open it",
                "sudo usermod -aG plugdev " + user() +
                    ", log in again; check that /usr/lib/udev/rules.d/60-oxvina-ftdi.rules is installed "
                    "(sudo udevadm control --reload-rules; unplug and plug the bridge)");
    }
    if (found == 0)
        r.problem("no FT232R bridge (USB 0403:6001) on the bus",
                  "plug in the data devices and switch them on; lsusb must list 0403:6001");
}

void checkSerialPorts(TReport& r) {
    std::error_code ec;
    int ports = 0;
    for (const auto& e : fs::directory_iterator("/dev", ec)) {
        const std::string name = e.path().filename().string();
        // rfind with position 0 tests for the beginning of the name: "ttyUSB0" passes, "ttyS0"
        // does not.
        if (name.rfind("ttyUSB", 0) != 0 && name.rfind("ttyACM", 0) != 0)
            continue;
        ++ports;
        if (::access(e.path().c_str(), R_OK | W_OK) == 0)
            r.ok("serial port " + e.path().string() + ": may be opened");
        else
            r.problem("serial port " + e.path().string() + ": this user may not open it",
                      "sudo usermod -aG dialout " + user() + ", log in again");
    }
    // A note, not a problem, because a home without such a meter needs no port.
    if (ports == 0)
        r.note("no USB serial port (ttyUSB, ttyACM): needed only for a CDM 210 or EC71 meter");
}

// Tests existence, then permission, then space; each failure returns, as the next test would say
// nothing useful.
void checkFolder(TReport& r, const std::string& what, const std::string& dir) {
    if (::access(dir.c_str(), F_OK) != 0) {
        r.problem(what + " " + dir + " does not exist",
                  "create it (mkdir -p " + dir + ") or correct the setting");
        return;
    }
    // Creating files in a folder takes both write and search permission.
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        r.problem(what + " " + dir + " is not writable for this user",
                  "sudo chown -R " + user() + " " + dir + " (or run as its owner)");
        return;
    }
    struct statvfs st {};
    if (::statvfs(dir.c_str(), &st) != 0) {
        r.note(what + " " + dir + ": free space unknown");
        return;
    }
    // f_bavail counts the blocks open to ordinary users, not those reserved for root. 524288
    // blocks of 4096 bytes give 2048 MB. The cast comes first, so the product is formed as a
    // double and cannot overflow an integer.
    const double freeMb = static_cast<double>(st.f_bavail) * st.f_frsize / (1024.0 * 1024.0);
    const std::string free = std::to_string(static_cast<long long>(freeMb)) + " MB free";
    // Below 1024 MB counts as a problem; exactly 1024 is still ok.
    if (freeMb < 1024)
        r.problem(what + " " + dir + ": only " + free, "free space on that disk: the series' data go there");
    else
        r.ok(what + " " + dir + " writable, " + free);
}

void checkController(TReport& r, const oxv::THome& home, const oxv::TIniFile& ini) {
    const std::string unit = "oxvina@" + user() + ".service";
    // The printed word is compared below. It is empty when systemctl cannot run or prints nothing
    // on standard output, since its error output is discarded.
    const std::string state = run({"systemctl", "is-active", unit});
    const std::string enabled = run({"systemctl", "is-enabled", unit});
    if (state.empty())
        r.note("systemd not reachable: the service " + unit + " was not asked");
    else if (state == "active")
        r.ok("service " + unit + " is active (" + (enabled.empty() ? "?" : enabled) + ")");
    else if (state == "failed")
        r.problem("service " + unit + " has failed",
                  "journalctl -u " + unit + " -n 50 shows why; sudo systemctl restart " + unit);
    else
        r.note("service " + unit + " is " + state + (enabled.empty() ? "" : " (" + enabled + ")"));

    // The process id file and the service mark are named after the live file, so without one the
    // rest is left out.
    const std::string live = oxv::TLiveFile::nameFor(ini.readString("Oxvina", "LiveFN", ""), home);
    if (live.empty()) {
        r.note("no live file set ([Oxvina] LiveFN): no watchdog can see the controller");
        return;
    }
    // A missing or empty file gives 0, which counts as "not running".
    const pid_t pid = static_cast<pid_t>(std::atoi(firstLine(oxv::TLiveFile::pidFileFor(live)).c_str()));
    struct stat st {};
    const bool liveThere = ::stat(live.c_str(), &st) == 0;
    // -1 marks a missing live file and is told apart from an old one in the message below.
    const long age = liveThere ? static_cast<long>(std::time(nullptr) - st.st_mtime) : -1;
    // The name is compared too, because a left-over id may by now belong to another program.
    if (pid > 0 && processName(pid) == "OxvinaNT") {
        // Up to 60 s counts as fresh: an age of 60 is ok, 61 is a problem although the process
        // exists.
        if (age >= 0 && age <= 60)
            r.ok("controller process " + std::to_string(pid) + " runs, live file " + std::to_string(age) +
                 " s old");
        else
            r.problem("controller process " + std::to_string(pid) + " runs, but its live file is " +
                          (age < 0 ? std::string("missing") : std::to_string(age) + " s old") +
                          ": its polls do not complete",
                      "look at the message list and the trace (Dbg/); the watchdog restarts it, or: kill " +
                          std::to_string(pid) + " and start it again");
    } else {
        r.note("no controller runs for this home");
    }
    const std::string mark = firstLine(oxv::TLiveFile::serviceFileFor(live));
    // The watchdog's lock file holds its process id.
    const pid_t monitor = static_cast<pid_t>(std::atoi(firstLine(home.path("Oxvina_Monitor.lock")).c_str()));
    // Linux cuts a process name in comm to 15 characters; this one has 14 and fits, but a longer
    // name would not match.
    if (processName(monitor) == "Oxvina_Monitor")
        r.ok("watchdog Oxvina_Monitor runs (process " + std::to_string(monitor) + ")" +
             (mark.empty() ? "" : "; it leaves the controller to systemd"));
    else if (state != "active")
        r.note("no watchdog Oxvina_Monitor runs for this home (the controller starts it when LiveFN is set)");
}

void checkNotifications(TReport& r, const oxv::THome& home, const oxv::TIniFile& ini) {
    oxv::TNotifySettings s;
    std::string warning;
    // A refused secrets file is reported, but the channels are still built and tried with the
    // settings read.
    if (!oxv::ReadNotifySettings(ini, home, s, warning))
        r.problem("secrets of the notifications not used: " + warning,
                  "chmod 600 " + oxv::NotifySecretsFile(home));
    auto channels = oxv::MakeNotifyChannels(s);
    if (channels.empty()) {
        r.problem("no notification channel is switched on: nobody is told about alarms",
                  "set [Notify] SmtpUrl, MailFrom, MailTo (or WebhookUrl) in " + home.iniFile() +
                      ", then oxvina-tool notify-secret SmtpPassword");
        return;
    }
    // One event serves all channels, so each sends the same message.
    const oxv::TNotifyEvent e = oxv::NotifyTestEvent(home.dir());
    // Each channel gets its own error text and its own finding; one failure does not keep the next
    // from being tried.
    for (const auto& c : channels) {
        std::string error;
        if (c->send(e, error))
            r.ok("notifications by " + c->name() + ": test message sent");
        else
            r.problem("notifications by " + c->name() + ": " + error,
                      "check the server, the login (oxvina-tool notify-secret) and [Notify] in " +
                          home.iniFile());
    }
    // Looked at after the sending; an empty outbox file counts as nothing waiting.
    struct stat st {};
    const std::string outbox = home.path(oxv::kNotifyOutboxFileName);
    if (::stat(outbox.c_str(), &st) == 0 && st.st_size > 0)
        r.note("unsent notifications wait in " + outbox + " (sent when the channel works again)");
}

void checkClock(TReport& r) {
    const std::time_t now = std::time(nullptr);
    char text[64];
    std::tm tm{};
    ::localtime_r(&now, &tm);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z (UTC%z)", &tm);
    // With --value timedatectl prints the bare value, so the first line can be used as it is.
    const std::string zone = run({"timedatectl", "show", "-p", "Timezone", "--value"});
    const std::string synced = run({"timedatectl", "show", "-p", "NTPSynchronized", "--value"});
    const std::string what = std::string("clock ") + text + (zone.empty() ? "" : ", time zone " + zone);
    // Just a plain "no" is a problem. An empty answer, as when timedatectl is not there, gives ok
    // without a word on synchronisation.
    if (synced == "no")
        r.problem(what + ", not synchronised",
                  "sudo timedatectl set-ntp true (slot times follow this clock)");
    else
        r.ok(what + (synced == "yes" ? ", synchronised" : ""));
}

int doctor(oxv::tool::ToolContext& ctx) {
    oxv::TCommandLine grammar = oxv::tool::CommandGrammar("doctor", "[--no-send]");
    grammar.flag("--no-send", "do not send a test message on the notification channels");
    oxv::TParsedArgs args;
    int status = 0;
    if (!oxv::tool::ReadArgs(grammar, ctx, args, status))
        return status;
    const oxv::THome home(ctx.homeDir);
    const oxv::TIniFile ini(home.iniFile());
    TReport r;
    std::printf("Oxvina doctor for the home %s\n", home.dir().c_str());
    checkBridges(r);
    checkSerialPorts(r);
    checkFolder(r, "home", home.dir());
    const std::string dataRoot = ini.readString("Oxvina", "DataRoot", "");
    // An empty setting skips the check, which also makes front() valid. "/srv/ox" is taken as it
    // is, "data" as a folder inside the home.
    if (!dataRoot.empty())
        checkFolder(r, "data root", dataRoot.front() == '/' ? dataRoot : home.path(dataRoot));
    checkController(r, home, ini);
    // Leaving the check out is noted, so that the printed result shows that no channel was tried.
    if (args.has("--no-send"))
        r.note("notifications not tried (--no-send)");
    else
        checkNotifications(r, home, ini);
    checkClock(r);
    std::printf("%d problem(s)\n", r.problems);
    // Notes do not count: three notes and no problem still give 0.
    return r.problems == 0 ? 0 : 1;
}

oxv::tool::Registrar
    reg({"doctor",
         "doctor [--no-send]      what is wrong: bridges, ports, folders, service, watchdog, "
         "notifications, clock",
         doctor});

} // namespace
