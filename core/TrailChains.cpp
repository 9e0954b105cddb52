// The writer thread's files: the audit log's appends and the side files' links (TrailFiles.h).
#include "TrailFiles.h"

#include "IniFile.h"
#include "NumTools.h"
#include "Trace.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oxv::trailfiles {

namespace {

// Exactly 64 lower-case hex digits, the form toHex writes. parseChainFile uses this to tell a bare
// link line from a record that begins with a word.
bool isLink(const std::string& s) {
    if (s.size() != 64)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// write may take fewer bytes than asked: if 4 of 10 go out, the next call starts at byte 4. An
// interrupted call is repeated. On false, part of the data may be in the file and errno holds the
// reason, which the callers read before anything else.
bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The complete lines of text up to (not including) byte offset: their count and the text.
long long linesBefore(const std::string& text, std::size_t offset) {
    // Counts line ends, so a line cut by the offset does not count: "a\nbc\nd" has 2 lines before
    // offset 5 and 1 before offset 4.
    long long n = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i)
        n += text[i] == '\n';
    return n;
}

// Line k (1-based) of text: its start and length; false when there is no complete line k.
bool lineAt(const std::string& text, long long k, std::size_t& from, std::size_t& len) {
    std::size_t pos = 0;
    for (long long i = 1; i < k; ++i) {
        pos = text.find('\n', pos);
        if (pos == std::string::npos)
            return false;
        ++pos;
    }
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos)
        return false;
    from = pos;
    len = nl - pos;
    return true;
}

// The last entry of an audit log (seq 0 and the zero link when there is none).
TAuditEntry lastAuditEntry(int fd, bool& endsWithLineEnd) {
    // Searches backwards from the end and returns the nearest line that parses, so damaged lines
    // after it do not stop the log from going on. endsWithLineEnd tells appendAudit whether a torn
    // line has to be closed first.
    TAuditEntry last;
    last.hash = ZeroChainHash();
    endsWithLineEnd = true;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size == 0)
        return last;
    // The tail first; the whole file only when its last lines are no entries.
    for (off_t chunk = 65536;; chunk *= 16) {
        // A log of 100000 bytes is read from 34464 first; if that gives no entry, the next chunk
        // of 1048576 exceeds the size and the read starts at 0.
        const off_t from = st.st_size > chunk ? st.st_size - chunk : 0;
        std::string part(static_cast<std::size_t>(st.st_size - from), '\0');
        if (::pread(fd, part.data(), part.size(), from) != static_cast<ssize_t>(part.size()))
            return last;
        endsWithLineEnd = !part.empty() && part.back() == '\n';
        std::size_t end = part.size();
        // Leaves out a torn last line: end moves to just after the last line end, or to 0 when
        // there is none.
        if (!endsWithLineEnd) {
            const std::size_t nl = part.rfind('\n');
            end = nl == std::string::npos ? 0 : nl + 1;
        }
        while (end > 0) {
            // The byte at end - 1 is this line's own line end, so the search for the one before
            // starts at end - 2. For "a\nbc\n" end is 5, the search finds 1, and the line is the 2
            // bytes from 2.
            const std::size_t begin = end >= 2 ? part.rfind('\n', end - 2) : std::string::npos;
            const std::size_t b = begin == std::string::npos ? 0 : begin + 1;
            if (b == 0 && from > 0)
                break; // the line may begin before this part
            TAuditEntry e;
            if (ParseAuditLine(std::string_view(part).substr(b, end - 1 - b), e))
                return e;
            end = b;
        }
        if (from == 0)
            return last;
    }
}

} // namespace

// A missing file gives an empty text and true; the callers take that as a log or chain not yet
// begun. Other failures give false, so an unreadable side file is not mistaken for a new one.
bool readFile(const std::string& file, std::string& text, std::string* error) {
    text.clear();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        if (error)
            *error = file + ": " + std::strerror(errno);
        return false;
    }
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (error)
                *error = file + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

// Reads the header, then records until the first one it cannot place, where it stops with an error
// naming the line. What was read before stays in the result; rewriteChain uses the history of such
// a file as well.
TChainFile parseChainFile(const std::string& text) {
    TChainFile c;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kChainHeader) {
        c.error = "its first line is not \"" + std::string(kChainHeader) + "\"";
        return c;
    }
    bool started = false;
    long long n = 1;
    while (std::getline(in, line)) {
        ++n;
        if (isLink(line)) {
            if (!started) {
                c.error = "line " + std::to_string(n) + " holds a link before the chain's start";
                return c;
            }
            c.links.push_back(line);
            continue;
        }
        const std::vector<std::string> w = words(line);
        if (w.size() >= 4 && w[0] == "start" && isLink(w[2])) {
            if (started)
                c.history.push_back(
                    c.startUtc + " " + std::to_string(c.start + static_cast<long long>(c.links.size()) - 1) +
                    " " + (c.links.empty() ? c.seed : c.links.back()) + " (not ended by a rewrite)");
            started = true;
            c.start = std::atoll(w[1].c_str());
            c.seed = w[2];
            c.startUtc = w[3];
            c.rewritten = w.size() >= 5 && w[4] == "rewritten";
            c.links.clear();
            c.late.clear();
        } else if (w.size() >= 4 && w[0] == "late") {
            c.late.emplace_back(std::atoll(w[1].c_str()), std::atoll(w[2].c_str()));
        } else if (w.size() >= 4 && w[0] == "history") {
            // Cuts off the word and its blank, 8 characters; rewriteChain puts them back when it
            // copies the record.
            c.history.push_back(line.substr(8));
        } else if (!line.empty()) {
            c.error = "line " + std::to_string(n) + " is no record of a chain";
            return c;
        }
    }
    if (!started) {
        c.error = "it has no start";
        return c;
    }
    // atoll gives 0 for a text that is no number, so this test catches that along with zero and
    // negative line numbers.
    c.ok = c.start >= 1;
    if (!c.ok)
        c.error = "its start line is not a line number";
    return c;
}

// A record is time, content hash and link. The header is skipped if it is there; another first
// line is read as a record. Links are checked for their form, not recomputed.
std::vector<TRowLink> parseRowChain(const std::string& text, int* bad) {
    std::vector<TRowLink> out;
    if (bad)
        *bad = 0;
    std::istringstream in(text);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (first) {
            first = false;
            if (line == kChainHeader)
                continue;
        }
        const std::vector<std::string> w = words(line);
        if (w.size() == 3 && isLink(w[1]) && isLink(w[2]))
            out.push_back({w[0], w[1], w[2]});
        else if (bad && !line.empty())
            ++*bad;
    }
    return out;
}

// A data file deleted with its series (its folder gone) before its links were written: there is
// nothing left to link, and waiting for it would hold up every later entry.
bool TWriterState::dataFileGone(const std::string& dataFile) {
    struct stat st {};
    // Only a missing file counts as gone. With another error, such as a denied access, the job
    // goes on and fails or succeeds by its own writes.
    if (::stat(dataFile.c_str(), &st) == 0 || errno != ENOENT)
        return false;
    // Forgets the cached link, so a new file of the same name gets its chain from disk and does
    // not continue the old one.
    chains.erase(dataFile);
    Trace("Audit", "the links of " + dataFile + " are not written: the file is gone", true);
    return true;
}

void TWriterState::reset(const std::string& homeDir) {
    home = homeDir;
    chains.clear();
    savedLast.clear();
    errorShown = false;
}

// No file stays open between jobs, so there are just the caches to drop. The next open has to read
// the last links from disk again.
void TWriterState::closeFiles() {
    chains.clear();
    savedLast.clear();
}

// Notes the file even when no fault is set: runOne names errorFile in its messages, so writers
// call this before they touch a file.
bool TWriterState::faulted(const std::string& file) {
    errorFile = file;
    if (!fault)
        return false;
    if (const int err = fault(file)) {
        lastError = std::strerror(err);
        return true;
    }
    return false;
}

// Appends text in one go and syncs it; all or nothing.
bool TWriterState::appendToFile(const std::string& file, const std::string& text) {
    if (faulted(file))
        return false;
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        lastError = std::strerror(errno);
        return false;
    }
    struct stat st {};
    // The size to go back to when the write fails halfway. Without the cut a retry would add the
    // same links after a partial copy of them.
    const off_t before = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    // EINVAL and EROFS from the sync mean that this kind of file cannot be synced; the write
    // itself succeeded and counts as done.
    bool ok = writeAll(fd, text) && (::fdatasync(fd) == 0 || errno == EINVAL || errno == EROFS);
    if (!ok) {
        // Taken before ftruncate, which may change errno.
        lastError = std::strerror(errno);
        if (before >= 0 && ::ftruncate(fd, before) != 0)
            lastError += " (and the file could not be cut back)";
    }
    ::close(fd);
    return ok;
}

bool TWriterState::appendAudit(TAuditEntry& e) {
    const std::string file = home + "/" + kAuditFileName;
    if (faulted(file))
        return false;
    // Opened for reading too, as the last entry is read through the same descriptor that holds the
    // lock.
    const int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        lastError = std::strerror(errno);
        return false;
    }
    // Another process of the home (the tool beside the controller) appends under the same lock.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    bool endsWithLineEnd = true;
    const TAuditEntry last = lastAuditEntry(fd, endsWithLineEnd);
    // Number and link come from the file under the lock, not from memory, because another process
    // may have appended since. After entry 41 this is 42, chained to that entry's hash; in an
    // empty log it is 1, chained to the zero link.
    e.seq = last.seq + 1;
    e.hash = ChainHash(last.hash, AuditLineBody(e));
    struct stat st {};
    const off_t before = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    // A torn last line is closed first. It then stands alone as a line that is no entry, and the
    // new one starts on a line of its own.
    const std::string line = (endsWithLineEnd ? std::string() : std::string("\n")) + AuditLine(e) + "\n";
    const bool ok = writeAll(fd, line) && (::fdatasync(fd) == 0 || errno == EINVAL || errno == EROFS);
    if (!ok) {
        lastError = std::strerror(errno);
        if (before >= 0 && ::ftruncate(fd, before) != 0)
            lastError += " (and the file could not be cut back)";
        // Back to "not written": rewriteChain reads a seq other than 0 as an entry that is in the
        // log.
        e.seq = 0;
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return ok;
}

void TWriterState::auditChainStart(const std::string& dataFile, long long line, const std::string& utc,
                                   const std::string& local) {
    // Time comes from the append that started the chain; user and source are those set at open, as
    // the writer thread does not know the caller's source scope.
    TAuditEntry e;
    e.utc = utc;
    e.local = local;
    e.user = user;
    e.source = source;
    e.kind = "data";
    e.object = dataFile;
    e.newValue = "chain starts at line " + std::to_string(line);
    e.reason = line > 1 ? "the lines before it were written before the chains" : "new data file";
    // Best effort: the side file is the chain; the entry tells a deleted side file from none.
    appendAudit(e);
}

// The chain of a data file as its side file holds it, brought up to the lines before offset.
bool TWriterState::loadChain(const std::string& dataFile, long long offset, TChain& c, std::string& out,
                             bool& started, const std::string& utc) {
    const std::string side = dataFile + kChainSuffix;
    std::string sideText, data;
    if (!readFile(side, sideText, &lastError) || !readFile(dataFile, data, &lastError))
        return false;
    const std::size_t prefix = static_cast<std::size_t>(std::max<long long>(0, offset));
    // Counts only up to the offset: the data file may already hold the lines of this job and of
    // jobs queued behind it, which get their links later.
    const long long before = linesBefore(data, prefix);
    // No side file yet. With 10 lines before the offset the chain begins with "start 11" and, as
    // its seed, the link over those 10 lines, so they are covered as a block though they have no
    // links of their own.
    if (sideText.empty()) {
        started = true;
        c.lines = before;
        c.last = ChainOfText(std::string_view(data).substr(0, std::min(prefix, data.size())));
        out = std::string(kChainHeader) + "\n" + "start " + std::to_string(before + 1) + " " + c.last + " " +
              utc + "\n";
        return true;
    }
    const TChainFile f = parseChainFile(sideText);
    if (!f.ok) {
        // Never written over: the check names it. New links go after it as they come.
        c.lines = before;
        c.last = ChainOfText(std::string_view(data).substr(0, std::min(prefix, data.size())));
        out = "start " + std::to_string(before + 1) + " " + c.last + " " + utc + "\n";
        return true;
    }
    c.lines = f.start - 1 + static_cast<long long>(f.links.size());
    c.last = f.links.empty() ? f.seed : f.links.back();
    if (c.lines < before) {
        // Lines on disk whose links were still queued when the process ended.
        out += "late " + std::to_string(c.lines + 1) + " " + std::to_string(before) + " " + utc + "\n";
        for (long long k = c.lines + 1; k <= before; ++k) {
            std::size_t from = 0, len = 0;
            if (!lineAt(data, k, from, len))
                break;
            c.last = ChainHash(c.last, std::string_view(data).substr(from, len));
            out += c.last + "\n";
            c.lines = k;
        }
    }
    return true;
}

bool TWriterState::appendLinks(const std::string& dataFile, long long offset, const std::string& text,
                               const std::string& utc, const std::string& local) {
    errorFile = dataFile + kChainSuffix;
    if (dataFileGone(dataFile))
        return true;
    std::string out;
    bool started = false;
    // Works on a copy. The cached chain changes only once the links are on disk, so a retry starts
    // from the same link and produces the same lines.
    TChain next;
    // The side file and the offset matter just for the first append after an open, a start over or
    // a vanished file; later ones go on from the cached link.
    if (auto it = chains.find(dataFile); it != chains.end())
        next = it->second;
    else if (!loadChain(dataFile, offset, next, out, started, utc))
        return false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            break;
        next.last = ChainHash(next.last, std::string_view(text).substr(pos, nl - pos));
        ++next.lines;
        out += next.last;
        out += '\n';
        pos = nl + 1;
    }
    // A new start, late links and the links of this text go out in one append, so a failure leaves
    // none of them behind when the cut back succeeds.
    if (!appendToFile(dataFile + kChainSuffix, out))
        return false;
    chains[dataFile] = next;
    if (started)
        auditChainStart(dataFile, next.lines - linesBefore(text, text.size()) + 1, utc, local);
    return true;
}

bool TWriterState::rewriteChain(const std::string& dataFile, const std::string& text, TAuditEntry& e) {
    const std::string side = dataFile + kChainSuffix;
    if (dataFileGone(dataFile))
        return true;
    if (faulted(side))
        return false;
    std::string sideText;
    if (!readFile(side, sideText, &lastError))
        return false;
    // Builds the whole side file anew. The old links go, since their lines no longer exist as
    // such; of the old chain a history record with its line count and last link remains.
    std::string content = std::string(kChainHeader) + "\n";
    std::string oldState = "no chain";
    if (!sideText.empty()) {
        const TChainFile f = parseChainFile(sideText);
        for (const std::string& h : f.history)
            content += "history " + h + "\n";
        if (f.ok) {
            const long long lines = f.start - 1 + static_cast<long long>(f.links.size());
            const std::string last = f.links.empty() ? f.seed : f.links.back();
            oldState = std::to_string(lines) + " lines, chain " + last;
            std::string why = e.reason;
            // The reason ends a one-line record, so a line end in it would start a line that
            // parseChainFile refuses.
            for (char& ch : why)
                if (ch == '\n' || ch == '\r')
                    ch = ' ';
            content += "history " + e.utc + " " + std::to_string(lines) + " " + last + " " + why + "\n";
        }
    }
    long long n = 0;
    content += "start 1 " + ZeroChainHash() + " " + e.utc + " rewritten\n";
    std::string link = ZeroChainHash();
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            break;
        link = ChainHash(link, std::string_view(text).substr(pos, nl - pos));
        content += link + "\n";
        ++n;
        pos = nl + 1;
    }
    e.kind = "data";
    e.object = dataFile;
    e.oldValue = oldState;
    e.newValue = std::to_string(n) + " lines, chain " + link;
    // The entry first: a side file rewritten without it would read as a rewrite nobody made. Once
    // written (seq set) it is not written again when the side file is tried again.
    if (e.seq == 0 && !appendAudit(e))
        return false;
    std::string error;
    if (!WriteFileAtomically(side, content, &error)) {
        lastError = error.empty() ? std::strerror(errno) : error;
        return false;
    }
    // The next append continues from the new text's last link; with the old cached one its links
    // would not fit the rewritten file.
    chains[dataFile] = TChain{n, link};
    return true;
}

bool TWriterState::appendRowFileLink(const std::string& rowFile, const std::string& content,
                                     const std::string& utc) {
    const std::string side = rowFile + kChainSuffix;
    std::string head;
    // A reference into the cache; empty means that the side file's last link has not been read
    // since the open.
    std::string& last = savedLast[rowFile];
    if (last.empty()) {
        std::string text;
        if (!readFile(side, text, &lastError))
            return false;
        const std::vector<TRowLink> links = parseRowChain(text);
        last = links.empty() ? ZeroChainHash() : links.back().link;
        if (text.empty())
            head = std::string(kChainHeader) + "\n";
    }
    // The link covers time and content hash, joined by a blank as they stand in the line, so a
    // changed time breaks the chain just as a changed hash does.
    const std::string link = ChainHash(last, utc + " " + content);
    if (!appendToFile(side, head + utc + " " + content + " " + link + "\n"))
        return false;
    // Moved on only after the append succeeded; a retry therefore chains to the same link as
    // before.
    last = link;
    return true;
}

} // namespace oxv::trailfiles
