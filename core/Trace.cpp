/*
 * Writes trace lines to a file, goes on in numbered files when one reaches its size limit, and
 * removes the oldest files when all together take too much room. After open, trace formats a line,
 * takes the mutex, retries a file that failed to open, rotates if the line does not fit, and
 * writes. Methods ending in Locked expect the caller to hold m_mutex and do not take it
 * themselves. The log reports its own events through noteLocked, which bypasses trace and so can
 * neither lock again nor start a rotation.
 */
#include "Trace.h"

#include "Messages.h"
#include "NumTools.h"
#include "StringTools.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace oxv {

namespace fs = std::filesystem;

namespace {

// Used both to build file names and to recognise them in parseTraceName; files named with an
// earlier value would no longer be found for removal.
constexpr std::string_view kTracePrefix = "Oxvina_";
constexpr std::string_view kTraceExtension = ".Dbg";
constexpr const char* kCategory = "Trace";

std::string formatWith(const std::string& fill, std::string_view category, std::string_view text) {
    const std::string cat = category.empty() ? std::string("Msg") : std::string(category);
    // The category column is 40 characters wide: "{Msg}" has 5 and is followed by 35 fill
    // characters. A longer category is not cut and moves the text to the right.
    const std::string column = PadRightWith("{" + cat + "} ", 40, fill);
    std::string line = DateTimeText(CurrentTime());
    line += ' ';
    line += column;
    line += ' ';
    line += text;
    return line;
}

// For a line about the trace itself when no trace file takes it.
void toStderr(const std::string& text) {
    std::fprintf(stderr, "Oxvina trace: %s\n", text.c_str());
}

std::string nameOnly(const std::string& path) {
    return fs::path(path).filename().string();
}

// "12.3 MB", one decimal, independent of the locale's decimal separator.
std::string megabytesText(std::uint64_t bytes) {
    // Counts tenths of a megabyte in integers; adding half of 2^20 before the shift rounds to the
    // nearest. 12900000 bytes give 123 tenths, shown as "12.3 MB".
    const std::uint64_t tenths = (bytes * 10 + (1u << 19)) >> 20;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Oxvina_<yyyy-mm-dd_hh-nn-ss>[_<nnn>].Dbg: the start stamp and the number of the continuation
// (0 for the first file of a start).
bool parseTraceName(std::string_view name, std::string_view* stamp, unsigned long long* continuation) {
    constexpr std::string_view kStampShape = "dddd-dd-dd_dd-dd-dd";
    if (name.substr(0, kTracePrefix.size()) != kTracePrefix)
        return false;
    name.remove_prefix(kTracePrefix.size());
    // This length check keeps name[i] in range in the loop below.
    if (name.size() < kStampShape.size() + kTraceExtension.size())
        return false;
    for (std::size_t i = 0; i < kStampShape.size(); ++i)
        if (kStampShape[i] == 'd' ? !isDigit(name[i]) : name[i] != kStampShape[i])
            return false;
    const std::string_view s = name.substr(0, kStampShape.size());
    name.remove_prefix(kStampShape.size());
    if (name.size() < kTraceExtension.size() ||
        name.substr(name.size() - kTraceExtension.size()) != kTraceExtension)
        return false;
    name.remove_suffix(kTraceExtension.size());
    unsigned long long n = 0;
    if (!name.empty()) {
        // An underscore with 3 to 18 digits: the upper bound keeps n from overflowing, as 18
        // digits fit into 64 bits.
        if (name.front() != '_' || name.size() < 4 || name.size() > 19)
            return false;
        for (const char c : name.substr(1)) {
            if (!isDigit(c))
                return false;
            n = n * 10 + static_cast<unsigned>(c - '0');
        }
        // Zero stands for the first file, which carries no number, so a written zero is refused.
        if (n == 0)
            return false;
    }
    // Either output may be null. The stamp is a view into the caller's name and is valid only as
    // long as that text is.
    if (stamp)
        *stamp = s;
    if (continuation)
        *continuation = n;
    return true;
}

bool removeFromDisk(const std::string& path, std::string* error) {
    std::error_code ec;
    fs::remove(path, ec); // a file already gone is no error: it takes no room any more
    if (ec && error)
        *error = ec.message();
    return !ec;
}

} // namespace

TraceSwitches& dbg() {
    // Created at the first call, so it is ready even for code that runs during static
    // initialisation.
    static TraceSwitches switches;
    return switches;
}

TTraceLog& traceLog() {
    static TTraceLog log;
    return log;
}

std::string TraceFileName(TDateTime start) {
    // The stamp must have the shape parseTraceName expects, or the file would not count towards
    // the total and would not be removed.
    return std::string(kTracePrefix) + FileStampText(start) + std::string(kTraceExtension);
}

std::string ContinuedTraceFileName(const std::string& firstFile, int n) {
    const fs::path p(firstFile);
    // At least three digits: 7 turns "T.Dbg" into "T_007.Dbg", while 1000 is written in full.
    std::string number = std::to_string(n);
    if (number.size() < 3)
        number.insert(0, 3 - number.size(), '0');
    const std::string name = p.stem().string() + "_" + number + p.extension().string();
    return p.has_parent_path() ? (p.parent_path() / name).string() : name;
}

bool IsTraceFileName(std::string_view fileName) {
    return parseTraceName(fileName, nullptr, nullptr);
}

// Replaces a file that is already open and starts numbering anew. If the file cannot be opened,
// the log stays closed and lines are dropped without a retry, because m_failedName is empty.
bool TTraceLog::open(const std::string& fileName, TTraceLimits limits) {
    std::lock_guard lock(m_mutex);
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    m_fileName = fileName;
    m_firstFile = fileName;
    m_continuation = 0;
    m_limits = limits;
    m_failedName.clear();
    m_lostLines = 0;
    std::error_code ec;
    // An error in creating the folder is not reported here; opening the file then fails and gives
    // the reason.
    const auto dir = fs::path(fileName).parent_path();
    if (!dir.empty())
        fs::create_directories(dir, ec);
    std::string error;
    if (!openFileLocked(fileName, &error)) {
        toStderr("cannot open the trace file [" + fileName + "]: " + error);
        return false;
    }
    enforceTotalLocked();
    return true;
}

void TTraceLog::close() {
    std::lock_guard lock(m_mutex);
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    // Clearing the name ends any pending retry; otherwise trace would open a file again after the
    // close.
    m_failedName.clear();
    m_lostLines = 0;
}

bool TTraceLog::isOpen() const {
    std::lock_guard lock(m_mutex);
    return m_file != nullptr;
}

std::string TTraceLog::fileName() const {
    std::lock_guard lock(m_mutex);
    // The name remains after close and is also set when open has failed, so it does not tell
    // whether a file is being written.
    return m_fileName;
}

TTraceLimits TTraceLog::limits() const {
    std::lock_guard lock(m_mutex);
    return m_limits;
}

void TTraceLog::setFillChar(std::string_view text) {
    std::lock_guard lock(m_mutex);
    const std::string first = FirstUtf8Char(text);
    // Only the first character is used. An empty text selects the middle dot, given here as its
    // UTF-8 bytes.
    m_fill = first.empty() ? std::string("\xC2\xB7") : first;
}

void TTraceLog::setFileRemover(FileRemover remover) {
    std::lock_guard lock(m_mutex);
    // The remover is called from enforceTotalLocked with m_mutex held, so it must not call methods
    // of this log that take the mutex. An empty one selects removeFromDisk.
    m_remover = std::move(remover);
}

std::string TTraceLog::formatLine(std::string_view category, std::string_view text) const {
    std::string fill;
    {
        // Only the fill character is copied under the lock, so the formatting itself does not hold
        // up other threads.
        std::lock_guard lock(m_mutex);
        fill = m_fill;
    }
    return formatWith(fill, category, text);
}

std::string TTraceLog::formatLocked(std::string_view category, std::string_view text) const {
    return formatWith(m_fill, category, text);
}

// A disabled call returns before any formatting or locking. An empty file accepts a line of any
// length, since moving to another file would not make it fit better.
void TTraceLog::trace(std::string_view category, std::string_view text, bool enabled) {
    if (!enabled)
        return;
    // Has to come before the lock below, because formatLine takes the same mutex.
    const std::string line = formatLine(category, text);
    {
        std::lock_guard lock(m_mutex);
        if (!m_file && !m_failedName.empty())
            retryLocked();
        // The end line always finds its room, so a file stays within its limit; a line is never cut.
        if (m_file && m_limits.maxFileBytes > 0 && m_bytes > 0 &&
            m_bytes + line.size() + 1 + kEndLineRoom > m_limits.maxFileBytes)
            rotateLocked();
        // Both a retry and a rotation can change m_file, so it is tested again. Lines are counted
        // as lost only while a failed file awaits its retry, not when the log is closed.
        if (m_file)
            writeLocked(line);
        else if (!m_failedName.empty())
            ++m_lostLines;
    }
    // Runs after the mutex is released, and also when no file took the line.
    if (copyToMessages())
        messages().postTraceCopy(line);
}

void TTraceLog::writeLocked(const std::string& line) {
    if (!m_file)
        return;
    // Flushing after each line hands it to the system at once, so it is not lost in the buffer if
    // the program crashes.
    const bool ok = std::fwrite(line.data(), 1, line.size(), m_file) == line.size() &&
                    std::fputc('\n', m_file) != EOF && std::fflush(m_file) == 0;
    // Counted even when the write failed, since part of the line may have reached the file.
    m_bytes += line.size() + 1;
    if (ok) {
        // Ends the episode, so that a later failure is reported again.
        m_writeFailed = false;
        return;
    }
    // Once per episode: a full disk fails every line.
    if (!m_writeFailed)
        toStderr("cannot write the trace file [" + m_fileName + "]: " + std::strerror(errno));
    m_writeFailed = true;
    std::clearerr(m_file);
}

void TTraceLog::noteLocked(const std::string& text) {
    if (m_file)
        writeLocked(formatLocked(kCategory, text));
    else
        toStderr(text);
}

bool TTraceLog::openFileLocked(const std::string& fileName, std::string* error) {
    // Opened before the current file is closed, so a failure leaves that one in use. The mode
    // appends and keeps the descriptor from being inherited by programs started with exec.
    std::FILE* f = std::fopen(fileName.c_str(), "ae");
    if (!f) {
        *error = std::strerror(errno);
        return false;
    }
    if (m_file)
        std::fclose(m_file);
    m_file = f;
    m_fileName = fileName;
    m_writeFailed = false;
    // Appending to a file of a start in the same second: its lines count too.
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(fileName, ec);
    m_bytes = ec ? 0 : static_cast<std::uint64_t>(size);
    return true;
}

std::string TTraceLog::nextFileNameLocked() {
    // A continuation left by an earlier start in the same second is not appended to.
    for (;;) {
        // Built from the first file's name; the current name would collect one number after
        // another. The counter is raised first, so the first continuation is 001.
        const std::string name = ContinuedTraceFileName(m_firstFile, ++m_continuation);
        std::error_code ec;
        // An error in the check also ends the loop; opening the file then decides.
        if (!fs::exists(name, ec) || ec)
            return name;
    }
}

void TTraceLog::rotateLocked() {
    const std::string previous = m_fileName;
    const std::string next = nextFileNameLocked();
    std::FILE* f = std::fopen(next.c_str(), "ae");
    if (!f) {
        // Saved at once, because later calls may change errno.
        const std::string reason = std::strerror(errno);
        const std::string tail = "]: " + reason + "; lines are dropped until it opens (next try in " +
                                 std::to_string(kRetryMs / 1000) + " s)";
        // Goes into the old file, which is still open, with the bare name; stderr gets the full
        // path afterwards.
        noteLocked("cannot open the next trace file [" + nameOnly(next) + tail);
        std::fclose(m_file);
        m_file = nullptr;
        toStderr("cannot open the next trace file [" + next + tail);
        // A name here together with a null m_file is the waiting state that trace looks for. The
        // line that caused the rotation is the first one counted as lost.
        m_failedName = next;
        m_previousName = previous;
        m_retryAtMs = clock().steadyMs() + kRetryMs;
        m_lostLines = 0;
        return;
    }
    // m_file still points to the old file, so this becomes its last line, in the room trace has
    // kept for it.
    noteLocked("the trace goes on in [" + nameOnly(next) + "]");
    std::fclose(m_file);
    m_file = f;
    m_fileName = next;
    // Reset before the next note, whose bytes are the first to count in the new file.
    m_bytes = 0;
    m_writeFailed = false;
    noteLocked("continues [" + nameOnly(previous) + "]");
    enforceTotalLocked();
}

void TTraceLog::retryLocked() {
    if (clock().steadyMs() < m_retryAtMs)
        return;
    std::string error;
    if (!openFileLocked(m_failedName, &error)) {
        // A failed retry only sets the next time; the failure was already reported when the
        // rotation failed.
        m_retryAtMs = clock().steadyMs() + kRetryMs;
        return;
    }
    m_failedName.clear();
    // These notes are written before trace writes its pending line, so the gap is explained where
    // it occurs.
    noteLocked("continues [" + nameOnly(m_previousName) + "]");
    noteLocked(std::to_string(m_lostLines) + " line(s) not written while no trace file could be opened");
    m_lostLines = 0;
    enforceTotalLocked();
}

void TTraceLog::enforceTotalLocked() {
    if (m_limits.maxTotalBytes == 0 || !m_file)
        return;
    struct OldFile {
        std::string stamp;
        unsigned long long continuation;
        std::string path;
        std::uint64_t size;
    };
    const fs::path current(m_fileName);
    const fs::path dir = current.has_parent_path() ? current.parent_path() : fs::path(".");
    std::vector<OldFile> old;
    std::uint64_t oldBytes = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::string_view stamp;
        unsigned long long continuation = 0;
        std::error_code entryError;
        // Leaves out the file being written, names of another shape and entries that are not
        // regular files, so none of these can be removed.
        if (name == current.filename().string() || !parseTraceName(name, &stamp, &continuation) ||
            !it->is_regular_file(entryError))
            continue;
        const std::uintmax_t size = it->file_size(entryError);
        if (entryError)
            continue;
        old.push_back(
            {std::string(stamp), continuation, it->path().string(), static_cast<std::uint64_t>(size)});
        oldBytes += size;
    }
    // With an incomplete list nothing is removed, as the oldest files might not be in it.
    if (ec) {
        noteLocked("cannot list the trace folder [" + dir.string() + "]: " + ec.message());
        return;
    }
    // The file being written may still grow to its own limit.
    const std::uint64_t room = m_limits.maxFileBytes > 0 ? m_limits.maxFileBytes : m_bytes;
    // With a total of 100 MB and 10 MB per file, the old files may keep 90 MB. If the total is no
    // larger than the room, the budget is 0 and each old file is due for removal.
    const std::uint64_t budget = m_limits.maxTotalBytes > room ? m_limits.maxTotalBytes - room : 0;
    if (oldBytes <= budget)
        return;
    // Stamps have a fixed width with the year first, so text order is time order. Continuations
    // are compared as numbers, which puts 1000 after 999.
    std::sort(old.begin(), old.end(), [](const OldFile& a, const OldFile& b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.continuation < b.continuation;
    });
    int removed = 0;
    std::uint64_t removedBytes = 0;
    for (const OldFile& f : old) {
        // Stops as soon as the rest fits: sizes 40, 30 and 30 with a budget of 65 lose only the
        // first.
        if (oldBytes <= budget)
            break;
        std::string error;
        if (m_remover ? m_remover(f.path, &error) : removeFromDisk(f.path, &error)) {
            ++removed;
            removedBytes += f.size;
            oldBytes -= f.size;
        } else {
            // The size stays in oldBytes, so the next newer file is tried instead.
            noteLocked("cannot remove the old trace file [" + f.path + "]: " + error);
        }
    }
    if (removed > 0)
        noteLocked("removed " + std::to_string(removed) + " old trace file(s), " +
                   megabytesText(removedBytes));
}

} // namespace oxv
