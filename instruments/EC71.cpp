/*
 * Exchanges frames with the EC71 meters over their serial ports. A frame is a named list of lines
 * loaded from the ini file; before a line is sent, its placeholders are filled from the meter's
 * own data and the calibration table, and the meter has to acknowledge it. Answers are read in
 * blocks, each acknowledged in turn, and values are picked out of the text by name. LoadEC71Meters
 * has to run first, as it supplies port settings, cell ranges and frames; openPort then gives the
 * handle, and InitDevice runs the opening dialogue. The meters live in one fixed array, of which
 * the first EC71Count are in use.
 */
#include "EC71.h"

#include "CalibrationData.h"
#include "MuxState.h"
#include "StringTools.h"
#include "Trace.h"

#include <chrono>
#include <poll.h>

namespace oxv {

// The order fixes the slots: the first section fills slot 1, the next slot 2 and so on. The list
// must have kEC71FrameSections entries, because a missing one would be a null pointer that
// loadFrames turns into a string.
const std::array<const char*, kEC71FrameSections> kEC71FrameSectionNames = {
    "EC71-InitDevice",
    "EC71-RequestDeviceData",
    "EC71-GetRequestedDeviceData",
    "EC71-iM",
    "EC71-ConfirmSerialNr",
    "EC71-SendCalibrationData.Preamble",
    "EC71-SendCalibrationData.cal1",
    "EC71-SendCalibrationData.cal2",
    "EC71-SendCalibrationData.cal3",
    "EC71-SendCalibrationData.Postamble",
    "EC71-SendMeasureData",
    "EC71-PrepareForMeasure",
    "EC71-GetDeviceReadySignal",
    "EC71-StartMeasure",
    "EC71-GetMeasureData",
    "EC71-MeasureFinished",
    "EC71-iC",
    "EC71-SendCalibrationConcentrations",
    "EC71-PrepareForCalibration",
    "EC71-GetCalibrationReadySignal",
    "EC71-StartCalibration",
    "EC71-GetCalibrationData",
    "EC71-GetCalibration-2-ReadySignal",
    "EC71-CalibrationFinished",
};

namespace {

// Numbers in frame lines: always a decimal point, up to 10 decimals, no trailing zeros; empty for
// no value.
std::string frameNumber(double v) {
    return RealToPointText(-10, v);
}

// The length in bytes as decimal text for the Length placeholders: "25.5" gives "4" and an empty
// text gives "0".
std::string len(const std::string& s) {
    return std::to_string(s.size());
}

void waitReadable(TComHandle port, int ms) {
    com_WaitInput(port, ms);
}

} // namespace

// Only stores the settings. A port that is already open keeps its old ones until openPort runs
// again.
void TEC71::configure(const TPortSetting& port, int first, int last, const std::array<double, 3>& cal,
                      int maxOffline) {
    portField = Trim(port.port);
    baud = port.baud;
    dataBits = port.dataBits;
    stopBits = port.stopBits;
    parity = ComParityCode(port.parity);
    firstCell = first;
    lastCell = last;
    label = std::to_string(first) + "-" + std::to_string(last);
    calValue = cal;
    maxOfflineCount = maxOffline;
}

void TEC71::loadFrames(const TIniFile& ini) {
    // Cleared first, so that a reload with fewer lines leaves nothing behind from the earlier
    // definition.
    for (auto& f : frames)
        f = TFrame();
    for (int slot = 1; slot <= kEC71FrameSections; ++slot) {
        const std::string section = kEC71FrameSectionNames[static_cast<std::size_t>(slot - 1)];
        TFrame& f = frames[static_cast<std::size_t>(slot - 1)];
        f.Name = ini.readString(section, "Name", "");
        int n = ini.readInteger(section, "nLines", 0);
        if (n > kMaxFrameLines) {
            // A frame holds 50 lines; the rest of a longer definition is not loaded.
            Trace(sDev(), "[" + section + "] nLines=" + std::to_string(n) + " clipped to 50", true);
            n = kMaxFrameLines;
        }
        f.nLines = n < 0 ? 0 : n;
        // A missing line entry is loaded as empty text, which sendFrameLine later skips as a
        // success.
        for (int k = 1; k <= f.nLines; ++k)
            f.lines[static_cast<std::size_t>(k - 1)] =
                ini.readString(section, "Line-" + std::to_string(k), "");
        f.Keywords = ini.readString(section, "Keywords", "");
        f.EndString = ini.readString(section, "EndString", "");
    }
}

// Compares the Name entry from the ini file, not the section name. The result counts from 1, as
// sendFrame expects, and the first match wins when two frames share a name.
int TEC71::getFrameIndexByName(std::string_view name) const {
    int found = -1;
    for (int i = 0; i < kMaxFrames; ++i)
        if (frames[static_cast<std::size_t>(i)].Name == name) {
            found = i + 1;
            break;
        }
    Trace(sDev(),
          "EC71.getFrameIndexByName(" + std::string(name) + ") returns " +
              (found > 0 ? std::to_string(found) : std::string("-1 (not found)")),
          dbg().bDebug_RS232.load());
    return found;
}

std::string TEC71::substitutePlaceholders(std::string_view line, int cell) const {
    std::string s(line);
    // A cell number of zero or less is treated as cell 1. For cell 12, the MeasureCount
    // placeholder becomes "12" and its Length placeholder "2".
    const int mc = cell > 0 ? cell : 1;
    const std::string mcText = std::to_string(mc);
    s = ReplaceAll(s, "%%SerialNr%%", SerialNr);
    s = ReplaceAll(s, "%%Length(SerialNr)%%", len(SerialNr));
    s = ReplaceAll(s, "%%MeasureCount%%", mcText);
    s = ReplaceAll(s, "%%Length(MeasureCount)%%", len(mcText));
    // Most of the work below is needed only if a placeholder is left, so a finished line returns
    // before the calibration table is locked.
    if (s.find("%%") == std::string::npos)
        return s;
    // A copy of the record, so that all values filled into this line come from the same state of
    // the table.
    const TCalibrationRecord rec = calibrationTable().get(mc);
    const std::string unit = config().EC71_CalibrationUnit;
    for (int i = 1; i <= 2; ++i) {
        const auto& p = rec.point[static_cast<std::size_t>(i - 1)];
        const std::string c = "%%Cal-" + std::to_string(i) + "-";
        const std::string l = "%%Length(Cal-" + std::to_string(i) + "-";
        s = ReplaceAll(s, c + "patroSI%%", unit);
        s = ReplaceAll(s, c + "tempSI%%", p.tempSI);
        s = ReplaceAll(s, c + "tempsSI%%", p.tempsSI);
        s = ReplaceAll(s, c + "mesuraSI%%", p.mesuraSI);
        s = ReplaceAll(s, c + "ag1SI%%", p.ag1SI);
        // This value comes from the meter's own settings, while the others of the point come from
        // the cell's record.
        const std::string patro = frameNumber(calValue[static_cast<std::size_t>(i - 1)]);
        s = ReplaceAll(s, c + "patro%%", patro);
        s = ReplaceAll(s, l + "patro)%%", len(patro));
        const std::pair<const char*, double> values[] = {
            {"temp", p.temp}, {"temps", p.temps}, {"mesura", p.mesura}, {"ag1", p.ag1}};
        for (const auto& [name, v] : values) {
            // Value and length are taken from the same formatted text, so the length sent matches
            // the characters sent.
            const std::string t = frameNumber(v);
            s = ReplaceAll(s, c + name + "%%", t);
            s = ReplaceAll(s, l + name + ")%%", len(t));
        }
        const std::string m = frameNumber(p.m), b = frameNumber(p.b);
        s = ReplaceAll(s, "%%m-" + std::to_string(i) + "%%", m);
        s = ReplaceAll(s, "%%b-" + std::to_string(i) + "%%", b);
        s = ReplaceAll(s, "%%Length(m-" + std::to_string(i) + ")%%", len(m));
        s = ReplaceAll(s, "%%Length(b-" + std::to_string(i) + ")%%", len(b));
    }
    const std::string canRec = frameNumber(rec.canRec);
    s = ReplaceAll(s, "%%canRecSI%%", rec.canRecSI);
    s = ReplaceAll(s, "%%Length(canRecSI)%%", len(rec.canRecSI));
    s = ReplaceAll(s, "%%canRec%%", canRec);
    s = ReplaceAll(s, "%%Length(canRec)%%", len(canRec));
    return s;
}

// Sends one line and waits for its acknowledgement: 0 when it came in time, -1 otherwise. An empty
// line returns 0 without touching the port.
int TEC71::sendFrameLine(int frame, int k, TComHandle port) {
    if (frame < 1 || frame > kMaxFrames || k < 1 || k > kMaxFrameLines)
        return -1;
    const bool on = dbg().bDebug_RS232.load();
    const std::string& line =
        frames[static_cast<std::size_t>(frame - 1)].lines[static_cast<std::size_t>(k - 1)];
    Trace(sDev(), "sendFrameLine(l=" + std::to_string(k) + ") *" + line + "*", on);
    if (line.empty())
        return 0;
    const std::string text = substitutePlaceholders(line, muxState().MeasureCount.load());
    Trace(sDev(), "  -->*" + text + "*", on);
    // Flushed before writing, so that an acknowledgement left from an earlier line is not taken
    // for this one.
    com_Flush(port);
    if (com_Write(port, DecodeEscapes(text)) != 0)
        return -1;
    // The wait has two limits, a number of polls and a time, and whichever is used up first ends
    // it. The time runs on the steady clock, so a change of the system time does not affect it.
    const int nMax = config().EC71_sendFrameLine_nMax;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEC71AckTimeLimitMs);
    int i = 0;
    char c = 'x';
    do {
        c = 'x';
        if (com_InQue(port) > 0) {
            const std::string b = com_Read_n(port, 1);
            if (!b.empty())
                c = b[0];
            // A NAK is only remembered; the loop goes on waiting for an ACK within the same
            // limits.
            if (c == kNAK)
                nakSeen = true;
        } else {
            // Let the meter answer instead of spinning; each poll waits at most 1 ms.
            waitReadable(port, 1);
        }
        ++i;
        if (c != kACK && std::chrono::steady_clock::now() > deadline) {
            i = nMax > i ? nMax : i; // the time limit counts as a used-up poll budget
            break;
        }
    } while (c != kACK && i <= nMax);
    Trace(sDev(), "  --> n=" + std::to_string(i), on);
    // With nMax 100, an ACK in poll 99 gives 0. The time limit has raised i to at least nMax, so
    // it fails this test too.
    return (c == kACK && i < nMax) ? 0 : -1;
}

// A refused line does not stop the frame: the remaining lines are still sent, and one failure is
// enough for -1. A frame without lines gives 0.
int TEC71::sendFrame(int frame, TComHandle port) {
    if (frame < 1 || frame > kMaxFrames)
        return -1;
    int rc = 0;
    const int n = frames[static_cast<std::size_t>(frame - 1)].nLines;
    for (int k = 1; k <= n; ++k)
        if (sendFrameLine(frame, k, port) != 0)
            rc = -1;
    return rc;
}

int TEC71::sendFrame(std::string_view name, TComHandle port) {
    const int idx = getFrameIndexByName(name);
    return idx < 0 ? -1 : sendFrame(idx, port);
}

std::string TEC71::readChunk(TComHandle port, bool& blockEnd) {
    blockEnd = false;
    int n = com_InQue(port);
    if (n <= 0) {
        // A byte on its way is worth a millisecond; the answer is expected to be (nearly) complete.
        waitReadable(port, 1);
        n = com_InQue(port);
    }
    if (n <= 0)
        return std::string();
    std::string s = com_Read_n(port, n);
    if (s.find(kNAK) != std::string::npos)
        nakSeen = true;
    // The end mark may be the last byte or the one before it, so one byte may follow the mark.
    if (s.size() >= 2) {
        const char last = s[s.size() - 1], before = s[s.size() - 2];
        if (last == kETX || last == kACK || before == kETX || before == kACK)
            blockEnd = true;
    }
    return s;
}

// Reads blocks until the collected text contains endText. A block may take up to 11 pieces; if
// none of them ends it, the result is false and text holds only the blocks completed before.
bool TEC71::readFrame(std::string_view endText, TComHandle port, std::string& text) {
    text.clear();
    for (;;) {
        std::string block;
        bool end = false;
        for (int i = 0; i < 11 && !end; ++i)
            block += readChunk(port, end);
        if (!end)
            return false;
        // Each block is acknowledged before the next is read; the pause follows only when the
        // write succeeded.
        if (com_Write(port, std::string(1, kACK)) == 0)
            clock().sleepMs(99);
        text += block;
        if (text.find(endText) != std::string::npos)
            return true;
    }
}

// Finds the quoted name, then the next va=' after it, and returns what stands before the closing
// quote: 'numSer' va='4711' gives 4711. A missing value and an empty one both give an empty text.
std::string TEC71::getValue(std::string_view text, std::string_view name) {
    const std::string quoted = "'" + std::string(name) + "'";
    const auto p = text.find(quoted);
    if (p == std::string_view::npos)
        return std::string();
    const auto v = text.find("va='", p + quoted.size());
    if (v == std::string_view::npos)
        return std::string();
    const auto e = text.find('\'', v + 4);
    if (e == std::string_view::npos)
        return std::string();
    return std::string(text.substr(v + 4, e - v - 4));
}

// Returns 0 when the device data was read, 1 when the frames were accepted but the data did not
// come, and -1 when a frame failed or calibration was asked for without data.
int TEC71::InitDevice(bool withCalibration, TComHandle port) {
    if (sendFrame("InitDevice", port) != 0)
        return -1;
    clock().sleepMs(100);
    if (sendFrame("RequestDeviceData", port) != 0)
        return -1;
    clock().sleepMs(100);
    std::string answer;
    const bool dataRead = readFrame("</oP>", port, answer);
    // Without a complete answer the identification from an earlier run stays in place.
    if (dataRead) {
        modEqu = getValue(answer, "modEqu");
        vEquip = getValue(answer, "vEquip");
        SerialNr = getValue(answer, "numSer");
    }
    if (muxState().MeasureCount.load() == 0)
        muxState().MeasureCount = 1;
    if (withCalibration) {
        if (sendFrame("iM", port) != 0 || !dataRead)
            return -1;
        // The order matters: the calibration points go between preamble and postamble, and the
        // first frame that fails ends the sequence.
        for (const char* name :
             {"ConfirmSerialNr", "SendCalibrationData.Preamble", "SendCalibrationData.cal1",
              "SendCalibrationData.cal2", "SendCalibrationData.Postamble", "SendMeasureData"}) {
            clock().sleepMs(100);
            if (sendFrame(name, port) != 0)
                return -1;
        }
        clock().sleepMs(100);
    }
    // Reached only when no step has returned early; after a -1 the offline count, the initialised
    // flag and the status text keep their earlier values.
    offlineCount = 0;
    initialised = dataRead;
    setStatusText(dataRead ? std::string() : std::string("Initialize failed."));
    return dataRead ? 0 : 1;
}

// An earlier handle is overwritten, not closed, so closePort has to come first. lastOpenTime
// changes only when the port opens.
bool TEC71::openPort() {
    const TComHandle h = com_Open(ComPortName(portField));
    handle = h;
    if (h == kInvalidComHandle)
        return false;
    lastOpenTime = CurrentTime();
    com_Set(h, baud, dataBits, stopBits, parity);
    com_Flush(h);
    return true;
}

void TEC71::closePort() {
    const TComHandle h = handle.exchange(kInvalidComHandle);
    if (h != kInvalidComHandle)
        com_Close(h);
}

void TEC71::setStatusText(std::string text) {
    std::lock_guard lock(m_statusMutex);
    m_statusText = std::move(text);
}

std::string TEC71::statusText() const {
    std::lock_guard lock(m_statusMutex);
    return m_statusText;
}

namespace {
std::atomic<int> g_ec71Count{0};
}

// The array has a fixed size and lives until the program ends, so references to its meters stay
// valid when the count changes.
std::array<TEC71, kMaxEC71>& ec71Meters() {
    static std::array<TEC71, kMaxEC71> meters;
    return meters;
}

int EC71Count() {
    return g_ec71Count.load();
}
void SetEC71Count(int n) {
    g_ec71Count = n < 0 ? 0 : n > kMaxEC71 ? kMaxEC71 : n;
}

// A number out of range gives meter 1, so the caller gets a valid reference but no sign of the
// wrong number.
TEC71& EC71Meter(int nr) {
    if (nr < 1 || nr > kMaxEC71)
        nr = 1;
    return ec71Meters()[static_cast<std::size_t>(nr - 1)];
}

// With ranges 1-60 and 61-120, cell 75 belongs to meter 2. If ranges overlap, the lower meter
// number wins; a cell in no range falls back to meter 1.
int EC71_meterForCell(int cell) {
    const int n = EC71Count();
    if (n <= 1 || cell < 1 || cell > config().Cells)
        return 1;
    for (int i = 1; i <= n; ++i) {
        const TEC71& m = EC71Meter(i);
        if (cell >= m.firstCell && cell <= m.lastCell)
            return i;
    }
    return 1;
}

// The configuration has to be loaded before this runs. Meters beyond the count keep their old
// settings but are not searched by EC71_meterForCell, and no port is opened here.
void LoadEC71Meters(const TIniFile& ini) {
    const TConfig& c = config();
    const int n = c.EC71_NrDevices < 0 ? 0 : c.EC71_NrDevices > kMaxEC71 ? kMaxEC71 : c.EC71_NrDevices;
    SetEC71Count(n);
    for (int i = 0; i < n; ++i) {
        const auto si = static_cast<std::size_t>(i);
        TEC71& m = ec71Meters()[si];
        m.configure(c.EC71_Port[si], c.EC71_CellRange[si][0], c.EC71_CellRange[si][1],
                    c.EC71_CalibrationValue[si], c.EC71_maxOfflineCount);
        m.loadFrames(ini);
    }
}

} // namespace oxv
