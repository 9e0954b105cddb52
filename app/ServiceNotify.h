// Tells systemd how the controller is doing, over the sd_notify datagram protocol ($NOTIFY_SOCKET):
// READY=1 when the start-up sequence is done, WATCHDOG=1 whenever the live file is refreshed,
// STOPPING=1 when the orderly stop begins. Without $NOTIFY_SOCKET (not started by systemd as a
// Type=notify service) every call does nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace oxv {

class TServiceNotify {
public:
    // How long one heartbeat extends systemd's start and stop timeouts while the controller starts
    // (reading back days of queued tacts can take minutes) or stops.
    static constexpr std::uint64_t kExtendUsec = 60'000'000;

    // From $NOTIFY_SOCKET, $WATCHDOG_USEC and $WATCHDOG_PID.
    static TServiceNotify fromEnvironment();
    // socketPath: a file system path, or "@name" for an abstract socket; empty = inactive.
    // watchdogUsec: the service's watchdog period (0 = none).
    explicit TServiceNotify(std::string socketPath, std::uint64_t watchdogUsec = 0);
    ~TServiceNotify();
    TServiceNotify(TServiceNotify&& other) noexcept;
    TServiceNotify(const TServiceNotify&) = delete;
    TServiceNotify& operator=(const TServiceNotify&) = delete;
    TServiceNotify& operator=(TServiceNotify&&) = delete;

    // True when running under a service manager that listens.
    bool active() const { return !m_path.empty(); }
    bool watchdogEnabled() const { return m_watchdogUsec > 0; }
    std::uint64_t watchdogUsec() const { return m_watchdogUsec; }
    const std::string& socketPath() const { return m_path; }

    // READY=1 with a status line.
    void ready(const std::string& status);
    // Running: WATCHDOG=1. Starting or stopping: EXTEND_TIMEOUT_USEC, so a long start-up or stop
    // that still shows signs of life is not cut off. Any thread; never blocks. At most one
    // heartbeat per kBeatIntervalMs goes out (the start-up refreshes the live file per cell, and a
    // burst would fill systemd's receive queue), except the first one after a change of phase.
    void heartbeat();
    static constexpr int kBeatIntervalMs = 1000;
    // STOPPING=1 with a status line.
    void stopping(const std::string& status);
    // STATUS= only (for example why the start-up failed).
    void status(const std::string& text);

    // Sends one datagram; false when it could not be sent. Never blocks (a full socket buffer
    // drops the message: the next heartbeat comes soon). The first failure is traced.
    bool send(const std::string& message);
    // READY and STOPPING must not be dropped: a full receive queue is tried again for up to about
    // a second of the process clock (main thread only, at the start and the stop).
    bool sendSurely(const std::string& message);

private:
    enum class Phase { Starting, Running, Stopping };

    std::string m_path;
    std::uint64_t m_watchdogUsec = 0;
    // Created once in the constructor, then only sent on (a datagram send is one system call,
    // so the tick's thread and the main thread may send at the same time).
    int m_fd = -1;
    // Written by the main thread (ready, stopping), read by whichever thread refreshes the live file.
    std::atomic<Phase> m_phase{Phase::Starting};
    std::atomic<bool> m_failureTraced{false};
    // The last heartbeat sent (steady milliseconds) and its phase; any thread.
    std::atomic<std::int64_t> m_lastBeatMs{0};
    std::atomic<Phase> m_lastBeatPhase{Phase::Stopping};
};

// One line for STATUS=: control characters and newlines (which would start another field) become blanks.
std::string ServiceStatusText(const std::string& text);

} // namespace oxv
