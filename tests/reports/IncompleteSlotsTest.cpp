// Incomplete slots in the exports: the CSV file and the plain workbook name them beside numbers
// that stay numbers, the workbooks highlight them, the 301f and AT4 workbooks too, the verdicts
// sheet says why a verdict is not given; LibreOffice reads all of it back.
#include "../rows/VerdictRow.h"
#include "Config.h"
#include "DateTimeMath.h"
#include "Fixtures.h"
#include "LibreOffice.h"
#include "MiniXlsx.h"
#include "NumTools.h"
#include "RowExport.h"
#include "RowSources.h"
#include "RowVerdicts.h"
#include "TempDir.h"
#include "Texts.h"
#include "XlsxTemplate.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace oxv;
using namespace oxv::test;

namespace {

const std::string kFill = xlsx::kHighlightRgb;
const std::string kPendingNote =
    "slots of cell 2 incomplete since 04.05.2026 11:30:00 (queue of its data device not read yet)";
const std::string kLostNote = "slots of cell 2 incomplete since 04.05.2026 10:30:00 (impulses lost)";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

class IncompleteSlotsTest : public ::testing::Test {
protected:
    void SetUp() override { SetDecimalComma(false); }
    TExportOptions csvOptions() const {
        TExportOptions o;
        o.strDelim = "\"";
        o.colSep = ";";
        o.bom = false;
        return o;
    }
    std::string csv(const TRow& row, const std::string& name) {
        const std::string file = dir.file(name);
        SaveCSV(RowExportOf(row, rowConversions(), false, 1), file, csvOptions(), kExportNow);
        return file;
    }
    TempDir dir;
};

struct MarkCase {
    const char* what;
    int pendingFrom, lostFrom; // slots of cell 2 (markedRow)
    std::vector<std::string> notes;
    std::vector<std::string> column; // per slot
};

const std::vector<MarkCase>& markCases() {
    static const std::vector<MarkCase> cases = {
        {"complete", 0, 0, {}, {}},
        {"queue not read from slot 3", 3, 0, {kPendingNote}, {"", "", "2 not read yet", "2 not read yet"}},
        {"impulses lost from slot 2", 0, 2, {kLostNote}, {"", "2 lost", "2 lost", "2 lost"}},
    };
    return cases;
}

// The file of a marked row is the file of the same row without marks, with one note line per
// mark after "Stop:" and a last column: nothing a reader of the numbers relies on moves.
TEST_F(IncompleteSlotsTest, csv_noteLinesAndALastColumnBesideTheSameNumbers) {
    const std::vector<std::string> plain = lines(readFile(csv(markedRow(4, 0, 0), "plain.csv")));
    for (const MarkCase& c : markCases()) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> want;
        for (std::size_t k = 0; k < plain.size(); ++k) {
            const std::string& line = plain[k];
            const std::size_t slot = k + 4 - plain.size(); // the last four lines are the slots
            if (c.notes.empty())
                want.push_back(line);
            else if (line.rfind("\"date/time <> cell#\"", 0) == 0)
                want.push_back(line + ";\"incomplete\"");
            else if (k + 4 >= plain.size())
                want.push_back(line + ";\"" + c.column[slot] + "\"");
            else
                want.push_back(line);
            if (line.rfind("\"Stop:\"", 0) == 0)
                for (const std::string& note : c.notes)
                    want.push_back("\"Incomplete values:\";\"" + note + "\"");
        }
        EXPECT_EQ(lines(readFile(csv(markedRow(4, c.pendingFrom, c.lostFrom), "marked.csv"))), want);
    }
}

// Every value of an incomplete slot has the highlight fill, the others none; values are numbers.
TEST_F(IncompleteSlotsTest, plainWorkbook_highlightsAndNamesTheIncompleteValues) {
    for (const MarkCase& c : markCases()) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.file("marked.xlsx");
        SaveXLS(RowExportOf(markedRow(4, c.pendingFrom, c.lostFrom), rowConversions(), false, 1), file,
                TExportOptions{}, kExportNow);
        const std::string sheet = "xl/worksheets/sheet1.xml";
        const int notes = static_cast<int>(c.notes.size());
        for (int k = 0; k < notes; ++k) {
            EXPECT_EQ(ReadStoredCell(file, sheet, "A" + std::to_string(10 + k)).value, "Incomplete values:");
            EXPECT_EQ(ReadStoredCell(file, sheet, "B" + std::to_string(10 + k)).value,
                      c.notes[static_cast<size_t>(k)]);
        }
        // The cell list (cell 2's last value in C14) and the slots below their header row 17, each
        // one row further down per note line.
        const StoredCell last = ReadStoredCell(file, sheet, "C" + std::to_string(14 + notes));
        EXPECT_EQ(last.value, "80");
        EXPECT_EQ(last.fill, notes ? kFill : "");
        const int head = 17 + notes;
        EXPECT_EQ(ReadStoredCell(file, sheet, "E" + std::to_string(head)).value, notes ? "incomplete" : "");
        for (int k = 1; k <= 4; ++k) {
            const std::string r = std::to_string(head + k);
            for (const char* col : {"B", "C"}) {
                const StoredCell v = ReadStoredCell(file, sheet, col + r);
                ASSERT_TRUE(v.found) << col << r;
                EXPECT_EQ(v.type, "") << col << r; // a number
                const bool marked = col[0] == 'C' && notes && !c.column[static_cast<size_t>(k - 1)].empty();
                EXPECT_EQ(v.fill, marked ? kFill : "") << col << r;
            }
            EXPECT_EQ(ReadStoredCell(file, sheet, "E" + r).value,
                      notes ? c.column[static_cast<size_t>(k - 1)] : "");
        }
    }
}

// The 301f workbook highlights the O2 values and names the cells in a column after the
// temperature; the AT4 workbook highlights the hours taken from incomplete slots; both messages
// name the marks.
TEST_F(IncompleteSlotsTest, templateWorkbooks_highlightWhatCameFromIncompleteSlots) {
    write301fTemplate(dir.file("301f.xlsx"));
    writeAt4Template(dir.file("at4.xlsx"), false);
    TRow row = markedRow(8, 5, 0); // cell 2 not read from 13:30 on (slot 5 at 14:00)
    const std::string pending =
        "slots of cell 2 incomplete since 04.05.2026 13:30:00 (queue of its data device not read yet)";

    const std::string done301f = Write301fWorkbook(dir.file("301f.xlsx"), dir.file("out"),
                                                   T301fSourceOf(row, rowConversions(), 1,
                                                                 "\xC2\xB0"
                                                                 "C"));
    EXPECT_NE(done301f.find(" - Incomplete values: " + pending), std::string::npos) << done301f;
    const std::string f301 = dir.file("out/Marked_301f.xlsx");
    const std::string o2 = "xl/worksheets/sheet1.xml"; // O2_Raw at A3: cells in B, C, temperature D, note E
    EXPECT_EQ(ReadStoredCell(f301, o2, "E3").value, "incomplete");
    for (int k = 1; k <= 8; ++k) {
        const std::string r = std::to_string(3 + k);
        EXPECT_EQ(ReadStoredCell(f301, o2, "B" + r).fill, "") << r;
        EXPECT_EQ(ReadStoredCell(f301, o2, "C" + r).fill, k >= 5 ? kFill : "") << r;
        EXPECT_EQ(ReadStoredCell(f301, o2, "C" + r).value, std::to_string(20 * k)) << r;
        EXPECT_EQ(ReadStoredCell(f301, o2, "E" + r).value, k >= 5 ? "2 not read yet" : "") << r;
    }

    const TAt4Table table = TransferRowValues_to_at4(At4SourceOf(row, rowConversions()), kLongAfter);
    const std::string doneAt4 =
        WriteAt4Workbook(dir.file("at4.xlsx"), dir.file("out"), At4SampleOf(row), table);
    EXPECT_NE(doneAt4.find(" - Incomplete values: " + pending), std::string::npos) << doneAt4;
    const std::string at4 = dir.file("out/Marked_AT4.xlsx");
    // Hour h of column 2 in C(10 + h): hours 0..3 from slots 1..4, hour 4 from slot 5.
    for (int h = 0; h <= 6; ++h) {
        const std::string r = std::to_string(10 + h);
        EXPECT_EQ(ReadStoredCell(at4, o2, "B" + r).fill, "") << h;
        EXPECT_EQ(ReadStoredCell(at4, o2, "C" + r).fill, h >= 4 ? kFill : "") << h;
    }
}

// The results sheet says why a verdict is not given.
TEST_F(IncompleteSlotsTest, resultsSheet_namesTheSlotsAVerdictWaitsFor) {
    TRow row;
    const TDateTime t0 = EncodeDate(2024, 1, 1) + EncodeTime(8, 0, 0);
    MakeVerdictRow(row, t0);
    row.isTemplate = true;
    row.RowCells[3].IncompleteSince = t0 + 5;
    const TRowVerdicts v = RowVerdictsOf(row);
    const std::string mark =
        "slots of cell 3 incomplete since 06.01.2024 08:00:00 (queue of its data device not read yet)";
    EXPECT_EQ(GroupVerdictLine(v, 0).rfind("I=1: not decidable: " + mark + " - window day 3.00 .. 13.00", 0),
              0u)
        << GroupVerdictLine(v, 0);
    const std::string file = dir.file("results.xlsx");
    SaveXLS(RowExportOf(row, rowConversions(), false, 1), file, TExportOptions{}, t0 + 30);
    const std::string results = "xl/worksheets/sheet2.xml";
    EXPECT_EQ(ReadStoredCell(file, results, "R3").value, "Incomplete slots");
    EXPECT_EQ(ReadStoredCell(file, results, "Q4").value, "not decidable");
    EXPECT_EQ(ReadStoredCell(file, results, "R4").value, mark);
    EXPECT_EQ(ReadStoredCell(file, results, "Q5").value, "not readily biodegradable");
    EXPECT_EQ(ReadStoredCell(file, results, "R5").value, "");
}

// LibreOffice at its defaults: the CSV file's values are numbers, the note column text; the
// workbooks open with their numbers and the highlight.
TEST_F(IncompleteSlotsTest, libreOffice_readsTheNumbersAsNumbersAndKeepsTheHighlight) {
    if (auto why = LibreOfficeMissingReason(); !why.empty())
        GTEST_SKIP() << why;
    const TRow row = markedRow(4, 3, 0);
    const std::string csvFile = csv(row, "marked.csv");
    const std::string xlsxFile = dir.file("marked.xlsx");
    SaveXLS(RowExportOf(row, rowConversions(), false, 1), xlsxFile, TExportOptions{}, kExportNow);
    const auto fromCsv = ResaveAsXlsx({csvFile}, ';', dir.file("lo-csv"));
    const auto fromXlsx = ResaveAsXlsx({xlsxFile}, 0, dir.file("lo-xlsx"));
    ASSERT_EQ(fromCsv.count(csvFile), 1u) << "LibreOffice did not read " << csvFile;
    ASSERT_EQ(fromXlsx.count(xlsxFile), 1u) << "LibreOffice did not read " << xlsxFile;
    const std::string sheet = "xl/worksheets/sheet1.xml";
    // Both: the header of the slots in row 18 (one note line), the slots below it.
    const std::string fromCsvBook = fromCsv.at(csvFile);
    const std::string fromXlsxBook = fromXlsx.at(xlsxFile);
    EXPECT_EQ(ReadStoredCell(fromCsvBook, sheet, "E18").value, "incomplete");
    EXPECT_EQ(ReadStoredCell(fromXlsxBook, sheet, "E18").value, "incomplete");
    EXPECT_EQ(ReadStoredCell(fromCsvBook, sheet, "B10").value, kPendingNote);
    for (int k = 1; k <= 4; ++k) {
        const std::string r = std::to_string(18 + k);
        for (const std::string& book : {fromCsvBook, fromXlsxBook}) {
            SCOPED_TRACE(book + " row " + r);
            const StoredCell b = ReadStoredCell(book, sheet, "B" + r),
                             c = ReadStoredCell(book, sheet, "C" + r);
            EXPECT_TRUE(b.type.empty() || b.type == "n") << b.type;
            EXPECT_TRUE(c.type.empty() || c.type == "n") << c.type;
            EXPECT_EQ(std::stod(b.value), 10.0 * k);
            EXPECT_EQ(std::stod(c.value), 20.0 * k);
            EXPECT_EQ(ReadStoredCell(book, sheet, "E" + r).value, k >= 3 ? "2 not read yet" : "");
        }
        EXPECT_EQ(ReadStoredCell(fromXlsxBook, sheet, "C" + r).fill, k >= 3 ? kFill : "") << r;
        EXPECT_EQ(ReadStoredCell(fromXlsxBook, sheet, "B" + r).fill, "") << r;
    }
}

} // namespace
