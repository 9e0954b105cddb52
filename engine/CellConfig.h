// The per-cell key "C<n>" of the main settings section: the analogue limits of the cell's position,
// the calibration of its analogue CO2 signal and the CDM correction.
//   C<n>=AD_Lower, AD_Upper, minADC, minLF, maxADC, maxLF, CellConstant, Resistance, <ninth>
// The ninth value is not used here; it is kept as read and written back unchanged.
#pragma once

#include "IniFile.h"

namespace oxv {

// Sets the fields of every cell 1..120 from its key. A key with nothing after its first two values
// gives the configured defaults (CO2_Default_minADC ...); a missing CellConstant/Resistance gives
// 1.0/0.0; a missing key leaves the limits at 0..1023.
void ReadCellCalibration(const TIniFile& ini);

// Writes the key of every configured cell whose key exists or whose values differ from what a
// missing key gives, so a save does not add lines for untouched cells. Integers plainly, reals with
// up to four decimals, ", " between values.
void WriteCellCalibration(TIniFile& ini);

} // namespace oxv
