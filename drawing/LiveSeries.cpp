/*
 * Turns the stored slots of a row into thinned curve points for a live chart, and derives the
 * graph page's axis fields from the same slots. Slot numbers start at 1, and the last usable one
 * is the smaller of iRTV and the highest index of RTV. LiveCurvePoints enters the slots through
 * the binary search of FirstSlotFrom and leaves at the end of the range, so both rely on rising
 * slot times. AutoScaleGraphFields instead scans each slot of the selected curves.
 */
#include "LiveSeries.h"

#include "ColumnThinner.h"
#include "DateTimeMath.h"
#include "GraphCurves.h"
#include "GraphDraw.h"
#include "NumTools.h"
#include "RowSources.h"

#include <algorithm>
#include <cmath>

namespace oxv {

// Uses the same curve reference as LiveCurvePoints, so a single value agrees with its point on the
// chart.
double LiveO2(const TRow& row, int i, int s) {
    return CurveValue(row, {TCurveKind::O2, i, 1}, s, TRowValueConversions{});
}

std::string LiveO2Unit(const TRow& row) {
    return row.RowMode == 1 ? "mg" : "mg/l";
}

int FirstSlotFrom(const TRow& row, TDateTime t) {
    // An empty RTV gives -1 here, so the function answers 1 without touching the vector.
    const int last = std::min(row.iRTV, static_cast<int>(row.RTV.size()) - 1);
    if (last < 1)
        return 1;
    // The slot times rise with the slot number.
    const auto begin = row.RTV.begin() + 1;
    const auto end = row.RTV.begin() + last + 1;
    const auto it =
        std::lower_bound(begin, end, t, [](const TRTVSlot& slot, TDateTime x) { return slot.t < x; });
    // Counted from RTV.begin(), not from begin, so the result is a slot number. When no slot
    // reaches t it is last + 1, and the loop in LiveCurvePoints does not run.
    return static_cast<int>(it - row.RTV.begin());
}

std::vector<TLivePoint> LiveCurvePoints(const TRow& row, int i, TLiveQuantity q, TDateTime tFrom,
                                        TDateTime tTo, int columns) {
    std::vector<TLivePoint> out;
    const int last = std::min(row.iRTV, static_cast<int>(row.RTV.size()) - 1);
    if (last < 1 || i < 1 || i > std::min(row.NrCells, kMaxRowCells))
        return out;
    if (tTo <= 0)
        tTo = row.RTV[static_cast<std::size_t>(last)].t;
    const int first = FirstSlotFrom(row, tFrom);
    const double span = tTo - tFrom;
    columns = std::max(columns, 1);
    // With 800 columns over 2 days this is 400 per day, so a slot half a day after tFrom falls
    // into column 200. An empty range puts its points into column 0.
    const double perColumn = span > 0 ? columns / span : 0;
    out.reserve(static_cast<std::size_t>(std::min(last - first + 1, 2 * columns + 2)));

    const TRowValueConversions conv; // the rows' own, called directly
    const TCurveRef curve{q == TLiveQuantity::O2 ? TCurveKind::O2 : TCurveKind::CO2, i, 1};
    TColumnThinner<TLivePoint> thinner(out);
    for (int s = first; s <= last; ++s) {
        const TDateTime t = row.RTV[static_cast<std::size_t>(s)].t;
        if (t > tTo)
            break;
        const double v = CurveValue(row, curve, s, conv);
        if (IsNoValue(v))
            continue;
        thinner.add({t, v}, v, s, static_cast<long long>(std::floor((t - tFrom) * perColumn)));
    }
    thinner.flush();
    return out;
}

namespace {

// A round step (1, 2 or 5 times a power of ten) that gives about `ticks` ticks over span.
double niceStep(double span, int ticks) {
    if (!(span > 0))
        return 1;
    // A span of 37 with 8 ticks gives raw 4.625 and p 1, so the step becomes 5.
    const double raw = span / ticks;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * p)
            return m * p;
    return 10 * p;
}

std::string numberText(double v) {
    return RealToText(-20, -5, v);
}

} // namespace

void AutoScaleGraphFields(const TRow& row, TGraphFields& f, TDateTime now) {
    const int last = std::min(row.iRTV, static_cast<int>(row.RTV.size()) - 1);
    if (last < 1)
        return;
    TDateTime x0 = row.RTV[1].t, x1 = row.RTV[static_cast<std::size_t>(last)].t;
    // The clock extends the range only in state 4 and only forwards, so a clock behind the last
    // slot cuts nothing off.
    if (row.State == 4 && now > x1)
        x1 = now;
    // x: whole hours around the data, a step in minutes, hours or days.
    x0 = std::floor(x0 * 24) / 24;
    // The small addition moves a last slot exactly on the hour to the next hour, so a row with a
    // single slot still gets a range.
    x1 = std::ceil(x1 * 24 + 1e-9) / 24;
    const double span = x1 - x0;
    int unit = 2;
    double step = 1;
    if (span <= 0.25) {
        unit = 0;
        step = niceStep(span * 1440, 8);
    } else if (span <= 3) {
        unit = 1;
        const double hours = span * 24 / 8;
        // 40 hours give 5 hours per tick, which becomes a step of 6.
        step = hours <= 1 ? 1 : hours <= 2 ? 2 : hours <= 3 ? 3 : hours <= 6 ? 6 : 12;
    } else {
        step = std::max(1.0, niceStep(span, 10));
    }
    f.xMinD = DateText(std::floor(x0));
    f.xMinT = TimeText(x0 - std::floor(x0));
    f.xMaxD = DateText(std::floor(x1));
    f.xMaxT = TimeText(x1 - std::floor(x1));
    if (f.xMinT.empty())
        f.xMinT = "00:00:00";
    if (f.xMaxT.empty())
        f.xMaxT = "00:00:00";
    f.xDelta = RealToText(-20, -3, step);
    f.xDeltaSI = unit;

    const TRowConversions& conv = rowConversions();
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    bool any[3] = {false, false, false};
    for (const TCurveRef& c : CurveRefs(row)) {
        const TGraphStyle& st = CurveStyle(row, c);
        if (!st.selected)
            continue;
        // Index 0 of the arrays stays unused; an axis number other than 2 counts as the left axis.
        const int axis = st.axis == 2 ? 2 : 1;
        for (int s = 1; s <= last; ++s) {
            const double v = CurveValue(row, c, s, conv);
            if (IsNoValue(v) || !std::isfinite(v))
                continue;
            if (!any[axis])
                lo[axis] = hi[axis] = v, any[axis] = true;
            lo[axis] = std::min(lo[axis], v);
            hi[axis] = std::max(hi[axis], v);
        }
    }
    auto scale = [](double l, double h, std::string& mn, std::string& mx, std::string& delta) {
        l = std::min(0.0, l);
        if (h - l < 1e-9)
            h = l + 1;
        // Values from 2.3 to 37 start at 0, get step 5 and end at 40.
        const double st = niceStep(h - l, 8);
        mn = numberText(std::floor(l / st) * st);
        mx = numberText(std::ceil(h / st) * st);
        delta = numberText(st);
    };
    if (any[1])
        scale(lo[1], hi[1], f.yMin, f.yMax, f.yDelta);
    if (any[2])
        scale(lo[2], hi[2], f.y2Min, f.y2Max, f.y2Delta);
}

} // namespace oxv
