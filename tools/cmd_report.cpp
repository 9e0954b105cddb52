// oxvina-tool report / results: a row's test report (OECD 301F and AT4 verdicts with their checks,
// curves and raw data) written to an A4 PDF file, and the verdict lines on stdout. The home's
// configuration and row file are only read.
#include "NumTools.h"
#include "RowVerdicts.h"
#include "TestReport.h"
#include "ToolCommands.h"
#include "ToolSettings.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

namespace {

using oxv::tool::ToolContext;

// Writes a started row's test report to a PDF file, or only prints its verdicts. Both commands
// load the row with LoadStartedRow, let RowVerdictsOf evaluate it and pass the outcome to
// printResults, so their verdict lines are the same. Only the report command paints, so only it
// creates a Qt application.
int fail(const std::string& why) {
    std::fprintf(stderr, "oxvina-tool: %s\n", why.c_str());
    return 1;
}

int uniqueNrArg(const std::string& text) {
    // Text that is no number becomes -1, so the callers' single test < 0 covers it together with
    // negative numbers.
    const int nr = oxv::TextToInt(text);
    return nr == oxv::kNoInt ? -1 : nr;
}

// Painting text needs a GUI application; without a display the "offscreen" platform serves.
std::unique_ptr<QGuiApplication> guiApplication() {
    // Only one application object may exist in a process; null tells the caller that there is
    // nothing to own.
    if (QGuiApplication::instance() != nullptr)
        return nullptr;
    // Set only when the environment names no platform, and before the constructor below, which
    // reads it.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Static because QGuiApplication goes on using argc and argv after this function has returned.
    static int argc = 1;
    static char name[] = "oxvina-tool";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QGuiApplication>(argc, argv);
}

// Prints group verdicts first, then the OECD checks, then the AT4 values. The line functions take
// the whole verdicts object with an index, so each index has to run over the list named in its own
// loop.
void printResults(const oxv::TRowVerdicts& v) {
    for (std::size_t g = 0; g < v.result.groups.size(); ++g)
        std::printf("%s\n", oxv::GroupVerdictLine(v, g).c_str());
    // Checks, validity and warnings belong to the OECD test and are left out without it. The group
    // lines above and the AT4 lines below depend only on their lists and print nothing when these
    // are empty.
    if (v.oecd) {
        for (const auto& c : v.result.checks)
            std::printf("%s\n", oxv::CheckLine(c).c_str());
        std::printf("%s\n", oxv::TestValidityLine(v).c_str());
        // The leading "!" sets warnings apart from check lines in the plain output.
        for (const auto& w : v.warnings)
            std::printf("! %s\n", w.c_str());
    }
    for (std::size_t c = 0; c < v.at4Results.size(); ++c)
        std::printf("%s\n", oxv::At4Line(v, c).c_str());
    for (std::size_t k = 0; k < v.at4Samples.size(); ++k)
        std::printf("%s\n", oxv::At4SampleLine(v, k).c_str());
}

int report(ToolContext& ctx) {
    oxv::TCommandLine grammar = oxv::tool::CommandGrammar("report", "UNIQUENR FILE.pdf");
    grammar.positional("UNIQUENR").positional("FILE.pdf");
    oxv::TParsedArgs args;
    int status = 0;
    if (!oxv::tool::ReadArgs(grammar, ctx, args, status))
        return status;
    // Refused with status 2 before the home is read; a row that cannot be loaded ends with 1.
    if (uniqueNrArg(ctx.args[0]) < 0)
        return grammar.fail("UNIQUENR is no number: " + ctx.args[0], 2);
    if (ctx.args[1].empty())
        return grammar.fail("FILE.pdf is empty", 2);
    std::string why;
    const auto row = oxv::tool::LoadStartedRow(ctx.homeDir, uniqueNrArg(ctx.args[0]), why);
    if (!row)
        return fail(why);
    // Created after the row has loaded, so a wrong number does not start Qt. It has to stay alive
    // while the report is painted.
    const auto app = guiApplication();
    try {
        // The PDF comes first. If evaluating the verdicts afterwards throws, the command ends with
        // 1 although the file has been written.
        const int pages = oxv::TestReportToPdf(ctx.args[1], *row);
        std::printf("Test report of row [%s] written to %s (%d pages)\n", row->Name.c_str(),
                    ctx.args[1].c_str(), pages);
        printResults(oxv::RowVerdictsOf(*row));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return 0;
}

int results(ToolContext& ctx) {
    oxv::TCommandLine grammar = oxv::tool::CommandGrammar("results", "UNIQUENR");
    grammar.positional("UNIQUENR");
    oxv::TParsedArgs args;
    int status = 0;
    if (!oxv::tool::ReadArgs(grammar, ctx, args, status))
        return status;
    if (uniqueNrArg(ctx.args[0]) < 0)
        return grammar.fail("UNIQUENR is no number: " + ctx.args[0], 2);
    std::string why;
    const auto row = oxv::tool::LoadStartedRow(ctx.homeDir, uniqueNrArg(ctx.args[0]), why);
    if (!row)
        return fail(why);
    // Text output only, so no Qt application is needed here.
    printResults(oxv::RowVerdictsOf(*row));
    return 0;
}

oxv::tool::Registrar
    regReport({"report",
               "report UNIQUENR FILE.pdf  write a started row's test report (OECD 301F / AT4 "
               "verdicts, validity checks, curves, raw data) to an A4 PDF file",
               report});
oxv::tool::Registrar
    regResults({"results",
                "results UNIQUENR  print a started row's test verdicts, validity checks and AT4 "
                "values",
                results});

} // namespace
