#include "DeviceCheck.h"

#include "Cells.h"
#include "CommandSet.h"
#include "DeviceList.h"
#include "FTD2xx.h"
#include "Messages.h"
#include "NumTools.h"
#include "OperatorPanel.h"
#include "Poll.h"
#include "ReadBack.h"
#include "RunState.h"
#include "StringTools.h"
#include "Supervision.h"
#include "Texts.h"
#include "Trace.h"

#include <algorithm>
#include <utility>

namespace oxv {

namespace {

// The message key and default text of a device's loss or return, by its type.
std::pair<std::string, std::string> ByType(int type, bool down) {
    if (down) {
        if (type == usb::dtCase)
            return {"ConnectionDown_Case", "Connection to Case Device %s is down. Error %s."};
        if (type == usb::dtCO2)
            return {"ConnectionDown_CO2", "Connection to CO2 Device %s is down. Error %s."};
        return {"ConnectionDown_Device", "Connection to Data Device %s is down. Error %s."};
    }
    if (type == usb::dtCase)
        return {"ConnectionUp_Case", "Connection to Case Device %s is up again."};
    if (type == usb::dtCO2)
        return {"ConnectionUp_CO2", "Connection to CO2 Device %s is up again."};
    return {"ConnectionUp_Device", "Connection to Data Device %s is up again."};
}

// A device just (re)opened is woken and its answer to that dropped.
void WakeDevice(usb::TOXVDeviceList& list, usb::TOXVDeviceListEntry& d) {
    list.ftdi().WriteText(d.FTHandle.load(), "Z#");
    clock().sleepMs(50);
    list.ftdi().ReadPending(d.FTHandle.load());
}

} // namespace

void TDeviceCheck::run() {
    TRunState& rs = runState();
    Trace("DeviceCheck", "Start", dbg().bDebug_mmTimerInt.load());
    feedHeartbeats();
    if (!rs.measuring() || m_env.panel().closing() || rs.rowOperation.load())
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
        Trace("DeviceCheck", "the devices are busy with an operation: checked at the next round",
              dbg().bDebug_mmTimerInt.load());
        return;
    }
    checkSteps();
}

bool TDeviceCheck::pollsComplete() {
    const std::int64_t now = clock().steadyMs();
    if (!runState().measuring()) {
        m_measuringSinceMs = -1;
        return true;
    }
    if (m_measuringSinceMs < 0)
        m_measuringSinceMs = now;
    const std::int64_t since = now - std::max(m_poll.lastPollMs(), m_measuringSinceMs);
    return since <= 3LL * std::max(config().mmTimerInt, 100);
}

bool TDeviceCheck::feedHeartbeats() {
    const bool alive = pollsComplete();
    if (alive != !m_heartbeatsStopped) {
        m_heartbeatsStopped = !alive;
        Trace("DeviceCheck",
              alive ? "polls complete again: the live file and the watchdog are fed again"
                    : "no poll completed for three periods: the live file and the watchdog are no longer fed "
                      "(a watchdog restarts the controller)",
              true);
    }
    if (alive)
        m_env.refreshLive();
    return alive;
}

// The steps in their order: what the status fields show comes from what the previous check found
// (the devices counted down there), then the connections are checked anew.
void TDeviceCheck::checkSteps() {
    const TConfig& cfg = config();
    auto& list = m_env.devices();
    m_supervision.checkTanks();
    checkPolling();
    // The conductivity meters (filled in by the instruments): the names of those in error.
    const std::string meterName = cfg.EC71_Present && m_meterInError ? m_meterInError() : std::string();
    showDeviceStatus(meterName);
    const bool inGrace = CurrentTime() <= m_env.programStart() + cfg.SuppressCaseErrors_Sec / 86400.0;
    for (int n = 1; n <= list.nDevices(); ++n) {
        auto& d = list.device(n);
        d.suppressed = d.Type == usb::dtCase && inGrace;
    }
    showInfo1(meterName);
    findLateDevices();
    const std::int64_t nowMs = clock().steadyMs();
    for (int n = 1; n <= list.nDevices(); ++n)
        if (list.device(n).online)
            checkConnection(n, inGrace, nowMs);
    serveSettled(nowMs);
    m_readBack.retryAll();
    checkCdm();
    Trace("DeviceCheck", "Stop", dbg().bDebug_mmTimerInt.load());
}

namespace {
constexpr const char* kNoPollText = "No poll of the data devices for ";
} // namespace

bool IsNoPollText(const std::string& text) {
    return text.rfind(kNoPollText, 0) == 0;
}

void TDeviceCheck::checkPolling() {
    const TConfig& cfg = config();
    const std::int64_t last = m_poll.lastPollMs();
    if (last < 0 || cfg.mmTimerInt <= 0)
        return;
    bool online = false;
    for (int n = 1; n <= m_env.devices().nDevices(); ++n) {
        const auto& d = m_env.devices().device(n);
        online = online || (d.Type == usb::dtData && d.online && d.errorCode.load() == 0);
    }
    // Counted from the last poll or from when measuring began again, whichever is later: a
    // measuring pause (the configuration dialog) is no stalled poll.
    const std::int64_t since = clock().steadyMs() - std::max(last, m_measuringSinceMs);
    const bool stalled = online && since > 3LL * cfg.mmTimerInt;
    if (stalled && !m_pollStalled) {
        const std::string text =
            kNoPollText + IntToText(static_cast<int>(since / 1000)) + " s: measuring has stopped";
        Trace("DeviceCheck", text, true);
        AddMessage(text, true);
        m_supervision.addAlarmLine(text); // a stopped measurement is an alarm, not only a status
        m_env.panel().setStatus(TStatusField::Info1, text, TPanelColour::Red);
    } else if (!stalled && m_pollStalled) {
        Trace("DeviceCheck", "the data devices are polled again", true);
        AddMessage("The data devices are polled again", true);
        m_env.panel().setStatus(TStatusField::Info1, "", TPanelColour::Black);
    }
    m_pollStalled = stalled;
}

void TDeviceCheck::showDeviceStatus(const std::string& meterName) {
    auto& list = m_env.devices();
    bool anyDown = false;
    for (int n = 1; n <= list.nDevices(); ++n) {
        const auto& d = list.device(n);
        anyDown = anyDown || (d.errorCode.load() != 0 && d.usbErrorCount.load() >= d.maxUSBErrorCount);
    }
    if (anyDown || !meterName.empty())
        m_env.panel().setStatus(TStatusField::DevStatus,
                                LookupText("frmMain", "sbDevStatus_NotOK", "Devices: NOT OK"),
                                TPanelColour::Red);
    else
        m_env.panel().setStatus(TStatusField::DevStatus,
                                LookupText("frmMain", "sbDevStatus_OK", "Devices: OK"), TPanelColour::Green);
}

// "Check USB (k)": the devices in error, the meters in error and the data devices whose queue
// cannot be read (with their cells and since when).
void TDeviceCheck::showInfo1(const std::string& meterName) {
    auto& list = m_env.devices();
    int k = 0;
    std::string names;
    auto add = [&names](const std::string& name) { names += (names.empty() ? "" : ", ") + name; };
    for (int n = 1; n <= list.nDevices(); ++n) {
        const auto& d = list.device(n);
        if (d.online && d.errorCode.load() != 0 && !d.suppressed.load() &&
            d.usbErrorCount.load() >= d.maxUSBErrorCount) {
            ++k;
            add(d.logName);
        }
    }
    if (!meterName.empty()) {
        for (std::size_t p = 0; p != std::string::npos; p = meterName.find(", ", p + 1))
            ++k; // one per meter named
        add(meterName);
    }
    for (int n = 1; n <= list.nDevices(); ++n)
        if (const TDateTime since = m_readBack.device(n).unreadSince.load(); since != 0) {
            ++k;
            add(list.device(n).logName + ": queue not read, cells " + m_readBack.cellsText(n) + " since " +
                (since > 0 ? DateTimeText(since) : std::string("?")));
        }
    if (k >= 1)
        m_env.panel().setStatus(TStatusField::Info1, "Check USB (" + IntToText(k) + ")  (" + names + ")",
                                TPanelColour::Red);
    else if (!m_pollStalled) // a stalled poll keeps its text
        m_env.panel().setStatus(TStatusField::Info1, "", TPanelColour::Black);
}

// A device that was not on the bus at start-up is looked for at every check; once there it is
// treated like a device back after a reported loss: "up again", its queue read, then polled.
void TDeviceCheck::findLateDevices() {
    auto& list = m_env.devices();
    for (int n = 1; n <= list.nDevices(); ++n) {
        auto& d = list.device(n);
        if (d.online || d.errorCode.load() != usb::FT_DEVICE_NOT_FOUND || !list.USB_FindLate(n))
            continue;
        Trace("DeviceCheck", "device " + d.logName + " (not found at start-up) is on the bus now", true);
        if (d.Type == usb::dtData)
            d.awaitingResync = true;
        d.usbErrorCount = std::max(d.maxUSBErrorCount, 1);
        d.lastErrorCode = usb::FT_DEVICE_NOT_FOUND;
        WakeDevice(list, d);
    }
}

void TDeviceCheck::checkConnection(int n, bool inGrace, std::int64_t nowMs) {
    auto& d = m_env.devices().device(n);
    if (d.errorCode.load() != 0 && d.lastErrorCode.load() == 0)
        countError(n, inGrace);
    if (d.errorCode.load() != 0) {
        reopen(n);
        return;
    }
    if (d.usbErrorCount.load() < d.maxUSBErrorCount) {
        d.usbErrorCount = 0;
        d.lastErrorCode = 0;
        // Back before its loss was reported: its queue is read back all the same.
        if (d.awaitingResync.load() && !m_settling.count(n))
            m_settling[n] = nowMs;
    } else {
        connectionBack(n, inGrace, nowMs);
    }
    endEpisodeIfSteady(n, nowMs);
}

// A new error of the device: counted; at maxUSBErrorCount it is down. A device that drops again
// before it was steady is the same episode: counted and traced, reported once when it goes and once
// when it is steady again.
void TDeviceCheck::countError(int n, bool inGrace) {
    auto& d = m_env.devices().device(n);
    TEpisode& ep = m_episodes[static_cast<std::size_t>(n)];
    const int code = d.errorCode.load();
    const int count = d.usbErrorCount.fetch_add(1) + 1;
    Trace("DeviceCheck", "new error counting USBErrorCount UP to " + IntToText(count), true);
    d.lastErrorCode = code;
    const std::string errText = usb::FTErrorText("", code) + "  (" + IntToText(code) + ")";
    const auto key = ByType(d.Type, true);
    const std::string message = FormatText("uMain", key.first, key.second, d.logName, errText);
    Trace("DeviceCheck", message + "; actUSBErrorCount=" + IntToText(count), true);
    if (count < d.maxUSBErrorCount) {
        d.lastErrorCode = 0;
        return;
    }
    d.suppressed = false;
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
    else {
        AddMessage(message, true);
        m_supervision.addAlarmLine(message); // a device down is an alarm
    }
    d.errorMessage = DateTimeText(CurrentTime()) + " " + message;
}

// Once re-opened, the device answers again before this check counts it as back: the poll keeps away
// from it until it has settled, and then reads what it queued meanwhile before anything of its
// queue is acknowledged. Every check tries again; the first attempts are traced, then one in sixty.
void TDeviceCheck::reopen(int n) {
    auto& list = m_env.devices();
    auto& d = list.device(n);
    TEpisode& ep = m_episodes[static_cast<std::size_t>(n)];
    if (d.Type == usb::dtData)
        d.awaitingResync = true;
    m_settling.erase(n);
    const long attempt = ++ep.reopenAttempts;
    const bool traced = attempt <= 10 || attempt % 60 == 0;
    Trace("DeviceCheck",
          "Trying to reOpen device " + d.logName + "; actUSBErrorCount=" + IntToText(d.usbErrorCount.load()) +
              (attempt > 10 ? " (attempt " + IntToText(static_cast<int>(attempt)) + ")" : std::string()),
          traced);
    list.USB_ReOpen(d.iUSBDeviceList, d.SerialNr, traced);
    if (d.iUSBDeviceList >= 1)
        d.FTHandle = list.usbEntry(d.iUSBDeviceList).FTHandle;
    WakeDevice(list, d);
}

// Back after its loss was reported: "up again" (once per episode); a data device gets
// syncDelayPerDevice seconds to settle before the poll reads its queue. Nobody waits for that: the
// poll goes on with the other devices meanwhile.
void TDeviceCheck::connectionBack(int n, bool inGrace, std::int64_t nowMs) {
    auto& d = m_env.devices().device(n);
    TEpisode& ep = m_episodes[static_cast<std::size_t>(n)];
    Trace("DeviceCheck", "error cleared, ErrorCode=" + IntToText(d.errorCode.load()), true);
    d.lastErrorCode = d.errorCode.load();
    const auto key = ByType(d.Type, false);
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
    if (d.Type == usb::dtData)
        m_settling[n] = nowMs + static_cast<std::int64_t>(config().syncDelayPerDevice_sec) * 1000;
}

// The end of an episode: up for DeviceSteadyAfter minutes (with the number of drops when it flapped).
void TDeviceCheck::endEpisodeIfSteady(int n, std::int64_t nowMs) {
    const auto& d = m_env.devices().device(n);
    TEpisode& ep = m_episodes[static_cast<std::size_t>(n)];
    const std::int64_t steadyMs = static_cast<std::int64_t>(config().DeviceSteadyAfter_min) * 60000;
    if (ep.since <= 0 || d.errorCode.load() != 0 || ep.lastBackMs < 0 || nowMs - ep.lastBackMs < steadyMs)
        return;
    if (ep.drops >= 2) {
        const std::string text =
            FormatText("uMain", "ConnectionSteady", "Connection to %s is steady again: %s drops since %s.",
                       d.logName, IntToText(ep.drops), DateTimeText(ep.since));
        Trace("DeviceCheck", text, true);
        AddMessage(text, true);
    }
    ep = TEpisode{};
}

// Devices settled: told what their cells are (a cell stopped or held meanwhile still doses, one
// started then does not), then served by the poll, which reads back what they queued.
void TDeviceCheck::serveSettled(std::int64_t nowMs) {
    auto& list = m_env.devices();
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
}

// The CDM tick raises its busy flag before it looks at ours: once it is down, no CDM step uses the
// port that the check may close (bounded, in case a step hangs in the port).
void TDeviceCheck::checkCdm() {
    if (!config().CDM_Present || !m_cdmCheck)
        return;
    const TRunState& rs = runState();
    if (!clock().waitUntil([&rs] { return !rs.cdmBusy.load(); }, clock().steadyMs() + 2000)) {
        Trace("DeviceCheck", "the CDM tick did not end within 2 s; its port is checked at the next check",
              true);
        return;
    }
    m_cdmCheck();
}

// A data device that was away missed what the operator and the series did meanwhile: a cell
// stopped then still doses, one started then does not. Before its queue is read, each cell's
// activity and tact in the device are set from the cell's state; a cell whose stop was pending
// counts for its row up to this moment (what it dosed until now is in the queue read next).
void TDeviceCheck::reconcileCellsInDevices(const std::vector<int>& devices) {
    auto& list = m_env.devices();
    for (int n : devices) {
        const auto& d = list.device(n);
        if (d.Type != usb::dtData || !d.online || d.physCellNr_From == kNoInt || d.physCellNr_To == kNoInt)
            continue;
        Trace("DeviceCheck", "setting the cells of " + d.logName + " from their states", true);
        m_env.commands().matchCellsAfterAbsence(n);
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

} // namespace oxv
