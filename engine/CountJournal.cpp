#include "CountJournal.h"

#include "Cells.h"
#include "IniFile.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace oxv {

namespace {

constexpr std::string_view kHeader1 = "OxvinaNT.Counts 1";
constexpr std::string_view kHeader = "OxvinaNT.Counts 2";

void appendReal(std::string& out, double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v); // shortest exact round trip
    out.append(buf, r.ptr);
}

template <class T> bool parseWhole(std::string_view s, T& v) {
    if (s.empty())
        return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool fail(std::string* why, const std::string& text) {
    if (why)
        *why = text;
    return false;
}

} // namespace

std::string FormatCountJournal(const TCountJournal& journal) {
    std::string out;
    out.reserve(64 + journal.entries.size() * 40 + journal.placements.size() * 32);
    out += kHeader;
    out += "\nTime=";
    appendReal(out, journal.time);
    out += '\n';
    for (const auto& e : journal.entries) {
        out += 'C' + std::to_string(e.cell) + '=' + std::to_string(e.owner) + ';';
        appendReal(out, e.start);
        out += ';' + std::to_string(e.count);
        if (e.time > 0) {
            out += ';';
            appendReal(out, e.time);
        }
        out += '\n';
    }
    for (const auto& [serial, ledger] : journal.ledgers)
        out += 'D' + serial + '=' + ledger + '\n';
    for (const auto& p : journal.placements) {
        out += 'P' + std::to_string(p.row) + '=' + std::to_string(p.cell) + ';';
        appendReal(out, p.slotTime);
        out += '\n';
    }
    for (const auto& [row, hash] : journal.rewriting)
        out += 'H' + std::to_string(row) + '=' + std::to_string(hash) + '\n';
    const std::size_t lines =
        journal.entries.size() + journal.ledgers.size() + journal.placements.size() + journal.rewriting.size();
    out += "End=" + std::to_string(lines) + '\n';
    return out;
}

namespace {

bool parseEntry(std::string_view l, TCountJournalEntry& e) {
    const auto eq = l.find('=');
    const auto s1 = l.find(';');
    const auto s2 = s1 == std::string_view::npos ? s1 : l.find(';', s1 + 1);
    const auto s3 = s2 == std::string_view::npos ? s2 : l.find(';', s2 + 1);
    return !(l.empty() || l[0] != 'C' || eq == std::string_view::npos || s1 == std::string_view::npos ||
             s2 == std::string_view::npos || s1 < eq || !parseWhole(l.substr(1, eq - 1), e.cell) ||
             !parseWhole(l.substr(eq + 1, s1 - eq - 1), e.owner) ||
             !parseWhole(l.substr(s1 + 1, s2 - s1 - 1), e.start) ||
             !parseWhole(l.substr(s2 + 1, s3 == std::string_view::npos ? s3 : s3 - s2 - 1), e.count) ||
             (s3 != std::string_view::npos && (!parseWhole(l.substr(s3 + 1), e.time) || !(e.time > 0))) ||
             !TCells::validCell(e.cell) || e.count < 0);
}

} // namespace

bool ParseCountJournal(const std::string& text, TCountJournal& journal, std::string* why) {
    std::vector<std::string_view> lines;
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        if (nl == std::string_view::npos)
            return fail(why, "last line without line end");
        lines.push_back(rest.substr(0, nl));
        rest.remove_prefix(nl + 1);
    }
    if (lines.size() < 3 || (lines.front() != kHeader && lines.front() != kHeader1))
        return fail(why, "no journal header");
    const bool v1 = lines.front() == kHeader1;
    TCountJournal j;
    if (lines[1].substr(0, 5) != "Time=" || !parseWhole(lines[1].substr(5), j.time))
        return fail(why, "no valid time");
    for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
        const std::string_view l = lines[i];
        const std::string bad = "invalid line " + std::to_string(i + 1);
        const auto eq = l.find('=');
        if (l.empty() || eq == std::string_view::npos || eq < 2)
            return fail(why, bad);
        const char kind = l[0];
        if (kind == 'C') {
            TCountJournalEntry e;
            if (!parseEntry(l, e))
                return fail(why, bad);
            j.entries.push_back(e);
        } else if (v1) {
            return fail(why, bad);
        } else if (kind == 'D') {
            j.ledgers.emplace_back(std::string(l.substr(1, eq - 1)), std::string(l.substr(eq + 1)));
        } else if (kind == 'P') {
            TCountJournalPlacement p;
            const auto semi = l.find(';', eq);
            if (semi == std::string_view::npos || !parseWhole(l.substr(1, eq - 1), p.row) ||
                !parseWhole(l.substr(eq + 1, semi - eq - 1), p.cell) || !parseWhole(l.substr(semi + 1), p.slotTime) ||
                !TCells::validCell(p.cell) || !(p.slotTime > 0))
                return fail(why, bad);
            j.placements.push_back(p);
        } else if (kind == 'H') {
            int row = 0;
            std::uint64_t hash = 0;
            if (!parseWhole(l.substr(1, eq - 1), row) || !parseWhole(l.substr(eq + 1), hash))
                return fail(why, bad);
            j.rewriting.emplace_back(row, hash);
        } else {
            return fail(why, bad);
        }
    }
    std::size_t n = 0;
    const std::size_t lineCount = j.entries.size() + j.ledgers.size() + j.placements.size() + j.rewriting.size();
    if (lines.back().substr(0, 4) != "End=" || !parseWhole(lines.back().substr(4), n) || n != lineCount)
        return fail(why, "incomplete (no matching end line)");
    journal = std::move(j);
    return true;
}

bool ReadCountJournal(const std::string& path, TCountJournal& journal, std::string* why) {
    std::string text;
    if (!ReadWholeFile(path, text))
        return fail(why, "cannot be read");
    return ParseCountJournal(text, journal, why);
}

bool WriteCountJournal(const std::string& path, const TCountJournal& journal, std::string* error) {
    // One writer at a time (the engine's journal lock), so a fixed temporary name will do.
    const std::string tmp = path + ".tmp";
    const std::string text = FormatCountJournal(journal);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(error, "cannot create " + tmp + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const std::string e = std::strerror(errno);
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(error, "cannot write " + tmp + ": " + e);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        const std::string e = std::strerror(errno);
        ::unlink(tmp.c_str());
        return fail(error, "cannot replace " + path + ": " + e);
    }
    return true;
}

} // namespace oxv

// ---- the engine's side ----------------------------------------------------------------------

#include "Oxvina.h"
#include "StringTools.h"
#include "Trace.h"

#include <algorithm>
#include <cmath>

namespace oxv {

// Written by the tick after its poll and after each read-back round (before the acknowledgements),
// and by the start-up and quit steps; the rows' rewrites add and drop their placements through
// their hooks. m_journalMutex keeps the writers apart (never taken while asking the rows).
void TOxvina::journalCounts() {
    std::lock_guard lock(m_journalMutex);
    writeJournalLocked(false);
}

void TOxvina::writeJournalLocked(bool force) {
    // At least once a minute (what the devices acknowledged since without an impulse is what a
    // restart may find gone from a queue without a loss).
    const bool due = clock().steadyMs() - m_journalWrittenMs >= 60000;
    bool changed = force || m_journalDirty || due;
    for (int c = 1; c <= kCellCount; ++c) {
        const TCell& cell = cells()[c];
        TCountJournalEntryState now;
        if (IsRunningCellState(cell.State.load())) {
            now.owner = cell.Owner.load();
            now.start = cell.Start.load();
            now.count = cell.Count.load();
        }
        TCountJournalEntryState& was = m_journaled[static_cast<std::size_t>(c)];
        if (now.owner != was.owner || now.start != was.start || now.count != was.count) {
            was = now;
            changed = true;
        }
    }
    std::vector<std::pair<std::string, std::string>> ledgers;
    for (int n = 1; n <= m_devices->nDevices(); ++n) {
        const auto& d = m_devices->device(n);
        const TTactLedger& l = m_readBack[static_cast<std::size_t>(n)].ledger;
        if (d.Type == usb::dtData && !d.SerialNr.empty() && l.known())
            ledgers.emplace_back(d.SerialNr, l.text());
    }
    // A ledger that only counted a tact on (no impulse, nothing missing) needs no write of its
    // own: a restart that finds the device's queue beginning later knows those tacts were empty.
    if (!changed) {
        bool missingChanged = ledgers.size() != m_journaledLedgers.size();
        for (std::size_t i = 0; !missingChanged && i < ledgers.size(); ++i)
            missingChanged = ledgers[i].first != m_journaledLedgers[i].first ||
                             ledgerMissingPart(ledgers[i].second) != ledgerMissingPart(m_journaledLedgers[i].second);
        if (!missingChanged)
            return;
    }
    m_journalDirty = false;
    TCountJournal j;
    j.time = clock().now();
    for (int c = 1; c <= kCellCount; ++c) {
        const auto& e = m_journaled[static_cast<std::size_t>(c)];
        if (e.owner != 0)
            j.entries.push_back({c, e.owner, e.start, e.count});
    }
    j.ledgers = ledgers;
    for (const TPendingPlacement& p : m_placements)
        j.placements.push_back({p.row, p.cell, p.slotTime});
    for (const auto& [row, hash] : m_rewriting)
        j.rewriting.emplace_back(row, hash);
    std::string error;
    if (WriteCountJournal(countJournalFile(), j, &error)) {
        m_journalErrorTraced = false;
        m_journalWrittenMs = clock().steadyMs();
        m_journaledLedgers = std::move(ledgers);
    } else {
        // Written again at the next change; the snapshot is dropped so that it is.
        m_journaled.fill({});
        m_journaledLedgers.clear();
        m_journalDirty = true;
        if (!m_journalErrorTraced)
            Trace("CountJournal", "*** cannot write " + countJournalFile() + ": " + error, true);
        m_journalErrorTraced = true;
    }
}

// The part of a ledger's text after its counted tact: its time estimate and what is missing.
std::string TOxvina::ledgerMissingPart(const std::string& text) {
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
void TOxvina::dataFileReplacing(int row, std::uint64_t hash) {
    std::lock_guard lock(m_journalMutex);
    if (std::none_of(m_placements.begin(), m_placements.end(),
                     [row](const TPendingPlacement& p) { return p.row == row; }))
        return;
    m_rewriting.emplace_back(row, hash);
    writeJournalLocked(true);
}

// The new data file is in place: it holds every placement of its row.
void TOxvina::dataFileReplaced(int row) {
    std::lock_guard lock(m_journalMutex);
    const auto before = m_placements.size();
    m_placements.erase(std::remove_if(m_placements.begin(), m_placements.end(),
                                      [row](const TPendingPlacement& p) { return p.row == row; }),
                       m_placements.end());
    const auto was = m_rewriting.size();
    m_rewriting.erase(std::remove_if(m_rewriting.begin(), m_rewriting.end(),
                                     [row](const auto& r) { return r.first == row; }),
                      m_rewriting.end());
    if (m_placements.size() != before || m_rewriting.size() != was)
        writeJournalLocked(true);
}

// Start-up, after the rows were reloaded: what the journal kept is taken back. The devices' ledgers
// (what was counted of each, what is still queued); the impulses read back into slots whose file
// was not written anew before the stop (unless the file found has the hash of that rewrite); the
// counters of the running cells (when the journal is newer than the row's last slot and counts
// more); for a row that ended while the controller was away, what its cells counted after its last
// slot. Returns what it found to the start-up, which fills the rows' gaps with it.
void TOxvina::applyCountJournal() {
    const std::string cat = "CountJournal";
    m_placements.clear();
    m_rewriting.clear();
    m_journalTime = 0;
    TCountJournal j;
    std::string why;
    if (!ReadCountJournal(countJournalFile(), j, &why)) {
        Trace(cat, countJournalFile() + " ignored: " + why, true);
        return;
    }
    m_journalTime = j.time;
    for (const auto& [serial, text] : j.ledgers)
        for (int n = 1; n <= m_devices->nDevices(); ++n) {
            const auto& d = m_devices->device(n);
            if (d.Type != usb::dtData || d.SerialNr != serial)
                continue;
            TDeviceReadBack& rb = m_readBack[static_cast<std::size_t>(n)];
            if (rb.ledger.parse(text))
                Trace(cat, "device " + d.logName + ": counted up to tact " + IntToText(rb.ledger.counted()) +
                               (rb.ledger.complete() ? std::string() : ", tacts still queued: " + text),
                      true);
            else
                Trace(cat, "device " + d.logName + ": ledger [" + text + "] unreadable, ignored", true);
        }
    // Impulses of slots on disk whose file was not written anew yet.
    std::map<int, int> replayed, skipped;
    m_rows->forEachRow([&](ISyncRow& r) {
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
                m_placements.push_back({u, p.cell, p.slotTime});
            } else {
                Trace(cat, "impulse of cell " + IntToText(p.cell) + " for the slot of " + DateTimeText(p.slotTime) +
                               " of row " + r.name() + ": no such slot, ignored",
                      true);
            }
        }
        if (replayed.count(u) || skipped.count(u))
            Trace(cat,
                  "row " + r.name() + ": " + IntToText(replayed[u]) + " impulse(s) read back before the stop put into its slots" +
                      (skipped[u] ? ", " + IntToText(skipped[u]) + " already in its data file" : std::string()),
                  true);
    });
    for (const auto& e : j.entries) {
        const std::string name = "cell " + IntToText(e.cell) + ": ";
        const TDateTime counted = e.time > 0 ? e.time : j.time;
        TCell& cell = cells()[e.cell];
        if (!IsRunningCellState(cell.State.load()) && cell.Owner.load() == 0) {
            carryJournalOfStoppedRow(e, counted);
            continue;
        }
        // The row file keeps the start to about a second.
        if (!IsRunningCellState(cell.State.load()) || cell.Owner.load() != e.owner ||
            std::fabs(cell.Start.load() - e.start) * 86400.0 > 2.0) {
            Trace(cat, name + "journal entry of another row or start ignored", true);
            continue;
        }
        ISyncRow* R = rowByNr(e.owner);
        const int s = R ? R->SlotOfCell(e.cell) : 0;
        if (!R || s <= 0) {
            Trace(cat, name + "journal entry without its running row ignored", true);
            continue;
        }
        const int k = R->iRTV();
        const TDateTime lastSlot = k > 0 ? R->slotTime(k) : e.start;
        if (!(counted > lastSlot)) {
            Trace(cat, name + "journal older than the last stored slot ignored", true);
            continue;
        }
        const int restored = cell.Count.load();
        if (e.count <= restored)
            continue;
        cells().SetCount(e.cell, e.count);
        Trace(cat,
              name + "continues from the journal count " + IntToText(e.count) + " (restored " +
                  IntToText(restored) + ")",
              true);
    }
}

// A row that reached its end while the controller was away is stopped as it is loaded, before the
// journal is read: what its cells counted after its last stored slot goes into the slots the
// start-up fills up to its end.
void TOxvina::carryJournalOfStoppedRow(const TCountJournalEntry& e, TDateTime counted) {
    const std::string name = "cell " + IntToText(e.cell) + ": ";
    ISyncRow* R = rowByNr(e.owner);
    const int s = R ? R->SlotOfCell(e.cell) : 0;
    const int k = R ? R->iRTV() : 0;
    if (!R || s <= 0 || !R->fillable() || !(k < 1 || counted > R->slotTime(k))) {
        Trace("CountJournal", name + "journal entry without its row ignored", true);
        return;
    }
    const int stored = k >= 1 ? R->counter(s, k) : 0;
    const int surplus = e.count - (stored == kNoInt ? 0 : stored);
    if (surplus <= 0)
        return;
    R->carryCount(s, surplus);
    Trace("CountJournal",
          name + "its row has ended; " + IntToText(surplus) + " impulses of the journal go into the slots up to its end",
          true);
}

ISyncRow* TOxvina::rowByNr(int uniqueNr) {
    ISyncRow* found = nullptr;
    m_rows->forEachRow([&](ISyncRow& r) {
        if (!found && r.uniqueNr() == uniqueNr)
            found = &r;
    });
    return found;
}

} // namespace oxv
