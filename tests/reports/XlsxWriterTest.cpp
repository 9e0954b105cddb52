/*
 * Checks the files TXlsxWriter produces from scratch and the rounding applied to exported values.
 * Cells go into the current sheet until addSheet starts the next one, and close completes the
 * file, so the parts are read back only after it.
 */
#include "XlsxWriter.h"
#include "MiniXlsx.h"
#include "NumTools.h"
#include "TempDir.h"

#include <gtest/gtest.h>

using namespace oxv::xlsx;
using oxv::test::TempDir;

TEST(XlsxWriter, cells_areNumericOrStringAndNoValuesStayUnset) {
    TempDir dir;
    TXlsxWriter w(dir.file("plain.xlsx"));
    w.text(1, 1, "Name:");
    w.text(1, 2, "Sludge A");
    w.number(2, 2, 12.5);
    // A missing number and an empty text produce no cell at all, so C2 and D2 must not appear in
    // the sheet.
    w.number(2, 3, oxv::kNoReal);
    w.text(2, 4, "");
    w.close();
    std::string sheet = oxv::test::ZipPart(dir.file("plain.xlsx"), "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find("<c r=\"B2\"><v>12.5</v></c>"), std::string::npos) << sheet;
    EXPECT_EQ(sheet.find("r=\"C2\""), std::string::npos) << sheet;
    EXPECT_EQ(sheet.find("r=\"D2\""), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<c r=\"B1\" t=\"inlineStr\"><is><t>Sludge A</t></is></c>"), std::string::npos)
        << sheet;
}

// The sheets are streamed: rows go out top to bottom, a cell above them is refused rather than
// lost, and a further sheet starts again at its top.
TEST(XlsxWriter, streamedSheets_takeRowsInOrderAndDatesWithAFormat) {
    TempDir dir;
    TXlsxWriter w(dir.file("plain.xlsx"));
    // Within the current row the columns may come in any order; only going back to an earlier row
    // is refused.
    w.text(2, 3, "late");
    w.text(2, 1, "same row, any column");
    w.dateTime(3, 1, 46000.5); // 09.12.2025 12:00
    w.dateTime(3, 2, 0);       // not set
    EXPECT_THROW(w.number(1, 1, 5), TXlsxError);
    w.addSheet("Results");
    w.number(1, 1, 7);
    w.close();
    const std::string s1 = oxv::test::ZipPart(dir.file("plain.xlsx"), "xl/worksheets/sheet1.xml");
    // The row ends right after A3, which shows that the date 0 left no B3 behind. The half in
    // 46000.5 is noon.
    EXPECT_NE(s1.find("<c r=\"A3\" s=\"1\"><v>46000.5</v></c></row>"), std::string::npos) << s1;
    EXPECT_EQ(s1.find("r=\"A1\""), std::string::npos) << s1;
    const std::string styles = oxv::test::ZipPart(dir.file("plain.xlsx"), "xl/styles.xml");
    EXPECT_NE(styles.find("hh:mm:ss"), std::string::npos) << styles;
    EXPECT_NE(oxv::test::ZipPart(dir.file("plain.xlsx"), "xl/worksheets/sheet2.xml")
                  .find("<c r=\"A1\"><v>7</v></c>"),
              std::string::npos);
    EXPECT_NE(oxv::test::ZipPart(dir.file("plain.xlsx"), "xl/workbook.xml").find("name=\"Results\""),
              std::string::npos);
}

TEST(XlsxWriter, unwritablePath_failsOnClose) {
    TempDir dir;
    // Neither the constructor nor number reports the bad path: an exception from them would lie
    // outside the try block and fail the test.
    TXlsxWriter w(dir.file("no/such/dir/plain.xlsx"));
    w.number(1, 1, 1);
    try {
        w.close();
        FAIL() << "no error";
    } catch (const TXlsxError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot be written"), std::string::npos) << e.what();
    }
}

TEST(XlsxWriter, roundForExport_followsTheExportDecimals) {
    // The last two cases show that a half is rounded away from zero, -0.05 to -0.1, and that the
    // no-value marker passes through unchanged.
    const struct {
        double value;
        int decimals;
        double expected;
    } cases[] = {{1.26, 1, 1.3},
                 {1.24, -3, 1.24},
                 {2.0004, -3, 2.0},
                 {-0.05, 1, -0.1},
                 {oxv::kNoReal, 1, oxv::kNoReal}};
    oxv::SetDecimalComma(true); // files use a point whatever the display does
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(RoundForExport(c.value, c.decimals), c.expected) << c.value;
    // The setting outlasts this test, so it is put back. EXPECT lets the loop go on after a
    // mismatch, whereas ASSERT would return before this line.
    oxv::SetDecimalComma(false);
}
