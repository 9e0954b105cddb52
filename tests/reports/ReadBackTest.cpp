// LibreOffice as an independent reader: every workbook the module writes is produced first, then
// converted in one LibreOffice run (it starts slowly), then each check reads its sheets.
#include "DateTimeMath.h"
#include "Fixtures.h"
#include "LibreOffice.h"
#include "NumTools.h"
#include "TempDir.h"
#include "XlsxTemplate.h"
#include "XlsxWriter.h"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

using namespace oxv;
using namespace oxv::test;
using oxv::xlsx::RoundForExport;
using oxv::xlsx::TCellRef;
using oxv::xlsx::TXlsxTemplate;

namespace {

struct Produced {
    TempDir dir;
    std::string engineMade, engineMini; // template engine on a writer-made and a hand-made workbook
    std::string engineTable;            // with a table and a chart below the insertion
    std::string at4Full, at4Single;     // AT4 with and without the print sheet
    std::string at4Message, at4SingleMessage;
    std::string f301Full, f301Empty; // 301f with CO2 and three slots; without CO2 or slots
    std::string f301Message;
    std::string plain;                        // the data window's workbook of a row with check groups
    std::string toolAt4, tool301f, toolPlain; // oxvina-tool on the fixture home
    std::string toolOutput;
    std::map<std::string, WorkbookCsv> books;
};

void produceEngine(Produced& p) {
    // A template made by a spreadsheet writer: named cells, a total below a list, a second sheet.
    const std::string made = p.dir.file("made.xlsx");
    lxw_workbook* wb = workbook_new(made.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Main");
    lxw_worksheet* ws2 = workbook_add_worksheet(wb, "Report");
    worksheet_write_string(ws, 0, 0, "Header", nullptr);
    worksheet_write_number(ws, 2, 1, 1, nullptr);              // B3
    worksheet_write_formula(ws, 3, 1, "=SUM(B2:B3)", nullptr); // B4
    worksheet_write_formula(ws, 4, 1, "=B4*10", nullptr);      // B5
    worksheet_write_formula(ws2, 0, 0, "=Main!B4+Main!B1", nullptr);
    workbook_define_name(wb, "Header", "=Main!$A$1");
    workbook_define_name(wb, "First", "=Main!$B$2");
    workbook_define_name(wb, "Total", "=Main!$B$4");
    workbook_close(wb);

    TXlsxTemplate book(made);
    book.setText(0, book.requireName("Header").cell, "Filled");
    book.insertRows(0, 3, 2); // rows 3.. move down by 2: B2:B3 grows to B2:B5
    auto first = book.requireName("First");
    book.setNumber(0, {first.cell.row + 1, 2}, 4.5);
    book.setNumber(0, {first.cell.row + 2, 2}, 2);
    book.setNumber(0, {1, 2}, 1000);
    p.engineMade = p.dir.file("made-out.xlsx");
    book.saveAs(p.engineMade);

    writeListTemplate(p.dir.file("mini.xlsx"));
    TXlsxTemplate mini(p.dir.file("mini.xlsx"));
    mini.insertRows(0, 6, 3);
    mini.setNumber(0, {6, 2}, 5);
    mini.setNumber(0, {7, 2}, 0.25);
    p.engineMini = p.dir.file("mini-out.xlsx");
    mini.saveAs(p.engineMini);

    writeTableChartTemplate(p.dir.file("table.xlsx"));
    TXlsxTemplate table(p.dir.file("table.xlsx"));
    table.insertRows(0, 5, 3);
    table.setNumber(0, {15, 2}, 40); // the table's second value, moved down by three rows
    p.engineTable = p.dir.file("table-out.xlsx");
    table.saveAs(p.engineTable);
}

void produceAt4(Produced& p) {
    writeAt4Template(p.dir.file("at4.xlsx"), true);
    writeAt4Template(p.dir.file("single.xlsx"), false);
    const std::string results = p.dir.file("results/at4"); // created on the way
    auto six = TransferRowValues_to_at4(makeAt4Row(6, 15, 6 * 60 + 10), kLongAfter);
    p.at4Message = WriteAt4Workbook(p.dir.file("at4.xlsx"), results, at4Sample("A/B:1", 4), six);
    p.at4Full = results + "/A_B_1_AT4.xlsx";
    auto two = TransferRowValues_to_at4(makeAt4Row(2, 60, 8 * 60), kLongAfter);
    p.at4SingleMessage = WriteAt4Workbook(p.dir.file("single.xlsx"), results, at4Sample("Single", 2), two);
    p.at4Single = results + "/Single_AT4.xlsx";
}

void produce301f(Produced& p) {
    write301fTemplate(p.dir.file("301f.xlsx"));
    p.f301Message = Write301fWorkbook(p.dir.file("301f.xlsx"), p.dir.file("results"), rowWith3Cells());
    p.f301Full = p.dir.file("results/Test_301f_301f.xlsx");

    T301fSource empty = rowWith3Cells();
    empty.name = "A/B";
    empty.withCO2 = false;
    empty.slotTimes.clear();
    empty.slotTemps.clear();
    empty.o2mgl.assign(3, {});
    empty.cells[0].lastO2mgl = kNoReal;
    empty.cells[2].lastO2mgl = kNoReal;
    Write301fWorkbook(p.dir.file("301f.xlsx"), p.dir.file("results"), empty);
    p.f301Empty = p.dir.file("results/A_B_301f.xlsx");
}

void producePlain(Produced& p) {
    TExportOptions o;
    o.decimalComma = true; // workbooks use a point whatever the CSV does
    o.fValue = 2;
    p.plain = p.dir.file("plain.xlsx");
    SaveXLS(exportRowWithGroups(), p.plain, o, kExportNow);
}

void produceTool(Produced& p) {
    const std::string home = makeToolHome(p.dir.file("tool"));
    p.toolAt4 = home + "/results/Sludge_Test_1_AT4.xlsx";
    p.tool301f = home + "/results/Sludge_Test_1_301f.xlsx";
    p.toolPlain = p.dir.file("tool/row-5001.xlsx"); // the reader names its CSV files by the workbook name
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"at4", "5001"}, {"301f", "5001"}, {"export-xlsx", "5001", p.toolPlain}}) {
        std::string out;
        EXPECT_EQ(runTool(home, args, out), 0) << out;
        p.toolOutput += out;
    }
}

// A number as LibreOffice's CSV export shows a cell in the General format.
std::string shown(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// A date cell as LibreOffice's CSV export writes its value (US order, whatever the cell's format).
std::string asDate(TDateTime t) {
    const DateTimeParts d = DecodeDateTime(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", d.month, d.day, d.year, d.hour, d.minute,
                  d.second);
    return buf;
}

// The sheets of a workbook; fails the test when LibreOffice did not convert it.
WorkbookCsv& book(Produced& p, const std::string& path, std::initializer_list<const char*> sheets) {
    auto& b = p.books[path];
    for (const char* s : sheets)
        EXPECT_TRUE(b.count(s)) << "LibreOffice wrote no sheet " << s << " for " << path;
    return b;
}

void templateEngine_filledAndInsertedWorkbooksCompute(Produced& p) {
    auto& a = book(p, p.engineMade, {"Main", "Report"});
    EXPECT_EQ(Field(a["Main"], 1, 1), "Filled");
    EXPECT_EQ(Field(a["Main"], 6, 2), "7.5"); // 4.5 + 2 + 1 over the grown range
    EXPECT_EQ(Field(a["Main"], 7, 2), "75");
    EXPECT_EQ(Field(a["Report"], 1, 1), "1007.5");

    auto& b = book(p, p.engineMini, {"Data", "Sum"});
    EXPECT_EQ(Field(b["Data"], 10, 2), "35.25"); // 10 + 5 + 0.25 + 20
    EXPECT_EQ(Field(b["Data"], 10, 3), "70.5");  // the expanded shared formulas
    EXPECT_EQ(Field(b["Data"], 11, 3), "2");
    EXPECT_EQ(Field(b["Data"], 12, 3), "4");
    EXPECT_EQ(Field(b["Data"], 14, 1), "Note");
    EXPECT_EQ(Field(b["Sum"], 1, 1), "35.25");

    auto& c = book(p, p.engineTable, {"Data"});
    EXPECT_EQ(Field(c["Data"], 1, 5), "41");
    EXPECT_EQ(Field(c["Data"], 13, 2), "Value");
}

void at4_templateFormulasComputeFromTheHourTable(Produced& p) {
    EXPECT_EQ(p.at4Message, "Data [A/B:1] saved to " + p.at4Full);
    auto& a = book(p, p.at4Full, {"AT4", "Print"});
    const auto& s1 = a["AT4"];
    EXPECT_EQ(Field(s1, 1, 2), "A/B:1");
    EXPECT_EQ(Field(s1, 2, 2), "01.03.2026");
    EXPECT_EQ(Field(s1, 3, 2), "Meyer");
    EXPECT_EQ(Field(s1, 4, 2), DateTimeText(kAt4T0));
    EXPECT_EQ(Field(s1, 5, 2), "250.13"); // volumes with at most 2 decimals, as numbers
    EXPECT_EQ(Field(s1, 5, 5), "253.13");
    EXPECT_EQ(Field(s1, 6, 2), "3.5");
    EXPECT_EQ(Field(s1, 6, 3), "99"); // TS 0 leaves the template's value
    EXPECT_EQ(Field(s1, 6, 5), "6.5");
    // 6 h 10 min of 15-minute slots: the last slot at 6 h, so hours 0..6 in four of six columns
    EXPECT_EQ(Field(s1, 10, 2), "100");
    EXPECT_EQ(Field(s1, 15, 2), "130");
    EXPECT_EQ(Field(s1, 15, 5), "430");
    EXPECT_EQ(Field(s1, 16, 2), shown(at4Expected(0, 360))); // the last slot lies on hour 6
    EXPECT_EQ(Field(s1, 17, 2), "");
    EXPECT_EQ(Field(s1, 10, 6), "");
    // The template's formulas against the same sums made here from the hour values.
    double sumColumn2 = 0;
    for (int h = 0; h <= 5; ++h)
        sumColumn2 += at4Expected(1, h * 60);
    EXPECT_EQ(Field(s1, 8, 7), shown(at4Expected(0, 5 * 60) - at4Expected(0, 0))); // =B15-B10
    EXPECT_EQ(Field(s1, 9, 7), shown(sumColumn2));                                 // =SUM(C10:C15)
    EXPECT_EQ(Field(s1, 10, 7), shown(2 * RoundForExport(250.126, -2)));           // =B5*2
    const auto& s2 = a["Print"];
    EXPECT_EQ(Field(s2, 1, 2), DateTimeText(kAt4T0));
    EXPECT_EQ(Field(s2, 2, 2), "20.5");
    EXPECT_EQ(Field(s2, 3, 2), "Meyer");
    EXPECT_EQ(Field(s2, 4, 1), "kept");
}

void at4_templateWithoutSecondSheetGivesACompleteFirstSheet(Produced& p) {
    EXPECT_EQ(p.at4SingleMessage, "Data [Single] saved to " + p.at4Single);
    auto& b = book(p, p.at4Single, {"AT4"});
    EXPECT_EQ(Field(b["AT4"], 1, 2), "Single");
    EXPECT_EQ(Field(b["AT4"], 17, 3), "242"); // hour 7 of column 2
    EXPECT_EQ(Field(b["AT4"], 10, 4), "");    // no third column
    EXPECT_EQ(Field(b["AT4"], 5, 4), "");     // nor its volume
}

void f301_cellListInsertionKeepsTemplateFormulasOnTheirCells(Produced& p) {
    EXPECT_EQ(p.f301Message, "Data [Test 301f] saved to " + p.f301Full);
    auto& a = book(p, p.f301Full, {"Test-Configuration", "O2-RawData", "CO2-RawData"});
    const auto& cfg = a["Test-Configuration"];
    EXPECT_EQ(Field(cfg, 2, 2), "Test 301f");
    EXPECT_EQ(Field(cfg, 3, 2), "first line");
    EXPECT_EQ(Field(cfg, 4, 2), "");
    EXPECT_EQ(Field(cfg, 5, 2), "third line");
    EXPECT_EQ(Field(cfg, 6, 2), "stopped");
    EXPECT_EQ(Field(cfg, 7, 2), DateTimeText(k301fStart));
    EXPECT_EQ(Field(cfg, 10, 2), DateTimeText(k301fStart + 28));
    EXPECT_EQ(Field(cfg, 11, 2), "3");
    // the cell list in rows 14..16, one empty inserted row 17, the template's rows from 18 on
    const char* list[3][5] = {{"5", "250", "7.123", "Blank", "5"},
                              {"6", "250.5", "", "Sample 1", "6"},
                              {"9", "100", "8.5", "Reference", "9"}};
    for (int i = 0; i < 3; ++i)
        for (auto [k, col] : {std::pair{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 8}})
            EXPECT_EQ(Field(cfg, 14 + i, col), list[i][k]) << "cell " << i << " column " << col;
    EXPECT_EQ(Field(cfg, 17, 1), "");
    EXPECT_EQ(Field(cfg, 19, 1), "20");     // =SUM(A14:A18) after the insertion
    EXPECT_EQ(Field(cfg, 19, 3), "7.8115"); // average of the two last values
    EXPECT_EQ(Field(cfg, 21, 1), "footer");
    EXPECT_EQ(Field(cfg, 22, 1), "merged");
    EXPECT_EQ(Field(cfg, 1, 6), "40"); // the name Total moved with its cell

    const auto& o2 = a["O2-RawData"];
    EXPECT_EQ(Field(o2, 3, 2), "5");
    EXPECT_EQ(Field(o2, 3, 3), "6");
    EXPECT_EQ(Field(o2, 3, 4), "9");
    EXPECT_EQ(Field(o2, 3, 5), "Temp [\xC2\xB0"
                               "C]");
    EXPECT_EQ(Field(o2, 4, 1), DateTimeText(k301fStart));
    EXPECT_EQ(Field(o2, 4, 2), "1"); // csvfValue 1 decimal
    EXPECT_EQ(Field(o2, 4, 5), "20.1");
    EXPECT_EQ(Field(o2, 5, 5), ""); // slot without temperature
    EXPECT_EQ(Field(o2, 6, 3), ""); // no value
    EXPECT_EQ(Field(o2, 6, 5), "19.9");
    EXPECT_EQ(Field(o2, 1, 8), "37.5"); // =SUM(B4:D10) of the rounded values
    EXPECT_EQ(Field(o2, 2, 8), "20");   // follows the moved total
    const auto& co2 = a["CO2-RawData"];
    EXPECT_EQ(Field(co2, 3, 4), "9");
    EXPECT_EQ(Field(co2, 6, 3), "3");
}

void f301_rowWithoutSlotsOrCO2WritesHeadersOnly(Produced& p) {
    auto& b = book(p, p.f301Empty, {"O2-RawData", "Test-Configuration", "CO2-RawData"});
    EXPECT_EQ(Field(b["O2-RawData"], 3, 4), "9");
    EXPECT_EQ(Field(b["O2-RawData"], 4, 1), "");
    EXPECT_EQ(Field(b["Test-Configuration"], 14, 3), "");
    EXPECT_EQ(Field(b["Test-Configuration"], 15, 2), "250.5");
    EXPECT_EQ(Field(b["CO2-RawData"], 1, 1), "kept");
    EXPECT_EQ(Field(b["CO2-RawData"], 3, 2), "");
}

void plain_dataWorkbookHasTheLayoutOfTheCsvFile(Produced& p) {
    auto& b = book(p, p.plain, {"Sheet1"});
    const auto& t = b["Sheet1"];
    EXPECT_EQ(Field(t, 1, 1), asDate(kExportNow)); // a date, not a text
    EXPECT_EQ(Field(t, 3, 1), "Name:");
    EXPECT_EQ(Field(t, 3, 2), "Groups");
    EXPECT_EQ(Field(t, 4, 2), "line one");
    EXPECT_EQ(Field(t, 5, 2), "line three");
    EXPECT_EQ(Field(t, 6, 1), "Status:");
    EXPECT_EQ(Field(t, 10, 1), "Stop:");
    EXPECT_EQ(Field(t, 13, 1), "cell#");
    EXPECT_EQ(Field(t, 14, 3), "7.12"); // a point and csvfValue decimals
    EXPECT_EQ(Field(t, 16, 4), "Test B");
    EXPECT_EQ(Field(t, 19, 1), "Cell Mode");
    EXPECT_EQ(Field(t, 20, 1), "Reference");
    EXPECT_EQ(Field(t, 23, 1), "Index");
    EXPECT_EQ(Field(t, 25, 3), "1.5");
    EXPECT_EQ(Field(t, 28, 1), "date/time <> cell#");
    EXPECT_EQ(Field(t, 28, 2), "1 (mg/l O2)");
    EXPECT_EQ(Field(t, 28, 5), "I=1 B(SP)");
    EXPECT_EQ(Field(t, 28, 11), "Ref \xC3\x98");
    EXPECT_EQ(Field(t, 29, 12), "20.1");
    EXPECT_EQ(Field(t, 30, 3), "");  // no value
    EXPECT_EQ(Field(t, 30, 12), ""); // no temperature: field not set
}

// The fixture row: slot k (hourly from 01.03.2026 08:00) has the counters 100k, 20k, 300k, 400k of
// cells 5, 6, 9 and 10 (Tact 3: O2mg = counter / 40; O2mgl = counter x 25 / Vol, Vol 250 except
// 200 for cell 10), a conductivity of 10 - 0.5k mS/cm from 10 (CO2 4.8608k mg) and 20.5 degrees
// except in slot 3.
void tool_at4WorkbookComputesFromTheRowsAmounts(Produced& p) {
    auto& a = book(p, p.toolAt4, {"AT4", "Print"});
    const auto& s1 = a["AT4"];
    EXPECT_EQ(Field(s1, 1, 2), "Sludge/Test:1");
    EXPECT_EQ(Field(s1, 2, 2), "01.03.2026");
    EXPECT_EQ(Field(s1, 3, 2), "Meyer");
    EXPECT_EQ(Field(s1, 4, 2), "01.03.2026 08:00:00");
    for (auto [col, vol] : {std::pair{2, "250"}, {3, "250"}, {4, "250"}, {5, "200"}})
        EXPECT_EQ(Field(s1, 5, col), vol);
    EXPECT_EQ(Field(s1, 6, 2), "99"); // dried matter 0: the template's value stays
    EXPECT_EQ(Field(s1, 6, 4), "3.5");
    // seven slots: six full hours; the data end on hour 6, so lines 0..6 from row 10
    EXPECT_EQ(Field(s1, 10, 2), "2.5");
    EXPECT_EQ(Field(s1, 15, 2), "15");
    EXPECT_EQ(Field(s1, 15, 5), "60");
    EXPECT_EQ(Field(s1, 16, 2), "17.5");
    EXPECT_EQ(Field(s1, 17, 2), "");
    EXPECT_EQ(Field(s1, 8, 7), "12.5"); // =B15-B10
    EXPECT_EQ(Field(s1, 9, 7), "10.5"); // =SUM(C10:C15): 0.5 x (1 + .. + 6)
    EXPECT_EQ(Field(s1, 10, 7), "500"); // =B5*2
    EXPECT_EQ(Field(a["Print"], 1, 2), "01.03.2026 08:00:00");
    EXPECT_EQ(Field(a["Print"], 2, 2), "20.5");
}

void tool_301fWorkbookComputesFromTheRowsConcentrations(Produced& p) {
    auto& a = book(p, p.tool301f, {"Test-Configuration", "O2-RawData", "CO2-RawData"});
    const auto& cfg = a["Test-Configuration"];
    EXPECT_EQ(Field(cfg, 2, 2), "Sludge/Test:1");
    EXPECT_EQ(Field(cfg, 3, 2), "first line");
    EXPECT_EQ(Field(cfg, 5, 2), "third line");
    EXPECT_EQ(Field(cfg, 7, 2), "01.03.2026 08:00:00");
    EXPECT_EQ(Field(cfg, 11, 2), "4");
    // four cells in rows 14..17 with their last concentrations, one inserted row, the total row at 20
    const char* list[4][4] = {{"5", "250", "70", "Reference"},
                              {"6", "250", "14", "Blind"},
                              {"9", "250", "210", "Check A"},
                              {"10", "200", "350", "Check B"}};
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(Field(cfg, 14 + i, c + 1), list[i][c]) << "cell " << i << " column " << c;
    EXPECT_EQ(Field(cfg, 20, 1), "30");  // =SUM(A14:A19): 5 + 6 + 9 + 10
    EXPECT_EQ(Field(cfg, 20, 3), "161"); // average of the last values
    EXPECT_EQ(Field(cfg, 22, 1), "footer");
    EXPECT_EQ(Field(cfg, 1, 6), "60"); // =Total*2
    const auto& o2 = a["O2-RawData"];
    EXPECT_EQ(Field(o2, 3, 5), "10");
    EXPECT_EQ(Field(o2, 3, 6), "Temp [\xC2\xB0"
                               "C]");
    EXPECT_EQ(Field(o2, 4, 1), "01.03.2026 08:00:00");
    EXPECT_EQ(Field(o2, 4, 5), "50");
    EXPECT_EQ(Field(o2, 4, 6), "20.5");
    EXPECT_EQ(Field(o2, 6, 6), ""); // slot 3 without temperature
    EXPECT_EQ(Field(o2, 10, 4), "210");
    EXPECT_EQ(Field(o2, 1, 8), "1176"); // =SUM(B4:D10): 42 x (1 + .. + 7)
    EXPECT_EQ(Field(o2, 2, 8), "30");   // the moved total
    const auto& co2 = a["CO2-RawData"];
    EXPECT_EQ(Field(co2, 1, 1), "kept");
    EXPECT_EQ(Field(co2, 4, 2), "4.8608");
    EXPECT_EQ(Field(co2, 10, 5), "34.0256");
}

void tool_plainWorkbookCarriesTheWorkedNumbers(Produced& p) {
    const auto& t = book(p, p.toolPlain, {"Sheet1"})["Sheet1"];
    int head = 0;
    for (int r = 1; r <= 40 && head == 0; ++r)
        if (Field(t, r, 1) == "date/time <> cell#")
            head = r;
    ASSERT_GT(head, 0);
    EXPECT_EQ(Field(t, head, 2), "5 (mg/l O2)");
    EXPECT_EQ(Field(t, head, 14), "5 (mg CO2)");
    const std::string slot1[] = {asDate(EncodeDate(2026, 3, 1) + EncodeTime(8, 0, 0)),
                                 "10",
                                 "2",
                                 "30",
                                 "50",
                                 "56",
                                 "2800",
                                 "30",
                                 "48",
                                 "1200",
                                 "50",
                                 "10",
                                 "20.5",
                                 "4.8608"};
    for (int c = 1; c <= 14; ++c)
        EXPECT_EQ(Field(t, head + 1, c), slot1[c - 1]) << "column " << c;
    EXPECT_EQ(Field(t, head + 3, 13), ""); // slot 3: no temperature
    EXPECT_EQ(Field(t, head + 7, 11), "350");
}

} // namespace

// CSV files with quotes, separators and non-ASCII texts in the designations read back in LibreOffice
// field by field, whichever quote character and separator the installation uses.
TEST(ReadBack, csvWithAwkwardTexts_readsBackFieldByFieldInLibreOffice) {
    if (auto why = LibreOfficeMissingReason(); !why.empty())
        GTEST_SKIP() << why;
    TRowExport row = exportRowWithGroups();
    row.name = "Sludge \"B\"; 20 \xC2\xB5g/l";
    row.cells[0].designation = "Ref; \"old\" \xC3\x98 5 \xC2\xB0"
                               "C";
    row.cells[1].designation = "it's, Kl\xC3\xA4ranlage";
    row.cells[2].designation = "";
    TempDir dir;
    // One LibreOffice run (it starts slowly) for both files; the comma separator is covered by the
    // field tests of RowExportCsv.
    const struct {
        const char* file;
        std::string D;
    } cases[] = {{"quoted.csv", "\""}, {"noquote.csv", ""}};
    std::vector<std::string> files;
    for (const auto& c : cases) {
        TExportOptions o{c.D, ";", -4, true};
        files.push_back(dir.file(c.file));
        SaveCSV(row, files.back(), o, kExportNow);
    }
    auto tables = ImportCsv(files, ';', '"', dir.file("lo"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(tables.count(dir.file(c.file))) << "LibreOffice did not read " << c.file;
        const CsvTable& t = tables[dir.file(c.file)];
        EXPECT_EQ(Field(t, 3, 1), "Name:");
        EXPECT_EQ(Field(t, 3, 2), row.name);
        EXPECT_EQ(Field(t, 13, 1), "cell#");
        EXPECT_EQ(Field(t, 14, 4), row.cells[0].designation);
        EXPECT_EQ(Field(t, 15, 4), row.cells[1].designation);
        const std::string last = Field(t, 16, 3); // the last value, one field
        EXPECT_TRUE(last == "5,5" || last == "5.5") << last;
        EXPECT_EQ(Field(t, 16, 4), "");
        EXPECT_EQ(Field(t, 16, 5), ""); // nothing split off
        EXPECT_EQ(Field(t, 28, 2), "1 (mg/l O2)");
    }
}

// One LibreOffice run for every workbook; each check names its workbook in a failure.
TEST(ReadBack, workbooks_openAndComputeInLibreOffice) {
    if (auto why = LibreOfficeMissingReason(); !why.empty())
        GTEST_SKIP() << why;
    Produced p;
    produceEngine(p);
    produceAt4(p);
    produce301f(p);
    producePlain(p);
    produceTool(p);
    p.books = ConvertWorkbooks({p.engineMade, p.engineMini, p.engineTable, p.at4Full, p.at4Single, p.f301Full,
                                p.f301Empty, p.plain, p.toolAt4, p.tool301f, p.toolPlain},
                               p.dir.file("lo"));
    {
        SCOPED_TRACE("templateEngine_filledAndInsertedWorkbooksCompute");
        templateEngine_filledAndInsertedWorkbooksCompute(p);
    }
    {
        SCOPED_TRACE("at4_templateFormulasComputeFromTheHourTable");
        at4_templateFormulasComputeFromTheHourTable(p);
    }
    {
        SCOPED_TRACE("at4_templateWithoutSecondSheetGivesACompleteFirstSheet");
        at4_templateWithoutSecondSheetGivesACompleteFirstSheet(p);
    }
    {
        SCOPED_TRACE("f301_cellListInsertionKeepsTemplateFormulasOnTheirCells");
        f301_cellListInsertionKeepsTemplateFormulasOnTheirCells(p);
    }
    {
        SCOPED_TRACE("f301_rowWithoutSlotsOrCO2WritesHeadersOnly");
        f301_rowWithoutSlotsOrCO2WritesHeadersOnly(p);
    }
    {
        SCOPED_TRACE("plain_dataWorkbookHasTheLayoutOfTheCsvFile");
        plain_dataWorkbookHasTheLayoutOfTheCsvFile(p);
    }
    {
        SCOPED_TRACE("tool_at4WorkbookComputesFromTheRowsAmounts");
        tool_at4WorkbookComputesFromTheRowsAmounts(p);
    }
    {
        SCOPED_TRACE("tool_301fWorkbookComputesFromTheRowsConcentrations");
        tool_301fWorkbookComputesFromTheRowsConcentrations(p);
    }
    {
        SCOPED_TRACE("tool_plainWorkbookCarriesTheWorkedNumbers");
        tool_plainWorkbookCarriesTheWorkedNumbers(p);
    }
}
