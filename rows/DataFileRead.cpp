// Reading a row's data file "OXVdata.1" back into its time table (TRow::Reload): the data lines,
// lines out of time order or without a readable time, and the restart of a running row.
#include "Row.h"

#include "DataFileCommon.h"

#include "Clock.h"
#include "DateTimeMath.h"
#include "Lifecycle.h"
#include "Messages.h"
#include "StringTools.h"
#include "Texts.h"
#include "Trace.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace oxv {

namespace {

using datafile::errnoText;
using datafile::kFutureTolerance;
using datafile::kSecond;

std::string_view trimView(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The integer rule of the token reader: empty or unreadable gives the no-value.
int fieldInt(std::string_view s) {
    s = trimView(s);
    if (s.empty())
        return kNoInt;
    if (s.front() == '+')
        s.remove_prefix(1);
    int v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size())
        return kNoInt;
    return v;
}

// Reals are accepted with "," or "." as decimal separator.
double fieldReal(std::string_view s) {
    s = trimView(s);
    if (s.empty() || s.size() > 60)
        return s.empty() ? kNoReal : TextToReal(s);
    char buf[64] = {};
    std::size_t n = 0;
    for (char c : s)
        buf[n++] = c == ',' ? '.' : c;
    const char* first = buf;
    if (*first == '+')
        ++first;
    if (first == buf + n || (*first != '-' && *first != '.' && (*first < '0' || *first > '9')))
        return kNoReal;
    double v = 0;
    auto [ptr, ec] = std::from_chars(first, buf + n, v, std::chars_format::fixed);
    if (ec != std::errc() || ptr != buf + n || !std::isfinite(v))
        return TextToReal(s);
    return v;
}

// The time stamp of a data line. The two forms this program writes ("dd.mm.yyyy hh:nn:ss",
// "yyyy-mm-dd hh:nn:ss") are read in place; anything else goes through the general parser.
// nullopt when the text is no time.
std::optional<TDateTime> lineTime(std::string_view f) {
    auto num = [&f](std::size_t at, std::size_t len, int& out) {
        int v = 0;
        for (std::size_t i = at; i < at + len; ++i) {
            const unsigned d = static_cast<unsigned>(f[i] - '0');
            if (d >= 10u)
                return false;
            v = v * 10 + static_cast<int>(d);
        }
        out = v;
        return true;
    };
    int y = 0, m = 0, d = 0, h = 0, n = 0, sec = 0;
    bool ok = false;
    if (f.size() == 19 && f[10] == ' ' && f[13] == ':' && f[16] == ':') {
        if (f[2] == '.' && f[5] == '.')
            ok = num(0, 2, d) && num(3, 2, m) && num(6, 4, y);
        else if (f[4] == '-' && f[7] == '-')
            ok = num(0, 4, y) && num(5, 2, m) && num(8, 2, d);
        ok = ok && num(11, 2, h) && num(14, 2, n) && num(17, 2, sec) && h <= 23 && n <= 59 && sec <= 59 &&
             IsValidDate(y, m, d);
    }
    if (!ok)
        return TryDateTimeParse(f);
    const double date = EncodeDate(y, m, d);
    const double time = EncodeTime(h, n, sec);
    return date >= 0 ? date + time : date - time;
}

// The next ";" field of a data line read as an integer (p moves past the field and its ";").
// Plain digits are read in place; anything else goes through the general rule.
inline int takeInt(const char*& p, const char* end) {
    // A line without (more) fields: no value, and no look into a buffer that is not there.
    if (p == end)
        return kNoInt;
    const char* start = p;
    const char* q = p;
    const bool neg = q < end && *q == '-';
    if (neg)
        ++q;
    const char* digits = q;
    unsigned v = 0;
    while (q < end && static_cast<unsigned>(*q - '0') < 10u) {
        v = v * 10u + static_cast<unsigned>(*q - '0');
        ++q;
    }
    if (q > digits && q - digits <= 9 && (q == end || *q == ';')) {
        p = q == end ? end : q + 1;
        return neg ? -static_cast<int>(v) : static_cast<int>(v);
    }
    const char* semi =
        static_cast<const char*>(std::memchr(start, ';', static_cast<std::size_t>(end - start)));
    const char* fieldEnd = semi ? semi : end;
    p = semi ? semi + 1 : end;
    return fieldInt(std::string_view(start, static_cast<std::size_t>(fieldEnd - start)));
}

// The same for a real with "." or "," as decimal separator. Up to 15 digits are read in place: the
// digits as one integer divided by a power of ten gives the correctly rounded value.
inline double takeReal(const char*& p, const char* end) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (p == end)
        return kNoReal;
    const char* start = p;
    const char* q = p;
    const bool neg = q < end && *q == '-';
    if (neg)
        ++q;
    std::uint64_t v = 0;
    int nDigits = 0, nDecimals = 0;
    bool point = false;
    for (; q < end; ++q) {
        const unsigned d = static_cast<unsigned>(*q - '0');
        if (d < 10u) {
            v = v * 10u + d;
            ++nDigits;
            nDecimals += point ? 1 : 0;
        } else if ((*q == '.' || *q == ',') && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (nDigits > 0 && nDigits <= 15 && (q == end || *q == ';')) {
        p = q == end ? end : q + 1;
        const double r = static_cast<double>(v) / kPow10[nDecimals];
        return neg ? -r : r;
    }
    const char* semi =
        static_cast<const char*>(std::memchr(start, ';', static_cast<std::size_t>(end - start)));
    const char* fieldEnd = semi ? semi : end;
    p = semi ? semi + 1 : end;
    return fieldReal(std::string_view(start, static_cast<std::size_t>(fieldEnd - start)));
}

// Takes the next ";" field off line.
std::string_view nextField(std::string_view& line) {
    const auto p = line.find(';');
    std::string_view f = line.substr(0, p);
    line = p == std::string_view::npos ? std::string_view() : line.substr(p + 1);
    return f;
}

} // namespace

std::vector<char> datafile::linesInOrder(int n, const std::function<double(int)>& t) {
    // Built from the last line back: tails[j] is the first line of the best run of j + 1 lines
    // found so far (the latest start time), after[k] the line that follows k in its run.
    std::vector<int> tails;
    std::vector<int> after(static_cast<std::size_t>(n) + 1, 0);
    for (int k = n; k >= 1; --k) {
        auto it = std::lower_bound(tails.begin(), tails.end(), k, [&](int a, int b) { return t(a) > t(b); });
        after[static_cast<std::size_t>(k)] = it == tails.begin() ? 0 : *(it - 1);
        if (it == tails.end())
            tails.push_back(k);
        else
            *it = k;
    }
    std::vector<char> keep(static_cast<std::size_t>(n) + 1, 0);
    for (int k = tails.empty() ? 0 : tails.back(); k > 0; k = after[static_cast<std::size_t>(k)])
        keep[static_cast<std::size_t>(k)] = 1;
    return keep;
}

void TRow::Reload(bool mayWrite) {
    namespace fs = std::filesystem;
    lastLoadedTime = 0;
    iRTV_lastSaved = 0;
    savedSlotChanged = false;
    dataFileMissing = false;
    const std::string fileName = dataFileName();
    std::error_code ec;
    if (!fs::exists(fileName, ec) && mayWrite) {
        fs::create_directories(dataDirPath(), ec);
        Trace("Rows", "... DataDir " + DataDir + " not found - new dir created", true);
        AddMessage(FormatText("uRows", "RowReload_DataDirNotFound",
                              "Meas.series %s data directory %s missing - new dir created.", Name, DataDir),
                   true);
    }
    bool rewrite = false;
    const int fd = fs::exists(fileName, ec) ? ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        Trace("Rows", "... File " + fileName + " not found - row NOT reloaded", true);
        AddMessage(FormatText("uRows", "RowReload_fnNotFound", "Meas.series %s data file %s missing.", Name,
                              fileName),
                   true);
        iRTV = 0;
        iRTV0 = 0;
        iRTV_lastLoaded = 0;
        dataFileMissing = true;
    } else {
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        Trace("Rows", "Reloading row " + Name + " from file " + fileName, true);
        iRTV = 0;
        iRTV0 = 0;
        if (RTVSize == 0)
            AllocRTV();
        ensureSlot(1); // every cell has its value slots
        const int n = std::min(NrCells, kMaxRowCells);
        // The value slots of every cell, taken again whenever the table grows.
        std::vector<TValueSlot*> columns(static_cast<std::size_t>(n) + 1, nullptr);
        auto takeColumns = [&] {
            for (int i = 1; i <= n; ++i)
                columns[static_cast<std::size_t>(i)] = RowCells[static_cast<std::size_t>(i)].Values.data();
            return true;
        };
        takeColumns();
        TDateTime lastTime = 0;
        bool full = false;
        int unreadable = 0;
        int future = 0;
        int replaced = 0;
        const TDateTime latest = clock().now() + kFutureTolerance;

        // Returns false when reading has to stop.
        auto takeLine = [&](std::string_view line) {
            line = trimView(line);
            if (line.empty())
                return true;
            // The header ("Date/Time;O2 ...") is told by its first column.
            const std::string_view first = nextField(line);
            if (first.find("Dat") != std::string_view::npos)
                return true;
            const std::optional<TDateTime> when = lineTime(first);
            // A line whose time cannot be read has no place in the table: it is left out (and
            // stays in the file), never taken as a time of its own.
            if (!when) {
                ++unreadable;
                Trace("Rows",
                      "+++ Reloading row " + Name + ": line after iRTV(" + IntToText(iRTV) +
                          ") has no readable time [" + std::string(first.substr(0, 40)) + "]; ignored",
                      true);
                return true;
            }
            const TDateTime t = *when;
            if (t > latest) {
                ++future;
                rewrite = true;
                Trace("Rows",
                      "+++ Reloading row " + Name + ": line of " + DateTimeText(t) + " after iRTV(" +
                          IntToText(iRTV) + ") lies in the future; left out",
                      true);
                return true;
            }
            // A second line of the same time (a slot taken again by an older version or cut
            // short by a crash) replaces the first: the later line carries the later counts.
            const bool sameTime = iRTV >= 1 && std::fabs(t - lastTime) < kSecond / 2;
            if (sameTime) {
                Trace("Rows",
                      "+++ Reloading row " + Name + ": iRTV(" + IntToText(iRTV) + "): second line of " +
                          DateTimeText(t) + " replaces the first",
                      true);
                --iRTV;
                ++replaced;
                rewrite = true;
            }
            // The table grows rather than dropping what the file holds.
            if (iRTV + 1 > RTVSize && !(ensureSlot(iRTV + 1) && takeColumns())) {
                const std::string msg = "!!! Reloading row " + Name + ": iRTV(" + IntToText(iRTV) +
                                        ") > RTVSize(" + IntToText(RTVSize) + ") !!!";
                Trace("Rows", msg, true);
                AddMessage(msg, true);
                if (rowEnv().errorBox)
                    rowEnv().errorBox(msg);
                full = true;
                return false;
            }
            ++iRTV;
            const auto k = static_cast<std::size_t>(iRTV);
            RTV[k].t = t;
            lastTime = t;
            lastLoadedTime = t;
            const char* p = line.data();
            const char* const end = line.data() + line.size();
            for (int i = 1; i <= n; ++i)
                columns[static_cast<std::size_t>(i)][k] = TValueSlot{takeInt(p, end), 0, 0};
            const double temp = takeReal(p, end);
            if (IsNoValue(temp)) {
                RTV[k].T = kNoInt;
            } else {
                RTV[k].T = static_cast<int>(std::lround(temp * 10));
                lastValidTemp = RTV[k].T;
            }
            if (withCO2) {
                for (int i = 1; i <= n; ++i)
                    columns[static_cast<std::size_t>(i)][k].LF = takeInt(p, end);
                if (storeEC71_T)
                    for (int i = 1; i <= n; ++i)
                        columns[static_cast<std::size_t>(i)][k].TLF = takeReal(p, end);
            }
            return true;
        };

        // The file is read in blocks; a line may span two blocks.
        std::string buffer(std::size_t(1) << 18, '\0');
        std::uint64_t fileHash = Fnv1a(std::string_view());
        std::size_t held = 0;
        bool readError = false;
        while (!full) {
            if (held == buffer.size())
                buffer.resize(buffer.size() * 2); // a line longer than the buffer
            const ssize_t got = ::read(fd, buffer.data() + held, buffer.size() - held);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                readError = true;
            if (got <= 0)
                break;
            fileHash = Fnv1a(std::string_view(buffer.data() + held, static_cast<std::size_t>(got)), fileHash);
            const std::size_t end = held + static_cast<std::size_t>(got);
            std::size_t pos = 0;
            while (!full) {
                const void* nl = std::memchr(buffer.data() + pos, '\n', end - pos);
                if (!nl)
                    break;
                const auto eol = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer.data());
                if (!takeLine(std::string_view(buffer.data() + pos, eol - pos)))
                    break;
                pos = eol + 1;
            }
            held = end - pos;
            std::memmove(buffer.data(), buffer.data() + pos, held);
        }
        if (readError)
            Trace("Rows", "+++ Reloading row " + Name + ": read error " + errnoText(errno), true);
        // Lines out of time order: only those standing out against their neighbours are left out.
        int outOfOrder = 0;
        {
            const std::vector<char> keep =
                datafile::linesInOrder(iRTV, [this](int k) { return RTV[static_cast<std::size_t>(k)].t; });
            int w = 0;
            for (int k = 1; k <= iRTV; ++k) {
                const auto kk = static_cast<std::size_t>(k);
                if (!keep[kk]) {
                    ++outOfOrder;
                    Trace("Rows",
                          "+++ Reloading row " + Name + ": line of " + DateTimeText(RTV[kk].t) + " (slot " +
                              IntToText(k) + ") out of time order; left out",
                          true);
                    continue;
                }
                if (++w == k)
                    continue;
                const auto ww = static_cast<std::size_t>(w);
                RTV[ww] = RTV[kk];
                for (int i = 1; i <= n; ++i)
                    columns[static_cast<std::size_t>(i)][ww] = columns[static_cast<std::size_t>(i)][kk];
            }
            if (outOfOrder > 0) {
                iRTV = w;
                rewrite = true;
                lastLoadedTime = iRTV > 0 ? RTV[static_cast<std::size_t>(iRTV)].t : 0;
                for (int k = iRTV; k >= 1; --k)
                    if (RTV[static_cast<std::size_t>(k)].T != kNoInt) {
                        lastValidTemp = RTV[static_cast<std::size_t>(k)].T;
                        break;
                    }
            }
        }
        // The conductivity of the last slot read back.
        if (withCO2 && iRTV > 0)
            for (int i = 1; i <= n; ++i) {
                TRowCell& rc = RowCells[static_cast<std::size_t>(i)];
                rc.lastLF.i = rc.Values[static_cast<std::size_t>(iRTV)].LF;
                rc.lastLF.r = rc.lastLF.i;
            }
        const bool cutShort = !full && held > 0 && !trimView(std::string_view(buffer.data(), held)).empty();
        if (cutShort)
            // A last line without line end was cut off by a crash while being written.
            Trace("Rows", "+++ Reloading row " + Name + ": incomplete last line ignored", true);
        iRTV_lastLoaded = iRTV;
        iRTV_lastSaved = iRTV;
        loadedFileHash = readError ? 0 : fileHash;
        Trace("Rows", "Reloading row " + Name + ": lastValidTemp=" + IntToText(lastValidTemp), true);
        if (unreadable > 0)
            Trace("Rows",
                  "+++ Reloading row " + Name + ": " + IntToText(unreadable) +
                      " line(s) without a readable time ignored",
                  true);
        if (future > 0) {
            const std::string msg =
                FormatText("uRows", "RowReload_Future",
                           "Meas.series %s: %s line(s) of %s have a time after now (%s); left out.", Name,
                           IntToText(future), fileName, DateTimeText(clock().now()));
            Trace("Rows", msg, true);
            AddMessage(msg, true);
        }
        // A rewrite leaves out every line not in the table: the file as it was stays beside the new
        // one, and the message list names both and the count.
        const int dropped = outOfOrder + unreadable + future + replaced;
        std::string rewriteWhy = "lines folded into the slots of the table";
        if (rewrite && mayWrite && dropped > 0) {
            const std::string backup = fileName + "." + FileStampText(clock().now()) + ".bak";
            std::error_code copyEc;
            fs::copy_file(fileName, backup, fs::copy_options::overwrite_existing, copyEc);
            if (copyEc) {
                const std::string msg =
                    "Meas.series " + Name + ": " + IntToText(dropped) + " lines of " + fileName +
                    " are out of time order or have no readable time; no backup could be made (" +
                    copyEc.message() + "), so the file is left as it is.";
                Trace("Rows", msg, true);
                AddMessage(msg, true);
                rewrite = false;
            } else {
                const std::string msg =
                    FormatText("uRows", "RowReload_OutOfOrder",
                               "Meas.series %s: %s lines of %s are out of time order or have no readable "
                               "time and were left out; "
                               "the file as it was is kept as %s.",
                               Name, IntToText(dropped), fileName, backup);
                Trace("Rows", msg, true);
                AddMessage(msg, true);
                rewriteWhy = IntToText(dropped) +
                             " line(s) out of time order or without a readable time dropped; "
                             "the file as it was is kept as " +
                             backup;
            }
        }
        // Kept in the file until it is written anew; a rewrite here has its backup already.
        linesNotInTable = rewrite && mayWrite ? 0 : unreadable + (cutShort ? 1 : 0);
        if (rewrite && mayWrite) {
            try {
                RewriteDataFile(rewriteWhy);
                Trace("Rows",
                      "+++ Reloading row " + Name + ": iRTV(" + IntToText(iRTV) +
                          "): rewriting data file due to d/t errors",
                      true);
            } catch (const TRowIOError&) {
                // Reported by the file layer; the next write of the row writes the file anew.
            }
        }
    }

    if (State != cs_Running || !mayWrite)
        return;
    Trace("Rows", "... row is running", true);
    const TDateTime now = clock().now();
    if (now > Stop) {
        // Its slots up to its end are filled by the start-up, as those of the running rows.
        endedWhileAway = true;
        if (rowEnv().stopRow)
            rowEnv().stopRow(*this,
                             "TRow.Reload/Now>Stop (" + DateTimeText(now) + "/" + DateTimeText(Stop) + ")");
        return;
    }
    TCells& cs = cells();
    if (iRTV > 0 && !isTemplate) {
        const auto k = static_cast<std::size_t>(iRTV);
        for (int i = 1; i <= std::min(NrCells, kMaxRowCells); ++i) {
            TRowCell& rc = RowCells[static_cast<std::size_t>(i)];
            if (!IsActiveCellState(rc.State) || !rc.bValid || !TCells::validCell(rc.CellNr))
                continue;
            TCell& c = cs[rc.CellNr];
            cs.SetCount(rc.CellNr, rc.Values[k].O2);
            c.withCO2 = withCO2;
            c.aiCO2_start = rc.LF0.i;
            c.aiCO2 = rc.Values[k].LF;
            if (withCO2) {
                c.aiCO2_last = rc.lastLF.i;
                c.lastLF = rc.lastLF.r * 0.000001;
                c.T = rc.Values[k].TLF;
            }
            cs.SetCellCheckData(rc.CellNr, rc.Mode, RowMode, rc.Index, rc.PTC, rc.BTh1); // the series' unit
        }
    }
    bActive = true;
    if (Start > now + kFutureTolerance) {
        // A start after now is damage as well: the next slot is planned from now, never from it.
        const std::string msg =
            FormatText("uRows", "RowReload_FutureStart",
                       "Meas.series %s: its start %s lies after now (%s); slots are stored from now.", Name,
                       DateTimeText(Start), DateTimeText(now));
        Trace("Rows", msg, true);
        AddMessage(msg, true);
        NextCycle = lastLoadedTime > 0 ? std::max(now, gridTimeAfter(lastLoadedTime)) : now;
    } else if (lastLoadedTime == 0 || !(intInterval > 0)) {
        // No slot yet: from the first slot of the grid (filled by the start-up); a data file that
        // is gone: from now.
        NextCycle = dataFileMissing || !(intInterval > 0) ? now : gridTimeAfter(Start - kSecond);
    } else {
        // On the grid of the first slot (an orderly stop's slot off the grid does not move it); the
        // slots of the gap since the last one are filled by the start-up.
        NextCycle = gridTimeAfter(lastLoadedTime);
    }
    AddMessage(FormatText("uRows", "RowReload", "Meas.series %s reloaded and restarted.", Name), true);
}

} // namespace oxv
