/*
 * Checks that Write301fWorkbook throws a TXlsxError naming what is missing when the template lacks
 * a needed sheet or a defined name, with both templates written to a temporary folder.
 */
#include "Form301f.h"
#include "DateTimeMath.h"
#include "NumTools.h"
#include "TempDir.h"

#include "Fixtures.h"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

using namespace oxv;
using oxv::test::TempDir;
using namespace oxv::test;

TEST(Form301f, missingSheetOrName_stopsTheCommand) {
    TempDir dir;
    write301fTemplate(dir.file("noco2.xlsx"), false);
    try {
        Write301fWorkbook(dir.file("noco2.xlsx"), dir.file("out"), rowWith3Cells());
        FAIL() << "no error";
    } catch (const xlsx::TXlsxError& e) {
        EXPECT_STREQ(e.what(), "The template has no sheet [CO2-RawData].");
    }
    // This template has all three sheets but no names, so the sheet check passes and the error
    // comes from the name lookup, with RowName reported.
    lxw_workbook* wb = workbook_new(dir.file("nonames.xlsx").c_str());
    for (const char* s : {"O2-RawData", "CO2-RawData", "Test-Configuration"})
        workbook_add_worksheet(wb, s);
    workbook_close(wb);
    try {
        Write301fWorkbook(dir.file("nonames.xlsx"), dir.file("out"), rowWith3Cells());
        FAIL() << "no error";
    } catch (const xlsx::TXlsxError& e) {
        EXPECT_NE(std::string(e.what()).find("Name [RowName] not found"), std::string::npos) << e.what();
    }
}
