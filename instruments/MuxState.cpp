/*
 * Provides the single cycle state that the process shares, its two ways back to the first cell,
 * and the trace names of the state codes.
 */
#include "MuxState.h"

namespace oxv {

std::string MuxStateName(int code) {
    switch (code) {
    case muxst_Wait:
        return "muxst_Wait";
    case muxst_SetMUX:
        return "muxst_SetMUX";
    case muxst_SendCalibrationData_Preamble:
        return "muxst_SendCalibrationData.Preamble";
    case muxst_SendCalibrationData_cal1:
        return "muxst_SendCalibrationData.cal1";
    case muxst_SendCalibrationData_cal2:
        return "muxst_SendCalibrationData.cal2";
    case muxst_SendCalibrationData_Postamble:
        return "muxst_SendCalibrationData.Postamble";
    case muxst_SendMeasureData:
        return "muxst_SendMeasureData";
    case muxst_PrepareForMeasure:
        return "muxst_PrepareForMeasure";
    case muxst_GetDeviceReadySignal:
        return "muxst_GetDeviceReadySignal";
    case muxst_StartSample:
        return "muxst_StartSample";
    case muxst_ReadDisplay:
        return "muxst_ReadDisplay";
    case muxst_ReadData:
        return "muxst_ReadData";
    case muxst_SampleFinished:
        return "muxst_SampleFinished";
    case muxst_TestReConnect:
        return "muxst_TestReConnect";
    case muxst_ReConnected:
        return "muxst_ReConnected";
    case muxst_RequestReConnect:
        return "muxst_RequestReConnect";
    case muxst_RequestReConnect_ReOpen:
        return "muxst_RequestReConnect_ReOpen";
    case muxst_ReInit:
        return "muxst_ReInit";
    default:
        // Codes without a case keep their number in the text, so 15 gives "<<undefined>> (15)".
        return "<<undefined>> (" + std::to_string(code) + ")";
    }
}

// Clears every field except the mutex, which it does not take. Each store is atomic but the group
// is not, so a concurrent reader can see old and new values mixed.
void TMuxState::reset(TDateTime programStart) {
    cell = 1;
    NextState = muxst_Wait;
    NextActivate = 0;
    mux_NextCycleStart = programStart;
    loopStart = 0;
    relayCell = 0;
    MeasureCount = 0;
    currentMeter = 1;
    resetRequested = false;
}

// Unlike reset(), leaves loopStart, relayCell, MeasureCount, currentMeter and resetRequested as
// they are; a pending request is not cleared here.
void TMuxState::restartCycle(TDateTime now) {
    cell = 1;
    NextState = muxst_Wait;
    NextActivate = now;
    mux_NextCycleStart = now;
}

TMuxState& muxState() {
    // Built on the first call, which C++ makes thread-safe.
    static TMuxState s;
    return s;
}

} // namespace oxv
