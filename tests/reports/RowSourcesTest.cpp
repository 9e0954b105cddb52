#include "NumTools.h"
#include "RowSources.h"
#include "Texts.h"

#include <gtest/gtest.h>

using namespace oxv;

namespace {

// Conversions that show where each value came from: O2mg is the counter, O2mgl ten times it,
// O2TS a hundred times, CO2mg the negative counter; evaluations encode slot and group.
class FakeConversions : public TRowConversions {
public:
    double O2mg(const TRow& r, int i, int s) const override { return r.RowCells[static_cast<size_t>(i)].Values[static_cast<size_t>(s)].O2; }
    double O2mgl(const TRow& r, int i, int s) const override { return O2mg(r, i, s) * 10; }
    double O2TS(const TRow& r, int i, int s) const override { return O2mg(r, i, s) * 100; }
    double CO2mg(const TRow& r, int i, int s) const override { return -O2mg(r, i, s); }
    double RefMean(const TRow&, int s) const override { return s * 1000; }
    double CheckMean(const TRow&, int s, int k) const override { return s * 10 + k + 0.3; }
    double SpecUptake(const TRow&, int s, int k) const override { return s * 10 + k + 0.1; }
    double Degradation(const TRow&, int s, int k) const override { return s * 10 + k + 0.2; }
};

// Cells 7 (reference), 8 and 9 (check cells of indexes 1 and 2, cell 10 also index 1); two slots.
TRow makeRow() {
    TRow row;
    row.isTemplate = true; // keeps the cell model out of it
    row.Name = "Src";
    row.Comment = {"", "c1", "", "c3"};
    row.withCO2 = true;
    row.SpecialCellMode = true;
    row.AddCell(7, "ref", 250, 3, 0, kReferenceIndex, kNoReal, kNoReal);
    row.AddCell(8, "a", 200, 1, 0, 1, 0.5, 1.25);
    row.AddCell(9, "b", 150, 1, 0, 2, 0.6, 1.5);
    row.AddCell(10, "c", 100, 1, 0, 1, 0.9, 9);
    row.NrSpecialCells = 4; // groups 1, 2, 1 again, then the reference entry
    row.SpecialCells[1].Index = 1;
    row.SpecialCells[2].Index = 2;
    row.SpecialCells[3].Index = 1;
    row.RTV.resize(3);
    row.RTV[1] = {100.5, 215};
    row.RTV[2] = {100.5 + 1.0 / 24, kNoInt};
    row.iRTV = 2;
    for (int i = 1; i <= 4; ++i) {
        auto& v = row.RowCells[static_cast<size_t>(i)].Values;
        v.resize(3);
        v[1] = {i, 1500000, 0};
        v[2] = {i * 2, -1, 0};
    }
    return row;
}

} // namespace

TEST(RowSources, at4AndSample_takeSlotsAndTheFirstFourCells) {
    TRow row = makeRow();
    FakeConversions conv;
    auto src = At4SourceOf(row, conv);
    ASSERT_EQ(src.slotTimes.size(), 2u);
    EXPECT_DOUBLE_EQ(src.slotTimes[1], 100.5 + 1.0 / 24);
    ASSERT_EQ(src.cellValues.size(), 4u);
    EXPECT_DOUBLE_EQ(src.cellValues[2][1], 6);
    auto sample = At4SampleOf(row);
    EXPECT_DOUBLE_EQ(sample.firstSlot, 100.5);
    EXPECT_EQ(sample.vol, (std::vector<double>{250, 200, 150, 100}));
}

TEST(RowSources, f301_takesConcentrationsAndTheLastValue) {
    TRow row = makeRow();
    FakeConversions conv;
    auto src = T301fSourceOf(row, conv, 2, "K");
    EXPECT_EQ(src.comment[0], "c1");
    EXPECT_EQ(src.comment[2], "c3");
    EXPECT_EQ(src.cells[1].cellNr, 8);
    EXPECT_DOUBLE_EQ(src.cells[1].lastO2mgl, 40);
    EXPECT_DOUBLE_EQ(src.o2mgl[3][0], 40);
    EXPECT_DOUBLE_EQ(src.co2mg[3][1], -8);
    EXPECT_EQ(src.slotTemps[1], kNoInt);
    row.iRTV = 0;
    EXPECT_TRUE(IsNoValue(T301fSourceOf(row, conv, 2, "K").cells[0].lastO2mgl));
}

TEST(RowSources, rowExport_followsModeSwitchAndGroups) {
    texts().clear();
    TRow row = makeRow();
    FakeConversions conv;
    auto x = RowExportOf(row, conv, false, 3);
    EXPECT_EQ(x.cells[0].displayNr, 9); // physical 7 with firstCell 3
    EXPECT_DOUBLE_EQ(x.o2[1][1], 40);   // concentration mode: O2mgl
    EXPECT_DOUBLE_EQ(x.co2[1][1], -4);  // CO2mg
    EXPECT_EQ(x.referenceCells, "7");
    EXPECT_EQ(x.groupIndexes, (std::vector<double>{1, 2, 1}));
    ASSERT_EQ(x.indexes.size(), 2u); // index 1 only once
    EXPECT_DOUBLE_EQ(x.indexes[0].ptc, 0.5);
    EXPECT_EQ(x.indexes[0].cells, "8, 10");
    EXPECT_DOUBLE_EQ(x.groups[1][0][1], 12.2);
    EXPECT_DOUBLE_EQ(x.refMean[1], 2000);

    row.RowMode = 1;
    x = RowExportOf(row, conv, true, 1);
    EXPECT_DOUBLE_EQ(x.o2[1][1], 4);    // amount mode: O2mg
    EXPECT_DOUBLE_EQ(x.co2[1][0], 1.5); // the LF switch: stored conductivity
    EXPECT_TRUE(IsNoValue(x.co2[1][1])); // negative stored value
}
