// The device check (every DelayDeviceCheck): the tanks, the poll itself, the devices' connections
// (a device lost is re-opened at every check, reported once when it goes, once when it is back and
// once when it is steady again), the devices not found at start-up, the data devices settling
// after their return, the read-backs given up, and the CDM port.
//
// Threads: run() is called by the controller's check timer on the window's thread (or the headless
// main loop); it keeps away from the tick with the run-state flags and takes the device access like
// every operation outside the poll. Its state (settling devices, episodes, the poll's stall) is its
// own: nothing else reads or writes it.
#pragma once

#include "Config.h"
#include "EngineEnv.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace oxv {

class TPoll;
class TQueueReadBack;

// The device field's text while no poll completes ("No poll of the data devices for N s: ...").
bool IsNoPollText(const std::string& text);
class TSupervision;

class TDeviceCheck {
public:
    // meterInError and cdmCheck: the meter steps (TOxvina's, set by the instruments or tests).
    TDeviceCheck(TEngineEnv& env, TPoll& poll, TQueueReadBack& readBack, TSupervision& supervision,
                 const std::function<std::string()>& meterInError, const std::function<void()>& cdmCheck)
        : m_env(env), m_poll(poll), m_readBack(readBack), m_supervision(supervision),
          m_meterInError(meterInError), m_cdmCheck(cdmCheck) {}

    void run();
    // The heartbeats (the live file for the watchdog, the service manager's watchdog) are fed only
    // while the polls complete: while the engine measures, the last completed poll (or the moment
    // measuring began) lies at most three poll periods back. While it does not measure (start-up,
    // pause, stop) the window's thread alone keeps them going. Window's thread only.
    bool pollsComplete();
    // Feeds both heartbeats when pollsComplete(); false when they were left unfed.
    bool feedHeartbeats();
    // A data device that was away missed what the operator and the series did meanwhile: each of
    // its cells' activity and tact in the device is set from the cell's state.
    void reconcileCellsInDevices(const std::vector<int>& devices);

private:
    // Drops of a device's connection until it is steady again.
    struct TEpisode {
        TDateTime since = 0; // the first drop of the episode (0: none)
        int drops = 0;
        std::int64_t lastBackMs = -1; // clock ms of the last return
        long reopenAttempts = 0;      // since it went (the trace has the first ones)
    };
    void checkSteps();
    // No poll completed for three periods while data devices are online is traced, posted and shown
    // (once per episode), and so is its end.
    void checkPolling();
    void showDeviceStatus(const std::string& meterName);
    void findLateDevices();
    void checkConnection(int n, bool inGrace, std::int64_t nowMs);
    void countError(int n, bool inGrace);
    void reopen(int n);
    void connectionBack(int n, bool inGrace, std::int64_t nowMs);
    void endEpisodeIfSteady(int n, std::int64_t nowMs);
    void showInfo1(const std::string& meterName);
    void serveSettled(std::int64_t nowMs);
    void checkCdm();

    TEngineEnv& m_env;
    TPoll& m_poll;
    TQueueReadBack& m_readBack;
    TSupervision& m_supervision;
    const std::function<std::string()>& m_meterInError;
    const std::function<void()>& m_cdmCheck;
    // Data devices back after a loss of connection, settling before the poll serves them again:
    // device -> clock ms when it may be polled.
    std::map<int, std::int64_t> m_settling;
    std::array<TEpisode, kMaxDevices + 1> m_episodes{};
    bool m_pollStalled = false;
    // pollsComplete(): clock ms when measuring was last seen to begin (-1: not measuring).
    std::int64_t m_measuringSinceMs = -1;
    bool m_heartbeatsStopped = false;
};

} // namespace oxv
