// Oxygen tanks, temperature log, the leakage alarm and the alarm window.
#include "Supervision.h"

#include "Cells.h"
#include "Config.h"
#include "DeviceList.h"
#include "EngineRows.h"
#include "IniFile.h"
#include "Messages.h"
#include "NumTools.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace oxv {

// --- oxygen tank file ---

void TSupervision::readTankFile() {
    const std::string cat = "Oxvina/read_O2TankData";
    const std::string path = tankFile();
    Trace(cat, "start reading O2_TankData from [" + path + "]", true);
    std::string data;
    // A missing or unreadable file is reported by a message only; the cells keep the tank values
    // they had.
    if (!std::filesystem::exists(path) || !ReadWholeFile(path, data)) {
        const std::string text = "O2_TankData file not found: " + path;
        Trace(cat, text, true);
        AddMessage(text, false);
        return;
    }
    std::istringstream in(data);
    for (std::string line; std::getline(in, line);) {
        // getline splits at the line feed, and writeTankFile ends its lines with CR LF, so the
        // carriage return is still there and would stick to the last value.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq < 1)
            continue;
        // The first character is dropped without being looked at and the digits up to '=' are the
        // cell: "C12=..." has eq = 3, so substr(1, 2) gives "12".
        const int cell = TextToInt(line.substr(1, eq - 1));
        if (cell == kNoInt || !TCells::validCell(cell))
            continue;
        std::string rest = line.substr(eq + 1);
        TCell& c = cells()[cell];
        // The calls work through the same rest one after another, so their order must stay that of
        // writeTankFile: total count, refill date, capacity, impulses used.
        c.O2TotalCount = TextToInt(Token(rest, ","));
        const auto date = DateParse(Token(rest, ","));
        // A date that cannot be parsed is stored as 0.0.
        c.O2LastRefill = date ? *date : 0.0;
        c.O2TankMaxImp = TextToInt(Token(rest, ","));
        c.O2TankActImp = TextToInt(Token(rest, ","));
    }
    Trace(cat, "stop reading O2_TankData from [" + path + "]", true);
}

bool TSupervision::writeTankFile() {
    const std::string cat = "Oxvina/write_O2TankData";
    const std::string path = tankFile();
    // Taken before the values are collected, not just for the write, so a writer that had to wait
    // stores the values of its own turn and cannot put older ones over newer ones.
    std::lock_guard lock(m_tankFileMutex);
    Trace(cat, "start writing O2_TankData to [" + path + "]", true);
    std::string text;
    const int n = std::min(config().Cells, kCellCount);
    for (int cell = 1; cell <= n; ++cell) {
        const TCell& c = cells()[cell];
        text += "C" + IntToText(cell) + "=" + IntToText(c.O2TotalCount.load()) + ", " +
                DateText(c.O2LastRefill.load()) + ", " + IntToText(c.O2TankMaxImp.load()) + ", " +
                IntToText(c.O2TankActImp.load()) + "\r\n";
    }
    // Written to a temporary file and renamed, so a crash leaves the old or the new file whole.
    std::string error;
    const bool ok = WriteFileAtomically(path, text, &error);
    if (!ok)
        Trace(cat, "Runtime Error " + error + " reading/writing to file [" + path + "] .", true);
    Trace(cat, "stop writing O2_TankData to [" + path + "]", true);
    return ok;
}

// --- temperature log ---

void TSupervision::writeTempLog() {
    const std::string path = tempLogFile();
    Trace("Oxvina/write_LogTemp", "start writing temp to [" + path + "]", true);
    // Asked before the file is opened, because append mode creates it and the header would then
    // never be written.
    const bool exists = std::filesystem::exists(path);
    std::string text;
    if (!exists) {
        text = "d/t";
        for (int n = 1; n <= m_env.devices().nDevices(); ++n)
            if (m_env.devices().device(n).Type == usb::dtCase)
                text += ";" + IntToText(m_env.devices().device(n).Case);
        text += "\r\n";
    }
    text += DateTimeText(CurrentTime());
    // Same order and same type test as in the header loop; the columns line up only while the two
    // agree.
    for (int n = 1; n <= m_env.devices().nDevices(); ++n)
        if (m_env.devices().device(n).Type == usb::dtCase)
            text += ";" + Trim(RealToText(0, 1, m_env.devices().device(n).temperature.load()));
    text += "\r\n";
    if (std::FILE* f = std::fopen(path.c_str(), "ab")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fflush(f);
        std::fclose(f);
    } else {
        Trace("Oxvina/write_TempLog", "Runtime Error writing to file [" + path + "] .", true);
    }
    // Set after a failed open too, so lastTempLog() tells when a line was last attempted, not when
    // one was last stored.
    m_lastTempLog = clock().now();
    Trace("Oxvina/write_TempLog", "stop writing temp to [" + path + "]", true);
}

// --- leakage alarm ---

void TSupervision::checkHourlyValues(int cell, int alarmCount, int alarmHours) {
    if (alarmHours < 1 || alarmHours > 24 || !TCells::validCell(cell))
        return;
    TCell& c = cells()[cell];
    // One impulse per 3-second tact makes 1200 an hour at most, so alarmHours = 2 gives 2400.
    const int maxImp = alarmHours * 1200;
    const int h = c.History[static_cast<std::size_t>(alarmHours)].load();
    // The impulses of the window are the present count less the history value. With Count 5000 and
    // h 3200 they are 1800, which is 75 % of 2400. A history value below 1 counts as no impulses
    // at all.
    const int actImp = h < 1 ? 0 : c.Count.load() - h;
    const double p = static_cast<double>(actImp) / maxImp * 100.0;
    std::string pText = RealToPointText(5, p);
    // Trailing zeros go only when there is a decimal point, otherwise "100" would shrink to "1".
    // The text serves the trace; the comparison below uses p itself.
    if (pText.find('.') != std::string::npos) {
        while (!pText.empty() && pText.back() == '0')
            pText.pop_back();
        if (!pText.empty() && pText.back() == '.')
            pText.pop_back();
    }
    Trace("CheckHourlyValues." + IntToText(cell),
          "maxImp/actImp/p=" + IntToText(maxImp) + "/" + IntToText(actImp) + "/" + pText, true);
    // Reaching the limit is enough: 75 % with alarmCount 75 suspends the cell.
    if (p < alarmCount)
        return;
    const int owner = c.Owner.load();
    const TCellRowInfo row = m_env.rows().rowOfOwner(owner);
    const std::string message =
        FormatText("uRows", "AlarmSuspendCell", "Row %s: Cell %s suspended due to alarm condition !",
                   row.exists ? row.name : std::string("n/a"), IntToText(cell));
    AddMessage(message, true);
    m_alarmRaised = true;
    std::string info2;
    {
        // The lock covers the texts only. It has to end before showInfo2, which takes the same
        // mutex again through dataFileErrorText.
        std::lock_guard lock(m_textMutex);
        m_alarmText += "\r\n" + DateTimeText(CurrentTime()) + " " + message;
        info2 = config().AlarmCaption;
        if (!m_tankCaption.empty())
            info2 += " / " + m_tankCaption;
    }
    m_env.rows().SuspendCell(owner, cell);
    showInfo2(info2, TPanelColour::Red);
}

// --- data files that cannot be written ---

void TSupervision::dataFileError(const std::string& file, const std::string& text, bool failing) {
    {
        // The map holds one text per file, so a repeated failure replaces the earlier text and a
        // success removes it. The alarm window gets a line in both cases.
        std::lock_guard lock(m_textMutex);
        if (failing)
            m_fileErrors[file] = text;
        else
            m_fileErrors.erase(file);
        m_alarmText += "\r\n" + DateTimeText(CurrentTime()) + " " + text;
    }
    if (failing) {
        m_alarmRaised = true;
        m_env.panel().errorBox(text);
    }
    // The field shows what it showed before, led by the files that still fail.
    std::string rest;
    {
        std::lock_guard lock(m_textMutex);
        if (m_tankLow.load())
            rest = m_alarmRaised.load() ? config().AlarmCaption + " / " + m_tankDetails : m_tankDetails;
        else if (m_alarmRaised.load() && !failing)
            rest = config().AlarmCaption;
    }
    showInfo2(rest, rest.empty() ? TPanelColour::Black : TPanelColour::Red);
}

std::string TSupervision::dataFileErrorText() const {
    std::lock_guard lock(m_textMutex);
    std::string all;
    for (const auto& [file, text] : m_fileErrors)
        all += (all.empty() ? "" : " / ") + text;
    return all;
}

// Must be called without m_textMutex held: the mutex is not recursive and dataFileErrorText locks
// it. The colour asked for applies only while no file fails; otherwise the field is red, even for
// an empty text.
void TSupervision::showInfo2(const std::string& text, TPanelColour colour) {
    const std::string files = dataFileErrorText();
    if (files.empty())
        m_env.panel().setStatus(TStatusField::Info2, text, colour);
    else
        m_env.panel().setStatus(TStatusField::Info2, text.empty() ? files : files + " / " + text,
                                TPanelColour::Red);
}

// --- device check ---

void TSupervision::checkTanks() {
    const TConfig& cfg = config();
    // A limit of 0 or less turns the check off, and the low flag and the field stay as they are.
    if (cfg.DefPrzO2Imp <= 0)
        return;
    bool low = false;
    std::string list;
    const int n = std::min(cfg.Cells, kCellCount);
    for (int cell = 1; cell <= n; ++cell) {
        const TCell& c = cells()[cell];
        const int maxImp = c.O2TankMaxImp.load();
        // Without a capacity there is no percentage, and the division below would be by zero.
        if (maxImp <= 0)
            continue;
        // O2TankActImp grows with every impulse dosed, so a high share means a nearly empty tank:
        // 9000 of 10000 is 90 % and counts as low at a limit of 90.
        if (static_cast<double>(c.O2TankActImp.load()) / maxImp * 100.0 >= cfg.DefPrzO2Imp) {
            low = true;
            list += IntToText(cell) + "; ";
        }
    }
    m_tankLow = low;
    if (!low) {
        showInfo2("", TPanelColour::Black);
        return;
    }
    std::string details, shown;
    {
        std::lock_guard lock(m_textMutex);
        m_tankCaption = LookupText("frmMain", "sbDevStatus_O2Tank", "O2 Tank low");
        m_tankDetails =
            LookupText("frmMain", "sbDevStatus_O2Tank_Details", "O2-Tank low for cell(s): ") + list;
        details = m_tankDetails;
        shown = m_alarmRaised.load() ? cfg.AlarmCaption + " / " + details : details;
    }
    showInfo2(shown, TPanelColour::Red);
    // exchange returns the old flag, so the message is posted once until reset() clears it; a tank
    // that recovers in between does not bring it back.
    if (!m_tankLowPosted.exchange(true))
        AddMessage(details, true);
}

void TSupervision::addAlarmLine(const std::string& text) {
    std::string info2;
    {
        std::lock_guard lock(m_textMutex);
        m_alarmText += "\r\n" + DateTimeText(CurrentTime()) + " " + text;
        info2 = config().AlarmCaption;
        // The caption and details are kept after the tanks have recovered, hence the extra look at
        // the low flag.
        if (!m_tankCaption.empty() && m_tankLow.load())
            info2 += " / " + m_tankDetails;
    }
    m_alarmRaised = true;
    showInfo2(info2, TPanelColour::Red);
}

// The low-tank flag, the data-file errors and the status field are left alone here.
void TSupervision::reset() {
    m_tankLowPosted = false;
    m_alarmRaised = false;
    std::lock_guard lock(m_textMutex);
    m_alarmText.clear();
}

std::string TSupervision::alarmText() const {
    std::lock_guard lock(m_textMutex);
    return m_alarmText;
}

std::string TSupervision::tankDetails() const {
    std::lock_guard lock(m_textMutex);
    // The details text outlives the low state, so the flag decides whether it is handed out.
    return m_tankLow.load() ? m_tankDetails : std::string();
}

// The inner block releases the mutex before clearAlarmIndicator, whose way through showInfo2 locks
// it again.
void TSupervision::clearAlarm() {
    {
        std::lock_guard lock(m_textMutex);
        m_alarmText.clear();
    }
    clearAlarmIndicator();
}

void TSupervision::clearAlarmIndicator() {
    // The alarm field is emptied; the next tank check shows the tank details alone while a tank is
    // low, without the alarm caption.
    m_alarmRaised = false;
    // An empty text does not always blank the field: data files that still fail remain shown in
    // red.
    showInfo2("", TPanelColour::Black);
}

} // namespace oxv
