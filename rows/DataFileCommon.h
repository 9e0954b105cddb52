// What the time table (TimeTable.cpp), the data file's writer (DataFile.cpp) and its reader
// (DataFileRead.cpp) share. Used inside rows/ only.
#pragma once

#include "NumTools.h"
#include "Trace.h"

#include <cstring>
#include <string>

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

} // namespace oxv::datafile
