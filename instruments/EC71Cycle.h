// The EC71 measuring cycle: per measuring cell relay on, calibration and measure data, prepare,
// ready signal, start, collect the answer until it is stable, filter the conductivity (minimum,
// rise correction, start values and LF_0, DeepDive), store, finish; meter faults lead into the
// reconnect steps (close, reopen, re-initialise).
#pragma once

#include "Clock.h"

#include <atomic>
#include <mutex>
#include <string>

namespace oxv {

class TEC71Cycle {
public:
    // EC71_mmTimerCallback: one tick.
    void tick();

    // Start-up: for every meter three attempts to open its port and initialise it with calibration.
    // Returns the number of meters that answered.
    int startupCheck();
    // Device check of every configured meter: reports each meter's loss and return once and gives
    // the names of the meters that count as devices in error, joined by ", " ("EC71" when one
    // meter is configured, "EC71 [first-last]" for each of several); empty when none is.
    std::string metersInError();
    // The same check; true while any meter counts as a device in error.
    bool deviceCheck() { return !metersInError().empty(); }
    // Closes every meter's port.
    void shutdown();
    // Back to the state of a fresh program.
    void reset(TDateTime programStart);

    // LF_0 of a cell from its start values: the largest value within EC71_LF0_PrzDiff percent of the
    // smallest (larger ones are first replaced by the smallest).
    double evaluateStartValues(int cell);

    // Read by status texts and tests; written by the tick.
    std::atomic<int> stateCount{0};
    std::atomic<int> cntReadData{0};
    std::atomic<int> CellRetryCount{0};
    std::atomic<bool> ignoreFlag{false};
    std::atomic<double> mux_LF{-1.4999999999991036E37};
    std::atomic<double> mux_T{-1.4999999999991036E37};
    std::string statusText() const;
    std::string lastInput() const;

private:
    void sendStep(const char* frame, int successor, TDateTime now);
    void stepSetMux(TDateTime now);
    void stepReadyOrRead(TDateTime now);
    void stepReadData(TDateTime now);
    void stepSampleFinished(TDateTime now);
    void nextCell(TDateTime now);
    void endChecks(TDateTime now);
    // The reconnect steps of meter nr start (first step due at firstStep); the walk over the cells
    // goes on where it is when they are done.
    void beginReconnect(int nr, TDateTime now, TDateTime firstStep);
    void endReconnect(bool ok, TDateTime now);
    // Between loops, a meter out of use whose retry time has come is tried again.
    void retryMeterBetweenLoops(TDateTime now);
    std::string cat() const;

    bool m_complete = false; // the answer of the running measurement is complete (tick thread only)
    // The meter whose reconnect steps (close, reopen, re-initialise) run, 0 for none, and the
    // cell, state and due time the walk goes on with afterwards (tick thread only, under the step
    // mutex; reset() while no tick runs).
    int m_reconnectMeter = 0;
    int m_resumeCell = 1;
    int m_resumeState = 10;
    TDateTime m_resumeActivate = 0;
    mutable std::mutex m_textMutex; // guards m_lastInput and m_status: the tick writes, the GUI reads
    std::string m_lastInput;
    std::string m_status;
};

TEC71Cycle& ec71Cycle();

} // namespace oxv
