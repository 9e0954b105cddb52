// What the time table (TimeTable.cpp), the data file's writer (DataFile.cpp) and its reader
// (DataFileRead.cpp) share. Used inside rows/ only.
#pragma once

#include "NumTools.h"
#include "Trace.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace oxv::datafile {

constexpr double kSecond = 1.0 / 86400.0;
// Tolerance when comparing accumulated time stamps (half a millisecond).
constexpr double kTimeEps = 0.0005 * kSecond;

inline bool rowsDebug() {
    return dbg().bDebug_Rows.load();
}

// "28 (No space left on device)"
inline std::string errnoText(int err) {
    return IntToText(err) + " (" + std::strerror(err) + ")";
}

// The lines of a time table that stand in time order: the longest run of strictly rising times
// (not necessarily adjacent lines) among lines 1..n, time(k) giving line k's time. A lone line out
// of order between two ordered neighbours is the one left out, never the lines after it; where two
// runs are as long, the earlier lines win. keep[k] for k in 1..n (index 0 unused). The data file's
// reader and the transfer file's import both keep these.
std::vector<char> linesInOrder(int n, const std::function<double(int)>& time);

// A line more than this after now is damage (a flipped digit in its year, a clock set ahead): it is
// left out, never the base of the next slot.
constexpr double kFutureTolerance = 60 * kSecond;

} // namespace oxv::datafile
