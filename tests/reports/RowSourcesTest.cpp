#include "RowSources.h"
#include "Config.h"
#include "DateTimeMath.h"
#include "NumTools.h"
#include "TempDir.h"
#include "Texts.h"

#include <gtest/gtest.h>

using namespace oxv;
using oxv::test::readFile;
using oxv::test::TempDir;

namespace {

// Conversions that show where each value came from: O2mg is the counter, O2mgl ten times it,
// O2TS a hundred times, CO2mg the negative counter; evaluations encode slot and group.
class FakeConversions : public TRowConversions {
public:
    double O2mg(const TRow& r, int i, int s) const override {
        return r.RowCells[static_cast<size_t>(i)].Values[static_cast<size_t>(s)].O2;
    }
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
    EXPECT_DOUBLE_EQ(x.o2[1][1], 4);     // amount mode: O2mg
    EXPECT_DOUBLE_EQ(x.co2[1][0], 1.5);  // the LF switch: stored conductivity
    EXPECT_TRUE(IsNoValue(x.co2[1][1])); // negative stored value
}

namespace {

// The worked row of the conversions: Tact 3, so O2mg = counter / 40 and O2mgl = counter x 25 / Vol.
// Cells 5 (reference), 6 (blind), 9 (check, index 1, P(TC) 0.5, B(Th1) 2) and 10 (check, index 2,
// 200 ml, P(TC) 1, B(Th1) 4); slot k has counters 100k, 20k, 300k, 400k and a conductivity of
// 10 - 0.5k mS/cm against a start value of 10 mS/cm (meter path, LF2CO2 9.7216).
TRow workedRow() {
    TRow row;
    row.isTemplate = true; // keeps the cell model out of it
    row.Name = "Worked";
    row.Tact = 3;
    row.withCO2 = true;
    row.LF2CO2 = 9.7216;
    row.SpecialCellMode = true;
    row.AddCell(5, "Reference", 250, 3, 0, kReferenceIndex, kNoReal, kNoReal);
    row.AddCell(6, "Blind", 250, 2, 0, kNoReal, kNoReal, kNoReal);
    row.AddCell(9, "Check A", 250, 1, 0, 1, 0.5, 2);
    row.AddCell(10, "Check B", 200, 1, 0, 2, 1, 4);
    row.NrSpecialCells = 3;
    row.SpecialCells[1].Index = 1;
    row.SpecialCells[2].Index = 2;
    row.SpecialCells[3].Index = kReferenceIndex;
    row.RTV.resize(3);
    row.RTV[1] = {EncodeDate(2026, 3, 1) + EncodeTime(8, 0, 0), 205};
    row.RTV[2] = {EncodeDate(2026, 3, 1) + EncodeTime(9, 0, 0), kNoInt};
    row.iRTV = 2;
    const int counters[] = {100, 20, 300, 400};
    for (int i = 1; i <= 4; ++i) {
        TRowCell& rc = row.RowCells[static_cast<size_t>(i)];
        rc.LF0 = {-1, 10.0};
        rc.CO2Factor = 1;
        rc.Values.resize(3);
        for (int k = 1; k <= 2; ++k)
            rc.Values[static_cast<size_t>(k)] = {counters[i - 1] * k, 10000000 - 500000 * k, 0};
    }
    return row;
}

struct MeterPath {
    MeterPath() { config().CDM_Present = true; }
    ~MeterPath() { config().CDM_Present = false; }
};

} // namespace

TEST(RowSources, realConversions_csvDataLinesCarryTheWorkedNumbers) {
    texts().clear();
    MeterPath meter;
    const TRow row = workedRow();
    TExportOptions o;
    o.colSep = ";";
    o.fValue = -4;
    TempDir dir;
    const std::string head =
        "date/time <> cell#;5 (mg/l O2);6 (mg/l O2);9 (mg/l O2);10 (mg/l O2);I=1 B(SP);I=1 X(G);"
        "I=1 \xC3\x98;I=2 B(SP);I=2 X(G);I=2 \xC3\x98;Ref \xC3\x98;T (\xC2\xB0"
        "C);";
    const std::string t1 = DateTimeText(row.RTV[1].t) + ";", t2 = DateTimeText(row.RTV[2].t) + ";";
    // O2mgl 10 2 30 50 | (30-2)/0.5 = 56, 56/2 x 100, mean 30 | (50-2)/1 = 48, 48/4 x 100, mean 50 | ref 10
    const std::string o2k1 = "10;2;30;50;56;2800;30;48;1200;50;10;",
                      o2k2 = "20;4;60;100;112;5600;60;96;2400;100;20;";
    struct Case {
        bool lf, comma;
        std::string co2Head, line1, line2;
    } cases[] = {
        {false, false, "5 (mg CO2);6 (mg CO2);9 (mg CO2);10 (mg CO2)",
         t1 + o2k1 + "20.5;4.8608;4.8608;4.8608;4.8608", t2 + o2k2 + ";9.7216;9.7216;9.7216;9.7216"},
        {true, false, "5 (mS/cm);6 (mS/cm);9 (mS/cm);10 (mS/cm)", t1 + o2k1 + "20.5;9.5;9.5;9.5;9.5",
         t2 + o2k2 + ";9;9;9;9"},
        {false, true, "5 (mg CO2);6 (mg CO2);9 (mg CO2);10 (mg CO2)",
         t1 + o2k1 + "20,5;4,8608;4,8608;4,8608;4,8608", t2 + o2k2 + ";9,7216;9,7216;9,7216;9,7216"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.co2Head + (c.comma ? " comma" : " point"));
        o.decimalComma = c.comma;
        SaveCSV(RowExportOf(row, rowConversions(), c.lf, 1), dir.file("w.csv"), o, 0);
        const std::string text = readFile(dir.file("w.csv"));
        // the last value is the one of slot 2
        EXPECT_NE(text.find("5;250;20;Reference\n6;250;4;Blind\n9;250;60;Check A\n10;200;100;Check B\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(head + c.co2Head + "\n" + c.line1 + "\n" + c.line2 + "\n"), std::string::npos)
            << text;
    }
}

TEST(RowSources, realConversions_at4HourTableTakesAmountsWhateverTheVolume) {
    MeterPath meter;
    TRow row = workedRow();
    // Seven hourly slots so that the table has six full hours.
    row.RTV.resize(8);
    for (int k = 1; k <= 7; ++k)
        row.RTV[static_cast<size_t>(k)] = {row.RTV[1].t + (k - 1) / 24.0, 200};
    for (int i = 1; i <= 4; ++i) {
        auto& v = row.RowCells[static_cast<size_t>(i)].Values;
        v.resize(8);
        for (int k = 1; k <= 7; ++k)
            v[static_cast<size_t>(k)].O2 = (i * 100) * k;
    }
    row.iRTV = 7;
    const TAt4Table t = TransferRowValues_to_at4(At4SourceOf(row, rowConversions()), row.RTV[7].t + 1);
    EXPECT_EQ(t.fullHours, 6);
    EXPECT_EQ(t.columns, 4);
    EXPECT_DOUBLE_EQ(t.hours[0][0], 2.5);  // 100 / 40 mg, whatever the volume
    EXPECT_DOUBLE_EQ(t.hours[5][3], 60.0); // 400 x 6 / 40
}
