/*
 * Runs the calibration of one cell as a single blocking call: calibrate() checks the cell, closes
 * its relay, initialises the meter, sends the preparing frames and then alternates between
 * questions to the operator and waits for the meter's markers. The text gathered by the last wait
 * is cut down piece by piece into the result values for the cell's record. While waitFor() polls,
 * it lets the panel process events, so that cancel() can run in between and end the wait through
 * m_cancel. Each return after the relay was switched on is preceded by switching the relays off.
 */
#include "EC71Calibration.h"

#include "CalibrationData.h"
#include "Config.h"
#include "EC71.h"
#include "InstrumentHost.h"
#include "MuxState.h"
#include "NumTools.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"

namespace oxv {

namespace {

// The text from the first occurrence of marker on (at most 9999 characters); unchanged when absent.
std::string cutAt(const std::string& text, std::string_view marker) {
    const auto p = text.find(marker);
    return p == std::string::npos ? text : text.substr(p, 9999);
}

// Accepts digits with an optional sign and leaves value untouched on failure. The limit of 9
// characters keeps std::stoi from overflowing, since 999999999 still fits an int. A lone sign is
// refused because i then equals the length.
bool wholeNumber(const std::string& text, int& value) {
    const std::string t = Trim(text);
    if (t.empty())
        return false;
    std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    if (i == t.size() || t.size() > 9)
        return false;
    for (; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9')
            return false;
    value = std::stoi(t);
    return true;
}

} // namespace

TEC71Calibration::Settings TEC71Calibration::Settings::fromConfig() {
    const TConfig& c = config();
    Settings s;
    s.nPoints = c.EC71_NrOfCalibrationPoints;
    s.unit = c.EC71_CalibrationUnit;
    s.firstCell = c.firstCell;
    s.cells = c.Cells;
    return s;
}

std::string TEC71Calibration::cat() const {
    return EC71Meter(m_meter).sDev();
}

void TEC71Calibration::status(const std::string& text, ICalibrationPanel::Colour colour) {
    m_panel.setStatus(m_prefix + text, colour);
}

// The handle is loaded for each frame rather than kept, so a port that was reopened in the
// meantime is used at once.
int TEC71Calibration::send(const char* frame) {
    TEC71& meter = EC71Meter(m_meter);
    return meter.sendFrame(frame, meter.handle.load());
}

TEC71Calibration::Result TEC71Calibration::calibrate(const std::string& cellText) {
    using Colour = ICalibrationPanel::Colour;
    const bool rs232 = dbg().bDebug_RS232.load();
    m_panel.setCancelEnabled(true);
    // Clears a cancel left over from an earlier run; otherwise the first wait would fail after a
    // single read.
    m_cancel = false;
    m_panel.setStatus("", Colour::Original);

    int cell = 0;
    if (!wholeNumber(cellText, cell))
        return Result::NotStarted;
    // Turns the logical cell number into the physical one, which relays, meter choice and
    // calibration table use. With firstCell 101 and 12 cells, "105" gives p = 5, while "113" gives
    // 13 and is refused.
    const int p = cell - m_settings.firstCell + 1;
    if (p < 1 || p > m_settings.cells || p > kMaxCells) {
        // Only configured cells have a relay and a calibration record.
        m_panel.setCancelEnabled(false);
        m_panel.showError(FormatText("frmConfigDlg", "EC71_CalibrateNoCell",
                                     "Cell %s is not a configured cell.", std::to_string(cell)));
        return Result::Refused;
    }
    m_meter = EC71_meterForCell(p);
    TEC71& meter = EC71Meter(m_meter);
    const int nPoints = UsableCalibrationPoints(m_settings.nPoints);
    auto ready = [&](int i) {
        return FormatText("frmConfigDlg", "EC71_ReadyForCalibrate", "Calibration ready for %s %s ?",
                          RealToText(0, -5, meter.calValue[static_cast<std::size_t>(i - 1)]),
                          m_settings.unit);
    };

    std::string question = FormatText("frmConfigDlg", "EC71_CalibrateMsg",
                                      "Perform Calibration for Cell %s ?", std::to_string(cell));
    if (nPoints == 1)
        question += "\r\n" + ready(1);
    if (!m_panel.ask(question)) {
        m_panel.setCancelEnabled(false);
        return Result::Declined;
    }

    CDM_AllCellRelaisOff();
    CDM_SetCellRelais(p, true);
    // cancel() looks up its meter through this shared field, so it must name the calibrating meter
    // before the first wait.
    muxState().currentMeter = m_meter;
    Trace(cat(), "EC71_calib/Start, cell#=" + std::to_string(cell), rs232);
    m_prefix = "Calibrate cell# " + std::to_string(cell) + ": ";

    const int initRc = meter.InitDevice(false, meter.handle.load());
    // rc is only a sum for the final trace. InitDevice can return 1 and an unacknowledged frame
    // adds -1, which together make 0, so the decision to store results rests on initRc and
    // sendFailed instead.
    int rc = initRc;
    bool sendFailed = false;
    auto sendStep = [&](const char* frame) {
        const int r = send(frame);
        rc += r;
        sendFailed = sendFailed || r != 0;
        status(std::string("sendFrame <") + frame + ">");
        clock().sleepMs(200);
    };
    for (const char* f : {"iC", "ConfirmSerialNr", "SendMeasureData", "SendCalibrationData.Preamble",
                          "SendCalibrationConcentrations", "PrepareForCalibration"})
        sendStep(f);

    std::string answer;
    m_panel.processEvents();
    status("waiting for Frame <oC>");
    if (!waitFor("<oC>", answer)) {
        waitFailed("<oC>");
        return Result::Aborted;
    }
    status("received Frame <oC>");
    clock().sleepMs(200);

    // With one point the operator has already confirmed the standard in the opening question; with
    // two, each standard gets its own question just before its StartCalibration.
    if (nPoints == 2 && !m_panel.ask(ready(1))) {
        status("Calibration aborted.", Colour::Red);
        m_panel.setCancelEnabled(false);
        CDM_AllCellRelaisOff();
        return Result::Declined;
    }
    sendStep("StartCalibration");
    // With one point the meter's block ends here with </oC>. With two, the first standard ends
    // with </mP> and </oC> follows only after the second StartCalibration.
    const std::string endMarker = nPoints == 1 ? "</oC>" : "</mP>";
    status("waiting for Frame " + endMarker);
    if (!waitFor(endMarker, answer)) {
        waitFailed(endMarker);
        return Result::Aborted;
    }
    status("received Frame " + endMarker);
    clock().sleepMs(200);

    if (nPoints == 2) {
        if (!m_panel.ask(ready(2))) {
            status("Calibration aborted.");
            m_panel.setCancelEnabled(false);
            CDM_AllCellRelaisOff();
            return Result::Declined;
        }
        sendStep("StartCalibration");
        status("waiting for Frame </oC>");
        if (!waitFor("</oC>", answer)) {
            waitFailed("</oC>");
            return Result::Aborted;
        }
        status("received Frame </oC>");
        clock().sleepMs(200);
    }
    Trace(cat(), "EC71_calib/Calibration finished", rs232);

    std::string a = answer;
    // The cuts move to the error entry, so that the first va=' found is the one belonging to it:
    // from "no='err' va='7'" the code shown is 7. No point is stored in this case.
    if (a.find("no='err'") != std::string::npos) {
        a = cutAt(a, "no='err'");
        a = cutAt(a, "err");
        const std::string err = Between(a, "va='", "'");
        Trace(cat(), "EC71_calib/... with error " + err, rs232);
        m_panel.showError(
            FormatText("frmConfigDlg", "EC71_CalibrateError", "Calibration finished with error [%s]", err));
        m_panel.setCancelEnabled(false);
        status("Calibration finished with error [" + err + "]", Colour::Red);
        CDM_AllCellRelaisOff();
        return Result::MeterError;
    }
    m_panel.setCancelEnabled(false);
    CDM_SetCellRelais(p, false);

    // Values are stored only when InitDevice returned 0 and every frame sent so far was
    // acknowledged; a result of 1, device data not read, also keeps the old point.
    if (initRc == 0 && !sendFailed) {
        Trace(cat(), "EC71_calib: rc=" + a, rs232);
        // pt refers into a local copy of the record, so the table changes only through setPoint,
        // where point number 1 is index 0.
        TCalibrationRecord rec = calibrationTable().get(p);
        TCalibrationPoint& pt = rec.point[0];
        a = cutAt(a, "<rC>");
        // Each call shortens a to begin at name, so the fields must be read in the order in which
        // the meter sends them; a later call cannot reach back to an earlier field.
        auto field = [&](const char* name, std::string& unit, double& value) {
            a = cutAt(a, name);
            const std::string un = Between(a, "un='", "'");
            const std::string va = Between(a, "va='", "'");
            Trace(cat(), std::string("EC71_calib: cal-1-") + name + "=" + va + un, rs232);
            unit = un;
            value = TextToReal(va);
        };
        field("mesura", pt.mesuraSI, pt.mesura);
        field("temp", pt.tempSI, pt.temp);
        field("temps", pt.tempsSI, pt.temps);
        field("ag1", pt.ag1SI, pt.ag1);
        // Moving to <re> first matters because the next two markers are single letters, which
        // would otherwise match inside the fields before it.
        a = cutAt(a, "<re>");
        a = cutAt(a, "m");
        std::string va = Between(a, "va='", "'");
        Trace(cat(), "EC71_calib: cal-1-m=" + va, rs232);
        pt.m = TextToReal(va);
        a = cutAt(a, "b");
        va = Between(a, "va='", "'");
        Trace(cat(), "EC71_calib: cal-1-b=" + va, rs232);
        pt.b = TextToReal(va);
        calibrationTable().setPoint(p, 1, pt);
    }

    const int r = send("CalibrationFinished");
    rc += r;
    status("sendFrame <CalibrationFinished>", Colour::Green);
    clock().sleepMs(100);
    CDM_AllCellRelaisOff();
    Trace(cat(), "EC71_calib/Stop, rc=" + std::to_string(rc), rs232);
    return Result::Finished;
}

// Reads at least once, then repeats until the marker arrives, the deadline passes or a cancel is
// seen. Times are in days, so 200 s is 200 / 86400. Partial reads are joined in answer, which
// starts empty at each call. A cancel makes the result false even if the marker has arrived.
bool TEC71Calibration::waitFor(const std::string& marker, std::string& answer) {
    answer.clear();
    TEC71& meter = EC71Meter(m_meter);
    const TDateTime deadline = CurrentTime() + kMarkerWaitSeconds / 86400.0;
    bool ok = false;
    for (;;) {
        m_panel.processEvents();
        std::string text;
        ok = meter.readFrame(marker, meter.handle.load(), text);
        answer += text;
        clock().sleepMs(190);
        if (ok || CurrentTime() > deadline || m_cancel.load())
            break;
    }
    return ok && !m_cancel.load();
}

void TEC71Calibration::waitFailed(const std::string& marker) {
    status("Calibration aborted due to Timeout waiting for Frame " + marker, ICalibrationPanel::Colour::Red);
    m_panel.showError(FormatText("frmConfigDlg", "EC71_CalibrateTimeout", "Timeout during Calibration"));
    Trace(cat(), "EC71_calib/Timeout waiting for " + marker, dbg().bDebug_RS232.load());
    m_panel.setCancelEnabled(false);
    CDM_AllCellRelaisOff();
}

// Served from within processEvents during a wait. It only raises m_cancel and resets relays and
// meter; calibrate() itself returns once waitFor() has finished its current round.
void TEC71Calibration::cancel() {
    CDM_AllCellRelaisOff();
    m_panel.setCancelEnabled(false);
    m_cancel = true;
    TEC71& meter = EC71Meter(muxState().currentMeter.load());
    meter.InitDevice(false, meter.handle.load());
}

} // namespace oxv
