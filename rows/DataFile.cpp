// The data file "OXVdata.1" of a row: its folder, header and lines, the appends synced before they
// count as saved, the atomic rewrite, and the write failures reported once per episode.
#include "Row.h"

#include "DataFileCommon.h"

#include "Config.h"
#include "DateTimeMath.h"
#include "IniFile.h"
#include "Lifecycle.h"
#include "Messages.h"
#include "NumTools.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"
#include "Trail.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace oxv {

namespace {

using datafile::errnoText;
using datafile::rowsDebug;

std::string withComma(std::string s, bool comma) {
    if (comma)
        if (auto p = s.find('.'); p != std::string::npos)
            s[p] = ',';
    return s;
}

[[noreturn]] void ioFailure(int err, const std::string& fileName) {
    const std::string msg = FormatText("*", "AccessError", "Runtime Error %s reading/writing to file [%s] .",
                                       IntToText(err), fileName);
    Trace("Rows", msg + " " + errnoText(err), true);
    AddMessage(msg, true);
    throw TRowIOError(msg);
}

// Test seam: when set, a write to a data file fails with the errno it returns (0 = no fault).
std::function<int(const std::string&)>& writeFault() {
    static std::function<int(const std::string&)> fault;
    return fault;
}

int injectedFault(const std::string& fileName) {
    const auto& fault = writeFault();
    return fault ? fault(fileName) : 0;
}

// Write failures of the data files, by file: the name of the series whose data failed, and the
// failed attempts since the first. Written by whoever writes a data file (the tick's row update,
// the synchronisation on the GUI thread, the tools); guarded by its own mutex.
struct TFailingFiles {
    std::mutex mutex;
    struct Episode {
        std::string series;
        int attempts = 0;
    };
    std::map<std::string, Episode> files;
};
TFailingFiles& failingFiles() {
    static TFailingFiles f;
    return f;
}

std::string writeFailureText(const std::string& series, const std::string& fileName, int err) {
    if (err == ENOSPC || err == EDQUOT)
        return "Disk full: cannot write the data of series " + series + " to " + fileName;
    return "Cannot write the data of series " + series + " to " + fileName + ": " + std::strerror(err);
}

// A write to a data file failed: the first failure of an episode is traced, posted and shown;
// later ones of the same episode are only counted. Throws TRowIOError with the text.
[[noreturn]] void dataWriteFailed(const TRow& row, const std::string& fileName, int err) {
    const std::string text = writeFailureText(row.Name, fileName, err);
    bool first = false;
    {
        TFailingFiles& f = failingFiles();
        std::lock_guard lock(f.mutex);
        auto [it, inserted] = f.files.try_emplace(fileName);
        first = inserted;
        it->second.series = row.Name;
        ++it->second.attempts;
    }
    if (first) {
        Trace("Rows", text + " (" + errnoText(err) + "); the slots stay in memory until it can be written",
              true);
        AddMessage(text, true);
        if (rowEnv().dataFileError)
            rowEnv().dataFileError(fileName, text, true);
    }
    throw TRowIOError(text);
}

// A write to a data file succeeded: the end of a failure episode is traced, posted and shown.
void dataWriteSucceeded(const TRow& row, const std::string& fileName) {
    int attempts = 0;
    {
        TFailingFiles& f = failingFiles();
        std::lock_guard lock(f.mutex);
        const auto it = f.files.find(fileName);
        if (it == f.files.end())
            return;
        attempts = it->second.attempts;
        f.files.erase(it);
    }
    const std::string text = "The data of series " + row.Name + " are written to " + fileName + " again";
    Trace("Rows", text + " (after " + IntToText(attempts) + " failed attempt(s)); every slot kept is on disk",
          true);
    AddMessage(text, true);
    if (rowEnv().dataFileError)
        rowEnv().dataFileError(fileName, text, false);
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Keeps the data file as it is beside it before its last line goes; false when that fails.
bool keepBeforeCut(TRow& row, const std::string& fileName) {
    std::error_code ec;
    const std::string backup = fileName + "." + FileStampText(clock().now()) + ".bak";
    std::filesystem::copy_file(fileName, backup, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
        return false;
    const std::string msg =
        FormatText("uRows", "RowAppend_CutShort",
                   "Meas.series %s: the last line of %s had no line end and is left out; the "
                   "file as it was is kept as %s.",
                   row.Name, fileName, backup);
    Trace("Rows", msg, true);
    AddMessage(msg, true);
    if (row.linesNotInTable > 0)
        --row.linesNotInTable;
    return true;
}

// Drops a torn last line (no line end, left by a crash in the middle of a write, or damage) so
// that the next line starts on a line of its own; the file as it was is kept beside it first.
// *dropped: the bytes cut.
bool dropTornTail(TRow& row, const std::string& fileName, int fd, off_t* dropped) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    off_t end = st.st_size;
    if (end == 0)
        return true;
    char c = 0;
    if (::pread(fd, &c, 1, end - 1) != 1)
        return false;
    if (c == '\n')
        return true;
    char buf[4096];
    off_t pos = end;
    while (pos > 0) {
        const off_t chunk = std::min<off_t>(pos, static_cast<off_t>(sizeof buf));
        pos -= chunk;
        if (::pread(fd, buf, static_cast<std::size_t>(chunk), pos) != chunk)
            return false;
        for (off_t i = chunk - 1; i >= 0; --i)
            if (buf[i] == '\n') {
                Trace("Rows", "... incomplete last line of the data file dropped", true);
                *dropped = end - (pos + i + 1);
                return keepBeforeCut(row, fileName) && ::ftruncate(fd, pos + i + 1) == 0;
            }
    }
    *dropped = end;
    return keepBeforeCut(row, fileName) && ::ftruncate(fd, 0) == 0;
}

} // namespace

std::uint64_t Fnv1a(std::string_view text, std::uint64_t h) {
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// A relative data directory is taken from the home directory, as every relative path of the
// settings, never from the folder the program was started in; an empty one is the series' default,
// <DataRoot>/<UniqueNr> (never the working folder: under systemd that is "/", shared by every home).
std::string TRow::dataDirPath() const {
    if (DataDir.empty())
        return WithBackslash(config().inHome(config().DataRoot)) + IntToText(UniqueNr);
    return config().inHome(DataDir);
}

std::string TRow::dataFileName() const {
    return WithBackslash(dataDirPath()) + kDataFileName;
}

void TRow::CreateDataDir() {
    namespace fs = std::filesystem;
    const std::string root = config().DataRoot.empty() ? std::string() : config().inHome(config().DataRoot);
    std::error_code ec;
    if (!root.empty() && !fs::is_directory(root, ec)) {
        fs::create_directories(root, ec);
        if (ec)
            ioFailure(ec.value(), root);
    }
    if (DataDir.empty()) {
        if (root.empty())
            ioFailure(ENOENT, "DataRoot");
        // As the data root is written: a relative one keeps the home movable.
        DataDir = WithBackslash(config().DataRoot) + IntToText(UniqueNr);
    }
    if (!fs::is_directory(dataDirPath(), ec)) {
        fs::create_directories(dataDirPath(), ec);
        if (ec)
            ioFailure(ec.value(), dataDirPath());
    }
}

std::string TRow::headerLine() const {
    const int n = std::min(NrCells, kMaxRowCells);
    std::string s = "Date/Time";
    for (int i = 1; i <= n; ++i)
        s += ";O2 " + IntToText(RowCells[static_cast<std::size_t>(i)].CellNr);
    s += ";T";
    if (withCO2) {
        for (int i = 1; i <= n; ++i)
            s += ";LF " + IntToText(RowCells[static_cast<std::size_t>(i)].CellNr);
        if (storeEC71_T)
            for (int i = 1; i <= n; ++i)
                s += ";T(LF) " + IntToText(RowCells[static_cast<std::size_t>(i)].CellNr);
    }
    return s;
}

std::string TRow::dataLine(int k) const {
    const bool comma = config().csvDecimalComma;
    const int n = std::min(NrCells, kMaxRowCells);
    const auto kk = static_cast<std::size_t>(k);
    auto value = [&](int i) -> const TValueSlot& {
        static const TValueSlot none{};
        const auto& v = RowCells[static_cast<std::size_t>(i)].Values;
        return kk < v.size() ? v[kk] : none;
    };
    const TRTVSlot slot = kk < RTV.size() ? RTV[kk] : TRTVSlot{};
    std::string s = DateTimeText(slot.t);
    s.reserve(16 + static_cast<std::size_t>(n) * (withCO2 ? 24 : 6));
    for (int i = 1; i <= n; ++i) {
        s += ';';
        if (value(i).O2 != kNoInt)
            s += IntToText(value(i).O2);
    }
    s += ';';
    if (slot.T != kNoInt)
        s += withComma(RealToPointText(1, slot.T / 10.0), comma);
    if (withCO2) {
        for (int i = 1; i <= n; ++i) {
            s += ';';
            if (value(i).LF != kNoInt)
                s += IntToText(value(i).LF);
        }
        if (storeEC71_T)
            for (int i = 1; i <= n; ++i)
                s += ";" + withComma(RealToPointText(-5, value(i).TLF), comma);
    }
    return s;
}

namespace {

// Appends the lines of slots from..to to the data file of row, writing the header first when the
// file is new; every line goes to the file in one write and the file is synced before returning.
// A forced slot (an orderly stop, an abort) is a line like any other: an empty line before it
// would read as an empty row in every spreadsheet.
// All or nothing: a failed write (a full disk) cuts the file back to where it was, so the slots
// stay unsaved and the next write appends them again, each exactly once. The slot before the first
// written line is marked saved only when everything is on disk (row.iRTV_lastSaved).
void appendSlots(TRow& row, int from, int to, [[maybe_unused]] bool bForce,
                 const std::function<void(int)>& perSlot = {}) {
    const std::string fileName = row.dataFileName();
    if (const int err = injectedFault(fileName))
        dataWriteFailed(row, fileName, err);
    int fd = ::open(fileName.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        fd = ::open(fileName.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    else if (fd < 0)
        fd = ::open(fileName.c_str(), O_RDWR | O_APPEND | O_CLOEXEC); // one retry
    if (fd < 0)
        dataWriteFailed(row, fileName, errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    off_t torn = 0;
    if (!dropTornTail(row, fileName, fd, &torn))
        dataWriteFailed(row, fileName, errno);
    if (torn > 0)
        Audit("data", row.UniqueNr, fileName,
              "incomplete last line (" + IntToText(static_cast<int>(torn)) + " bytes)", "dropped",
              "a write cut short (the file as it was is kept beside it as .bak)");
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        dataWriteFailed(row, fileName, errno);
    const off_t before = st.st_size;
    auto fail = [&](int err) {
        // Nothing of this write stays: a torn line or some of the slots would be written twice
        // by the next attempt. Should the cut fail too, the next open drops a torn last line.
        if (::ftruncate(fd, before) != 0)
            Trace("Rows", "cannot cut " + fileName + " back after a failed write: " + errnoText(errno), true);
        dataWriteFailed(row, fileName, err);
    };
    // What goes to the file, for the links of its chain (the trail writes them later, elsewhere).
    std::string written;
    if (before == 0) {
        written = row.headerLine() + "\n";
        if (!writeAll(fd, written))
            fail(errno);
    }
    std::string lines;
    for (int k = from; k <= to; ++k) {
        if (perSlot)
            perSlot(k);
        lines.clear();
        lines += row.dataLine(k);
        lines += '\n';
        if (!writeAll(fd, lines))
            fail(errno);
        written += lines;
    }
    if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS)
        fail(errno);
    row.iRTV_lastSaved = std::max(row.iRTV_lastSaved, to);
    trail().dataLinesAppended(fileName, static_cast<long long>(before), std::move(written));
    dataWriteSucceeded(row, fileName);
}

} // namespace

void TRow::CreateDataFile() {
    std::error_code ec;
    if (!std::filesystem::exists(dataFileName(), ec))
        appendSlots(*this, 1, 0, false);
}

void TRow::DFLine(int k, bool bForce) {
    appendSlots(*this, k, k, bForce);
}

bool TRow::hasUnsavedSlots() const {
    return savedSlotChanged || iRTV_lastSaved < iRTV;
}

void TRow::StoreUnsavedSlots(bool bForce) {
    // Slots on disk changed in memory: the whole file is written anew (atomically).
    if (savedSlotChanged) {
        RewriteDataFile("slots on disk changed by impulses read back late");
        return;
    }
    if (iRTV_lastSaved < iRTV)
        appendSlots(*this, iRTV_lastSaved + 1, iRTV, bForce);
}

void TRow::SaveSynchronizedData(int start) {
    const std::string category = "SaveSynchronizedData(" + IntToText(start) + ")";
    if (start <= 0) {
        start = iRTV_lastLoaded + 1;
        Trace(category, "iRTV_Start set to iRTV_lastLoaded +1", true);
    }
    // Slots on disk changed by the read-back: the whole file is written anew (atomically).
    if (savedSlotChanged) {
        Trace(category, "slots already on disk changed: rewriting the data file", true);
        RewriteDataFile("impulses read back from the devices placed in the slots of their times");
        return;
    }
    // A slot already on disk is never appended again (a read-back later in the same run would
    // otherwise write every slot since the start-up a second time), and no slot that is not on
    // disk yet (a write that failed before) is left out.
    if (start != iRTV_lastSaved + 1) {
        Trace(category, "iRTV_Start set to iRTV_lastSaved +1 (" + IntToText(iRTV_lastSaved + 1) + ")", true);
        start = iRTV_lastSaved + 1;
    }
    const std::string counts =
        "R=" + Name + ", iRTV_lastLoaded/iRTV=" + IntToText(iRTV_lastLoaded) + "/" + IntToText(iRTV);
    Trace(category + ".Start", counts, true);
    if (start <= iRTV)
        appendSlots(*this, start, iRTV, false, [&](int k) {
            if (rowsDebug())
                Trace(category,
                      "iRTV/dt=" + IntToText(k) + "/" + DateTimeText(RTV[static_cast<std::size_t>(k)].t),
                      true);
        });
    Trace(category + ".Stop",
          "R=" + Name + ", iRTV_lastLoaded/iRTV=" + IntToText(iRTV_lastLoaded) + "/" + IntToText(iRTV), true);
}

void TRow::SaveAllData() {
    if (iRTV >= 1)
        appendSlots(*this, 1, iRTV, false);
}

void TRow::RewriteDataFile(const std::string& why) {
    const std::string fileName = dataFileName();
    // Until the new file is in place the file on disk differs from the table: the next write
    // writes it anew.
    savedSlotChanged = true;
    if (const int err = injectedFault(fileName))
        dataWriteFailed(*this, fileName, err);
    // Lines the table does not hold would go with the old file: it is kept beside the new one,
    // or the file is not written anew (reported as a failed write; the slots stay in memory).
    if (linesNotInTable > 0) {
        namespace fs = std::filesystem;
        std::error_code ec;
        if (fs::exists(fileName, ec)) {
            const std::string backup = fileName + "." + FileStampText(clock().now()) + ".bak";
            fs::copy_file(fileName, backup, fs::copy_options::overwrite_existing, ec);
            if (ec)
                dataWriteFailed(*this, fileName, ec.value() != 0 ? ec.value() : EIO);
            const std::string msg = FormatText(
                "uRows", "RowRewrite_Unread",
                "Meas.series %s: %s line(s) of %s that could not be read are left out as it is written anew; "
                "the file as it was is kept as %s.",
                Name, IntToText(linesNotInTable), fileName, backup);
            Trace("Rows", msg, true);
            AddMessage(msg, true);
        }
        linesNotInTable = 0;
    }
    std::string text = headerLine() + "\n";
    for (int k = 1; k <= iRTV; ++k) {
        text += dataLine(k);
        text += '\n';
    }
    if (rowEnv().beforeDataFileReplaced)
        rowEnv().beforeDataFileReplaced(*this, Fnv1a(text));
    std::string error;
    // The new file replaces the old one only when it is complete.
    if (!WriteFileAtomically(fileName, text, &error))
        dataWriteFailed(*this, fileName, errno != 0 ? errno : EIO);
    savedSlotChanged = false;
    iRTV_lastSaved = iRTV;
    trail().dataFileRewritten(fileName, UniqueNr, std::move(text),
                              why.empty() ? std::string("written anew") : why);
    if (rowEnv().afterDataFileReplaced)
        rowEnv().afterDataFileReplaced(*this);
    dataWriteSucceeded(*this, fileName);
}

std::vector<std::string> DataFilesInError() {
    TFailingFiles& f = failingFiles();
    std::lock_guard lock(f.mutex);
    std::vector<std::string> out;
    for (const auto& [file, episode] : f.files)
        out.push_back(file);
    return out;
}

void ForgetDataFileErrors() {
    TFailingFiles& f = failingFiles();
    std::lock_guard lock(f.mutex);
    f.files.clear();
}

void SetDataFileWriteFault(std::function<int(const std::string& fileName)> fault) {
    writeFault() = std::move(fault);
}

} // namespace oxv
