// The multiplexer cycle state shared by the CDM and the EC71 cycles (only one kind of instrument is
// configured at a time), and the state codes with their trace names.
#pragma once

#include "Clock.h"

#include <atomic>
#include <mutex>
#include <string>

namespace oxv {

enum TMuxStateCode : int {
    muxst_Wait = 0,
    muxst_SetMUX = 10,
    muxst_SendCalibrationData_Preamble = 11,
    muxst_SendCalibrationData_cal1 = 12,
    muxst_SendCalibrationData_cal2 = 13,
    muxst_SendCalibrationData_Postamble = 14,
    muxst_SendMeasureData = 16,
    muxst_PrepareForMeasure = 17,
    muxst_GetDeviceReadySignal = 18,
    muxst_StartSample = 20,
    muxst_ReadDisplay = 30,
    muxst_ReadData = 40,
    muxst_SampleFinished = 42,
    muxst_TestReConnect = 50,
    muxst_ReConnected = 52,
    muxst_RequestReConnect = 60,
    muxst_RequestReConnect_ReOpen = 62,
    muxst_ReInit = 64,
};

// "muxst_Wait" ... ; any other code gives "<<undefined>> (" code ")".
std::string MuxStateName(int code);

// Between two cells: waiting for the next loop or about to switch the next cell's relay on. No
// relay is on and no exchange with a meter is under way, so a new cycle may begin here.
inline bool AtCellBoundary(int state) {
    return state == muxst_Wait || state == muxst_SetMUX;
}

// Written by the running cycle's timer thread (reset() while no tick runs); read by the GUI thread
// for status texts. Each field is an atomic, so readers see whole values.
struct TMuxState {
    std::atomic<int> cell{1}; // current cell, 1-based physical number
    std::atomic<int> NextState{muxst_Wait};
    std::atomic<TDateTime> NextActivate{0};
    std::atomic<TDateTime> mux_NextCycleStart{0};
    std::atomic<TDateTime> loopStart{0};
    std::atomic<int> relayCell{0};    // cell whose relay was switched on last
    std::atomic<int> MeasureCount{0}; // cell the EC71 frame placeholders refer to
    std::atomic<int> currentMeter{1}; // EC71 meter the running operation works with
    // Held by the CDM or EC71 tick for the duration of its step.
    std::mutex stepMutex;
    // A new cycle asked for (a row start, a CDM that answers again). Only the running cycle's tick
    // takes it, at the next cell boundary (AtCellBoundary): nobody resets the cycle from outside,
    // so the cell being measured is finished with its own relay and meter exchange, and nobody
    // waits for a tick.
    std::atomic<bool> resetRequested{false};

    void reset(TDateTime programStart);
    // A new cycle from the first cell, due now (the running cycle's tick, holding stepMutex).
    void restartCycle(TDateTime now);
};

TMuxState& muxState();

} // namespace oxv
