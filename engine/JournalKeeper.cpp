#include "JournalKeeper.h"

#include "DeviceList.h"
#include "EngineRows.h"
#include "Messages.h"
#include "ReadBack.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace oxv {

namespace {
const char* const kCat = "CountJournal";
constexpr double kJournalFutureTolerance = 60.0 / 86400.0; // a minute
} // namespace

void TJournalKeeper::write() {
    std::lock_guard lock(m_mutex);
    writeLocked(false);
}

void TJournalKeeper::writeNow() {
    std::lock_guard lock(m_mutex);
    writeLocked(true);
}

void TJournalKeeper::addPlacement(const TPendingPlacement& p) {
    std::lock_guard lock(m_mutex);
    m_placements.push_back(p);
    m_dirty = true;
}

// The running cells' counters against what was written last (updated to now); true when any moved.
bool TJournalKeeper::countsChanged() {
    bool changed = false;
    for (int c = 1; c <= kCellCount; ++c) {
        const TCell& cell = cells()[c];
        TEntryState now;
        if (IsRunningCellState(cell.State.load())) {
            now.owner = cell.Owner.load();
            now.start = cell.Start.load();
            now.count = cell.Count.load();
        }
        TEntryState& was = m_written[static_cast<std::size_t>(c)];
        if (now.owner != was.owner || now.start != was.start || now.count != was.count) {
            was = now;
            changed = true;
        }
    }
    return changed;
}

std::vector<std::pair<std::string, std::string>> TJournalKeeper::currentLedgers() const {
    std::vector<std::pair<std::string, std::string>> ledgers;
    auto& list = m_env.devices();
    for (int n = 1; n <= list.nDevices(); ++n) {
        const auto& d = list.device(n);
        const TTactLedger& l = m_readBack.device(n).ledger;
        if (d.Type == usb::dtData && !d.SerialNr.empty() && l.known())
            ledgers.emplace_back(d.SerialNr, l.text());
    }
    return ledgers;
}

void TJournalKeeper::writeLocked(bool force) {
    // At least once a minute (what the devices acknowledged since without an impulse is what a
    // restart may find gone from a queue without a loss).
    const bool due = clock().steadyMs() - m_writtenMs >= 60000;
    const bool counts = countsChanged();
    const bool changed = force || m_dirty || due || counts;
    auto ledgers = currentLedgers();
    // A ledger that only counted a tact on (no impulse, nothing missing) needs no write of its
    // own: a restart that finds the device's queue beginning later knows those tacts were empty.
    if (!changed) {
        bool missingChanged = ledgers.size() != m_writtenLedgers.size();
        for (std::size_t i = 0; !missingChanged && i < ledgers.size(); ++i)
            missingChanged =
                ledgers[i].first != m_writtenLedgers[i].first ||
                ledgerMissingPart(ledgers[i].second) != ledgerMissingPart(m_writtenLedgers[i].second);
        if (!missingChanged)
            return;
    }
    m_dirty = false;
    TCountJournal j;
    j.time = clock().now();
    for (int c = 1; c <= kCellCount; ++c) {
        const auto& e = m_written[static_cast<std::size_t>(c)];
        if (e.owner != 0)
            j.entries.push_back({c, e.owner, e.start, e.count});
    }
    j.ledgers = ledgers;
    for (const TPendingPlacement& p : m_placements)
        j.placements.push_back({p.row, p.cell, p.slotTime});
    for (const auto& [row, hash] : m_rewriting)
        j.rewriting.emplace_back(row, hash);
    std::string error;
    if (WriteCountJournal(file(), j, &error)) {
        m_errorTraced = false;
        m_writtenMs = clock().steadyMs();
        m_writtenLedgers = std::move(ledgers);
        return;
    }
    // Written again at the next change; the snapshot is dropped so that it is.
    m_written.fill({});
    m_writtenLedgers.clear();
    m_dirty = true;
    if (!m_errorTraced)
        Trace(kCat, "*** cannot write " + file() + ": " + error, true);
    m_errorTraced = true;
}

// The part of a ledger's text after its counted tact: its time estimate and what is missing.
std::string TJournalKeeper::ledgerMissingPart(const std::string& text) {
    const auto semi = text.find(';');
    if (semi == std::string::npos)
        return text;
    // Skip the time bounds (they narrow with every poll): since and the missing ranges only.
    std::size_t at = semi;
    for (int i = 0; i < 2 && at != std::string::npos; ++i)
        at = text.find(';', at + 1);
    return at == std::string::npos ? text : text.substr(at + 1);
}

// A data file is about to be written anew: the journal records its hash with the placements it
// holds, so that a crash right after the new file landed does not apply them a second time.
void TJournalKeeper::dataFileReplacing(int row, std::uint64_t hash) {
    std::lock_guard lock(m_mutex);
    if (std::none_of(m_placements.begin(), m_placements.end(),
                     [row](const TPendingPlacement& p) { return p.row == row; }))
        return;
    m_rewriting.emplace_back(row, hash);
    writeLocked(true);
}

// The new data file is in place: it holds every placement of its row.
void TJournalKeeper::dataFileReplaced(int row) {
    std::lock_guard lock(m_mutex);
    const auto before = m_placements.size();
    m_placements.erase(std::remove_if(m_placements.begin(), m_placements.end(),
                                      [row](const TPendingPlacement& p) { return p.row == row; }),
                       m_placements.end());
    const auto was = m_rewriting.size();
    m_rewriting.erase(std::remove_if(m_rewriting.begin(), m_rewriting.end(),
                                     [row](const auto& r) { return r.first == row; }),
                      m_rewriting.end());
    if (m_placements.size() != before || m_rewriting.size() != was)
        writeLocked(true);
}

// Start-up, after the rows were reloaded (no tick runs yet): what the journal kept is taken back.
// The devices' ledgers (what was counted of each, what is still queued); the impulses read back
// into slots whose file was not written anew before the stop (unless the file found has the hash of
// that rewrite); the counters of the running cells (when the journal is newer than the row's last
// slot and counts more); for a row that ended while the controller was away, what its cells counted
// after its last slot.
void TJournalKeeper::apply() {
    {
        std::lock_guard lock(m_mutex);
        m_placements.clear();
        m_rewriting.clear();
    }
    m_foundTime = 0;
    TCountJournal j;
    std::string why;
    if (!ReadCountJournal(file(), j, &why)) {
        Trace(kCat, file() + " ignored: " + why, true);
        return;
    }
    takeFutureTimesAsNow(j);
    m_foundTime = j.time;
    applyLedgers(j);
    replayPlacements(j);
    for (const auto& e : j.entries)
        applyEntry(e, e.time > 0 ? e.time : j.time);
}

// A time after now (beyond a minute) is damage: the counts stand, as counted now, so that no time
// after now becomes the base of what the start-up plans; reported once with the count of times.
void TJournalKeeper::takeFutureTimesAsNow(TCountJournal& j) {
    const TDateTime now = clock().now();
    const TDateTime latest = now + kJournalFutureTolerance;
    int future = 0;
    if (j.time > latest) {
        ++future;
        j.time = now;
    }
    for (auto& e : j.entries)
        if (e.time > latest) {
            ++future;
            e.time = now;
        }
    if (future == 0)
        return;
    const std::string msg =
        FormatText("uMain", "JournalFuture", "Count journal %s: %s time(s) after now (%s), taken as now.",
                   file(), IntToText(future), DateTimeText(now));
    Trace(kCat, msg, true);
    AddMessage(msg, true);
}

void TJournalKeeper::applyLedgers(const TCountJournal& j) {
    auto& list = m_env.devices();
    for (const auto& [serial, text] : j.ledgers)
        for (int n = 1; n <= list.nDevices(); ++n) {
            const auto& d = list.device(n);
            if (d.Type != usb::dtData || d.SerialNr != serial)
                continue;
            TTactLedger& ledger = m_readBack.device(n).ledger;
            if (ledger.parse(text))
                Trace(kCat,
                      "device " + d.logName + ": counted up to tact " + IntToText(ledger.counted()) +
                          (ledger.complete() ? std::string() : ", tacts still queued: " + text),
                      true);
            else
                Trace(kCat, "device " + d.logName + ": ledger [" + text + "] unreadable, ignored", true);
        }
}

// Impulses of slots on disk whose file was not written anew yet.
void TJournalKeeper::replayPlacements(const TCountJournal& j) {
    std::map<int, int> replayed, skipped;
    std::vector<TPendingPlacement> kept;
    m_env.rows().forEachRow([&](ISyncRow& r) {
        const int u = r.uniqueNr();
        const auto landed = std::find_if(j.rewriting.begin(), j.rewriting.end(), [&](const auto& h) {
            return h.first == u && h.second == r.loadedFileHash() && h.second != 0;
        });
        for (const auto& p : j.placements) {
            if (p.row != u)
                continue;
            if (landed != j.rewriting.end()) {
                ++skipped[u];
                continue;
            }
            const int s = r.SlotOfCell(p.cell);
            if (s > 0 && r.replayPlacement(s, p.slotTime)) {
                ++replayed[u];
                kept.push_back({u, p.cell, p.slotTime});
            } else {
                Trace(kCat,
                      "impulse of cell " + IntToText(p.cell) + " for the slot of " +
                          DateTimeText(p.slotTime) + " of row " + r.name() + ": no such slot, ignored",
                      true);
            }
        }
        if (replayed.count(u) || skipped.count(u))
            Trace(
                kCat,
                "row " + r.name() + ": " + IntToText(replayed[u]) +
                    " impulse(s) read back before the stop put into its slots" +
                    (skipped[u] ? ", " + IntToText(skipped[u]) + " already in its data file" : std::string()),
                true);
    });
    std::lock_guard lock(m_mutex);
    m_placements.insert(m_placements.end(), kept.begin(), kept.end());
}

void TJournalKeeper::applyEntry(const TCountJournalEntry& e, TDateTime counted) {
    const std::string name = "cell " + IntToText(e.cell) + ": ";
    TCell& cell = cells()[e.cell];
    if (!IsRunningCellState(cell.State.load()) && cell.Owner.load() == 0) {
        carryOfEndedRow(e, counted);
        return;
    }
    // The row file keeps the start to about a second.
    if (!IsRunningCellState(cell.State.load()) || cell.Owner.load() != e.owner ||
        std::fabs(cell.Start.load() - e.start) * 86400.0 > 2.0) {
        Trace(kCat, name + "journal entry of another row or start ignored", true);
        return;
    }
    ISyncRow* R = rowByNr(e.owner);
    const int s = R ? R->SlotOfCell(e.cell) : 0;
    if (!R || s <= 0) {
        Trace(kCat, name + "journal entry without its running row ignored", true);
        return;
    }
    const int k = R->iRTV();
    const TDateTime lastSlot = k > 0 ? R->slotTime(k) : e.start;
    if (!(counted > lastSlot)) {
        Trace(kCat, name + "journal older than the last stored slot ignored", true);
        return;
    }
    const int restored = cell.Count.load();
    if (e.count <= restored)
        return;
    cells().SetCount(e.cell, e.count);
    Trace(kCat,
          name + "continues from the journal count " + IntToText(e.count) + " (restored " +
              IntToText(restored) + ")",
          true);
}

// A row that reached its end while the controller was away is stopped as it is loaded, before the
// journal is read: what its cells counted after its last stored slot goes into the slots the
// start-up fills up to its end.
void TJournalKeeper::carryOfEndedRow(const TCountJournalEntry& e, TDateTime counted) {
    const std::string name = "cell " + IntToText(e.cell) + ": ";
    ISyncRow* R = rowByNr(e.owner);
    const int s = R ? R->SlotOfCell(e.cell) : 0;
    const int k = R ? R->iRTV() : 0;
    if (!R || s <= 0 || !R->fillable() || !(k < 1 || counted > R->slotTime(k))) {
        Trace(kCat, name + "journal entry without its row ignored", true);
        return;
    }
    const int stored = k >= 1 ? R->counter(s, k) : 0;
    const int surplus = e.count - (stored == kNoInt ? 0 : stored);
    if (surplus <= 0)
        return;
    R->carryCount(s, surplus);
    Trace(kCat,
          name + "its row has ended; " + IntToText(surplus) +
              " impulses of the journal go into the slots up to its end",
          true);
}

ISyncRow* TJournalKeeper::rowByNr(int uniqueNr) {
    ISyncRow* found = nullptr;
    m_env.rows().forEachRow([&](ISyncRow& r) {
        if (!found && r.uniqueNr() == uniqueNr)
            found = &r;
    });
    return found;
}

} // namespace oxv
