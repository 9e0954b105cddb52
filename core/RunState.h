// The run-state flags that keep the periodic callbacks (poll, CDM, EC71 threads) and the GUI-side
// device work apart. Every flag is written by one side and read by the others, so each is an
// atomic; beyond them no lock is held between these activities.
#pragma once

#include <atomic>

namespace oxv {

struct TRunState {
    std::atomic<bool> starting{false};       // start-up: the hardware object is being built and loaded
    std::atomic<bool> running{false};        // timer callbacks may work
    std::atomic<bool> usbTickBusy{false};    // set by the USB poll tick for its duration
    std::atomic<bool> cdmBusy{false};        // set by the CDM tick
    std::atomic<bool> ec71Busy{false};       // set by the EC71 tick
    std::atomic<bool> deviceAccess{false};   // a GUI-side operation talks to devices
    std::atomic<bool> deviceCheck{false};    // the device check runs
    std::atomic<bool> rowOperation{false};   // a row start, stop or delete is in progress
    std::atomic<bool> refreshRequest{false}; // the main window should repaint soon

    // What every periodic callback checks before doing any work.
    bool callbacksMayWork() const {
        return running.load() && !starting.load() && !deviceAccess.load() && !deviceCheck.load();
    }
};

// The controller's run state (one per process).
TRunState& runState();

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
