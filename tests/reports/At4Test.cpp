#include "At4.h"
#include "DateTimeMath.h"
#include "LibreOffice.h"
#include "NumTools.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <filesystem>

using namespace oxv;
using oxv::test::TempDir;

namespace {

const TDateTime kT0 = EncodeDate(2026, 3, 2) + EncodeTime(8, 0, 5);
constexpr double kMinute = 1.0 / 1440.0;

// A row with slots every `interval` minutes over `spanMinutes`; cell c has the value
// (c + 1) * 100 + minutes / 10 at each slot, so interpolated values are easy to predict.
TAt4Source makeRow(int cells, double interval, double spanMinutes) {
    TAt4Source row;
    row.rowName = "Sludge";
    row.cellValues.resize(static_cast<size_t>(cells));
    for (double m = 0; m <= spanMinutes + 1e-9; m += interval) {
        row.slotTimes.push_back(kT0 + m * kMinute);
        for (int c = 0; c < cells; ++c) row.cellValues[static_cast<size_t>(c)].push_back((c + 1) * 100 + m / 10);
    }
    return row;
}

double expected(int column, double minutes) { return (column + 1) * 100 + minutes / 10; }

const TDateTime kLongAfter = kT0 + 400;

} // namespace

TEST(At4Table, dataSpan_decidesTheFullHours) {
    const struct {
        double interval, span;
        int fullHours;
        bool tooLess;
    } cases[] = {
        {1, 5 * 60 + 59, 5, true}, {1, 6 * 60, 6, false}, {60, 6 * 60, 6, false}, {10, 0, 0, true}, {60, 300 * 60, 300, false},
    };
    for (const auto& c : cases) {
        auto table = TransferRowValues_to_at4(makeRow(2, c.interval, c.span), kLongAfter);
        EXPECT_EQ(table.fullHours, c.fullHours) << c.span;
        EXPECT_EQ(At4TooLessData(table), c.tooLess) << c.span;
    }
    EXPECT_EQ(At4TooLessDataText(), "Too less data (5 hours min).");
    EXPECT_TRUE(At4TooLessData(TransferRowValues_to_at4(TAt4Source{}, kLongAfter)));
}

TEST(At4Table, quarterHourSlots_takeTheExactHits) {
    auto row = makeRow(2, 15, 8 * 60);
    // A slot three seconds late still counts as the slot of that hour.
    row.slotTimes[8] += 3.0 / 86400;
    row.cellValues[0][8] = 777;
    auto table = TransferRowValues_to_at4(row, kLongAfter);
    for (int h = 0; h <= 8; ++h) {
        double want = h == 2 ? 777 : expected(0, h * 60);
        EXPECT_DOUBLE_EQ(table.hours[static_cast<size_t>(h)][0], want) << h;
        EXPECT_DOUBLE_EQ(table.hours[static_cast<size_t>(h)][1], expected(1, h * 60)) << h;
    }
}

TEST(At4Table, fortyMinuteSlots_interpolateBetweenNeighbours) {
    auto row = makeRow(1, 40, 8 * 60);
    row.cellValues[0][2] = 130; // slot at 80 min: hour 1 lies halfway between 40 and 80 min
    auto table = TransferRowValues_to_at4(row, kLongAfter);
    EXPECT_NEAR(table.hours[1][0], expected(0, 40) + (130 - expected(0, 40)) / 2, 1e-6);
    EXPECT_DOUBLE_EQ(table.hours[2][0], expected(0, 120)); // 120 min is a slot
    EXPECT_NEAR(table.hours[5][0], expected(0, 300), 1e-9); // between 280 and 320 min

    row.cellValues[0][1] = kNoReal; // a missing neighbour gives no value
    EXPECT_TRUE(IsNoValue(TransferRowValues_to_at4(row, kLongAfter).hours[1][0]));
}

TEST(At4Table, longRowsAndManyCells_areCutToTheTable) {
    auto table = TransferRowValues_to_at4(makeRow(6, 60, 300 * 60), kLongAfter);
    EXPECT_EQ(table.columns, 4);
    EXPECT_DOUBLE_EQ(table.hours[240][3], expected(3, 240 * 60));
    EXPECT_DOUBLE_EQ(table.hours[0][0], expected(0, 0));

    // Slots stamped in the future (a clock set back) end the data at the current time.
    auto cut = TransferRowValues_to_at4(makeRow(2, 60, 20 * 60), kT0 + 7.5 / 24);
    EXPECT_EQ(cut.fullHours, 7);
    EXPECT_EQ(cut.columns, 2);
}

TEST(At4Workbook, resultNames_areSafeAndInTheResultFolder) {
    EXPECT_EQ(ResultFileName("/data/results", "A/B:1", "_AT4.xlsx"), "/data/results/A_B_1_AT4.xlsx");
    EXPECT_EQ(ResultFileName("/data/results/", "x*?", "_301f.xlsx"), "/data/results/x___301f.xlsx");
    EXPECT_EQ(ResultFileName("", "A", "_AT4.xlsx"), "A_AT4.xlsx");
}

namespace {

// An AT4 template: sheet 1 with the named cells, template values in the dried-matter fields and
// formulas over the hour table; optionally sheet 2 with the print names.
void writeAt4Template(const std::string& path, bool withPrintSheet) {
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "AT4");
    for (int c = 1; c <= 4; ++c) worksheet_write_number(ws, 5, static_cast<lxw_col_t>(c), 99, nullptr); // row 6
    worksheet_write_formula(ws, 7, 6, "=B15-B10", nullptr);         // G8: uptake hour 0..5 of column 1
    worksheet_write_formula(ws, 8, 6, "=SUM(C10:C15)", nullptr);    // G9
    worksheet_write_formula(ws, 9, 6, "=B5*2", nullptr);            // G10: from the volume
    workbook_define_name(wb, "AnalysenNr", "=AT4!$B$1");
    workbook_define_name(wb, "RowStart", "=AT4!$B$4");
    workbook_define_name(wb, "Probenmenge1", "=AT4!$B$5");
    workbook_define_name(wb, "Trockensubstanz1", "=AT4!$B$6");
    workbook_define_name(wb, "firstValue", "=AT4!$B$10");
    if (withPrintSheet) {
        lxw_worksheet* ws2 = workbook_add_worksheet(wb, "Print");
        worksheet_write_string(ws2, 3, 0, "kept", nullptr);
        workbook_define_name(wb, "Print_TestStart", "=Print!$B$1");
        workbook_define_name(wb, "Print_SampleTemp", "=Print!$B$2");
        workbook_define_name(wb, "Print_SampleAnalytiker", "=Print!$B$3");
    }
    workbook_close(wb);
}

TAt4Sample sample(const std::string& name, int columns) {
    TAt4Sample s{name, "01.03.2026", "20.5", "Meyer", kT0, {}, {}};
    for (int c = 0; c < columns; ++c) {
        s.vol.push_back(250.126 + c);
        s.ts.push_back(c == 1 ? 0 : 3.5 + c);
    }
    return s;
}

} // namespace

TEST(At4Workbook, tooLessData_writesNothing) {
    TempDir dir;
    writeAt4Template(dir.file("at4.xlsx"), true);
    auto table = TransferRowValues_to_at4(makeRow(2, 1, 5 * 60 + 59), kLongAfter);
    EXPECT_EQ(WriteAt4Workbook(dir.file("at4.xlsx"), dir.file("out"), sample("R", 2), table),
              "Too less data (5 hours min).");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
}

TEST(At4Workbook, missingNameOfTheFirstSheet_stopsTheCommand) {
    TempDir dir;
    lxw_workbook* wb = workbook_new(dir.file("bad.xlsx").c_str());
    workbook_add_worksheet(wb, "AT4");
    workbook_define_name(wb, "AnalysenNr", "=AT4!$B$1");
    workbook_close(wb);
    auto table = TransferRowValues_to_at4(makeRow(2, 60, 8 * 60), kLongAfter);
    try {
        WriteAt4Workbook(dir.file("bad.xlsx"), dir.file("out"), sample("R", 2), table);
        FAIL() << "no error";
    } catch (const xlsx::TXlsxError& e) {
        EXPECT_NE(std::string(e.what()).find("Name [RowStart] not found"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/R_AT4.xlsx")));
}

TEST(At4WorkbookLibreOffice, filledTemplates_computeFromTheHourTable) {
    if (auto why = oxv::test::LibreOfficeMissingReason(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    writeAt4Template(dir.file("at4.xlsx"), true);
    writeAt4Template(dir.file("single.xlsx"), false);
    const std::string results = dir.file("results/at4"); // created on the way

    auto six = TransferRowValues_to_at4(makeRow(6, 15, 6 * 60 + 10), kLongAfter);
    std::string msg = WriteAt4Workbook(dir.file("at4.xlsx"), results, sample("A/B:1", 4), six);
    const std::string full = results + "/A_B_1_AT4.xlsx";
    EXPECT_EQ(msg, "Data [A/B:1] saved to " + full);

    auto two = TransferRowValues_to_at4(makeRow(2, 60, 8 * 60), kLongAfter);
    std::string msg2 = WriteAt4Workbook(dir.file("single.xlsx"), results, sample("Single", 2), two);
    const std::string single = results + "/Single_AT4.xlsx";
    EXPECT_EQ(msg2, "Data [Single] saved to " + single);

    auto books = oxv::test::ConvertWorkbooks({full, single}, dir.file("lo"));
    auto& a = books[full];
    ASSERT_TRUE(a.count("AT4") && a.count("Print")) << "LibreOffice wrote no CSV for " << full;
    const auto& s1 = a["AT4"];
    using oxv::test::Field;
    EXPECT_EQ(Field(s1, 1, 2), "A/B:1");
    EXPECT_EQ(Field(s1, 2, 2), "01.03.2026");
    EXPECT_EQ(Field(s1, 3, 2), "Meyer");
    EXPECT_EQ(Field(s1, 4, 2), DateTimeText(kT0));
    EXPECT_EQ(Field(s1, 5, 2), "250.13"); // volumes with at most 2 decimals, as numbers
    EXPECT_EQ(Field(s1, 5, 5), "253.13");
    EXPECT_EQ(Field(s1, 6, 2), "3.5");
    EXPECT_EQ(Field(s1, 6, 3), "99"); // TS 0 leaves the template's value
    EXPECT_EQ(Field(s1, 6, 5), "6.5");
    // hours 0..5 in four columns, hour 6 not written
    EXPECT_EQ(Field(s1, 10, 2), "100");
    EXPECT_EQ(Field(s1, 15, 2), "130");
    EXPECT_EQ(Field(s1, 15, 5), "430");
    EXPECT_EQ(Field(s1, 16, 2), "");
    EXPECT_EQ(Field(s1, 10, 6), ""); // only four columns
    EXPECT_EQ(Field(s1, 8, 7), "30");
    EXPECT_EQ(Field(s1, 9, 7), std::to_string(6 * 200 + (0 + 6 + 12 + 18 + 24 + 30)));
    EXPECT_EQ(Field(s1, 10, 7), "500.26");
    const auto& s2 = a["Print"];
    EXPECT_EQ(Field(s2, 1, 2), DateTimeText(kT0));
    EXPECT_EQ(Field(s2, 2, 2), "20.5");
    EXPECT_EQ(Field(s2, 3, 2), "Meyer");
    EXPECT_EQ(Field(s2, 4, 1), "kept");

    auto& b = books[single];
    ASSERT_TRUE(b.count("AT4")) << "LibreOffice wrote no CSV for " << single;
    EXPECT_EQ(Field(b["AT4"], 1, 2), "Single");
    EXPECT_EQ(Field(b["AT4"], 17, 3), "242");  // hour 7 of column 2
    EXPECT_EQ(Field(b["AT4"], 10, 4), "");     // no third column
    EXPECT_EQ(Field(b["AT4"], 5, 4), "");      // nor its volume
}
