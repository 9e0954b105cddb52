/*
 * Keeps calibration records per cell in one table guarded by a mutex and moves them to and from an
 * ini file as semicolon-separated text. Loading splits each entry into a point by field position,
 * and saving joins the fields in the same order. Cells and points count from 1 for callers, while
 * a record's point array starts at 0. Readers get copies, so a changed record takes effect only
 * once it is handed back to the table.
 */
#include "CalibrationData.h"

#include "Config.h"
#include "StringTools.h"
#include "Trace.h"

#include <vector>

namespace oxv {

namespace {

std::string realField(double v) {
    return RealToPointText(-15, v);
}

// Empty fields are kept, so positions stay fixed: "a;;b" gives three fields, and empty text gives
// one empty field.
std::vector<std::string> splitSemicolons(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == ';') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

std::string key(int cell, std::string_view suffix) {
    return "C" + std::to_string(cell) + "-" + std::string(suffix);
}

} // namespace

// The order of these ten fields must match the indexes in parse. The SI texts go out unescaped, so
// a semicolon inside one would shift every field after it.
std::string TCalibrationPoint::text() const {
    return tempSI + ";" + realField(temp) + ";" + tempsSI + ";" + realField(temps) + ";" + mesuraSI + ";" +
           realField(mesura) + ";" + ag1SI + ";" + realField(ag1) + ";" + realField(m) + ";" + realField(b);
}

TCalibrationPoint TCalibrationPoint::parse(std::string_view text) {
    const auto f = splitSemicolons(text);
    // Short text is accepted: a field past the end reads as an empty string instead of indexing
    // out of range.
    auto s = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
    auto r = [&](std::size_t i) { return TextToReal(s(i)); };
    TCalibrationPoint p;
    p.tempSI = s(0);
    p.temp = r(1);
    p.tempsSI = s(2);
    p.temps = r(3);
    p.mesuraSI = s(4);
    p.mesura = r(5);
    p.ag1SI = s(6);
    p.ag1 = r(7);
    p.m = r(8);
    p.b = r(9);
    return p;
}

int UsableCalibrationPoints(int nPoints) {
    if (nPoints >= 0 && nPoints <= 3)
        return nPoints;
    Trace("EC71", "EC71_NrOfCalibrationPoints=" + std::to_string(nPoints) + " clipped to 0..3", true);
    // For example, -2 becomes 0 and 5 becomes 3.
    return nPoints < 0 ? 0 : 3;
}

TCalibrationRecord TCalibrationTable::get(int cell) const {
    std::lock_guard lock(m_mutex);
    if (cell < 1 || cell > kMaxCells)
        return TCalibrationRecord();
    return m_records[static_cast<std::size_t>(cell)];
}

bool TCalibrationTable::set(int cell, const TCalibrationRecord& r) {
    std::lock_guard lock(m_mutex);
    if (cell < 1 || cell > kMaxCells)
        return false;
    m_records[static_cast<std::size_t>(cell)] = r;
    return true;
}

bool TCalibrationTable::setPoint(int cell, int point, const TCalibrationPoint& p) {
    std::lock_guard lock(m_mutex);
    if (cell < 1 || cell > kMaxCells || point < 1 || point > 3)
        return false;
    // Point 1..3 maps to index 0..2; the record's other points and its canRec stay as they were.
    m_records[static_cast<std::size_t>(cell)].point[static_cast<std::size_t>(point - 1)] = p;
    return true;
}

void TCalibrationTable::clear() {
    std::lock_guard lock(m_mutex);
    m_records.fill(TCalibrationRecord());
}

void TCalibrationTable::load(const TIniFile& ini, int cells, int nPoints) {
    nPoints = UsableCalibrationPoints(nPoints);
    cells = cells < 0 ? 0 : cells > kMaxCells ? kMaxCells : cells;
    // Held over the whole loop, so no other caller sees a half-loaded table.
    std::lock_guard lock(m_mutex);
    for (int n = 1; n <= cells; ++n) {
        auto& rec = m_records[static_cast<std::size_t>(n)];
        for (int i = 1; i <= nPoints; ++i) {
            std::string v = ini.readString(kCalibrationSection, key(n, std::to_string(i)), "");
            // A cell without its own entry takes that of cell 1: for cell 4, point 2, an empty
            // C4-2 falls back to C1-2. A later save writes the value under C4-2, which ends the
            // fallback for that cell.
            if (v.empty())
                v = ini.readString(kCalibrationSection, key(1, std::to_string(i)), "");
            rec.point[static_cast<std::size_t>(i - 1)] = TCalibrationPoint::parse(v);
        }
        // canRec goes with two-point calibration only and has no fallback to cell 1; with other
        // point counts the record keeps its previous value.
        if (nPoints == 2) {
            const auto f = splitSemicolons(ini.readString(kCalibrationSection, key(n, "canRec"), ""));
            rec.canRecSI = f.size() > 0 ? f[0] : std::string();
            rec.canRec = f.size() > 1 ? TextToReal(f[1]) : kNoReal;
        }
    }
}

void TCalibrationTable::save(TIniFile& ini, int cells, int nPoints) const {
    nPoints = UsableCalibrationPoints(nPoints);
    cells = cells < 0 ? 0 : cells > kMaxCells ? kMaxCells : cells;
    std::lock_guard lock(m_mutex);
    for (int n = 1; n <= cells; ++n) {
        const auto& rec = m_records[static_cast<std::size_t>(n)];
        for (int i = 1; i <= nPoints; ++i)
            ini.writeString(kCalibrationSection, key(n, std::to_string(i)),
                            rec.point[static_cast<std::size_t>(i - 1)].text());
        if (nPoints == 2)
            ini.writeString(kCalibrationSection, key(n, "canRec"),
                            rec.canRecSI + ";" + realField(rec.canRec));
    }
}

TCalibrationTable& calibrationTable() {
    // Built on the first call and shared by all callers; C++ makes this initialisation
    // thread-safe.
    static TCalibrationTable t;
    return t;
}

} // namespace oxv
