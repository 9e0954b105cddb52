// The CDM 210 measuring cycle: one tick per timer period walks the cells (relay on, sample, read
// display, parse, store, relay off), detects a lost meter by empty reads and reconnects it.
#pragma once

#include "Clock.h"
#include "WinSIO.h"

#include <atomic>
#include <mutex>
#include <string>

namespace oxv {

class TCdmCycle {
public:
    // cdm_mmTimerCallback: one tick.
    void tick();
    // One read of the port with the online bookkeeping.
    std::string CDM_comRead();
    // Asks for a new loop from the first cell; the running cycle's tick starts it at its next cell
    // boundary (the cell being measured is finished first). Never waits.
    void CDM_ForceNewCycle();

    // Start-up presence check: three attempts to open the port and get an answer to the init
    // command. False: error box, message, the meter starts offline.
    bool startupCheck();
    // Shutdown: the stored close command (not decoded) and close the port.
    void shutdown();
    // One command written to the meter's port as given (the configuration dialog's test buttons)
    // and what the port holds a second later. Blocks for that second (the caller is an action
    // thread, never the window's); the online bookkeeping is left alone.
    std::string rawCommand(const std::string& command);
    // Device check: when the meter went offline since the last report, close its port so that
    // the reconnect opens it again; record the state as reported.
    void deviceCheck();

    // Back to the state of a fresh program (tests, configuration reload).
    void reset(TDateTime programStart);

    // Written by the tick (timer thread), the start-up and the device check (GUI thread, while no
    // tick is busy); read by the status texts. Atomics.
    std::atomic<TComHandle> hWinSIO{kInvalidComHandle};
    std::atomic<bool> online{false};
    std::atomic<bool> onlineReported{false};
    std::atomic<int> emptyReads{0};
    std::atomic<int> RetryCount{0};
    std::atomic<double> mux_LF{-1.4999999999991036E37};
    std::atomic<double> mux_T{-1.4999999999991036E37};

    std::string lastInput() const;

private:
    void stepSetMux(TDateTime now);
    void stepReadData(TDateTime now);
    void nextCellAfterRead(TDateTime now);
    void resetCycle(TDateTime now);
    void writeCommand(const std::string& stored);
    std::string statusText() const;

    mutable std::mutex m_textMutex; // guards m_lastInput: the tick writes, status texts read
    std::string m_lastInput;
};

TCdmCycle& cdm();

// The text posted when a meter does not answer at start-up.
std::string NoSerialResponseText(const std::string& portField);

} // namespace oxv
