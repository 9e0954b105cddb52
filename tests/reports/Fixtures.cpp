// Templates and rows shared by the tests of this module.
#include "Fixtures.h"

#include "DateTimeMath.h"
#include "MiniXlsx.h"
#include "NumTools.h"

#include <sys/wait.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <filesystem>

namespace oxv::test {

// The sheet XML is written by hand and refers to cells in formulas, a merge, a conditional format,
// a validation and an extension list, so a change of rows has to keep all of them in step. The
// stored results agree with the formulas: B7 is 10 + 20 = 30 and C7 is 30 * 2 = 60. C8 and C9 hold
// only the group number si 0 and take their formula from C7, moved down with the row, so C9 means
// B9*2 = 4.
void writeListTemplate(const std::string& path) {
    oxv::test::MiniSheet data{
        "Data",
        "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t>Cell</t></is></c></row>"
        "<row r=\"5\" ht=\"20\" customHeight=\"1\"><c r=\"A5\" s=\"2\"><v>1</v></c><c r=\"B5\" "
        "s=\"3\"><v>10</v></c></row>"
        "<row r=\"6\"><c r=\"A6\"><v>2</v></c><c r=\"B6\"><v>20</v></c></row>"
        "<row r=\"7\"><c r=\"B7\"><f>SUM(B5:B6)</f><v>30</v></c>"
        "<c r=\"C7\"><f t=\"shared\" ref=\"C7:C9\" si=\"0\">B7*2</f><v>60</v></c></row>"
        "<row r=\"8\"><c r=\"B8\"><v>1</v></c><c r=\"C8\"><f t=\"shared\" si=\"0\"/><v>2</v></c></row>"
        "<row r=\"9\"><c r=\"B9\"><v>2</v></c><c r=\"C9\"><f t=\"shared\" si=\"0\"/><v>4</v></c></row>"
        "<row r=\"11\"><c r=\"A11\" t=\"inlineStr\"><is><t>Note</t></is></c></row>",
        "<dimension ref=\"A4:C11\"/>",
        "<mergeCells count=\"1\"><mergeCell ref=\"A11:C11\"/></mergeCells>"
        "<conditionalFormatting sqref=\"B5:B6\"><cfRule type=\"expression\" "
        "priority=\"1\"><formula>B5&gt;B$7</formula></cfRule></conditionalFormatting>"
        "<dataValidations count=\"1\"><dataValidation type=\"whole\" "
        "sqref=\"A5:A6\"><formula1>0</formula1><formula2>A7</formula2></dataValidation></dataValidations>"
        "<rowBreaks count=\"2\" manualBreakCount=\"2\"><brk id=\"4\" max=\"16383\" man=\"1\"/><brk id=\"9\" "
        "max=\"16383\" man=\"1\"/></rowBreaks>"
        "<extLst><ext uri=\"{78C0D931-6437-407d-A8EE-F0AAD7539E65}\" "
        "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\">"
        "<x14:conditionalFormattings><x14:conditionalFormatting "
        "xmlns:xm=\"http://schemas.microsoft.com/office/excel/2006/main\">"
        "<x14:cfRule type=\"expression\" priority=\"2\" "
        "id=\"{00000000-0000-0000-0000-000000000001}\"><xm:f>$A$9&gt;0</xm:f></x14:cfRule>"
        "<xm:sqref>A5:A6 "
        "C9</xm:sqref></x14:conditionalFormatting></x14:conditionalFormattings></ext></extLst>"};
    // Data!B4 has no cell and counts as 0, so the stored result is 30 + 0 = 30.
    oxv::test::MiniSheet sum{"Sum", "<row r=\"1\"><c r=\"A1\"><f>Data!B7+Data!B4</f><v>30</v></c></row>", "",
                             ""};
    // localSheetId counts the sheets from 0 in workbook order, so the print area belongs to "Data"
    // only while data comes first in the list. The other two names have no sheet id and hold for
    // the whole workbook.
    oxv::test::WriteMiniXlsx(
        path, {data, sum},
        "<definedName name=\"Total\">Data!$B$7</definedName>"
        "<definedName name=\"Header\">Data!$A$4</definedName>"
        "<definedName name=\"_xlnm.Print_Area\" localSheetId=\"0\">Data!$A$4:$C$11</definedName>",
        true);
}

// libxlsxwriter counts rows and columns from 0, so the range 9, 1 to 11, 2 is B10:C12. Row 10
// takes the headers from the column options, which leaves rows 11 and 12 for data.
void writeTableChartTemplate(const std::string& path) {
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Data");
    char valueHeader[] = "Value";
    char noteHeader[] = "Note";
    lxw_table_column value{};
    value.header = valueHeader;
    lxw_table_column note{};
    note.header = noteHeader;
    // The library reads the column list up to the null pointer, so the terminator has to stay
    // last.
    lxw_table_column* columns[] = {&value, &note, nullptr};
    lxw_table_options options{};
    options.columns = columns;
    worksheet_add_table(ws, 9, 1, 11, 2, &options);
    worksheet_write_number(ws, 10, 1, 1, nullptr);
    worksheet_write_number(ws, 11, 1, 2, nullptr);
    worksheet_write_formula(ws, 0, 4, "=SUM(B11:B12)", nullptr);
    lxw_chart* chart = workbook_add_chart(wb, LXW_CHART_LINE);
    // Without a category range the two points are numbered 1 and 2 along the axis.
    chart_add_series(chart, nullptr, "=Data!$B$11:$B$12");
    worksheet_insert_chart(ws, 19, 0, chart);
    workbook_close(wb);
}

// Starting five seconds past eight puts every full hour of the test five seconds after the clock
// hour. The extern declaration in the header gives this constant external linkage; a plain const
// would be visible in this file only.
const TDateTime kAt4T0 = EncodeDate(2026, 3, 2) + EncodeTime(8, 0, 5);
// TDateTime counts in days, and a day has 1440 minutes.
constexpr double kMinute = 1.0 / 1440.0;

// A row with slots every `interval` minutes over `spanMinutes`; cell c has the value
// (c + 1) * 100 + minutes / 10 at each slot, so interpolated values are easy to predict.
TAt4Source makeAt4Row(int cells, double interval, double spanMinutes) {
    TAt4Source row;
    row.rowName = "Sludge";
    row.cellValues.resize(static_cast<size_t>(cells));
    // The small tolerance keeps the last slot when the summed steps round to just above the span.
    // A span that is no multiple of the interval ends early: 60 over 359 minutes has its last slot
    // at 300. A span of 0 gives one slot, and the interval must be positive or the loop does not
    // end.
    for (double m = 0; m <= spanMinutes + 1e-9; m += interval) {
        row.slotTimes.push_back(kAt4T0 + m * kMinute);
        for (int c = 0; c < cells; ++c)
            row.cellValues[static_cast<size_t>(c)].push_back((c + 1) * 100 + m / 10);
    }
    return row;
}

// Has to stay the same formula as in makeAt4Row. It is linear in the minutes, so a value
// interpolated between two slots fits it as well: column 0 has 128 at 280 minutes and 132 at 320,
// and halfway at 300 minutes it has 130.
double at4Expected(int column, double minutes) {
    return (column + 1) * 100 + minutes / 10;
}

// Serves as a current time 400 days after the start, so rows of some hundred hours end before it
// and are not cut. It must stay below kAt4T0, because constants of one file are initialized in the
// order of their definition.
const TDateTime kLongAfter = kAt4T0 + 400;

// An AT4 template: sheet 1 with the named cells, template values in the dried-matter fields and
// formulas over the hour table; optionally sheet 2 with the print names.
void writeAt4Template(const std::string& path, bool withPrintSheet) {
    // The formulas get 0 as their stored result, since libxlsxwriter does not calculate; the real
    // values appear only after a recalculation.
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "AT4");
    for (int c = 1; c <= 4; ++c)
        worksheet_write_number(ws, 5, static_cast<lxw_col_t>(c), 99, nullptr); // row 6
    worksheet_write_formula(ws, 7, 6, "=B15-B10", nullptr);      // G8: uptake hour 0..5 of column 1
    worksheet_write_formula(ws, 8, 6, "=SUM(C10:C15)", nullptr); // G9
    worksheet_write_formula(ws, 9, 6, "=B5*2", nullptr);         // G10: from the volume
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

TAt4Sample at4Sample(const std::string& name, int columns) {
    // The values are assigned by position, so they depend on the field order of TAt4Sample. The
    // empty braces at the end leave the lists empty for the loop to fill.
    TAt4Sample s{name, "01.03.2026", "20.5", "Meyer", kAt4T0, {}, {}, {}};
    for (int c = 0; c < columns; ++c) {
        s.vol.push_back(250.126 + c);
        // Index 1 is the second column. Three columns give 3.5, 0 and 5.5.
        s.ts.push_back(c == 1 ? 0 : 3.5 + c);
    }
    return s;
}

// A 301f template: the description and a one-line cell list with a total below it on
// "Test-Configuration", raw tables at row 3 of the two raw-data sheets, and formulas that
// reach across sheets.
void write301fTemplate(const std::string& path, bool withCO2Sheet) {
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* o2 = workbook_add_worksheet(wb, "O2-RawData");
    // Stays null without the sheet; the text and the name CO2_Raw below are then left out too, as
    // a name must not point to a sheet that does not exist.
    lxw_worksheet* co2 = withCO2Sheet ? workbook_add_worksheet(wb, "CO2-RawData") : nullptr;
    lxw_worksheet* cfg = workbook_add_worksheet(wb, "Test-Configuration");
    worksheet_write_formula(o2, 0, 7, "=SUM(B4:D10)", nullptr);              // H1
    // The apostrophes are required because the sheet name contains a hyphen.
    worksheet_write_formula(o2, 1, 7, "='Test-Configuration'!A16", nullptr); // H2: the cell-number total
    if (co2)
        worksheet_write_string(co2, 0, 0, "kept", nullptr);
    worksheet_write_string(cfg, 12, 0, "Cell", nullptr);               // A13: list header
    // Only rows 14 and 15 lie between the list header and this total, so the three cells of
    // rowWith3Cells, listed from row 14 on, would reach row 16 and need extra rows.
    worksheet_write_formula(cfg, 15, 0, "=SUM(A14:A15)", nullptr);     // A16: total of cell numbers
    worksheet_write_formula(cfg, 15, 2, "=AVERAGE(C14:C15)", nullptr); // C16
    worksheet_write_string(cfg, 17, 0, "footer", nullptr);             // A18
    worksheet_merge_range(cfg, 18, 0, 18, 2, "merged", nullptr);       // A19:C19
    // Refers to A16 through the name Total alone, so its result is right only if the name follows
    // when the total moves.
    worksheet_write_formula(cfg, 0, 5, "=Total*2", nullptr);           // F1 over a moved name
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
    if (co2)
        workbook_define_name(wb, "CO2_Raw", "='CO2-RawData'!$A$3");
    workbook_close(wb);
}

const TDateTime k301fStart = EncodeDate(2026, 4, 1) + EncodeTime(9, 0, 0);

T301fSource rowWith3Cells() {
    T301fSource r;
    r.name = "Test 301f";
    r.comment = {"first line", "", "third line"};
    r.stateText = "stopped";
    r.durationText = "28 d";
    r.intervalText = "1 h";
    r.start = k301fStart;
    r.stop = k301fStart + 28;
    // The cell numbers have a gap, so a number cannot stand in for the position in the list.
    r.cells = {{5, 250, 7.1234, "Blank"}, {6, 250.5, kNoReal, "Sample 1"}, {9, 100, 8.5, "Reference"}};
    // The divisor is a floating-point number because an integer division would put all three slots
    // at the start.
    for (int s = 0; s < 3; ++s)
        r.slotTimes.push_back(k301fStart + s / 24.0);
    r.slotTemps = {201, kNoInt, 199};
    // Both value tables are three by three, so mixed-up cell and slot indexes show in the values
    // but not in the sizes.
    r.o2mgl = {{1.04, 2.0, 3.0}, {10, 20, kNoReal}, {0.5, 0.5, 0.5}};
    r.withCO2 = true;
    r.co2mg = {{0.1, 0.2, 0.3}, {1, 2, 3}, {0, 0, 0}};
    r.decimals = 1;
    // The literal is split because C is a hex digit and would otherwise be read as part of the
    // escape before it.
    r.degreeText = "\xC2\xB0"
                   "C";
    return r;
}

} // namespace oxv::test

namespace oxv::test {

const TDateTime kExportStart = EncodeDate(2026, 5, 4) + EncodeTime(10, 0, 0);
// Two and a half hours after the stop time that exportRowWithGroups sets, which is 9 May at 10:00.
const TDateTime kExportNow = EncodeDate(2026, 5, 9) + EncodeTime(12, 30, 0);

TRowExport exportRowWithGroups() {
    TRowExport r;
    r.name = "Groups";
    r.comment = {"line one", "", "line three"};
    r.stateText = "running";
    r.durationText = "5 d";
    r.intervalText = "1 h";
    r.start = kExportStart;
    r.stop = kExportStart + 5;
    r.specialCellMode = true;
    r.cells = {{1, 250, 4.5, 7.1234, "Reference"}, {2, 250, 5, 6, "Test A"}, {3, 250, 5.5, 5.5, "Test B"}};
    r.modeNames = {"Normal", "Check", "Blind", "Reference"};
    r.referenceCells = "1";
    r.blindCells = "";
    // The last field names the cell of each index, 2 and 3; groupIndexes below repeats the index
    // numbers 1 and 2 and has to match them.
    r.indexes = {{1, true, 0.5, 1.25, "2"}, {2, true, 0.6, 1.5, "3"}};
    r.groupIndexes = {1, 2};
    r.slotTimes = {kExportStart, kExportStart + 1.0 / 24};
    r.slotTemps = {201, kNoInt};
    // One inner list for each of the three cells, in the order of r.cells, with one value for each
    // of the two slots.
    r.o2 = {{1, 1.1}, {2, kNoReal}, {3, 3.3}};
    r.groups = {{{10, 20, 30}, {12, 22, 32}}, {{11, 21, 31}, {13, 23, 33}}};
    r.refMean = {1.5, 1.6};
    return r;
}

TRow markedRow(int slots, int pendingFrom, int lostFrom) {
    TRow row;
    row.isTemplate = true; // keeps the cell model out of it
    row.Name = "Marked";
    row.Tact = 30;
    row.State = 6;
    row.Start = kExportStart;
    // Slot k lies k - 1 hours after the start, so the stop falls one hour after the last slot:
    // five slots end at hour 4 and the row stops at hour 5.
    row.Stop = kExportStart + slots / 24.0;
    row.AddCell(1, "sludge A", 250, 0, 0, kNoReal, kNoReal, kNoReal);
    row.AddCell(2, "sludge B", 250, 0, 0, kNoReal, kNoReal, kNoReal);
    row.AllocRTV();
    for (int k = 1; k <= slots; ++k) {
        const int s = row.appendSlot();
        row.RTV[static_cast<size_t>(s)] = {kExportStart + (k - 1) / 24.0, 205};
        // RowCells is addressed from 1 here, so the index equals the cell number. Cell 2 has 10 *
        // 2 * 3 = 60 at slot 3.
        for (int i = 1; i <= 2; ++i)
            row.RowCells[static_cast<size_t>(i)].Values[static_cast<size_t>(s)].O2 = 10 * i * k;
    }
    // Reads RTV by slot number, which relies on appendSlot returning 1, 2, 3 in turn, and k must
    // not exceed `slots`. For slot 3, two hours after the start, the mark lies at one and a half
    // hours, so slots 1 and 2 come before it and slot 3 after.
    auto before = [&](int k) { return row.RTV[static_cast<size_t>(k)].t - 0.5 / 24; };
    if (pendingFrom > 0)
        row.RowCells[2].IncompleteSince = before(pendingFrom);
    if (lostFrom > 0)
        row.RowCells[2].LostSince = before(lostFrom);
    return row;
}

} // namespace oxv::test

namespace oxv::test {

std::string makeToolHome(const std::string& dir) {
    namespace fs = std::filesystem;
    const std::string home = dir + "/home";
    // The recursive copy creates "home" itself but not its parent, so `dir` has to exist first.
    // Files already present in the target make the copy throw, so each call needs a fresh folder.
    fs::create_directories(dir);
    fs::copy(std::string(OXV_TEST_DATA_DIR) + "/home", home, fs::copy_options::recursive);
    // The workbook writer creates no folders, so this has to come before the two templates. It
    // does no harm if the copied data already contain the folder.
    fs::create_directories(home + "/templates");
    writeAt4Template(home + "/templates/AT4.xlsx", true);
    write301fTemplate(home + "/templates/301f.xlsx");
    return home;
}

int runTool(const std::string& home, const std::vector<std::string>& args, std::string& output) {
    // Single quotes keep every argument whole (the test paths hold no quote).
    auto quoted = [](const std::string& s) { return "'" + s + "'"; };
    std::string cmd = quoted(OXV_TOOL) + " --home " + quoted(home);
    for (const std::string& a : args)
        cmd += " " + quoted(a);
    // popen passes on standard output only, so the error stream is joined to it in the shell.
    cmd += " 2>&1";
    output.clear();
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    char buf[4096];
    // Reads until the tool closes its output. Closing the pipe earlier could break off a tool that
    // is still writing.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        output.append(buf, n);
    const int status = ::pclose(p);
    // The status comes from the shell, which passes on the tool's exit status and gives 127 if it
    // cannot find the tool. The result is -1 if the shell did not end normally, the same as when
    // popen fails.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace oxv::test
