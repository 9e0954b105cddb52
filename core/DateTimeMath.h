// Calendar arithmetic on day numbers (days since 1899-12-30), independent of locale and time zone.
#pragma once

#include <ctime>

namespace oxv {

struct DateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, msec = 0;
};

bool IsValidDate(int year, int month, int day);
// Day number of a valid date; callers check IsValidDate first.
double EncodeDate(int year, int month, int day);
double EncodeTime(int hour, int minute, int second, int msec = 0);
double EncodeDateTime(const DateTimeParts& p);
// Splits a day number into date and time of day, rounded to the millisecond.
DateTimeParts DecodeDateTime(double t);

// Conversions between day numbers in local time and POSIX seconds.
double UnixToDateTime(std::time_t secs);
std::time_t DateTimeToUnix(double t);

} // namespace oxv
