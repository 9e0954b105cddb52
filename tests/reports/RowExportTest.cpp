/*
 * Pins the CSV form of a row export character by character, along with the helpers that quote a
 * field, pick one slot a day and tell a workbook name from other file names. The layout tests
 * adjust a fixture row, write it to a temporary file, read it back and compare lines by position.
 * Those positions depend on the row: without special cell mode and group indexes two blocks
 * disappear, and the data heading moves from index 27 to 18. The export time is passed in as a
 * constant, so the expected text does not depend on the clock.
 */
#include "RowExport.h"
#include "DateTimeMath.h"
#include "Fixtures.h"
#include "NumTools.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace oxv;
using namespace oxv::test;

namespace {

// Splits at line feeds and drops them. A final line feed adds no empty element, but empty lines in
// between are kept, which the index-based checks rely on. A quoted field with a line break inside
// would be cut in two.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// The directory object lives until the return value has been built, so the file is still there
// when it is read.
std::string csv(const TRowExport& row, const TExportOptions& o) {
    TempDir dir;
    SaveCSV(row, dir.file("row.csv"), o, kExportNow);
    return readFile(dir.file("row.csv"));
}

} // namespace

TEST(RowExportCsv, checkGroupsAndReference_giveTheColumnsInOrder) {
    TRowExport row = exportRowWithGroups();
    auto l = lines(csv(row, TExportOptions{}));
    // An assertion, not an expectation: the checks below index up to 29 and would read past the
    // end of a shorter result.
    ASSERT_GE(l.size(), 30u);
    // The byte-order mark, then a date-time that holds the separator (a blank) in quotes.
    EXPECT_EQ(l[0], "\xEF\xBB\xBF\"" + DateTimeText(kExportNow) + "\"");
    EXPECT_EQ(l[1], "");
    EXPECT_EQ(l[2], "Name: Groups");
    EXPECT_EQ(l[3], "Comment: \"line one\"");
    EXPECT_EQ(l[4], " \"line three\""); // line 2 is empty and left out
    EXPECT_EQ(l[5], "Status: running");
    EXPECT_EQ(l[6], "Start: \"" + DateTimeText(kExportStart) + "\"");
    EXPECT_EQ(l[7], "Duration: \"5 d\"");
    EXPECT_EQ(l[8], "Interval: \"1 h\"");
    EXPECT_EQ(l[9], "Stop: \"" + DateTimeText(kExportStart + 5) + "\"");
    EXPECT_EQ(l[10], "");
    EXPECT_EQ(l[11], "");
    EXPECT_EQ(l[12], "cell# vol(ml) \"last value\" Designation");
    // The default is one fixed decimal: 250 becomes 250.0 and 7.123 becomes 7.1.
    EXPECT_EQ(l[13], "1 250.0 7.1 Reference");
    EXPECT_EQ(l[14], "2 250.0 6.0 \"Test A\"");
    EXPECT_EQ(l[15], "3 250.0 5.5 \"Test B\"");
    EXPECT_EQ(l[16], "");
    EXPECT_EQ(l[17], "");
    EXPECT_EQ(l[18], "\"Cell Mode\" Cells");
    EXPECT_EQ(l[19], "Reference 1");
    // No cell is blind, yet the separator after the label is still written.
    EXPECT_EQ(l[20], "Blind ");
    EXPECT_EQ(l[21], "");
    EXPECT_EQ(l[22], "Index P(TC) B(Th1) Cells");
    // Index parameters ignore the one-decimal setting of the measured values: 1.25 stays 1.25.
    EXPECT_EQ(l[23], "1 0.5 1.25 2");
    EXPECT_EQ(l[24], "2 0.6 1.5 3");
    EXPECT_EQ(l[25], "");
    EXPECT_EQ(l[26], "");
    // Column order: the cells, then three columns for each group, then the reference mean and the
    // temperature.
    EXPECT_EQ(
        l[27],
        "\"date/time <> cell#\" \"1 (mg/l O2)\" \"2 (mg/l O2)\" \"3 (mg/l O2)\" \"I=1 B(SP)\" \"I=1 X(G)\" "
        "\"I=1 \xC3\x98\" \"I=2 B(SP)\" \"I=2 X(G)\" \"I=2 \xC3\x98\" \"Ref \xC3\x98\" \"T (\xC2\xB0"
        "C)\"");
    EXPECT_EQ(l[28],
              "\"" + DateTimeText(kExportStart) + "\" 1.0 2.0 3.0 10.0 20.0 30.0 11.0 21.0 31.0 1.5 20.1");
    // One hour is 1/24 of a day. Missing values leave empty fields, seen as two adjacent blanks
    // and a trailing one, so later columns keep their place.
    EXPECT_EQ(l[29], "\"" + DateTimeText(kExportStart + 1.0 / 24) +
                         "\" 1.1  3.3 12.0 22.0 32.0 13.0 23.0 33.0 1.6 "); // no value, no T
    EXPECT_EQ(l.size(), 30u);
}

// A positive decimal count is fixed and a negative one is an upper limit: 250 gives 250,00 with 2
// but 250 with -3. The temperature keeps its single decimal in each case. With a quote character
// set, texts are quoted but dates and numbers stay bare.
TEST(RowExportCsv, delimitersAndDecimalComma_shapeTextsAndNumbers) {
    TRowExport row = exportRowWithGroups();
    row.specialCellMode = false;
    row.groupIndexes.clear();
    const struct {
        TExportOptions o;
        const char* nameLine;
        std::string startLine;
        const char* cellLine;
        const char* tempTail;
    } cases[] = {
        {{"", " ", 1, false},
         "Name: Groups",
         "Start: \"" + DateTimeText(kExportStart) + "\"",
         "1 250.0 7.1 Reference",
         " 20.1"},
        {{"\"", ";", 1, false},
         "\"Name:\";\"Groups\"",
         "\"Start:\";" + DateTimeText(kExportStart),
         "1;250.0;7.1;\"Reference\"",
         ";20.1"},
        {{"", ";", 2, true},
         "Name:;Groups",
         "Start:;" + DateTimeText(kExportStart),
         "1;250,00;7,12;Reference",
         ";20,1"},
        {{"", ";", -3, true},
         "Name:;Groups",
         "Start:;" + DateTimeText(kExportStart),
         "1;250;7,123;Reference",
         ";20,1"},
    };
    for (const auto& c : cases) {
        auto l = lines(csv(row, c.o));
        EXPECT_EQ(l[2], c.nameLine);
        EXPECT_EQ(l[6], c.startLine);
        EXPECT_EQ(l[13], c.cellLine);
        EXPECT_TRUE(l[19].ends_with(c.tempTail)) << l[19];
    }
}

TEST(RowExportCsv, co2Columns_followTheConductivityFlagAndAmountMode) {
    TRowExport row = exportRowWithGroups();
    row.specialCellMode = false;
    row.groupIndexes.clear();
    row.withCO2 = true;
    // One inner list per cell, one entry per slot, so the second slot reads no value, 2 and 4.
    row.co2 = {{0.5, kNoReal}, {1.25, 2}, {3, 4}};
    row.rowMode = 1;
    auto l = lines(csv(row, TExportOptions{}));
    EXPECT_EQ(l[12], "cell# Mass(g) \"Dried m.(%)\" \"last value\" Designation");
    EXPECT_EQ(l[13], "1 250.0 4.5 7.1 Reference");
    EXPECT_TRUE(l[18].ends_with(" \"1 (mg CO2)\" \"2 (mg CO2)\" \"3 (mg CO2)\"")) << l[18];
    // Three blanks follow 3.3 because the temperature and the first CO2 field are both empty.
    EXPECT_TRUE(l[20].ends_with(" 1.1  3.3   2.0 4.0")) << l[20]; // no T, no CO2 for cell 1
    row.conductivity = true;
    l = lines(csv(row, TExportOptions{}));
    EXPECT_TRUE(l[18].ends_with(" \"1 (mS/cm)\" \"2 (mS/cm)\" \"3 (mS/cm)\"")) << l[18];
}

// With a quote character, texts are always quoted; without one, only fields holding the separator,
// a double quote or a line break are, using double quotes. The active quote is doubled inside the
// field.
TEST(RowExportCsv, fields_followRfc4180WithTheConfiguredQuote) {
    const struct {
        const char* value;
        bool text;
        const char* D;
        const char* S;
        const char* want;
    } cases[] = {
        {"plain", true, "\"", ";", "\"plain\""},
        {"say \"hi\"", true, "\"", ";", "\"say \"\"hi\"\"\""},
        {"it's", true, "'", ";", "'it''s'"},
        {"a;b \"c\"", true, "'", ";", "'a;b \"c\"'"}, // the other quote is plain text inside
        {"a;b", true, "", ";", "\"a;b\""},            // no quote character configured: RFC quotes
        {"x\"y", true, "", ";", "\"x\"\"y\""},
        {"two\nlines", true, "", ";", "\"two\nlines\""},
        {"\xC3\x98 \xC2\xB5g", true, "", ";", "\xC3\x98 \xC2\xB5g"},
        {"1,5", false, "", ",", "\"1,5\""}, // a decimal comma under a comma separator
        {"1,5", false, "\"", ";", "1,5"},   // numbers stay bare where they are safe
        {"15.12.2026 10:00:00", false, "", " ", "\"15.12.2026 10:00:00\""},
        {"15.12.2026 10:00:00", false, "'", " ", "'15.12.2026 10:00:00'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CsvField(c.value, c.text, c.D, c.S), c.want) << c.value << " D=" << c.D;
}

TEST(RowExportCsv, byteOrderMark_followsTheSettingAndChangesNothingElse) {
    TRowExport row = exportRowWithGroups();
    TExportOptions with{"\"", ";", 1, false};
    TExportOptions without = with;
    without.bom = false;
    const std::string a = csv(row, with), b = csv(row, without);
    EXPECT_EQ(a, "\xEF\xBB\xBF" + b);
    // Guards against a doubled mark: the comparison above would also hold if both files carried
    // one mark too many.
    EXPECT_NE(b.substr(0, 3), "\xEF\xBB\xBF");
}

TEST(RowExportCsv, amountMode_labelsTheValuesWithTheRowsUnit) {
    TRowExport row = exportRowWithGroups();
    row.rowMode = 1;
    row.o2Unit = "mg O2";
    auto l = lines(csv(row, TExportOptions{"\"", ";", 1, false}));
    EXPECT_TRUE(l[27].starts_with("\"date/time <> cell#\";\"1 (mg O2)\";\"2 (mg O2)\";\"3 (mg O2)\";"))
        << l[27];
}

// Results are zero-based positions in the slot list, at most one a day. For hour 8, day 1 skips
// 07:50 and gives position 5 (08:10), while day 2 has only 05:00 and adds nothing. For hour 0 each
// day gives its first slot.
TEST(RowExport, dailySlots_takeTheFirstSlotAtOrAfterTheHourOfEachDay) {
    const TDateTime d0 = EncodeDate(2026, 3, 2);
    auto at = [&](int day, int h, int m, int sec = 0) { return d0 + day + EncodeTime(h, m, sec); };
    const std::vector<TDateTime> slots = {
        at(0, 6, 0),   at(0, 7, 59, 59), at(0, 8, 0),  at(0, 9, 0), // day 0: 08:00 exactly
        at(1, 7, 50),  at(1, 8, 10),     at(1, 20, 0),              // day 1: 08:10, the first after 8
        at(2, 5, 0),                                                // day 2: nothing after 8
        at(3, 23, 59),                                              // day 3: late, but the first after 8
    };
    EXPECT_EQ(DailySlots(slots, 8), (std::vector<size_t>{2, 5, 8}));
    EXPECT_EQ(DailySlots(slots, 0), (std::vector<size_t>{0, 4, 7, 8}));
    EXPECT_TRUE(DailySlots({}, 8).empty());
}

// The parent directory does not exist, so opening the file fails. The whole message is compared,
// including the system's error text and the full path.
TEST(RowExportCsv, unwritableFile_isReportedWithItsName) {
    TempDir dir;
    try {
        SaveCSV(exportRowWithGroups(), dir.file("missing/row.csv"), TExportOptions{}, kExportNow);
        FAIL() << "no error";
    } catch (const TExportError& e) {
        EXPECT_EQ(std::string(e.what()), "Runtime Error No such file or directory reading/writing to file [" +
                                             dir.file("missing/row.csv") + "] .");
    }
}

TEST(RowExport, fileNames_chooseWorkbookOrCsv) {
    // The first entry spells out std::pair so that the element type can be deduced for the bare
    // braces after it.
    for (auto [name, workbook] : {std::pair{"a.XLS", true},
                                  {"a.xls", true},
                                  {"b.xlsx", true},
                                  {"c.csv", false},
                                  {"d.txt", false},
                                  {"noext", false},
                                  {"dir.xls/file", false}})
        EXPECT_EQ(IsWorkbookName(name), workbook) << name;
}
