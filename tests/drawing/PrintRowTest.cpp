// The row printout written to PDF in a temporary folder and read back with pdftotext -layout.
#include "DrawingFixture.h"

#include "PdfOutput.h"
#include "PrintRow.h"

#include "StringTools.h"

#include <cstdio>
#include <regex>
#include <sstream>

namespace oxv::test {
namespace {

// pdftotext ends a page with a form feed, so normally nothing but blanks follows the last one.
// That rest counts as a page only if it holds text; otherwise the page count would be one too
// high. An empty page between two form feeds is kept.
std::vector<std::string> splitPages(const std::string& text) {
    std::vector<std::string> pages;
    std::string page;
    for (char c : text) {
        if (c == '\f') {
            pages.push_back(page);
            page.clear();
        } else {
            page += c;
        }
    }
    if (!Trim(page).empty())
        pages.push_back(page);
    return pages;
}

// Blank lines stay in the result as empty strings, so offsets such as "two lines below the header"
// count them as well.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// Index of the first line containing `what`, -1 when none.
int lineOf(const std::vector<std::string>& lines, const std::string& what) {
    // The tests use the result as an anchor for the lines below it. A -1 cast to size_t becomes a
    // huge index, so check the result before indexing with it.
    for (size_t k = 0; k < lines.size(); ++k)
        if (lines[k].find(what) != std::string::npos)
            return static_cast<int>(k);
    return -1;
}

// Whitespace-separated words of a line.
std::vector<std::string> words(const std::string& line) {
    // Comparing words makes a check independent of how many blanks pdftotext puts between columns.
    // A text with a blank, such as "Sludge A", becomes two words.
    std::vector<std::string> w;
    std::istringstream in(line);
    for (std::string s; in >> s;)
        w.push_back(s);
    return w;
}

// A test fills row and config(), and print() writes the PDF and reads it back as text. The member
// pages keeps the count that PrintRowToPdf returns, so it can be compared with the pages found in
// the text.
class PrintRowTest : public DrawingTest {
protected:
    // Prints to a PDF file and returns its pages as pdftotext -layout reads them.
    std::vector<std::string> print(const TPrintChoice& choice) {
        const std::string pdf = tmp.file("row.pdf");
        pages = PrintRowToPdf(pdf, row, choice);
        // The quotes keep a path with blanks in one argument, and the final "-" sends the text to
        // standard output, where the pipe picks it up.
        const std::string cmd = "pdftotext -layout '" + pdf + "' -";
        FILE* f = ::popen(cmd.c_str(), "r");
        // ASSERT_NE cannot be used in a function that returns a value. The code therefore runs on
        // after a failure, and the steps below test f again.
        EXPECT_NE(f, nullptr);
        std::string text;
        char buf[4096];
        for (size_t n; f != nullptr && (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            text.append(buf, n);
        if (f != nullptr) {
            // A missing pdftotext shows only here: popen still starts the shell, which then ends
            // with a non-zero status.
            EXPECT_EQ(::pclose(f), 0) << "pdftotext (poppler-utils) is needed";
        }
        return splitPages(text);
    }
    // Check groups of index 2.5 (cells 1, 2) and 4 (cell 3), blind cell 4, reference cell 5.
    void makeSpecialRow() {
        fillRow(row, 6, 3);
        row.SpecialCellMode = true;
        // Mode 1 is a check cell, 2 the blind cell, 3 the reference cell; cell 6 with mode 0 has
        // no role. Only the check cells carry an index, which assigns them to a group.
        const int modes[] = {1, 1, 1, 2, 3, 0};
        const double indexes[] = {2.5, 2.5, 4, kNoReal, kNoReal, kNoReal};
        for (int i = 1; i <= 6; ++i) {
            row.RowCells[static_cast<size_t>(i)].Mode = modes[i - 1];
            row.RowCells[static_cast<size_t>(i)].Index = indexes[i - 1];
            row.RowCells[static_cast<size_t>(i)].PTC = 2;
            row.RowCells[static_cast<size_t>(i)].BTh1 = 1.5;
        }
        // One entry for each of the two indexes and one for the reference, which kReferenceIndex
        // marks.
        row.NrSpecialCells = 3;
        row.SpecialCells[1].Index = 2.5;
        row.SpecialCells[2].Index = 4;
        row.SpecialCells[3].Index = kReferenceIndex;
    }

    TRow row;
    int pages = 0;
};

TEST_F(PrintRowTest, fourteenCells_threeDataBlocksOnNewPagesTemperatureOnlyInTheFirst) {
    fillRow(row, 14, 3);
    const std::vector<std::string> p = print({true, false, false, false, false});
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(pages, 3);
    const std::string degree = "T (\xC2\xB0"
                               "C)";
    for (int k = 0; k < 3; ++k)
        EXPECT_NE(p[static_cast<size_t>(k)].find("- " + std::to_string(k + 1) + " -"), std::string::npos)
            << k;

    // Block 1 under the overview, with the temperature column.
    const std::vector<std::string> l1 = linesOf(p[0]);
    const int h1 = lineOf(l1, "date/time <> cell#");
    ASSERT_GE(h1, 0);
    EXPECT_GT(h1, lineOf(l1, "Interval:"));
    EXPECT_EQ(words(l1[static_cast<size_t>(h1)]),
              (std::vector<std::string>{"date/time", "<>", "cell#", "T",
                                        "(\xC2\xB0"
                                        "C)",
                                        "1", "2", "3", "4", "5", "6", "(mg/l", "O2)"}));
    // Slot 2: time, 21.5 degrees, cell i counts 20 x i (whole numbers with prtfValue 0).
    EXPECT_EQ(
        words(l1[static_cast<size_t>(h1 + 3)]),
        (std::vector<std::string>{"02.03.2026", "09:00:00", "21.5", "20", "40", "60", "80", "100", "120"}));

    // Blocks 2 and 3 each on a page of their own, under the row name, without temperature.
    const std::vector<std::string> l2 = linesOf(p[1]);
    const int h2 = lineOf(l2, "date/time <> cell#");
    ASSERT_GE(h2, 0);
    EXPECT_GE(lineOf(l2, "Sludge A"), 0);
    EXPECT_LT(lineOf(l2, "Sludge A"), h2);
    EXPECT_EQ(words(l2[static_cast<size_t>(h2)]),
              (std::vector<std::string>{"date/time", "<>", "cell#", "7", "8", "9", "10", "11", "12", "(mg/l",
                                        "O2)"}));
    const std::vector<std::string> l3 = linesOf(p[2]);
    const int h3 = lineOf(l3, "date/time <> cell#");
    ASSERT_GE(h3, 0);
    EXPECT_EQ(words(l3[static_cast<size_t>(h3)]),
              (std::vector<std::string>{"date/time", "<>", "cell#", "13", "14", "(mg/l", "O2)"}));
    EXPECT_EQ(words(l3[static_cast<size_t>(h3 + 2)]),
              (std::vector<std::string>{"02.03.2026", "08:00:00", "130", "140"}));
    EXPECT_EQ(p[1].find(degree), std::string::npos);
    EXPECT_EQ(p[2].find(degree), std::string::npos);
}

TEST_F(PrintRowTest, prtfValueZero_wholeNumbersWhileEvaluationPagesKeepCsvfValue) {
    makeSpecialRow();
    row.RowCells[1].Values[2].O2 = 25; // 25 mg/l
    // For 250 ml the count equals mg/l, so four times the volume gives a quarter: 25 / 4 = 6.25.
    row.RowCells[1].Vol = 1000;        // -> 6.25 mg/l, printed as 6
    config().prtfValue = 0;
    config().csvfValue = 3;
    const std::vector<std::string> p = print({true, true, false, false, false});
    ASSERT_EQ(p.size(), 3u); // overview with data, one evaluation page per check group
    const std::vector<std::string> l1 = linesOf(p[0]);
    const int h = lineOf(l1, "date/time <> cell#");
    ASSERT_GE(h, 0);
    const std::vector<std::string> slot2 = words(l1[static_cast<size_t>(h + 3)]);
    ASSERT_GE(slot2.size(), 4u);
    // Words 0 to 2 are date, time and temperature, so cell 1 is word 3. The loop below starts
    // behind it and so does not trip over the point in 21.5.
    EXPECT_EQ(slot2[3], "6");
    for (size_t k = 4; k < slot2.size(); ++k)
        EXPECT_EQ(slot2[k].find('.'), std::string::npos) << slot2[k];

    // Evaluation page of index 4: its check cell is cell 3.
    const std::vector<std::string> l3 = linesOf(p[2]);
    EXPECT_GE(lineOf(l3, "Index = 4"), 0);
    EXPECT_GE(lineOf(l3, "Cells = 3"), 0);
    const int eh = lineOf(l3, "date/time");
    ASSERT_GE(eh, 0);
    EXPECT_NE(l3[static_cast<size_t>(eh)].find("I=4 B(SP)"), std::string::npos);
    EXPECT_NE(l3[static_cast<size_t>(eh)].find("Ref \xC3\x98"), std::string::npos);
    // Slot 1: SpecUptake (30 - 40) / 2 = -5, Degradation -5 / 1.5 x 100, CheckMean 30, RefMean 50.
    EXPECT_EQ(words(l3[static_cast<size_t>(eh + 2)]),
              (std::vector<std::string>{"02.03.2026", "08:00:00", "-5.000", "-333.333", "30.000", "50.000"}));
    // The page of index 2.5 lists its check cells 1 and 2.
    EXPECT_GE(lineOf(linesOf(p[1]), "Cells = 1, 2"), 0);
    // The overview's mode and index tables.
    EXPECT_GE(lineOf(l1, "Cell Mode"), 0);
    const int ih = lineOf(l1, "P(TC)");
    ASSERT_GE(ih, 0);
    // The first group's line holds index, PTC, BTh1 and then its cells; "1," and "2" are the cell
    // list.
    EXPECT_EQ(words(l1[static_cast<size_t>(ih + 2)]),
              (std::vector<std::string>{"2.5", "2", "1.5", "1,", "2"}));
}

// A new installation prints at most 4 decimals: small amounts are not rounded away, and a value
// wider than the column keeps a blank before it (the columns widen to the widest value).
TEST_F(PrintRowTest, atMostFourDecimals_smallValuesKeptAndWideValuesSeparated) {
    struct Case {
        int decimals;
        std::vector<std::string> slot1;
    };
    const Case cases[] = {
        {-4, {"02.03.2026", "08:00:00", "21.5", "0.15", "714.2857", "30", "40", "50", "60"}},
        {0, {"02.03.2026", "08:00:00", "21.5", "0", "714", "30", "40", "50", "60"}},
    };
    for (const Case& c : cases) {
        fillRow(row, 6, 2);
        row.RowCells[1].Values[1].O2 = 3;
        row.RowCells[1].Vol = 5000; // 3 x 250 / 5000 = 0.15 mg/l
        row.RowCells[2].Vol = 7;    // 20 x 250 / 7 = 714.28571 mg/l
        config().prtfValue = c.decimals;
        const std::vector<std::string> p = print({true, false, false, false, false});
        ASSERT_FALSE(p.empty());
        const std::vector<std::string> l = linesOf(p[0]);
        const int h = lineOf(l, "date/time <> cell#");
        ASSERT_GE(h, 0);
        EXPECT_EQ(words(l[static_cast<size_t>(h + 2)]), c.slot1) << c.decimals;
        // The header's cell numbers stand over their columns.
        const std::string& header = l[static_cast<size_t>(h)];
        const std::string& values = l[static_cast<size_t>(h + 2)];
        EXPECT_EQ(header.find(" 6 "), values.rfind(" 60") + 1) << header << "\n" << values;
    }
}

TEST_F(PrintRowTest, lfAndCo2Switches_changeValuesAndUnitText) {
    fillRow(row, 2, 2);
    row.withCO2 = true;
    row.LF2CO2 = 9.7216;
    config().CDM_Present = true;
    config().prtfValue = 2;
    for (int i = 1; i <= 2; ++i) {
        TRowCell& rc = row.RowCells[static_cast<size_t>(i)];
        // The 10.0 is the starting conductivity from which the CO2 amount is counted. In slot 1 it
        // has dropped to 8.00 mS/cm, stored as 8000000, so the amount is (10 - 8) x 9.7216 x 1 =
        // 19.44 mg.
        rc.LF0 = {-1, 10.0};
        rc.CO2Factor = 1;
        rc.Values[1].LF = 8000000;
        rc.Values[2].LF = 11000000;
    }
    struct Case {
        TPrintChoice choice;
        std::string unit;
        std::vector<std::string> slot1;
    };
    const Case cases[] = {
        {{true, false, false, true, false}, "(mS/cm)", {"8.00", "8.00"}},
        {{true, false, true, false, false}, "(CO2 mg)", {"19.44", "19.44"}},
        {{true, false, false, false, false}, "(mg/l O2)", {"10.00", "20.00"}},
    };
    for (const Case& c : cases) {
        // Each case prints to the same file again. at(0) throws when no page came back, which
        // fails the test instead of reading past the end.
        const std::vector<std::string> l = linesOf(print(c.choice).at(0));
        const int h = lineOf(l, "date/time <> cell#");
        ASSERT_GE(h, 0);
        // The unit must close the header line, so the last c.unit.size() bytes of the trimmed line
        // are compared.
        EXPECT_EQ(
            Trim(l[static_cast<size_t>(h)]).substr(Trim(l[static_cast<size_t>(h)]).size() - c.unit.size()),
            c.unit);
        EXPECT_NE(l[static_cast<size_t>(lineOf(l, "last value"))].find(c.unit), std::string::npos);
        const std::vector<std::string> w = words(l[static_cast<size_t>(h + 2)]);
        // Date, time, temperature and two cells make five words; the comparison below skips the
        // first three.
        ASSERT_EQ(w.size(), 5u) << c.unit;
        EXPECT_EQ(std::vector<std::string>(w.begin() + 3, w.end()), c.slot1) << c.unit;
    }
}

// An installation with the decimal comma prints commas on every page, whatever the process-wide
// display flag says (oxvina-tool clears it).
TEST_F(PrintRowTest, decimalComma_printsCommasInEveryNumber) {
    makeSpecialRow();
    config().csvDecimalComma = true;
    config().prtfValue = 2;
    config().csvfValue = 3;
    SetDecimalComma(false);
    const std::vector<std::string> p = print({true, true, false, false, false});
    ASSERT_EQ(p.size(), 3u);
    const std::vector<std::string> l1 = linesOf(p[0]);
    const int h = lineOf(l1, "date/time <> cell#");
    ASSERT_GE(h, 0);
    EXPECT_EQ(words(l1[static_cast<size_t>(h + 3)]),
              (std::vector<std::string>{"02.03.2026", "09:00:00", "21,5", "20,00", "40,00", "60,00", "80,00",
                                        "100,00", "120,00"}));
    EXPECT_GE(lineOf(l1, "250 "), 0);
    const int ih = lineOf(l1, "P(TC)");
    ASSERT_GE(ih, 0);
    EXPECT_EQ(words(l1[static_cast<size_t>(ih + 2)]),
              (std::vector<std::string>{"2,5", "2", "1,5", "1,", "2"}));
    const std::vector<std::string> l2 = linesOf(p[1]);
    EXPECT_GE(lineOf(l2, "Index = 2,5"), 0);
    EXPECT_GE(lineOf(l2, "I=2,5 B(SP)"), 0);
    const int eh = lineOf(l2, "date/time");
    ASSERT_GE(eh, 0);
    const std::vector<std::string> w = words(l2[static_cast<size_t>(eh + 2)]);
    ASSERT_EQ(w.size(), 6u);
    for (size_t k = 2; k < w.size(); ++k) {
        EXPECT_NE(w[k].find(','), std::string::npos) << w[k];
        EXPECT_EQ(w[k].find('.'), std::string::npos) << w[k];
    }
}

// The evaluation pages are asked for here, but without check groups there is nothing to put on
// them, so one page remains.
TEST_F(PrintRowTest, rowWithoutSpecialCells_noModeIndexOrEvaluationSection) {
    fillRow(row, 3, 2);
    const std::vector<std::string> p = print({true, true, false, false, false});
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].find("Cell Mode"), std::string::npos);
    EXPECT_EQ(p[0].find("Index"), std::string::npos);
    EXPECT_EQ(p[0].find("B(SP)"), std::string::npos);
}

TEST_F(PrintRowTest, threeCommentLines_shiftTheRestByTwoLines) {
    fillRow(row, 2, 1);
    // fillRow sets only the first comment, so this printout has one comment line to measure
    // against.
    std::vector<std::string> one = linesOf(print({}).at(0));
    row.Comment[2] = "second line";
    row.Comment[3] = "third line";
    std::vector<std::string> three = linesOf(print({}).at(0));
    // Differences are compared, not fixed line numbers, so the check does not depend on where the
    // block starts. A text missing from both printouts gives 0 and fails as well.
    for (const char* what : {"Mode:", "Interval:", "cell#", "cell 2"})
        EXPECT_EQ(lineOf(three, what) - lineOf(one, what), 2) << what;
    EXPECT_EQ(lineOf(three, "third line") - lineOf(three, "first line"), 2);
    // The overview alone: one page, labels bold beside their values.
    EXPECT_EQ(words(one[static_cast<size_t>(lineOf(one, "Name:"))]),
              (std::vector<std::string>{"Name:", "Sludge", "A"}));
    EXPECT_EQ(words(one[static_cast<size_t>(lineOf(one, "Tact"))]),
              (std::vector<std::string>{"Tact", "(sec):", "30"}));
}

TEST_F(PrintRowTest, longDataBlock_continuesOnNewPagesWithHeaderAndPageNumbers) {
    fillRow(row, 2, 150);
    const std::vector<std::string> p = print({true, false, false, false, false});
    ASSERT_GE(p.size(), 3u);
    // A page that continues the table must repeat its header, or its columns could not be matched
    // to cells.
    for (size_t k = 0; k < p.size(); ++k) {
        EXPECT_NE(p[k].find("- " + std::to_string(k + 1) + " -"), std::string::npos) << k;
        EXPECT_NE(p[k].find("date/time <> cell#"), std::string::npos) << k;
    }
    // Every slot is printed once.
    int lines = 0;
    // The pattern is tied to the line start, so a date that stands behind a label in the overview
    // is not counted as a slot.
    for (const std::string& page : p)
        for (const std::string& l : linesOf(page))
            lines += std::regex_search(l, std::regex("^\\s*\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d"))
                         ? 1
                         : 0;
    EXPECT_EQ(lines, 150);
}

// A 28-day row at hourly slots prints 28 data lines with the daily table at 08:00, one per day.
TEST_F(PrintRowTest, dailyTable_printsOneLinePerDay) {
    // The row starts at 08:00 with 672 hourly slots, so slots 1, 25, 49 and so on up to 649 fall
    // on 08:00: 28 lines.
    fillRow(row, 2, 28 * 24);
    TPrintChoice choice{true, false, false, false, false};
    choice.dailyHour = 8;
    const std::vector<std::string> p = print(choice);
    ASSERT_EQ(p.size(), 1u);
    int lines = 0;
    for (const std::string& l : linesOf(p[0]))
        if (std::regex_search(l, std::regex("^\\s*\\d\\d\\.\\d\\d\\.\\d{4} 08:00:00")))
            ++lines;
    EXPECT_EQ(lines, 28);
    EXPECT_EQ(p[0].find("09:00:00"), std::string::npos);
}

// The layout keeps every text inside its column and the page: amount-mode headers apart, a long
// designation cut with an ellipsis, the cells of a large check group wrapped under each other.
TEST_F(PrintRowTest, longTexts_stayInsideTheirColumnsAndThePage) {
    makeSpecialRow();
    row.RowMode = 1;
    // fillRow resizes the row but does not touch the cells' mode and index or the special entries,
    // so these are set again below. Entry 2 still has index 4 from makeSpecialRow, a group that no
    // cell belongs to any more.
    fillRow(row, 120, 2);
    row.RowMode = 1;
    row.SpecialCellMode = true;
    row.NrSpecialCells = 2;
    row.SpecialCells[1].Index = 1;
    // All 120 cells join the group of index 1, which makes its cell list too long for one line.
    for (int i = 1; i <= 120; ++i) {
        row.RowCells[static_cast<size_t>(i)].Mode = 1;
        row.RowCells[static_cast<size_t>(i)].Index = 1;
        row.RowCells[static_cast<size_t>(i)].TS = 3.5;
    }
    // The digits mark the end of an 80-character designation; finding them in the output would
    // mean that it was not cut.
    row.RowCells[1].Designation = std::string(70, 'D') + "0123456789";
    const std::vector<std::string> p = print({true, true, false, false, false});
    keepPdf(tmp.file("row.pdf"), "print-120-cells.pdf");
    ASSERT_GE(p.size(), 2u);
    std::string all; // the overview of 120 cells runs over several pages
    for (const std::string& page : p)
        all += page + "\n";
    const std::vector<std::string> l = linesOf(all);
    const int h = lineOf(l, "cell#");
    ASSERT_GE(h, 0);
    EXPECT_EQ(words(l[static_cast<size_t>(h)]).at(1), "Mass(g)");
    EXPECT_EQ(words(l[static_cast<size_t>(h)]).at(2), "Dried");
    EXPECT_EQ(words(l[static_cast<size_t>(h)]).at(3), "m.(%)");
    EXPECT_EQ(words(l[static_cast<size_t>(h)]).at(4), "last");
    // The designation line ends in the ellipsis, its last characters cut off.
    const int d = lineOf(l, "DDDD");
    ASSERT_GE(d, 0);
    EXPECT_NE(l[static_cast<size_t>(d)].find("\xE2\x80\xA6"), std::string::npos) << l[static_cast<size_t>(d)];
    EXPECT_EQ(l[static_cast<size_t>(d)].find("0123456789"), std::string::npos);
    // Index 1 lists all 120 cells over several lines; "120" is printed.
    const int ih = lineOf(l, "P(TC)");
    ASSERT_GE(ih, 0);
    int listLines = 0;
    bool last = false;
    // The list begins two lines below the table header and ends at the first blank line. The last
    // cell number must appear within it, so wrapping may not drop the tail.
    for (size_t k = static_cast<size_t>(ih) + 2; k < l.size() && !Trim(l[k]).empty(); ++k) {
        ++listLines;
        last = last || l[k].find("120") != std::string::npos;
    }
    EXPECT_GT(listLines, 3);
    EXPECT_TRUE(last);
    // No printed line is longer than the page allows (A4: about 80 characters of 3.5 mm type).
    for (const std::string& page : p)
        for (const std::string& line : linesOf(page))
            EXPECT_LE(Utf8Length(line), 100u) << line;
}

// The columns line up only when all characters are equally wide. pdffonts lists the fonts that the
// PDF really uses, which can differ from the one asked for when that is not installed.
TEST_F(PrintRowTest, printout_usesAFixedPitchFace) {
    fillRow(row, 1, 1);
    print({});
    std::string fonts;
    FILE* f = ::popen(("pdffonts '" + tmp.file("row.pdf") + "'").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        fonts.append(buf, n);
    ::pclose(f);
    // "Courier New" itself, or its metric twin Liberation Mono, or another monospaced face.
    EXPECT_TRUE(std::regex_search(fonts, std::regex("Courier|Mono"))) << fonts;
}

// The folder missing/dir does not exist, so the file cannot be created. The caller must learn this
// through TPrintError and not from a page count.
TEST_F(PrintRowTest, unwritableFile_isReported) {
    fillRow(row, 1, 1);
    EXPECT_THROW(PrintRowToPdf(tmp.file("missing/dir/row.pdf"), row, {}), TPrintError);
}

} // namespace
} // namespace oxv::test
