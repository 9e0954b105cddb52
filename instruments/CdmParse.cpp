/*
 * Turns the raw bytes of the meter's display into numbers, corrects a conductivity for cell
 * constant and resistance, and renders an answer for a window. Fields are located by their unit
 * marks and cut with 1-based positions, 0 meaning absent. The functions keep no state, and missing
 * input travels through as kNoReal.
 */
#include "CdmParse.h"

#include "StringTools.h"

#include <cmath>

namespace oxv {

namespace {

// count bytes from the 1-based position index; an index below 1 starts at the first byte.
std::string copy1(std::string_view s, long index, long count) {
    if (index < 1)
        index = 1;
    if (count <= 0 || index > static_cast<long>(s.size()))
        return std::string();
    return std::string(s.substr(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count)));
}

// 1-based position of what in s, 0 when absent.
long pos1(std::string_view what, std::string_view s) {
    const auto p = s.find(what);
    return p == std::string_view::npos ? 0 : static_cast<long>(p) + 1;
}

} // namespace

TCdmReading CDM_ParseDisplay(std::string_view bytes) {
    TCdmReading r;
    // In "12.88mS/cm" p is 7: the prefix is the byte at index 5, "m", and the five bytes from
    // position 1 give "12.88".
    if (const long p = pos1("S/cm", bytes); p > 0) {
        r.hasUnit = true;
        r.prefix = p >= 2 ? bytes[static_cast<std::size_t>(p - 2)] : '-';
        r.sLF = copy1(bytes, p - 6, 5);
    }
    if (const long q = pos1(std::string{kCp437Degree, 'C'}, bytes); q > 0)
        r.sT = copy1(bytes, q - 5, 5);
    // A bracketed "<25.0>" before the degree byte overrides the first cut, which would have
    // included the ">".
    if (const long q = pos1(std::string{'>', kCp437Degree, 'C'}, bytes); q > 0) {
        r.sT = Trim(copy1(bytes, q - 5, 5));
        if (!r.sT.empty() && r.sT[0] == '<')
            r.sT[0] = ' ';
    }
    if (r.hasUnit) {
        r.LF = TextToReal(r.sLF);
        if (r.prefix == kCp437Micro && !IsNoValue(r.LF))
            r.LF *= 0.001;
    }
    r.T = TextToReal(r.sT);
    return r;
}

double CDM_CorrectLF(double raw, double cellConstant, double resistance) {
    if (IsNoValue(raw))
        return kNoReal;
    const double denominator = 1.0 - 0.001 * raw * resistance;
    if (denominator == 0.0)
        return kNoReal;
    const double v = cellConstant * raw / denominator;
    // A denominator close to zero can overflow the quotient, so infinity also becomes no value.
    return std::isfinite(v) ? v : kNoReal;
}

std::string CDM_AnswerText(std::string_view bytes) {
    std::string ascii;
    std::string out;
    // Plain bytes are collected and flushed before each special one, which keeps the order and
    // keeps UTF-8 bytes out of ShowControlChars.
    auto flush = [&] {
        out += ShowControlChars(ascii);
        ascii.clear();
    };
    for (const char c : bytes) {
        if (c == kCp437Degree) {
            flush();
            out += "\xC2\xB0";
        } else if (c == kCp437Micro) {
            flush();
            out += "\xC2\xB5";
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            flush();
            out += '?';
        } else {
            ascii += c;
        }
    }
    flush();
    return out;
}

} // namespace oxv
