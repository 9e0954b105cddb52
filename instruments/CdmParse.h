// The CDM 210 display text, parsed on bytes: the conductivity field before "S/cm" with its unit
// prefix ("m", or the code-page-437 micro byte 0xE6), and the temperature before 0xF8 "C".
#pragma once

#include "NumTools.h"

#include <string>
#include <string_view>

namespace oxv {

constexpr char kCp437Degree = '\xF8';
constexpr char kCp437Micro = '\xE6';

struct TCdmReading {
    std::string sLF = "xx"; // conductivity text (5 bytes before the prefix)
    std::string sT = "xx";  // temperature text
    char prefix = '-';      // unit prefix byte
    bool hasUnit = false;   // "S/cm" found
    double LF = kNoReal;    // mS/cm
    double T = kNoReal;     // degrees C
};

TCdmReading CDM_ParseDisplay(std::string_view bytes);

// The meter's answer as text for a window: the code-page-437 degree and micro bytes become "°" and
// "µ", control characters are named ("[STX]"), any other byte above 127 becomes "?".
std::string CDM_AnswerText(std::string_view bytes);

// CellConstant * raw / (1 - 0.001 * raw * Resistance); no value in, or a zero denominator, gives
// no value.
double CDM_CorrectLF(double raw, double cellConstant, double resistance);

} // namespace oxv
