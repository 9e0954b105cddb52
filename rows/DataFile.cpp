// The time table of a row and its data file "OXVdata.1".
#include "Row.h"

#include "Config.h"
#include "DateTimeMath.h"
#include "IniFile.h"
#include "Lifecycle.h"
#include "Messages.h"
#include "RunState.h"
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
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace oxv {

namespace {

constexpr double kSecond = 1.0 / 86400.0;
// Tolerance when comparing accumulated time stamps (half a millisecond).
constexpr double kTimeEps = 0.0005 * kSecond;

bool rowsDebug() {
    return dbg().bDebug_Rows.load();
}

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

// The lines of a time table that stand in time order: the longest run of strictly rising times
// (not necessarily adjacent lines). A lone line out of order between two ordered neighbours is the
// one left out, never the lines after it; where two runs are as long, the earlier lines win (as a
// line earlier than the one before was always the one dropped). keep[k] for k in 1..n (index 0
// unused).
std::vector<char> linesInOrder(const std::vector<TRTVSlot>& rtv, int n) {
    // Built from the last line back: tails[j] is the first line of the best run of j + 1 lines
    // found so far (the latest start time), after[k] the line that follows k in its run.
    std::vector<int> tails;
    std::vector<int> after(static_cast<std::size_t>(n) + 1, 0);
    auto t = [&rtv](int k) { return rtv[static_cast<std::size_t>(k)].t; };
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

// More lines than this out of order: the data file as it was is kept as a dated backup before it is
// rewritten without them.
constexpr int kFewLines = 3;

// The next ";" field of a data line read as an integer (p moves past the field and its ";").
// Plain digits are read in place; anything else goes through the general rule.
inline int takeInt(const char*& p, const char* end) {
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

std::string withComma(std::string s, bool comma) {
    if (comma)
        if (auto p = s.find('.'); p != std::string::npos)
            s[p] = ',';
    return s;
}

std::string errnoText(int err) {
    return IntToText(err) + " (" + std::strerror(err) + ")";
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

// Drops a torn last line (no line end, left by a crash in the middle of a write) so that the next
// line starts on a line of its own.
bool dropTornTail(int fd) {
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
                return ::ftruncate(fd, pos + i + 1) == 0;
            }
    }
    return ::ftruncate(fd, 0) == 0;
}

} // namespace

std::uint64_t Fnv1a(std::string_view text, std::uint64_t h) {
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// ---- time table ---------------------------------------------------------------------------

void TRow::resizeTable(int size) {
    const auto n = static_cast<std::size_t>(size) + 1;
    RTV.resize(n, TRTVSlot{});
    for (int i = 1; i <= std::min(NrCells, kMaxRowCells); ++i)
        RowCells[static_cast<std::size_t>(i)].Values.resize(n, TValueSlot{});
    RTVSize = size;
}

double TRow::plannedSlots() const {
    if (!(intInterval > 0) || IsNoValue(intInterval) || IsNoValue(intDuration) || !(intDuration > 0))
        return 0;
    const double slots = std::round(intDuration / intInterval);
    return std::isfinite(slots) ? slots : 0;
}

std::string TRow::plannedSlotsProblem() const {
    if (!(intInterval > 0) || IsNoValue(intInterval) || IsNoValue(intDuration) || !(intDuration > 0))
        return std::string();
    const double slots = intDuration / intInterval;
    if (std::isfinite(slots) && slots <= kMaxPlannedSlots)
        return std::string();
    return FormatText(
        "uRows", "RowTooManySlots",
        "Meas.series %s plans %s slots (duration / interval), more than the %s a series can hold.", Name,
        std::isfinite(slots) && slots < 1e15 ? RealToPointText(0, std::round(slots)) : "too many",
        IntToText(kMaxPlannedSlots));
}

void TRow::AllocRTV() {
    // The table for the planned slots, up to a start size: it grows as slots come (a damaged
    // duration must not take the memory at once).
    constexpr double kStartSlots = 50000;
    int size = 1000;
    if (const double slots = plannedSlots(); slots > 0)
        size = static_cast<int>(std::min(slots + 1000, kStartSlots));
    RTV.clear();
    for (auto& rc : RowCells)
        rc.Values.clear();
    resizeTable(size);
}

void TRow::FreeRTV() {
    RTV = {};
    for (auto& rc : RowCells)
        rc.Values = {};
    RTVSize = 0;
}

bool TRow::ensureSlot(int k) {
    if (k < 1)
        return false;
    const bool cellsShort = [&] {
        for (int i = 1; i <= std::min(NrCells, kMaxRowCells); ++i)
            if (RowCells[static_cast<std::size_t>(i)].Values.size() < static_cast<std::size_t>(RTVSize) + 1)
                return true;
        return false;
    }();
    if (k <= RTVSize && !cellsShort)
        return true;
    // A full table grows instead of dropping slots.
    const int size = k <= RTVSize ? RTVSize : std::max(k, RTVSize + std::max(1000, RTVSize / 2));
    if (k > RTVSize)
        Trace("Rows",
              "Row " + Name + ": time table full at " + IntToText(RTVSize) + " slots, grown to " +
                  IntToText(size),
              true);
    try {
        resizeTable(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

int TRow::appendSlot() {
    if (!ensureSlot(iRTV + 1))
        return 0;
    ++iRTV;
    RTV[static_cast<std::size_t>(iRTV)] = TRTVSlot{};
    for (int i = 1; i <= std::min(NrCells, kMaxRowCells); ++i)
        RowCells[static_cast<std::size_t>(i)].Values[static_cast<std::size_t>(iRTV)] = TValueSlot{};
    return iRTV;
}

int TRow::get_iRTV(TDateTime t) const {
    if (iRTV <= 0 || static_cast<std::size_t>(iRTV) >= RTV.size())
        return 0;
    const TDateTime first = RTV[1].t;
    const TDateTime last = RTV[static_cast<std::size_t>(iRTV)].t;
    if (first > t || last < t)
        return t <= last + 10 * kSecond ? iRTV : 0;
    for (int k = 1; k < iRTV; ++k) {
        const TDateTime a = RTV[static_cast<std::size_t>(k)].t;
        const TDateTime b = RTV[static_cast<std::size_t>(k + 1)].t;
        if (a < t && t <= b) {
            if (rowsDebug()) {
                Trace("get_iRTV", "Return value: " + IntToText(k + 1), true);
                Trace("get_iRTV",
                      "   RTV[i], dt, RTV[i+1]: " + DateTimeText(a) + ", " + DateTimeText(t) + ", " +
                          DateTimeText(b),
                      true);
            }
            return k + 1;
        }
    }
    return 0;
}

int TRow::slotAtOrAfter(TDateTime t) const {
    if (iRTV <= 0 || static_cast<std::size_t>(iRTV) >= RTV.size())
        return 0;
    // The slots' times rise: the first at or after t (a slot holds what came up to its time).
    const auto first = RTV.begin() + 1, last = RTV.begin() + iRTV + 1;
    const auto it = std::lower_bound(first, last, t - kTimeEps,
                                     [](const TRTVSlot& slot, TDateTime v) { return slot.t < v; });
    return it == last ? 0 : static_cast<int>(it - RTV.begin());
}

int TRow::slotOfTime(TDateTime t) const {
    // A time read back from the data file is cut to whole seconds.
    const int k = slotAtOrAfter(t - 1.5 * kSecond);
    return k >= 1 && std::fabs(RTV[static_cast<std::size_t>(k)].t - t) < 1.5 * kSecond ? k : 0;
}

TDateTime TRow::gridTimeAfter(TDateTime t) const {
    const double dt = intInterval;
    const TDateTime anchor =
        iRTV >= 1 && static_cast<std::size_t>(iRTV) < RTV.size() ? RTV[1].t : Start + FirstCycleOffset(*this);
    if (!(dt > 0) || IsNoValue(dt))
        return t;
    if (t + 2 * kSecond < anchor)
        return anchor;
    // The slots keep the grid of the first one, also after a slot off the grid (an orderly stop).
    // The times read back from a data file are whole seconds, and a forced slot (an orderly stop)
    // a moment before a grid time stands for it: a grid time within two seconds of t is t's own.
    const double k = std::floor((t + 2 * kSecond - anchor) / dt) + 1;
    return anchor + k * dt;
}

void TRow::fillRTV(TDateTime upTo) {
    Trace("Rows", "fillRTV(upTo=" + DateTimeText(upTo) + ")", true);
    if (upTo < Start || static_cast<std::size_t>(iRTV) >= RTV.size() || RTV.size() < 2)
        return;
    const TDateTime now = clock().now();
    const bool ended = Stop > 0 && Stop <= now + kTimeEps;
    upTo = std::min(upTo, now);
    if (Stop > 0)
        upTo = std::min(upTo, Stop);
    iRTV0 = iRTV;
    const TDateTime last = iRTV >= 1 ? RTV[static_cast<std::size_t>(iRTV)].t : 0;
    if (iRTV >= 1 && !(upTo > last + kTimeEps))
        return;
    double seconds = -1;
    switch (extIntervalUnit) {
    case 0:
        seconds = extInterval * 60;
        break;
    case 1:
        seconds = extInterval * 3600;
        break;
    case 2:
        seconds = extInterval * 86400;
        break;
    default:
        break;
    }
    if (seconds > 0 && !IsNoValue(extInterval))
        intInterval = seconds * kSecond;
    const double dt = intInterval;
    if (!(dt > 0) || IsNoValue(dt))
        return;
    const TDateTime from = iRTV >= 1 ? last : Start;
    // The gap lies within the series: from its last stored slot (not before its start) up to its
    // planned stop, and it is never longer than the series plans. A slot out of that (a damaged
    // time stamp) would make every slot since then anew: such a gap is not filled.
    {
        const double gapSlots = std::floor((upTo - from) / dt + kTimeEps);
        const double seriesSlots = Stop > Start ? std::floor((Stop - Start) / dt) + 1 : plannedSlots() + 1;
        const bool beforeStart = Start > 0 && from < Start - dt;
        if (beforeStart || !std::isfinite(gapSlots) || gapSlots > seriesSlots ||
            gapSlots > kMaxPlannedSlots) {
            const std::string slots =
                std::isfinite(gapSlots) && gapSlots < 1e15 ? RealToPointText(0, gapSlots) : "too many";
            const std::string msg = FormatText("uRows", "FillRefused",
                                               "Meas.series %s: the gap from %s (%s slots) is not filled: it "
                                               "does not lie within the series (%s).",
                                               Name, DateTimeText(from) + " to " + DateTimeText(upTo), slots,
                                               DateTimeText(Start) + " to " + DateTimeText(Stop));
            Trace("Rows", msg, true);
            AddMessage(msg, true);
            return;
        }
    }
    auto traceSlots = [this](const char* what) {
        if (!rowsDebug())
            return;
        for (int k = 1; k <= iRTV; ++k)
            Trace("Rows",
                  std::string(what) + IntToText(k) + "/" + DateTimeText(RTV[static_cast<std::size_t>(k)].t) +
                      "/" + IntToText(RTV[static_cast<std::size_t>(k)].T),
                  true);
    };
    traceSlots("PRE:  iRTV/dt/T=");
    static thread_local std::mt19937 rng{std::random_device{}()};
    std::uniform_int_distribution<int> scatter(0, 9);
    const int base = iRTV0;
    auto appendAt = [&](TDateTime at) {
        const int k = appendSlot();
        if (k == 0)
            return false;
        RTV[static_cast<std::size_t>(k)].t = at;
        // Filled from the last real values; where none was seen yet the slot gets no value
        // (a 0 would read as 0 degrees and as the highest CO2).
        const bool tempSeen = lastValidTemp != kNoInt && lastValidTemp > 0;
        RTV[static_cast<std::size_t>(k)].T = tempSeen ? lastValidTemp + scatter(rng) - 5 : kNoInt;
        for (int i = 1; i <= std::min(NrCells, kMaxRowCells); ++i) {
            TRowCell& rc = RowCells[static_cast<std::size_t>(i)];
            const int before = base >= 1 ? rc.Values[static_cast<std::size_t>(base)].O2 : kNoInt;
            // A cell measured at the last slot goes on from it; one started since then (or a row
            // without a slot yet) from 0; one not started (or stopped on its own) has no value.
            const bool started = rc.Start > 0 && rc.Start <= at + kTimeEps && rc.State != cs_Cancelled &&
                                 rc.State != cs_Assigned && rc.State != cs_Free;
            int o2 = kNoInt;
            if (rc.State == cs_Cancelled && rc.Stop > 0 && rc.Stop <= at + kTimeEps) {
                // Stopped on its own: its last value in the first slot after the stop, then none.
                o2 = rc.stoppedCount;
                rc.stoppedCount = kNoInt;
            } else if (before != kNoInt) {
                o2 = before + rc.carriedO2;
            } else if (started && (base < 1 || rc.Start > RTV[static_cast<std::size_t>(base)].t)) {
                o2 = rc.carriedO2;
            }
            rc.Values[static_cast<std::size_t>(k)].O2 = o2;
            int lf = 0; // rows without CO2 store 0, as the measuring update does
            if (withCO2) {
                const int prev = base >= 1 ? rc.Values[static_cast<std::size_t>(base)].LF : kNoInt;
                lf = prev != kNoInt && prev > 0 ? prev : (rc.lastLF.i > 0 ? rc.lastLF.i : kNoInt);
            }
            rc.Values[static_cast<std::size_t>(k)].LF = lf;
        }
        return true;
    };
    long filled = 0;
    for (TDateTime t = gridTimeAfter(iRTV >= 1 ? last : Start - kSecond); t <= upTo + kTimeEps; t = gridTimeAfter(t)) {
        // A stop request (SIGTERM during the start-up) ends the filling: what is filled is kept.
        if ((++filled & 0xFFF) == 0 && runState().stopRequested.load()) {
            Trace("Rows", "fillRTV: stop requested; filled up to " + DateTimeText(t), true);
            break;
        }
        if (!appendAt(t))
            break;
    }
    // A series that ended while the controller was away: its last slot is its end (what its cells
    // dosed until they were stopped goes there).
    if (ended && upTo >= Stop - kTimeEps && (iRTV < 1 || RTV[static_cast<std::size_t>(iRTV)].t < Stop - kSecond / 2))
        appendAt(Stop);
    if (iRTV > iRTV0)
        for (int i = 1; i <= std::min(NrCells, kMaxRowCells); ++i)
            RowCells[static_cast<std::size_t>(i)].carriedO2 = 0;
    if (State == cs_Running && iRTV >= 1)
        NextCycle = std::max(NextCycle, gridTimeAfter(RTV[static_cast<std::size_t>(iRTV)].t));
    traceSlots("POST: iRTV/dt/T=");
}

// ---- data file ----------------------------------------------------------------------------

// A relative data directory is taken from the home directory, as every relative path of the
// settings, never from the folder the program was started in.
std::string TRow::dataDirPath() const {
    return DataDir.empty() ? DataDir : config().inHome(DataDir);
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
void appendSlots(TRow& row, int from, int to, [[maybe_unused]] bool bForce, const std::function<void(int)>& perSlot = {}) {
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
    if (!dropTornTail(fd))
        dataWriteFailed(row, fileName, errno);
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
    if (before == 0 && !writeAll(fd, row.headerLine() + "\n"))
        fail(errno);
    std::string lines;
    for (int k = from; k <= to; ++k) {
        if (perSlot)
            perSlot(k);
        lines.clear();
        lines += row.dataLine(k);
        lines += '\n';
        if (!writeAll(fd, lines))
            fail(errno);
    }
    if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS)
        fail(errno);
    row.iRTV_lastSaved = std::max(row.iRTV_lastSaved, to);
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
        RewriteDataFile();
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
        RewriteDataFile();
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

void TRow::RewriteDataFile() {
    const std::string fileName = dataFileName();
    // Until the new file is in place the file on disk differs from the table: the next write
    // writes it anew.
    savedSlotChanged = true;
    if (const int err = injectedFault(fileName))
        dataWriteFailed(*this, fileName, err);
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

void TRow::Reload(bool mayWrite) {
    namespace fs = std::filesystem;
    lastLoadedTime = 0;
    iRTV_lastSaved = 0;
    savedSlotChanged = false;
    dataFileMissing = false;
    const std::string fileName = dataFileName();
    std::error_code ec;
    if (!fs::exists(fileName, ec) && mayWrite) {
        if (!DataDir.empty())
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
            // A second line of the same time (a slot taken again by an older version or cut
            // short by a crash) replaces the first: the later line carries the later counts.
            const bool sameTime = iRTV >= 1 && std::fabs(t - lastTime) < kSecond / 2;
            if (sameTime) {
                Trace("Rows",
                      "+++ Reloading row " + Name + ": iRTV(" + IntToText(iRTV) + "): second line of " +
                          DateTimeText(t) + " replaces the first",
                      true);
                --iRTV;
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
            const std::vector<char> keep = linesInOrder(RTV, iRTV);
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
        if (!full && held > 0 && !trimView(std::string_view(buffer.data(), held)).empty())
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
        if (rewrite && mayWrite && outOfOrder + unreadable > kFewLines) {
            // More than a few lines go (a rewrite drops lines without a readable time as well): the
            // file as it was stays beside the new one.
            const std::string backup = fileName + "." + FileStampText(clock().now()) + ".bak";
            std::error_code copyEc;
            fs::copy_file(fileName, backup, fs::copy_options::overwrite_existing, copyEc);
            if (copyEc) {
                const std::string msg =
                    "Meas.series " + Name + ": " + IntToText(outOfOrder + unreadable) + " lines of " +
                    fileName + " are out of time order or have no readable time; no backup could be made (" +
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
                               Name, IntToText(outOfOrder + unreadable), fileName, backup);
                Trace("Rows", msg, true);
                AddMessage(msg, true);
            }
        }
        if (rewrite && mayWrite) {
            try {
                RewriteDataFile();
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
            cs.SetCellCheckData(rc.CellNr, rc.Mode, rc.CellRowMode, rc.Index, rc.PTC, rc.BTh1);
        }
    }
    bActive = true;
    if (lastLoadedTime == 0 || !(intInterval > 0)) {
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
