#include "MiniXlsx.h"
#include "NumTools.h"
#include "TempDir.h"
#include "XlsxWriter.h"

#include <gtest/gtest.h>

using namespace oxv::xlsx;
using oxv::test::TempDir;

TEST(XlsxWriter, cells_areNumericOrStringAndNoValuesStayUnset) {
    TempDir dir;
    TXlsxWriter w(dir.file("plain.xlsx"));
    w.text(1, 1, "Name:");
    w.text(1, 2, "Sludge A");
    w.number(2, 2, 12.5);
    w.number(2, 3, oxv::kNoReal);
    w.text(2, 4, "");
    w.close();
    std::string sheet = oxv::test::ZipPart(dir.file("plain.xlsx"), "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find("<c r=\"B2\"><v>12.5</v></c>"), std::string::npos) << sheet;
    EXPECT_EQ(sheet.find("r=\"C2\""), std::string::npos) << sheet;
    EXPECT_EQ(sheet.find("r=\"D2\""), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<c r=\"A1\" t=\"s\">"), std::string::npos) << sheet;
    EXPECT_NE(oxv::test::ZipPart(dir.file("plain.xlsx"), "xl/sharedStrings.xml").find("Sludge A"), std::string::npos);
}

TEST(XlsxWriter, unwritablePath_failsOnClose) {
    TempDir dir;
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
    const struct {
        double value;
        int decimals;
        double expected;
    } cases[] = {{1.26, 1, 1.3}, {1.24, -3, 1.24}, {2.0004, -3, 2.0}, {-0.05, 1, -0.1}, {oxv::kNoReal, 1, oxv::kNoReal}};
    oxv::SetDecimalComma(true); // files use a point whatever the display does
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(RoundForExport(c.value, c.decimals), c.expected) << c.value;
    oxv::SetDecimalComma(false);
}
