// Settings that the row commands of oxvina-tool read from a home's configuration, key by key, so
// that the home's files are never rewritten by a tool.
#pragma once

#include "Home.h"

namespace oxv::tool {

// Date-time format, row defaults, data root, CO2 path and every cell's analogue calibration;
// language texts; numbers in row texts with a point.
void ReadRowSettings(const THome& home);

} // namespace oxv::tool
