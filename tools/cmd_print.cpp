// oxvina-tool print-pdf / graph-pdf: a row's printout (as the data window prints it) and its graph
// (with the graph settings stored in the row) written to PDF files, without a display. The home's
// configuration and row file are only read.
#include "Config.h"
#include "GraphCurves.h"
#include "Home.h"
#include "IniFile.h"
#include "NumTools.h"
#include "PdfOutput.h"
#include "StringTools.h"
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

// Prints one started row, or draws its graph, into a PDF file. Both commands check their
// arguments, load the row with LoadStartedRow, copy print settings from the home's INI file into
// the shared oxv::config(), test whether the request suits the row, and create the Qt application
// last, just before drawing. Usage errors found here end with status 2, errors about the row or
// the drawing go through fail() and end with 1. The Registrar objects at the end tie each command
// name and its help text to its function.
int fail(const std::string& why) {
    std::fprintf(stderr, "oxvina-tool: %s\n", why.c_str());
    return 1;
}

// Painting text needs a GUI application; without a display the "offscreen" platform serves.
std::unique_ptr<QGuiApplication> guiApplication() {
    // Qt allows one application object per process. A null result therefore means that one already
    // exists and the caller owns nothing; it is no failure.
    if (QGuiApplication::instance() != nullptr)
        return nullptr;
    // A platform set by the user wins. The variable has to be in place before QGuiApplication is
    // constructed, because the constructor picks the platform.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QGuiApplication keeps a reference to argc and the argv pointer for its whole life, so these
    // are static; plain locals would be gone once this function returns.
    static int argc = 1;
    static char name[] = "oxvina-tool";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QGuiApplication>(argc, argv);
}

// [Printer] and [General] keys of the printout and the graph footer.
std::string readPrintSettings(const std::string& homeDir) {
    const oxv::TIniFile ini(oxv::THome(homeDir).iniFile());
    oxv::TConfig& cfg = oxv::config();
    // Writes into the global configuration, so it has to run before code that reads these fields
    // from oxv::config().
    cfg.prtfValue = ini.readInteger("Printer", "prtfValue", 0);
    // The INI value is multiplied by ten: a missing key gives 20 * 10 = 200, an entry of 15 gives
    // 150.
    cfg.prtTop = ini.readInteger("Printer", "top", 20) * 10;
    cfg.prtLeft = ini.readInteger("Printer", "left", 20) * 10;
    cfg.Title = ini.readString("General", "Title", "");
    // A title of blanks counts as missing. Trim serves the test only; a title with text in it
    // keeps its outer blanks.
    if (oxv::Trim(cfg.Title).empty())
        cfg.Title = "Oxvina";
    return ini.readString("General", "Version", "");
}

// Maps text that is no number to -1, so callers need one test, < 0, which refuses negative numbers
// as well. 0 passes.
int uniqueNrArg(const std::string& text) {
    const int nr = oxv::TextToInt(text);
    return nr == oxv::kNoInt ? -1 : nr;
}

// The output file is first handed on at PrintRowToPdf, after every check, so a refused request
// leaves an existing file alone.
int printPdf(ToolContext& ctx) {
    oxv::TCommandLine grammar = oxv::tool::CommandGrammar(
        "print-pdf", "UNIQUENR FILE [--data] [--all] [--co2|--lf|--o2ts] [--daily=HOUR]");
    grammar.flag("--data", "the data pages after the overview")
        .flag("--all", "the data and the evaluation pages")
        .flag("--co2", "CO2 values on the data pages")
        .flag("--lf", "conductivities on the data pages")
        .flag("--o2ts", "O2 per dry substance on the data pages (amount mode)")
        .option("--daily", "HOUR", "one line per day: the first slot at or after HOUR o'clock", "an hour")
        .positional("UNIQUENR")
        .positional("FILE");
    oxv::TParsedArgs args;
    int status = 0;
    // When ReadArgs returns false the command is over, and status already holds the exit code to
    // pass on.
    if (!oxv::tool::ReadArgs(grammar, ctx, args, status))
        return status;
    oxv::TPrintChoice choice;
    choice.withAll = args.has("--all");
    // --all includes the data pages, so --all alone sets both withAll and withData.
    choice.withData = choice.withAll || args.has("--data");
    choice.CO2 = args.has("--co2");
    choice.LF = args.has("--lf");
    choice.O2TS = args.has("--o2ts");
    if (args.has("--daily")) {
        choice.dailyHour = oxv::TextToInt(args.value("--daily"));
        // Both ends are allowed: 0 and 23 pass, 24 is refused. Without --daily the field keeps the
        // default of TPrintChoice.
        if (choice.dailyHour < 0 || choice.dailyHour > 23)
            return grammar.fail("--daily takes an hour 0-23, not " + args.value("--daily"), 2);
    }
    const std::vector<std::string>& plain = args.positionals();
    if (uniqueNrArg(plain[0]) < 0)
        return grammar.fail("UNIQUENR is no number: " + plain[0], 2);
    if (plain[1].empty())
        return grammar.fail("FILE is empty", 2);
    // Each bool counts as 0 or 1: --lf alone gives 1 and passes, --co2 with --lf gives 2 and is
    // refused.
    if (int(choice.CO2) + int(choice.LF) + int(choice.O2TS) > 1)
        return grammar.fail("one of --co2, --lf and --o2ts at most", 2);
    std::string why;
    // A null row means the load failed, with the reason in why.
    const auto row = oxv::tool::LoadStartedRow(ctx.homeDir, uniqueNrArg(plain[0]), why);
    if (!row)
        return fail(why);
    // The returned version is dropped; only the graph footer uses it.
    readPrintSettings(ctx.homeDir);
    // The data window offers these only where they apply.
    if ((choice.CO2 || choice.LF) && !row->withCO2)
        return fail("row [" + row->Name + "] does not measure CO2: --co2 and --lf do not apply");
    if (choice.O2TS && row->RowMode != 1)
        return fail("row [" + row->Name + "] is not in amount mode: --o2ts does not apply");
    if (choice.withAll && !row->SpecialCellMode)
        return fail("row [" + row->Name + "] has no check groups: --all does not apply");
    // Held in a local until the function returns, so the application outlives the drawing below.
    const auto app = guiApplication();
    try {
        const int pages = oxv::PrintRowToPdf(plain[1], *row, choice);
        std::printf("Row [%s] printed to %s (%d pages)\n", row->Name.c_str(), plain[1].c_str(), pages);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return 0;
}

int graphPdf(ToolContext& ctx) {
    oxv::TCommandLine grammar = oxv::tool::CommandGrammar("graph-pdf", "UNIQUENR FILE");
    grammar.positional("UNIQUENR").positional("FILE");
    oxv::TParsedArgs parsed;
    int status = 0;
    if (!oxv::tool::ReadArgs(grammar, ctx, parsed, status))
        return status;
    if (uniqueNrArg(ctx.args[0]) < 0)
        return grammar.fail("UNIQUENR is no number: " + ctx.args[0], 2);
    if (ctx.args[1].empty())
        return grammar.fail("FILE is empty", 2);
    std::string why;
    const auto row = oxv::tool::LoadStartedRow(ctx.homeDir, uniqueNrArg(ctx.args[0]), why);
    if (!row)
        return fail(why);
    // Fills config().Title as well, so it must come before GraphFooter reads that title below.
    const std::string version = readPrintSettings(ctx.homeDir);
    // Curve settings of 0 get their defaults, as the graph page gives them.
    oxv::ApplyCurveDefaults(*row);
    // Taken after the defaults went into the row, so that the fields and the row handed to
    // GraphToPdf agree.
    const oxv::TGraphFields fields = oxv::FieldsFromRow(*row);
    const oxv::TGraphRanges ranges = oxv::RangesOf(fields);
    // A 0 at either end counts as no time at all, and equal ends would leave an axis without
    // length.
    if (ranges.xMin == 0 || ranges.xMax == 0 || ranges.xMin == ranges.xMax)
        return fail("row [" + row->Name + "] has no usable time range for its graph");
    const auto app = guiApplication();
    try {
        oxv::GraphToPdf(ctx.args[1], *row, fields, oxv::GraphFooter(oxv::config().Title, version));
        std::printf("Graph of row [%s] written to %s\n", row->Name.c_str(), ctx.args[1].c_str());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return 0;
}

// The option list stands here and in the grammar of printPdf; a new option has to be added to
// both.
oxv::tool::Registrar regPrint(
    {"print-pdf",
     "print-pdf UNIQUENR FILE [--data] [--all] [--co2|--lf|--o2ts] [--daily=HOUR]  print a started row "
     "to a PDF file (overview; --data adds the data pages, --all also the evaluation pages; --daily: "
     "one line per day, the first slot at or after HOUR o'clock)",
     printPdf});
oxv::tool::Registrar
    regGraph({"graph-pdf",
              "graph-pdf UNIQUENR FILE  draw a started row's graph (its stored graph settings) into "
              "a PDF file",
              graphPdf});

} // namespace
