/*
 * Recomputes the hash chains of the audit trail from the files on disk and turns each outcome into
 * a finding in a TVerifyReport. VerifyAuditLog comes first, because the entries it collects are
 * what VerifyDataFile searches to tell a chain that never started from a lost one, and an
 * announced rewrite from an unannounced one. Data files then go through splitLines and checkChain,
 * while a saved file is compared as a whole with the last record of its chain. Each walk stops at
 * its first mismatch: a link is computed from the one before it, so nothing after a break could be
 * judged.
 */
#include "TrailVerify.h"

#include "TrailFiles.h"

#include <filesystem>
#include <string_view>

namespace oxv {

namespace {

using Level = TVerifyFinding::Level;

void add(TVerifyReport& out, Level level, const std::string& file, long long line, std::string text) {
    out.findings.push_back({level, file, line, std::move(text)});
}

std::string n2s(long long n) {
    return std::to_string(n);
}

// The complete lines of text; *torn: the text ends in a line without its line end.
std::vector<std::string_view> splitLines(const std::string& text, bool* torn) {
    // The views point into text, so the string must outlive the result and stay unmodified. Only
    // '\n' is cut off; a '\r' before it would remain part of the line and of its hash. Example:
    // "a\nb\nc" gives the lines a and b and sets *torn, as pos stops at 4 of 5; an empty text
    // gives no lines and is not torn.
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            break;
        out.push_back(std::string_view(text).substr(pos, nl - pos));
        pos = nl + 1;
    }
    if (torn)
        *torn = pos < text.size();
    return out;
}

// The same file, however its path was written (a home given with a link or a trailing slash).
bool sameFile(const std::string& a, const std::string& b) {
    if (a == b)
        return true;
    // weakly_canonical also resolves paths whose last parts do not exist, so a deleted data file
    // can still be matched. With the error codes a failing lookup does not throw but counts as a
    // different file.
    std::error_code ec1, ec2;
    const auto ca = std::filesystem::weakly_canonical(a, ec1), cb = std::filesystem::weakly_canonical(b, ec2);
    return !ec1 && !ec2 && ca == cb;
}

// The first audit entry that announces a chain for the data file, or null. The rfind with position
// 0 is a prefix test, and the path comparison comes last because it may have to ask the file
// system. The pointer refers into audit and is valid only while that vector is unchanged.
const TAuditEntry* chainStartEntry(const std::vector<TAuditEntry>& audit, const std::string& dataFile) {
    for (const TAuditEntry& e : audit)
        if (e.kind == "data" && e.newValue.rfind("chain starts at line ", 0) == 0 &&
            sameFile(e.object, dataFile))
            return &e;
    return nullptr;
}

// The audit entry of a rewrite, or null. The time is compared as text, so the chain's start record
// and the audit entry must carry the identical UTC string; this is what ties one particular
// rewrite to its entry when a file was rewritten several times.
const TAuditEntry* rewriteEntry(const std::vector<TAuditEntry>& audit, const std::string& dataFile,
                                const std::string& utc) {
    for (const TAuditEntry& e : audit)
        if (e.kind == "data" && e.utc == utc && e.newValue.find(" lines, chain ") != std::string::npos &&
            sameFile(e.object, dataFile))
            return &e;
    return nullptr;
}

// The first line where the file and the chain part: what happened to it, in words.
std::string firstDifference(const std::vector<std::string_view>& lines, std::size_t i,
                            const std::string& prev, const std::vector<std::string>& links, std::size_t j) {
    // Example: the chain holds A, B, C and the file A, X, B, C. At i = j = 1 the line after X,
    // hashed on the link of A, gives links[1], so X was inserted.
    if (i + 1 < lines.size() && ChainHash(prev, lines[i + 1]) == links[j])
        return "was inserted outside the program (the line after it is the one the chain holds here)";
    // Example: the chain holds A, B, C and the file A, C. C hashed on links[1], the link of the
    // missing B, gives links[2], so B was removed. Both tests look one line ahead only; two or
    // more neighbouring lines inserted or removed are reported as a change.
    if (j + 1 < links.size() && ChainHash(links[j], lines[i]) == links[j + 1])
        return "was removed outside the program (the line now here is the one that followed it)";
    return "was changed outside the program";
}

// Adds exactly one finding: the first break, or Ok when the chain covers the file to its last
// complete line. Index j counts links and i counts file lines from 0; they differ by start - 1,
// the lines written before the chain.
void checkChain(const std::string& dataFile, const std::vector<std::string_view>& lines,
                const trailfiles::TChainFile& c, TVerifyReport& out) {
    const std::size_t start = static_cast<std::size_t>(c.start);
    if (start - 1 > lines.size()) {
        add(out, Level::Broken, dataFile, static_cast<long long>(lines.size()) + 1,
            "lines were removed: the chain starts at line " + n2s(c.start) + " but the file has " +
                n2s(static_cast<long long>(lines.size())) + " lines");
        return;
    }
    // Lines before the start have no links of their own, so they are hashed again from the zero
    // link and compared with the seed as one block; which of them differs cannot be told. With
    // start 1 the loop does not run and the seed must be the zero link itself.
    std::string prev = ZeroChainHash();
    for (std::size_t k = 0; k + 1 < start; ++k)
        prev = ChainHash(prev, lines[k]);
    if (prev != c.seed) {
        add(out, Level::Broken, dataFile, 1,
            "one of lines 1.." + n2s(c.start - 1) + " (written before the chain started on " + c.startUtc +
                ") was changed, removed or inserted since");
        return;
    }
    for (std::size_t j = 0; j < c.links.size(); ++j) {
        const std::size_t i = start - 1 + j;
        if (i >= lines.size()) {
            add(out, Level::Broken, dataFile, static_cast<long long>(i) + 1,
                "line " + n2s(static_cast<long long>(i) + 1) + " and the " +
                    n2s(static_cast<long long>(c.links.size() - j - 1)) +
                    " after it were removed outside the program (the chain holds " +
                    n2s(c.start - 1 + static_cast<long long>(c.links.size())) + " lines, the file " +
                    n2s(static_cast<long long>(lines.size())) + ")");
            return;
        }
        const std::string h = ChainHash(prev, lines[i]);
        if (h != c.links[j]) {
            add(out, Level::Broken, dataFile, static_cast<long long>(i) + 1,
                "line " + n2s(static_cast<long long>(i) + 1) + " " +
                    firstDifference(lines, i, prev, c.links, j));
            return;
        }
        prev = h;
    }
    const long long chained = c.start - 1 + static_cast<long long>(c.links.size());
    if (chained < static_cast<long long>(lines.size())) {
        add(out, Level::Broken, dataFile, chained + 1,
            "lines " + n2s(chained + 1) + ".." + n2s(static_cast<long long>(lines.size())) +
                " are not in the chain (added outside the program, or written just before a crash and linked "
                "at "
                "the controller's next write)");
        return;
    }
    std::string text = "intact: " + n2s(chained) + " lines";
    if (c.start > 1)
        text += "; the chain starts at line " + n2s(c.start) + " (" + c.startUtc + "), lines 1.." +
                n2s(c.start - 1) + " were written before the chains and are held as one block";
    else
        text += ", the chain starts at line 1 (" + c.startUtc + ")";
    add(out, Level::Ok, dataFile, 0, text);
}

} // namespace

// Notes do not count, and a report without findings is not broken.
bool TVerifyReport::broken() const {
    for (const TVerifyFinding& f : findings)
        if (f.level == Level::Broken)
            return true;
    return false;
}

std::vector<std::string> TVerifyReport::lines() const {
    std::vector<std::string> out;
    for (const TVerifyFinding& f : findings) {
        // The three words are padded to the same width so that the file names line up.
        std::string s = f.level == Level::Broken ? "BROKEN " : f.level == Level::Note ? "NOTE   " : "OK     ";
        s += f.file;
        if (f.line > 0)
            s += " line " + n2s(f.line);
        s += ": " + f.text;
        out.push_back(s);
    }
    return out;
}

// Entries are handed over one at a time after passing their checks, so when the log breaks at some
// line the caller still gets the intact part before it. A missing log reads as empty and gives a
// note.
void VerifyAuditLog(const std::string& file, TVerifyReport& out, std::vector<TAuditEntry>& entries) {
    entries.clear();
    std::string text, error;
    if (!trailfiles::readFile(file, text, &error)) {
        add(out, Level::Broken, file, 0, "cannot be read: " + error);
        return;
    }
    if (text.empty()) {
        add(out, Level::Note, file, 0, "no audit log yet: it starts with the first change recorded");
        return;
    }
    bool torn = false;
    const std::vector<std::string_view> lines = splitLines(text, &torn);
    std::string prev = ZeroChainHash();
    long long seq = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const long long n = static_cast<long long>(k) + 1;
        TAuditEntry e;
        if (!ParseAuditLine(lines[k], e)) {
            add(out, Level::Broken, file, n,
                "line " + n2s(n) + " is no entry of the audit log (changed outside the program)");
            return;
        }
        // The numbers are tested before the hash, since a gap or a repeat says more than a failed
        // link. Example: after entry 4, entry 6 reports "entries 5" and entry 8 reports "entries
        // 5..7"; a first line numbered above 1 is a gap too.
        if (e.seq > seq + 1) {
            add(out, Level::Broken, file, n,
                "entries " + n2s(seq + 1) + (e.seq > seq + 2 ? ".." + n2s(e.seq - 1) : std::string()) +
                    " were removed before line " + n2s(n));
            return;
        }
        if (e.seq <= seq) {
            add(out, Level::Broken, file, n,
                "line " + n2s(n) + " was inserted outside the program (entry " + n2s(e.seq) +
                    " comes after entry " + n2s(seq) + ")");
            return;
        }
        // The hash is taken over the body rebuilt from the parsed fields and compared with the one
        // stored in the line.
        if (ChainHash(prev, AuditLineBody(e)) != e.hash) {
            add(out, Level::Broken, file, n,
                "line " + n2s(n) + " (entry " + n2s(e.seq) + ") was changed outside the program");
            return;
        }
        // hash and seq must be read before e is moved into entries.
        prev = e.hash;
        seq = e.seq;
        entries.push_back(std::move(e));
    }
    if (torn)
        add(out, Level::Note, file, static_cast<long long>(lines.size()) + 1,
            "the last line is incomplete (a write cut short); the next entry follows it on a line of its "
            "own");
    // seq equals the number of entries here, as the walk accepted only 1, 2, 3 and so on. A log
    // holding nothing but a torn line has no entries, hence the test before front().
    add(out, Level::Ok, file, 0,
        "intact: " + n2s(seq) + " entries" +
            (entries.empty() ? std::string() : ", the first of " + entries.front().utc));
}

// Checks the chain file before the data: without a readable chain there is nothing to compare the
// lines with. The findings on history, rewrites and late lines do not end the check; the lines are
// still compared afterwards, so one file can get several findings.
void VerifyDataFile(const std::string& dataFile, const std::vector<TAuditEntry>& audit, TVerifyReport& out) {
    const std::string side = dataFile + kChainSuffix;
    std::string data, sideText, error;
    if (!trailfiles::readFile(dataFile, data, &error) || !trailfiles::readFile(side, sideText, &error)) {
        add(out, Level::Broken, dataFile, 0, "cannot be read: " + error);
        return;
    }
    // A missing chain file reads as empty too, so only the audit log can tell a file that never
    // had a chain from one whose chain was lost.
    if (sideText.empty()) {
        if (const TAuditEntry* e = chainStartEntry(audit, dataFile))
            add(out, Level::Broken, dataFile, 0,
                "its chain file " + side + " is missing or empty; the audit log (entry " + n2s(e->seq) +
                    ", " + e->utc + ") shows its chain started: " + e->newValue);
        else
            add(out, Level::Note, dataFile, 0,
                data.empty()
                    ? "no data yet"
                    : "no chain yet: written before the audit trail; its chain starts with its next line");
        return;
    }
    const trailfiles::TChainFile c = trailfiles::parseChainFile(sideText);
    if (!c.ok) {
        add(out, Level::Broken, side, 0, "the chain file is damaged: " + c.error);
        return;
    }
    if (!c.history.empty())
        add(out, Level::Note, dataFile, 0,
            n2s(static_cast<long long>(c.history.size())) +
                " earlier chain(s), each ended by a rewrite by the program; "
                "the last: " +
                c.history.back());
    if (c.rewritten) {
        if (const TAuditEntry* e = rewriteEntry(audit, dataFile, c.startUtc))
            add(out, Level::Note, dataFile, 0,
                "written anew by the program on " + c.startUtc + " (audit entry " + n2s(e->seq) + ": " +
                    e->reason + ")");
        else
            add(out, Level::Broken, dataFile, 0,
                "its chain restarts with a rewrite on " + c.startUtc + " that the audit log does not show");
    }
    for (const auto& [a, b] : c.late)
        add(out, Level::Note, dataFile, a,
            "lines " + n2s(a) + ".." + n2s(b) +
                " were on disk before their links (written just before the program ended)");
    bool torn = false;
    const std::vector<std::string_view> lines = splitLines(data, &torn);
    if (torn)
        add(out, Level::Note, dataFile, static_cast<long long>(lines.size()) + 1,
            "the last line is incomplete (a write cut short by a crash); the next write drops it");
    checkChain(dataFile, lines, c, out);
}

// Checks the records against each other first and the file last, since the last record's content
// hash means something only if the chain leading to it holds. Earlier saves are proved only as
// records; their contents are no longer on disk to compare.
void VerifyRowFile(const std::string& rowFile, TVerifyReport& out) {
    const std::string side = rowFile + kChainSuffix;
    std::string text, sideText, error;
    if (!trailfiles::readFile(rowFile, text, &error) || !trailfiles::readFile(side, sideText, &error)) {
        add(out, Level::Broken, rowFile, 0, "cannot be read: " + error);
        return;
    }
    if (sideText.empty()) {
        add(out, Level::Note, rowFile, 0, "no chain of its saves yet: it starts with the next save");
        return;
    }
    int bad = 0;
    const std::vector<trailfiles::TRowLink> links = trailfiles::parseRowChain(sideText, &bad);
    std::string prev = ZeroChainHash();
    for (std::size_t k = 0; k < links.size(); ++k) {
        if (ChainHash(prev, links[k].utc + " " + links[k].content) != links[k].link) {
            // Record k stands on line k + 2, as k counts from 0 and the first line is the header.
            add(out, Level::Broken, side, static_cast<long long>(k) + 2,
                "the record of save " + n2s(static_cast<long long>(k) + 1) +
                    " was changed, removed or inserted");
            return;
        }
        prev = links[k].link;
    }
    // Besides reporting unreadable lines, this keeps back() and front() below from being called on
    // an empty list.
    if (bad > 0 || links.empty()) {
        add(out, Level::Broken, side, 0, n2s(bad) + " line(s) of the chain file are no records of a save");
        return;
    }
    if (ContentHash(text) != links.back().content) {
        add(out, Level::Broken, rowFile, 0,
            "changed outside the program after its last save (" + links.back().utc + ")");
        return;
    }
    add(out, Level::Ok, rowFile, 0,
        "intact: as saved on " + links.back().utc + "; " + n2s(static_cast<long long>(links.size())) +
            " saves chained since " + links.front().utc);
}

} // namespace oxv
