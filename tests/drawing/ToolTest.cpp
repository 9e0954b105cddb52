// oxvina-tool print-pdf and graph-pdf on a copy of the example home (data/home): PDF files that
// pdftoppm renders, and the refusals.
#include "DrawingFixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

namespace oxv::test {
namespace {

class ToolTest : public DrawingTest {
protected:
    void SetUp() override {
        DrawingTest::SetUp();
        home = tmp.file("home");
        std::filesystem::copy(std::string(OXV_TEST_DATA_DIR) + "/home", home,
                              std::filesystem::copy_options::recursive);
    }
    // Runs a shell command line; returns the exit status, stdout in `out`.
    int run(const std::string& command, std::string* out = nullptr) {
        FILE* f = ::popen((command + " 2>" + tmp.file("stderr.txt")).c_str(), "r");
        if (f == nullptr)
            return -1;
        std::string text;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            text.append(buf, n);
        const int status = ::pclose(f);
        if (out != nullptr)
            *out = text;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int tool(const std::string& args, std::string* out = nullptr) {
        return run(std::string(OXV_TOOL) + " --home '" + home + "' " + args, out);
    }
    // pdftoppm renders page 1 of the file into a PNG.
    bool renders(const std::string& pdf) {
        const std::string png = tmp.file("page");
        return run("pdftoppm -r 30 -png -singlefile -f 1 -l 1 '" + pdf + "' '" + png + "'") == 0 &&
               std::filesystem::file_size(png + ".png") > 1000;
    }
    std::string home;
};

TEST_F(ToolTest, printPdfAndGraphPdf_writeFilesThatPdftoppmRenders) {
    std::string out;
    const std::string pdf = tmp.file("row.pdf");
    ASSERT_EQ(tool("print-pdf 6001 '" + pdf + "' --all", &out), 0) << readFile(tmp.file("stderr.txt"));
    EXPECT_EQ(out, "Row [Sludge 301F (demo)] printed to " + pdf + " (6 pages)\n");
    EXPECT_TRUE(renders(pdf));
    std::string text;
    run("pdftotext -layout '" + pdf + "' -", &text);
    EXPECT_NE(text.find("Index = 1"), std::string::npos); // the evaluation pages
    EXPECT_NE(text.find("reference           5, 6"), std::string::npos);

    const std::string graph = tmp.file("graph.pdf");
    ASSERT_EQ(tool("graph-pdf 6001 '" + graph + "'", &out), 0) << readFile(tmp.file("stderr.txt"));
    EXPECT_TRUE(renders(graph));
    run("pdftotext '" + graph + "' -", &text);
    EXPECT_NE(text.find("Sludge 301F (demo)"), std::string::npos);
    EXPECT_NE(text.find("Oxvina/NT - 2.6.4 (31.10.2023)"), std::string::npos);
    EXPECT_NE(text.find("Reference 1"), std::string::npos); // legend
}

TEST_F(ToolTest, refusals_giveTheReasonAndAStatus) {
    struct Case {
        std::string args;
        int status;
    };
    const std::string pdf = tmp.file("x.pdf");
    const Case cases[] = {
        {"print-pdf 6001 '" + pdf + "' --co2", 1},      // the row has no CO2
        {"print-pdf 6001 '" + pdf + "' --o2ts", 1},     // not in amount mode
        {"print-pdf 9999 '" + pdf + "'", 1},            // no such row
        {"print-pdf 6001 '" + pdf + "' --lf --co2", 2}, // one switch at most
        {"print-pdf 6001", 2},
        {"graph-pdf 6001 '" + tmp.file("no/dir/g.pdf") + "'", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tool(c.args), c.status) << c.args;
    EXPECT_FALSE(std::filesystem::exists(pdf));
}

} // namespace
} // namespace oxv::test
