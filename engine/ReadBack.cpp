// The read-back of what the polls did not count: tacts a data device queued while the poll missed
// them, while the device was away or while the controller was not running. The measuring tick
// reads them part by part, a share of each period, while the other devices are polled as usual;
// each impulse goes into the slots of the row that had its cell at the tact's time.
#include "ReadBack.h"

#include "Cells.h"
#include "DeviceList.h"
#include "EngineRows.h"
#include "JournalKeeper.h"
#include "Messages.h"
#include "NumTools.h"
#include "StringTools.h"
#include "Supervision.h"
#include "Texts.h"
#include "Trace.h"

#include <algorithm>
#include <cstdio>

namespace oxv {

namespace {

constexpr int kChunkSize = 50;
constexpr int kPartPauseMs = 200;
// The journal is written at least this often (in tacts of 3 s), so that a restart knows how far
// back a dropped tact without an impulse can lie.
constexpr int kJournalEveryTacts = 20;
const char* const kCat = "App/Resync";

std::string ThreeDigits(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03u", v);
    return buf;
}

std::string SinceText(TDateTime since) {
    return since > 0 ? DateTimeText(since) : std::string("?");
}

} // namespace

// --- one device ---

void TDeviceReadBack::resetTick() {
    polled = false;
    ackDue = false;
    partTacts = 0;
    wasComplete = ledger.complete();
}

bool TDeviceReadBack::duePart() {
    if (retry.exchange(false) && givenUp) {
        // One attempt at each device check until a part arrives whole.
        givenUp = false;
        failures = kMaxFailures - 1;
    }
    return polled && !ledger.complete() && !givenUp;
}

bool TDeviceReadBack::failedPart() {
    if (++failures < kMaxFailures)
        return false;
    ++attemptsSinceReport;
    givenUp = true;
    failures = 0;
    return true;
}

void TDeviceReadBack::endEpisode() {
    unreadableReported = false;
    unreadSince = 0;
    attemptsSinceReport = 0;
    givenUp = false;
    entriesRead = 0;
    impulsesRead = 0;
    afterEnd = 0;
}

void TDeviceReadBack::noteMissingSince(TDateTime fallback) {
    if (ledger.complete())
        return;
    const int first = ledger.firstMissing();
    if (first != TTactLedger::kQueueHead && ledger.timed())
        ledger.setMissingSince(ledger.timeOf(first) - TTactLedger::kTactDays);
    else
        ledger.setMissingSince(fallback);
}

// --- all devices ---

std::string TQueueReadBack::cellsText(int n) const {
    const auto& d = m_env.devices().device(n);
    if (d.physCellNr_From == kNoInt || d.physCellNr_To == kNoInt)
        return std::string();
    const int a = TCells::shownNumber(d.physCellNr_From), b = TCells::shownNumber(d.physCellNr_To);
    return a == b ? IntToText(a) : IntToText(a) + "-" + IntToText(b);
}

void TQueueReadBack::report(const std::string& text, bool alarm) {
    Trace("DeviceCheck", text, true);
    AddMessage(text, true);
    if (alarm)
        m_supervision.addAlarmLine(text);
}

void TQueueReadBack::rounds(const std::vector<int>& devices, std::int64_t untilMs,
                            const TBridgeRunner& forEach) {
    auto& list = m_env.devices();
    std::int64_t roundMs = 0;
    for (int round = 0; round < 1000; ++round) {
        std::vector<int> due;
        for (int n : devices)
            if (device(n).duePart())
                due.push_back(n);
        // One round in every tick however slow the line (the read-back always goes on), more while
        // the tick's share of the period lasts.
        const std::int64_t began = clock().steadyMs();
        if (due.empty() || (round > 0 && began + roundMs > untilMs))
            return;
        forEach(due, [this](int n) { readPart(n); });
        // What the parts brought is in the journal (and in the row file, for the last value of a
        // cell stopped on its own) before the devices drop it.
        if (m_rowFileDirty.exchange(false))
            m_env.rows().saveRowFile();
        m_journal.write();
        std::vector<int> ack;
        for (int n : due)
            if (device(n).partTacts > 0)
                ack.push_back(n);
        forEach(ack, [this, &list](int n) {
            list.ftdi().WriteText(list.device(n).FTHandle.load(), "o#");
            device(n).partTacts = 0;
        });
        roundMs = clock().steadyMs() - began;
    }
}

void TQueueReadBack::readPart(int n) {
    TDeviceReadBack& rb = device(n);
    rb.partTacts = 0;
    int tact = kNoInt, entries = kNoInt;
    if (!readQueueHead(n, tact, entries))
        return;
    if (tact < rb.ledger.counted()) {
        const int last = rb.ledger.counted();
        rb.ledger.seen(tact);
        deviceRestarted(n, last, tact);
        return;
    }
    const int head = tact - entries + 1;
    Trace(kCat,
          "*** Device=" + m_env.devices().fullName(n, true) + ": tact " + IntToText(tact) +
              ", Queue Entries=" + IntToText(entries),
          dbg().bDebug_Sync.load());
    const TDateTime sinceBefore = rb.ledger.missingSince();
    if (const long lost = rb.ledger.dropBefore(entries > 0 ? head : tact + 1); lost > 0)
        queueLost(n, lost, sinceBefore, "its queue begins at tact " + IntToText(head));
    noteMissingSince(n);
    if (rb.ledger.complete() || entries <= 0)
        return;
    readChunk(n, head, entries);
}

// The tact counter and the number of queue entries, read as a pair (S#, F3#, S#): the entries are
// the tacts up to the counter, one each. A tact in between asks again.
bool TQueueReadBack::readQueueHead(int n, int& tact, int& entries) {
    TDeviceReadBack& rb = device(n);
    auto& proto = m_env.devices().protocol();
    const usb::FtHandle h = m_env.devices().device(n).FTHandle.load();
    TDateTime asked = 0, answered = 0;
    bool answers = false;
    for (int i = 0; i < 3 && tact == kNoInt; ++i) {
        asked = CurrentTime();
        const int s1 = TextToInt(proto.getAnswer(h, "S#", "S="));
        const TDateTime before = CurrentTime();
        const int f = TextToInt(proto.getAnswer(h, "F3#", "F3="));
        const TDateTime after = CurrentTime();
        const int s2 = TextToInt(proto.getAnswer(h, "S#", "S="));
        answered = CurrentTime();
        if (s1 == kNoInt || s2 == kNoInt || f == kNoInt || f < 0 || s2 < s1 || s2 > s1 + 1)
            continue;
        answers = true;
        if (s1 == s2) {
            tact = s1;
            entries = f;
            break;
        }
        // A tact in between: the queue length goes with the counter before or after it. When the
        // tact's time is known well enough, it tells which (on a slow line the three answers take
        // most of a tact).
        rb.ledger.observe(s1, asked, before);
        rb.ledger.observe(s2, after, answered);
        TDateTime earliest = 0, latest = 0;
        if (rb.ledger.timeBounds(s2, earliest, latest)) {
            if (after < earliest) { // the queue was counted before tact s2
                tact = s1;
                entries = f;
            } else if (before > latest) { // after it
                tact = s2;
                entries = f;
            }
        }
    }
    if (tact == kNoInt) {
        if (answers) // the counter moved while it was asked: asked again next round, no failure
            Trace(kCat,
                  "*** Device=" + m_env.devices().fullName(n, true) +
                      ": a tact while its queue was looked at",
                  dbg().bDebug_Sync.load());
        else
            partFailed(n, "no tact counter and queue length");
        return false;
    }
    rb.ledger.observe(tact, asked, answered);
    return true;
}

// One part ("O#", up to 50 entries from the queue's head): each entry not counted yet is placed.
void TQueueReadBack::readChunk(int n, int head, int entries) {
    TDeviceReadBack& rb = device(n);
    const bool st = dbg().bDebug_Sync.load();
    if (rb.lastPartMs >= 0) {
        const std::int64_t wait = rb.lastPartMs + kPartPauseMs - clock().steadyMs();
        if (wait > 0)
            clock().sleepMs(static_cast<int>(wait));
    }
    rb.lastPartMs = clock().steadyMs();
    const std::string chunk =
        m_env.devices().protocol().getAnswer(m_env.devices().device(n).FTHandle.load(), "O#", "O=");
    const int len = static_cast<int>(chunk.size());
    if (st) {
        Trace(kCat, "    Sync#: length=" + IntToText(len), true);
        std::string codes;
        for (unsigned char ch : chunk)
            codes += "\\" + ThreeDigits(ch);
        Trace(kCat, "       SyncString=" + codes, true);
    }
    const int expected = std::min(entries, kChunkSize);
    if (len < expected) {
        // Not acknowledged: "o#" would make the device drop the part it sent, which did not
        // arrive whole; the next "O#" sends it again.
        partFailed(n, "failed due to length. Expected: " + IntToText(expected) +
                          " received: " + IntToText(len) + " characters");
        return;
    }
    // The part may reach beyond the newest tact counted: the device counted on since the poll.
    rb.ledger.extendTo(head + len - 1);
    for (int i = 0; i < len; ++i) {
        const int t = head + i;
        if (!rb.ledger.take(t))
            continue; // counted already
        int v = static_cast<unsigned char>(chunk[static_cast<std::size_t>(i)]);
        if (v >= 128)
            v -= 128;
        placeTact(n, t, v);
    }
    rb.partTacts = len;
    rb.entriesRead += len;
    rb.failures = 0;
    noteMissingSince(n);
}

void TQueueReadBack::partFailed(int n, const std::string& why) {
    TDeviceReadBack& rb = device(n);
    const std::string name = m_env.devices().fullName(n, true);
    // Once reported, the attempts at every device check are counted, not traced one by one.
    if (!rb.unreadableReported)
        Trace(kCat, "*** Device=" + name + ", RetryCount=" + IntToText(rb.failures + 1) + ": " + why, true);
    if (!rb.failedPart())
        return;
    if (!rb.unreadableReported || rb.attemptsSinceReport % 720 == 0)
        Trace(kCat,
              "*** Device=" + name + ": finally failed: " + why + " (" +
                  IntToText(static_cast<int>(rb.attemptsSinceReport)) + " attempts)",
              true);
    if (rb.unreadableReported)
        return;
    rb.unreadableReported = true;
    const TDateTime since = rb.ledger.missingSince();
    rb.unreadSince = since > 0 ? since : -1;
    report(FormatText(
               "uMain", "QueueUnread",
               "The queue of data device %s cannot be read: the impulses of cells %s since %s are missing. "
               "It is read again at every device check.",
               m_env.devices().device(n).logName, cellsText(n), SinceText(since)),
           true);
}

// One queue entry (tact t) whose impulses were not counted: each goes to the row that had the cell
// at the tact's time. Only the device's own positions: a device of fewer than six cells is followed
// by the next device's cells.
void TQueueReadBack::placeTact(int n, int tact, int v) {
    const auto& d = m_env.devices().device(n);
    TDeviceReadBack& rb = device(n);
    if (d.physCellNr_From == kNoInt || (v & 0x3F) == 0)
        return;
    const TDateTime t = rb.ledger.timed() ? rb.ledger.timeOf(tact) : CurrentTime();
    Trace(kCat, "       tact=" + IntToText(tact) + "; tAct=" + DateTimeText(t) + "; cv=" + IntToText(v),
          dbg().bDebug_Sync.load());
    for (int j = 1; j <= 6; ++j) {
        const int c = d.physCellNr_From + j - 1;
        if (!TCells::validCell(c) || c > d.physCellNr_To || !BitSet(v, j - 1))
            continue;
        ++rb.impulsesRead;
        placeImpulse(c, t);
    }
}

void TQueueReadBack::placeImpulse(int c, TDateTime t) {
    TCell& cell = cells()[c];
    cell.O2TotalCount.fetch_add(1);
    cell.O2TankActImp.fetch_add(1);
    const TPlaced p = m_env.rows().placeImpulse(c, t);
    if (p.counter)
        cells().IncCount(c, t);
    if (p.stoppedCountRaised)
        m_rowFileDirty = true;
    if (p.onDisk)
        m_journal.addPlacement({p.row, c, p.slotTime});
    if (p.row == 0)
        Trace(kCat,
              "       impulse of cell " + IntToText(c) + " at " + DateTimeText(t) + " belongs to no series",
              true);
    else if (p.afterEnd) {
        Trace(kCat,
              "       impulse of cell " + IntToText(c) + " at " + DateTimeText(t) +
                  " dosed after its series had ended (its device had not stopped it yet): in no slot",
              dbg().bDebug_Sync.load());
        const int n = m_env.devices().dataDeviceOfCell(c, false);
        if (n > 0)
            ++device(n).afterEnd;
    }
}

// The moment since which the device's impulses are missing: the first missing tact's time, or,
// while the queue's head is not known, when the journal was written (or the program started).
void TQueueReadBack::noteMissingSince(int n) {
    device(n).noteMissingSince(m_journal.foundTime() > 0 ? m_journal.foundTime() : m_env.programStart());
}

void TQueueReadBack::deviceRestarted(int n, int last, int tact) {
    const auto& d = m_env.devices().device(n);
    const long lost = device(n).ledger.lostOnRestart();
    const TDateTime since = d.lastTactTime.load();
    const std::string text =
        FormatText("uMain", "DeviceRestartedQueue",
                   "Data device %s restarted (tact counter %s): what it queued before is gone; cells %s may "
                   "miss impulses since "
                   "%s.",
                   d.logName, IntToText(tact) + " after " + IntToText(last), cellsText(n), SinceText(since));
    Trace("DeviceCheck", text + " (" + IntToText(static_cast<int>(lost)) + " tacts known missing)", true);
    AddMessage(text, true);
    m_supervision.addAlarmLine(text);
    markCellsLost(n, since > 0 ? since : CurrentTime());
    noteMissingSince(n);
}

void TQueueReadBack::queueLost(int n, long lost, TDateTime since, const std::string& why) {
    device(n).lostReported += lost;
    Trace("DeviceCheck", "(" + why + ")", true);
    report(FormatText("uMain", "QueueLost",
                      "%s tact(s) of data device %s were gone before they could be read: cells %s may miss "
                      "impulses since %s.",
                      IntToText(static_cast<int>(lost)), m_env.devices().device(n).logName, cellsText(n),
                      SinceText(since)),
           true);
    markCellsLost(n, since > 0 ? since : CurrentTime());
}

void TQueueReadBack::markCellsLost(int n, TDateTime since) {
    const auto& d = m_env.devices().device(n);
    if (d.physCellNr_From == kNoInt || d.physCellNr_To == kNoInt)
        return;
    bool changed = false;
    for (int c = d.physCellNr_From; c <= d.physCellNr_To; ++c)
        if (TCells::validCell(c))
            changed = m_env.rows().markIncomplete(c, since, true) || changed;
    if (changed)
        m_env.rows().saveRowFile();
}

// The slots stored while a device's tacts are not all counted (away, not settled, its queue not
// read yet) are marked for its cells; the marks go when its queue has been read.
void TQueueReadBack::markIncompleteCells() {
    auto& list = m_env.devices();
    const std::int64_t period = std::max(config().mmTimerInt, 100);
    bool changed = false;
    for (int n = 1; n <= list.nDevices(); ++n) {
        const auto& d = list.device(n);
        if (d.Type != usb::dtData || d.physCellNr_From == kNoInt || d.physCellNr_To == kNoInt)
            continue;
        TDeviceReadBack& rb = device(n);
        // Served, nothing missing, and a report read lately (a device answering garbage is served
        // but counts nothing: its tacts stay queued).
        const bool served = d.online && d.errorCode.load() == 0 && !d.awaitingResync.load();
        const bool reporting = rb.lastReportMs >= 0 && clock().steadyMs() - rb.lastReportMs <= 3 * period;
        if (served && reporting && rb.ledger.complete())
            continue;
        TDateTime since = served && reporting ? rb.ledger.missingSince() : 0;
        if (since <= 0)
            since = d.lastTactTime.load() > 0 ? d.lastTactTime.load() : m_env.programStart();
        for (int c = d.physCellNr_From; c <= d.physCellNr_To; ++c)
            if (TCells::validCell(c) && m_env.rows().markIncomplete(c, since, false)) {
                changed = true;
                rb.marked = true;
            }
    }
    if (changed)
        m_env.rows().saveRowFile();
}

void TQueueReadBack::endEpisode(int n) {
    TDeviceReadBack& rb = device(n);
    if (!rb.ledger.complete() || !rb.polled)
        return;
    const auto& d = m_env.devices().device(n);
    if (!rb.wasComplete || rb.entriesRead > 0)
        Trace(kCat,
              "*** Device=" + m_env.devices().fullName(n, true) + ": queue read back (" +
                  IntToText(static_cast<int>(rb.entriesRead)) + " entries, " +
                  IntToText(static_cast<int>(rb.impulsesRead)) + " impulses)",
              true);
    if (rb.unreadableReported)
        report(
            FormatText("uMain", "QueueRead",
                       "The queue of data device %s is read: cells %s are complete again (%s impulses read "
                       "back).",
                       d.logName, cellsText(n), IntToText(static_cast<int>(rb.impulsesRead))),
            true);
    if (rb.afterEnd > 0)
        report(FormatText("uMain", "DosedAfterEnd",
                          "Data device %s: %s impulse(s) of cells %s were dosed after their series had ended "
                          "(before the device was told to stop them); they are in no slot.",
                          d.logName, IntToText(static_cast<int>(rb.afterEnd)), cellsText(n)),
               false);
    rb.endEpisode();
    if (rb.marked)
        clearMarks(n);
}

void TQueueReadBack::clearMarks(int n) {
    const auto& d = m_env.devices().device(n);
    if (d.physCellNr_From == kNoInt || d.physCellNr_To == kNoInt)
        return;
    device(n).marked = false;
    bool changed = false;
    for (int c = d.physCellNr_From; c <= d.physCellNr_To; ++c)
        if (TCells::validCell(c))
            changed = m_env.rows().clearIncomplete(c) || changed;
    if (changed)
        m_env.rows().saveRowFile();
}

std::string TQueueReadBack::unreadQueuesText() const {
    std::string out;
    for (int n = 1; n <= m_env.devices().nDevices(); ++n) {
        const TDateTime since = device(n).unreadSince.load();
        if (since == 0)
            continue;
        out += (out.empty() ? "" : "; ") + m_env.devices().device(n).logName + " (cells " + cellsText(n) +
               " since " + SinceText(since) + ")";
    }
    return out;
}

void TQueueReadBack::retryAll() {
    // The tick takes it up only where the read-back was given up.
    for (int n = 1; n <= m_env.devices().nDevices(); ++n)
        device(n).retry = true;
}

// --- start-up ---

// After the journal was taken back: every row's slots filled up to now (those of a row that ended
// while the controller was away up to its end), from the last stored slot and what was counted
// after it; the filled slots are written at once. What the devices queued meanwhile is read back
// by the ticks and placed into these slots. With readBack false (NoSync) the queues are not read:
// the cells' slots since the last stored one are marked as lost.
void TQueueReadBack::resumeAfterStart(bool readBack) {
    for (int n = 1; n <= m_env.devices().nDevices(); ++n) {
        TDeviceReadBack& rb = device(n);
        rb.skipBacklog = !readBack;
        // Marks the row file kept from before go once the device's queue has been read.
        rb.marked = true;
        if (rb.ledger.known())
            rb.ledger.softenFirstDrop(rb.ledger.counted() + 1, rb.ledger.counted() + kJournalEveryTacts + 5);
        noteMissingSince(n);
    }
    carryRunningCounts();
    fillRows(readBack);
    // The row file as the fill left it (a stopped cell's last value taken into its slot).
    m_env.rows().saveRowFile();
    m_journal.writeNow();
}

void TQueueReadBack::fillRows(bool readBack) {
    struct Filled {
        ISyncRow* row;
        TDateTime lastBefore;
    };
    std::vector<Filled> filled;
    m_env.rows().forEachRow([&](ISyncRow& r) {
        if (!r.fillable())
            return;
        const int k = r.iRTV();
        const TDateTime last = k >= 1 ? r.slotTime(k) : 0;
        r.fillRTV(CurrentTime());
        if (r.iRTV() > k || r.changedOnDisk()) {
            Trace("Rows", "Row " + r.name() + ": slots filled up to now: " + IntToText(r.iRTV() - k), true);
            r.SaveSynchronizedData(r.iRTV_lastSaved() + 1);
            filled.push_back({&r, last});
        }
    });
    m_env.rows().forEachRow([](ISyncRow& r) {
        for (int s = 1; s <= kCellCount; ++s)
            r.carryCount(s, 0);
    });
    if (readBack)
        return;
    bool changed = false;
    for (const Filled& f : filled)
        for (int c = 1; c <= kCellCount; ++c)
            if (f.row->SlotOfCell(c) > 0 && cells()[c].Owner.load() == f.row->uniqueNr())
                changed = m_env.rows().markIncomplete(c, f.lastBefore, true) || changed;
    if (changed) {
        AddMessage(
            "NoSync: what the data devices queued while the controller was not running is not read back; "
            "the slots since are marked incomplete.",
            true);
        m_env.rows().saveRowFile();
    }
}

// Slots that the start-up fills after a row's last slot start from that slot's values; a running
// cell has counted more since (polls before the stop, what the journal kept over a crash). That
// surplus is carried into the filled slots, so they hold the cell's own count.
void TQueueReadBack::carryRunningCounts() {
    m_env.rows().forEachRow([](ISyncRow& r) {
        const int k = r.iRTV();
        for (int c = 1; c <= kCellCount; ++c) {
            const TCell& cell = cells()[c];
            if (cell.Owner.load() != r.uniqueNr() || !IsRunningCellState(cell.State.load()))
                continue;
            const int s = r.SlotOfCell(c);
            if (s <= 0)
                continue;
            const int stored = k >= 1 ? r.counter(s, k) : 0;
            const int surplus = cell.Count.load() - (stored == kNoInt ? 0 : stored);
            r.carryCount(s, std::max(surplus, 0));
        }
    });
}

} // namespace oxv
