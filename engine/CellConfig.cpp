/*
 * Turns one comma-separated text per cell into the calibration fields of the global cell table,
 * and back. Reading starts from the configured defaults, overlays what the key's text supplies and
 * stores the result; saving gathers the fields again and formats them in the same order. The last
 * value has no field in the cell record, so it waits between read and write in a mutex-guarded
 * array here. Reading must therefore come before saving, or the ninth values go out blank.
 */
#include "CellConfig.h"

#include "Cells.h"
#include "Config.h"
#include "NumTools.h"
#include "StringTools.h"

#include <array>
#include <mutex>
#include <string>
#include <vector>

namespace oxv {
namespace {

constexpr const char* kSection = "Oxvina";

std::mutex& ninthMutex() {
    static std::mutex m;
    return m;
}
// Indexed directly by cell number, so element 0 stays unused. Hold ninthMutex() around each
// access.
std::array<std::string, kCellCount + 1>& ninthValues() {
    static std::array<std::string, kCellCount + 1> values;
    return values;
}

std::string key(int cell) {
    return "C" + IntToText(cell);
}

struct TCalibration {
    int adLower = 0, adUpper = 1023;
    int minADC = 0, maxADC = 1023;
    double minLF = 0.0, maxLF = 100.0;
    double cellConstant = 1.0, resistance = 0.0;
    std::string ninth;
};

int intOr(const std::string& text, int fallback) {
    const int v = TextToInt(Trim(text));
    return v == kNoInt ? fallback : v;
}
double realOr(const std::string& text, double fallback) {
    const double v = TextToReal(Trim(text));
    return IsNoValue(v) ? fallback : v;
}

TCalibration defaults() {
    const TConfig& cfg = config();
    TCalibration c;
    c.minADC = intOr(cfg.CO2_Default_minADC, 0);
    c.maxADC = intOr(cfg.CO2_Default_maxADC, 1023);
    c.minLF = realOr(cfg.CO2_Default_minLF, 0.0);
    c.maxLF = realOr(cfg.CO2_Default_maxLF, 100.0);
    return c;
}

// Overlays the text on defaults(): "10, 900" sets just the two limits, while "10, 900, 5" also
// sets minADC to 5 and leaves the rest to their fallbacks.
TCalibration parse(const std::string& value) {
    TCalibration c = defaults();
    std::vector<std::string> f;
    std::string rest = value;
    while (!rest.empty() || f.empty()) {
        f.push_back(Trim(Token(rest, ",")));
        if (rest.empty())
            break;
    }
    // An index past the end yields empty text instead of reading outside the vector.
    auto field = [&f](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
    c.adLower = intOr(field(0), c.adLower);
    c.adUpper = intOr(field(1), c.adUpper);
    if (f.size() > 2) {
        c.minADC = intOr(field(2), c.minADC);
        c.minLF = realOr(field(3), c.minLF);
        c.maxADC = intOr(field(4), c.maxADC);
        c.maxLF = realOr(field(5), c.maxLF);
        c.cellConstant = realOr(field(6), 1.0);
        c.resistance = realOr(field(7), 0.0);
        c.ninth = field(8);
    }
    return c;
}

// Starts from four decimals: 1.5000 becomes "1.5" and 100.0000 becomes "100". Zeros are stripped
// only when there is a point, or a plain "100" would shrink to "1".
std::string realText(double v) {
    std::string t = RealToPointText(4, v);
    if (t.find('.') != std::string::npos) {
        while (!t.empty() && t.back() == '0')
            t.pop_back();
        if (!t.empty() && t.back() == '.')
            t.pop_back();
    }
    if (t == "-0")
        t = "0";
    return t;
}

// The order must match the indexes in parse(), where both minimums come before both maximums.
std::string format(const TCalibration& c) {
    return IntToText(c.adLower) + ", " + IntToText(c.adUpper) + ", " + IntToText(c.minADC) + ", " +
           realText(c.minLF) + ", " + IntToText(c.maxADC) + ", " + realText(c.maxLF) + ", " +
           realText(c.cellConstant) + ", " + realText(c.resistance) + ", " + c.ninth;
}

TCalibration ofCell(int cell) {
    const TCell& r = cells()[cell];
    TCalibration c;
    c.adLower = r.AD_Lower;
    c.adUpper = r.AD_Upper;
    c.minADC = r.minADC;
    c.maxADC = r.maxADC;
    c.minLF = r.minLF;
    c.maxLF = r.maxLF;
    c.cellConstant = r.CellConstant;
    c.resistance = r.Resistance;
    std::lock_guard lock(ninthMutex());
    c.ninth = ninthValues()[cell];
    return c;
}

} // namespace

void ReadCellCalibration(const TIniFile& ini) {
    for (int cell = 1; cell <= kCellCount; ++cell) {
        TCalibration c = defaults();
        if (ini.valueExists(kSection, key(cell)))
            c = parse(ini.readString(kSection, key(cell), ""));
        TCell& r = cells()[cell];
        r.AD_Lower = c.adLower;
        r.AD_Upper = c.adUpper;
        r.minADC = c.minADC;
        r.maxADC = c.maxADC;
        r.minLF = c.minLF;
        r.maxLF = c.maxLF;
        r.CellConstant = c.cellConstant;
        r.Resistance = c.resistance;
        std::lock_guard lock(ninthMutex());
        ninthValues()[cell] = c.ninth;
    }
}

void WriteCellCalibration(TIniFile& ini) {
    // Cells are compared as formatted text, so a difference lost in rounding to four decimals does
    // not count as a change.
    const std::string untouched = format(defaults());
    const int n = std::min(config().Cells, kCellCount);
    TIniFile::Batch batch(ini);
    for (int cell = 1; cell <= n; ++cell) {
        const std::string text = format(ofCell(cell));
        if (ini.valueExists(kSection, key(cell)) || text != untouched)
            ini.writeString(kSection, key(cell), text);
    }
}

} // namespace oxv
