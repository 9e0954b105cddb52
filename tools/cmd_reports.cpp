// oxvina-tool export-csv / export-xlsx / at4 / 301f: one row of a home written as the data window
// writes it (CSV file, plain workbook, AT4 and 301f workbooks from the lab's templates). The home's
// configuration and row file are only read; nothing but the named output file is written.
#include "At4.h"
#include "Cells.h"
#include "Clock.h"
#include "Config.h"
#include "ExportSettings.h"
#include "Form301f.h"
#include "Home.h"
#include "IniFile.h"
#include "NumTools.h"
#include "PassWd.h"
#include "Row.h"
#include "RowExport.h"
#include "RowFile.h"
#include "RowSources.h"
#include "StringTools.h"
#include "Texts.h"
#include "ToolCommands.h"
#include "ToolSettings.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using oxv::tool::InHome;
using oxv::tool::LoadStartedRow;
using oxv::tool::ToolContext;

// Saves one started row as a CSV file or a plain workbook, or fills the AT4 or 301f template with
// it. Two shared functions do the work, exportRow and templateCommand; each serves two commands
// through a bool, and thin wrappers give them the signature that a Registrar takes. Both load the
// row first and read oxv::config() only after that. Exceptions from converting or writing are
// turned into a message and status 1.
oxv::TExportOptions exportOptions() {
    const oxv::TConfig& cfg = oxv::config();
    oxv::TExportOptions o;
    o.strDelim = cfg.csvStrDelim;
    o.colSep = cfg.csvColSep;
    o.fValue = cfg.csvfValue;
    o.decimalComma = cfg.csvDecimalComma;
    o.bom = oxv::exportSettings().csvBOM;
    o.degreeText = cfg.degreeText;
    return o;
}

int fail(const std::string& why) {
    std::fprintf(stderr, "oxvina-tool: %s\n", why.c_str());
    return 1;
}

// The UniqueNr argument; -1 when it is not a number.
int uniqueNrArg(const std::string& text) {
    const int nr = oxv::TextToInt(text);
    // Callers test for < 0, so negative numbers are refused along with text that is no number.
    return nr == oxv::kNoInt ? -1 : nr;
}

// The grammar depends on the format: --daily is declared for the workbook only, while --lf applies
// to both.
int exportRow(ToolContext& ctx, bool workbook) {
    oxv::TCommandLine grammar =
        workbook ? oxv::tool::CommandGrammar("export-xlsx", "UNIQUENR FILE [--lf] [--daily=HOUR]")
                 : oxv::tool::CommandGrammar("export-csv", "UNIQUENR FILE [--lf]");
    grammar.flag("--lf", "conductivities in the CO2 columns");
    if (workbook)
        grammar.option("--daily", "HOUR", "one data line per day: the first slot at or after HOUR o'clock",
                       "an hour");
    grammar.positional("UNIQUENR").positional("FILE");
    oxv::TParsedArgs args;
    int status = 0;
    if (!oxv::tool::ReadArgs(grammar, ctx, args, status))
        return status;
    const bool lf = args.has("--lf");
    // -1 stands for no daily selection. 0 could not serve for that, as it is a valid hour,
    // midnight.
    int dailyHour = -1;
    if (args.has("--daily")) {
        dailyHour = oxv::TextToInt(args.value("--daily"));
        // 0 and 23 are accepted, 24 is refused with status 2.
        if (dailyHour < 0 || dailyHour > 23)
            return grammar.fail("--daily takes an hour 0-23, not " + args.value("--daily"), 2);
    }
    // Drops the options, so that index 0 is the number and 1 the file wherever --lf or --daily
    // stood on the command line.
    ctx.args = args.positionals();
    if (uniqueNrArg(ctx.args[0]) < 0)
        return grammar.fail("UNIQUENR is no number: " + ctx.args[0], 2);
    if (ctx.args[1].empty())
        return grammar.fail("FILE is empty", 2);
    std::string why;
    const auto row = LoadStartedRow(ctx.homeDir, uniqueNrArg(ctx.args[0]), why);
    if (!row)
        return fail(why);
    try {
        // Both writers work from this one converted form of the row, so the choice between CO2
        // values and conductivities is made here, once for both formats.
        const oxv::TRowExport x = oxv::RowExportOf(*row, oxv::rowConversions(), lf, oxv::config().firstCell);
        oxv::TExportOptions o = exportOptions();
        // Goes into the options of the workbook alone; the CSV branch builds its own set without
        // an hour.
        o.dailyHour = dailyHour;
        if (workbook)
            oxv::SaveXLS(x, ctx.args[1], o, oxv::clock().now());
        else
            oxv::SaveCSV(x, ctx.args[1], exportOptions(), oxv::clock().now());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    // Reached only when the writer returned without an exception, so the message stands for a
    // finished file.
    std::printf("%s\n", oxv::SavedToXlsText(row->Name, ctx.args[1]).c_str());
    return 0;
}

int exportCsv(ToolContext& ctx) {
    return exportRow(ctx, false);
}
int exportXlsx(ToolContext& ctx) {
    return exportRow(ctx, true);
}

// Fills one of two templates. The result goes into the configured ResultPath, so the command takes
// no file argument.
int templateCommand(ToolContext& ctx, bool at4) {
    oxv::TCommandLine grammar = oxv::tool::CommandGrammar(at4 ? "at4" : "301f", "UNIQUENR");
    grammar.positional("UNIQUENR");
    oxv::TParsedArgs args;
    int status = 0;
    if (!oxv::tool::ReadArgs(grammar, ctx, args, status))
        return status;
    if (uniqueNrArg(ctx.args[0]) < 0)
        return grammar.fail("UNIQUENR is no number: " + ctx.args[0], 2);
    std::string why;
    const auto row = LoadStartedRow(ctx.homeDir, uniqueNrArg(ctx.args[0]), why);
    if (!row)
        return fail(why);
    const oxv::TConfig& cfg = oxv::config();
    // A reference to the setting in the global configuration, not a copy. It is read after
    // LoadStartedRow, like every other setting in this function.
    const std::string& key = at4 ? cfg.Template_AT4 : cfg.Template_301f;
    // An empty setting is caught here, because joined with the home directory it would no longer
    // look empty. The message names the key and the INI file to edit.
    if (key.empty())
        return fail(std::string("no template set: [Excel] ") + (at4 ? "Template_AT4" : "Template_301f") +
                    " is empty in " + oxv::THome(ctx.homeDir).iniFile());
    // Template and result path are both resolved against the home directory, not the directory the
    // tool was started in.
    const std::string templatePath = InHome(ctx.homeDir, key);
    const std::string resultPath = InHome(ctx.homeDir, cfg.ResultPath);
    try {
        if (at4) {
            const oxv::TAt4Table table = oxv::TransferRowValues_to_at4(
                oxv::At4SourceOf(*row, oxv::rowConversions()), oxv::clock().now());
            // Tested before WriteAt4Workbook, so a row with too little data produces no workbook.
            if (oxv::At4TooLessData(table))
                return fail(oxv::At4TooLessDataText());
            std::printf(
                "%s\n",
                oxv::WriteAt4Workbook(templatePath, resultPath, oxv::At4SampleOf(*row), table).c_str());
        } else {
            // The 301f form shares the value format and the degree text with the CSV export.
            const oxv::T301fSource src =
                oxv::T301fSourceOf(*row, oxv::rowConversions(), cfg.csvfValue, cfg.degreeText);
            // The text returned by the writer is the command's only output on success, as in the
            // AT4 branch.
            std::printf("%s\n", oxv::Write301fWorkbook(templatePath, resultPath, src).c_str());
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return 0;
}

// Fixes the bool of templateCommand, since a Registrar takes a function of the context alone.
int at4Workbook(ToolContext& ctx) {
    return templateCommand(ctx, true);
}
int f301Workbook(ToolContext& ctx) {
    return templateCommand(ctx, false);
}

oxv::tool::Registrar
    regCsv({"export-csv",
            "export-csv UNIQUENR FILE [--lf]  save a started row as CSV ([ExportOptions]; --lf: "
            "conductivities in the CO2 columns)",
            exportCsv});
oxv::tool::Registrar
    regXlsx({"export-xlsx",
             "export-xlsx UNIQUENR FILE [--lf] [--daily=HOUR]  save a started row as a plain .xlsx "
             "workbook (--daily: one data line per day, the first slot at or after HOUR o'clock)",
             exportXlsx});
// Help for the template commands names the INI key, because without that setting they end with an
// error.
oxv::tool::Registrar
    regAt4({"at4", "at4 UNIQUENR            fill the AT4 template ([Excel] Template_AT4) into ResultPath",
            at4Workbook});
oxv::tool::Registrar
    reg301f({"301f", "301f UNIQUENR           fill the 301f template ([Excel] Template_301f) into ResultPath",
             f301Workbook});

} // namespace
