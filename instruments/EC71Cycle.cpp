/*
 * Drives the measuring cycle as a state machine in which each timer tick runs at most one step,
 * chosen by NextState and held back until NextActivate. A measured cell passes from relay on
 * through the calibration and measuring frames, the ready signal and the reading of the answer to
 * relay off, and the walk then moves to the next cell or waits for the next loop. Faults lead into
 * three reconnect steps, during which m_reconnectMeter pins the meter and the m_resume fields
 * remember where the walk goes on. A meter that fails them is skipped until its retryAt. The
 * position lives in muxState(), while the counters here decide when a step has been tried too
 * often.
 */
#include "EC71Cycle.h"

#include "CdmCycle.h"
#include "Config.h"
#include "EC71.h"
#include "InstrumentHost.h"
#include "MuxState.h"
#include "RunState.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"

#include <algorithm>
#include <cmath>

namespace oxv {

namespace {

// TDateTime counts days, so one second is 1/86400; each delay in seconds is multiplied by this
// before it is added to a time.
constexpr double kSecond = 1.0 / 86400.0;
// Pause before a meter that failed its re-initialisation is tried again.
constexpr double kMeterRetrySeconds = 60;

// Gives the right meter only after muxState().currentMeter has been set, which tick() does before
// its steps and beginReconnect() and endReconnect() do on a change.
TEC71& currentMeter() {
    return EC71Meter(muxState().currentMeter.load());
}

std::string gl_EC71_sDev() {
    return currentMeter().sDev();
}

std::string num2(double v) {
    return RealToPointText(-2, v);
}
std::string num3(double v) {
    return RealToPointText(-3, v);
}

// The text from the first occurrence of marker on (at most 999 characters); unchanged when absent.
std::string cutAt(const std::string& text, std::string_view marker) {
    const auto p = text.find(marker);
    if (p == std::string::npos)
        return text;
    // Because cuts are applied one after another, everything still to be read must lie within 999
    // characters of the first marker.
    return text.substr(p, 999);
}

} // namespace

// The single instance is created on the first call; C++ makes that creation thread-safe.
TEC71Cycle& ec71Cycle() {
    static TEC71Cycle c;
    return c;
}

std::string TEC71Cycle::cat() const {
    return gl_EC71_sDev() + " (Cell#=" + std::to_string(muxState().cell.load()) + ")";
}

std::string TEC71Cycle::statusText() const {
    std::lock_guard lock(m_textMutex);
    return m_status;
}

std::string TEC71Cycle::lastInput() const {
    std::lock_guard lock(m_textMutex);
    return m_lastInput;
}

// Returns the walk to its starting state and forgets a reconnect in progress. The meters'
// initialised flags are left as they are, so a meter that is still offline gets a new reconnect on
// its turn.
void TEC71Cycle::reset(TDateTime programStart) {
    stateCount = 0;
    cntReadData = 0;
    CellRetryCount = 0;
    ignoreFlag = false;
    mux_LF = kNoReal;
    mux_T = kNoReal;
    m_complete = false;
    m_reconnectMeter = 0;
    m_resumeCell = 1;
    m_resumeState = muxst_SetMUX;
    m_resumeActivate = 0;
    for (int nr = 1; nr <= EC71Count(); ++nr) {
        // With retryAt cleared, no meter counts as out of use any more and its cells are no longer
        // skipped.
        EC71Meter(nr).retryAt = 0;
        EC71Meter(nr).lostAtCell = 0;
    }
    {
        std::lock_guard lock(m_textMutex);
        m_lastInput.clear();
        m_status.clear();
    }
    muxState().reset(programStart);
}

// One timer call: pick the meter, publish the status, take up a restart request, react to faults,
// then run the step that is due and the closing checks. The order matters, since both the fault
// handling and the retry between loops may replace the step that the switch then runs.
void TEC71Cycle::tick() {
    TRunState& rs = runState();
    IInstrumentHost* host = instrumentHost();
    // The busy flag goes up before the other flags are looked at (the USB tick, the device check
    // and the configuration dialog raise theirs first, then look at ours), so the EC71 step never
    // overlaps any of them.
    if (!host || EC71Count() < 1)
        return;
    TFlagScope busy(rs.ec71Busy);
    if (!rs.measuring() || rs.usbTickBusy.load())
        return;
    TMuxState& m = muxState();
    const std::lock_guard step(m.stepMutex);
    // During a reconnect the pinned meter wins over the cell's own one. When the walk waits at
    // cell 1 on meter 1 and meter 2 is being retried, the steps must still act on meter 2.
    m.currentMeter = m_reconnectMeter > 0 ? m_reconnectMeter : EC71_meterForCell(m.cell.load());
    TEC71& meter = currentMeter();
    if (dbg().bDebug_RS232.load()) {
        std::string s = gl_EC71_sDev() + " (Cell#=" + std::to_string(m.cell.load()) +
                        "): " + (meter.initialised.load() ? " Status=Online" : " Status=OFFLINE") +
                        (meter.onlineReported.load() ? "(Online)" : "(OFFLINE)") + "(#" +
                        std::to_string(meter.offlineCount.load()) + ")" +
                        "; NextState=" + MuxStateName(m.NextState.load()) +
                        "; NextActivate=" + DateTimeText(m.NextActivate.load()) +
                        "; stateCount=" + std::to_string(stateCount.load()) +
                        "; cntReadData=" + std::to_string(cntReadData.load()) +
                        "; CellRetryCount=" + std::to_string(CellRetryCount.load());
        // A carriage return would break the status line, so it is replaced by a visible character.
        for (auto& c : s)
            if (c == '\r')
                c = '\xA9';
        Trace(cat(), s, dbg().bDebug_USB_Data.load());
        std::lock_guard lock(m_textMutex);
        m_status = s;
    }
    // The status is passed on before the next check, so the display stays current while another
    // user of the devices holds the step back.
    host->setInstrumentStatus(statusText());
    if (rs.deviceAccess.load() || host->quitting())
        return;

    // Read once and used for the whole tick: the delays set below count from the start of the
    // step, not from the end of a frame exchange.
    const TDateTime now = CurrentTime();
    // A new cycle (a row start) begins between two cells, never inside the measurement of one:
    // a cell cut off would keep its relay on beside the first cell's.
    if (m_reconnectMeter == 0 && AtCellBoundary(m.NextState.load()) && m.resetRequested.exchange(false)) {
        Trace("RS232", "FORCE NEW CDM CYCLE", dbg().bDebug_RS232.load());
        m.restartCycle(now);
        // The restart may have moved the walk to a cell on another meter.
        m.currentMeter = EC71_meterForCell(m.cell.load());
        stateCount = 0;
        CellRetryCount = 0; // the faults counted belong to the cell left
    }
    m.MeasureCount = m.cell.load();
    const bool rs232 = dbg().bDebug_RS232.load();
    try {
        TEC71& current = currentMeter();
        if (!current.initialised.load() || current.nakSeen.load()) {
            // A fault starts the reconnect steps of the meter. While they run (the meter is not
            // initialised meanwhile) their own pauses hold: 3 s after closing and 5 s after
            // reopening. A meter out of use after a failed re-initialisation is left alone here:
            // its cells are skipped until its retry time (stepSetMux, retryMeterBetweenLoops).
            if (m_reconnectMeter == 0 && current.retryAt.load() == 0) {
                // The count survives the reconnect, since endReconnect() does not clear it. A cell
                // that keeps causing faults thus reaches the limit in endChecks() and is left.
                CellRetryCount = CellRetryCount + 1;
                Trace(cat(), "NACK detected; RequestReConnect", rs232);
                // With the first step due now, the port is already closed by the switch further
                // down in this same tick.
                beginReconnect(m.currentMeter.load(), now, now);
            }
            // Cleared also while a reconnect runs or the meter is out of use, so that an old NAK
            // does not start another reconnect later.
            current.nakSeen = false;
        }
        // Must come before the time check: between loops NextActivate is the start of the next
        // cycle, and a retry that is due would otherwise have to wait for it.
        retryMeterBetweenLoops(now);
        if (m.NextActivate.load() > now)
            return;
        // Fetched again because the fault handling or the retry above may have changed the current
        // meter.
        TEC71& meter = currentMeter();
        Trace(cat(), "EC71_mmTimerCallback: NextState=" + MuxStateName(m.NextState.load()), rs232);
        switch (m.NextState.load()) {
        case muxst_Wait:
            Trace(cat(), "EC71_mmTimerCallback.muxst_Wait", rs232);
            m.loopStart = now;
            // The next start is fixed at the start of a loop, so loops keep their spacing whatever
            // the cells take. With a duration of 600 s, a loop that needs 400 s is followed by 200
            // s of waiting, and one that needs 700 s by the next loop without a pause.
            m.mux_NextCycleStart = now + config().EC71_Loop_Duration * kSecond;
            Trace("EC71 (Cell#=" + std::to_string(m.cell.load()) + ")", "*** CycleStart NOW ***", rs232);
            Trace("EC71 (Cell#=" + std::to_string(m.cell.load()) + ")",
                  "  --> mux_NextCycleStart=" + DateTimeText(m.mux_NextCycleStart.load()), rs232);
            m.NextState = muxst_SetMUX;
            stateCount = 0;
            m.NextActivate = now;
            m.cell = 1;
            cntReadData = 0;
            break;
        case muxst_SetMUX:
            stepSetMux(now);
            break;
        // From here to StartMeasure each step sends one frame; an acknowledgement leads to the
        // successor named in the call, and a failure repeats the same step.
        case muxst_SendCalibrationData_Preamble:
            sendStep("SendCalibrationData.Preamble", muxst_SendCalibrationData_cal1, now);
            break;
        case muxst_SendCalibrationData_cal1:
            sendStep("SendCalibrationData.cal1", muxst_SendCalibrationData_cal2, now);
            break;
        case muxst_SendCalibrationData_cal2:
            sendStep("SendCalibrationData.cal2", muxst_SendCalibrationData_Postamble, now);
            break;
        case muxst_SendCalibrationData_Postamble:
            sendStep("SendCalibrationData.Postamble", muxst_SendMeasureData, now);
            break;
        case muxst_SendMeasureData:
            sendStep("SendMeasureData", muxst_PrepareForMeasure, now);
            break;
        case muxst_PrepareForMeasure:
            sendStep("PrepareForMeasure", muxst_GetDeviceReadySignal, now);
            break;
        case muxst_GetDeviceReadySignal:
            stepReadyOrRead(now);
            break;
        case muxst_StartSample:
            // An end marker noted for an earlier sample would make stepReadData() skip reading the
            // new answer.
            m_complete = false;
            sendStep("StartMeasure", muxst_ReadData, now);
            break;
        case muxst_ReadData:
            stepReadData(now);
            break;
        case muxst_SampleFinished:
            stepSampleFinished(now);
            break;
        case muxst_RequestReConnect: {
            // No cell stays connected while its meter is closed and reopened.
            CDM_AllCellRelaisOff();
            // Taken before closing, so that the trace names the handle that was open.
            const TComHandle h = meter.handle.load();
            meter.closePort();
            Trace(cat(), "EC71_mmTimerCallback.muxst_RequestReConnect: com_Close(" + std::to_string(h) + ")",
                  true);
            meter.initialised = false;
            meter.setStatusText("... requesting reconnect");
            m.NextState = muxst_RequestReConnect_ReOpen;
            m.NextActivate = now + 3 * kSecond;
            stateCount = 0;
            break;
        }
        case muxst_RequestReConnect_ReOpen: {
            const bool ok = meter.openPort();
            // Set whether or not the port opened; the periodic reopening in endChecks() counts
            // from here.
            meter.lastOpenTime = now;
            Trace(cat(),
                  "com_Open(" + ComPortName(meter.portField) + ") --> " + std::to_string(meter.handle.load()),
                  true);
            meter.setStatusText(ok ? "... reconnecting" : "... reconnect failed");
            // A failed open goes on to the initialisation as well; its result alone decides
            // whether the reconnect succeeded.
            m.NextState = muxst_ReInit;
            m.NextActivate = now + 5 * kSecond;
            stateCount = 0;
            break;
        }
        case muxst_ReInit: {
            Trace(cat(), "EC71_mmTimerCallback.muxst_ReInit", true);
            const int rc = meter.InitDevice(true, meter.handle.load());
            CDM_AllCellRelaisOff();
            // Only 0 counts as success. A result of 1, frames acknowledged but device data not
            // read, puts the meter out of use just like -1.
            endReconnect(rc == 0, now);
            break;
        }
        default:
            break;
        }
        // Reached only on ticks that ran a step, so the counters are not judged while a pause is
        // running.
        endChecks(now);
    } catch (const std::exception& e) {
        // An exception ends this tick but not the cycle: the next tick goes on from whatever
        // NextState was last set.
        Trace(cat(), std::string("EC71_mmTimerCallback: ") + e.what(), true);
    }
}

// Sends one frame and moves on to successor when it is acknowledged. NextState must still hold the
// calling step, because the trace texts and delays are chosen by it. On failure it stays
// unchanged, so the same frame is sent again after the delay, with stateCount telling how often.
void TEC71Cycle::sendStep(const char* frame, int successor, TDateTime now) {
    TMuxState& m = muxState();
    TEC71& meter = currentMeter();
    const TConfig& c = config();
    const int state = m.NextState.load();
    const bool rs232 = dbg().bDebug_RS232.load();
    stateCount = stateCount + 1;
    const int rc = meter.sendFrame(frame, meter.handle.load());
    const std::string f = frame;
    std::string okTrace = "EC71_mmTimerCallback." + f + " finished SUCCESS";
    std::string failTrace = "EC71_mmTimerCallback." + f + " finished FAILURE";
    double okDelay = c.EC71_Sample_Delay, failDelay = c.EC71_Sample_Delay;
    if (state == muxst_SendMeasureData) {
        okTrace = "EC71_mmTimerCallback.muxst_SendMeasureData finished SUCCESS";
        failTrace = "EC71_mmTimerCallback.muxst_SendMeasureData finished FAILURE";
    } else if (state == muxst_PrepareForMeasure) {
        okTrace = "EC71_mmTimerCallback.muxst_PrepareForMeasure(0) SUCCESS";
        failTrace = "EC71_mmTimerCallback.muxst_PrepareForMeasure FAILURE(0)";
    } else if (state == muxst_StartSample) {
        okTrace = "EC71_mmTimerCallback.muxst_StartSample, SUCCESS";
        failTrace = "EC71_mmTimerCallback.muxst_StartSample, FAILURE";
        // After StartMeasure the meter needs its own time before the first read, hence a separate
        // delay.
        okDelay = c.EC71_Sample_Read_Delay;
    }
    if (rc == 0) {
        meter.initialised = true;
        meter.setStatusText("");
        Trace(cat(), okTrace, rs232);
        m.NextActivate = now + okDelay * kSecond;
        m.NextState = successor;
        stateCount = 0;
        if (state == muxst_StartSample) {
            // A new sample starts with an empty input buffer, because stepReadData() appends to it
            // over several ticks and would otherwise evaluate the previous answer.
            cntReadData = 0;
            std::lock_guard lock(m_textMutex);
            m_lastInput.clear();
        }
    } else {
        // The count was raised on entry, so the eighth failure of one step gets here. The next
        // tick then finds the meter not initialised and starts a reconnect, unless endChecks() has
        // done so earlier by its own limit.
        if (stateCount.load() > 7)
            meter.initialised = false;
        meter.setStatusText("no response.");
        Trace(cat(), failTrace, rs232);
        m.NextActivate = now + failDelay * kSecond;
    }
}

// Decides what happens to the current cell: measure it, try its unused meter again, or pass over
// it. Only one cell is handled per call, so several skipped cells take as many ticks.
void TEC71Cycle::stepSetMux(TDateTime now) {
    TMuxState& m = muxState();
    IInstrumentHost* host = instrumentHost();
    const bool rs232 = dbg().bDebug_RS232.load();
    const int cell = m.cell.load();
    Trace(cat(), "EC71_mmTimerCallback.muxst_SetMUX", rs232);
    const int st = host->cellState(cell);
    // Only cells in state 4 or 10 that have a CO2 measurement are measured.
    const bool measures = (st == 4 || st == 10) && host->cellMeasuresCO2(cell);
    const int nr = EC71_meterForCell(cell);
    TEC71& meter = EC71Meter(nr);
    if (meter.retryAt.load() != 0 && meter.initialised.load())
        meter.retryAt = 0; // initialised again meanwhile (a calibration)
    const bool out = meter.retryAt.load() != 0;
    if (measures && out && meter.retryAt.load() <= now) {
        // The cell's meter is out of use and its retry time has come: its reconnect steps run in
        // the cell's turn, so the other meters' cells lose no time to it.
        Trace(meter.sDev(),
              "EC71_mmTimerCallback: trying the meter again (Cell#=" + std::to_string(cell) + ")", true);
        beginReconnect(nr, now, now);
        return;
    }
    if (measures && out) {
        Trace(cat(), "EC71_mmTimerCallback.muxst_SetMUX, meter out of use, cell skipped", rs232);
        // Without this, endChecks() could find the count of the cell just skipped above the limit
        // and pass over the following cell too.
        CellRetryCount = 0;
    }
    if (measures && !out) {
        CDM_SetCellRelais(cell, true);
        // The frames start only after this pause, which gives the switched connection time before
        // the meter is addressed.
        m.NextActivate = now + config().EC71_setMUX_Start_Delay * kSecond;
        m.NextState = muxst_SendCalibrationData_Preamble;
    } else {
        const int next = cell + 1;
        m.cell = next;
        Trace(cat(), "EC71_mmTimerCallback.muxst_SetMUX, switched to cell " + std::to_string(next), rs232);
        // With 12 cells, skipping cell 12 gives 13, so the walk returns to cell 1 and waits for
        // the start of the next loop. For a smaller number NextActivate is left alone, as it has
        // already passed, and the next tick looks at the next cell.
        if (next > config().Cells) {
            Trace(cat(), "EC71_mmTimerCallback.muxst_SetMUX, start new loop", rs232);
            m.cell = 1;
            Trace(cat(),
                  "*** CycleEnd, mux_NextCycleStart=" + DateTimeText(m.mux_NextCycleStart.load()) + " ***",
                  rs232);
            m.NextActivate = m.mux_NextCycleStart.load();
            m.NextState = muxst_Wait;
        } else {
            m.NextState = muxst_SetMUX;
        }
    }
    stateCount = 0;
}

// Polls for the opening marker of the measurement. A failed poll is repeated on the next tick
// without a pause, and since stateCount keeps rising, endChecks() ends the polling with a
// reconnect once EC71_maxReadData is exceeded.
void TEC71Cycle::stepReadyOrRead(TDateTime now) {
    TMuxState& m = muxState();
    TEC71& meter = currentMeter();
    stateCount = stateCount + 1;
    std::string text;
    const bool ok = meter.readFrame("<oM>", meter.handle.load(), text);
    {
        std::lock_guard lock(m_textMutex);
        m_lastInput = text;
    }
    if (ok) {
        meter.initialised = true;
        meter.setStatusText("");
        Trace(cat(), "EC71_mmTimerCallback.muxst_GetDeviceReadySignal SUCCESS", dbg().bDebug_RS232.load());
        m.NextActivate = now + config().EC71_Sample_Delay * kSecond;
        m.NextState = muxst_StartSample;
        stateCount = 0;
    } else {
        Trace(cat(), "EC71_mmTimerCallback.muxst_GetDeviceReadySignal, FAILURE", dbg().bDebug_RS232.load());
        m.NextActivate = now;
    }
}

// Works in two stages: while the end marker is absent, it appends what has arrived and comes back
// later; once it is there, it extracts conductivity and temperature, corrects them against the
// earlier values of the cell and stores them. kNoReal in lf means that no usable value was found
// and selects the retry path at the end.
void TEC71Cycle::stepReadData(TDateTime now) {
    TMuxState& m = muxState();
    TEC71& meter = currentMeter();
    IInstrumentHost* host = instrumentHost();
    const TConfig& c = config();
    const bool rs232 = dbg().bDebug_RS232.load();
    const int cell = m.cell.load();
    stateCount = stateCount + 1;
    cntReadData = cntReadData + 1;
    double lf = kNoReal, t = kNoReal;
    Trace(cat(),
          "EC71_mmTimerCallback.muxst_ReadData: cntReadData/CellRetryCount=" +
              std::to_string(cntReadData.load()) + "/" + std::to_string(CellRetryCount.load()),
          rs232);
    // Holds what earlier ticks have read of this answer, so a block arriving in pieces is
    // evaluated as a whole.
    std::string input = lastInput();
    if (!m_complete) {
        std::string text;
        m_complete = meter.readFrame("</oM>", meter.handle.load(), text);
        input += text;
        std::lock_guard lock(m_textMutex);
        m_lastInput = input;
    }
    if (!m_complete) {
        // With a limit of 20 the 21st incomplete read gives up. stateCount has risen in step with
        // cntReadData, so unless the cell has used up its retries, endChecks() starts a reconnect
        // in this same tick and its steps replace the SampleFinished set here.
        if (cntReadData.load() > c.EC71_maxReadData) {
            Trace(cat(),
                  "EC71_mmTimerCallback: EC71_cntReadData > Oxvina.EC71_maxReadData (" +
                      std::to_string(c.EC71_maxReadData) + ")",
                  rs232);
            Trace(cat(), "                      setting gl_EC71_Restart to TRUE", rs232);
            mux_LF = kNoReal;
            mux_T = kNoReal;
            m.NextState = muxst_SampleFinished;
        } else {
            m.NextActivate = now + c.EC71_Read_Delay * kSecond;
        }
        return;
    }
    TCellCO2* co2 = host->cellCO2(cell);
    if (input.find(c.EC71_DataReadyIndicator) != std::string::npos) {
        meter.initialised = true;
        meter.setStatusText("");
        Trace("EC71 (Cell#=" + std::to_string(cell) + ")",
              "EC71_mmTimerCallback.muxst_ReadData: DataReadyIndicator received", rs232);
        // The cuts follow the order of the answer: indicator, conductivity line, temperature line.
        // Each value is then the first match after its own line marker.
        std::string a = cutAt(input, c.EC71_DataReadyIndicator);
        a = cutAt(a, c.EC71_LFData_Line);
        lf = TextToReal(Between(a, c.EC71_LFData_val, "'"));
        a = cutAt(a, c.EC71_TempData_Line);
        t = TextToReal(Between(a, c.EC71_TempData_val, "'"));
    } else {
        stateCount = 0;
    }
    if (!IsNoValue(lf) && co2) {
        Trace(cat(), "EC71_mmTimerCallback.muxst_ReadData: LF=" + num2(lf) + "; T=" + num2(t), rs232);
        // A value below the accepted minimum is treated like a missing one and leads to the retry
        // below.
        if (lf < c.EC71_minLFValueAccepted) {
            lf = kNoReal;
            t = kNoReal;
        } else {
            if (ignoreFlag.load())
                Trace(cat(), "EC71_mmTimerCallback.muxst_ReadData: ignoring measure due to IgnoreFlag",
                      rs232);
            const double last = co2->lastLF.load();
            // Once LF_0 is set, a reading may not rise above the last stored one: with last = 10.2
            // a reading of 10.5 is stored as 10.2. The check of last against the minimum keeps an
            // unusable earlier value from being taken over.
            if (c.EC71_correctLFValues && co2->LF_0.load() >= 0 && last >= c.EC71_minLFValueAccepted &&
                last < lf) {
                Trace(cat(), "LF-Correction: mux_LF / lastLF = " + num3(lf) + " / " + num3(last), true);
                lf = last;
                Trace(cat(), "               mux_LF set to " + num3(lf), true);
            }
            const int nStart = std::clamp(c.EC71_NrStartValues, 1, 10);
            // A negative LF_0 means that the start value is not yet known. With nStart = 3 the
            // first three readings go to index 0 to 2, and the third one triggers the evaluation.
            if (co2->LF_0.load() < 0 && co2->startValueCount < nStart) {
                const int count = co2->startValueCount.load() + 1;
                co2->startValueCount = count;
                co2->startValues[static_cast<std::size_t>(count - 1)] = lf;
                if (count >= nStart) {
                    const double lf0 = evaluateStartValues(cell);
                    co2->LF_0 = lf0;
                    host->setRowLF0(cell, lf0);
                }
            } else {
                int k = co2->startValueCount.load() + 1;
                // The arrays hold ten entries. The eleventh reading drops the oldest and moves the
                // others down by one; both arrays move together, so a gradient stays at the index
                // of its reading.
                if (k > 10) {
                    for (std::size_t i = 1; i < 10; ++i) {
                        co2->startValues[i - 1] = co2->startValues[i].load();
                        co2->gradients[i - 1] = co2->gradients[i].load();
                    }
                    k = 10;
                }
                co2->startValueCount = k;
                // Stored before the check for steep drops, so the history keeps the reading even
                // when that check replaces the value passed on.
                co2->startValues[static_cast<std::size_t>(k - 1)] = lf;
                if (k > 1 && c.EC71_DeepDiveFactor > 0) {
                    // Days times 1440 gives minutes, so the gradient is the change per minute;
                    // equal times give 0 instead of a division by zero.
                    const double minutes = (now - co2->lastLFTime.load()) * 1440.0;
                    const double gradient = minutes != 0 ? (lf - last) / minutes : 0.0;
                    co2->gradients[static_cast<std::size_t>(k - 1)] = gradient;
                    Trace(cat(), "LF-Correction (DeepDive): Gradient = " + num3(gradient), true);
                    // Only drops count. From 10.0 to 9.0 within 2 minutes the gradient is -0.5;
                    // with a factor of 0.5 that reaches the threshold and the last value is kept.
                    if (gradient <= -std::abs(static_cast<double>(c.EC71_DeepDiveFactor))) {
                        Trace(cat(),
                              "LF-Correction (DeepDive): mux_LF / lastLF = " + num3(lf) + " / " + num3(last),
                              true);
                        lf = last;
                        Trace(cat(), "               mux_LF set to " + num3(lf), true);
                    }
                }
            }
            co2->LF = lf;
            co2->T = t;
            // The value stored here, after all corrections, is what the next reading of this cell
            // is compared with.
            co2->lastLF = lf;
            co2->lastLFTime = now;
            const int st = host->cellState(cell);
            host->setValuesChanged(st == 4 || st == 10);
            Trace(cat(), "EC71_mmTimerCallback.muxst_ReadData: effective LF=" + num2(lf) + "; T=" + num2(t),
                  rs232);
            m.NextActivate = now + c.EC71_Sample_Delay * kSecond;
            m.NextState = muxst_SampleFinished;
            stateCount = 0;
            m_complete = false;
            CDM_SetCellRelais(cell, false);
        }
    } else {
        lf = kNoReal;
        t = kNoReal;
    }
    mux_LF = lf;
    mux_T = t;
    if (IsNoValue(lf)) {
        if (CellRetryCount.load() <= c.EC71_maxRetryCell) {
            m.NextActivate = now;
            // The cell is measured again from the first frame. Its relay is still on, so the step
            // that switches it and its pause are not needed.
            m.NextState = muxst_SendCalibrationData_Preamble;
            stateCount = 0;
            m_complete = false;
        } else {
            Trace(cat(),
                  "EC71_mmTimerCallback.muxst_ReadData: EXIT due to no valid data after reaching "
                  "EC71_maxRetryCell (" +
                      std::to_string(c.EC71_maxRetryCell) + ")",
                  rs232);
            Trace(cat(),
                  "EC71_mmTimerCallback.muxst_ReadData: CellRetryCount=" +
                      std::to_string(CellRetryCount.load()) + "; IgnoreFlag set for next cell",
                  rs232);
            ignoreFlag = true;
            stateCount = 0;
            CDM_SetCellRelais(cell, false);
            m.NextActivate = now;
            m.NextState = muxst_SampleFinished;
        }
    }
    // Comes last and replaces the successor chosen above: once a fault has been counted for this
    // cell, a complete answer ends in SampleFinished, with or without a usable value.
    if (CellRetryCount.load() > 0) {
        Trace(cat(), "EC71_mmTimerCallback.muxst_ReadData: CellRetryCount > 0; IgnoreFlag set for next cell",
              rs232);
        ignoreFlag = true;
        stateCount = 0;
        CDM_SetCellRelais(cell, false);
        m.NextActivate = now;
        m.NextState = muxst_SampleFinished;
    }
}

// Tells the meter that the sample is over and moves on once this is acknowledged. The relay goes
// off either way, so a meter that stays silent does not keep the cell connected while the frame is
// repeated.
void TEC71Cycle::stepSampleFinished(TDateTime now) {
    TMuxState& m = muxState();
    TEC71& meter = currentMeter();
    const int cell = m.cell.load();
    cntReadData = 0;
    stateCount = stateCount + 1;
    const int rc = meter.sendFrame("MeasureFinished", meter.handle.load());
    CDM_SetCellRelais(cell, false);
    if (rc == 0) {
        meter.initialised = true;
        meter.setStatusText("");
        Trace(cat(), "EC71_mmTimerCallback.muxst_SampleFinished SUCCESS", dbg().bDebug_RS232.load());
        // Must be asked before nextCell(), which sets the count to 0.
        if (CellRetryCount.load() == 0)
            ignoreFlag = false;
        nextCell(now);
    } else {
        if (stateCount.load() > 7)
            meter.initialised = false;
        meter.setStatusText("no response.");
        m.NextActivate = now + config().EC71_Read_Delay * kSecond;
    }
}

// Saves the position of the walk and hands the following ticks to the reconnect steps for meter
// nr, the first of them due at firstStep. It must not be called while a reconnect is running,
// since the saved wait would be replaced by the position of a reconnect step; the callers make
// sure of that.
void TEC71Cycle::beginReconnect(int nr, TDateTime now, TDateTime firstStep) {
    TMuxState& m = muxState();
    const int st = m.NextState.load();
    // Between loops the walk goes on with its wait; from any other step the cell is measured
    // from the start (or skipped when the meter stays out of use).
    m_resumeCell = m.cell.load();
    m_resumeState = st == muxst_Wait ? muxst_Wait : muxst_SetMUX;
    m_resumeActivate = st == muxst_Wait ? m.NextActivate.load() : now;
    m_reconnectMeter = nr;
    m.currentMeter = nr;
    TEC71& meter = EC71Meter(nr);
    // Only the first failure notes the cell. A later attempt on a meter already out of use keeps
    // it, so the loss message names the cell where the trouble began.
    if (meter.retryAt.load() == 0)
        meter.lostAtCell = m_resumeCell;
    m.NextState = muxst_RequestReConnect;
    m.NextActivate = firstStep;
    stateCount = 0;
}

// Notes the outcome for the meter and puts the walk back to the position saved by
// beginReconnect(), in both cases.
void TEC71Cycle::endReconnect(bool ok, TDateTime now) {
    TMuxState& m = muxState();
    TEC71& meter = currentMeter();
    if (ok) {
        meter.initialised = true;
        meter.setStatusText("");
        // The exchange returns the former time, so the message appears only for a meter that had
        // been out of use, not after each periodic reopening.
        if (meter.retryAt.exchange(0) != 0)
            Trace(meter.sDev(), "EC71_mmTimerCallback: the meter answers again; its cells are measured again",
                  true);
    } else {
        meter.initialised = false;
        meter.setStatusText("... initialize failed");
        meter.offlineCount = meter.offlineCount + 1;
        // A failed re-initialisation puts the meter out of use: its cells are skipped and the
        // other meters' cells measured on their normal cycle; it is tried again after the pause.
        const TDateTime retry = now + kMeterRetrySeconds * kSecond;
        meter.retryAt = retry;
        Trace(meter.sDev(),
              "EC71_mmTimerCallback: the meter does not answer; its cells are skipped, next attempt at " +
                  DateTimeText(retry),
              true);
    }
    m_reconnectMeter = 0;
    m.cell = m_resumeCell;
    m.NextState = m_resumeState;
    // An interrupted wait keeps its old end, so a retry between loops does not shift the start of
    // the next cycle unless the reconnect itself lasts longer.
    m.NextActivate = m_resumeState == muxst_Wait ? m_resumeActivate : now;
    // The meter just handled need not be the one that serves the cell at which the walk resumes.
    m.currentMeter = EC71_meterForCell(m_resumeCell);
    stateCount = 0;
}

// Uses the idle time between loops to try meters that are out of use. It starts at most one
// reconnect per call; further meters that are due follow after that one has ended, because
// m_reconnectMeter blocks the search until then.
void TEC71Cycle::retryMeterBetweenLoops(TDateTime now) {
    TMuxState& m = muxState();
    if (m_reconnectMeter != 0 || m.NextState.load() != muxst_Wait)
        return;
    for (int nr = 1; nr <= EC71Count(); ++nr) {
        TEC71& meter = EC71Meter(nr);
        const TDateTime at = meter.retryAt.load();
        if (at == 0 || at > now)
            continue;
        // The meter was initialised by other means in the meantime, so clearing its retry time is
        // enough to have its cells measured again.
        if (meter.initialised.load()) {
            meter.retryAt = 0;
            continue;
        }
        Trace(meter.sDev(), "EC71_mmTimerCallback: trying the meter again between loops", true);
        beginReconnect(nr, now, now);
        return;
    }
}

// Leaves the current cell and clears the counts that belong to it. After the last cell the walk
// waits at cell 1 for the start time fixed by the Wait step.
void TEC71Cycle::nextCell(TDateTime) {
    TMuxState& m = muxState();
    const int cell = m.cell.load();
    stateCount = 0;
    CellRetryCount = 0;
    if (cell < config().Cells) {
        m.cell = cell + 1;
        m.NextState = muxst_SetMUX;
    } else {
        m.NextState = muxst_Wait;
        m.NextActivate = m.mux_NextCycleStart.load();
        m.cell = 1;
        Trace(cat(), "*** CycleEnd, mux_NextCycleStart=" + DateTimeText(m.mux_NextCycleStart.load()) + " ***",
              dbg().bDebug_RS232.load());
    }
}

// Applies the limits after each step, in this order: leave a cell with too many faults, reconnect
// after too many attempts at one step, reconnect periodically. The first check clears stateCount,
// so it excludes the second one in the same tick.
void TEC71Cycle::endChecks(TDateTime now) {
    TMuxState& m = muxState();
    TEC71& meter = currentMeter();
    const TConfig& c = config();
    const bool rs232 = dbg().bDebug_RS232.load();
    if (m_reconnectMeter != 0) {
        // The reconnect steps run to their end; the checks below apply to the measuring steps.
        Trace(cat(),
              "EC71_mmTimerCallback.@Exit: NextState=" + MuxStateName(m.NextState.load()) +
                  "; NextActivate=" + DateTimeText(m.NextActivate.load()),
              rs232);
        return;
    }
    // With a limit of 3 the fourth fault makes the walk go on to the next cell.
    if (CellRetryCount.load() > c.EC71_maxRetryCell) {
        stateCount = 0;
        CellRetryCount = 0;
        Trace(cat(), "Force switch to next cell", rs232);
        // Has to come before nextCell(), which changes the cell number needed here.
        CDM_SetCellRelais(m.cell.load(), false);
        nextCell(now);
    }
    if (stateCount.load() > c.EC71_maxReadData) {
        Trace(cat(),
              "EC71_mmTimerCallback: EC71_mmT/EC71_Restart: stateCount=" + std::to_string(stateCount.load()),
              true);
        CDM_SetCellRelais(m.cell.load(), false);
        // The reconnect keeps the pause that the step has just set. The raised count below makes
        // sure that a cell which stalls again and again is finally left.
        beginReconnect(m.currentMeter.load(), now, m.NextActivate.load());
        stateCount = 0;
        CellRetryCount = CellRetryCount + 1;
    }
    // Zero seconds switches the periodic reopening off. The small tolerance absorbs rounding in
    // the day fractions, so that a tick falling exactly on the interval is not missed. The fault
    // count is not raised, since nothing has failed; a cell that was interrupted is measured again
    // from its start.
    if (m_reconnectMeter == 0 && meter.retryAt.load() == 0 && c.EC71_COM_ReOpen_sec > 0 &&
        (now - meter.lastOpenTime.load()) * 86400.0 >= c.EC71_COM_ReOpen_sec - 1e-6) {
        // Moved on at once, so that the interval starts anew before the port is really reopened.
        meter.lastOpenTime = now;
        Trace(gl_EC71_sDev(), "EC71_mmTimerCallback: periodical EC71-Restart initiated", true);
        CDM_SetCellRelais(m.cell.load(), false);
        beginReconnect(m.currentMeter.load(), now, now + 5 * kSecond);
        stateCount = 0;
    }
    Trace(cat(),
          "EC71_mmTimerCallback.@Exit: NextState=" + MuxStateName(m.NextState.load()) +
              "; NextActivate=" + DateTimeText(m.NextActivate.load()),
          rs232);
}

// Returns the largest start value that does not lie too far above the smallest one, or kNoReal
// without a CO2 record. For 10, 10.2 and 15 with the limit at 11, the 15 is replaced by 10 and the
// result is 10.2.
double TEC71Cycle::evaluateStartValues(int cell) {
    IInstrumentHost* host = instrumentHost();
    TCellCO2* co2 = host ? host->cellCO2(cell) : nullptr;
    if (!co2)
        return kNoReal;
    const int n = std::clamp(config().EC71_NrStartValues, 1, 10);
    const std::string category = cat();
    const bool on = dbg().bDebug_USB.load();
    auto list = [&] {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += RealToPointText(3, co2->startValues[static_cast<std::size_t>(i)]) + ", ";
        return s;
    };
    double mn = 1000, mx = 0;
    for (int i = 0; i < n; ++i) {
        mn = std::min(mn, co2->startValues[static_cast<std::size_t>(i)].load());
        mx = std::max(mx, co2->startValues[static_cast<std::size_t>(i)].load());
    }
    Trace(category, "Initial StartValues: " + list(), on);
    const double limit = (1 + config().EC71_LF0_PrzDiff / 100) * mn;
    if (mx >= limit) {
        mx = 0;
        for (int i = 0; i < n; ++i) {
            std::atomic<double>& v = co2->startValues[static_cast<std::size_t>(i)];
            if (v.load() > limit)
                v = mn;
            mx = std::max(mx, v.load());
        }
        Trace(category, "Corrected StartValues: " + list(), on);
    }
    Trace(category, "--> LF_0: " + RealToPointText(3, mx), on);
    return mx;
}

// Opens and initialises each meter before the cycle runs and returns how many answered. A failed
// attempt closes the port, so the next of the three attempts starts with a fresh open.
int TEC71Cycle::startupCheck() {
    int answered = 0;
    IInstrumentHost* host = instrumentHost();
    for (int nr = 1; nr <= EC71Count(); ++nr) {
        TEC71& meter = EC71Meter(nr);
        muxState().currentMeter = nr;
        bool ok = false;
        for (int attempt = 1; attempt <= 3 && !ok; ++attempt) {
            CDM_AllCellRelaisOff();
            if (meter.handle.load() == kInvalidComHandle)
                meter.openPort();
            ok = meter.handle.load() != kInvalidComHandle && meter.InitDevice(true, meter.handle.load()) == 0;
            if (!ok)
                meter.closePort();
        }
        if (ok) {
            ++answered;
            meter.initialised = true;
            // Marks the connection as already known, so metersInError() does not announce it; in
            // the other branch the operator is told here, and the cleared flag prevents a second
            // message about a loss.
            meter.onlineReported = true;
            meter.lastOpenTime = CurrentTime();
        } else {
            const std::string text = NoSerialResponseText(meter.portField);
            meter.initialised = false;
            meter.onlineReported = false;
            meter.setStatusText(text);
            if (host)
                host->postMessage(text);
        }
    }
    muxState().currentMeter = 1;
    return answered;
}

// Meant to be called repeatedly: each call raises the count of an offline meter. With a limit of
// 2, and no count from a failed reconnect, the second call names it. The name is returned on each
// further call while the meter stays offline, but the message is posted only when onlineReported
// changes.
std::string TEC71Cycle::metersInError() {
    IInstrumentHost* host = instrumentHost();
    const int n = EC71Count();
    std::string names;
    for (int nr = 1; nr <= n; ++nr) {
        TEC71& meter = EC71Meter(nr);
        std::string message;
        if (meter.initialised.load()) {
            if (!meter.onlineReported.load()) {
                message = FormatText("uMain", "ConnectionUp_CO2", "Connection to CO2-Device established !",
                                     meter.sDev());
                meter.onlineReported = true;
                meter.offlineCount = 0;
            }
        } else {
            meter.offlineCount = meter.offlineCount + 1;
            if (meter.offlineCount.load() >= config().EC71_maxOfflineCount) {
                names += (names.empty() ? "" : ", ") + (n == 1 ? std::string("EC71") : meter.sDev());
                if (meter.onlineReported.load()) {
                    // Falls back to the cell of the walk when no reconnect has noted one.
                    const int at = meter.lostAtCell.load();
                    message = FormatText("uMain", "ConnectionDown_CO2", "Connection to CO2-Device lost !",
                                         meter.sDev(),
                                         "Cell#=" + std::to_string(at > 0 ? at : muxState().cell.load()));
                    meter.onlineReported = false;
                }
            }
        }
        if (!message.empty()) {
            if (host)
                host->postMessage(message);
            Trace(meter.sDev(), message, true);
        }
    }
    return names;
}

void TEC71Cycle::shutdown() {
    for (int nr = 1; nr <= EC71Count(); ++nr)
        EC71Meter(nr).closePort();
}

} // namespace oxv
