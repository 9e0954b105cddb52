// The run-state flags that keep the periodic callbacks (poll, CDM, EC71 threads) and the GUI-side
// device work apart. Every flag is written by one side and read by the others, so each is an
// atomic; beyond them no lock is held between these activities.
#pragma once

#include <atomic>

namespace oxv {

// The holders of the device access: operations that talk to devices outside the poll (window
// actions, the device check, a series stopping inside the tick). Counted, so that operations that
// overlap never clear the access for one another nor leave it set when both have ended.
class TAccessCount {
public:
    bool load() const { return m_holders.load() > 0; }
    void acquire() { m_holders.fetch_add(1); }
    void release() {
        int n = m_holders.load();
        while (n > 0 && !m_holders.compare_exchange_weak(n, n - 1)) {
        }
    }
    // Forces the state (true: one holder, false: none); for resets and tests.
    bool operator=(bool held) {
        m_holders.store(held ? 1 : 0);
        return held;
    }

private:
    std::atomic<int> m_holders{0};
};

struct TRunState {
    std::atomic<bool> starting{false}; // start-up: the hardware object is being built and loaded
    std::atomic<bool> running{false}; // the controller measures (set after the start-up, cleared by the quit)
    std::atomic<int> paused{0};       // holders of a TMeasuringPause (the configuration dialog)
    std::atomic<bool> usbTickBusy{false};    // set by the USB poll tick for its duration
    std::atomic<bool> cdmBusy{false};        // set by the CDM tick
    std::atomic<bool> ec71Busy{false};       // set by the EC71 tick
    TAccessCount deviceAccess;               // operations outside the poll talk to devices
    std::atomic<bool> deviceCheck{false};    // the device check runs
    std::atomic<bool> rowOperation{false};   // a row start, stop or delete is in progress
    std::atomic<bool> refreshRequest{false}; // the main window should repaint soon
    // The USB tick waits for the device access to be free (written by the tick thread): a device
    // operation about to take the access lets that poll run first, so a series of commands (a
    // dozen cells held at once) never keeps the poll away.
    std::atomic<bool> pollWaiting{false};
    // Set by the signal handler of SIGINT/SIGTERM (lock-free, so safe there); long work that runs
    // before the message loop (the start-up's gap filling) ends early when it is set.
    std::atomic<bool> stopRequested{false};

    // The controller measures and nothing has paused it.
    bool measuring() const { return running.load() && !starting.load() && paused.load() == 0; }
    // What every periodic callback checks before doing any work.
    bool callbacksMayWork() const { return measuring() && !deviceAccess.load() && !deviceCheck.load(); }
    // No periodic callback is inside its tick.
    bool callbacksIdle() const { return !usbTickBusy.load() && !cdmBusy.load() && !ec71Busy.load(); }
};

// The controller's run state (one per process).
TRunState& runState();

// Marks the calling thread, for the scope's duration, as one that runs the USB poll tick (the tick
// itself or a worker it polls with). A device access taken inside the tick waits for nothing: the
// tick has the devices to itself already.
class TTickThreadScope {
public:
    TTickThreadScope();
    ~TTickThreadScope();
    TTickThreadScope(const TTickThreadScope&) = delete;
    TTickThreadScope& operator=(const TTickThreadScope&) = delete;
};
// True on a thread that runs the USB tick (inside a TTickThreadScope).
bool IsTickThread();

// The one way to talk to the devices outside the poll: holds the device access for the scope.
// Owner: the thread that took it (nested scopes of that thread count on). One thread at a time holds
// it; the others wait for it. The outermost scope of a thread first lets a poll that waits for the
// access go first, then waits for a running USB tick to end, so neither the tick nor two operations
// share a device. Inside the tick (TTickThreadScope) it waits for nothing. Every wait is on the
// clock (waitUntil) and bounded; a bound that runs out is traced and the operation goes on.
// The try form (TDeviceAccessScope(TDeviceAccessScope::kTry)) takes the access only when no other
// thread holds it and waits only for a running tick; held() tells whether it did. The device check
// takes it that way: it never waits behind a window action's commands, it comes again at its next
// round.
class TDeviceAccessScope {
public:
    enum TTry { kTry };
    TDeviceAccessScope();
    explicit TDeviceAccessScope(TTry);
    ~TDeviceAccessScope();
    bool held() const { return m_held; }
    TDeviceAccessScope(const TDeviceAccessScope&) = delete;
    TDeviceAccessScope& operator=(const TDeviceAccessScope&) = delete;

private:
    bool enter(bool wait);
    bool m_held = false;
};

// Pauses the periodic callbacks for the scope (the configuration dialog, while it owns the devices):
// none starts a tick, and the ticks already running are waited for (on the clock, bounded). Counted:
// the end of one pause never resumes measuring that another pause, or the quit, stopped.
class TMeasuringPause {
public:
    TMeasuringPause();
    ~TMeasuringPause();
    TMeasuringPause(const TMeasuringPause&) = delete;
    TMeasuringPause& operator=(const TMeasuringPause&) = delete;
};

// Waits (on the clock) until no periodic callback is inside its tick, at most boundMs; false (and
// traced with why) when one still is. For the quit paths and the pause, after the flags that keep
// new ticks from starting are down.
bool WaitForCallbacksIdle(std::int64_t boundMs, const char* why);

// Holds a flag set for the duration of a scope.
class TFlagScope {
public:
    explicit TFlagScope(std::atomic<bool>& flag) : m_flag(flag) { m_flag.store(true); }
    ~TFlagScope() { m_flag.store(false); }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    std::atomic<bool>& m_flag;
};

} // namespace oxv
