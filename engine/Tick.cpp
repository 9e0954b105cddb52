// The measuring tick: poll of the data devices, case temperatures, temperature log, the periodic
// repair and tank file, the analogue CO2 inputs and the rows' store.
#include "Oxvina.h"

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

void TOxvina::mmTimerCallback() {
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

    const TConfig& cfg = config();
    if (!m_panel->closing()) {
        const usb::TTickThreadScope tickThread;
        ++m_tick3;
        ++m_tick50;
        m_tickTime = CurrentTime();

        pollDataDevices();
        // At once after the poll: its acknowledgement made the devices drop what it counted.
        journalCounts();

        if (m_tick3 % 3 == 0) {
            readCaseTemperatures();
            m_tick3 = 0;
            if (cfg.LogTemp_min > 0 &&
                (clock().now() - m_lastTempLog.load()) * 86400.0 >= cfg.LogTemp_min * 60.0)
                write_TempLog();
            touchLive();
        }

        if (m_tick50 % 50 == 0) {
            touchLive();
            if (!rs.rowOperation.load() && cfg.bSetCellActive) {
                const std::string keep = m_panel->status(TStatusField::Status2);
                m_panel->setStatus(TStatusField::Status2, "USB_SetCells active", TPanelColour::Black);
                m_commands->USB_setCells_ActiveAndTact();
                m_panel->setStatus(TStatusField::Status2, keep, TPanelColour::Red);
            }
            m_tick50 = 0;
            write_O2TankData();
        }

        if (!cfg.CDM_Present && !cfg.EC71_Present)
            readAnalogueCO2();

        m_rows->UpdateAll(false);
    }

    rs.usbTickBusy = false;
    if (traced)
        Trace("mmTimerCallback", "Stop, #" + IntToText(static_cast<int>(nr)), true);
    if (m_tickNr.load() >= kTickWrap)
        m_tickNr = 0;
}

// A device operation outside the poll (a window action's cell commands, the clearing of the tact
// queues) holds the device access for a moment, an EC71 step its busy flag. Instead of giving up
// its poll, the tick waits for them to end (at most three timer intervals, on the clock, holding
// nothing) and then raises its busy flag again. True with the busy flag raised and the callbacks free to
// work.
bool TOxvina::awaitDeviceAccess() {
    TRunState& rs = runState();
    const auto otherwiseFree = [&rs] {
        return rs.running.load() && !rs.starting.load() && !rs.deviceCheck.load();
    };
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

// Each bridge is used by one caller at a time: the devices behind one bridge are served in list
// order by one worker, the bridges by workers of their own. Every cell belongs to one device, so the
// workers write disjoint cell records; what they share (trace, messages, tank and alarm texts, the
// row side) takes its own lock.
void TOxvina::forEachBridgeInTick(int type, const std::function<void(int)>& serve) {
    std::vector<std::vector<int>> groups;
    std::vector<usb::FtHandle> handles;
    for (int n = 1; n <= m_devices->nDevices(); ++n) {
        const auto& d = m_devices->device(n);
        if (d.Type != type || !d.online || d.errorCode.load() != 0 || d.awaitingResync.load())
            continue;
        const usb::FtHandle h = d.FTHandle.load();
        std::size_t g = 0;
        while (g < handles.size() && handles[g] != h)
            ++g;
        if (g == handles.size()) {
            handles.push_back(h);
            groups.emplace_back();
        }
        groups[g].push_back(n);
    }
    if (!m_parallelPoll.load() || groups.size() <= 1) {
        for (const auto& g : groups)
            for (int n : g)
                serve(n);
        return;
    }
    if (clock().inlineWorkers()) {
        // A long simulation: the bridges one after another, each from the same clock time.
        const std::int64_t t0 = clock().steadyMs();
        std::int64_t end = t0;
        for (const auto& g : groups) {
            const ClockBranch branch(t0);
            for (int n : g)
                serve(n);
            end = std::max(end, branch.endMs());
        }
        clock().sleepUntilMs(end, nullptr);
        return;
    }
    // The calling thread serves the first bridge; on a manual clock it and the workers take part in
    // clock time, so their delays overlap as they do on a real plant.
    const ClockActor self;
    std::vector<std::thread> workers;
    workers.reserve(groups.size() - 1);
    std::atomic<std::size_t> running{groups.size() - 1};
    for (std::size_t g = 1; g < groups.size(); ++g)
        workers.push_back(StartClockThread([&serve, &groups, &running, g] {
            {
                const usb::TTickThreadScope tickThread;
                for (int n : groups[g])
                    serve(n);
            }
            running.fetch_sub(1);
        }));
    for (int n : groups[0])
        serve(n);
    // The tick goes on at the clock time the last worker ended (not when this thread sees it).
    clock().waitUntil([&running] { return running.load() == 0; });
    // Still counted as running while the workers leave: time does not move on until the poll ends.
    for (auto& w : workers)
        w.join();
}

void TOxvina::pollFromTick() {
    if (usb::IsTickThread())
        pollDataDevices();
}

void TOxvina::pollDataDevices() {
    forEachBridgeInTick(usb::dtData, [this](int n) { pollDataDevice(n); });
    m_lastPollMs = clock().steadyMs();
}

void TOxvina::showDataLine(int n, const std::string& category, const std::string& answer) {
    const std::string D =
        IntToText(static_cast<int>(answer.size())) + ".{" + ReplaceAll(answer, "\r", "\xC2\xA9") + "}";
    Trace(category, D, dbg().bDebug_USB_Data.load());
    if (m_panel->showsDeviceLines())
        m_panel->setDeviceLine(n, category + ": " + D);
}

void TOxvina::pollDataDevice(int n) {
    auto& d = m_devices->device(n);
    auto& ftdi = m_devices->ftdi();
    const TConfig& cfg = config();
    const usb::FtHandle h = d.FTHandle.load();
    const std::string N = m_devices->fullName(n, false);
    const int delay = cfg.DelayBetweenFT_Write_Read;
    const bool dataTrace = dbg().bDebug_USB_Data.load();

    std::string answer;
    for (int round = 1; round <= 3; ++round) {
        ftdi.ReadPending(h);
        clock().sleepMs(delay);
        ftdi.WriteText(h, cfg.dev_VCmd);
        if (round == 1)
            Trace(N, "requesting data via V1#", dataTrace);
        else
            Trace(N, IntToText(round) + ". requesting data via V1#", true);
        clock().sleepMs(2 * delay);
        answer = ftdi.ReadPending(h);
        if (answer.find(";nCC") != std::string::npos)
            break;
    }

    if (answer.empty()) {
        if (d.emptyAnswerCount.fetch_add(1) + 1 > 5)
            d.errorCode = usb::FT_COMMUNICATION_HANGS;
        return;
    }
    d.emptyAnswerCount = 0;
    showDataLine(n, N, answer);

    const auto p = answer.find("cv=");
    const auto q = answer.find('#');
    if (p == std::string::npos || q == std::string::npos || q < p + 3)
        return;
    const auto f = SplitFields(answer.substr(p + 3, q - p - 3));
    const bool readable =
        f.size() >= 5 && IsIntText(f[1]) && IsIntText(f[2]) && IsIntText(f[3]) && IsIntText(f[4]);
    const int tact = readable ? TextToInt(f[1]) : 0;
    int countMask = readable ? TextToInt(f[2]) : 0;
    const int statusMask = readable ? TextToInt(f[3]) : 0;
    const int last = d.lastTactNr.load();
    // Tacts missed since the last poll (answers lost to a fault, a late tick) are still queued:
    // they are read before this poll is acknowledged, whose "o#" would drop them.
    std::array<int, 7> missedHits{};
    int newestRead = 0;
    // Also at the first poll of a run (nothing seen yet): what the device queued since the read-back
    // or the reset is uncounted, cells started meanwhile included.
    if (readable && last + 1 < tact) {
        if (last > 0)
            Trace(N, "Tact#(currDev)/(lastPC)=" + f[1] + "/" + IntToText(last) + "   --> missed a beat",
                  true);
        if (readMissedTacts(n, last, missedHits, newestRead) && newestRead >= tact)
            countMask = 0; // this tact came with the queue
    }
    // Only a report that was read is acknowledged: its "o#" drops the queue up to the reported tact.
    if (!readable)
        return;
    ftdi.WriteText(h, "o#");
    if (!(last + 1 < tact))
        Trace(N, "Tact#(currDev)/(lastPC)=" + f[1] + "/" + IntToText(last), dataTrace);
    else if (last == 0)
        Trace(N, "Tact#(currDev)/(lastPC)=" + f[1] + "/" + IntToText(last) + "   --> missed a beat", true);
    if (tact == last)
        return;
    // A tact read from the queue after the reported one is not counted again by the next poll.
    d.lastTactNr = std::max(tact, newestRead);
    d.lastTactTime = m_tickTime;

    auto field = [&f](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
    bool restart = false;
    std::vector<int> closed;
    for (int pos = 1; pos <= 6; ++pos) {
        const int c = d.physCellNr_From + pos - 1;
        if (d.physCellNr_From == kNoInt || !TCells::validCell(c) || c > d.physCellNr_To)
            continue;
        TCell& cell = cells()[c];
        cell.DeviceRangeFlag = BitSet(statusMask, pos - 1);
        cell.AnalogueReading = TextToInt(field(static_cast<std::size_t>(5 + pos)));
        cell.ManometerReading = TextToInt(field(static_cast<std::size_t>(12 + pos)));
        const int state = cell.State.load();
        if (IsO2HeldCellState(state) && cell.Owner.load() != 0) {
            // Held while its device still dosed: the hold reaches the device a moment after the
            // cell's state changed, and what the device dosed meanwhile is in the bottle.
            const int dosed =
                (BitSet(countMask, pos - 1) ? 1 : 0) + missedHits[static_cast<std::size_t>(pos)];
            for (int i = 0; i < dosed; ++i)
                cells().IncCount(c);
            cell.O2TotalCount.fetch_add(dosed);
            cell.O2TankActImp.fetch_add(dosed);
            continue;
        }
        if (state != cs_Running && state != cs_CO2Held)
            continue;
        const TCellRowInfo row = m_rows->rowOfOwner(cell.Owner.load());
        countCell(c, countMask, pos - 1, row, restart, closed);
        const int late = missedHits[static_cast<std::size_t>(pos)];
        if (late > 0 && (!row.bCountAfterAllCellsStarted || row.bAllCellsStarted)) {
            for (int i = 0; i < late; ++i)
                cells().IncCount(c);
            cell.O2TotalCount.fetch_add(late);
            cell.O2TankActImp.fetch_add(late);
            Trace(N, "cell " + IntToText(c) + ": " + IntToText(late) + " impulse(s) of missed tacts counted",
                  dataTrace);
        }
    }

    if (restart) {
        ftdi.WriteText(h, "v#");
        std::string list;
        for (std::size_t i = 0; i < closed.size(); ++i)
            list += (i ? ", " : "") + IntToText(closed[i]);
        Trace(N,
              "restartet due to manometer reaching man_maxClosedCount (" +
                  IntToText(cfg.Manometer_maxClosedCount) + ")" + " for cell(s) " + list + ".",
              true);
        for (int pos = 1; pos <= 6; ++pos) {
            const int c = d.physCellNr_From + pos - 1;
            if (TCells::validCell(c))
                cells()[c].ManometerClosedCount = 0;
        }
    }
}

// Reads the entries of missed tacts from the device's queue. The queue holds consecutive tacts up to
// the device's tact counter, so with the counter and the number of entries (read as a pair) every
// entry has its tact: entries up to last were counted already and are only taken; the others add
// their impulses per position to hits. newest is the tact of the newest entry taken. A queue that
// does not reach back to the tact after last lost tacts (not the contract): that is reported once,
// what is there is still counted. False when nothing could be read.
bool TOxvina::readMissedTacts(int n, int last, std::array<int, 7>& hits, int& newest) {
    auto& d = m_devices->device(n);
    auto& proto = m_devices->protocol();
    auto& ftdi = m_devices->ftdi();
    const usb::FtHandle h = d.FTHandle.load();
    const std::string N = m_devices->fullName(n, false);
    newest = 0;
    int counter = TextToInt(proto.getAnswer(h, "S#", "S="));
    int queued = TextToInt(proto.getAnswer(h, "F3#", "F3="));
    for (int i = 0; i < 3 && counter != kNoInt; ++i) {
        const int again = TextToInt(proto.getAnswer(h, "S#", "S="));
        if (again == counter)
            break;
        counter = again;
        queued = TextToInt(proto.getAnswer(h, "F3#", "F3="));
    }
    if (counter == kNoInt || queued == kNoInt || queued <= 0) {
        Trace(N,
              "missed tacts: no queue to read (tact counter " + IntToText(counter) + ", entries " +
                  IntToText(queued) + ")",
              true);
        return false;
    }
    // At the first poll of a run the queue holds what came since the read-back (the cells started
    // meanwhile: a few minutes at most). A longer queue is one no read-back read (a start without
    // one): placing it belongs to a read-back, not to a poll that would hold every other device.
    constexpr int kFirstPollMaxEntries = 100;
    if (last == 0 && queued > kFirstPollMaxEntries) {
        Trace(N, "first poll: " + IntToText(queued) + " entries queued, left to a read-back", true);
        return false;
    }
    const int first = counter - queued + 1; // tact of the oldest entry
    if (last > 0 && first > last + 1) {
        Trace(N,
              "missed tacts: the queue begins at tact " + IntToText(first) + " where " + IntToText(last + 1) +
                  " was expected; the device does not keep the queue contract, tacts before it are lost",
              true);
        if (!d.contractReported.exchange(true))
            AddMessage("Device " + d.logName +
                           " does not keep its queue as expected: tacts missed by the poll are lost.",
                       true);
    }
    int consumed = 0;
    for (int attempt = 0; consumed < queued && attempt < 3 * (queued / 50 + 1); ++attempt) {
        const int want = std::min(50, queued - consumed);
        const std::string chunk = proto.getAnswer(h, "O#", "O=");
        if (static_cast<int>(chunk.size()) < want)
            continue; // a part not received whole stays in the device and is asked for again
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            if (first + consumed + static_cast<int>(i) <= last)
                continue; // counted by an earlier poll
            int v = static_cast<unsigned char>(chunk[i]);
            if (v >= 128)
                v -= 128;
            for (int pos = 1; pos <= 6; ++pos)
                if (BitSet(v, pos - 1))
                    ++hits[static_cast<std::size_t>(pos)];
        }
        ftdi.WriteText(h, "o#");
        consumed += static_cast<int>(chunk.size());
    }
    newest = consumed > 0 ? first + consumed - 1 : 0;
    Trace(N,
          "missed tacts: " + IntToText(consumed) + " queued entries read (tacts " + IntToText(first) +
              " to " + IntToText(newest) + ")",
          true);
    return consumed > 0;
}

void TOxvina::countCell(int c, int countMask, int bit, const TCellRowInfo& row, bool& restart,
                        std::vector<int>& closed) {
    const TConfig& cfg = config();
    TCell& cell = cells()[c];
    if (row.exists && row.bO2LeakageAlarm && row.AlarmCount > 0 && row.AlarmHours > 0) {
        cell.History[0] = cell.Count.load();
        CheckHourlyValues(c, row.AlarmCount, row.AlarmHours);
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
        cells().IncCount(c);
        cell.O2TotalCount.fetch_add(1);
        cell.O2TankActImp.fetch_add(1);
    }
}

// The case controls of different bridges are read at the same time; the last case temperature is
// then taken in list order, as one after another would leave it.
void TOxvina::readCaseTemperatures() {
    auto& ftdi = m_devices->ftdi();
    std::vector<double> last(static_cast<std::size_t>(m_devices->nDevices()) + 1, kNoReal);
    forEachBridgeInTick(usb::dtCase, [&](int n) {
        auto& d = m_devices->device(n);
        const usb::FtHandle h = d.FTHandle.load();
        ftdi.ReadPending(h);
        const std::string a = m_devices->protocol().getAnswer(h, "T2#", "T2=");
        showDataLine(n, m_devices->fullName(n, false), a);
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
            m_devices->setLastCaseTemp(t);
}

void TOxvina::readAnalogueCO2() {
    auto& ftdi = m_devices->ftdi();
    const bool dataTrace = dbg().bDebug_USB_Data.load();
    forEachBridgeInTick(usb::dtCO2, [&](int n) {
        auto& d = m_devices->device(n);
        const usb::FtHandle h = d.FTHandle.load();
        const std::string N = m_devices->fullName(n, false);
        ftdi.WriteText(h, "g#");
        ftdi.ReadPending(h);
        std::string a = m_devices->protocol().getAnswer(h, "T#", "T=");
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
                SetCellCO2(c, v);
            } else {
                Trace(N, "invalid AI=" + part, dataTrace);
                SetCellCO2(c, -1);
            }
        }
    });
}

void TOxvina::SetCellCO2(int cell, double value) {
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
