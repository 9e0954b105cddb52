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
    void SetUp() override {
        config() = TConfig{};
        SetDecimalComma(false);
        SetDateTimeFormat("GE");
        texts().clear();
        cells().resetAll(0);
    }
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
        {"4", "6.75", "16.75", "25.125", "", "", "42", "", "42", "not readily biodegradable"},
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
