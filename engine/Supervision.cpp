// Oxygen tanks, temperature log, the leakage alarm and the device check.
#include "Oxvina.h"

#include "Config.h"
#include "FTD2xx.h"
#include "IniFile.h"
#include "Messages.h"
#include "NumTools.h"
#include "RunState.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace oxv {

// --- oxygen tank file ---

void TOxvina::read_O2TankData() {
    const std::string cat = "Oxvina/read_O2TankData";
    const std::string path = tankFile();
    Trace(cat, "start reading O2_TankData from [" + path + "]", true);
    std::string data;
    if (!std::filesystem::exists(path) || !ReadWholeFile(path, data)) {
        const std::string text = "O2_TankData file not found: " + path;
        Trace(cat, text, true);
        AddMessage(text, false);
        return;
    }
    std::istringstream in(data);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq < 1)
            continue;
        const int cell = TextToInt(line.substr(1, eq - 1));
        if (cell == kNoInt || !TCells::validCell(cell))
            continue;
        std::string rest = line.substr(eq + 1);
        TCell& c = cells()[cell];
        c.O2TotalCount = TextToInt(Token(rest, ","));
        const auto date = DateParse(Token(rest, ","));
        c.O2LastRefill = date ? *date : 0.0;
        c.O2TankMaxImp = TextToInt(Token(rest, ","));
        c.O2TankActImp = TextToInt(Token(rest, ","));
    }
    Trace(cat, "stop reading O2_TankData from [" + path + "]", true);
}

bool TOxvina::write_O2TankData() {
    const std::string cat = "Oxvina/write_O2TankData";
    const std::string path = tankFile();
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

void TOxvina::RefillTank(int cell) {
    if (!TCells::validCell(cell))
        return;
    TCell& c = cells()[cell];
    c.O2LastRefill = static_cast<double>(static_cast<long>(CurrentTime()));
    c.O2TankMaxImp = config().DefMaxO2Imp;
    c.O2TankActImp = 0;
}

// --- temperature log ---

void TOxvina::write_TempLog() {
    const std::string path = tempLogFile();
    Trace("Oxvina/write_LogTemp", "start writing temp to [" + path + "]", true);
    const bool exists = std::filesystem::exists(path);
    std::string text;
    if (!exists) {
        text = "d/t";
        for (int n = 1; n <= m_devices->nDevices(); ++n)
            if (m_devices->device(n).Type == usb::dtCase)
                text += ";" + IntToText(m_devices->device(n).Case);
        text += "\r\n";
    }
    text += DateTimeText(CurrentTime());
    for (int n = 1; n <= m_devices->nDevices(); ++n)
        if (m_devices->device(n).Type == usb::dtCase)
            text += ";" + Trim(RealToText(0, 1, m_devices->device(n).temperature.load()));
    text += "\r\n";
    if (std::FILE* f = std::fopen(path.c_str(), "ab")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fflush(f);
        std::fclose(f);
    } else {
        Trace("Oxvina/write_TempLog", "Runtime Error writing to file [" + path + "] .", true);
    }
    m_lastTempLog = clock().now();
    Trace("Oxvina/write_TempLog", "stop writing temp to [" + path + "]", true);
}

// --- leakage alarm ---

void TOxvina::CheckHourlyValues(int cell, int alarmCount, int alarmHours) {
    if (alarmHours < 1 || alarmHours > 24 || !TCells::validCell(cell))
        return;
    TCell& c = cells()[cell];
    const int maxImp = alarmHours * 1200;
    const int h = c.History[static_cast<std::size_t>(alarmHours)].load();
    const int actImp = h < 1 ? 0 : c.Count.load() - h;
    const double p = static_cast<double>(actImp) / maxImp * 100.0;
    std::string pText = RealToPointText(5, p);
    if (pText.find('.') != std::string::npos) {
        while (!pText.empty() && pText.back() == '0')
            pText.pop_back();
        if (!pText.empty() && pText.back() == '.')
            pText.pop_back();
    }
    Trace("CheckHourlyValues." + IntToText(cell),
          "maxImp/actImp/p=" + IntToText(maxImp) + "/" + IntToText(actImp) + "/" + pText, true);
    if (p < alarmCount)
        return;
    const int owner = c.Owner.load();
    const TCellRowInfo row = m_rows->rowOfOwner(owner);
    const std::string message =
        FormatText("uRows", "AlarmSuspendCell", "Row %s: Cell %s suspended due to alarm condition !",
                   row.exists ? row.name : std::string("n/a"), IntToText(cell));
    AddMessage(message, true);
    m_alarmRaised = true;
    std::string info2;
    {
        std::lock_guard lock(m_textMutex);
        m_alarmText += "\r\n" + DateTimeText(CurrentTime()) + " " + message;
        info2 = config().AlarmCaption;
        if (!m_tankCaption.empty())
            info2 += " / " + m_tankCaption;
    }
    m_rows->SuspendCell(owner, cell);
    showInfo2(info2, TPanelColour::Red);
}

// --- data files that cannot be written ---

void TOxvina::dataFileError(const std::string& file, const std::string& text, bool failing) {
    {
        std::lock_guard lock(m_textMutex);
        if (failing)
            m_fileErrors[file] = text;
        else
            m_fileErrors.erase(file);
        m_alarmText += "\r\n" + DateTimeText(CurrentTime()) + " " + text;
    }
    if (failing) {
        m_alarmRaised = true;
        m_panel->errorBox(text);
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

std::string TOxvina::dataFileErrorText() const {
    std::lock_guard lock(m_textMutex);
    std::string all;
    for (const auto& [file, text] : m_fileErrors)
        all += (all.empty() ? "" : " / ") + text;
    return all;
}

void TOxvina::showInfo2(const std::string& text, TPanelColour colour) {
    const std::string files = dataFileErrorText();
    if (files.empty())
        m_panel->setStatus(TStatusField::Info2, text, colour);
    else
        m_panel->setStatus(TStatusField::Info2, text.empty() ? files : files + " / " + text,
                           TPanelColour::Red);
}

// --- device check ---

void TOxvina::checkTanks() {
    const TConfig& cfg = config();
    if (cfg.DefPrzO2Imp <= 0)
        return;
    bool low = false;
    std::string list;
    const int n = std::min(cfg.Cells, kCellCount);
    for (int cell = 1; cell <= n; ++cell) {
        const TCell& c = cells()[cell];
        const int maxImp = c.O2TankMaxImp.load();
        if (maxImp <= 0)
            continue;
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
    if (!m_tankLowPosted.exchange(true))
        AddMessage(details, true);
}

void TOxvina::checkPolling() {
    const TConfig& cfg = config();
    const std::int64_t last = m_lastPollMs.load();
    if (last < 0 || cfg.mmTimerInt <= 0)
        return;
    bool online = false;
    for (int n = 1; n <= m_devices->nDevices(); ++n) {
        const auto& d = m_devices->device(n);
        online = online || (d.Type == usb::dtData && d.online && d.errorCode.load() == 0);
    }
    const std::int64_t since = clock().steadyMs() - last;
    const bool stalled = online && since > 3LL * cfg.mmTimerInt;
    if (stalled && !m_pollStalled) {
        const std::string text = "No poll of the data devices for " +
                                 IntToText(static_cast<int>(since / 1000)) + " s: measuring has stopped";
        Trace("DeviceCheck", text, true);
        AddMessage(text, true);
        m_panel->setStatus(TStatusField::Info1, text, TPanelColour::Red);
    } else if (!stalled && m_pollStalled) {
        Trace("DeviceCheck", "the data devices are polled again", true);
        AddMessage("The data devices are polled again", true);
        m_panel->setStatus(TStatusField::Info1, "", TPanelColour::Black);
    }
    m_pollStalled = stalled;
}

void TOxvina::addAlarmLine(const std::string& text) {
    std::string info2;
    {
        std::lock_guard lock(m_textMutex);
        m_alarmText += "\r\n" + DateTimeText(CurrentTime()) + " " + text;
        info2 = config().AlarmCaption;
        if (!m_tankCaption.empty() && m_tankLow.load())
            info2 += " / " + m_tankDetails;
    }
    m_alarmRaised = true;
    showInfo2(info2, TPanelColour::Red);
}

// A data device that was away missed what the operator and the series did meanwhile: a cell
// stopped then still doses, one started then does not. Before its queue is read, each cell's
// activity and tact in the device are set from the cell's state; a cell whose stop was pending
// counts for its row up to this moment (what it dosed until now is in the queue read next).
void TOxvina::reconcileCellsInDevices(const std::vector<int>& devices) {
    auto& list = *m_devices;
    for (int n : devices) {
        const auto& d = list.device(n);
        if (d.Type != usb::dtData || !d.online || d.physCellNr_From == kNoInt || d.physCellNr_To == kNoInt)
            continue;
        Trace("DeviceCheck", "setting the cells of " + d.logName + " from their states", true);
        m_commands->matchCellsAfterAbsence(n);
        // Only a device that took the settings has stopped its cells: one that failed on the way
        // (answers cut or garbled) doses on and is set again at its next return.
        if (d.errorCode.load() != 0)
            continue;
        const TDateTime now = clock().now();
        for (int c = d.physCellNr_From; c <= d.physCellNr_To; ++c)
            if (TCells::validCell(c) && cells()[c].StopPendingRow.load() != 0 &&
                cells()[c].DeviceStopTime.load() == 0)
                cells()[c].DeviceStopTime = now;
    }
}

void TOxvina::DeviceCheckTimerTimer() {
    const TConfig& cfg = config();
    TRunState& rs = runState();
    const bool tr = dbg().bDebug_mmTimerInt.load();
    Trace("DeviceCheck", "Start", tr);
    refreshLive();

    if (!rs.measuring() || m_panel->closing() || rs.rowOperation.load())
        return;
    if (rs.deviceCheck.exchange(true))
        return;
    // The flag goes down on every way out, an exception included, or no tick would poll again.
    // While it is up the tick leaves its poll out at once instead of waiting for the access.
    struct CheckFlag {
        TRunState& rs;
        ~CheckFlag() { rs.deviceCheck = false; }
    } checkFlag{rs};
    // The check takes the device access like every operation outside the poll (a tick that had
    // begun finishes first); while a window action's commands hold it, the check comes again at its
    // next round rather than keep the window waiting behind them.
    const TDeviceAccessScope access(TDeviceAccessScope::kTry);
    if (!access.held()) {
        Trace("DeviceCheck", "the devices are busy with an operation: checked at the next round", tr);
        return;
    }

    checkTanks();
    checkPolling();

    auto& list = *m_devices;
    bool anyDown = false;
    for (int n = 1; n <= list.nDevices(); ++n) {
        const auto& d = list.device(n);
        if (d.errorCode.load() != 0 && d.usbErrorCount.load() >= d.maxUSBErrorCount)
            anyDown = true;
    }

    // The conductivity meters (filled in by the instruments): the names of those in error.
    std::string meterName;
    if (cfg.EC71_Present && meterInError)
        meterName = meterInError();
    if (anyDown || !meterName.empty())
        m_panel->setStatus(TStatusField::DevStatus,
                           LookupText("frmMain", "sbDevStatus_NotOK", "Devices: NOT OK"), TPanelColour::Red);
    else
        m_panel->setStatus(TStatusField::DevStatus, LookupText("frmMain", "sbDevStatus_OK", "Devices: OK"),
                           TPanelColour::Green);

    const TDateTime now = CurrentTime();
    const bool inGrace = now <= m_programStart + cfg.SuppressCaseErrors_Sec / 86400.0;
    for (int n = 1; n <= list.nDevices(); ++n) {
        auto& d = list.device(n);
        d.suppressed = d.Type == usb::dtCase && inGrace;
    }

    int k = 0;
    std::string names;
    for (int n = 1; n <= list.nDevices(); ++n) {
        const auto& d = list.device(n);
        if (d.online && d.errorCode.load() != 0 && !d.suppressed.load() &&
            d.usbErrorCount.load() >= d.maxUSBErrorCount) {
            ++k;
            names += (names.empty() ? "" : ", ") + d.logName;
        }
    }
    if (!meterName.empty()) {
        for (std::size_t p = 0; p != std::string::npos; p = meterName.find(", ", p + 1))
            ++k; // one per meter named
        names += (names.empty() ? "" : ", ") + meterName;
    }
    // A data device whose queue cannot be read counts too, with its cells and since when.
    for (int n = 1; n <= list.nDevices(); ++n)
        if (const TDateTime since = m_readBack[static_cast<std::size_t>(n)].unreadSince.load(); since != 0) {
            ++k;
            names += (names.empty() ? "" : ", ") + list.device(n).logName + ": queue not read, cells " + cellsText(n) +
                     " since " + (since > 0 ? DateTimeText(since) : std::string("?"));
        }
    if (k >= 1)
        m_panel->setStatus(TStatusField::Info1, "Check USB (" + IntToText(k) + ")  (" + names + ")",
                           TPanelColour::Red);
    else if (!m_pollStalled) // a stalled poll keeps its text
        m_panel->setStatus(TStatusField::Info1, "", TPanelColour::Black);

    auto byType = [](int type, const char* data, const char* dataDef, const char* kase, const char* caseDef,
                     const char* co2, const char* co2Def) {
        if (type == usb::dtCase)
            return std::pair<std::string, std::string>(kase, caseDef);
        if (type == usb::dtCO2)
            return std::pair<std::string, std::string>(co2, co2Def);
        return std::pair<std::string, std::string>(data, dataDef);
    };

    // A device that was not on the bus at start-up is looked for at every check; once there it is
    // treated like a device back after a reported loss: "up again", its queue read, then polled.
    for (int n = 1; n <= list.nDevices(); ++n) {
        auto& d = list.device(n);
        if (d.online || d.errorCode.load() != usb::FT_DEVICE_NOT_FOUND || !list.USB_FindLate(n))
            continue;
        Trace("DeviceCheck", "device " + d.logName + " (not found at start-up) is on the bus now", true);
        if (d.Type == usb::dtData)
            d.awaitingResync = true;
        d.usbErrorCount = std::max(d.maxUSBErrorCount, 1);
        d.lastErrorCode = usb::FT_DEVICE_NOT_FOUND;
        list.ftdi().WriteText(d.FTHandle.load(), "Z#");
        clock().sleepMs(50);
        list.ftdi().ReadPending(d.FTHandle.load());
    }

    const std::int64_t nowMs = clock().steadyMs();
    const std::int64_t steadyMs = static_cast<std::int64_t>(cfg.DeviceSteadyAfter_min) * 60000;
    for (int n = 1; n <= list.nDevices(); ++n) {
        auto& d = list.device(n);
        if (!d.online)
            continue;
        TDeviceEpisode& ep = m_episodes[static_cast<std::size_t>(n)];
        const int code = d.errorCode.load();
        if (code != 0 && d.lastErrorCode.load() == 0) {
            const int count = d.usbErrorCount.fetch_add(1) + 1;
            Trace("DeviceCheck", "new error counting USBErrorCount UP to " + IntToText(count), true);
            d.lastErrorCode = code;
            const std::string errText = usb::FTErrorText("", code) + "  (" + IntToText(code) + ")";
            const auto key =
                byType(d.Type, "ConnectionDown_Device", "Connection to Data Device %s is down. Error %s.",
                       "ConnectionDown_Case", "Connection to Case Device %s is down. Error %s.",
                       "ConnectionDown_CO2", "Connection to CO2 Device %s is down. Error %s.");
            const std::string message = FormatText("uMain", key.first, key.second, d.logName, errText);
            Trace("DeviceCheck", message + "; actUSBErrorCount=" + IntToText(count), true);
            if (count < d.maxUSBErrorCount) {
                d.lastErrorCode = 0;
            } else {
                d.suppressed = false;
                // A device that drops again before it was steady is the same episode: counted and
                // traced, reported once when it goes and once when it is steady again.
                const bool again = ep.since > 0;
                ++ep.drops;
                if (!again)
                    ep.since = CurrentTime();
                if (d.Type == usb::dtCase && inGrace)
                    d.suppressed = true;
                else if (again)
                    Trace("DeviceCheck",
                          d.logName + " down again: drop " + IntToText(ep.drops) + " since " + DateTimeText(ep.since),
                          true);
                else
                    AddMessage(message, true);
                d.errorMessage = DateTimeText(CurrentTime()) + " " + message;
            }
        }
        if (d.errorCode.load() != 0) {
            // Once re-opened, the device answers again before this check counts it as back: the
            // poll keeps away from it until it has settled, and then reads what it queued meanwhile
            // before anything of its queue is acknowledged.
            if (d.Type == usb::dtData)
                d.awaitingResync = true;
            m_settling.erase(n);
            // Every check tries again; the first attempts are traced, then one in sixty.
            const long attempt = ++ep.reopenAttempts;
            const bool traced = attempt <= 10 || attempt % 60 == 0;
            Trace("DeviceCheck",
                  "Trying to reOpen device " + d.logName + "; actUSBErrorCount=" + IntToText(d.usbErrorCount.load()) +
                      (attempt > 10 ? " (attempt " + IntToText(static_cast<int>(attempt)) + ")" : std::string()),
                  traced);
            list.USB_ReOpen(d.iUSBDeviceList, d.SerialNr, traced);
            if (d.iUSBDeviceList >= 1)
                d.FTHandle = list.usbEntry(d.iUSBDeviceList).FTHandle;
            list.ftdi().WriteText(d.FTHandle.load(), "Z#");
            clock().sleepMs(50);
            list.ftdi().ReadPending(d.FTHandle.load());
            continue;
        }
        if (d.usbErrorCount.load() < d.maxUSBErrorCount) {
            d.usbErrorCount = 0;
            d.lastErrorCode = 0;
            // Back before its loss was reported: its queue is read back all the same.
            if (d.awaitingResync.load() && !m_settling.count(n))
                m_settling[n] = nowMs;
        } else {
            Trace("DeviceCheck", "error cleared, ErrorCode=" + IntToText(d.errorCode.load()), true);
            d.lastErrorCode = d.errorCode.load();
            const auto key =
                byType(d.Type, "ConnectionUp_Device", "Connection to Data Device %s is up again.", "ConnectionUp_Case",
                       "Connection to Case Device %s is up again.", "ConnectionUp_CO2", "Connection to CO2 Device %s is up again.");
            const std::string message = FormatText("uMain", key.first, key.second, d.logName);
            Trace("DeviceCheck", message + "; actUSBErrorCount=" + IntToText(d.usbErrorCount.load()), true);
            if (d.Type == usb::dtCase && inGrace)
                d.suppressed = true;
            else if (ep.drops <= 1)
                AddMessage(message, true);
            d.errorMessage.clear();
            d.usbErrorCount = 0;
            ep.lastBackMs = nowMs;
            ep.reopenAttempts = 0;
            // The device gets syncDelayPerDevice seconds to settle before the poll reads its queue;
            // nobody waits for that: the poll goes on with the other devices meanwhile.
            if (d.Type == usb::dtData)
                m_settling[n] = nowMs + static_cast<std::int64_t>(cfg.syncDelayPerDevice_sec) * 1000;
        }
        // The end of an episode: steady again.
        if (ep.since > 0 && d.errorCode.load() == 0 && ep.lastBackMs >= 0 && nowMs - ep.lastBackMs >= steadyMs) {
            if (ep.drops >= 2) {
                const std::string text =
                    FormatText("uMain", "ConnectionSteady", "Connection to %s is steady again: %s drops since %s.",
                               d.logName, IntToText(ep.drops), DateTimeText(ep.since));
                Trace("DeviceCheck", text, true);
                AddMessage(text, true);
            }
            ep = TDeviceEpisode{};
        }
    }

    // Devices settled: told what their cells are (a cell stopped or held meanwhile still doses, one
    // started then does not), then served by the poll, which reads back what they queued.
    for (auto it = m_settling.begin(); it != m_settling.end();) {
        const int n = it->first;
        auto& d = list.device(n);
        if (nowMs < it->second || d.errorCode.load() != 0) {
            ++it;
            continue;
        }
        reconcileCellsInDevices({n});
        if (d.errorCode.load() == 0) {
            d.awaitingResync = false;
            Trace("DeviceCheck", "device " + d.logName + " is polled again; its queue is read back", true);
        }
        it = m_settling.erase(it);
    }
    retryReadBacks();

    if (cfg.CDM_Present && cdmCheck) {
        // The CDM tick raises its busy flag before it looks at ours: once it is down, no CDM step
        // uses the port that the check may close (bounded, in case a step hangs in the port).
        if (!clock().waitUntil([&rs] { return !rs.cdmBusy.load(); }, clock().steadyMs() + 2000))
            Trace("DeviceCheck", "the CDM tick did not end within 2 s; its port is checked at the next check",
                  true);
        else
            cdmCheck();
    }

    Trace("DeviceCheck", "Stop", tr);
}

} // namespace oxv
