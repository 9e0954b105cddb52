// The test report on the synthetic 301F row: an A4 PDF that pdftoppm renders and whose text
// (pdftotext) holds the verdict and check lines; and oxvina-tool report / results on a home made
// from that row.
#include "DrawingFixture.h"

#include "../rows/VerdictRow.h"
#include "RowFile.h"
#include "TestReport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

namespace oxv::test {
namespace {

// Reports are written in this process and then examined from outside: poppler's command-line
// programs turn the PDF into text or pixels, and the tool is started as a child process. These
// commands go through run(), which keeps their error output in one file, stderr.txt in the test's
// temporary folder. pdfText() feeds the text checks, usually through flat(), and renders() shows
// that a page can be drawn.
class TestReportTest : public DrawingTest {
protected:
    // Gives the exit code of the command, or -1 when it could not be started or did not exit
    // normally, so a crash does not pass for success. The shell truncates stderr.txt at each call,
    // so it holds only the last command's messages.
    int run(const std::string& command, std::string* out = nullptr) {
        FILE* f = ::popen((command + " 2>" + tmp.file("stderr.txt")).c_str(), "r");
        if (f == nullptr)
            return -1;
        std::string text;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            text.append(buf, n);
        const int status = ::pclose(f);
        // The caller's string is replaced, not appended to, so one variable can serve several
        // runs.
        if (out != nullptr)
            *out = text;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // pdftoppm renders page `page` into a PNG of some size.
    bool renders(const std::string& pdf, int page) {
        const std::string png = tmp.file("page" + std::to_string(page));
        // With -singlefile pdftoppm adds no page number to the name, so the output is exactly png
        // + ".png". The size is asked only after exit code 0, because file_size throws when the
        // file does not exist.
        return run("pdftoppm -r 40 -png -singlefile -f " + std::to_string(page) + " -l " +
                   std::to_string(page) + " '" + pdf + "' '" + png + "'") == 0 &&
               std::filesystem::file_size(png + ".png") > 2000;
    }
    // The exit code is not passed on; when pdftotext fails the text is empty or short and the
    // caller's searches miss.
    std::string pdfText(const std::string& pdf) {
        std::string text;
        run("pdftotext -layout '" + pdf + "' -", &text);
        return text;
    }
    // The text with every run of blanks and line ends as one blank: lines wrapped on the page
    // read as one.
    static std::string flat(const std::string& text) {
        // A blank is written only after a non-blank character, so leading blanks vanish while one
        // at the end may remain: "\n a \f b" gives "a b". Strings searched for in the result must
        // themselves have single blanks.
        std::string out;
        for (char c : text) {
            const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\f';
            if (blank && (out.empty() || out.back() == ' '))
                continue;
            out += blank ? ' ' : c;
        }
        return out;
    }
};

// The reference failed on day 14: every group verdict says the test is not valid; the toxicity
// control tells about the test substance only.
const char* const kVerdictLines[] = {
    "I=1: readily biodegradable (not valid: reference failed) - window day 3.00 .. 13.00, 80.0 % at its end, "
    "60 % "
    "on day 8.00",
    "I=2: not readily biodegradable (not valid: reference failed; replicates differ by 24.0 points) - window "
    "day "
    "6.00 .. 16.00, 50.0 % at its end, 60 % on day 18.50",
    "I=3: readily biodegradable (not valid: reference failed) - window day 5.00 .. 15.00, 60.0 % at its end, "
    "60 % "
    "on day 15.00",
    "I=4: not readily biodegradable (not valid: reference failed) - window day 6.67 .. 16.67, 25.1 % at its "
    "end",
    "Reference substance reaches 60 % by day 14: failed (55.0 %)",
    "Blank oxygen uptake at most 60 mg O2/l at day 28: passed (56.0 mg/l)",
    "Replicates of I=2 differ by less than 20 points: failed (24.0 %) - window end (day 16) 24.0, plateau "
    "(day "
    "23.75) 24.0, test end (day 28) 24.0",
    "Toxicity control reaches 25 % by day 14: inhibitory (21.0 %)",
};

TEST_F(TestReportTest, report_rendersAndStatesEveryVerdictAndCheck) {
    TRow row;
    MakeVerdictRow(row, kT0);
    const std::string pdf = tmp.file("report.pdf");
    const int pages = TestReportToPdf(pdf, row);
    EXPECT_GE(pages, 4); // description and results, then the raw data appendix
    const std::string text = pdfText(pdf);
    // The search runs on the flattened text because long verdict lines wrap on the page; the
    // message shows the text with its layout.
    for (const char* line : kVerdictLines)
        EXPECT_NE(flat(text).find(line), std::string::npos) << line << "\n" << text.substr(0, 6000);
    EXPECT_NE(text.find("C7H5NaO2 (NH4): 1.6655 mg O2/mg"), std::string::npos);
    EXPECT_NE(text.find("Appendix: raw data"), std::string::npos);
    // The page count returned by the writer must agree with the total printed in the page footers,
    // on the first page as well as on the last.
    const std::string total = std::to_string(pages);
    EXPECT_NE(text.find("Page 1 of " + total), std::string::npos);
    EXPECT_NE(text.find("Page " + total + " of " + total), std::string::npos);
    // What an auditor reads besides the verdicts.
    const std::string all = flat(text);
    for (const std::string part :
         {"Test identification", "Guideline: (not entered)",
          "Incubation temperature: recorded 20.0 .. 20.0 C, mean 20.0 C (113 readings)",
          "Test validity: not valid: reference failed", "About the test substance:", "Figures per bottle",
          "I=1 3 day 7 7.00 68.00 54.00 54.0", "4 day 7 7.00 60.00 46.00 46.0", "window end (13.00) 13.00",
          "Performed by:", "Reviewed by:", "Approved by:", "Oxvina 2.6.4 (31.10.2023) - data file -",
          "printed on"})
        EXPECT_NE(all.find(part), std::string::npos) << part;
    // One group's lines stay on one page.
    std::size_t pageStart = 0;
    // pdftotext ends pages with a form feed. The second condition lets a last piece without one
    // through as well.
    for (std::size_t ff; (ff = text.find('\f', pageStart)) != std::string::npos || pageStart < text.size();
         pageStart = ff + 1) {
        // Without this the step ff + 1 would wrap from npos to 0 and the loop would start again at
        // the first page.
        if (ff == std::string::npos)
            ff = text.size();
        const std::string page = flat(text.substr(pageStart, ff - pageStart));
        for (const char* g : {"I=1: ", "I=2: ", "I=3: ", "I=4: "}) {
            // Both wordings are needed: "I=2: not readily" does not contain "I=2: readily". Other
            // lines that merely begin with the group's name do not count as its verdict.
            if (page.find(std::string(g) + "readily") != std::string::npos ||
                page.find(std::string(g) + "not readily") != std::string::npos) {
                EXPECT_NE(page.find("10 % on day"), std::string::npos) << g;
            }
        }
    }
    // Must come before renders(), whose pdftoppm run overwrites stderr.txt.
    EXPECT_EQ(readFile(tmp.file("stderr.txt")), ""); // pdftotext has nothing to say about the drawing
    for (int page : {1, 2, pages})
        EXPECT_TRUE(renders(pdf, page)) << page;
}

// A decimal-comma installation prints its figures with commas; the identification as entered,
// the toxicity control's reference part, and the data file's name and checksum.
TEST_F(TestReportTest, decimalComma_andTheTestIdentification) {
    TRow row;
    MakeVerdictRow(row, kT0);
    row.TestInfo.guideline = "OECD 301F";
    row.TestInfo.substance = "sodium benzoate";
    row.TestInfo.cas = "532-32-1";
    row.TestInfo.inoculumSource = "activated sludge, municipal plant";
    row.TestInfo.deviations = "none";
    // Both bottles of the toxicity control get the same reference figures, which the report is
    // expected to print as "20 mg/l, ThOD 1,6655 mg O2/mg".
    row.RowCells[9].RefPTC = row.RowCells[10].RefPTC = 20;
    row.RowCells[9].RefBTh1 = row.RowCells[10].RefBTh1 = 1.6655;
    row.DataDir = tmp.file("data");
    std::filesystem::create_directories(row.DataDir);
    // The file has to exist before the report is written, since the report states its checksum.
    // Only the content counts for the expected hash, so the changing temporary path does no harm.
    writeFile(row.dataFileName(), "abc"); // SHA-256 of "abc" is known
    SetDecimalComma(true);
    const std::string pdf = tmp.file("comma.pdf");
    TestReportToPdf(pdf, row);
    // The flag is process-wide: left on, it would put commas into the documentation pages below
    // and into later tests.
    SetDecimalComma(false);
    const std::string text = flat(pdfText(pdf));
    for (const std::string part :
         {"I=1: readily biodegradable (not valid: reference failed) - window day 3,00 .. 13,00, 80,0 % at "
          "its end, "
          "60 % on day 8,00",
          "Reference substance reaches 60 % by day 14: failed (55,0 %)", "I=1 3 day 7 7,00 68,00 54,00 54,0",
          "Guideline: OECD 301F", "Test substance: sodium benzoate", "CAS number: 532-32-1",
          "Inoculum: activated sludge, municipal plant", "Deviations from the guideline: none",
          "with the reference substance: 20 mg/l, ThOD 1,6655 mg O2/mg",
          "SHA-256 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text.substr(0, 4000);
    // The search with commas would still succeed if the same window were also printed with points
    // somewhere; this excludes that.
    EXPECT_EQ(text.find("3.00 .. 13.00"), std::string::npos);
    EXPECT_NE(text.find(row.dataFileName()), std::string::npos);
    // The pages of the documentation when asked for: this report with the installation's points.
    if (const char* dir = std::getenv("OXV_SCREENSHOT_DIR")) {
        row.Start = row.realStart = kT0;
        row.realStop = kT0 + 28;
        row.TestInfo.batch = "L2024-117";
        row.TestInfo.purity = "99.5 %";
        row.TestInfo.dosing = "stock solution 1 g/l";
        row.TestInfo.reference = "sodium benzoate (in cells 7, 8; with the test substance in 9, 10)";
        row.TestInfo.inoculumDate = "03.03.2024";
        row.TestInfo.inoculumConc = "30 mg/l suspended solids";
        row.TestInfo.incubationTemp = "22 +- 1 C";
        row.TestInfo.phStart = "7.4";
        row.TestInfo.phEnd = "7.1";
        const std::string full = tmp.file("full.pdf");
        const int pages = TestReportToPdf(full, row);
        for (int page = 1; page <= std::min(pages, 4); ++page)
            run("pdftoppm -r 70 -png -singlefile -f " + std::to_string(page) + " -l " + std::to_string(page) +
                " '" + full + "' '" + dir + "/test-report-page" + std::to_string(page) + "'");
    }
}

// With many groups the verdicts run over a page: each group's verdict line stays on the page of
// its figures.
TEST_F(TestReportTest, manyGroups_eachGroupsLinesStayOnOnePage) {
    TRow row;
    MakeVerdictRow(row, kT0);
    // Groups 5 .. 24, each a copy of the bottles of group 1.
    const int first = row.NrCells;
    // 20 groups of two bottles add the 40 cells asserted below. Bottle b takes the values of cell
    // 3 + b, so the new groups repeat the readings of cells 3 and 4.
    for (int g = 5; g <= 24; ++g)
        for (int b = 0; b < 2; ++b) {
            const int i = row.AddCell(row.NrCells + 1, "copy", 1000, 1, 0, g, 50, 2.0);
            row.RowCells[static_cast<std::size_t>(i)].Values =
                row.RowCells[static_cast<std::size_t>(3 + b)].Values;
        }
    ASSERT_EQ(row.NrCells, first + 40);
    // 24 check groups and the reference make 25 entries. All of them are set anew, with the
    // reference moved to the last one, so the count and the indexes must be changed together.
    row.NrSpecialCells = 25;
    for (int g = 1; g <= 24; ++g)
        row.SpecialCells[static_cast<std::size_t>(g)].Index = g;
    row.SpecialCells[25].Index = kReferenceIndex;
    const std::string pdf = tmp.file("many.pdf");
    TestReportToPdf(pdf, row);
    const std::string text = pdfText(pdf);
    int heads = 0;
    std::size_t from = 0;
    for (std::size_t ff = 0; from < text.size(); from = ff + 1) {
        ff = text.find('\f', from);
        if (ff == std::string::npos)
            ff = text.size();
        const std::string page = flat(text.substr(from, ff - from));
        int pageHeads = 0, figures = 0;
        for (int g = 1; g <= 24; ++g) {
            // The colon keeps the groups apart: "I=1: " is not found in "I=11: ".
            const std::string head = "I=" + std::to_string(g) + ": ";
            // At most one of the two wordings matches a group's verdict, so a verdict adds one to
            // the count.
            for (const char* verdict : {"readily", "not readily"})
                pageHeads += page.find(head + verdict) != std::string::npos ? 1 : 0;
        }
        for (std::size_t p = page.find("degradation at window end"); p != std::string::npos;
             p = page.find("degradation at window end", p + 1))
            ++figures;
        // A page break between a verdict and its figures makes the counts differ on both pages,
        // for example 5 verdicts and 4 figures on one, then one figure too many on the next.
        EXPECT_EQ(pageHeads, figures) << page.substr(0, 3000);
        heads += pageHeads;
    }
    // Guards the comparison above, which would also hold with 0 and 0 on every page if no verdict
    // were found.
    EXPECT_EQ(heads, 24);
}

TEST_F(TestReportTest, unwritableFile_isReported) {
    TRow row;
    MakeVerdictRow(row, kT0, 5);
    // The parent folders are not created, so the file cannot be opened for writing.
    EXPECT_THROW(TestReportToPdf(tmp.file("missing/dir/report.pdf"), row), TPrintError);
}

TEST_F(TestReportTest, tool_reportAndResultsOnAHome) {
    namespace fs = std::filesystem;
    const std::string home = tmp.file("home");
    fs::create_directories(home + "/data");
    fs::copy_file(std::string(OXV_TEST_DATA_DIR) + "/home/OxvinaNT.Ini", home + "/OxvinaNT.Ini");
    TRow row;
    MakeVerdictRow(row, kT0);
    // The number by which the tool is asked for the row below; the data folder carries it too.
    row.UniqueNr = 5150;
    row.Start = kT0;
    row.realStart = kT0;
    row.DataDir = home + "/data/5150";
    fs::create_directories(row.DataDir);
    // Needs DataDir set and its folder made, which the lines above do.
    row.RewriteDataFile();
    ASSERT_TRUE(SaveToFile({&row}, home + "/OxvinaNT.Row", false));

    std::string out;
    const std::string pdf = tmp.file("tool.pdf");
    ASSERT_EQ(run(std::string(OXV_TOOL) + " --home '" + home + "' report 5150 '" + pdf + "'", &out), 0)
        << readFile(tmp.file("stderr.txt"));
    // rfind with position 0 tests whether the output starts with the text.
    EXPECT_EQ(out.rfind("Test report of row [Verdict 301F] written to " + pdf, 0), 0u) << out;
    // The tool's output is not wrapped like a page, so it is searched without flat(); the added
    // line end makes sure nothing follows the verdict on its line.
    for (const char* line : kVerdictLines)
        EXPECT_NE(out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << out;
    EXPECT_TRUE(renders(pdf, 1));

    ASSERT_EQ(run(std::string(OXV_TOOL) + " --home '" + home + "' results 5150", &out), 0);
    EXPECT_EQ(out.rfind(kVerdictLines[0], 0), 0u) << out;
    EXPECT_NE(out.find("\nTest validity: not valid: reference failed\n"), std::string::npos) << out;
    // The cell is entered with 2 while the formula gives 1.6655. This is a warning only: the
    // command above still exits with 0.
    EXPECT_NE(out.find("\n! I=3, cell 7: BTh1 2 differs from the ThOD of C7H5NaO2"), std::string::npos)
        << out;
    // Refused commands must give a non-zero exit code: first the PDF name is left out, then row 1
    // is asked for, which this home does not hold.
    EXPECT_NE(run(std::string(OXV_TOOL) + " --home '" + home + "' report 5150", &out), 0);
    EXPECT_NE(run(std::string(OXV_TOOL) + " --home '" + home + "' report 1 '" + pdf + "'", &out), 0);
}

} // namespace
} // namespace oxv::test
