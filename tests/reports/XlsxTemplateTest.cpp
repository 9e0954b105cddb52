/*
 * Drives TXlsxTemplate with small workbooks in a temporary folder and checks the XML that results.
 * A typical test writes a template, loads it, sets cells or inserts rows, then reads a part either
 * from memory with partText or from the saved archive with ZipPart. Sheets are addressed by a
 * zero-based index, while rows and columns count from 1 with the row first, so {2, 4} is D2. Most
 * checks search for literal XML fragments, so attribute order and number spelling matter to them.
 */
#include "XlsxTemplate.h"
#include "MiniXlsx.h"
#include "TempDir.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

using namespace oxv::xlsx;
using oxv::test::TempDir;
using namespace oxv::test;

namespace {

// Turns a refusal into its message so that a test can search it. Only TXlsxError is caught, so
// another exception type escapes and fails the test. When nothing is thrown, the fixed text comes
// back; it holds none of the fragments searched for, so a missing refusal fails too.
std::string errorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const TXlsxError& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST(XlsxTemplate, legacyOrUnreadableTemplates_areRefusedWithAClearMessage) {
    TempDir dir;
    const std::string ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 rest", 13);
    oxv::test::writeFile(dir.file("old.xlsx"), ole);
    // The first file is recognised by its leading bytes despite its .xlsx name, this one by its
    // name alone, in capitals and with other content.
    oxv::test::writeFile(dir.file("named.XLS"), "PK whatever");
    for (const char* name : {"old.xlsx", "named.XLS"}) {
        std::string msg = errorOf([&] { TXlsxTemplate t(dir.file(name)); });
        EXPECT_NE(msg.find("legacy .xls"), std::string::npos) << msg;
        EXPECT_NE(msg.find("soffice --headless --convert-to xlsx"), std::string::npos) << msg;
        EXPECT_NE(msg.find(dir.file(name)), std::string::npos) << msg;
    }
    EXPECT_NE(errorOf([&] { TXlsxTemplate t(dir.file("missing.xlsx")); }).find("cannot be opened"),
              std::string::npos);
    oxv::test::writeFile(dir.file("text.xlsx"), "not a zip");
    EXPECT_NE(errorOf([&] { TXlsxTemplate t(dir.file("text.xlsx")); }).find("not an .xlsx"),
              std::string::npos);
}

// A template whose part cannot be unpacked (damaged compressed data) is refused with the part's
// name, read while the archive is still open (never from freed memory).
TEST(XlsxTemplate, damagedPart_refusedNamingThePart) {
    const std::string path = std::string(OXV_TEST_DATA_DIR) + "/damaged/part-unreadable.xlsx";
    EXPECT_EQ(errorOf([&] { TXlsxTemplate t(path); }),
              "Template [" + path + "]: part [xl/worksheets/sheet1.xml] cannot be read.");
}

// A damaged sheet whose row number is the largest integer: inserting rows above it is refused
// with a message, never a row number that overflows.
TEST(XlsxTemplate, rowNumberBeyondTheSheet_insertRefused) {
    const std::string path = std::string(OXV_TEST_DATA_DIR) + "/damaged/row-number-beyond-sheet.xlsx";
    // Loading has to accept the damaged row number, since an exception here would escape and fail
    // the test; only the insertion is refused.
    TXlsxTemplate t(path);
    EXPECT_NE(errorOf([&] { t.insertRows(0, 4, 2); }).find("would push cells off sheet"), std::string::npos);
}

TEST(XlsxTemplate, definedNames_localWinsOverGlobalAndMissingNamesAreReported) {
    TempDir dir;
    // localSheetId counts sheets from zero, so 1 ties the second Start to 'Two Words'.
    oxv::test::WriteMiniXlsx(dir.file("t.xlsx"), {{"One", "", "", ""}, {"Two Words", "", "", ""}},
                             "<definedName name=\"Start\">One!$B$2</definedName>"
                             "<definedName name=\"Start\" localSheetId=\"1\">'Two Words'!$C$5</definedName>"
                             "<definedName name=\"Area\">One!$A$1:$A$4</definedName>",
                             false);
    TXlsxTemplate t(dir.file("t.xlsx"));
    ASSERT_EQ(t.sheetCount(), 2);
    // The lookup ignores case, and without a sheet index it returns the workbook-wide name even
    // though a local one exists.
    auto global = t.findName("start");
    ASSERT_TRUE(global);
    EXPECT_EQ(global->sheet, 0);
    EXPECT_EQ(global->cell, (TCellRef{2, 2}));
    auto local = t.findName("Start", 1);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->sheet, 1);
    EXPECT_EQ(local->cell, (TCellRef{5, 3}));
    // Area covers four cells, A1 to A4, so it cannot serve as a target cell and counts as not
    // found.
    EXPECT_FALSE(t.findName("Area"));
    EXPECT_EQ(errorOf([&] { t.requireName("RowName"); }),
              "Name [RowName] not found in template (or not a single cell).");
}

TEST(XlsxTemplate, writingCells_keepsStyleAndDropsFormulaAndStaleValue) {
    TempDir dir;
    oxv::test::WriteMiniXlsx(dir.file("t.xlsx"),
                             {{"S",
                               "<row r=\"2\"><c r=\"B2\" s=\"3\"><f>A1*2</f><v>4</v></c><c r=\"D2\" s=\"4\" "
                               "t=\"s\"><v>0</v></c></row>",
                               "", ""}},
                             "", false);
    TXlsxTemplate t(dir.file("t.xlsx"));
    // B2 held a formula with a cached 4. Both must go, or a recalculation would replace the number
    // just written; style index 3 stays.
    t.setNumber(0, {2, 2}, 2.5);
    // D2 pointed into the shared strings with t="s". The new text is stored in the cell itself, so
    // the type becomes inlineStr, and xml:space keeps the outer blanks.
    t.setText(0, {2, 4}, " a<b ");
    t.setNumber(0, {2, 3}, -0.125); // new cell between two existing ones
    t.setNumber(0, {1, 1}, 1e-7);   // new row before the first one
    t.clearValue(0, {9, 9});        // nothing there: nothing happens
    std::string xml = t.partText("xl/worksheets/sheet1.xml");
    EXPECT_NE(xml.find("<row r=\"1\"><c r=\"A1\"><v>1e-07</v></c></row><row r=\"2\">"), std::string::npos)
        << xml;
    // Cells stand in column order, so C2 goes between B2 and D2. It has no s attribute because it
    // is new, while its neighbours keep 3 and 4.
    EXPECT_NE(
        xml.find("<c r=\"B2\" s=\"3\"><v>2.5</v></c><c r=\"C2\"><v>-0.125</v></c>"
                 "<c r=\"D2\" s=\"4\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> a&lt;b </t></is></c>"),
        std::string::npos)
        << xml;
}

// Long tables of new rows are given to the archive piece by piece as it compresses them: the saved
// sheet holds exactly the text the filled sheet has, with runs of new rows before, between and after
// the template's own rows, many pieces long, texts escaped.
TEST(XlsxTemplate, savedSheetWithLongNewTables_isTheFilledSheetsText) {
    TempDir dir;
    oxv::test::WriteMiniXlsx(dir.file("t.xlsx"),
                             {{"Raw",
                               "<row r=\"5\"><c r=\"A5\" s=\"1\"><v>5</v></c></row>"
                               "<row r=\"900\"><c r=\"B900\"><v>9</v></c></row>",
                               "", ""},
                              {"Other", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", "", ""}},
                             "", false);
    for (bool withRows : {true, false}) {
        TXlsxTemplate t(dir.file("t.xlsx"));
        if (withRows)
            for (int r = 1; r <= 2000; ++r) {
                // Rows 5 and 900 exist in the template and split the new ones into the runs 1 to
                // 4, 6 to 899 and 901 to 2000.
                if (r == 5 || r == 900)
                    continue;
                t.setText(0, {r, 1}, "12.03.2026 <" + std::to_string(r) + "> & more");
                for (int c = 2; c <= 7; ++c)
                    t.setNumber(0, {r, c}, r * 0.001 + c);
            }
        t.setNumber(1, {1, 2}, 3);
        t.saveAs(dir.file("out.xlsx"));
        for (const char* part : {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"}) {
            const std::string saved = oxv::test::ZipPart(dir.file("out.xlsx"), part);
            EXPECT_EQ(saved, t.partText(part)) << part << (withRows ? " with new rows" : "");
            // Two empty texts would be equal as well, so the comparison above needs this check.
            EXPECT_FALSE(saved.empty()) << part;
        }
        const std::string raw = oxv::test::ZipPart(dir.file("out.xlsx"), "xl/worksheets/sheet1.xml");
        if (withRows) {
            EXPECT_NE(raw.find("<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t "
                               "xml:space=\"preserve\">12.03.2026 &lt;4&gt; &amp; more</t>"),
                      std::string::npos);
            // Every row once, in order, with its last cell.
            std::size_t at = 0;
            for (int r = 1; r <= 2000; ++r) {
                // The closing quote in the pattern keeps row 1 from matching row 10, and searching
                // on from the previous hit makes a row that is out of order fail.
                const std::size_t next = raw.find("<row r=\"" + std::to_string(r) + "\"", at);
                ASSERT_NE(next, std::string::npos) << "row " << r;
                if (r != 5 && r != 900) {
                    const std::string last = "<c r=\"G" + std::to_string(r) + "\">";
                    // If the cell is missing, find returns npos, the largest size_t, so the
                    // comparison fails just as it does for a cell beyond the end of its row.
                    EXPECT_LT(raw.find(last, next), raw.find("</row>", next)) << "row " << r;
                }
                at = next + 1;
            }
            EXPECT_EQ(raw.find("<row r=\"2001\""), std::string::npos);
        }
    }
}

// A table made while the workbook is saved: its rows written as set cells would be (texts made fit
// for a cell and escaped, numbers, empty columns left out, the columns' styles, the highlight), in
// their place among the template's rows; refused where the template or a set cell has a row, and
// nothing may be set in it or inserted above it afterwards.
TEST(XlsxTemplate, tableRowsMadeAtTheSave_areWhatSetCellsWouldBe_andRefusedWhereRowsExist) {
    TempDir dir;
    oxv::test::WriteMiniXlsx(
        dir.file("t.xlsx"),
        {{"Raw", "<row r=\"2\"><c r=\"A2\"><v>2</v></c></row><row r=\"50\"><c r=\"A50\"><v>50</v></c></row>",
          "", ""}},
        "", false);
    using Cell = TXlsxTemplate::TTableCell;
    // Gives the cells of one row and serves both ways of writing, so a difference between the two
    // files comes from the writing alone. Column 3 is never given, and column 2 is left out when
    // the row number divides by 3: row 9 has only A and D, while row 10 has A, a highlighted B
    // with 5, and D with -10. The control character in the text is one that XML does not allow.
    auto cellsOf = [](int r, std::vector<Cell>& out) {
        out.push_back({1, true, 0, "t" + std::to_string(r) + std::string("\x01<&"), false});
        if (r % 3)
            out.push_back({2, false, r * 0.5, {}, r == 10});
        out.push_back({4, false, -r * 1.0, {}, false});
    };
    {
        // The same cells set one by one: the reference.
        TXlsxTemplate byCells(dir.file("t.xlsx"));
        for (int r = 3; r <= 40; ++r) {
            std::vector<Cell> cells;
            cellsOf(r, cells);
            for (const Cell& c : cells) {
                if (c.isText)
                    byCells.setText(0, {r, c.col}, c.text);
                else
                    byCells.setNumber(0, {r, c.col}, c.number);
                if (c.highlight)
                    byCells.highlightCell(0, {r, c.col});
            }
        }
        byCells.saveAs(dir.file("cells.xlsx"));
        TXlsxTemplate byTable(dir.file("t.xlsx"));
        ASSERT_TRUE(byTable.setTableRows(0, 3, 40, 1, 4, true, cellsOf));
        byTable.saveAs(dir.file("table.xlsx"));
        const std::string part = "xl/worksheets/sheet1.xml";
        const std::string cells = oxv::test::ZipPart(dir.file("cells.xlsx"), part);
        EXPECT_EQ(oxv::test::ZipPart(dir.file("table.xlsx"), part), cells);
        EXPECT_NE(cells.find("<row r=\"40\">"), std::string::npos);
        EXPECT_EQ(oxv::test::ReadStoredCell(dir.file("table.xlsx"), part, "B10").fill, kHighlightRgb);
        // Reading the cell back undoes the XML escapes, while the control character has become a
        // space for good.
        EXPECT_EQ(oxv::test::ReadStoredCell(dir.file("table.xlsx"), part, "A7").value, "t7 <&");
    }
    // Ranges that setTableRows must turn down. 1 to 10 contains template row 2, 50 to 60 starts on
    // template row 50, and 60 to 70 is free in the template but gets a cell in row 65 first. 40 to
    // 30 touches no existing row and fails only for its order.
    const struct {
        const char* name;
        int first, last;
        bool setBefore;
    } refused[] = {
        {"a template row inside", 1, 10, false},
        {"the template's last row", 50, 60, false},
        {"a cell set there", 60, 70, true},
        {"backwards", 40, 30, false},
    };
    for (const auto& c : refused) {
        TXlsxTemplate t(dir.file("t.xlsx"));
        if (c.setBefore)
            t.setNumber(0, {65, 1}, 1);
        EXPECT_FALSE(t.setTableRows(0, c.first, c.last, 1, 4, false, cellsOf)) << c.name;
    }
    TXlsxTemplate t(dir.file("t.xlsx"));
    ASSERT_TRUE(t.setTableRows(0, 100, 200, 1, 4, false, cellsOf));
    EXPECT_FALSE(t.setTableRows(0, 150, 250, 1, 4, false, cellsOf)) << "overlapping tables";
    EXPECT_THROW(t.setNumber(0, {120, 2}, 1), TXlsxError);
    // Row 10 lies outside the table, but inserting there would move the table's rows 100 to 200.
    EXPECT_THROW(t.insertRows(0, 10, 2), TXlsxError);
    t.setNumber(0, {201, 2}, 1); // below the table: fine
}

// LibreOffice at its default setting keeps cached results of an .xlsx: the saved workbook must
// hold none, on the filled sheet and on sheets the filling never touched.
TEST(XlsxTemplate, savedWorkbook_keepsFormulasButNoCachedResultsOnAnySheet) {
    TempDir dir;
    // The formulas cover cached results of several types: string, number, error and boolean. B3
    // holds 7 without a formula, so it is data and has to survive.
    oxv::test::WriteMiniXlsx(
        dir.file("t.xlsx"),
        {{"Filled",
          "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" "
          "t=\"str\"><f>IF(A1&gt;0,\"yes\",\"no\")</f><v>no</v></c>"
          "<c r=\"C1\" s=\"2\"><f>A1*2</f><v>0</v></c><c r=\"D1\" "
          "t=\"e\"><f>1/A1</f><v>#DIV/0!</v></c></row>",
          "", ""},
         {"Untouched",
          "<row r=\"3\"><c r=\"A3\" t=\"b\"><f>Filled!A1=1</f><v>0</v></c><c r=\"B3\"><v>7</v></c></row>", "",
          ""}},
        "", false);
    TXlsxTemplate t(dir.file("t.xlsx"));
    t.setNumber(0, {1, 1}, 5);
    t.saveAs(dir.file("out.xlsx"));
    const std::string s1 = oxv::test::ZipPart(dir.file("out.xlsx"), "xl/worksheets/sheet1.xml");
    // The t attribute describes the cached value and goes with it; s on C1 is formatting and
    // stays.
    EXPECT_NE(s1.find("<c r=\"A1\"><v>5</v></c><c r=\"B1\"><f>IF(A1&gt;0,\"yes\",\"no\")</f></c>"
                      "<c r=\"C1\" s=\"2\"><f>A1*2</f></c><c r=\"D1\"><f>1/A1</f></c>"),
              std::string::npos)
        << s1;
    const std::string s2 = oxv::test::ZipPart(dir.file("out.xlsx"), "xl/worksheets/sheet2.xml");
    EXPECT_NE(s2.find("<c r=\"A3\"><f>Filled!A1=1</f></c><c r=\"B3\"><v>7</v></c>"), std::string::npos) << s2;
}

TEST(XlsxTemplate, textsThatXmlCannotHold_areMadeValid) {
    TempDir dir;
    oxv::test::WriteMiniXlsx(dir.file("t.xlsx"), {{"S", "", "", ""}}, "", false);
    TXlsxTemplate t(dir.file("t.xlsx"));
    // Each input with the text expected in the sheet. Tab, line feed and valid UTF-8 pass
    // unchanged, a control character becomes a space, and a byte that belongs to no valid
    // character becomes U+FFFD, written EF BF BD. The sequence cut after two bytes therefore gives
    // two of them, and the three bytes of the surrogate give three.
    const struct {
        std::string in, out;
    } cases[] = {
        {"tab\tand\nline", "tab\tand\nline"},
        {"bell\x07", "bell "},
        {"\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80"}, // ä € 😀
        {"latin1 \xE4!", "latin1 \xEF\xBF\xBD!"},
        {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        t.setText(0, {1, 1}, c.in);
        std::string xml = t.partText("xl/worksheets/sheet1.xml");
        std::string want = "<t xml:space=\"preserve\">" + c.out + "</t>";
        EXPECT_NE(xml.find(want), std::string::npos) << c.in << "\n" << xml;
    }
}

TEST(XlsxTemplate, prefixedElements_areFoundAndNewOnesCarryThePrefix) {
    TempDir dir;
    oxv::test::WriteMiniXlsx(dir.file("p.xlsx"),
                             {{"P",
                               "<x:row r=\"2\"><x:c r=\"A2\"><x:v>1</x:v></x:c></x:row>"
                               "<x:row r=\"3\"><x:c r=\"A3\"><x:f>SUM(A1:A2)</x:f></x:c></x:row>",
                               "", ""}},
                             "<x:definedName name=\"Start\">P!$B$2</x:definedName>", false, "x");
    TXlsxTemplate t(dir.file("p.xlsx"));
    auto start = t.requireName("Start");
    t.setNumber(start.sheet, start.cell, 4);
    t.setText(0, {1, 1}, "top");
    // One row goes in before row 2, so row 1 stays, 2 becomes 3 and 3 becomes 4. Cells set earlier
    // move along: the 4 written to B2 is expected in B3, and SUM(A1:A2) stretches to A1:A3.
    t.insertRows(0, 2, 1);
    t.saveAs(dir.file("out.xlsx"));
    std::string xml = oxv::test::ZipPart(dir.file("out.xlsx"), "xl/worksheets/sheet1.xml");
    EXPECT_NE(xml.find("<x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t "
                       "xml:space=\"preserve\">top</x:t></x:is></x:c></x:row>"),
              std::string::npos)
        << xml;
    EXPECT_NE(
        xml.find("<x:row r=\"3\"><x:c r=\"A3\"><x:v>1</x:v></x:c><x:c r=\"B3\"><x:v>4</x:v></x:c></x:row>"),
        std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<x:c r=\"A4\"><x:f>SUM(A1:A3)</x:f></x:c>"), std::string::npos) << xml;
    std::string wb = oxv::test::ZipPart(dir.file("out.xlsx"), "xl/workbook.xml");
    // The name follows its cell to $B$3, and calcPr carries the prefix and comes right after
    // definedNames. fullCalcOnLoad asks the program that opens the file to compute the formulas
    // afresh.
    EXPECT_NE(wb.find(">P!$B$3</x:definedName></x:definedNames><x:calcPr fullCalcOnLoad=\"1\"/>"),
              std::string::npos)
        << wb;
}

TEST(XlsxTemplate, insertingRows_movesRowsRangesNamesAndFormulasOnEverySheet) {
    TempDir dir;
    writeListTemplate(dir.file("t.xlsx"));
    TXlsxTemplate t(dir.file("t.xlsx"));
    // Rows from 6 on move down by 3, so row 7 becomes 10 and row 11 becomes 14. Rows 4 and 5 stay,
    // and a range from row 5 to row 6 stretches to rows 5 to 9.
    t.insertRows(0, 6, 3); // before the second list row
    t.saveAs(dir.file("out.xlsx"));

    std::string sheet = oxv::test::ZipPart(dir.file("out.xlsx"), "xl/worksheets/sheet1.xml");
    // Ranges across the gap widen, as in SUM(B5:B9), while those wholly below it shift, as A14:C14
    // does. The same rule holds outside the cells: the page break with id 4 stays and the one now
    // at 12 was at 9. Formulas inside conditional formats, validations and the x14 extension
    // follow it too.
    for (const char* expected : {
             "<dimension ref=\"A4:C14\"/>",
             // the new rows take the formats of row 5
             "<row r=\"6\" ht=\"20\" customHeight=\"1\"><c r=\"A6\" s=\"2\"/><c r=\"B6\" s=\"3\"/></row>",
             "<row r=\"8\" ht=\"20\" customHeight=\"1\"><c r=\"A8\" s=\"2\"/><c r=\"B8\" s=\"3\"/></row>",
             "<row r=\"9\"><c r=\"A9\"><v>2</v></c>",
             "<c r=\"B10\"><f>SUM(B5:B9)</f>",
             // the shared group became formulas of their own cells
             "<c r=\"C10\"><f>B10*2</f>",
             "<c r=\"C11\"><f>B11*2</f>",
             "<c r=\"C12\"><f>B12*2</f>",
             "<mergeCell ref=\"A14:C14\"/>",
             "<conditionalFormatting sqref=\"B5:B9\"><cfRule type=\"expression\" "
             "priority=\"1\"><formula>B5&gt;B$10</formula>",
             "sqref=\"A5:A9\"><formula1>0</formula1><formula2>A10</formula2>",
             "<brk id=\"4\" max=\"16383\" man=\"1\"/><brk id=\"12\" max=\"16383\" man=\"1\"/>",
             "<xm:f>$A$12&gt;0</xm:f></x14:cfRule><xm:sqref>A5:A9 C12</xm:sqref>",
         })
        EXPECT_NE(sheet.find(expected), std::string::npos) << expected << "\n" << sheet;
    // A shared formula is written out once and derived by offset for the other cells of its group,
    // so a leftover member without its master would lose its formula.
    EXPECT_EQ(sheet.find("t=\"shared\""), std::string::npos);

    std::string other = oxv::test::ZipPart(dir.file("out.xlsx"), "xl/worksheets/sheet2.xml");
    EXPECT_NE(other.find("<f>Data!B10+Data!B4</f>"), std::string::npos) << other;

    std::string wb = oxv::test::ZipPart(dir.file("out.xlsx"), "xl/workbook.xml");
    EXPECT_NE(wb.find(">Data!$B$10</definedName>"), std::string::npos) << wb;
    EXPECT_NE(wb.find(">Data!$A$4</definedName>"), std::string::npos) << wb;
    EXPECT_NE(wb.find(">Data!$A$4:$C$14</definedName>"), std::string::npos) << wb;
    EXPECT_NE(wb.find("<calcPr fullCalcOnLoad=\"1\"/>"), std::string::npos) << wb;

    // The calculation chain lists formula cells by address, which the insertion makes stale. Its
    // content type entry and relationship have to go with it, since either would otherwise refer
    // to a part that is no longer in the archive.
    EXPECT_FALSE(oxv::test::ZipHasPart(dir.file("out.xlsx"), "xl/calcChain.xml"));
    EXPECT_EQ(oxv::test::ZipPart(dir.file("out.xlsx"), "[Content_Types].xml").find("calcChain"),
              std::string::npos);
    EXPECT_EQ(oxv::test::ZipPart(dir.file("out.xlsx"), "xl/_rels/workbook.xml.rels").find("calcChain"),
              std::string::npos);
    // the template itself is left alone
    EXPECT_TRUE(oxv::test::ZipHasPart(dir.file("t.xlsx"), "xl/calcChain.xml"));
}

TEST(XlsxTemplate, insertingRows_movesTablesChartRangesAndDrawingAnchors) {
    TempDir dir;
    writeTableChartTemplate(dir.file("t.xlsx"));
    TXlsxTemplate t(dir.file("t.xlsx"));
    // Everything from row 5 on moves down by 3, so the table now at B13:C15 was at B10:C12 before.
    t.insertRows(0, 5, 3);
    t.saveAs(dir.file("out.xlsx"));
    EXPECT_NE(oxv::test::ZipPart(dir.file("out.xlsx"), "xl/tables/table1.xml").find("ref=\"B13:C15\""),
              std::string::npos);
    std::string drawing = oxv::test::ZipPart(dir.file("out.xlsx"), "xl/drawings/drawing1.xml");
    // Anchor rows count from zero: 22 means the sheet's row 23, moved there from row 20.
    EXPECT_NE(drawing.find("<xdr:from><xdr:col>0</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>22</xdr:row>"),
              std::string::npos)
        << drawing;
    EXPECT_NE(
        oxv::test::ZipPart(dir.file("out.xlsx"), "xl/charts/chart1.xml").find("<c:f>Data!$B$14:$B$15</c:f>"),
        std::string::npos);
    EXPECT_NE(
        oxv::test::ZipPart(dir.file("out.xlsx"), "xl/worksheets/sheet1.xml").find("<f>SUM(B14:B15)</f>"),
        std::string::npos);
}

TEST(XlsxTemplate, insertingRowsBelowTheLastRow_changesNothingAboveIt) {
    TempDir dir;
    writeListTemplate(dir.file("t.xlsx"));
    TXlsxTemplate t(dir.file("t.xlsx"));
    std::string before = t.partText("xl/worksheets/sheet2.xml");
    // Row 50 lies well below the last used row, 11, so no reference changes, and the two empty
    // rows do not widen the stated dimension either.
    t.insertRows(0, 50, 2);
    EXPECT_EQ(t.partText("xl/worksheets/sheet2.xml"), before);
    EXPECT_NE(t.partText("xl/worksheets/sheet1.xml").find("<dimension ref=\"A4:C11\"/>"), std::string::npos);
}

TEST(XlsxTemplate, cellsBeyondTheTemplate_widenTheStatedDimension) {
    TempDir dir;
    writeListTemplate(dir.file("t.xlsx"));
    TXlsxTemplate t(dir.file("t.xlsx"));
    // E20 lies outside A4:C11 in both directions, so the end corner moves to column E and row 20
    // while the start stays at A4.
    t.setNumber(0, {20, 5}, 1);
    t.saveAs(dir.file("out.xlsx"));
    EXPECT_NE(oxv::test::ZipPart(dir.file("out.xlsx"), "xl/worksheets/sheet1.xml")
                  .find("<dimension ref=\"A4:E20\"/>"),
              std::string::npos);
}

TEST(XlsxTemplate, savingToAMissingFolder_isReported) {
    TempDir dir;
    writeListTemplate(dir.file("t.xlsx"));
    TXlsxTemplate t(dir.file("t.xlsx"));
    EXPECT_NE(errorOf([&] { t.saveAs(dir.file("no/such/out.xlsx")); }).find("cannot be"), std::string::npos);
}
