// A synthetic 28-day OECD 301F row with slots every 6 h whose degradation curves are known
// functions of the day, so that every verdict figure is known in advance. Shared by the row,
// report and window tests.
//
// Cells have 1000 ml and tact 3, so O2mgl = count / 40; every check cell has P(TC) 50 mg/l and
// BTh1 2.0 mg/mg, so a degradation in percent equals (X - B) in mg/l.
//   blank (cells 1, 2):   B = 2 mg/l per day (56 mg/l at day 28)
//   group 1 (cells 3, 4): D = 10 (t - 2), 0 .. 80; replicates D +- min(D, 4)
//   group 2 (cells 5, 6): D = 4 (t - 3.5), 0 .. 70; replicates D +- min(D, 12)
//   group 3 (cells 7, 8): reference, D = 5 (t - 3), 0 .. 90; identical replicates
//   group 4 (cells 9, 10): toxicity control, D = 1.5 t; identical replicates
#pragma once

#include "Row.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace oxv::test {

inline double VerdictRowCurve(int group, double t) {
    switch (group) {
    case 1:
        return std::clamp(10 * (t - 2), 0.0, 80.0);
    case 2:
        return std::clamp(4 * (t - 3.5), 0.0, 70.0);
    case 3:
        return std::clamp(5 * (t - 3), 0.0, 90.0);
    default:
        return 1.5 * t;
    }
}

inline double VerdictRowSpread(int group, double d) {
    return group == 1 ? std::min(d, 4.0) : group == 2 ? std::min(d, 12.0) : 0.0;
}

// Fills `row` (a fresh, non-template row) with the cells and nSlots slots (113 = day 0 .. 28).
inline void MakeVerdictRow(TRow& row, TDateTime t0, int nSlots = 113) {
    row.Name = "Verdict 301F";
    row.Tact = 3;
    row.State = 7;
    row.SpecialCellMode = true;
    int nr = 0;
    for (int b = 0; b < 2; ++b)
        row.AddCell(++nr, "blank", 1000, 2, 0, kNoReal, kNoReal, kNoReal);
    const char* names[] = {"", "test substance", "late substance", "sodium benzoate", "toxicity control"};
    for (int g = 1; g <= 4; ++g)
        for (int r = 0; r < 2; ++r)
            row.AddCell(++nr, names[g], 1000, 1, 0, g, 50, 2.0);
    row.RowCells[7].Formula = row.RowCells[8].Formula = "C7H5NaO2";
    row.NrSpecialCells = 5;
    for (int g = 1; g <= 4; ++g)
        row.SpecialCells[static_cast<std::size_t>(g)].Index = g;
    row.SpecialCells[5].Index = kReferenceIndex;
    row.Verdict.referenceIndex = 3;
    row.Verdict.toxicityIndex = 4;
    row.AllocRTV();
    for (int k = 1; k <= nSlots; ++k) {
        const int s = row.appendSlot();
        const double t = (k - 1) * 0.25;
        row.RTV[static_cast<std::size_t>(s)].t = t0 + t;
        row.RTV[static_cast<std::size_t>(s)].T = 200;
        const double blank = 2 * t;
        auto set = [&](int i, double mgl) {
            row.RowCells[static_cast<std::size_t>(i)].Values[static_cast<std::size_t>(s)].O2 =
                static_cast<int>(std::lround(mgl * 40));
        };
        set(1, blank);
        set(2, blank);
        for (int g = 1; g <= 4; ++g) {
            const double d = VerdictRowCurve(g, t);
            const double e = VerdictRowSpread(g, d);
            set(2 + 2 * g - 1, blank + d + e);
            set(2 + 2 * g, blank + d - e);
        }
    }
}

} // namespace oxv::test
