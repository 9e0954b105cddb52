// The curves of a row's graph: the line-style, colour and symbol tables, the curve list of the
// graph page (one line per curve, in list order), and the changes the page's buttons make to the
// curves' settings. Plain functions of the row; the settings live in the row (saved with it).
#pragma once

#include "Row.h"
#include "RowSources.h"

#include <algorithm>
#include <string>
#include <vector>

namespace oxv {

constexpr int kLineStyleCount = 5;
constexpr int kColourCount = 15;
constexpr int kSymbolCount = 6;

// Names shown in the curve list; index 1-based, out-of-range indexes give the first entry.
std::string LineStyleName(int index);
// The translated colour name (section uGraphics, keys "1".."15", English defaults).
std::string ColourName(int index);
std::string SymbolName(int index);

struct TRgb {
    int r = 0, g = 0, b = 0;
};
TRgb ColourRgb(int index);

enum class TCurveKind { O2, CO2, Special };

// One curve of the graph: a row cell's O2 or CO2 curve, or series 1..3 of special cell `cell`.
struct TCurveRef {
    TCurveKind kind = TCurveKind::O2;
    int cell = 0;   // row cell 1..NrCells, or special cell 1..NrSpecialCells
    int series = 1; // special cells only: 1 SpecUptake (or RefMean for the last), 2 Degradation, 3 CheckMean
    bool operator==(const TCurveRef&) const = default;
};

// The value of a curve at slot s (1..iRTV), as the graph, the live chart and the autoscale of the
// graph page show it: O2 in the unit of the row's mode (mg in mode 1, else mg/l), CO2 in mg,
// series 1..3 of a special cell its specific uptake, degradation and check mean, series 1 of the
// last special cell the reference mean (its other series have no value). kNoReal where there is none.
// Inline, so that a caller passing conversions of a known type (the live chart: the rows' own)
// calls them directly.
inline double CurveValue(const TRow& row, const TCurveRef& c, int s, const TRowConversions& conv) {
    switch (c.kind) {
    case TCurveKind::O2:
        return row.RowMode == 1 ? conv.O2mg(row, c.cell, s) : conv.O2mgl(row, c.cell, s);
    case TCurveKind::CO2:
        return conv.CO2mg(row, c.cell, s);
    case TCurveKind::Special:
        break;
    }
    const int last = std::min(row.NrSpecialCells, kMaxSpecialCells);
    if (c.cell == last)
        return c.series == 1 ? conv.RefMean(row, s) : kNoReal;
    switch (c.series) {
    case 1:
        return conv.SpecUptake(row, s, c.cell);
    case 2:
        return conv.Degradation(row, s, c.cell);
    default:
        return conv.CheckMean(row, s, c.cell);
    }
}

TGraphStyle& CurveStyle(TRow& row, const TCurveRef& curve);
const TGraphStyle& CurveStyle(const TRow& row, const TCurveRef& curve);

// The curves in list order: O2 of every row cell, CO2 of every row cell (rows with CO2), then
// three series of every special cell but the last and series 1 of the last (special-cell mode).
std::vector<TCurveRef> CurveRefs(const TRow& row);
// The curve of list line n (from 0).
TCurveRef SC_PropertyIndex(const TRow& row, int n);

// "I=<index> B(SP)", " X(G)", " Ø" for series 1..3; "Ref Ø" for the last special cell.
std::string SeriesName(const TRow& row, int specialCell, int series);
// The name a curve has in the legend.
std::string CurveLegendName(const TRow& row, const TCurveRef& curve);

// Zero settings get their defaults (written into the row).
void ApplyCurveDefaults(TRow& row);
// One line of the curve list (fixed-pitch layout); firstCell turns physical into display numbers.
std::string CurveLine(const TRow& row, const TCurveRef& curve, int firstCell);
// Applies the defaults and returns every line of the curve list.
std::vector<std::string> CurveListLines(TRow& row, int firstCell);

// The graph page's buttons (line = selected list line from 0).
void ToggleCurve(TRow& row, int line);
void SelectAllCurves(TRow& row);
void DeselectAllCurves(TRow& row);

enum class TCurveProperty {
    LineStyle,
    Colour,
    SymbolNext,
    SymbolPrevious,
    Axis,
    LegendColumn1,
    LegendColumn2
};
// Computes the new value from the curve of `line`; gives it to that curve only, or, with
// forAllSelected, to every curve whose selected flag is set.
void ChangeCurveProperty(TRow& row, int line, TCurveProperty property, bool forAllSelected);

} // namespace oxv
