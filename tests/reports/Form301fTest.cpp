#include "DateTimeMath.h"
#include "Form301f.h"
#include "LibreOffice.h"
#include "NumTools.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

using namespace oxv;
using oxv::test::Field;
using oxv::test::TempDir;

namespace {

// A 301f template: the description and a one-line cell list with a total below it on
// "Test-Configuration", raw tables at row 3 of the two raw-data sheets, and formulas that
// reach across sheets.
void write301fTemplate(const std::string& path, bool withCO2Sheet = true) {
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* o2 = workbook_add_worksheet(wb, "O2-RawData");
    lxw_worksheet* co2 = withCO2Sheet ? workbook_add_worksheet(wb, "CO2-RawData") : nullptr;
    lxw_worksheet* cfg = workbook_add_worksheet(wb, "Test-Configuration");
    worksheet_write_formula(o2, 0, 7, "=SUM(B4:D10)", nullptr);                     // H1
    worksheet_write_formula(o2, 1, 7, "='Test-Configuration'!A16", nullptr);         // H2: the cell-number total
    if (co2) worksheet_write_string(co2, 0, 0, "kept", nullptr);
    worksheet_write_string(cfg, 12, 0, "Cell", nullptr);                             // A13: list header
    worksheet_write_formula(cfg, 15, 0, "=SUM(A14:A15)", nullptr);                   // A16: total of cell numbers
    worksheet_write_formula(cfg, 15, 2, "=AVERAGE(C14:C15)", nullptr);               // C16
    worksheet_write_string(cfg, 17, 0, "footer", nullptr);                           // A18
    worksheet_merge_range(cfg, 18, 0, 18, 2, "merged", nullptr);                     // A19:C19
    worksheet_write_formula(cfg, 0, 5, "=Total*2", nullptr);                         // F1 over a moved name
    workbook_define_name(wb, "RowName", "='Test-Configuration'!$B$2");
    workbook_define_name(wb, "RowComment", "='Test-Configuration'!$B$3");
    workbook_define_name(wb, "RowState", "='Test-Configuration'!$B$6");
    workbook_define_name(wb, "RowStart", "='Test-Configuration'!$B$7");
    workbook_define_name(wb, "RowDuration", "='Test-Configuration'!$B$8");
    workbook_define_name(wb, "RowInterval", "='Test-Configuration'!$B$9");
    workbook_define_name(wb, "RowStop", "='Test-Configuration'!$B$10");
    workbook_define_name(wb, "NrCells", "='Test-Configuration'!$B$11");
    workbook_define_name(wb, "CellDescription", "='Test-Configuration'!$A$13");
    workbook_define_name(wb, "Total", "='Test-Configuration'!$A$16");
    workbook_define_name(wb, "O2_Raw", "='O2-RawData'!$A$3");
    if (co2) workbook_define_name(wb, "CO2_Raw", "='CO2-RawData'!$A$3");
    workbook_close(wb);
}

const TDateTime kStart = EncodeDate(2026, 4, 1) + EncodeTime(9, 0, 0);

T301fSource rowWith3Cells() {
    T301fSource r;
    r.name = "Test 301f";
    r.comment = {"first line", "", "third line"};
    r.stateText = "stopped";
    r.durationText = "28 d";
    r.intervalText = "1 h";
    r.start = kStart;
    r.stop = kStart + 28;
    r.cells = {{5, 250, 7.1234, "Blank"}, {6, 250.5, kNoReal, "Sample 1"}, {9, 100, 8.5, "Reference"}};
    for (int s = 0; s < 3; ++s) r.slotTimes.push_back(kStart + s / 24.0);
    r.slotTemps = {201, kNoInt, 199};
    r.o2mgl = {{1.04, 2.0, 3.0}, {10, 20, kNoReal}, {0.5, 0.5, 0.5}};
    r.withCO2 = true;
    r.co2mg = {{0.1, 0.2, 0.3}, {1, 2, 3}, {0, 0, 0}};
    r.decimals = 1;
    r.degreeText = "\xC2\xB0" "C";
    return r;
}

} // namespace

TEST(Form301f, missingSheetOrName_stopsTheCommand) {
    TempDir dir;
    write301fTemplate(dir.file("noco2.xlsx"), false);
    try {
        Write301fWorkbook(dir.file("noco2.xlsx"), dir.file("out"), rowWith3Cells());
        FAIL() << "no error";
    } catch (const xlsx::TXlsxError& e) {
        EXPECT_STREQ(e.what(), "The template has no sheet [CO2-RawData].");
    }
    lxw_workbook* wb = workbook_new(dir.file("nonames.xlsx").c_str());
    for (const char* s : {"O2-RawData", "CO2-RawData", "Test-Configuration"}) workbook_add_worksheet(wb, s);
    workbook_close(wb);
    try {
        Write301fWorkbook(dir.file("nonames.xlsx"), dir.file("out"), rowWith3Cells());
        FAIL() << "no error";
    } catch (const xlsx::TXlsxError& e) {
        EXPECT_NE(std::string(e.what()).find("Name [RowName] not found"), std::string::npos) << e.what();
    }
}

TEST(Form301fLibreOffice, filledTemplates_keepTheirFormulasPointingAtTheSameCells) {
    if (auto why = oxv::test::LibreOfficeMissingReason(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    write301fTemplate(dir.file("301f.xlsx"));
    std::string msg = Write301fWorkbook(dir.file("301f.xlsx"), dir.file("results"), rowWith3Cells());
    const std::string full = dir.file("results/Test 301f_301f.xlsx");
    EXPECT_EQ(msg, "Data [Test 301f] saved to " + full);

    T301fSource empty = rowWith3Cells();
    empty.name = "A/B";
    empty.withCO2 = false;
    empty.slotTimes.clear();
    empty.slotTemps.clear();
    empty.o2mgl.assign(3, {});
    empty.cells[0].lastO2mgl = kNoReal;
    empty.cells[2].lastO2mgl = kNoReal;
    Write301fWorkbook(dir.file("301f.xlsx"), dir.file("results"), empty);
    const std::string headersOnly = dir.file("results/A_B_301f.xlsx");

    auto books = oxv::test::ConvertWorkbooks({full, headersOnly}, dir.file("lo"));
    auto& a = books[full];
    ASSERT_TRUE(a.count("Test-Configuration") && a.count("O2-RawData") && a.count("CO2-RawData"))
        << "LibreOffice wrote no CSV for " << full;

    const auto& cfg = a["Test-Configuration"];
    EXPECT_EQ(Field(cfg, 2, 2), "Test 301f");
    EXPECT_EQ(Field(cfg, 3, 2), "first line");
    EXPECT_EQ(Field(cfg, 4, 2), "");
    EXPECT_EQ(Field(cfg, 5, 2), "third line");
    EXPECT_EQ(Field(cfg, 6, 2), "stopped");
    EXPECT_EQ(Field(cfg, 7, 2), DateTimeText(kStart));
    EXPECT_EQ(Field(cfg, 10, 2), DateTimeText(kStart + 28));
    EXPECT_EQ(Field(cfg, 11, 2), "3");
    // the cell list in rows 14..16, one empty inserted row 17, the template's rows from 18 on
    const char* list[3][5] = {{"5", "250", "7.123", "Blank", "5"},
                              {"6", "250.5", "", "Sample 1", "6"},
                              {"9", "100", "8.5", "Reference", "9"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Field(cfg, 14 + i, 1), list[i][0]) << i;
        EXPECT_EQ(Field(cfg, 14 + i, 2), list[i][1]) << i;
        EXPECT_EQ(Field(cfg, 14 + i, 3), list[i][2]) << i;
        EXPECT_EQ(Field(cfg, 14 + i, 4), list[i][3]) << i;
        EXPECT_EQ(Field(cfg, 14 + i, 8), list[i][4]) << i;
    }
    EXPECT_EQ(Field(cfg, 17, 1), "");
    EXPECT_EQ(Field(cfg, 19, 1), "20");          // =SUM(A14:A18) after the insertion
    EXPECT_EQ(Field(cfg, 19, 3), "7.8115");      // average of the two last values
    EXPECT_EQ(Field(cfg, 21, 1), "footer");
    EXPECT_EQ(Field(cfg, 22, 1), "merged");
    EXPECT_EQ(Field(cfg, 1, 6), "40");           // the name Total moved with its cell

    const auto& o2 = a["O2-RawData"];
    EXPECT_EQ(Field(o2, 3, 2), "5");
    EXPECT_EQ(Field(o2, 3, 3), "6");
    EXPECT_EQ(Field(o2, 3, 4), "9");
    EXPECT_EQ(Field(o2, 3, 5), "Temp [\xC2\xB0" "C]");
    EXPECT_EQ(Field(o2, 4, 1), DateTimeText(kStart));
    EXPECT_EQ(Field(o2, 4, 2), "1");             // csvfValue 1 decimal
    EXPECT_EQ(Field(o2, 4, 5), "20.1");
    EXPECT_EQ(Field(o2, 5, 5), "");              // slot without temperature
    EXPECT_EQ(Field(o2, 6, 3), "");              // no value
    EXPECT_EQ(Field(o2, 6, 5), "19.9");
    EXPECT_EQ(Field(o2, 1, 8), "37.5");          // =SUM(B4:D10) of the rounded values
    EXPECT_EQ(Field(o2, 2, 8), "20");            // follows the moved total
    const auto& co2 = a["CO2-RawData"];
    EXPECT_EQ(Field(co2, 3, 4), "9");
    EXPECT_EQ(Field(co2, 6, 3), "3");

    auto& b = books[headersOnly];
    ASSERT_TRUE(b.count("O2-RawData")) << "LibreOffice wrote no CSV for " << headersOnly;
    EXPECT_EQ(Field(b["O2-RawData"], 3, 4), "9");
    EXPECT_EQ(Field(b["O2-RawData"], 4, 1), "");
    EXPECT_EQ(Field(b["Test-Configuration"], 14, 3), "");
    EXPECT_EQ(Field(b["Test-Configuration"], 15, 2), "250.5");
    EXPECT_EQ(Field(b["CO2-RawData"], 1, 1), "kept");
    EXPECT_EQ(Field(b["CO2-RawData"], 3, 2), "");
}
