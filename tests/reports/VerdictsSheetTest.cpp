// The test verdicts in the exports: the "Results" sheet of the plain workbook (numbers, read back
// by LibreOffice), and the AT4 values of an amount-mode row with and without a lag phase.
#include "../rows/VerdictRow.h"
#include "Cells.h"
#include "Clock.h"
#include "Config.h"
#include "DateTimeMath.h"
#include "LibreOffice.h"
#include "MiniXlsx.h"
#include "RowExport.h"
#include "RowSources.h"
#include "RowVerdicts.h"
#include "TempDir.h"
#include "Texts.h"

#include <gtest/gtest.h>

namespace oxv::test {
namespace {

const TDateTime kT0 = EncodeDate(2025, 5, 5) + EncodeTime(9, 0, 0, 0);

class VerdictsSheetTest : public ::testing::Test {
protected:
    void SetUp() override { SetDecimalComma(false); }
};

// Amount mode, tact 3 (O2mg = count / 40), slots every 30 min over 120 h. Cell 1: 20 g at 50 %
// dried matter, 0.5 mg per hour from the start (0.05 mg/g/h); cell 2: the same amount, nothing
// until hour 20, then 0.6 mg per hour (0.06 mg/g/h).
void makeAt4Row(TRow& row) {
    row.Name = "AT4 sample";
    row.Tact = 3;
    row.RowMode = 1;
    row.State = 7;
    for (int c = 1; c <= 2; ++c) {
        row.AddCell(c, c == 1 ? "no lag" : "lag", 20, 0, 1, kNoReal, kNoReal, kNoReal);
        row.RowCells[static_cast<std::size_t>(c)].TS = 50;
    }
    row.AllocRTV();
    for (int k = 0; k <= 240; ++k) {
        const int s = row.appendSlot();
        const double h = k / 2.0;
        row.RTV[static_cast<std::size_t>(s)].t = kT0 + h / 24.0;
        row.RowCells[1].Values[static_cast<std::size_t>(s)].O2 = static_cast<int>(std::lround(0.5 * h * 40));
        row.RowCells[2].Values[static_cast<std::size_t>(s)].O2 =
            static_cast<int>(std::lround((h <= 20 ? 0.0 : 0.6 * (h - 20)) * 40));
    }
}

TEST_F(VerdictsSheetTest, at4Row_withAndWithoutLagPhase) {
    TRow row;
    makeAt4Row(row);
    const TRowVerdicts v = RowVerdictsOf(row);
    ASSERT_TRUE(v.at4);
    ASSERT_EQ(v.at4Results.size(), 2u);
    EXPECT_NEAR(v.at4Results[0].lagHours, 0, 1e-9);
    EXPECT_NEAR(v.at4Results[0].at4, 4.8, 1e-6);
    EXPECT_EQ(v.at4Results[0].state, TCheckState::Passed);
    EXPECT_NEAR(v.at4Results[1].lagHours, 18, 1e-9);
    EXPECT_NEAR(v.at4Results[1].at4, 0.06 * 94, 1e-6);
    EXPECT_EQ(v.at4Results[1].state, TCheckState::Failed);
    EXPECT_EQ(At4Line(v, 0), "AT4 cell 1: meets the limit - AT4 = 4.80 mg O2/g TS, limit 5, no lag phase");
    EXPECT_EQ(At4Line(v, 1),
              "AT4 cell 2: exceeds the limit - AT4 = 5.64 mg O2/g TS, limit 5, lag phase 18 h");
    // A higher limit is a setting of the row.
    row.Verdict.at4Limit = 6;
    EXPECT_EQ(RowVerdictsOf(row).at4Results[1].state, TCheckState::Passed);
}

// Two samples in triplicate (group index 1 and 2) and two cells of their own, 20 g at 50 % dried
// matter (10 g TS), a straight uptake from the start: AT4 = rate x 96 h. Every cell is
// evaluated, also those after the fourth; a cell without dried matter says so, and a stopped
// row whose data end before the lag phase and 4 days says "incomplete".
TEST_F(VerdictsSheetTest, at4Samples_meanAndSpreadOfReplicatesAndEveryCell) {
    struct Cell {
        double index;
        const char* name;
        double rate; // mg O2 per g TS and hour
        double ts;
    };
    const Cell cells[] = {{1, "A", 0.05, 50}, {1, "A", 0.055, 50}, {1, "A", 0.06, 50},     {2, "B", 0.02, 50},
                          {2, "B", 0.03, 50}, {2, "B", 0.04, 50},  {kNoReal, "C", 0.05, 0}};
    struct Case {
        int hours; // data up to this hour
        bool stopped;
        // AT4 per cell (NaN: none) and its state text; the samples' lines.
        std::vector<std::string> cellLines, sampleLines;
    };
    const Case cases[] = {
        {120,
         true,
         {"AT4 cell 1: meets the limit - AT4 = 4.80 mg O2/g TS, limit 5, no lag phase",
          "AT4 cell 2: exceeds the limit - AT4 = 5.28 mg O2/g TS, limit 5, no lag phase",
          "AT4 cell 3: exceeds the limit - AT4 = 5.76 mg O2/g TS, limit 5, no lag phase",
          "AT4 cell 4: meets the limit - AT4 = 1.92 mg O2/g TS, limit 5, no lag phase",
          "AT4 cell 5: meets the limit - AT4 = 2.88 mg O2/g TS, limit 5, no lag phase",
          "AT4 cell 6: meets the limit - AT4 = 3.84 mg O2/g TS, limit 5, no lag phase",
          "AT4 cell 7: no dried matter, limit 5"},
         // Mean 5.28, spread 0.96, s = 0.48 (and 2.88, 1.92, 0.96).
         {"AT4 sample I=1 (cells 1, 2, 3): exceeds the limit - mean 5.28 mg O2/g TS, spread 0.96, s = 0.48, "
          "limit 5",
          "AT4 sample I=2 (cells 4, 5, 6): meets the limit - mean 2.88 mg O2/g TS, spread 1.92, s = 0.96, "
          "limit 5",
          "AT4 sample C (cells 7): not evaluable: cell 7: no dried matter, limit 5"}},
        // Stopped on hour 60: no value can come any more.
        {60,
         true,
         {"AT4 cell 1: incomplete - 3.00 mg O2/g TS so far, limit 5, no lag phase"},
         {"AT4 sample I=1 (cells 1, 2, 3): not evaluable: cell 1: incomplete; cell 2: incomplete; cell 3: "
          "incomplete, limit 5"}},
        // Still running on hour 60: pending.
        {60,
         false,
         {"AT4 cell 1: not yet decided - 3.00 mg O2/g TS so far, limit 5, no lag phase"},
         {"AT4 sample I=1 (cells 1, 2, 3): not yet decided, limit 5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hours) + (c.stopped ? " h, stopped" : " h, running"));
        TRow row;
        row.Name = "AT4 samples";
        row.Tact = 3;
        row.RowMode = 1;
        row.State = c.stopped ? 7 : 4;
        for (int i = 0; i < 7; ++i) {
            row.AddCell(i + 1, cells[i].name, 20, 0, 1, cells[i].index, kNoReal, kNoReal);
            row.RowCells[static_cast<std::size_t>(i + 1)].TS = cells[i].ts;
        }
        row.AllocRTV();
        for (int k = 0; k <= 2 * c.hours; ++k) {
            const int s = row.appendSlot();
            const double h = k / 2.0;
            row.RTV[static_cast<std::size_t>(s)].t = kT0 + h / 24.0;
            for (int i = 0; i < 7; ++i) // 10 g TS: rate x 10 mg per hour, whole 1/40 mg
                row.RowCells[static_cast<std::size_t>(i + 1)].Values[static_cast<std::size_t>(s)].O2 =
                    static_cast<int>(std::lround(cells[i].rate * 10 * h * 40));
        }
        const TRowVerdicts v = RowVerdictsOf(row);
        ASSERT_EQ(v.at4Results.size(), 7u);
        for (std::size_t i = 0; i < c.cellLines.size(); ++i)
            EXPECT_EQ(At4Line(v, i), c.cellLines[i]);
        ASSERT_EQ(v.at4Samples.size(), 3u);
        for (std::size_t i = 0; i < c.sampleLines.size(); ++i)
            EXPECT_EQ(At4SampleLine(v, i), c.sampleLines[i]);
    }
}

// AT4 on the controller's own timing: the first slot a minute after the start, the last at the
// stop 4 days after it. Hours count from the start, so the test ends on its 96th hour and is
// decided (from the first slot it would end a minute short and stay "incomplete").
TEST_F(VerdictsSheetTest, at4_hoursCountFromTheTestStart) {
    TRow row;
    row.Name = "AT4 timing";
    row.Tact = 3;
    row.RowMode = 1;
    row.State = 7;
    row.Start = kT0;
    row.AddCell(1, "A", 20, 0, 1, kNoReal, kNoReal, kNoReal);
    row.RowCells[1].TS = 50; // 10 g dried matter
    row.AllocRTV();
    const double rate = 0.05; // mg O2 per g TS and hour, from the start
    std::vector<double> hours;
    for (int k = 0; k < 192; ++k)
        hours.push_back(k * 0.5 + 1.0 / 60);
    hours.push_back(96.0);
    for (double h : hours) {
        const int s = row.appendSlot();
        row.RTV[static_cast<std::size_t>(s)].t = kT0 + h / 24.0;
        row.RowCells[1].Values[static_cast<std::size_t>(s)].O2 =
            static_cast<int>(std::lround(rate * 10 * h * 40));
    }
    const TRowVerdicts v = RowVerdictsOf(row);
    ASSERT_EQ(v.at4Results.size(), 1u);
    EXPECT_EQ(v.at4Results[0].state, TCheckState::Passed) << At4Line(v, 0);
    EXPECT_NEAR(v.at4Results[0].at4, rate * 96, 0.01) << At4Line(v, 0);
    EXPECT_EQ(v.at4Results[0].lagHours, 0);
}

// A BTh1 more than 1 % away from the ThOD of the cell's formula is warned about; within 1 % it
// is not.
TEST_F(VerdictsSheetTest, bth1AgainstFormula_warnsBeyondOnePercent) {
    struct Case {
        double bth1;
        const char* formula;
        const char* warning; // empty: none
    };
    const Case cases[] = {
        {2.0, "C7H5NaO2",
         "I=3, cell 7: BTh1 2 differs from the ThOD of C7H5NaO2 (1.6655 mg O2/mg) by 20.1 %"},
        {1.67, "C7H5NaO2", ""}, // 0.3 % off: rounded by hand
        {1.64, "C7H5NaO2",
         "I=3, cell 7: BTh1 1.64 differs from the ThOD of C7H5NaO2 (1.6655 mg O2/mg) by -1.5 %"},
        {2.0, "C7H5Q", "I=3, cell 7: Formula [C7H5Q]: unknown element \"Q\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        TRow row;
        MakeVerdictRow(row, kT0, 20);
        row.RowCells[7].BTh1 = row.RowCells[8].BTh1 = c.bth1;
        row.RowCells[7].Formula = c.formula;
        row.RowCells[8].Formula.clear();
        const TRowVerdicts v = RowVerdictsOf(row);
        if (std::string(c.warning).empty()) {
            EXPECT_TRUE(v.warnings.empty()) << v.warnings.front();
        } else {
            ASSERT_EQ(v.warnings.size(), 1u);
            EXPECT_EQ(v.warnings[0].rfind(c.warning, 0), 0u) << v.warnings[0];
        }
    }
}

TEST_F(VerdictsSheetTest, resultsSheet_numbersReadBackByLibreOffice) {
    const std::string missing = LibreOfficeMissingReason();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    TempDir dir;
    TRow row;
    MakeVerdictRow(row, kT0);
    const std::string file = dir.file("plain.xlsx");
    TExportOptions o;
    SaveXLS(RowExportOf(row, rowConversions(), false, 1), file, o, kT0 + 30);
    TRow at4;
    makeAt4Row(at4);
    const std::string at4File = dir.file("at4.xlsx");
    SaveXLS(RowExportOf(at4, rowConversions(), false, 1), at4File, o, kT0 + 30);

    // Figures are numeric cells (no shared-string type), verdicts are texts.
    const std::string xml = ZipPart(file, "xl/worksheets/sheet2.xml");
    // (the streamed sheet writes texts inline rather than as shared strings)
    EXPECT_NE(xml.find("<c r=\"I4\""), std::string::npos);
    EXPECT_EQ(xml.find("<c r=\"I4\" t=\"s\""), std::string::npos);
    EXPECT_EQ(xml.find("<c r=\"I4\" t=\"inlineStr\""), std::string::npos);
    EXPECT_TRUE(xml.find("<c r=\"Q4\" t=\"s\"") != std::string::npos ||
                xml.find("<c r=\"Q4\" t=\"inlineStr\"") != std::string::npos);

    const auto books = ConvertWorkbooks({file, at4File}, dir.file("lo"));
    ASSERT_EQ(books.at(file).count("Results"), 1u);
    ASSERT_EQ(books.at(file).count("Sheet1"), 1u); // the data sheet is still there
    const CsvTable& t = books.at(file).at("Results");
    EXPECT_EQ(Field(t, 1, 1), "Results");
    EXPECT_EQ(Field(t, 1, 2), "Verdict 301F");
    EXPECT_EQ(Field(t, 3, 9), "Window start (d)");
    // Group rows 4..7: index, window start/end, at window end, plateau, at plateau, at test end,
    // time to pass, latest, verdict.
    const std::vector<std::vector<std::string>> want = {
        {"1", "3", "13", "80", "10", "80", "80", "8", "80", "readily biodegradable"},
        {"2", "6", "16", "50", "20.75", "70", "70", "18.5", "70", "not readily biodegradable"},
        {"3", "5", "15", "60", "20.75", "90", "90", "15", "90", "readily biodegradable"},
        // 10 % interpolated between the slots of days 6.5 and 6.75.
        {"4", "6.6667", "16.6667", "25.125", "", "", "42", "", "42", "not readily biodegradable"},
    };
    for (int g = 0; g < 4; ++g) {
        const auto& w = want[static_cast<std::size_t>(g)];
        EXPECT_EQ(Field(t, 4 + g, 2), w[0]);
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(Field(t, 4 + g, 9 + c), w[static_cast<std::size_t>(c + 1)])
                << "group " << g + 1 << " col " << 9 + c;
        EXPECT_EQ(Field(t, 4 + g, 17), w[9]);
    }
    EXPECT_EQ(Field(t, 6, 3), "reference");
    EXPECT_EQ(Field(t, 6, 7), "C7H5NaO2 (NH4)");
    EXPECT_EQ(Field(t, 6, 8), "1.6655"); // 240 / 144.105
    // Checks from row 11 on: reference, blank, four replicate checks, toxicity control.
    EXPECT_EQ(Field(t, 10, 1), "Validity check");
    EXPECT_EQ(Field(t, 11, 2), "failed");
    EXPECT_EQ(Field(t, 11, 3), "55");
    EXPECT_EQ(Field(t, 12, 2), "passed");
    EXPECT_EQ(Field(t, 12, 3), "56");
    EXPECT_EQ(Field(t, 14, 3), "24");
    EXPECT_EQ(Field(t, 17, 5), "inhibitory");

    const CsvTable& a = books.at(at4File).at("Results");
    EXPECT_EQ(Field(a, 3, 1), "AT4 cell");
    EXPECT_EQ(Field(a, 4, 4), "0");
    EXPECT_EQ(Field(a, 4, 5), "4.8");
    EXPECT_EQ(Field(a, 5, 4), "18");
    EXPECT_EQ(Field(a, 5, 5), "5.64");
    EXPECT_EQ(Field(a, 5, 8), "exceeds the limit");
}

} // namespace
} // namespace oxv::test
