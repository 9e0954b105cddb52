/*
 * Sends short state messages as datagrams to the socket named in the environment. The constructor
 * checks the name and opens the socket once; each message then goes through send(), which
 * addresses it anew. ready() and stopping() change the phase, and the phase decides what
 * heartbeat() sends. Messages about a phase change are retried, while heartbeats and plain status
 * lines get a single attempt.
 */
#include "ServiceNotify.h"

#include "Clock.h"
#include "Trace.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace oxv {

namespace {

std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

} // namespace

std::string ServiceStatusText(const std::string& text) {
    std::string out = text;
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative, count as
    // below 0x20 and be blanked.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return out;
}

TServiceNotify TServiceNotify::fromEnvironment() {
    // Stays 0, so watchdogEnabled() is false, when the period is unset or meant for another
    // process.
    std::uint64_t watchdogUsec = 0;
    const std::string usec = environment("WATCHDOG_USEC");
    const std::string pid = environment("WATCHDOG_PID");
    // WATCHDOG_PID names the process the watchdog is meant for (a child inheriting the variable is not).
    if (!usec.empty() && (pid.empty() || pid == std::to_string(::getpid())))
        watchdogUsec = std::strtoull(usec.c_str(), nullptr, 10);
    return TServiceNotify(environment("NOTIFY_SOCKET"), watchdogUsec);
}

TServiceNotify::TServiceNotify(std::string socketPath, std::uint64_t watchdogUsec)
    : m_path(std::move(socketPath)), m_watchdogUsec(watchdogUsec) {
    if (m_path.empty())
        return;
    if (m_path[0] != '/' && m_path[0] != '@') {
        Trace("App", "... NOTIFY_SOCKET [" + m_path + "] is neither a path nor an abstract name: ignored",
              true);
        // An empty path makes active() false, which turns off send() and heartbeat().
        m_path.clear();
        return;
    }
    // Non-blocking, so a full queue fails at once; close-on-exec keeps the descriptor out of
    // programs started later.
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0)
        Trace("App", std::string("... notify socket: ") + std::strerror(errno), true);
}

TServiceNotify::TServiceNotify(TServiceNotify&& other) noexcept
    : m_path(std::move(other.m_path)), m_watchdogUsec(other.m_watchdogUsec), m_fd(other.m_fd),
      m_phase(other.m_phase.load()) {
    // The descriptor now belongs to the new object; without this the moved-from destructor would
    // close it too.
    other.m_fd = -1;
    other.m_path.clear();
}

TServiceNotify::~TServiceNotify() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool TServiceNotify::send(const std::string& message) {
    if (!active() || m_fd < 0)
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Refusing equal size as well leaves a byte for the NUL that ends a file system path.
    if (m_path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, m_path.data(), m_path.size());
    // The length counts only the bytes in use: "/run/n" gives the offset plus 6, plus 1 for its
    // NUL. "@ab" gives the offset plus 3, as every counted byte is part of an abstract name.
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + m_path.size());
    if (m_path[0] == '@')
        addr.sun_path[0] = '\0'; // abstract name: no terminating NUL counts
    else
        ++len;
    const ssize_t n = ::sendto(m_fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&addr), len);
    if (n == static_cast<ssize_t>(message.size()))
        return true;
    // exchange() lets just one caller trace, even when two threads fail together.
    if (!m_failureTraced.exchange(true))
        Trace("App", "... notify [" + m_path + "] failed: " + std::strerror(errno), true);
    return false;
}

bool TServiceNotify::sendSurely(const std::string& message) {
    // 50 attempts with 20 ms after each make about 1000 ms in the worst case.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (send(message))
            return true;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        clock().sleepMs(20);
    }
    return false;
}

void TServiceNotify::ready(const std::string& status) {
    m_phase = Phase::Running;
    sendSurely("READY=1\nSTATUS=" + ServiceStatusText(status));
}

void TServiceNotify::heartbeat() {
    if (!active())
        return;
    const Phase phase = m_phase.load();
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    // After a beat at 5000 ms, one at 5999 is skipped and one at 6000 goes out. m_lastBeatPhase
    // begins as Stopping, so the first beat while Starting passes whatever the time.
    if (phase == m_lastBeatPhase.load() && now - m_lastBeatMs.load() < kBeatIntervalMs)
        return;
    m_lastBeatPhase = phase;
    m_lastBeatMs = now;
    if (phase == Phase::Running)
        send("WATCHDOG=1");
    else
        send("EXTEND_TIMEOUT_USEC=" + std::to_string(kExtendUsec));
}

void TServiceNotify::stopping(const std::string& status) {
    // Set before sending, which may take a while: heartbeats from other threads already ask for
    // more time meanwhile.
    m_phase = Phase::Stopping;
    sendSurely("STOPPING=1\nSTATUS=" + ServiceStatusText(status));
}

void TServiceNotify::status(const std::string& text) {
    send("STATUS=" + ServiceStatusText(text));
}

} // namespace oxv
