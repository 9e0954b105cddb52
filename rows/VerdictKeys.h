// The verdict settings of a row and the formulas of its check cells in the row file: extra keys
// before the cell count, so older files (without them) load with the defaults and older readers
// skip them.
#pragma once

#include "Row.h"

#include <string>

namespace oxv {

class TIniFile;

// "Verdict=ref|tox|days|pass|plateau", "AT4Verdict=lagHours|lagPercent|days|limit" and one
// "Formula<i>=formula|NH4" (or NO3) per cell slot that has a formula, "ToxRef<i>=amount|ThOD|
// formula|NH4" per cell slot with a reference substance in it (a toxicity control), and the test
// identification ("TestGuideline=", "TestSubstance=", ... "Deviations=") where entered; every line
// ends in "\n".
std::string VerdictKeysText(const TRow& row);

// Reads what VerdictKeysText wrote; missing keys or parts keep the defaults.
void LoadVerdictKeys(TRow& row, const TIniFile& ini, const std::string& section);

} // namespace oxv
