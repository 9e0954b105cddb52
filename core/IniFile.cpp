/*
 * Holds an ini file as its original lines, grouped by section, with an index from lower-case names
 * to positions, so comments, order and spelling survive a save. Reads look up a line and convert
 * its value at each call. Writes and erasures edit the lines, are recorded as changes and lead to
 * a save unless a batch is open. The save reads the file again under a lock, replays the recorded
 * changes on it and replaces it atomically.
 */
#include "IniFile.h"

#include "Trail.h"

#include "NumTools.h"
#include "StringTools.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace oxv {

namespace {

std::string trimWs(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return std::string(s.substr(b, e - b));
}

bool isHeader(const std::string& trimmed) {
    return !trimmed.empty() && trimmed[0] == '[';
}

// Expects a text that isHeader accepted. "[Main] ; note" gives "Main", and without a closing
// bracket the rest of the line is the name.
std::string headerName(const std::string& trimmed) {
    const auto close = trimmed.find(']');
    return trimWs(
        std::string_view(trimmed).substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

// Lower-case key of a "Key=Value" line; empty for comments, blank lines and lines without "=".
std::string keyOf(const std::string& line) {
    const std::string t = trimWs(line);
    if (t.empty() || t[0] == ';' || t[0] == '[')
        return std::string();
    const auto eq = t.find('=');
    if (eq == std::string::npos)
        return std::string();
    return LowerText(trimWs(std::string_view(t).substr(0, eq)));
}

// The value of a "Key=Value" line: blanks around it are dropped and one pair of enclosing quotes
// (" or ') is removed, so a value that begins or ends with a blank is kept when it is quoted.
std::string valueOf(const std::string& line) {
    // Callers pass lines to which keyOf gave a key, so an "=" is present. The first one splits:
    // "A=b=c" has the value "b=c".
    const auto eq = line.find('=');
    std::string v = trimWs(std::string_view(line).substr(eq + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

} // namespace

// The counterpart of valueOf: apart from line breaks and null characters, which become blanks to
// keep the entry on one line, a value must read back unchanged. A value that already has quotes
// around it gets a second pair, because valueOf removes one.
std::string IniValueText(std::string_view value) {
    std::string v(value);
    for (char& c : v)
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    if (v.empty())
        return v;
    const bool blankAtEdge = v.front() == ' ' || v.front() == '\t' || v.back() == ' ' || v.back() == '\t';
    const bool quotedLook = v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
    return blankAtEdge || quotedLook ? "\"" + v + "\"" : v;
}

namespace {

std::string cutChars(std::string s, std::size_t maxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the cut
        // does not fall inside one. "aéb" with a limit of 2 has 4 bytes and is cut to the 3 bytes
        // of "aé".
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (chars == maxChars) {
                s.resize(i);
                break;
            }
            ++chars;
        }
    }
    return s;
}

} // namespace

TIniFile::TIniFile(std::string fileName) : m_fileName(std::move(fileName)) {
    reload();
}

void TIniFile::reload() {
    std::string data;
    if (!ReadWholeFile(m_fileName, data))
        data.clear();
    parse(FileTextToUtf8(data));
    // Changes not yet saved are put back on the fresh text, so a reload does not lose them.
    replayChanges();
    m_dirty = !m_changes.empty();
}

void TIniFile::replayChanges() {
    // The order matters, as a key may be written, erased and written again. The apply functions
    // are used because the public ones would append to m_changes during this loop.
    for (const Change& c : m_changes) {
        switch (c.kind) {
        case Change::Write:
            applyWrite(c.section, c.key, c.value);
            break;
        case Change::EraseKey:
            applyEraseKey(c.section, c.key);
            break;
        case Change::EraseSection:
            applyEraseSection(c.section);
            break;
        }
    }
}

void TIniFile::parse(std::string_view text) {
    m_sections.clear();
    m_sectionIndex.clear();
    // Section 0 holds the lines before the first header. It is left out of m_sectionIndex, so it
    // is written back but not found by name.
    m_sections.push_back(Section{});
    m_lineEnd = "\n";
    // A byte-order mark (editors on other systems write one) is no part of the first line.
    m_bom = text.substr(0, 3) == "\xEF\xBB\xBF";
    if (m_bom)
        text.remove_prefix(3);
    bool first = true;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        std::string_view raw =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!raw.empty() && raw.back() == '\r') {
            raw.remove_suffix(1);
            // The first line decides the ending for the whole file: text() ends each line with it,
            // so mixed endings become uniform and a missing last one is added.
            if (first)
                m_lineEnd = "\r\n";
        }
        first = false;
        std::string line(raw);
        const std::string t = trimWs(line);
        if (isHeader(t)) {
            Section s;
            s.name = LowerText(headerName(t));
            s.lines.push_back(Line{line, std::string()});
            m_sectionIndex.emplace(s.name, m_sections.size()); // the first section of a name wins
            m_sections.push_back(std::move(s));
        } else {
            m_sections.back().lines.push_back(Line{line, keyOf(line)});
        }
    }
    for (Section& s : m_sections)
        reindex(s);
}

// Positions go stale when a line is inserted or removed, so this must follow. emplace keeps the
// first of several equal keys; later ones stay in the file but are not read.
void TIniFile::reindex(Section& s) {
    s.index.clear();
    for (std::size_t i = 0; i < s.lines.size(); ++i)
        if (!s.lines[i].key.empty())
            s.index.emplace(s.lines[i].key, i);
}

// The pointer leads into m_sections and must not be used after a section has been added or
// removed.
const TIniFile::Section* TIniFile::findSection(std::string_view section) const {
    auto it = m_sectionIndex.find(LowerText(trimWs(section)));
    return it == m_sectionIndex.end() ? nullptr : &m_sections[it->second];
}

TIniFile::Section* TIniFile::findSection(std::string_view section) {
    auto it = m_sectionIndex.find(LowerText(trimWs(section)));
    return it == m_sectionIndex.end() ? nullptr : &m_sections[it->second];
}

const TIniFile::Line* TIniFile::findLine(std::string_view section, std::string_view key) const {
    const Section* s = findSection(section);
    if (!s)
        return nullptr;
    auto it = s->index.find(LowerText(trimWs(key)));
    return it == s->index.end() ? nullptr : &s->lines[it->second];
}

bool TIniFile::sectionExists(std::string_view section) const {
    return findSection(section) != nullptr;
}

bool TIniFile::valueExists(std::string_view section, std::string_view key) const {
    return findLine(section, key) != nullptr;
}

std::vector<std::string> TIniFile::sectionNames() const {
    std::vector<std::string> names;
    for (std::size_t i = 1; i < m_sections.size(); ++i)
        names.push_back(headerName(trimWs(m_sections[i].lines.front().text)));
    return names;
}

// The position check lists a repeated key once, at the line that is read. The name is taken from
// the text because l.key is in lower case.
std::vector<std::string> TIniFile::keyNames(std::string_view section) const {
    std::vector<std::string> keys;
    if (const Section* s = findSection(section))
        for (const Line& l : s->lines)
            if (!l.key.empty() && s->index.at(l.key) == static_cast<std::size_t>(&l - s->lines.data()))
                keys.push_back(trimWs(std::string_view(l.text).substr(0, l.text.find('='))));
    return keys;
}

std::string TIniFile::sectionText(std::string_view section) const {
    const Section* s = findSection(section);
    if (!s)
        return std::string();
    std::size_t end = s->lines.size();
    // Blank lines at the end only separate this section from the next and are left out; the header
    // line stays.
    while (end > 1 && trimWs(s->lines[end - 1].text).empty())
        --end;
    std::string out;
    for (std::size_t i = 0; i < end; ++i)
        out.append(i > 0 ? "\n" : "").append(s->lines[i].text);
    return out;
}

// The 1-based line of the header, found by adding up the lines of the sections before it; 0 for a
// missing section.
int TIniFile::sectionLineNumber(std::string_view section) const {
    const Section* wanted = findSection(section);
    if (!wanted)
        return 0;
    int line = 1;
    for (const Section& s : m_sections) {
        if (&s == wanted)
            return line;
        line += static_cast<int>(s.lines.size());
    }
    return 0;
}

std::vector<std::pair<std::string, int>> TIniFile::sectionHeaders() const {
    std::vector<std::pair<std::string, int>> out;
    int line = 1;
    for (std::size_t i = 0; i < m_sections.size(); ++i) {
        if (i > 0)
            out.emplace_back(headerName(trimWs(m_sections[i].lines.front().text)), line);
        line += static_cast<int>(m_sections[i].lines.size());
    }
    return out;
}

bool TIniFile::sectionHasKeys(std::string_view section) const {
    const Section* s = findSection(section);
    return s && !s->index.empty();
}

std::string TIniFile::readString(std::string_view section, std::string_view key, std::string_view def) const {
    const Line* l = findLine(section, key);
    // The default is cut to 1023 characters just as a stored value is.
    return cutChars(l ? valueOf(l->text) : std::string(def), 1023);
}

int TIniFile::readInteger(std::string_view section, std::string_view key, int def) const {
    const Line* l = findLine(section, key);
    if (!l)
        return def;
    const std::string v = trimWs(valueOf(l->text));
    // 0x1F gives 31. Up to 32 bits are taken as a bit pattern, so 0xFFFFFFFF gives -1, while
    // 0x100000000 gives the default. The limit is checked after each digit, so a long text cannot
    // overflow r.
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        long long r = 0;
        for (std::size_t i = 2; i < v.size(); ++i) {
            const char c = v[i];
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return def;
            r = r * 16 + d;
            if (r > 0xFFFFFFFFLL)
                return def;
        }
        return static_cast<int>(static_cast<unsigned int>(r));
    }
    const int r = TextToInt(v);
    // TextToInt reports failure as kNoInt; the text -32767 is let through as a number of its own.
    return r == kNoInt && v != "-32767" ? def : r;
}

double TIniFile::readReal(std::string_view section, std::string_view key, std::string_view defText) const {
    return TextToReal(readString(section, key, defText));
}

// Only the first character before the first comma counts: "Yes, 5" is true, "true" and "-1" are
// false. Values written by writeFlag therefore need readFlag.
bool TIniFile::readYesNo(std::string_view section, std::string_view key, std::string_view defText) const {
    std::string v = readString(section, key, defText);
    const std::string part = Trim(std::string_view(v).substr(0, v.find(',')));
    if (part.empty())
        return false;
    const char c = part[0];
    return c == '1' || c == 'J' || c == 'Y' || c == 'j' || c == 'y';
}

bool TIniFile::readFlag(std::string_view section, std::string_view key, bool def) const {
    return readInteger(section, key, def ? 1 : 0) != 0;
}

// When the same text already stands there, nothing is recorded or saved and the result is true.
bool TIniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    if (!applyWrite(section, key, IniValueText(value)))
        return true;
    m_changes.push_back(Change{Change::Write, std::string(section), std::string(key), IniValueText(value)});
    return changed();
}

bool TIniFile::applyWrite(std::string_view section, std::string_view key, const std::string& v) {
    const std::string k = trimWs(key);
    const std::string lk = LowerText(k);
    Section* s = findSection(section);
    if (!s) {
        // Keep a blank line between sections, as the files written by hand usually have.
        Section& last = m_sections.back();
        if (!last.lines.empty() && !trimWs(last.lines.back().text).empty())
            last.lines.push_back(Line{std::string(), std::string()});
        Section ns;
        ns.name = LowerText(trimWs(section));
        ns.lines.push_back(Line{"[" + trimWs(section) + "]", std::string()});
        // size() is the index the new section will get, so this comes before the push_back. The
        // pointer s is taken after it, because the push_back may move the sections in memory.
        m_sectionIndex.emplace(ns.name, m_sections.size());
        m_sections.push_back(std::move(ns));
        s = &m_sections.back();
    }
    auto it = s->index.find(lk);
    if (it != s->index.end()) {
        Line& l = s->lines[it->second];
        const std::string fileKey = trimWs(std::string_view(l.text).substr(0, l.text.find('=')));
        const std::string newText = fileKey + "=" + v;
        // The whole line is compared: "Port = 5" written with 5 becomes "Port=5" and counts as a
        // change. The file's spelling of the key is kept.
        if (newText == l.text)
            return false;
        l.text = newText;
    } else {
        // The new key goes after the last line with text, so the blank lines before the next
        // section stay behind it. The bound of 1 keeps it below the header.
        std::size_t at = s->lines.size();
        while (at > 1 && trimWs(s->lines[at - 1].text).empty())
            --at;
        if (s->name.empty() && at == 1 && s->lines.size() >= 1 && trimWs(s->lines[0].text).empty())
            at = 0;
        s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(at), Line{k + "=" + v, lk});
        reindex(*s);
    }
    return true;
}

bool TIniFile::writeInteger(std::string_view section, std::string_view key, int value) {
    return writeString(section, key, std::to_string(value));
}

bool TIniFile::writeReal(std::string_view section, std::string_view key, double value, int decimals) {
    return writeString(section, key, RealToPointText(-decimals, value));
}

bool TIniFile::writeFlag(std::string_view section, std::string_view key, bool value) {
    return writeString(section, key, value ? "-1" : "0");
}

bool TIniFile::writeBool01(std::string_view section, std::string_view key, bool value) {
    return writeString(section, key, value ? "1" : "0");
}

bool TIniFile::eraseKey(std::string_view section, std::string_view key) {
    if (!applyEraseKey(section, key))
        return true;
    m_changes.push_back(Change{Change::EraseKey, std::string(section), std::string(key), std::string()});
    return changed();
}

bool TIniFile::applyEraseKey(std::string_view section, std::string_view key) {
    Section* s = findSection(section);
    if (!s)
        return false;
    auto it = s->index.find(LowerText(trimWs(key)));
    if (it == s->index.end())
        return false;
    // If the key occurs again further down, reindex makes that line the one that is read.
    s->lines.erase(s->lines.begin() + static_cast<std::ptrdiff_t>(it->second));
    reindex(*s);
    return true;
}

bool TIniFile::eraseSection(std::string_view section) {
    if (!applyEraseSection(section))
        return true;
    m_changes.push_back(Change{Change::EraseSection, std::string(section), std::string(), std::string()});
    return changed();
}

bool TIniFile::applyEraseSection(std::string_view section) {
    auto it = m_sectionIndex.find(LowerText(trimWs(section)));
    if (it == m_sectionIndex.end())
        return false;
    m_sections.erase(m_sections.begin() + static_cast<std::ptrdiff_t>(it->second));
    // The later sections have moved down by one, so the index is rebuilt, again without section 0
    // and with the first of a name winning.
    m_sectionIndex.clear();
    for (std::size_t i = 1; i < m_sections.size(); ++i)
        m_sectionIndex.emplace(m_sections[i].name, i);
    return true;
}

bool TIniFile::changed() {
    m_dirty = true;
    // In an open batch the save is left for later, and true says only that the change was taken.
    return m_batchDepth > 0 ? true : save();
}

std::string TIniFile::text() const {
    std::string out = m_bom ? "\xEF\xBB\xBF" : "";
    for (const Section& s : m_sections)
        for (const Line& l : s.lines)
            out.append(l.text).append(m_lineEnd);
    return out;
}

bool TIniFile::save() {
    // Others (a second program, a person with an editor, another object on the same file) may have
    // changed the file since it was read: under the file's lock, read it again, apply this object's
    // own changes to what is on disk and write the result, so no one's keys are lost.
    TFileLock lock(m_fileName);
    std::string data;
    std::error_code ec;
    const bool onDisk = std::filesystem::exists(m_fileName, ec);
    // A file that exists but cannot be read stops the save, since going on with empty data would
    // replace it with this object's changes alone. A file that is not there yet is created.
    if (onDisk && !ReadWholeFile(m_fileName, data)) {
        m_lastError = "Cannot read file [" + m_fileName + "] before writing it";
        return false;
    }
    parse(FileTextToUtf8(data));
    replayChanges();
    std::string err;
    std::string written = text();
    if (!WriteFileAtomically(m_fileName, written, &err)) {
        m_lastError = err;
        return false; // the changes stay pending for the next save
    }
    // The home's settings as saved get a link in their chain (written by the trail's thread).
    trail().fileSaved(m_fileName, std::move(written));
    m_changes.clear();
    m_dirty = false;
    m_lastError.clear();
    return true;
}

TFileLock::TFileLock(const std::string& fileName) {
    // The lock has a file of its own because a save replaces the data file by a rename, and a lock
    // on the replaced file would no longer hold off others.
    const std::string lockName = fileName + ".lock";
    m_fd = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return; // a read-only folder: nothing can be written there anyway
    // Waits without limit. A second TFileLock on the same name in one thread would block forever,
    // as each opens the lock file anew.
    while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

TFileLock::~TFileLock() {
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

std::vector<std::string> SplitList(std::string_view text) {
    std::vector<std::string> parts;
    std::string rest(text);
    // A blank text has no parts, but "a,,b" has three with an empty middle one, and "1," has two.
    if (Trim(rest).empty())
        return parts;
    std::size_t pos = 0;
    while (true) {
        const auto p = rest.find(',', pos);
        parts.push_back(
            Trim(std::string_view(rest).substr(pos, p == std::string::npos ? std::string::npos : p - pos)));
        if (p == std::string::npos)
            break;
        pos = p + 1;
    }
    return parts;
}

std::vector<std::string> SplitNumberList(std::string_view text, std::size_t want) {
    std::vector<std::string> parts = SplitList(text);
    if (parts.size() <= want)
        return parts;
    // Numbers with a decimal comma give too many parts: "1,5, 2,5" with want 2 splits into four.
    // Splitting only at a comma followed by a blank gives "1,5" and "2,5"; if that does not come
    // to want either, the plain split is returned.
    std::vector<std::string> spaced;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == ',' && (text[i + 1] == ' ' || text[i + 1] == '\t')) {
            spaced.push_back(Trim(text.substr(start, i - start)));
            start = i + 1;
        }
    spaced.push_back(Trim(text.substr(start)));
    return spaced.size() == want ? spaced : parts;
}

int ListInt(std::string_view part) {
    return TextToInt(part);
}

double ListReal(std::string_view part) {
    return TextToReal(part);
}

bool WriteFileAtomically(const std::string& path, std::string_view data, std::string* error) {
    auto fail = [&](const char* what) {
        if (error)
            *error =
                std::string("Cannot write file [") + path + "]: " + what + " (" + std::strerror(errno) + ")";
        return false;
    };
    // The temporary file lies in the same folder, so the rename stays within one file system and
    // readers see either the old or the new content. THome::removeStaleTemporaries recognises
    // leftovers by this name pattern.
    std::string tmpl = path + ".tmpXXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return fail("cannot create a temporary file");
    // mkstemp makes the file private to its owner, so it is given the mode of the file it
    // replaces, or 0644 for a new one.
    struct stat st {};
    ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // close and unlink may change errno, which fail still needs for the error text.
            const int e = errno;
            ::close(fd);
            ::unlink(tmpl.c_str());
            errno = e;
            return fail("write failed");
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int e = errno;
        ::unlink(tmpl.c_str());
        errno = e;
        return fail("write failed");
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmpl.c_str());
        errno = e;
        return fail("rename failed");
    }
    // Make the rename itself durable.
    const std::string dir = DirOfPath(path);
    const int dfd =
        ::open(dir.empty() || dir == path ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    data = ss.str();
    // An empty file makes the insertion set the fail bit of ss, not of in, so it still counts as
    // read, with empty data.
    return !in.bad();
}

} // namespace oxv
