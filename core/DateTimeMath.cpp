/*
 * Converts between calendar dates with times and day numbers, whose whole part counts days from
 * 1899-12-30 and whose fraction is the time of day. The two civil-date helpers count from
 * 1970-01-01 instead, and kEpochOffset shifts between the two counts. The encoders check nothing
 * themselves, so a date has to pass IsValidDate first. The POSIX conversions use the same encoding
 * and take the local time zone from the C library.
 */
#include "DateTimeMath.h"

#include <cmath>
#include <cstdint>

namespace oxv {

namespace {

bool isLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && isLeap(y)) ? 29 : days[m - 1];
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so the leap day comes last and one formula covers the month
    // lengths. 1970-01-01 becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080, and 4 *
    // 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// 1899-12-30 counted from 1970-01-01.
constexpr std::int64_t kEpochOffset = -25569;

} // namespace

bool IsValidDate(int year, int month, int day) {
    // The month is tested before daysInMonth uses it as an array index.
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= daysInMonth(year, month);
}

double EncodeDate(int year, int month, int day) {
    return static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                               kEpochOffset);
}

double EncodeTime(int hour, int minute, int second, int msec) {
    return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / 86400000.0;
}

double EncodeDateTime(const DateTimeParts& p) {
    // 1899-12-29 06:00 has the date -1 and the time 0.25, which gives -1.25.
    const double date = EncodeDate(p.year, p.month, p.day);
    const double time = EncodeTime(p.hour, p.minute, p.second, p.msec);
    // Before the epoch the fraction still counts forward within the day.
    return date >= 0 ? date + time : date - time;
}

DateTimeParts DecodeDateTime(double t) {
    DateTimeParts p;
    double whole = std::trunc(t);
    std::int64_t ms = std::llround(std::fabs(t - whole) * 86400000.0);
    // Rounding can fill the day: 2.9999999999 gives 86400000 ms and becomes day 3 at 00:00, not
    // day 2 at 24:00.
    if (ms >= 86400000) {
        ms -= 86400000;
        whole += t >= 0 ? 1 : -1;
    }
    civilFromDays(static_cast<std::int64_t>(whole) + kEpochOffset, p.year, p.month, p.day);
    p.msec = static_cast<int>(ms % 1000);
    ms /= 1000;
    p.second = static_cast<int>(ms % 60);
    ms /= 60;
    p.minute = static_cast<int>(ms % 60);
    p.hour = static_cast<int>(ms / 60);
    return p;
}

double UnixToDateTime(std::time_t secs) {
    std::tm lt{};
    localtime_r(&secs, &lt);
    return EncodeDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday) +
           EncodeTime(lt.tm_hour, lt.tm_min, lt.tm_sec);
}

std::time_t DateTimeToUnix(double t) {
    const DateTimeParts p = DecodeDateTime(t);
    std::tm lt{};
    lt.tm_year = p.year - 1900;
    lt.tm_mon = p.month - 1;
    lt.tm_mday = p.day;
    lt.tm_hour = p.hour;
    lt.tm_min = p.minute;
    lt.tm_sec = p.second;
    // -1 lets mktime work out whether daylight saving applies at that local time. The milliseconds
    // are dropped.
    lt.tm_isdst = -1;
    return std::mktime(&lt);
}

} // namespace oxv
