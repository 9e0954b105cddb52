// A periodic timer on its own thread whose callbacks never overlap (one thread runs them one after
// another), driven by the process Clock: the thread sleeps on the clock until its next call and
// takes part in clock time, so with a ManualClock it fires at its own times as time passes. Tests that want
// no thread at all call pump(), which runs the callback once for every period that has passed on the clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace oxv {

class TPeriodicTimer {
public:
    TPeriodicTimer() = default;
    ~TPeriodicTimer() { stop(); }
    TPeriodicTimer(const TPeriodicTimer&) = delete;
    TPeriodicTimer& operator=(const TPeriodicTimer&) = delete;

    // Starts firing every periodMs (first call one period from now, or at once with firstAtOnce).
    // threaded = false: no thread, the owner calls pump(). Restarting a running timer stops it first.
    // threadName (at most 15 characters) names the timer's thread for ps, top -H and
    // /proc/PID/task/TID/comm.
    void start(int periodMs, std::function<void()> callback, bool threaded = true,
               const char* threadName = nullptr, bool firstAtOnce = false);
    // Stops the timer and waits for a running callback to end (never call from the callback).
    void stop();
    // Runs the callback for every period that has passed (manual mode); returns the number of calls.
    int pump();

    bool active() const { return m_active.load(); }
    int periodMs() const { return m_period; }
    // Calls made so far.
    long calls() const { return m_calls.load(); }

private:
    void run();

    int m_period = 0;
    std::function<void()> m_callback;
    std::int64_t m_next = 0; // steady ms of the next call; owned by the timer thread or by pump()
    std::atomic<bool> m_active{false};
    std::atomic<long> m_calls{0};
    std::atomic<bool> m_stop{false}; // set by stop() on the owner's thread, read by the timer thread
    std::thread m_thread;
};

} // namespace oxv
