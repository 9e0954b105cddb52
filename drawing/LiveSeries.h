// The curves of the main window's live chart as plain data: a row cell's stored O2 (in the unit
// of the row's mode) or CO2 values over time, thinned to the lowest and highest value per pixel
// column of the chart, so that 120 cells of a 30-day row stay fast to show and keep their spikes.
#pragma once

#include "Row.h"

#include <string>
#include <vector>

namespace oxv {

struct TLivePoint {
    TDateTime t = 0;
    double v = 0;
};

enum class TLiveQuantity { O2, CO2 };

// O2 of row cell i at slot s in the unit of the row's mode (mg in mode 1, else mg/l); no value
// where the cell has none.
double LiveO2(const TRow& row, int i, int s);
// The unit text of the live O2 values: "mg" (row mode 1) or "mg/l".
std::string LiveO2Unit(const TRow& row);

// The stored values of row cell i between tFrom and tTo (both inclusive; tTo <= 0: to the last
// slot) with at most two points (the lowest and highest, in time order) per column of `columns`
// columns spread over the range. No-value slots are left out. The caller holds the rows mutex.
std::vector<TLivePoint> LiveCurvePoints(const TRow& row, int i, TLiveQuantity q, TDateTime tFrom,
                                        TDateTime tTo, int columns);

struct TGraphFields;

// Autoscale of the graph page: x from the first slot to the last (or now while the row runs)
// with a step that keeps about ten ticks, each y axis from the lowest to the highest value of the
// selected curves on it (0 included), with a round step. Fields of an axis without values stay.
void AutoScaleGraphFields(const TRow& row, TGraphFields& fields, TDateTime now);

// The first slot whose time is at least t (1..iRTV; iRTV + 1 when none).
int FirstSlotFrom(const TRow& row, TDateTime t);

} // namespace oxv
