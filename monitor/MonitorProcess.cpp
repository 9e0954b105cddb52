/*
 * Does the watchdog's work on the system: it reads file times, ends a process by its id, starts a
 * program detached, and keeps a lock file and a trace file. Ending a process relies on
 * ProcessName, both to confirm that the id still belongs to the expected program and to see when
 * it has gone. Starting uses two forks and a pipe through which the new process reports a failed
 * exec. The lock is a flock on an open descriptor, so the kernel drops it when the monitor dies,
 * while the file and the id in it stay behind.
 */
#include "MonitorProcess.h"

#include "DateTimeMath.h"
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
    // The whole trimmed text must be the number: "4711\n" gives 4711, "4711 x" gives 0. Values up
    // to 1 are refused because kill() takes 0 and negative numbers as groups of processes, and 1
    // is init.
    if (b == e || ec != std::errc() || ptr != text.data() + e || v <= 1 || v > INT_MAX)
        return 0;
    return static_cast<pid_t>(v);
}

} // namespace

TFileProbe TPosixMonitorFiles::probe(const std::string& path) {
    struct stat st {};
    // A missing file or directory is an answer in itself; other errors, such as a denied access,
    // give Unreadable, which check() tolerates a few times.
    if (::stat(path.c_str(), &st) != 0)
        return {errno == ENOENT || errno == ENOTDIR ? TFileProbe::Kind::Missing : TFileProbe::Kind::Unreadable, 0};
    return {TFileProbe::Kind::Ok, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 +
                                      static_cast<std::int64_t>(st.st_mtim.tv_nsec / 1000000)};
}

std::string ProcessName(pid_t pid) {
    std::string stat;
    if (pid <= 0 || !ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", stat))
        return std::string();
    // "<pid> (<name>) <state> ..."; the name itself may hold blanks and parentheses.
    const std::size_t open = stat.find('(');
    // The last parenthesis ends the name: "42 (a) b) S 1" gives the name "a) b" and, two
    // characters after the parenthesis, the state S.
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= stat.size())
        return std::string();
    const char state = stat[close + 2];
    if (state == 'Z' || state == 'X' || state == 'x')
        return std::string();
    return stat.substr(open + 1, close - open - 1);
}

TPosixMonitorProcesses::TPosixMonitorProcesses(std::string expectedName, int graceMs)
    : m_expectedName(std::move(expectedName)), m_graceMs(graceMs) {}

bool TPosixMonitorProcesses::waitGone(pid_t pid, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Tested before the time is, so that even a wait of 0 ms looks once.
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
    // Both waits may use the full grace time, so with 10000 ms this method can hold its caller for
    // about 20 seconds; the idle function runs between the polls.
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
    // argv points into the strings of words, so words must not change from here until execv.
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    int errPipe[2];
    // Close-on-exec makes the pipe the success signal: a successful execv closes the write end and
    // the parent reads nothing, while a failure sends the errno through it.
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        // Saved at once, because the close calls may overwrite errno.
        const int e = errno;
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        if (error)
            *error = std::strerror(e);
        return false;
    }
    if (child == 0) {
        ::setsid();
        // The second fork leaves a process that is not the session leader and so cannot gain a
        // controlling terminal, while the first child exits at once and can be reaped without
        // delay.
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
        // The pipe moves to 3 before 0 to 2 are replaced, which would overwrite it if it lay
        // there, and lets close_range clear everything from 4 up. dup3 refuses equal numbers,
        // hence the test.
        if (w != 3 && ::dup3(w, 3, O_CLOEXEC) == 3)
            w = 3;
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, 0);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
        }
        ::close_range(static_cast<unsigned>(w + 1), UINT_MAX, 0);
        // Blocked and ignored signals survive an exec, so without this reset the program could
        // start deaf to SIGTERM.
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
    // The parent's own write end has to be closed by now, or the read below would wait for ever
    // after a successful start.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int childErr = 0;
    ssize_t n;
    while ((n = ::read(errPipe[0], &childErr, sizeof childErr)) < 0 && errno == EINTR) {
    }
    ::close(errPipe[0]);
    // A full int is the errno of the failed second fork or execv. An end of file means that the
    // program was started, not that it keeps running.
    if (n == static_cast<ssize_t>(sizeof childErr)) {
        if (error)
            *error = std::strerror(childErr);
        return false;
    }
    return true;
}

std::string monitorLockFile(const std::string& homeDir) { return homeDir + "/Oxvina_Monitor.lock"; }

bool MonitorRunning(const std::string& homeDir) {
    const int fd = ::open(monitorLockFile(homeDir).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A shared lock is refused while a monitor holds the exclusive one, yet two callers asking at
    // the same time do not take each other for a monitor.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

pid_t MonitorPid(const std::string& homeDir) {
    std::string text;
    // The id outlives the lock, since release() does not empty the file; it names a running
    // monitor only while MonitorRunning() is true.
    if (!ReadWholeFile(monitorLockFile(homeDir), text))
        return 0;
    return parsePid(text);
}

TMonitorLock::~TMonitorLock() { release(); }

bool TMonitorLock::acquire(const std::string& homeDir) {
    release();
    m_error.clear();
    const std::string fileName = monitorLockFile(homeDir);
    const int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_error = "cannot open the lock file [" + fileName + "]: " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // A lock held elsewhere leaves m_error empty, which is how the caller tells a second
        // monitor from a real failure.
        if (errno != EWOULDBLOCK)
            m_error = "cannot lock [" + fileName + "]: " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // The file is emptied only once the lock is held; doing it on opening would wipe the id of the
    // monitor that is running.
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        m_error = "cannot write [" + fileName + "]: " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void TMonitorLock::release() {
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
}

TMonitorTraceFile::~TMonitorTraceFile() { close(); }

bool TMonitorTraceFile::open(const std::string& fileName) {
    close();
    // The e flag sets close-on-exec, so a started program does not inherit the trace file.
    m_file = std::fopen(fileName.c_str(), "ae");
    return m_file != nullptr;
}

void TMonitorTraceFile::close() {
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

void TMonitorTraceFile::write(const std::string& text) {
    if (!m_file)
        return;
    const std::string line = DateTimeText(CurrentTime()) + " " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), m_file);
    std::fflush(m_file);
}

} // namespace oxv
