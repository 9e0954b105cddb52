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
    std::atomic<bool> starting{false};       // start-up: the hardware object is being built and loaded
    std::atomic<bool> running{false};        // timer callbacks may work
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

    // What every periodic callback checks before doing any work.
    bool callbacksMayWork() const {
        return running.load() && !starting.load() && !deviceAccess.load() && !deviceCheck.load();
    }
};

// The controller's run state (one per process).
TRunState& runState();

// Holds the device access for the duration of a scope.
class TDeviceAccessScope {
public:
    TDeviceAccessScope() { runState().deviceAccess.acquire(); }
    ~TDeviceAccessScope() { runState().deviceAccess.release(); }
    TDeviceAccessScope(const TDeviceAccessScope&) = delete;
    TDeviceAccessScope& operator=(const TDeviceAccessScope&) = delete;
};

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
