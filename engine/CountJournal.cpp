/*
 * Writes the counting state of the running cells to a small text file and, after a restart, feeds
 * it back into cells and rows. journalCounts compares the live cells with the snapshot in
 * m_journaled and rewrites the whole file when something differs. At start-up applyCountJournal
 * raises the counters of cells that still run and hands rows that have already ended to
 * carryJournalOfStoppedRow; both may leave a carry in the row. endCountCarries withdraws a carry
 * once the cell's device has been synchronised. m_journalMutex guards the snapshot, the list of
 * carried cells and the pending carries.
 */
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

constexpr std::string_view kHeader = "OxvinaNT.Counts 1";

// to_chars ignores the locale, so the decimal point stays '.' on every system, and 64 bytes hold
// the shortest form of any double.
void appendReal(std::string& out, double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v); // shortest exact round trip
    out.append(buf, r.ptr);
}

// Succeeds only if the number fills the whole field: "12x" stops at the x and is refused. v may
// have been changed even then, so callers parse into locals.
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

// A cell 5 of row 12 started at 45000.5 with 340 impulses becomes "C5=12;45000.5;340".
std::string FormatCountJournal(const TCountJournal& journal) {
    std::string out;
    out.reserve(64 + journal.entries.size() * 40);
    out += kHeader;
    out += "\nTime=";
    appendReal(out, journal.time);
    out += '\n';
    for (const auto& e : journal.entries) {
        out += 'C' + std::to_string(e.cell) + '=' + std::to_string(e.owner) + ';';
        appendReal(out, e.start);
        out += ';' + std::to_string(e.count);
        // A fourth field appears only for an entry with its own time; otherwise the reader falls
        // back on the Time line.
        if (e.time > 0) {
            out += ';';
            appendReal(out, e.time);
        }
        out += '\n';
    }
    out += "End=" + std::to_string(journal.entries.size()) + '\n';
    return out;
}

// Parses into a local journal and moves it out at the very end, so the caller's journal is
// untouched when the text is rejected.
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
    // Three lines are the minimum: header, time and end line, which is a journal without entries.
    // The check also makes lines[1] valid below.
    if (lines.size() < 3 || lines.front() != kHeader)
        return fail(why, "no journal header");
    TCountJournal j;
    if (lines[1].substr(0, 5) != "Time=" || !parseWhole(lines[1].substr(5), j.time))
        return fail(why, "no valid time");
    for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
        const std::string_view l = lines[i];
        const auto eq = l.find('=');
        const auto s1 = l.find(';');
        // Searching on after a missing separator would wrap npos + 1 to 0 and find an earlier ';',
        // so npos is passed along instead.
        const auto s2 = s1 == std::string_view::npos ? s1 : l.find(';', s1 + 1);
        const auto s3 = s2 == std::string_view::npos ? s2 : l.find(';', s2 + 1);
        TCountJournalEntry e;
        // The separator positions are tested before the substr calls that use them, so the order
        // of these conditions matters. In "C5=12;45000.5;340" eq is 2, s1 is 5 and s2 is 13, which
        // yields 5, 12, 45000.5 and 340.
        if (l.empty() || l[0] != 'C' || eq == std::string_view::npos || s1 == std::string_view::npos ||
            s2 == std::string_view::npos || s1 < eq || !parseWhole(l.substr(1, eq - 1), e.cell) ||
            !parseWhole(l.substr(eq + 1, s1 - eq - 1), e.owner) ||
            !parseWhole(l.substr(s1 + 1, s2 - s1 - 1), e.start) ||
            !parseWhole(l.substr(s2 + 1, s3 == std::string_view::npos ? s3 : s3 - s2 - 1), e.count) ||
            (s3 != std::string_view::npos && (!parseWhole(l.substr(s3 + 1), e.time) || !(e.time > 0))) ||
            !TCells::validCell(e.cell) || e.count < 0)
            return fail(why, "invalid line " + std::to_string(i + 1));
        j.entries.push_back(e);
    }
    std::size_t n = 0;
    // The count detects a file cut off exactly at a line end, which the newline test above cannot
    // see.
    if (lines.back().substr(0, 4) != "End=" || !parseWhole(lines.back().substr(4), n) ||
        n != j.entries.size())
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
    // write may accept fewer bytes than offered, so the loop resumes at done; an interrupted call
    // is simply repeated.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The message is taken before close and unlink, which may overwrite errno.
            const std::string e = std::strerror(errno);
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(error, "cannot write " + tmp + ": " + e);
        }
        done += static_cast<std::size_t>(n);
    }
    // A failed close skips the rename, so the previous journal stays in place whenever this step
    // fails.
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

void TOxvina::journalCounts() {
    std::lock_guard lock(m_journalMutex);
    bool changed = false;
    for (int c = 1; c <= kCellCount; ++c) {
        const TCell& cell = cells()[c];
        TCountJournalEntryState now;
        // A cell that is not running keeps the default state, so stopping a cell also counts as a
        // change and removes its line.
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
    // A pending carry can appear or vanish without any running cell changing, hence the second
    // flag.
    if (!changed && !m_pendingCarriesChanged)
        return;
    m_pendingCarriesChanged = false;
    TCountJournal j;
    j.time = clock().now();
    for (int c = 1; c <= kCellCount; ++c) {
        const auto& e = m_journaled[static_cast<std::size_t>(c)];
        // A running cell takes precedence over a pending carry of the same number, so each cell
        // gets at most one line.
        if (e.owner != 0)
            j.entries.push_back({c, e.owner, e.start, e.count});
        else if (const auto it = m_pendingStoppedCarries.find(c); it != m_pendingStoppedCarries.end())
            j.entries.push_back(it->second);
    }
    std::string error;
    if (WriteCountJournal(countJournalFile(), j, &error)) {
        m_journalErrorTraced = false;
    } else {
        // Written again at the next change; the snapshot is dropped so that it is.
        m_journaled.fill({});
        // Traced once per series of failures; the next successful write arms the message again.
        if (!m_journalErrorTraced)
            Trace("CountJournal", "*** cannot write " + countJournalFile() + ": " + error, true);
        m_journalErrorTraced = true;
    }
}

void TOxvina::applyCountJournal() {
    const std::string cat = "CountJournal";
    TCountJournal j;
    std::string why;
    if (!ReadCountJournal(countJournalFile(), j, &why)) {
        Trace(cat, countJournalFile() + " ignored: " + why, true);
        return;
    }
    for (const auto& e : j.entries) {
        const std::string name = "cell " + IntToText(e.cell) + ": ";
        TCell& cell = cells()[e.cell];
        if (!IsRunningCellState(cell.State.load()) && cell.Owner.load() == 0) {
            carryJournalOfStoppedRow(e, e.time > 0 ? e.time : j.time);
            continue;
        }
        // The row file keeps the start to about a second.
        if (!IsRunningCellState(cell.State.load()) || cell.Owner.load() != e.owner ||
            std::fabs(cell.Start.load() - e.start) * 86400.0 > 2.0) {
            Trace(cat, name + "journal entry of another row or start ignored", true);
            continue;
        }
        ISyncRow* R = m_rows->rowOfCellAt(e.cell, clock().now());
        const int s = R ? R->SlotOfCell(e.cell) : 0;
        if (!R || R->uniqueNr() != e.owner || s <= 0) {
            Trace(cat, name + "journal entry without its running row ignored", true);
            continue;
        }
        // Without a stored slot the cell's start is the limit. A slot stored at or after the
        // journal's time makes the entry obsolete.
        const int k = R->iRTV();
        const TDateTime lastSlot = k > 0 ? R->slotTime(k) : e.start;
        if (!(j.time > lastSlot)) {
            Trace(cat, name + "journal older than the last stored slot ignored", true);
            continue;
        }
        // The journal may only raise a counter, never lower it.
        const int restored = cell.Count.load();
        if (e.count <= restored)
            continue;
        cells().SetCount(e.cell, e.count);
        // The carry is measured from the last slot, not from the restored count: with 100 in slot
        // k and 130 in the journal, the carry is 30. With no slot there is nothing to add to, and
        // the counter alone suffices.
        if (k > 0) {
            R->carryCount(s, e.count - R->counter(s, k));
            std::lock_guard lock(m_journalMutex);
            m_carriedCells.push_back(e.cell);
        }
        Trace(cat,
              name + "continues from the journal count " + IntToText(e.count) + " (restored " +
                  IntToText(restored) + ")",
              true);
    }
}

// A row that reached its end while the controller was away is stopped as it is loaded, before the
// journal is read: what its cells counted after its last stored slot is carried into the slots
// that the read-back of their devices fills (the row keeps what its cells dosed until they were
// stopped).
void TOxvina::carryJournalOfStoppedRow(const TCountJournalEntry& e, TDateTime journalTime) {
    const std::string name = "cell " + IntToText(e.cell) + ": ";
    ISyncRow* R = m_rows->rowOfCellAt(e.cell, journalTime); // the row the cell counted for then
    const int s = R ? R->SlotOfCell(e.cell) : 0;
    const int k = R ? R->iRTV() : 0;
    // Unlike for a running cell, at least one stored slot is required, because the surplus is
    // measured against it.
    if (!R || R->uniqueNr() != e.owner || s <= 0 || k < 1 || !(journalTime > R->slotTime(k))) {
        Trace("CountJournal", name + "journal entry without its row ignored", true);
        return;
    }
    const int surplus = e.count - R->counter(s, k);
    if (surplus <= 0)
        return;
    R->carryCount(s, surplus);
    {
        std::lock_guard lock(m_journalMutex);
        m_carriedCells.push_back(e.cell);
        // The entry keeps the moment it was counted, since later journals carry a newer Time line
        // and the row is looked up by this time after another restart.
        TCountJournalEntry kept = e;
        kept.time = journalTime;
        m_pendingStoppedCarries[e.cell] = kept;
        m_pendingCarriesChanged = true;
    }
    Trace("CountJournal",
          name + "its row has ended; " + IntToText(surplus) +
              " impulses of the journal go into the slots its read-back fills",
          true);
}

// The carries belong to the first synchronisation after the start-up; a slot the row stores later
// already holds them through the cell's counter.
void TOxvina::endCountCarries() {
    std::vector<int> carried;
    {
        std::lock_guard lock(m_journalMutex);
        std::vector<int> kept;
        for (int c : m_carriedCells) {
            // A cell without a data device has no read to wait for, so its carry ends at once.
            const int d = m_devices->dataDeviceOfCell(c, false);
            if (d > 0 &&
                std::find(m_syncedDevices.begin(), m_syncedDevices.end(), d) == m_syncedDevices.end())
                kept.push_back(c); // its device was not read: the carry waits for that read
            else
                carried.push_back(c);
        }
        m_carriedCells.swap(kept);
        for (int c : carried)
            if (m_pendingStoppedCarries.erase(c) > 0)
                m_pendingCarriesChanged = true;
    }
    // Runs after the journal lock is released, as forEachRow takes the rows mutex. Ended rows are
    // visited too, and a carry of 0 withdraws the old one.
    for (int c : carried)
        m_rows->forEachRow([c](ISyncRow& r) {
            const int s = r.SlotOfCell(c);
            if (s > 0)
                r.carryCount(s, 0);
        });
}

} // namespace oxv
