// The live chart's curves as data: values in the unit of the row's mode, the time range, the
// thinning to the lowest and highest value per column (spikes kept), and the autoscale of the
// graph page.
#include "LiveSeries.h"
#include "GraphDraw.h"

#include "NumTools.h"

#include <gtest/gtest.h>

namespace oxv {
namespace {

// A row of `nSlots` one-minute nSlots from day 45000 with one cell whose count rises by one a slot,
// and a spike of 500 at slot `spike`.
TRow makeRow(int nSlots, int spike = 0, int mode = 0) {
    TRow row;
    row.Tact = 30;
    row.RowMode = mode;
    row.NrCells = 1;
    row.RTVSize = nSlots;
    row.RTV.assign(static_cast<std::size_t>(nSlots) + 1, TRTVSlot{});
    TRowCell& rc = row.RowCells[1];
    rc.CellNr = 1;
    rc.Vol = 250;
    rc.Values.assign(static_cast<std::size_t>(nSlots) + 1, TValueSlot{});
    for (int s = 1; s <= nSlots; ++s) {
        row.RTV[static_cast<std::size_t>(s)].t = 45000 + (s - 1) / 1440.0;
        rc.Values[static_cast<std::size_t>(s)].O2 = s == spike ? 500 : s;
    }
    row.iRTV = nSlots;
    return row;
}

TEST(LiveSeries, valuesFollowTheRowMode) {
    const TRow conc = makeRow(10);
    const TRow amount = makeRow(10, 0, 1);
    EXPECT_DOUBLE_EQ(LiveO2(conc, 1, 4), 4.0);   // 4 impulses in 250 ml at tact 30: 4 mg/l
    EXPECT_DOUBLE_EQ(LiveO2(amount, 1, 4), 1.0); // 0.25 mg a impulse
    EXPECT_EQ(LiveO2Unit(conc), "mg/l");
    EXPECT_EQ(LiveO2Unit(amount), "mg");
}

TEST(LiveSeries, fewSlots_comeOutWhole) {
    const TRow row = makeRow(5);
    const auto pts = LiveCurvePoints(row, 1, TLiveQuantity::O2, row.RTV[1].t, 0, 800);
    ASSERT_EQ(pts.size(), 5u);
    for (std::size_t k = 0; k < pts.size(); ++k) {
        EXPECT_DOUBLE_EQ(pts[k].t, row.RTV[k + 1].t);
        EXPECT_DOUBLE_EQ(pts[k].v, static_cast<double>(k + 1));
    }
}

TEST(LiveSeries, manySlots_thinnedPerColumnKeepSpikesAndOrder) {
    const TRow row = makeRow(43200, 20000);
    const auto pts = LiveCurvePoints(row, 1, TLiveQuantity::O2, row.RTV[1].t, 0, 400);
    EXPECT_LE(pts.size(), 2u * 401);
    EXPECT_GE(pts.size(), 400u);
    double top = 0;
    for (std::size_t k = 1; k < pts.size(); ++k) {
        EXPECT_LT(pts[k - 1].t, pts[k].t);
        top = std::max(top, pts[k].v);
    }
    EXPECT_DOUBLE_EQ(top, 43200.0); // the last value (no spike is higher once the count passes 500)
    bool spike = false;
    for (const TLivePoint& p : pts)
        spike = spike || (p.v == 500 && p.t == row.RTV[20000].t);
    EXPECT_TRUE(spike) << "the lone spike of its column is kept";
}

TEST(LiveSeries, range_startsAtTheFirstSlotInIt) {
    const TRow row = makeRow(1440);
    const TDateTime from = row.RTV[1201].t;
    EXPECT_EQ(FirstSlotFrom(row, from), 1201);
    EXPECT_EQ(FirstSlotFrom(row, from - 1e-7), 1201);
    EXPECT_EQ(FirstSlotFrom(row, 99999), 1441);
    const auto pts = LiveCurvePoints(row, 1, TLiveQuantity::O2, from, 0, 2000);
    ASSERT_EQ(pts.size(), 240u);
    EXPECT_DOUBLE_EQ(pts.front().v, 1201.0);
}

TEST(LiveSeries, noValueSlotsAndUnknownCells_areLeftOut) {
    TRow row = makeRow(4);
    row.RowCells[1].Values[2].O2 = kNoInt;
    EXPECT_EQ(LiveCurvePoints(row, 1, TLiveQuantity::O2, 0, 0, 100).size(), 3u);
    EXPECT_TRUE(LiveCurvePoints(row, 2, TLiveQuantity::O2, 0, 0, 100).empty());
    EXPECT_TRUE(LiveCurvePoints(TRow{}, 1, TLiveQuantity::O2, 0, 0, 100).empty());
}

TEST(LiveSeries, autoscale_coversTheDataWithRoundSteps) {
    TRow row = makeRow(2 * 1440); // two days, values 1..2880 mg/l
    row.RowCells[1].GraphStyle[0].selected = true;
    row.RowCells[1].GraphStyle[0].axis = 1;
    TGraphFields f;
    f.yMin = "5";
    AutoScaleGraphFields(row, f, 0);
    EXPECT_EQ(f.xMinD, DateText(45000));
    EXPECT_EQ(f.xMinT, "00:00:00");
    EXPECT_EQ(f.xMaxD, DateText(45002));
    EXPECT_EQ(f.xDeltaSI, 1); // hours
    EXPECT_EQ(f.xDelta, "6");
    EXPECT_EQ(f.yMin, "0");
    EXPECT_EQ(f.yMax, "3000");
    EXPECT_EQ(f.yDelta, "500");
    EXPECT_EQ(f.y2Min, ""); // no curve on the right axis
}

} // namespace
} // namespace oxv
