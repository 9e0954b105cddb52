#include "NumTools.h"

#include "DateTimeMath.h"
#include "StringTools.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace oxv {

namespace {
std::atomic<bool> g_decimalComma{true};
std::atomic<bool> g_formatGE{true};

std::string twoDigits(int v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

// Pads with zeros up to four places; a longer number is kept whole.
std::string fourDigits(int v) {
    std::string s = std::to_string(v);
    while (s.size() < 4)
        s.insert(s.begin(), '0');
    return s;
}

// Reads an unsigned decimal field of 1..maxDigits digits.
std::optional<int> readDigits(std::string_view s, std::size_t maxDigits) {
    // The length limit, at most 4 in the calls here, also keeps the sum below far from overflowing
    // an int. An empty field is refused, so "10:" is no time.
    if (s.empty() || s.size() > maxDigits)
        return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}
} // namespace

// > 0 while the calling thread formats inside a DecimalPointScope (files that always take a
// point): only that thread's numbers change, never those another thread formats meanwhile.
thread_local int t_pointScopes = 0;

void SetDecimalComma(bool on) {
    g_decimalComma.store(on, std::memory_order_relaxed);
}
bool DecimalComma() {
    return t_pointScopes == 0 && g_decimalComma.load(std::memory_order_relaxed);
}
void SetDateTimeFormat(std::string_view format) {
    g_formatGE.store(format == "GE", std::memory_order_relaxed);
}
bool DateTimeFormatIsGE() {
    return g_formatGE.load(std::memory_order_relaxed);
}

// m_saved is taken before the counter rises, so it tells what applied outside this scope. A
// counter instead of a flag lets scopes nest: the comma returns only when the outermost one ends.
DecimalPointScope::DecimalPointScope() : m_saved(DecimalComma()) {
    ++t_pointScopes;
}
DecimalPointScope::~DecimalPointScope() {
    --t_pointScopes;
}

// kNoInt leaves only the padding: width 5 gives five blanks. A text longer than width is not cut.
std::string IntToText(int value, int width) {
    std::string s = value == kNoInt ? std::string() : std::to_string(value);
    if (width > 0 && static_cast<int>(s.size()) < width)
        s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
    return s;
}

int TextToInt(std::string_view text) {
    const std::string t = Trim(text);
    if (t.empty())
        return kNoInt;
    const char* first = t.data();
    const char* last = t.data() + t.size();
    // std::from_chars takes a minus but no plus sign, so a plus is stepped over by hand.
    if (*first == '+')
        ++first;
    int v = 0;
    auto [ptr, ec] = std::from_chars(first, last, v);
    // The whole text must be used up: "12a" gives kNoInt, and so does a value too large for an
    // int.
    if (ec != std::errc() || ptr != last)
        return kNoInt;
    return v;
}

namespace {
// sign, digits, optional point with digits, optional exponent; at least one mantissa digit.
bool isRealSyntax(std::string_view s) {
    // Checks the form before std::from_chars sees the text, since that would also take "inf" and
    // "nan". "5." and ".5" pass; ".", "1e" and "1 2" fail.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        ++i;
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        std::size_t expDigits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    return i == s.size();
}
} // namespace

double TextToReal(std::string_view text) {
    std::string t = Trim(text);
    if (t.empty())
        return kNoReal;
    // Only the first comma becomes a point, so "1,234.5" turns into "1.234.5" and fails the syntax
    // check instead of being read as a thousand.
    if (auto p = t.find(','); p != std::string::npos)
        t[p] = '.';
    if (!isRealSyntax(t))
        return kNoReal;
    const char* first = t.data();
    if (*first == '+')
        ++first;
    double v = 0;
    auto [ptr, ec] = std::from_chars(first, t.data() + t.size(), v);
    // "1e999" has the right form but does not fit a double, and ends here as no value.
    if (ec != std::errc() || !std::isfinite(v))
        return kNoReal;
    return v;
}

bool IsRealText(std::string_view text) {
    return !IsNoValue(TextToReal(text));
}

// Compares 15 significant digits instead of the exact bits, so a marker that lost its last digits
// on the way through a text is still recognised. NaN fails the range test and is no marker.
bool IsNoValue(double value) {
    // Only values near the marker can print as it; everything else is answered without the text.
    if (!(value <= -1.4e37 && value >= -1.6e37))
        return false;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14E", value);
    return std::string_view(buf) == "-1.49999999999910E+37";
}

namespace {
// A negative decimals means at most that many: 2.5 gives "2.50" with 2 and "2.5" with -2. The
// no-value marker gives an empty text, which is still padded; a width of 0 or less pads nothing.
std::string realText(int width, int decimals, double value, bool comma) {
    std::string s;
    if (!IsNoValue(value)) {
        char buf[400];
        const int prec = std::abs(decimals);
        auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, prec);
        // A number that needs more room than the buffer has fails here and is written in its
        // shortest form, which fits.
        if (ec != std::errc()) {
            auto r = std::to_chars(buf, buf + sizeof buf, value);
            ptr = r.ptr;
        }
        s.assign(buf, ptr);
        if (decimals < 0 && s.find('.') != std::string::npos) {
            while (!s.empty() && s.back() == '0')
                s.pop_back();
            // When all decimals were zeros the point goes too: 3.00 with -2 becomes "3".
            if (!s.empty() && s.back() == '.')
                s.pop_back();
        }
    }
    if (width > 0 && static_cast<int>(s.size()) < width)
        s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
    // The swap keeps the length, so it can follow the padding without moving a column.
    if (comma)
        if (auto p = s.find('.'); p != std::string::npos)
            s[p] = ',';
    return s;
}
} // namespace

std::string RealToText(int width, int decimals, double value) {
    return realText(width, decimals, value, DecimalComma());
}

// The shared flag is left alone: other threads may be formatting at the same time.
std::string RealToPointText(int decimals, double value) {
    return realText(-20, decimals, value, false);
}

std::string BoolText(bool b) {
    return b ? "TRUE" : "FALSE";
}

bool IsHexText(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// One reading that comes out too high is dropped as long as another of the three is right.
TDateTime CurrentTime() {
    Clock& c = clock();
    const TDateTime a = c.now();
    const TDateTime b = c.now();
    const TDateTime d = c.now();
    return std::min({a, b, d});
}

// 0 stands for no time and gives an empty text, so 30.12.1899 00:00:00 itself cannot be shown.
std::string DateText(TDateTime t) {
    if (t == 0)
        return std::string();
    const DateTimeParts p = DecodeDateTime(t);
    if (DateTimeFormatIsGE())
        return twoDigits(p.day) + "." + twoDigits(p.month) + "." + fourDigits(p.year);
    return fourDigits(p.year) + "-" + twoDigits(p.month) + "-" + twoDigits(p.day);
}

std::string TimeText(TDateTime t) {
    if (t == 0)
        return std::string();
    const DateTimeParts p = DecodeDateTime(t);
    return twoDigits(p.hour) + ":" + twoDigits(p.minute) + ":" + twoDigits(p.second);
}

// Both forms always carry the time of day, also at midnight, so that the text reads back.
std::string DateTimeText(TDateTime t) {
    if (t == 0)
        return std::string();
    return DateText(t) + " " + TimeText(t);
}

std::string FileStampText(TDateTime t) {
    const DateTimeParts p = DecodeDateTime(t);
    return fourDigits(p.year) + "-" + twoDigits(p.month) + "-" + twoDigits(p.day) + "_" + twoDigits(p.hour) +
           "-" + twoDigits(p.minute) + "-" + twoDigits(p.second);
}

// Minutes are not carried into hours: 65 gives "01:05" and 3725 gives "62:05".
std::string MinSecText(int n) {
    std::string s = std::to_string(n / 60) + ":" + twoDigits(n % 60);
    if (s.size() < 5)
        s.insert(0, "0");
    std::replace(s.begin(), s.end(), ' ', '0');
    return s;
}

std::optional<TDateTime> DateParse(std::string_view text) {
    const std::string t = Trim(text);
    int y = 0, m = 0, d = 0;
    // A dash decides for yyyy-mm-dd, which needs exactly ten characters. The size is tested first
    // because t[4] and t[7] are read right after it.
    if (t.find('-') != std::string::npos) {
        if (t.size() < 10 || t[4] != '-' || t[7] != '-')
            return std::nullopt;
        auto yy = readDigits(std::string_view(t).substr(0, 4), 4);
        auto mm = readDigits(std::string_view(t).substr(5, 2), 2);
        auto dd = readDigits(std::string_view(t).substr(8, 2), 2);
        if (!yy || !mm || !dd || t.size() != 10)
            return std::nullopt;
        y = *yy, m = *mm, d = *dd;
    } else {
        const auto p1 = t.find('.');
        const auto p2 = p1 == std::string::npos ? p1 : t.find('.', p1 + 1);
        if (p2 == std::string::npos)
            return std::nullopt;
        auto dd = readDigits(std::string_view(t).substr(0, p1), 2);
        auto mm = readDigits(std::string_view(t).substr(p1 + 1, p2 - p1 - 1), 2);
        std::string_view ys = std::string_view(t).substr(p2 + 1);
        auto yy = readDigits(ys, 4);
        // Day and month may have one digit, the year two or four: "1.2.24" is 1 February 2024.
        if (!dd || !mm || !yy || (ys.size() != 2 && ys.size() != 4))
            return std::nullopt;
        y = *yy;
        // Years 00 to 49 become 2000 to 2049, and 50 to 99 become 1950 to 1999.
        if (ys.size() == 2)
            y += y < 50 ? 2000 : 1900;
        m = *mm, d = *dd;
    }
    // So far the fields are only known to be digits; this refuses a date such as 31.02.2024.
    if (!IsValidDate(y, m, d))
        return std::nullopt;
    return EncodeDate(y, m, d);
}

std::optional<double> TimeParse(std::string_view text) {
    const std::string t = Trim(text);
    std::string_view rest = t;
    int parts[3] = {0, 0, 0};
    int n = 0;
    while (n < 3) {
        const auto p = rest.find(':');
        auto v = readDigits(rest.substr(0, p), 2);
        if (!v)
            return std::nullopt;
        parts[n++] = *v;
        if (p == std::string_view::npos)
            break;
        rest.remove_prefix(p + 1);
        // A third field followed by another colon, as in "10:20:30:", is refused.
        if (n == 3)
            return std::nullopt;
    }
    // Seconds may be missing and stay 0; hours alone are not enough.
    if (n < 2 || parts[0] > 23 || parts[1] > 59 || parts[2] > 59)
        return std::nullopt;
    return EncodeTime(parts[0], parts[1], parts[2]);
}

// Token trims what remains, so several blanks between date and time do no harm. Both parts are
// required, and text after them is not looked at.
std::optional<TDateTime> TryDateTimeParse(std::string_view text) {
    std::string rest(text);
    const std::string first = Token(rest, " ");
    const std::string second = Token(rest, " ");
    if (first.empty() || second.empty())
        return std::nullopt;
    const auto date = DateParse(first);
    const auto time = TimeParse(second);
    if (!date || !time)
        return std::nullopt;
    // Before 30.12.1899 the day number is negative and the time of day still counts forward.
    return *date >= 0 ? *date + *time : *date - *time;
}

// DateTimeText writes 0 as an empty text, which comes back here as 0, so a time that is not set
// survives writing and reading.
TDateTime DateTimeParse(std::string_view text) {
    return TryDateTimeParse(text).value_or(0.0);
}

} // namespace oxv
