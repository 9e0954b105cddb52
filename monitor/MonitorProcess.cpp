/*
 * Supplies the monitor's real file, process, lock and trace work on Linux. A controller is ended
 * by way of its pid file, and the kernel's name for that process must match before any signal goes
 * out; it is started through a double fork, with a failed exec reported back over a pipe. One
 * flock, held as long as TMonitorLock has its descriptor, keeps out a second monitor and tells
 * MonitorRunning that one is active. The trace file counts its bytes, rotates before the limit
 * and, once it fails, drops and counts lines until a timed retry works.
 */
#include "MonitorProcess.h"

#include "DateTimeMath.h"
#include "Home.h"
#include "IniFile.h"
#include "NumTools.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <thread>

namespace oxv {

namespace {

// A process id file holds the decimal number and a line end; 0 for anything else.
pid_t parsePid(const std::string& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
        --e;
    long v = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + b, text.data() + e, v);
    // from_chars must stop exactly at the end, so "12x" gives 0 while "1234" gives 1234. Values
    // below 2 are refused because kill takes 0 and negative numbers as process groups, and 1 is
    // init.
    if (b == e || ec != std::errc() || ptr != text.data() + e || v <= 1 || v > INT_MAX)
        return 0;
    return static_cast<pid_t>(v);
}

} // namespace

TFileProbe TPosixMonitorFiles::probe(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {errno == ENOENT || errno == ENOTDIR ? TFileProbe::Kind::Missing
                                                    : TFileProbe::Kind::Unreadable,
                0};
    return {TFileProbe::Kind::Ok, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 +
                                      static_cast<std::int64_t>(st.st_mtim.tv_nsec / 1000000)};
}

std::string ProcessName(pid_t pid) {
    std::string stat;
    if (pid <= 0 || !ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", stat))
        return std::string();
    // "<pid> (<name>) <state> ..."; the name itself may hold blanks and parentheses.
    const std::size_t open = stat.find('(');
    // The last parenthesis closes the name: in "7 (a) b) S" the name is "a) b" and the state S
    // stands two places further on.
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= stat.size())
        return std::string();
    const char state = stat[close + 2];
    // A dead process whose parent has not collected it yet keeps its entry but counts as ended, or
    // waitGone would run into its time limit.
    if (state == 'Z' || state == 'X' || state == 'x')
        return std::string();
    // Linux keeps at most 15 characters of this name, so the expected name must be given in that
    // length.
    return stat.substr(open + 1, close - open - 1);
}

TPosixMonitorProcesses::TPosixMonitorProcesses(std::string expectedName, int graceMs)
    : m_expectedName(std::move(expectedName)), m_graceMs(graceMs) {}

// The controller need not be a child of the monitor, so waitpid cannot serve and the process table
// is polled. The look comes before the deadline test, so even ms = 0 checks once.
bool TPosixMonitorProcesses::waitGone(pid_t pid, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (ProcessName(pid).empty())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        if (m_idle)
            m_idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void TPosixMonitorProcesses::endController(const std::string& pidFile, const MonitorTraceSink& sink) {
    auto note = [&](const std::string& text) {
        if (sink)
            sink(".. .. " + text);
    };
    std::string text;
    if (!ReadWholeFile(pidFile, text)) {
        note("no process id file [" + pidFile + "], nothing to end");
        return;
    }
    const pid_t pid = parsePid(text);
    if (pid == 0) {
        note("no process id in [" + pidFile + "], nothing to end");
        return;
    }
    const std::string who = "process " + std::to_string(pid);
    if (pid == ::getpid()) {
        note(who + " is the monitor itself: left alone");
        return;
    }
    const std::string name = ProcessName(pid);
    if (name.empty()) {
        note(who + " has already ended");
        return;
    }
    // The pid file may be stale and the number taken by another program by now.
    if (name != m_expectedName) {
        note(who + " is [" + name + "], not " + m_expectedName + ": left alone");
        return;
    }
    // A hanging controller may be stopped; SIGCONT lets it handle SIGTERM and shut down in order.
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
    // m_graceMs counts twice: at 10000 ms this call can block for about 20 s, once after SIGTERM
    // and again after SIGKILL.
    if (waitGone(pid, m_graceMs)) {
        note(who + " (" + name + ") ended");
        return;
    }
    ::kill(pid, SIGKILL);
    if (waitGone(pid, m_graceMs))
        note(who + " (" + name + ") killed");
    else
        note(who + " (" + name + ") does not end");
}

std::string TPosixMonitorProcesses::supervisor(const std::string& liveFile) {
    std::string pidText, mark;
    if (!ReadWholeFile(TLiveFile::pidFileFor(liveFile), pidText) ||
        !ReadWholeFile(TLiveFile::serviceFileFor(liveFile), mark))
        return std::string();
    const pid_t pid = parsePid(pidText);
    // The first line of the mark is a process id, the rest names the supervisor. A mark with the
    // lines "1234" and "unit" and a pid file holding 1234 gives "the service manager (unit),
    // process 1234"; without a line end the name is left out.
    const std::size_t nl = mark.find('\n');
    // The mark of an earlier controller (one that did not stop in order) names another process.
    if (pid == 0 || parsePid(mark.substr(0, nl)) != pid)
        return std::string();
    std::string by = nl == std::string::npos ? std::string() : mark.substr(nl + 1);
    while (!by.empty() && (by.back() == '\n' || by.back() == '\r'))
        by.pop_back();
    return "the service manager" + (by.empty() ? std::string() : " (" + by + ")") + ", process " +
           std::to_string(pid);
}

bool TPosixMonitorProcesses::startCommand(const std::string& program, const std::vector<std::string>& args,
                                          std::string* error) {
    return StartDetached(program, args, error);
}

bool StartDetached(const std::string& program, const std::vector<std::string>& args, std::string* error) {
    // Everything the children need is prepared before fork: after it only async-signal-safe calls.
    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    int errPipe[2];
    // Close-on-exec is what signals success: a working exec closes the last write end, and the
    // parent reads end of file.
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int e = errno;
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        if (error)
            *error = std::strerror(e);
        return false;
    }
    if (child == 0) {
        ::setsid();
        // The second fork lets the first child exit at once, so the parent's waitpid is short and
        // the command is not the monitor's child.
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            if (grandchild < 0) {
                const int e = errno;
                [[maybe_unused]] auto n = ::write(errPipe[1], &e, sizeof e);
            }
            ::_exit(0);
        }
        // The grandchild belongs to no one but init: nothing is left to reap.
        int w = errPipe[1];
        // The pipe moves to 3 so that everything above it can be closed and 0 to 2 are free for
        // /dev/null. dup3 rather than dup2 keeps close-on-exec; without it the started program
        // would hold the pipe and the parent's read would hang.
        if (w != 3 && ::dup3(w, 3, O_CLOEXEC) == 3)
            w = 3;
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, 0);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
        }
        ::close_range(static_cast<unsigned>(w + 1), UINT_MAX, 0);
        // A blocked mask and ignored signals survive exec, so both are reset for the new program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s = 1; s < NSIG; ++s)
            ::signal(s, SIG_DFL);
        ::execv(argv[0], argv.data());
        const int e = errno;
        [[maybe_unused]] auto n = ::write(w, &e, sizeof e);
        ::_exit(127);
    }
    ::close(errPipe[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int childErr = 0;
    ssize_t n;
    // The parent's own write end is closed by now, otherwise this read would never see end of
    // file. No bytes mean the exec worked, a whole int is the errno of the failure.
    while ((n = ::read(errPipe[0], &childErr, sizeof childErr)) < 0 && errno == EINTR) {
    }
    ::close(errPipe[0]);
    if (n == static_cast<ssize_t>(sizeof childErr)) {
        if (error)
            *error = std::strerror(childErr);
        return false;
    }
    return true;
}

std::string monitorLockFile(const std::string& homeDir) {
    return homeDir + "/Oxvina_Monitor.lock";
}

// The file outlives the monitor, so its presence proves nothing; only a refused lock does. A
// shared lock gained here goes away with close.
bool MonitorRunning(const std::string& homeDir) {
    const int fd = ::open(monitorLockFile(homeDir).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// The number stays in the file after its monitor has ended, so it counts only while MonitorRunning
// is true.
pid_t MonitorPid(const std::string& homeDir) {
    std::string text;
    if (!ReadWholeFile(monitorLockFile(homeDir), text))
        return 0;
    return parsePid(text);
}

TMonitorLock::~TMonitorLock() {
    release();
}

// False with an empty m_error means another monitor holds the lock; every other failure leaves a
// text.
bool TMonitorLock::acquire(const std::string& homeDir) {
    release();
    m_error.clear();
    const std::string fileName = monitorLockFile(homeDir);
    // No O_TRUNC: the lock is not held yet, and truncating would wipe the id of a running monitor.
    const int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_error = "cannot open the lock file [" + fileName + "]: " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            m_error = "cannot lock [" + fileName + "]: " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Emptied first, or writing the shorter id 99 over 12345 would leave old digits behind it.
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        m_error = "cannot write [" + fileName + "]: " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

// The file is left in place: a monitor holding a deleted lock file would not stop one that locks a
// new file of the same name.
void TMonitorLock::release() {
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
}

TMonitorTraceFile::~TMonitorTraceFile() {
    close();
}

std::string TMonitorTraceFile::keptFileName(const std::string& fileName, int k) {
    const std::filesystem::path p(fileName);
    const std::string name = p.stem().string() + "." + std::to_string(k) + p.extension().string();
    return p.has_parent_path() ? (p.parent_path() / name).string() : name;
}

void TMonitorTraceFile::setLimits(std::uint64_t maxBytes, int keep) {
    m_maxBytes = maxBytes;
    m_keep = keep < 0 ? 0 : keep;
}

// A failure here does not start the retry cycle: m_failed stays false, and write then drops lines
// without counting them.
bool TMonitorTraceFile::open(const std::string& fileName) {
    close();
    m_fileName = fileName;
    m_notes.clear();
    m_lostLines = 0;
    std::string error;
    return openFile(&error);
}

void TMonitorTraceFile::close() {
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_failed = false;
}

bool TMonitorTraceFile::openFile(std::string* error) {
    m_file = std::fopen(m_fileName.c_str(), "ae");
    if (!m_file) {
        const int e = errno;
        *error = std::strerror(e);
        errno = e; // the caller may report it
        return false;
    }
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(m_fileName, ec);
    m_bytes = ec ? 0 : static_cast<std::uint64_t>(size);
    return true;
}

void TMonitorTraceFile::writeStamped(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), m_file);
    std::fputc('\n', m_file);
    std::fflush(m_file);
    m_bytes += line.size() + 1;
}

void TMonitorTraceFile::writeLine(const std::string& text) {
    writeStamped(DateTimeText(CurrentTime()) + " " + text);
}

void TMonitorTraceFile::writeNotes() {
    if (!m_continues.empty())
        writeLine("continues [" + m_continues + "]");
    for (const std::string& note : m_notes)
        writeLine(note);
    m_continues.clear();
    m_notes.clear();
}

void TMonitorTraceFile::write(const std::string& text) {
    if (m_failed)
        retry();
    if (!m_file) {
        if (m_failed)
            ++m_lostLines;
        return;
    }
    // The end line always finds its room, so a file stays within its limit; a line is never cut.
    const std::string line = DateTimeText(CurrentTime()) + " " + text;
    // With a limit of 1000 and kEndLineRoom at, say, 100, a line of 60 still fits at 839 bytes and
    // rotates at 840. An empty file is not rotated, so an overlong line is written whole.
    if (m_maxBytes > 0 && m_bytes > 0 && m_bytes + line.size() + 1 + kEndLineRoom > m_maxBytes)
        rotate();
    if (m_file)
        writeStamped(line);
    else
        ++m_lostLines;
}

void TMonitorTraceFile::rotate() {
    namespace fs = std::filesystem;
    auto name = [](const std::string& path) { return fs::path(path).filename().string(); };
    m_notes.clear();
    m_continues.clear();
    std::error_code ec;
    const std::string newest = keptFileName(m_fileName, 1);
    if (m_keep > 0) {
        // The oldest kept file goes, every other moves one number up.
        const std::string oldest = keptFileName(m_fileName, m_keep);
        if (!fs::remove(oldest, ec) && ec)
            m_notes.push_back("cannot remove the old trace file [" + name(oldest) + "]: " + ec.message());
        // Goes from the highest number down so that a move does not overwrite the next file: with
        // three kept, .2 becomes .3, then .1 becomes .2, and the full file becomes .1. A failed
        // step is only noted.
        for (int k = m_keep - 1; k >= 1; --k) {
            const std::string from = keptFileName(m_fileName, k);
            if (!fs::exists(from, ec))
                continue;
            fs::rename(from, keptFileName(m_fileName, k + 1), ec);
            if (ec)
                m_notes.push_back("cannot rename the old trace file [" + name(from) + "]: " + ec.message());
        }
        // The open file moves with its name.
        fs::rename(m_fileName, newest, ec);
        if (ec) {
            fail("cannot rename the full trace file [" + name(m_fileName) + "] to [" + name(newest) +
                 "]: " + ec.message());
            return;
        }
        // The stream follows the renamed file, so this line still lands at the end of the old one,
        // in the room kept for it.
        writeLine("the trace goes on in [" + name(m_fileName) + "], this file is now [" + name(newest) + "]");
        m_continues = name(newest);
    } else if (!fs::remove(m_fileName, ec) && ec) {
        fail("cannot remove the full trace file [" + name(m_fileName) + "]: " + ec.message());
        return;
    }
    std::fclose(m_file);
    m_file = nullptr;
    std::string error;
    if (!openFile(&error)) {
        // m_continues and m_notes stay filled, so a later retry can write them at the top of the
        // new file.
        fail("cannot open a new trace file [" + name(m_fileName) + "]: " + error);
        return;
    }
    writeNotes();
}

// Reported once per episode, in the file when one is open and always on standard error (the
// monitor's window shows no trace).
void TMonitorTraceFile::fail(const std::string& text) {
    // m_failed stays true through an episode, so failed retries neither report again nor reset the
    // count of lost lines.
    if (!m_failed) {
        std::vector<std::string> lines = m_notes;
        lines.push_back(text + "; lines are dropped until it works (next try in " +
                        std::to_string(kRetryMs / 1000) + " s)");
        for (const std::string& line : lines) {
            if (m_file)
                writeLine(line);
            std::fprintf(stderr, "Oxvina_Monitor trace %s: %s\n", m_fileName.c_str(), line.c_str());
        }
        m_lostLines = 0;
    }
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_failed = true;
    m_retryAtMs = clock().steadyMs() + kRetryMs;
}

void TMonitorTraceFile::retry() {
    if (clock().steadyMs() < m_retryAtMs)
        return;
    std::string error;
    if (!openFile(&error)) {
        m_retryAtMs = clock().steadyMs() + kRetryMs;
        return;
    }
    // Still the full file when its rename failed; a new one when only the open failed.
    if (m_maxBytes > 0 && m_bytes + kEndLineRoom > m_maxBytes) {
        rotate();
        // A failure in rotate has already set the next retry time through fail.
        if (!m_file)
            return;
    } else {
        writeNotes();
    }
    m_failed = false;
    writeLine(std::to_string(m_lostLines) + " line(s) not written while the trace file could not be written");
    m_lostLines = 0;
}

} // namespace oxv
