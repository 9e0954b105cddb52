/*
 * Measures the cells one after another with a conductivity meter on a serial port, as a state
 * machine driven by a timer. Each tick holds the step mutex, looks at the step and due time kept
 * in the shared mux state, does at most one step and sets what follows. A measured cell passes
 * through SetMUX, StartSample, ReadDisplay and ReadData; after the last cell the machine rests in
 * Wait until the next loop is due. Results go to the cell's CO2 record through the instrument
 * host, which has to exist before a tick does anything. Too many empty reads put the meter
 * offline, and the ticks then run the reconnect steps until it answers.
 */
#include "CdmCycle.h"

#include "CdmParse.h"
#include "Config.h"
#include "InstrumentHost.h"
#include "MuxState.h"
#include "RunState.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"

#include <cmath>

namespace oxv {

namespace {

// Times are counted in days, so a delay in seconds is multiplied by this before it is added: 60
// seconds become 60 / 86400 = 0.000694 days.
constexpr double kSecond = 1.0 / 86400.0;

void trace(const std::string& text) {
    Trace("RS232", text, dbg().bDebug_RS232.load());
}

// Asked again before each step of a cell, because its state can change during the delays between
// the ticks.
bool qualifies(int state) {
    return state == 3 || state == 4 || state == 5 || state == 10;
}

std::string num2(double v) {
    return RealToPointText(-2, v);
}

} // namespace

std::string NoSerialResponseText(const std::string& portField) {
    return FormatText("uMain", "NoSerialResponse", "No response from serial device COM%s !", Trim(portField));
}

TCdmCycle& cdm() {
    static TCdmCycle c;
    return c;
}

std::string TCdmCycle::lastInput() const {
    std::lock_guard lock(m_textMutex);
    return m_lastInput;
}

// The handle is taken out by exchange before the port is closed, so the member never holds a
// handle that is already closed.
void TCdmCycle::reset(TDateTime programStart) {
    const TComHandle h = hWinSIO.exchange(kInvalidComHandle);
    if (h != kInvalidComHandle)
        com_Close(h);
    online = false;
    onlineReported = false;
    emptyReads = 0;
    RetryCount = 0;
    mux_LF = kNoReal;
    mux_T = kNoReal;
    {
        std::lock_guard lock(m_textMutex);
        m_lastInput.clear();
    }
    muxState().reset(programStart);
}

// The result of the write is not looked at: a meter that did not get the command shows up later as
// an empty read.
void TCdmCycle::writeCommand(const std::string& stored) {
    com_Write(hWinSIO.load(), DecodeEscapes(stored));
}

std::string TCdmCycle::statusText() const {
    const TMuxState& m = muxState();
    std::string s = "CDM: " + std::string(online.load() ? " Status=Online" : " Status=OFFLINE") +
                    "; NextState=" + MuxStateName(m.NextState.load()) +
                    "; NextActivate=" + DateTimeText(m.NextActivate.load()) +
                    "; Cell=" + std::to_string(m.cell.load()) + "; LastInput={" + lastInput() +
                    "}; hWinSIO=" + std::to_string(hWinSIO.load());
    // The meter's answer may contain carriage returns; they are replaced so that the status stays
    // on one line.
    for (auto& c : s)
        if (c == '\r')
            c = '\xA9';
    return s;
}

void TCdmCycle::tick() {
    TRunState& rs = runState();
    IInstrumentHost* host = instrumentHost();
    if (!host)
        return;
    // The busy flag goes up before the run flags are looked at. The configuration dialog, the
    // device check and the quit paths lower or raise theirs first and then wait for ours, so
    // either this tick sees their flag and leaves, or they see ours and wait for the step.
    TFlagScope busy(rs.cdmBusy);
    if (!rs.callbacksMayWork() || host->quitting())
        return;
    TMuxState& m = muxState();
    const std::lock_guard step(m.stepMutex);
    // Read once, so that the due times set in this tick count from the same moment, even when the
    // step itself sleeps.
    const TDateTime now = CurrentTime();
    // A new cycle (a row start, the meter answering again) begins between two cells, never inside
    // the measurement of one: a cell cut off would keep its relay on beside the first cell's.
    if (AtCellBoundary(m.NextState.load()) && m.resetRequested.exchange(false)) {
        // The boundary test stands first in the condition: in the middle of a cell the exchange is
        // not reached, so the request stays raised for a later tick.
        Trace("RS232", "FORCE NEW CDM CYCLE", dbg().bDebug_RS232.load());
        resetCycle(now);
    }
    // An exception ends only this tick. A step that throws before it has set NextState is tried
    // again by a later tick.
    try {
        // While the meter is offline only the three reconnect steps may run. Any other step is
        // replaced by the reconnect request, and a due time left by the interrupted cycle does not
        // hold it up.
        if (!online.load()) {
            const int st = m.NextState.load();
            if (st != muxst_TestReConnect && st != muxst_ReConnected && st != muxst_RequestReConnect)
                m.NextState = muxst_RequestReConnect;
            m.NextActivate = now;
        }
        if (dbg().bDebug_USB_Data.load()) {
            const std::string s = statusText();
            host->setInstrumentStatus(s);
            Trace("RS232", s, true);
        }
        trace("cdm_mmTimerCallback, Cell=" + std::to_string(m.cell.load()) +
              ", NextState=" + MuxStateName(m.NextState.load()));
        // A step that is not due leaves the state as it is, and the next tick looks again.
        if (m.NextActivate.load() <= now) {
            const int cell = m.cell.load();
            const TConfig& c = config();
            switch (m.NextState.load()) {
            case muxst_Wait:
                trace("cdm_mmTimerCallback.muxst_Wait");
                // The next start is counted from this start, not from the end of the walk. With a
                // loop duration of 600 s and a walk of 400 s, Wait lasts 200 s; if the walk takes
                // 700 s, the due time has already passed and the new loop begins with the next
                // tick.
                m.loopStart = now;
                m.mux_NextCycleStart = now + c.CDM_MUX_Loop_Duration * kSecond;
                trace("*** CycleStart NOW ***");
                trace("mux_NextCycleStart=" + DateTimeText(m.mux_NextCycleStart.load()));
                m.NextState = muxst_SetMUX;
                m.NextActivate = now;
                m.cell = 1;
                break;
            case muxst_SetMUX:
                stepSetMux(now);
                break;
            case muxst_StartSample:
                trace("cdm_mmTimerCallback.muxst_StartSample, Cell=" + std::to_string(cell));
                if (qualifies(host->cellState(cell))) {
                    writeCommand(c.CDM_Cmd_Sample);
                    m.NextActivate = now + c.CDM_Sample_ReadDisplay_Delay * kSecond;
                    // Reset here and not in ReadDisplay: a retry goes back to ReadDisplay, so a
                    // reset there would keep the count from ever reaching its limit.
                    RetryCount = 0;
                    m.NextState = muxst_ReadDisplay;
                } else {
                    // The cell number stays, so stepSetMux tests this cell once more and moves on
                    // if it still does not qualify.
                    m.NextState = muxst_SetMUX;
                }
                break;
            case muxst_ReadDisplay:
                trace("cdm_mmTimerCallback.muxst_ReadDisplay, Cell=" + std::to_string(cell));
                if (qualifies(host->cellState(cell))) {
                    // The flush comes before the command, so that old bytes do not mix with the
                    // answer; after it, the flush could discard the answer's first bytes.
                    com_Flush(hWinSIO.load());
                    writeCommand(c.CDM_Cmd_ReadDisplay);
                    m.NextActivate = now + c.CDM_ReadDisplay_Read_Delay * kSecond;
                    m.NextState = muxst_ReadData;
                } else {
                    m.NextState = muxst_SetMUX;
                }
                break;
            case muxst_ReadData:
                trace("cdm_mmTimerCallback.muxst_ReadData, Cell=" + std::to_string(cell));
                if (!qualifies(host->cellState(cell)))
                    m.NextState = muxst_SetMUX;
                else
                    stepReadData(now);
                break;
            case muxst_TestReConnect: {
                bool ok = false;
                // Read directly and not through CDM_comRead, which would set the meter online
                // itself and request a new cycle. Any byte counts as an answer; its content is not
                // checked.
                const std::string s = com_Read(hWinSIO.load(), ok);
                {
                    std::lock_guard lock(m_textMutex);
                    m_lastInput = s;
                }
                trace("Oxvina.comRead returns *" + s + "*");
                m.NextState = s.empty() ? muxst_RequestReConnect : muxst_ReConnected;
                m.NextActivate = now + 50 * kSecond;
                break;
            }
            case muxst_ReConnected:
                // The meter answered the reconnect: tell the operator, who was told of the loss (the
                // read bookkeeping of CDM_comRead never sees this answer).
                if (!online.exchange(true)) {
                    Trace("RS232", "CDM_comRead has contact again", true);
                    host->postMessage(
                        LookupText("uMain", "CDM_Online", "Connection to CDM-Device established again !"));
                }
                // The interrupted loop is not continued: Wait is due at once and starts a full
                // loop from cell 1.
                m.cell = 1;
                m.NextState = muxst_Wait;
                m.NextActivate = now;
                m.mux_NextCycleStart = now;
                break;
            case muxst_RequestReConnect: {
                const std::string name = ComPortName(c.CDM_Port.port);
                // A port that is still open is kept and only set up again. After deviceCheck has
                // closed it, this step opens it anew.
                if (hWinSIO.load() == kInvalidComHandle) {
                    hWinSIO = com_Open(name);
                    trace("com_Open(" + name + ")");
                }
                trace("hWinSIO=" + std::to_string(hWinSIO.load()));
                com_Set(hWinSIO.load(), c.CDM_Port.baud, c.CDM_Port.dataBits, c.CDM_Port.stopBits,
                        ComParityCode(c.CDM_Port.parity));
                com_Flush(hWinSIO.load());
                writeCommand(c.CDM_Cmd_Init);
                m.NextState = muxst_TestReConnect;
                m.NextActivate = now + 50 * kSecond;
                break;
            }
            default:
                break;
            }
        }
    } catch (const std::exception& e) {
        Trace("RS232", std::string("cdm_mmTimerCallback: ") + e.what(), true);
    }
}

// Looks at one cell per call. A cell that qualifies and measures CO2 gets its relay and a settling
// delay before the sample; otherwise only the cell number moves on, and the unchanged step and due
// time let the next tick test the next cell.
void TCdmCycle::stepSetMux(TDateTime now) {
    TMuxState& m = muxState();
    IInstrumentHost* host = instrumentHost();
    const int cell = m.cell.load();
    trace("cdm_mmTimerCallback.muxst_SetMUX, Cell=" + std::to_string(cell));
    if (qualifies(host->cellState(cell)) && host->cellMeasuresCO2(cell)) {
        CDM_SetCellRelais(cell, true);
        m.NextActivate = now + config().CDM_MUX_Sample_Delay * kSecond;
        m.NextState = muxst_StartSample;
        return;
    }
    const int next = cell + 1;
    m.cell = next;
    trace("cdm_mmTimerCallback.muxst_SetMUX, switched to cell " + std::to_string(next));
    // With 10 cells, skipping cell 10 gives 11, which is past the end: the number returns to 1 and
    // the machine waits for the next loop start.
    if (next > config().Cells) {
        trace("cdm_mmTimerCallback.muxst_SetMUX, start new loop");
        m.cell = 1;
        trace("*** CycleEnd, mux_NextCycleStart=" + DateTimeText(m.mux_NextCycleStart.load()) + " ***");
        m.NextActivate = m.mux_NextCycleStart.load();
        m.NextState = muxst_Wait;
    }
}

// Collects the whole answer, parses it, stores the values in the cell's record and then decides
// between a retry and the next cell.
void TCdmCycle::stepReadData(TDateTime now) {
    TMuxState& m = muxState();
    IInstrumentHost* host = instrumentHost();
    const TConfig& c = config();
    const int cell = m.cell.load();
    mux_LF = kNoReal;
    std::string text;
    // This delay is in milliseconds, unlike the cycle's other delays, which are in seconds and
    // multiplied by kSecond.
    const int pause = static_cast<int>(std::lround(c.CDM_Read_Delay));
    // An answer may arrive in pieces, so reading goes on until a read after the pause comes back
    // empty. That closing read also counts in emptyReads: with a limit of 5, one good answer
    // leaves 1, and five silent attempts after it make 6 and put the meter offline.
    for (;;) {
        const std::string s = CDM_comRead();
        text += s;
        clock().sleepMs(pause);
        if (s.empty())
            break;
    }
    {
        std::lock_guard lock(m_textMutex);
        m_lastInput = text;
    }
    trace("cdm_mmTimerCallback.muxst_ReadData, Data read *" + text + "*");
    const TCdmReading r = CDM_ParseDisplay(text);
    trace("cdm_mmTimerCallback.muxst_ReadData, mux_sLF/T=" + r.sLF + "/" + r.sT);
    mux_LF = r.LF;
    mux_T = r.T;
    trace("cdm_mmTimerCallback.muxst_ReadData, mux_LF/mux_T=" + num2(r.LF) + "/" + num2(r.T));
    TCellCO2* co2 = host->cellCO2(cell);
    const int state = host->cellState(cell);
    // The temperature is stored even when the conductivity is unreadable and the display is read
    // again. Without a record for the cell the reading stays in mux_LF and mux_T only.
    if (co2 && !IsNoValue(r.T))
        co2->T = r.T;
    if (co2 && !IsNoValue(r.LF)) {
        // For example, a raw value of 10 with cell constant 1 and resistance 10 gives 10 / (1 -
        // 0.1) = 11.11.
        double lfc = CDM_CorrectLF(r.LF, co2->CellConstant, co2->Resistance);
        const double last = co2->lastLF.load();
        if ((state == 4 || state == 10) && last > 0 && !IsNoValue(lfc)) {
            // Only a rise is limited, and it is relative: with LF_upIgnore 0.05 and a last value
            // of 2.0, a new 2.2 is a change of 0.1 and 2.0 is stored instead. The condition last >
            // 0 also prevents a division by zero and lets a first reading through.
            const double change = (lfc - last) / last;
            if (change > c.LF_upIgnore) {
                Trace("CO2",
                      "Setting LF of cell " + std::to_string(cell) + " from " + RealToPointText(-3, lfc) +
                          " to " + RealToPointText(-3, last) + " due to LF_upIgnore",
                      dbg().bDebug_Cells.load());
                lfc = last;
            }
        }
        co2->LF = lfc;
        co2->lastLF = lfc;
        trace("cdm_mmTimerCallback.muxst_ReadData, mux_LF recalc=" + num2(lfc));
        // The first conductivity of a started cell is its start conductivity: the CO2 of the cell
        // is the loss against it, and without it no CO2 value could ever be formed on this path.
        // The row takes its copy with its next slot (a tick never waits for the row list: a row
        // start holds it while it waits for the tick to end).
        if ((state == 4 || state == 10) && co2->LF_0.load() < 0 && !IsNoValue(lfc) && lfc >= 0) {
            // A negative LF_0 means not set yet. Once a value of zero or more is stored, later
            // readings leave it alone.
            co2->LF_0 = lfc;
            Trace("CO2", "LF_0 of cell " + std::to_string(cell) + " set to " + RealToPointText(-3, lfc),
                  dbg().bDebug_Cells.load());
        }
    }
    // Called with false as well. State 3 is measured and stored but does not report changed
    // values.
    host->setValuesChanged(!IsNoValue(r.LF) && (state == 4 || state == 5 || state == 10));
    if (IsNoValue(r.LF)) {
        // With 2 retries allowed, the counts 1 and 2 go back to ReadDisplay and 3 gives up, so the
        // display is read three times at most. During a retry the relay stays on and the due time
        // is not moved, so the next tick repeats the command.
        RetryCount = RetryCount + 1;
        if (RetryCount.load() <= c.CDM_ReadDisplay_Retries) {
            trace("cdm_mmTimerCallback.muxst_ReadData, bad mux_LF received, RetryCount=" +
                  std::to_string(RetryCount.load()));
            m.NextState = muxst_ReadDisplay;
            return;
        }
        trace("cdm_mmTimerCallback.muxst_ReadData, bad mux_LF received, max RetryCount reached");
        CDM_SetCellRelais(cell, false);
        nextCellAfterRead(now);
        return;
    }
    // The relay goes off before the cell number moves on, so that this cell is not still connected
    // when the next one is switched on.
    CDM_SetCellRelais(cell, false);
    nextCellAfterRead(now);
}

// The next cell is due at once, as the due time is left unchanged; after the last cell the loop
// rests until its planned start.
void TCdmCycle::nextCellAfterRead(TDateTime) {
    TMuxState& m = muxState();
    const int cell = m.cell.load();
    if (cell < config().Cells) {
        m.cell = cell + 1;
        m.NextState = muxst_SetMUX;
    } else {
        m.NextState = muxst_Wait;
        m.NextActivate = m.mux_NextCycleStart.load();
        m.cell = 1;
        trace("*** CycleEnd, mux_NextCycleStart=" + DateTimeText(m.mux_NextCycleStart.load()) + " ***");
    }
}

// Empty reads are counted only while online, and a single non-empty read clears the count. The
// port stays open when contact is lost; deviceCheck closes it later.
std::string TCdmCycle::CDM_comRead() {
    bool ok = false;
    const std::string s = com_Read(hWinSIO.load(), ok);
    IInstrumentHost* host = instrumentHost();
    if (!s.empty()) {
        emptyReads = 0;
        if (!online.load()) {
            online = true;
            Trace("RS232", "CDM_comRead has contact again", true);
            if (host)
                host->postMessage(
                    LookupText("uMain", "CDM_Online", "Connection to CDM-Device established again !"));
            CDM_ForceNewCycle();
        }
    } else if (online.load()) {
        emptyReads = emptyReads + 1;
        if (emptyReads.load() > config().CDM_maxEmptyReads) {
            online = false;
            Trace("RS232", "CDM_comRead fails", true);
            if (host)
                host->postMessage(LookupText("uMain", "CDM_Offline", "Connection to CDM-Device lost !"));
        }
    }
    return s;
}

void TCdmCycle::resetCycle(TDateTime now) {
    muxState().restartCycle(now);
}

void TCdmCycle::CDM_ForceNewCycle() {
    // Never waits and never touches the cycle itself (a row start calls it from the GUI thread,
    // CDM_comRead from inside a step): the running cycle's tick starts the new cycle at its next
    // cell boundary.
    Trace("RS232", "TRYING TO FORCE NEW CDM CYCLE", dbg().bDebug_RS232.load());
    muxState().resetRequested = true;
}

bool TCdmCycle::startupCheck() {
    const TConfig& c = config();
    const std::string name = ComPortName(c.CDM_Port.port);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        TComHandle h = com_Open(name);
        if (h != kInvalidComHandle) {
            com_Set(h, c.CDM_Port.baud, c.CDM_Port.dataBits, c.CDM_Port.stopBits,
                    ComParityCode(c.CDM_Port.parity));
            com_Flush(h);
            // The init command goes out twice, a second apart, and an answer to either is enough.
            // A silent meter on a port that opens costs about 2.3 s per attempt, some 7 s for all
            // three.
            for (int i = 0; i < 2; ++i) {
                com_Write(h, DecodeEscapes(c.CDM_Cmd_Init));
                clock().sleepMs(1000);
            }
            // An answer still on its way (the pauses above run on the process clock) gets a moment.
            if (com_InQue(h) <= 0)
                com_WaitInput(h, 300);
            bool ok = false;
            const std::string s = com_Read(h, ok);
            if (!s.empty()) {
                // The handle is published only after an answer; an attempt without one closes its
                // own handle.
                hWinSIO = h;
                online = true;
                onlineReported = true;
                {
                    std::lock_guard lock(m_textMutex);
                    m_lastInput = s;
                }
                return true;
            }
            com_Close(h);
        }
    }
    // The failure is reported right here, so onlineReported is set equal to online and deviceCheck
    // sees no change to handle.
    hWinSIO = kInvalidComHandle;
    online = false;
    onlineReported = false;
    const std::string text = NoSerialResponseText(c.CDM_Port.port);
    if (IInstrumentHost* host = instrumentHost()) {
        host->showError(text);
        host->postMessage(text);
    }
    return false;
}

// The exchange makes a second call harmless: it finds no handle and returns.
void TCdmCycle::shutdown() {
    const TComHandle h = hWinSIO.exchange(kInvalidComHandle);
    if (h == kInvalidComHandle)
        return;
    com_Write(h, config().CDM_Cmd_Close);
    com_Close(h);
}

std::string TCdmCycle::rawCommand(const std::string& command) {
    const TComHandle h = hWinSIO.load();
    com_Write(h, command);
    clock().sleepMs(1000);
    bool ok = false;
    return com_Read(h, ok);
}

void TCdmCycle::deviceCheck() {
    const bool now = online.load();
    if (now != onlineReported.load()) {
        // Only the change to offline closes the port, which makes the reconnect step open it
        // again. A loss and recovery between two checks leaves both flags equal and is not
        // noticed.
        if (!now) {
            const TComHandle h = hWinSIO.exchange(kInvalidComHandle);
            if (h != kInvalidComHandle)
                com_Close(h);
        }
        onlineReported = now;
    }
}

} // namespace oxv
