// oxvina-tool export-csv / export-xlsx / at4 / 301f on copies of the fixture home. The values of the
// workbooks are read back through LibreOffice in ReadBackTest.
#include "Fixtures.h"
#include "MiniXlsx.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace oxv::test;

namespace {

namespace fs = std::filesystem;

// Expected start of a CSV data line, up to and including the temperature column; the tests append
// the values of the cells. kSlot3 lies two hours later and has three times each figure of kSlot1
// (10 to 30, 2800 to 8400).
const std::string kSlot1 = "01.03.2026 08:00:00;10;2;30;50;56;2800;30;48;1200;50;10;20.5;";
const std::string kSlot3 = "01.03.2026 10:00:00;30;6;90;150;168;8400;90;144;3600;150;30;;";

// Replaces the first occurrence only. A failed ASSERT leaves just this helper, so the calling test
// goes on with the file unchanged, but is already marked as failed.
void replaceInFile(const std::string& path, const std::string& from, const std::string& to) {
    std::string text = readFile(path);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in " << path;
    writeFile(path, text.replace(at, from.size(), to));
}

} // namespace

TEST(ReportsTool, exportCsv_writesTheRowWithTheOptionsOfTheHome) {
    TempDir dir;
    const std::string home = makeToolHome(dir.path());
    std::string out;
    // csvColSep ";", csvfValue -4, no decimal comma; slot 3 has no temperature.
    ASSERT_EQ(runTool(home, {"export-csv", "5001", dir.file("row.csv")}, out), 0) << out;
    EXPECT_EQ(out, "Data [Sludge/Test:1] saved to " + dir.file("row.csv") + "\n");
    std::string text = readFile(dir.file("row.csv"));
    // A further line of the row's comment gets a line of its own with an empty first column.
    EXPECT_NE(text.find("\nName:;Sludge/Test:1\nComment:;first line\n;third line\n"), std::string::npos)
        << text;
    // Cell numbers have gaps (5, 6, 9, 10); the value columns below follow this order.
    EXPECT_NE(text.find("\n5;250;70;Reference\n6;250;14;Blind\n9;250;210;Check A\n10;200;350;Check B\n"),
              std::string::npos)
        << text;
    // The leading and trailing newlines pin the whole line, so an extra column at either end fails
    // too.
    EXPECT_NE(text.find("\n" + kSlot1 + "4.8608;4.8608;4.8608;4.8608\n"), std::string::npos) << text;
    // Three times the value of the first slot: 3 x 4.8608 = 14.5824.
    EXPECT_NE(text.find("\n" + kSlot3 + "14.5824;14.5824;14.5824;14.5824\n"), std::string::npos) << text;

    // With --lf the columns up to the temperature stay the same, and the cells' columns carry
    // mS/cm instead.
    ASSERT_EQ(runTool(home, {"export-csv", "5001", dir.file("lf.csv"), "--lf"}, out), 0) << out;
    text = readFile(dir.file("lf.csv"));
    EXPECT_NE(text.find(";5 (mS/cm);6 (mS/cm);9 (mS/cm);10 (mS/cm)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n" + kSlot1 + "9.5;9.5;9.5;9.5\n"), std::string::npos) << text;
}

TEST(ReportsTool, workbookCommands_saveWhereTheyTell) {
    TempDir dir;
    const std::string home = makeToolHome(dir.path());
    // at4 and 301f take no file argument: the path comes from the row name, with "/" and ":"
    // turned into "_", plus a suffix for the command.
    struct Case {
        std::vector<std::string> args;
        std::string file;
    } cases[] = {
        {{"at4", "5001"}, home + "/results/Sludge_Test_1_AT4.xlsx"}, // the result folder is created
        {{"301f", "5001"}, home + "/results/Sludge_Test_1_301f.xlsx"},
        {{"export-xlsx", "5001", dir.file("plain.xlsx")}, dir.file("plain.xlsx")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::string out;
        ASSERT_EQ(runTool(home, c.args, out), 0) << out;
        EXPECT_EQ(out, "Data [Sludge/Test:1] saved to " + c.file + "\n");
        EXPECT_TRUE(ZipHasPart(c.file, "xl/workbook.xml"));
    }
    // The filled workbook goes to the result folder, and the template must still be there for the
    // next row.
    EXPECT_TRUE(fs::exists(home + "/templates/AT4.xlsx"));
}

// Status 2 stands for a wrong command line, answered with the usage text; status 1 for a row,
// setting or file that cannot be used.
TEST(ReportsTool, refusals_exitWithTheReason) {
    struct Case {
        const char* what;
        std::function<void(const std::string& home)> setUp;
        std::vector<std::string> args;
        int status;
        std::string text;
    } cases[] = {
        {"unknown row", {}, {"export-csv", "77", "x.csv"}, 1, "no row with UniqueNr 77 in the row file"},
        {"row never started", {}, {"301f", "5002"}, 1, "row [Not started] has not been started"},
        {"not a number", {}, {"at4", "abc"}, 2, "usage: oxvina-tool [--home DIR] at4 UNIQUENR"},
        {"missing file argument", {}, {"export-xlsx", "5001"}, 2, "usage:"},
        {"no template set",
         [](const std::string& h) {
             replaceInFile(h + "/OxvinaNT.Ini", "Template_AT4=templates/AT4.xlsx", "Template_AT4=");
         },
         {"at4", "5001"},
         1,
         "[Excel] Template_AT4 is empty"},
        {"legacy template",
         [](const std::string& h) {
             // The .xls file is created as well, so that the refusal is about the format and not
             // about a missing file.
             replaceInFile(h + "/OxvinaNT.Ini", "Template_301f=templates/301f.xlsx",
                           "Template_301f=templates/301f.xls");
             writeFile(h + "/templates/301f.xls", "old");
         },
         {"301f", "5001"},
         1,
         "--convert-to xlsx"},
        {"template missing",
         [](const std::string& h) { fs::remove(h + "/templates/AT4.xlsx"); },
         {"at4", "5001"},
         1,
         "AT4.xlsx] cannot be opened."},
        {"five hours of data",
         [](const std::string& h) {
             const std::string data = h + "/data/5001/OXVdata.1";
             std::string text = readFile(data);
             // Keeps everything before the 14:00 slot. That time must occur in the data: find
             // would otherwise return npos and substr would keep the whole file.
             writeFile(data, text.substr(0, text.find("01.03.2026 14:00:00")));
         },
         {"at4", "5001"},
         1,
         "Too less data (5 hours min).\n"},
        {"folder of the file missing",
         {},
         {"export-csv", "5001", "/nonexistent-oxv/row.csv"},
         1,
         "/nonexistent-oxv/row.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh home, because setUp damages it.
        TempDir dir;
        const std::string home = makeToolHome(dir.path());
        // Cases with {} hold an empty std::function, and calling one would throw.
        if (c.setUp)
            c.setUp(home);
        std::string out;
        EXPECT_EQ(runTool(home, c.args, out), c.status) << out;
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(home + "/results")) << "nothing is written on a refusal";
    }
}
