// The measuring tick: poll of the data devices, case temperatures, temperature log, the periodic
// repair and tank file, the analogue CO2 inputs and the rows' store.
#include "Poll.h"

#include "Cells.h"
#include "CommandSet.h"
#include "DeviceList.h"
#include "JournalKeeper.h"
#include "OperatorPanel.h"
#include "ReadBack.h"
#include "Supervision.h"

#include "AtOnce.h"
#include "Clock.h"
#include "Config.h"
#include "Messages.h"
#include "NumTools.h"
#include "RunState.h"
#include "StringTools.h"
#include "Trace.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>
#include <vector>

namespace oxv {

namespace {

constexpr long kTickWrap = 1000000;

std::vector<std::string> SplitFields(const std::string& text) {
    std::vector<std::string> out{""}; // index 0 unused: fields count from 1
    std::size_t start = 0;
    while (true) {
        const auto semi = text.find(';', start);
        out.push_back(text.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (semi == std::string::npos)
            break;
        start = semi + 1;
    }
    return out;
}

bool IsIntText(const std::string& s) {
    return TextToInt(s) != kNoInt;
}

} // namespace

void TPoll::tick() {
    TRunState& rs = runState();
    const long nr = m_tickNr.load() + 1;
    m_tickNr = nr;
    const bool traced = dbg().bDebug_mmTimerInt.load();
    if (traced)
        Trace("mmTimerCallback", "Start, #" + IntToText(static_cast<int>(nr)), true);

    // The busy flag is raised before the other flags are looked at: the device check raises its
    // own flag before it looks at ours, so at least one of the two always sees the other.
    rs.usbTickBusy = true;
    if (!rs.callbacksMayWork() || rs.ec71Busy.load()) {
        rs.usbTickBusy = false;
        if (!awaitDeviceAccess())
            return;
    }

    if (!m_env.panel().closing()) {
        const TTickThreadScope tickThread;
        ++m_tick3;
        ++m_tick50;
        m_tickTime = CurrentTime();

        // The poll, the read-back of what the polls missed, the journal and the acknowledgements.
        pollDataDevices(true);
        m_readBack.markIncompleteCells();
        chores();
        m_env.rows().UpdateAll(false);
    }

    rs.usbTickBusy = false;
    if (traced)
        Trace("mmTimerCallback", "Stop, #" + IntToText(static_cast<int>(nr)), true);
    if (m_tickNr.load() >= kTickWrap)
        m_tickNr = 0;
}

// Every third tick the case temperatures (and the temperature log when due), every fiftieth the
// repair of the devices' cell settings and the tank file; the analogue CO2 inputs when no meter.
void TPoll::chores() {
    const TConfig& cfg = config();
    if (m_tick3 % 3 == 0) {
        readCaseTemperatures();
        m_tick3 = 0;
        if (cfg.LogTemp_min > 0 &&
            (clock().now() - m_supervision.lastTempLog()) * 86400.0 >= cfg.LogTemp_min * 60.0)
            m_supervision.writeTempLog();
        m_env.touchLive();
    }
    if (m_tick50 % 50 == 0) {
        m_env.touchLive();
        if (!runState().rowOperation.load() && cfg.bSetCellActive) {
            OperatorPanel& panel = m_env.panel();
            const std::string keep = panel.status(TStatusField::Status2);
            panel.setStatus(TStatusField::Status2, "USB_SetCells active", TPanelColour::Black);
            m_env.commands().USB_setCells_ActiveAndTact();
            panel.setStatus(TStatusField::Status2, keep, TPanelColour::Red);
        }
        m_tick50 = 0;
        m_supervision.writeTankFile();
    }
    if (!cfg.CDM_Present && !cfg.EC71_Present)
        readAnalogueCO2();
}

// A device operation outside the poll (a window action's cell commands, the clearing of the tact
// queues) holds the device access for a moment, an EC71 step its busy flag. Instead of giving up
// its poll, the tick waits for them to end (at most three timer intervals, on the clock, holding
// nothing) and then raises its busy flag again. True with the busy flag raised and the callbacks free to
// work.
bool TPoll::awaitDeviceAccess() {
    TRunState& rs = runState();
    const auto otherwiseFree = [&rs] { return rs.measuring() && !rs.deviceCheck.load(); };
    if (!otherwiseFree() || (!rs.deviceAccess.load() && !rs.ec71Busy.load()))
        return false;
    const TFlagScope waiting(rs.pollWaiting);
    // One hold of the access is a few device settings (each read back): well under this bound.
    const std::int64_t until = clock().steadyMs() + 3 * std::max(config().mmTimerInt, 100);
    const auto free = [&rs] { return !rs.deviceAccess.load() && !rs.ec71Busy.load(); };
    while (otherwiseFree() && clock().steadyMs() < until) {
        if (free()) {
            rs.usbTickBusy = true;
            if (rs.callbacksMayWork() && !rs.ec71Busy.load())
                return true;
            rs.usbTickBusy = false;
            std::this_thread::yield(); // taken again in between: the holder runs first
        }
        clock().waitUntil([&] { return free() || !otherwiseFree(); }, until);
    }
    if (otherwiseFree()) {
        m_pollsHeldOff.fetch_add(1);
        Trace("mmTimerCallback", "poll left out: the device access was held for a whole interval", true);
    }
    return false;
}

// The devices of this type that the poll serves: online, without error, not waiting to settle
// after a loss of connection.
std::vector<int> TPoll::pollableDevices(int type) const {
    std::vector<int> out;
    for (int n = 1; n <= m_env.devices().nDevices(); ++n) {
        const auto& d = m_env.devices().device(n);
        if (d.Type == type && d.online && d.errorCode.load() == 0 && !d.awaitingResync.load())
            out.push_back(n);
    }
    return out;
}

// Each bridge is used by one caller at a time: the devices behind one bridge are served in list
// order by one worker, the bridges by workers of their own. Every cell belongs to one device, so the
// workers write disjoint cell records and read-back states; what they share (trace, messages, tank
// and alarm texts, the row side, the journal's placements) takes its own lock.
void TPoll::forEachBridge(const std::vector<int>& devices, const std::function<void(int)>& serve) {
    const std::vector<std::vector<int>> groups = m_env.devices().bridgeGroups(devices);
    if (!m_parallel.load()) {
        for (const auto& g : groups)
            for (int n : g)
                serve(n);
        return;
    }
    // The calling thread serves the first bridge; on a manual clock it and the workers take part in
    // clock time, so their delays overlap as they do on a real plant.
    ServeAtOnce(groups.size(), [&serve, &groups](std::size_t g) {
        for (int n : groups[g])
            serve(n);
    });
}

void TPoll::pollFromTick() {
    if (IsTickThread())
        pollDataDevices(false);
}

// One poll of every data device the poll serves. Each report is counted first; the journal is
// written; then, while the tick's share of the period lasts, the tacts the polls did not see are
// read back from the devices' queues, part by part (each part counted and journalled before it is
// acknowledged); last, each device whose queue holds nothing uncounted any more gets the poll's
// acknowledgement, which drops its queue up to the tact reported. A device with tacts still missing
// is not acknowledged: its queue keeps them for the next round.
void TPoll::pollDataDevices(bool withReadBack) {
    const std::int64_t began = clock().steadyMs();
    const std::vector<int> devices = pollableDevices(usb::dtData);
    for (int n : devices)
        m_readBack.device(n).resetTick();
    forEachBridge(devices, [this](int n) { pollDataDevice(n); });
    m_journal.write();
    if (withReadBack) {
        const TConfig& cfg = config();
        const int share = std::clamp(cfg.ReadBackShare_percent, 10, 90);
        m_readBack.rounds(devices,
                          began + static_cast<std::int64_t>(std::max(cfg.mmTimerInt, 100)) * share / 100,
                          [this](const std::vector<int>& d, const std::function<void(int)>& serve) {
                              forEachBridge(d, serve);
                          });
    }
    acknowledgeComplete(devices);
    for (int n : devices)
        m_readBack.endEpisode(n);
    m_lastPollMs = clock().steadyMs();
}

// The poll's report is acknowledged ("o#": the device drops its queue up to the tact reported) only
// where nothing uncounted is left in the queue.
void TPoll::acknowledgeComplete(const std::vector<int>& devices) {
    std::vector<int> ack;
    for (int n : devices) {
        const TDeviceReadBack& rb = m_readBack.device(n);
        if (rb.ackDue && rb.ledger.complete())
            ack.push_back(n);
    }
    forEachBridge(ack, [this](int n) {
        m_env.devices().ftdi().WriteText(m_env.devices().device(n).FTHandle.load(), "o#");
        m_readBack.device(n).ackDue = false;
    });
}

// Outside the timers (the quit steps, the tools and tests): polls until every data device the poll
// serves has nothing uncounted left, or boundMs of clock time have passed. True when complete.
bool TPoll::pollUntilRead(std::int64_t boundMs) {
    const std::int64_t until = clock().steadyMs() + boundMs;
    long before = -1;
    for (int pass = 0;; ++pass) {
        m_tickTime = CurrentTime();
        pollDataDevices(true);
        bool complete = true;
        long missing = 0;
        for (int n : pollableDevices(usb::dtData)) {
            const TDeviceReadBack& rb = m_readBack.device(n);
            complete = complete && rb.polled && rb.ledger.complete();
            missing += rb.ledger.missingCount() + (rb.polled ? 0 : 1);
        }
        if (complete)
            return true;
        // Nothing read in a pass (a device that does not answer or whose queue cannot be read):
        // what is left waits for the next start.
        if (clock().steadyMs() >= until || pass > 100000 || (pass > 2 && missing >= before))
            return false;
        before = missing;
        // A device that gave up tries again: the next device check would let it.
        m_readBack.retryAll();
        clock().sleepMs(std::max(config().mmTimerInt, 100) / 4);
    }
}

void TPoll::showDataLine(int n, const std::string& category, const std::string& answer) {
    const std::string D =
        IntToText(static_cast<int>(answer.size())) + ".{" + ReplaceAll(answer, "\r", "\xC2\xA9") + "}";
    Trace(category, D, dbg().bDebug_USB_Data.load());
    if (m_env.panel().showsDeviceLines())
        m_env.panel().setDeviceLine(n, category + ": " + D);
}

// "V1#" until a whole report arrives (three rounds at most); asked/answered bracket the last round.
std::string TPoll::askReport(int n, TDateTime& asked, TDateTime& answered) {
    const auto& d = m_env.devices().device(n);
    auto& ftdi = m_env.devices().ftdi();
    const TConfig& cfg = config();
    const usb::FtHandle h = d.FTHandle.load();
    const std::string N = m_env.devices().fullName(n, false);
    const int delay = cfg.DelayBetweenFT_Write_Read;
    std::string answer;
    for (int round = 1; round <= 3; ++round) {
        ftdi.ReadPending(h);
        clock().sleepMs(delay);
        asked = CurrentTime();
        ftdi.WriteText(h, cfg.dev_VCmd);
        if (round == 1)
            Trace(N, "requesting data via V1#", dbg().bDebug_USB_Data.load());
        else
            Trace(N, IntToText(round) + ". requesting data via V1#", true);
        clock().sleepMs(2 * delay);
        answer = ftdi.ReadPending(h);
        if (answer.find(";nCC") != std::string::npos)
            break;
    }
    answered = CurrentTime();
    return answer;
}

// The poll of one data device: "V1#", the report's tact and impulses. The report's impulses are
// counted when its tact was not counted before; tacts in between that the poll did not see are
// noted as missing (they are read back from the queue). Nothing is acknowledged here.
bool TPoll::pollDataDevice(int n) {
    auto& d = m_env.devices().device(n);
    TDeviceReadBack& rb = m_readBack.device(n);
    const std::string N = m_env.devices().fullName(n, false);
    const bool dataTrace = dbg().bDebug_USB_Data.load();
    TDateTime asked = 0, answered = 0;
    const std::string answer = askReport(n, asked, answered);

    // No answer, or none that can be read three times over (garbage on the line): after more than
    // five polls like that the device counts as hanging, and the device check re-opens it and says so.
    if (answer.empty() || answer.find(";nCC") == std::string::npos) {
        if (!answer.empty())
            showDataLine(n, N, answer);
        if (d.emptyAnswerCount.fetch_add(1) + 1 > 5)
            d.errorCode = usb::FT_COMMUNICATION_HANGS;
        return false;
    }
    d.emptyAnswerCount = 0;
    showDataLine(n, N, answer);

    const auto p = answer.find("cv=");
    const auto q = answer.find('#');
    if (p == std::string::npos || q == std::string::npos || q < p + 3)
        return false;
    const auto f = SplitFields(answer.substr(p + 3, q - p - 3));
    const bool readable =
        f.size() >= 5 && IsIntText(f[1]) && IsIntText(f[2]) && IsIntText(f[3]) && IsIntText(f[4]);
    // A report that cannot be read is not acknowledged: the tacts stay queued for the next one.
    if (!readable)
        return false;
    const int tact = TextToInt(f[1]);
    if (tact < 1)
        return false;
    // Without a ledger (no journal), the tact the poll counted last, when known, is where it goes on.
    if (!rb.ledger.known() && d.lastTactNr.load() > 0 && d.lastTactNr.load() <= tact)
        rb.ledger.startAt(d.lastTactNr.load());
    const int last = rb.ledger.counted();
    rb.ledger.observe(tact, asked, answered);
    const TTactLedger::TSeen seen = rb.ledger.seen(tact);
    rb.polled = true;
    rb.ackDue = true;
    rb.lastReportMs = clock().steadyMs();
    const std::string tactText = "Tact#(currDev)/(lastPC)=" + f[1] + "/" + IntToText(std::max(last, 0));
    if (seen == TTactLedger::TSeen::Gap || seen == TTactLedger::TSeen::First)
        Trace(N, tactText + "   --> missed a beat", seen == TTactLedger::TSeen::Gap || dataTrace);
    else
        Trace(N, tactText, dataTrace);
    if (seen == TTactLedger::TSeen::Restarted)
        m_readBack.deviceRestarted(n, last, tact);
    if ((seen == TTactLedger::TSeen::First || seen == TTactLedger::TSeen::Gap) && rb.skipBacklog) {
        rb.skipBacklog = false;
        rb.ledger.clearMissing();
        Trace(N, "NoSync: what the device queued before its first poll is not read back", true);
    }
    m_readBack.noteMissingSince(n);
    // When the reported tact happened: a slot stored a moment later takes what came up to its own time.
    const TDateTime tactTime = rb.ledger.timed() ? std::min(rb.ledger.timeOf(tact), answered) : answered;
    d.lastTactNr = tact;
    d.lastTactTime = m_tickTime;
    if (seen == TTactLedger::TSeen::Same)
        return true;
    return countReport(n, f, tactTime);
}

// The impulses and readings of a report whose tact was not counted before, for the device's own
// positions only (a device of fewer than six cells is followed by the next device's cells).
bool TPoll::countReport(int n, const std::vector<std::string>& f, TDateTime tactTime) {
    const auto& d = m_env.devices().device(n);
    const int countMask = TextToInt(f[2]);
    const int statusMask = TextToInt(f[3]);
    auto field = [&f](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
    bool restart = false;
    std::vector<int> closed;
    for (int pos = 1; pos <= 6; ++pos) {
        const int c = d.physCellNr_From == kNoInt ? 0 : d.physCellNr_From + pos - 1;
        if (!TCells::validCell(c) || c > d.physCellNr_To)
            continue;
        TCell& cell = cells()[c];
        cell.DeviceRangeFlag = BitSet(statusMask, pos - 1);
        cell.AnalogueReading = TextToInt(field(static_cast<std::size_t>(5 + pos)));
        cell.ManometerReading = TextToInt(field(static_cast<std::size_t>(12 + pos)));
        const int state = cell.State.load();
        if (IsO2HeldCellState(state) && cell.Owner.load() != 0) {
            // Held while its device still dosed: the hold reaches the device a moment after the
            // cell's state changed, and what the device dosed meanwhile is in the bottle.
            if (BitSet(countMask, pos - 1)) {
                cells().IncCount(c, tactTime);
                cell.O2TotalCount.fetch_add(1);
                cell.O2TankActImp.fetch_add(1);
            }
            continue;
        }
        if (state != cs_Running && state != cs_CO2Held)
            continue;
        const TCellRowInfo row = m_env.rows().rowOfOwner(cell.Owner.load());
        countCell(c, countMask, pos - 1, tactTime, row, restart, closed);
    }
    if (restart)
        restartForManometer(n, closed);
    return true;
}

// A manometer closed for Manometer_maxClosedCount polls: the device's measurement restarts ("v#").
void TPoll::restartForManometer(int n, const std::vector<int>& closed) {
    const auto& d = m_env.devices().device(n);
    const std::string N = m_env.devices().fullName(n, false);
    m_env.devices().ftdi().WriteText(d.FTHandle.load(), "v#");
    std::string list;
    for (std::size_t i = 0; i < closed.size(); ++i)
        list += (i ? ", " : "") + IntToText(closed[i]);
    Trace(N,
          "restartet due to manometer reaching man_maxClosedCount (" +
              IntToText(config().Manometer_maxClosedCount) + ")" + " for cell(s) " + list + ".",
          true);
    // The device's own positions only.
    for (int pos = 1; pos <= 6; ++pos) {
        const int c = d.physCellNr_From + pos - 1;
        if (TCells::validCell(c) && c <= d.physCellNr_To)
            cells()[c].ManometerClosedCount = 0;
    }
}

void TPoll::countCell(int c, int countMask, int bit, TDateTime tactTime, const TCellRowInfo& row,
                      bool& restart, std::vector<int>& closed) {
    const TConfig& cfg = config();
    TCell& cell = cells()[c];
    if (row.exists && row.bO2LeakageAlarm && row.AlarmCount > 0 && row.AlarmHours > 0) {
        cell.History[0] = cell.Count.load();
        m_supervision.checkHourlyValues(c, row.AlarmCount, row.AlarmHours);
        if ((clock().now() - cell.HistoryTime.load()) * 86400.0 >= cfg.AlarmFactor_min * 60.0)
            cells().PushHistory(c, cell.Count.load());
    }

    const int man = cell.ManometerReading.load();
    int closedCount = man < 10 ? cell.ManometerClosedCount.load() + 1 : 0;
    if (closedCount == cfg.Manometer_maxClosedCount) {
        closedCount = 0;
        if (cfg.Manometer_maxClosedCount > 0) {
            restart = true;
            closed.push_back(c);
        }
    }
    cell.ManometerClosedCount = closedCount;

    if (cell.WaitForZero.load() > 0) {
        if (man >= 10) {
            cell.WaitForZero = -1;
        } else if (cfg.max_CellWaitForZero_sec > 0 &&
                   (CurrentTime() - cell.Start.load()) * 86400.0 >= cfg.max_CellWaitForZero_sec - 1e-6) {
            cell.WaitForZero = -1;
            Trace("Cell-" + IntToText(c), "forced to start due to max_CellWaitForZero_sec", true);
        }
    }
    if (man >= 10)
        cell.WaitForZero = -1;

    if (BitSet(countMask, bit) && cell.WaitForZero.load() <= 0 &&
        (!row.bCountAfterAllCellsStarted || row.bAllCellsStarted)) {
        cells().IncCount(c, tactTime);
        cell.O2TotalCount.fetch_add(1);
        cell.O2TankActImp.fetch_add(1);
    }
}

// The case controls of different bridges are read at the same time; the last case temperature is
// then taken in list order, as one after another would leave it.
void TPoll::readCaseTemperatures() {
    auto& ftdi = m_env.devices().ftdi();
    std::vector<double> last(static_cast<std::size_t>(m_env.devices().nDevices()) + 1, kNoReal);
    forEachBridge(pollableDevices(usb::dtCase), [&](int n) {
        auto& d = m_env.devices().device(n);
        const usb::FtHandle h = d.FTHandle.load();
        ftdi.ReadPending(h);
        const std::string a = m_env.devices().protocol().getAnswer(h, "T2#", "T2=");
        showDataLine(n, m_env.devices().fullName(n, false), a);
        const int v = TextToInt(a);
        if (v != kNoInt) {
            d.prevTemperature = d.temperature.load();
            d.temperature = v * 0.1;
            last[static_cast<std::size_t>(n)] = v * 0.1;
        } else {
            d.temperature = d.prevTemperature.load();
            last[static_cast<std::size_t>(n)] = d.prevTemperature.load();
        }
    });
    for (double t : last)
        if (!IsNoValue(t))
            m_env.devices().setLastCaseTemp(t);
}

void TPoll::readAnalogueCO2() {
    auto& ftdi = m_env.devices().ftdi();
    const bool dataTrace = dbg().bDebug_USB_Data.load();
    forEachBridge(pollableDevices(usb::dtCO2), [&](int n) {
        auto& d = m_env.devices().device(n);
        const usb::FtHandle h = d.FTHandle.load();
        const std::string N = m_env.devices().fullName(n, false);
        ftdi.WriteText(h, "g#");
        ftdi.ReadPending(h);
        std::string a = m_env.devices().protocol().getAnswer(h, "T#", "T=");
        showDataLine(n, N, a);
        if (a.find(';') == std::string::npos)
            return;
        for (int pos = 1; pos <= 6; ++pos) {
            std::string part = Token(a, ";");
            if (part.empty())
                part = "-1";
            const int c = d.physCellNr_From == kNoInt ? 0 : d.physCellNr_From + pos - 1;
            if (!TCells::validCell(c) || c > d.physCellNr_To || cells()[c].State.load() != cs_Running)
                continue;
            const int v = TextToInt(part);
            if (v != kNoInt) {
                Trace(N, "AI=" + part, dataTrace);
                setCellCO2(c, v);
            } else {
                Trace(N, "invalid AI=" + part, dataTrace);
                setCellCO2(c, -1);
            }
        }
    });
}

void TPoll::setCellCO2(int cell, double value) {
    const TConfig& cfg = config();
    if (cfg.CDM_Present || cfg.EC71_Present || !TCells::validCell(cell))
        return;
    TCell& c = cells()[cell];
    const bool tr = dbg().bDebug_Cells.load();
    const int last = c.aiCO2_last.load();
    if (last >= 0 && value >= 0) {
        const std::string shown = IntToText(TCells::shownNumber(cell));
        Trace("CO2",
              "SetCellCO2(" + shown + ", " + RealToPointText(3, value) + ");  aiCO2_last=" + IntToText(last),
              tr);
        if (value > last) {
            const double p = last > 0 ? (value - last) / last : value - last;
            Trace("CO2", "SetCellCO2: p=" + RealToPointText(3, p), tr);
            if (p > cfg.CO2_upIgnore) {
                Trace("CO2",
                      "Setting aiCO2 of cell " + IntToText(cell) + " from " + RealToPointText(3, value) +
                          " to " + IntToText(last) + " due to CO2_upIgnore",
                      tr);
                value = last;
            }
        }
    }
    const int rounded = static_cast<int>(std::lround(value));
    c.aiCO2 = rounded;
    c.aiCO2_last = rounded;
    if (value >= 0) {
        c.aiCO2_count.fetch_add(1);
        c.aiCO2_sum.store(c.aiCO2_sum.load() + value);
    }
}

} // namespace oxv
