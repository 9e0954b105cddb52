/*
 * Turns the curve settings stored in a row into the lines of a list and changes them by line
 * number. CurveRefs sets the list order and SC_PropertyIndex computes the same order backwards
 * from a line number, so the two must change together. CurveStyle then leads from a curve to its
 * settings inside the row, which the toggles and property changes write directly. CurveListLines
 * fills unset values before it formats anything.
 */
#include "GraphCurves.h"

#include "NumTools.h"
#include "StringTools.h"
#include "Texts.h"

#include <array>

namespace oxv {

namespace {

// The settings count from 1 and 0 means not set, so element 0 of these tables is a filler that
// clampIndex never selects.
constexpr std::array<const char*, kLineStyleCount + 1> kLineStyleNames{"",       "------", "- - - ",
                                                                       "......", "-.-.-.", "-..-.."};
constexpr std::array<const char*, kColourCount + 1> kColourNames{
    "",     "Black",  "Maroon", "Green", "Olive", "Navy",    "Purple", "Teal",
    "Gray", "Silver", "Red",    "Lime",  "Blue",  "Fuchsia", "Aqua",   "White"};
// Same order as kColourNames: index 10 is "Red" there and {255, 0, 0} here. A change to one table
// needs the same change in the other.
constexpr std::array<TRgb, kColourCount + 1> kColours{{{0, 0, 0},
                                                       {0, 0, 0},
                                                       {128, 0, 0},
                                                       {0, 128, 0},
                                                       {128, 128, 0},
                                                       {0, 0, 128},
                                                       {128, 0, 128},
                                                       {0, 128, 128},
                                                       {128, 128, 128},
                                                       {192, 192, 192},
                                                       {255, 0, 0},
                                                       {0, 255, 0},
                                                       {0, 0, 255},
                                                       {255, 0, 255},
                                                       {0, 255, 255},
                                                       {255, 255, 255}}};
constexpr std::array<const char*, kSymbolCount + 1> kSymbolNames{"", "+", "[]", "o", "<>", "x", " "};

constexpr const char* kMark = "* ";
constexpr const char* kNoMark = "  ";
// U+00D8, the mean sign of the evaluation columns.
constexpr const char* kMean = "\xC3\x98";

int clampIndex(int index, int count) {
    return index >= 1 && index <= count ? index : 1;
}

// Limits the stored count to 0..kMaxRowCells, because the loops built on it index RowCells from 1
// up to this number, in setAll without a bounds check.
int cellLines(const TRow& row) {
    return std::max(0, std::min(row.NrCells, kMaxRowCells));
}
// Gives 0 while special-cell mode is off, which takes the special curves out of the list but
// leaves their settings in the row.
int specialCount(const TRow& row) {
    return row.SpecialCellMode ? std::max(0, std::min(row.NrSpecialCells, kMaxSpecialCells)) : 0;
}

// The next value of a cyclic setting 1..count (0 and out-of-range values start again at 1).
int nextOf(int value, int count) {
    return value >= 1 && value < count ? value + 1 : 1;
}
// Values outside 2..count go to the end: with count 6, 3 gives 2, while 1, 0 and 7 give 6.
int previousOf(int value, int count) {
    return value > 1 && value <= count ? value - 1 : count;
}

// Only 0 counts as unset, so a setting already chosen survives and a repeated run changes nothing.
void defaultIfZero(int& field, int value) {
    if (field == 0)
        field = value;
}

} // namespace

std::string LineStyleName(int index) {
    return kLineStyleNames[static_cast<size_t>(clampIndex(index, kLineStyleCount))];
}

std::string ColourName(int index) {
    // Clamped before the look-up, so that key and default belong together: index 0 asks for key
    // "1" with the default "Black".
    const int i = clampIndex(index, kColourCount);
    return LookupText("uGraphics", IntToText(i), kColourNames[static_cast<size_t>(i)]);
}

std::string SymbolName(int index) {
    return kSymbolNames[static_cast<size_t>(clampIndex(index, kSymbolCount))];
}

TRgb ColourRgb(int index) {
    return kColours[static_cast<size_t>(clampIndex(index, kColourCount))];
}

TGraphStyle& CurveStyle(TRow& row, const TCurveRef& curve) {
    // The const overload does the selection for both. Casting const away is allowed here because
    // the row came in as non-const.
    return const_cast<TGraphStyle&>(CurveStyle(static_cast<const TRow&>(row), curve));
}

// A row cell keeps its O2 style in element 0 and its CO2 style in element 1. A special cell keeps
// series 1..3 in elements 0..2, hence the "- 1". The at() calls throw on an index outside the
// container.
const TGraphStyle& CurveStyle(const TRow& row, const TCurveRef& curve) {
    switch (curve.kind) {
    case TCurveKind::O2:
        return row.RowCells.at(static_cast<size_t>(curve.cell)).GraphStyle[0];
    case TCurveKind::CO2:
        return row.RowCells.at(static_cast<size_t>(curve.cell)).GraphStyle[1];
    case TCurveKind::Special:
        break;
    }
    return row.SpecialCells.at(static_cast<size_t>(curve.cell))
        .GraphStyle.at(static_cast<size_t>(curve.series - 1));
}

std::vector<TCurveRef> CurveRefs(const TRow& row) {
    std::vector<TCurveRef> refs;
    const int n = cellLines(row);
    for (int i = 1; i <= n; ++i)
        refs.push_back({TCurveKind::O2, i, 1});
    if (row.withCO2)
        for (int i = 1; i <= n; ++i)
            refs.push_back({TCurveKind::CO2, i, 1});
    const int sc = specialCount(row);
    // The last special cell is left out of this loop because it has one line instead of three. Two
    // row cells with CO2 and three special cells give 2 + 2 + 2 * 3 + 1 = 11 lines.
    for (int k = 1; k < sc; ++k)
        for (int j = 1; j <= 3; ++j)
            refs.push_back({TCurveKind::Special, k, j});
    if (sc >= 1)
        refs.push_back({TCurveKind::Special, sc, 1});
    return refs;
}

TCurveRef SC_PropertyIndex(const TRow& row, int n) {
    const int cells = cellLines(row);
    if (n < cells)
        return {TCurveKind::O2, n + 1, 1};
    int m = n - cells;
    if (row.withCO2) {
        if (m < cells)
            return {TCurveKind::CO2, m + 1, 1};
        m -= cells;
    }
    if (3 * specialCount(row) == m + 3)
        return {TCurveKind::Special, specialCount(row), 1};
    return {TCurveKind::Special, m / 3 + 1, m % 3 + 1};
}

std::string SeriesName(const TRow& row, int specialCell, int series) {
    // The last special cell is the reference and gets this name whatever the series; its Index is
    // not read.
    if (specialCell == specialCount(row))
        return std::string("Ref ") + kMean;
    const double index = row.SpecialCells.at(static_cast<size_t>(specialCell)).Index;
    const char* suffix = series == 1 ? " B(SP)" : series == 2 ? " X(G)" : " ";
    std::string name = "I=" + RealToText(-20, -5, index) + suffix;
    if (series == 3)
        name += kMean;
    return name;
}

std::string CurveLegendName(const TRow& row, const TCurveRef& curve) {
    switch (curve.kind) {
    case TCurveKind::O2:
        return row.RowCells.at(static_cast<size_t>(curve.cell)).Designation;
    case TCurveKind::CO2:
        return "CO2 " + row.RowCells.at(static_cast<size_t>(curve.cell)).Designation;
    case TCurveKind::Special:
        break;
    }
    return SeriesName(row, curve.cell, curve.series);
}

// Row cells start with style, colour and symbol 1, special cells with 2, so the two groups look
// different at first. CO2 curves start on axis 2, which CurveLine shows as "R".
void ApplyCurveDefaults(TRow& row) {
    for (const TCurveRef& c : CurveRefs(row)) {
        TGraphStyle& s = CurveStyle(row, c);
        if (c.kind == TCurveKind::Special) {
            defaultIfZero(s.lineStyle, 2);
            defaultIfZero(s.colour, 2);
            defaultIfZero(s.symbol, 2);
            defaultIfZero(s.legendColumn, 1);
            defaultIfZero(s.axis, 1);
        } else {
            defaultIfZero(s.lineStyle, 1);
            defaultIfZero(s.colour, 1);
            defaultIfZero(s.symbol, 1);
            defaultIfZero(s.axis, c.kind == TCurveKind::O2 ? 1 : 2);
        }
    }
}

std::string CurveLine(const TRow& row, const TCurveRef& curve, int firstCell) {
    const TGraphStyle& s = CurveStyle(row, curve);
    std::string line = s.selected ? kMark : kNoMark;
    if (curve.kind == TCurveKind::Special) {
        line += "... / " + PadRight(SeriesName(row, curve.cell, curve.series), 80);
    } else {
        const TRowCell& rc = row.RowCells.at(static_cast<size_t>(curve.cell));
        // With firstCell 9, CellNr 3 is shown as 3 + 9 - 1 = 11.
        line += PadLeft(IntToText(rc.CellNr + firstCell - 1), 3) + " / ";
        // The 6 characters of "[CO2] " and the width of 34 add up to the 40 of an O2 name, which
        // keeps the columns behind them aligned.
        line += curve.kind == TCurveKind::O2 ? PadRight(rc.Designation, 40)
                                             : "[CO2] " + PadRight(rc.Designation, 34);
    }
    line += " " + LineStyleName(s.lineStyle) + " " + PadRight(ColourName(s.colour), 10) + " ";
    // PadRight trims, so a blank symbol name is padded from nothing.
    line += PadRight(SymbolName(s.symbol), curve.kind == TCurveKind::Special ? 3 : 2);
    line += "   " + IntToText(s.legendColumn) + "   " + (s.axis == 2 ? "R" : "L");
    return line;
}

std::vector<std::string> CurveListLines(TRow& row, int firstCell) {
    // Has to come before the lines are built: a CO2 curve with axis 0 would otherwise be listed as
    // "L". This is why listing needs a row it can write to.
    ApplyCurveDefaults(row);
    std::vector<std::string> lines;
    for (const TCurveRef& c : CurveRefs(row))
        lines.push_back(CurveLine(row, c, firstCell));
    return lines;
}

void ToggleCurve(TRow& row, int line) {
    // A line outside the list, such as -1, changes nothing; SC_PropertyIndex relies on this check.
    if (line < 0 || line >= static_cast<int>(CurveRefs(row).size()))
        return;
    TGraphStyle& s = CurveStyle(row, SC_PropertyIndex(row, line));
    s.selected = !s.selected;
}

namespace {
void setAll(TRow& row, bool on) {
    const int n = cellLines(row);
    for (int i = 1; i <= n; ++i) {
        row.RowCells[static_cast<size_t>(i)].GraphStyle[0].selected = on;
        if (row.withCO2)
            row.RowCells[static_cast<size_t>(i)].GraphStyle[1].selected = on;
    }
    // Unlike specialCount this ignores SpecialCellMode, so the marks of special cells change even
    // while the list does not show them.
    const int sc = std::max(0, std::min(row.NrSpecialCells, kMaxSpecialCells));
    for (int k = 1; k <= sc; ++k)
        for (TGraphStyle& s : row.SpecialCells[static_cast<size_t>(k)].GraphStyle)
            s.selected = on;
}
} // namespace

void SelectAllCurves(TRow& row) {
    // Marks all three series of the last special cell too, so the two resets below must follow it.
    // Otherwise series without a list line would stay selected.
    setAll(row, true);
    const int sc = std::max(0, std::min(row.NrSpecialCells, kMaxSpecialCells));
    if (sc >= 1) {
        // The reference entry has only its first series.
        row.SpecialCells[static_cast<size_t>(sc)].GraphStyle[1].selected = false;
        row.SpecialCells[static_cast<size_t>(sc)].GraphStyle[2].selected = false;
    }
}

void DeselectAllCurves(TRow& row) {
    // CO2 curves are cleared whether or not the row measures CO2.
    const int n = cellLines(row);
    for (int i = 1; i <= n; ++i)
        row.RowCells[static_cast<size_t>(i)].GraphStyle[1].selected = false;
    setAll(row, false);
}

// Works out one new value from the curve of the given line and then stores it, either there or in
// the selected curves. The selected curves do not each step on from their own value: if the line
// has colour 3, all of them get 4, whatever they had. With forAllSelected the line's own curve
// changes only if it is selected itself.
void ChangeCurveProperty(TRow& row, int line, TCurveProperty property, bool forAllSelected) {
    const std::vector<TCurveRef> refs = CurveRefs(row);
    if (line < 0 || line >= static_cast<int>(refs.size()))
        return;
    const TGraphStyle current = CurveStyle(row, SC_PropertyIndex(row, line));
    // The pointer to member lets the switch choose which setting to write, so that both ways of
    // storing below serve every property. The initial lineStyle is what the first case uses.
    int TGraphStyle::*field = &TGraphStyle::lineStyle;
    int value = 0;
    switch (property) {
    case TCurveProperty::LineStyle:
        value = nextOf(current.lineStyle, kLineStyleCount);
        break;
    case TCurveProperty::Colour:
        field = &TGraphStyle::colour;
        value = nextOf(current.colour, kColourCount);
        break;
    case TCurveProperty::SymbolNext:
        field = &TGraphStyle::symbol;
        value = nextOf(current.symbol, kSymbolCount);
        break;
    case TCurveProperty::SymbolPrevious:
        field = &TGraphStyle::symbol;
        value = previousOf(current.symbol, kSymbolCount);
        break;
    case TCurveProperty::Axis:
        field = &TGraphStyle::axis;
        // Anything but 1 goes to 1, so an unset axis of 0 becomes the left one.
        value = current.axis == 1 ? 2 : 1;
        break;
    case TCurveProperty::LegendColumn1:
    case TCurveProperty::LegendColumn2:
        field = &TGraphStyle::legendColumn;
        value = property == TCurveProperty::LegendColumn1 ? 1 : 2;
        break;
    }
    if (!forAllSelected) {
        CurveStyle(row, SC_PropertyIndex(row, line)).*field = value;
        return;
    }
    for (const TCurveRef& c : refs) {
        TGraphStyle& s = CurveStyle(row, c);
        if (s.selected)
            s.*field = value;
    }
}

} // namespace oxv
