/*
 * Converts a count journal to line-based text and back, and stores that text in a file. The text
 * is a version header, a time line, records marked by their first letter (C, D, P or H) and an end
 * line with the number of records. Parsing is strict: one malformed line or a wrong record count
 * rejects the whole text and leaves the caller's journal as it was. Writing fills a temporary file
 * and renames it over the target, so a reader opening the path finds either the old journal or the
 * new one.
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

constexpr std::string_view kHeader1 = "OxvinaNT.Counts 1";
constexpr std::string_view kHeader = "OxvinaNT.Counts 2";

// The shortest form of a double fits easily in 64 characters, so the error code is not checked.
// The decimal sign is a point in every locale, as parseWhole() expects.
void appendReal(std::string& out, double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v); // shortest exact round trip
    out.append(buf, r.ptr);
}

// Succeeds only if the number uses up all of s: "12x", " 12" and a value too large for T all fail.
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
    // Nothing is escaped: the serial must be non-empty and free of '=', and neither text may hold
    // a line end. The ledger may contain '=', since the parser splits at the first one.
    for (const auto& [serial, ledger] : journal.ledgers)
        out += 'D' + serial + '=' + ledger + '\n';
    for (const auto& p : journal.placements) {
        out += 'P' + std::to_string(p.row) + '=' + std::to_string(p.cell) + ';';
        appendReal(out, p.slotTime);
        out += '\n';
    }
    for (const auto& [row, hash] : journal.rewriting)
        out += 'H' + std::to_string(row) + '=' + std::to_string(hash) + '\n';
    // Header, time and end line are not counted: two entries and one placement give "End=3".
    const std::size_t lines = journal.entries.size() + journal.ledgers.size() + journal.placements.size() +
                              journal.rewriting.size();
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
        // Demanding the final line end exposes a cut-off file: "End=12" shortened to "End=1" would
        // otherwise still look like an end line.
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
    // Starts after the header and time lines and leaves out the last line, which is checked below.
    // Repeated records for the same cell or row are all kept, in file order.
    for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
        const std::string_view l = lines[i];
        const std::string bad = "invalid line " + std::to_string(i + 1);
        const auto eq = l.find('=');
        // At least one character must stand between the kind letter and '=', so "C=1" is refused.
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
            // The negated test !(p.slotTime > 0) also refuses NaN, which p.slotTime <= 0 would let
            // through.
            if (semi == std::string_view::npos || !parseWhole(l.substr(1, eq - 1), p.row) ||
                !parseWhole(l.substr(eq + 1, semi - eq - 1), p.cell) ||
                !parseWhole(l.substr(semi + 1), p.slotTime) || !TCells::validCell(p.cell) ||
                !(p.slotTime > 0))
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
    const std::size_t lineCount =
        j.entries.size() + j.ledgers.size() + j.placements.size() + j.rewriting.size();
    if (lines.back().substr(0, 4) != "End=" || !parseWhole(lines.back().substr(4), n) || n != lineCount)
        return fail(why, "incomplete (no matching end line)");
    // Assigned only after every check has passed, so a failed parse cannot leave a half-filled
    // journal behind.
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
    // The temporary file lies beside the target because rename() works only within one file
    // system. O_TRUNC clears whatever an interrupted run left there.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(error, "cannot create " + tmp + ": " + std::strerror(errno));
    std::size_t done = 0;
    // write() may take only part of the text, so the loop continues from done; a call interrupted
    // by a signal is repeated.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The message is taken before close() and unlink(), which may change errno.
            const std::string e = std::strerror(errno);
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(error, "cannot write " + tmp + ": " + e);
        }
        done += static_cast<std::size_t>(n);
    }
    // close() can report a delayed write error; the rename is then skipped and the old journal
    // stays in place.
    if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        const std::string e = std::strerror(errno);
        ::unlink(tmp.c_str());
        return fail(error, "cannot replace " + path + ": " + e);
    }
    return true;
}

} // namespace oxv
