/*
 * Computes oxygen, conductivity and CO2 figures from raw readings. The row functions fetch their
 * input through cellOf and slotOf and build on each other: O2mgl feeds the group means, these feed
 * SpecUptake, and that feeds Degradation. The live functions start from a physical cell's
 * calibration and its owning row's factor instead. Both sides ask meterPath() whether CO2 comes
 * from conductivity readings or from calibrated ADC counts. A missing input travels through each
 * chain as kNoReal, while SetCellCO2 alone changes state, in the cell model.
 */
#include "Conversions.h"

#include "Config.h"
#include "RowHost.h"
#include "Trace.h"

#include <algorithm>
#include <cmath>

namespace oxv {

namespace {

constexpr double NV = kNoReal;

// The conversions run on the web and MQTT threads too: they read the configuration through
// readConfig() (that thread's snapshot there).
bool meterPath() {
    const TConfig& cfg = readConfig();
    // Either flag selects the conductivity values (LF0.r, LF_0); with neither, the ADC counts
    // (LF0.i, aiCO2_start) are used.
    return cfg.CDM_Present || cfg.EC71_Present;
}

const TRowCell* cellOf(const TRow& row, int i) {
    // Slots count from 1, and NrCells is capped so that a larger count cannot lead past the table.
    // The pointer returned refers into the row.
    if (i < 1 || i > std::min(row.NrCells, kMaxRowCells))
        return nullptr;
    return &row.RowCells[static_cast<std::size_t>(i)];
}

// The slot's values, or nullptr when s is outside 1..iRTV or the table.
const TValueSlot* slotOf(const TRow& row, int i, int s) {
    const TRowCell* rc = cellOf(row, i);
    if (!rc || s < 1 || s > row.iRTV || static_cast<std::size_t>(s) >= rc->Values.size())
        return nullptr;
    return &rc->Values[static_cast<std::size_t>(s)];
}

// Guards the divisors Vol and TS; 0.0001 itself still counts as too small.
bool tooSmall(double v) {
    return IsNoValue(v) || v <= 0.0001;
}

// Mean of O2mgl over the cells that pass; the slot of the last cell taken in *last.
template <class Pred> double meanO2mgl(const TRow& row, int s, Pred pred, int* last = nullptr) {
    double sum = 0;
    int n = 0;
    for (int i = 1; i <= std::min(row.NrCells, kMaxRowCells); ++i) {
        const TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
        if (rc.State == cs_Cancelled || !pred(rc))
            continue;
        const double v = O2mgl(row, i, s);
        // A cell without a value is left out of the count too, not taken as 0: 10, none and 20
        // give 15.
        if (IsNoValue(v))
            continue;
        sum += v;
        ++n;
        if (last)
            *last = i;
    }
    return n == 0 ? NV : sum / n;
}

double groupIndex(const TRow& row, int k) {
    if (k < 1 || k > kMaxSpecialCells)
        return NV;
    return row.SpecialCells[static_cast<std::size_t>(k)].Index;
}

} // namespace

// At a Tact of 30 each count is worth 0.25, and the result scales with Tact: 100 counts give 25 at
// 30 and 50 at 60. A negative count means no value.
double O2mg(const TRow& row, int i, int s) {
    const TValueSlot* v = slotOf(row, i, s);
    if (!v || v->O2 < 0)
        return NV;
    return v->O2 * 0.25 * row.Tact / 30.0;
}

double O2mgl(const TRow& row, int i, int s) {
    const TRowCell* rc = cellOf(row, i);
    if (!rc || tooSmall(rc->Vol))
        return NV;
    const TValueSlot* v = slotOf(row, i, s);
    if (!v || v->O2 < 0)
        return NV;
    // Equals O2mg * 1000 / Vol: 100 counts, Vol 500 and Tact 30 give 50, where O2mg gives 25.
    return v->O2 / rc->Vol * 250.0 * row.Tact / 30.0;
}

double O2TS(const TRow& row, int i, int s) {
    const TRowCell* rc = cellOf(row, i);
    if (!rc || tooSmall(rc->Vol) || tooSmall(rc->TS))
        return NV;
    const double mg = O2mg(row, i, s);
    if (IsNoValue(mg))
        return NV;
    // TS enters as a percentage: 25 mg with Vol 500 and TS 2 give 0.05 / 0.02 = 2.5.
    return mg / rc->Vol / (rc->TS * 0.01);
}

// Puts the raw count on the straight line through the cell's two calibration points. With ADC
// 200..1000 mapped to LF 0..80, a count of 600 gives 40. Counts outside the two points are
// extrapolated, so 100 gives -10, which CO2eqAD then turns into no value.
double LF_AD(const TRow& row, int i, int s) {
    const TRowCell* rc = cellOf(row, i);
    if (!rc)
        return NV;
    int a = 0;
    if (s == -1) {
        a = rc->LF0.i;
    } else {
        const TValueSlot* v = slotOf(row, i, s);
        if (!v)
            return NV;
        a = v->LF;
    }
    // The calibration belongs to the physical cell CellNr, not to the row slot i, so that number
    // is checked before it is used as an index.
    if (a < 0 || a > 1023 || !TCells::validCell(rc->CellNr))
        return NV;
    const TCell& c = cells()[rc->CellNr];
    const double x1 = c.minADC.load(), x2 = c.maxADC.load(), y1 = c.minLF.load(), y2 = c.maxLF.load();
    // Two calibration points at the same count define no line and would divide by zero.
    if (std::fabs(x2 - x1) < 0.001)
        return NV;
    return y1 + (a - x1) * (y2 - y1) / (x2 - x1);
}

double CO2eqAD(const TRow& row, int i, int s) {
    const double x = LF_AD(row, i, s);
    return !IsNoValue(x) && x >= 0 ? x * row.LF2CO2 : NV;
}

double CO2eq(const TRow& row, int i, int s) {
    const TRowCell* rc = cellOf(row, i);
    if (!rc)
        return NV;
    double x = 0;
    if (s == -1) {
        x = rc->LF0.r;
    } else {
        const TValueSlot* v = slotOf(row, i, s);
        if (!v)
            return NV;
        // Brings the stored LF to the scale of LF0.r, which is used unscaled above: 2500 becomes
        // 0.0025.
        x = v->LF * 0.000001;
    }
    return !IsNoValue(x) && x >= 0 ? x * row.LF2CO2 : NV;
}

// The result is the drop from the start value to slot s, so CO2 rises as the conductivity falls.
double CO2mg(const TRow& row, int i, int s) {
    const TRowCell* rc = cellOf(row, i);
    if (!rc)
        return NV;
    if (!meterPath()) {
        const double now = CO2eqAD(row, i, s);
        const double start = CO2eqAD(row, i, -1);
        if (rc->LF0.i < 0 || IsNoValue(now) || IsNoValue(start))
            return NV;
        // This path applies no CO2Factor and may return a negative drop, unlike the one below.
        return start - now;
    }
    const double now = CO2eq(row, i, s);
    const double start = CO2eq(row, i, -1);
    if (rc->LF0.r < 0 || IsNoValue(now) || IsNoValue(start))
        return NV;
    // With start 50, now 30 and factor 1.1 the result is 22; a reading above the start value ends
    // as 0.
    const double x = (start - now) * rc->CO2Factor;
    return x < 0 ? 0.0 : x;
}

double TLF(const TRow& row, int i, int s) {
    const TValueSlot* v = slotOf(row, i, s);
    return v ? v->TLF : NV;
}

double RefMean(const TRow& row, int s) {
    if (!row.SpecialCellMode)
        return NV;
    return meanO2mgl(row, s, [](const TRowCell& rc) { return rc.Mode == 3; });
}

double CheckMean(const TRow& row, int s, int k) {
    if (!row.SpecialCellMode)
        return NV;
    const double index = groupIndex(row, k);
    return meanO2mgl(row, s, [&](const TRowCell& rc) { return rc.Mode == 1 && rc.Index == index; });
}

// Subtracts the mean of the Mode 2 cells from the mean of group k's Mode 1 cells and divides by
// PTC: (60 - 10) / 2 = 25. Without a value in either mean there is no result.
double SpecUptake(const TRow& row, int s, int k) {
    if (!row.SpecialCellMode)
        return NV;
    const double b = meanO2mgl(row, s, [](const TRowCell& rc) { return rc.Mode == 2; });
    const double index = groupIndex(row, k);
    int last = 0;
    const double x = meanO2mgl(
        row, s, [&](const TRowCell& rc) { return rc.Mode == 1 && rc.Index == index; }, &last);
    if (IsNoValue(x) || IsNoValue(b) || last == 0)
        return NV;
    // The last cell that contributed to the group mean supplies PTC for the whole group.
    return (x - b) / row.RowCells[static_cast<std::size_t>(last)].PTC;
}

// Expresses SpecUptake as a percentage of BTh1: 25 against a BTh1 of 50 gives 50.
double Degradation(const TRow& row, int s, int k) {
    if (!row.SpecialCellMode)
        return NV;
    const double v = SpecUptake(row, s, k);
    if (IsNoValue(v))
        return NV;
    const double index = groupIndex(row, k);
    const TRowCell* found = nullptr;
    for (int i = 1; i <= std::min(row.NrCells, kMaxRowCells); ++i) {
        const TRowCell& rc = row.RowCells[static_cast<std::size_t>(i)];
        // Later matches replace earlier ones, so the group's last cell that is not cancelled
        // supplies BTh1, even if it has no oxygen value in slot s.
        if (rc.Mode == 1 && rc.State != cs_Cancelled && rc.Index == index)
            found = &rc;
    }
    if (!found)
        return NV;
    return v / found->BTh1 * 100.0;
}

// ---- live CO2 of a cell ---------------------------------------------------------------------

double CO2_LFfromADC(int cell, double adc) {
    // The lower limit is configured here, while LF_AD accepts counts from 0. The interpolation is
    // the same, but adc may be fractional.
    if (!TCells::validCell(cell) || IsNoValue(adc) || adc < readConfig().CO2_minADC || adc >= 1024)
        return NV;
    const TCell& c = cells()[cell];
    const double x1 = c.minADC.load(), x2 = c.maxADC.load(), y1 = c.minLF.load(), y2 = c.maxLF.load();
    if (std::fabs(x2 - x1) < 0.001)
        return NV;
    return y1 + (adc - x1) * (y2 - y1) / (x2 - x1);
}

double CO2_fromLF(int cell, double lf) {
    if (IsNoValue(lf) || lf < 0 || !TCells::validCell(cell))
        return NV;
    const TRow* row = rowRegistry().find(cells()[cell].Owner.load());
    // The owning row's factor applies; a cell whose owner is not in the registry falls back to the
    // configured default.
    return lf * (row ? row->LF2CO2 : readConfig().DefLF2CO2_const1);
}

double CO2_fromADC(int cell, double adc) {
    if (IsNoValue(adc) || adc < 0 || adc > 1023)
        return NV;
    return CO2_fromLF(cell, CO2_LFfromADC(cell, adc));
}

// Live counterpart of CO2mg. It uses either lf or adc, as meterPath() decides, and ignores the
// other.
double CO2_ofCell(int cell, double adc, double lf) {
    if (!TCells::validCell(cell))
        return NV;
    const TCell& c = cells()[cell];
    double a = NV, b = NV, k = 1.0;
    if (meterPath()) {
        const double lf0 = c.LF_0.load();
        if (lf0 < 0 || IsNoValue(lf) || lf < 0)
            return NV;
        a = CO2_fromLF(cell, lf0);
        b = CO2_fromLF(cell, lf);
        // Without a host k stays 1, as it does on the analogue path.
        if (TRowHost* host = rowHost())
            k = host->co2CorrectionFactor(cell);
    } else {
        const int start = c.aiCO2_start.load();
        if (start < 0 || IsNoValue(adc) || adc < 0)
            return NV;
        a = CO2_fromADC(cell, start);
        b = CO2_fromADC(cell, adc);
    }
    // A term without a value gives no value (not 0 nor a huge number).
    if (IsNoValue(a) || IsNoValue(b))
        return NV;
    // With k = 1.1, a = 50 and b = 30 the result is 22. A reading above the start gives 0, and a
    // product beyond 1e35 counts as no value.
    const double co2 = k * (a - b);
    if (co2 > 1e35)
        return NV;
    return co2 < 0 ? 0.0 : co2;
}

void SetCellCO2(int cell, double value) {
    if (meterPath() || !TCells::validCell(cell))
        return;
    TCell& c = cells()[cell];
    const int last = c.aiCO2_last.load();
    // The jump filter needs a previous reading; a first or a negative value passes straight
    // through.
    if (last >= 0 && value >= 0) {
        const std::string nr = IntToText(TCells::shownNumber(cell));
        const bool on = dbg().bDebug_Cells.load();
        Trace("CO2",
              "SetCellCO2(" + nr + ", " + RealToPointText(-3, value) + ");  aiCO2_last=" + IntToText(last),
              on);
        if (value > last) {
            // The rise relative to the last value: from 200 to 260 gives 0.3. After a 0 the rise
            // itself is taken, which avoids a division by zero. Falls are not limited.
            const double p = last > 0 ? (value - last) / last : value - last;
            Trace("CO2", "SetCellCO2: p=" + RealToPointText(-3, p), on);
            if (p > readConfig().CO2_upIgnore) {
                Trace("CO2",
                      "Setting aiCO2 of cell " + nr + " from " + RealToPointText(-3, value) + " to " +
                          IntToText(last) + " due to CO2_upIgnore",
                      on);
                // aiCO2_last thus keeps its value, and the next reading is judged against the same
                // base.
                value = last;
            }
        }
    }
    const int rounded = static_cast<int>(std::lround(value));
    c.aiCO2 = rounded;
    c.aiCO2_last = rounded;
    // Negative values are stored above but stay out of the count and sum. The sum takes the value
    // before rounding, or the previous reading where the filter put it back.
    if (value >= 0) {
        c.aiCO2_count = c.aiCO2_count.load() + 1;
        c.aiCO2_sum = c.aiCO2_sum.load() + value;
    }
}

} // namespace oxv
