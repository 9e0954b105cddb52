// Numbers, date-time texts and their parsers. Every number and time stamp that the controller
// writes to a file, a trace line or a grid goes through these helpers.
#pragma once

#include "Clock.h"

#include <optional>
#include <string>
#include <string_view>

namespace oxv {

// No-value markers.
constexpr int kNoInt = -32767;
constexpr double kNoReal = -1.4999999999991036E37;

// Process-wide display settings (written at configuration load and by the configuration dialog,
// read by every thread; atomics keep the reads whole).
void SetDecimalComma(bool on);
bool DecimalComma();
// "GE" gives dd.mm.yyyy texts; any other value gives yyyy-mm-dd.
void SetDateTimeFormat(std::string_view format);
bool DateTimeFormatIsGE();

// Switches the decimal comma off for its lifetime (files are always written with a point).
class DecimalPointScope {
public:
    DecimalPointScope();
    ~DecimalPointScope();
    bool saved() const { return m_saved; }
    DecimalPointScope(const DecimalPointScope&) = delete;
    DecimalPointScope& operator=(const DecimalPointScope&) = delete;

private:
    bool m_saved;
};

std::string IntToText(int value, int width = 0);
int TextToInt(std::string_view text);
double TextToReal(std::string_view text);
bool IsRealText(std::string_view text);
bool IsNoValue(double value);
std::string RealToText(int width, int decimals, double value);
std::string RealToPointText(int decimals, double value);
std::string BoolText(bool b);
inline int MinInt(int a, int b) {
    return a < b ? a : b;
}
inline int MaxInt(int a, int b) {
    return a > b ? a : b;
}
inline bool BitSet(int value, int k) {
    return k >= 0 && k < 16 && ((value >> k) & 1) != 0;
}
bool IsHexText(std::string_view text);

// The smallest of three clock readings taken one after the other.
TDateTime CurrentTime();

std::string DateTimeText(TDateTime t);
std::string DateText(TDateTime t);
std::string TimeText(TDateTime t);
std::string FileStampText(TDateTime t);
std::string MinSecText(int n);

// Reads yyyy-mm-dd (text containing "-") or dd.mm.yyyy; nullopt for a text that is no valid date.
std::optional<TDateTime> DateParse(std::string_view text);
// Reads both forms written by DateTimeText; 0 for anything unreadable.
TDateTime DateTimeParse(std::string_view text);
// The same, telling an unreadable text (nullopt) from the time 30.12.1899 00:00:00.
std::optional<TDateTime> TryDateTimeParse(std::string_view text);
// Reads hh:nn:ss or hh:nn; nullopt when unreadable.
std::optional<double> TimeParse(std::string_view text);

} // namespace oxv
