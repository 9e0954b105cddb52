// oxvina-tool rows / dump-row: the rows and templates of a home's row file, and one row's fields and
// time table. Read-only: nothing in the home is changed.
#include "Cells.h"
#include "Config.h"
#include "Conversions.h"
#include "Home.h"
#include "IniFile.h"
#include "NumTools.h"
#include "PassWd.h"
#include "Row.h"
#include "RowFile.h"
#include "StringTools.h"
#include "Texts.h"
#include "ToolCommands.h"
#include "ToolSettings.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using oxv::tool::ToolContext;

// Sections of the row file: those listed in [Current], or every section when there is no list.
std::vector<std::string> sectionsOf(const oxv::TIniFile& ini) {
    // With a [Current] section its list decides, so sections that it does not name stay out of the
    // output.
    if (ini.sectionExists("Current"))
        return oxv::RowFileSections(ini);
    std::vector<std::string> out;
    for (const std::string& s : ini.sectionNames())
        if (!s.empty())
            out.push_back(s);
    return out;
}

// Reads one row with its time table (no restart, no rewrite).
// A relative data directory is taken as relative to the home directory.
std::unique_ptr<oxv::TRow> loadRow(const oxv::TIniFile& ini, const std::string& section,
                                   const std::string& homeDir) {
    auto row = std::make_unique<oxv::TRow>();
    oxv::RowLoad(*row, ini, section, false);
    // Must happen before Reload, which needs the final directory; otherwise a relative one would
    // depend on where the tool was started. An empty DataDir stays empty.
    if (!row->DataDir.empty() && row->DataDir.front() != '/')
        row->DataDir = oxv::WithBackslash(homeDir) + row->DataDir;
    // A state that was never set is kNoInt and is excluded by name, so the comparison sees real
    // states only. From state 4 on a time table is loaded; for lower states the definition is
    // enough.
    if (row->State != oxv::kNoInt && row->State >= 4) {
        // Allocates the table that Reload then fills, so the two calls cannot be swapped.
        row->AllocRTV();
        row->Reload(false);
    }
    return row;
}

// Hands the opened file back through ini, which is set only when the result is true. On false the
// message has already been printed, and callers just return 1.
bool openRowFile(const ToolContext& ctx, std::unique_ptr<oxv::TIniFile>& ini) {
    const oxv::THome home(ctx.homeDir);
    if (!std::filesystem::exists(home.rowFile())) {
        std::fprintf(stderr, "oxvina-tool: no row file %s\n", home.rowFile().c_str());
        return false;
    }
    // The settings are read before any row is, so that loadRow works with those of this home.
    oxv::tool::ReadRowSettings(home);
    ini = std::make_unique<oxv::TIniFile>(home.rowFile());
    return true;
}

int listRows(ToolContext& ctx) {
    oxv::TParsedArgs args;
    int status = 0;
    if (!oxv::tool::ReadArgs(oxv::tool::CommandGrammar("rows", ""), ctx, args, status))
        return status;
    std::unique_ptr<oxv::TIniFile> ini;
    if (!openRowFile(ctx, ini))
        return 1;
    // Eight tab-separated columns; their order has to match the printf below.
    std::puts("Section\tUniqueNr\tKind\tState\tStateText\tName\tCells\tSlots");
    for (const std::string& section : sectionsOf(*ini)) {
        // Loads the time table too where the state has one, as the Slots column shows its length.
        // A long list therefore reads many data files.
        const auto row = loadRow(*ini, section, ctx.homeDir);
        std::printf("%s\t%d\t%s\t%s\t%s\t%s\t%d\t%d\n", section.c_str(), row->UniqueNr,
                    row->isTemplate ? "template" : "row", oxv::IntToText(row->State).c_str(),
                    row->RowStateText().c_str(), row->Name.c_str(), row->NrCells, row->iRTV);
    }
    return 0;
}

// Prints three blocks for one row: its fields, the data file with the slot count, and the time
// table. Loops over cells, slots and groups count from 1.
int dumpRow(ToolContext& ctx) {
    oxv::TCommandLine grammar = oxv::tool::CommandGrammar("dump-row", "UNIQUENR [--values]");
    grammar.flag("--values", "the converted values too").positional("UNIQUENR");
    oxv::TParsedArgs args;
    int status = 0;
    if (!oxv::tool::ReadArgs(grammar, ctx, args, status))
        return status;
    const bool values = args.has("--values");
    const std::string& nr = args.positionals()[0];
    // Checked before the row file is opened; bad usage ends with 2, a missing file or row with 1.
    if (oxv::TextToInt(nr) == oxv::kNoInt)
        return grammar.fail("UNIQUENR is no number: " + nr, 2);
    const int wanted = oxv::TextToInt(nr);
    std::unique_ptr<oxv::TIniFile> ini;
    if (!openRowFile(ctx, ini))
        return 1;
    for (const std::string& section : sectionsOf(*ini)) {
        // Looks at the number alone, so other rows are not loaded. A section without the key reads
        // as -1.
        if (ini->readInteger(section, "UniqueNr", -1) != wanted)
            continue;
        const auto row = loadRow(*ini, section, ctx.homeDir);
        // The fields, as the row file holds them (the password only as set / not set).
        std::string text = oxv::RowSectionText(*row, section);
        std::string line;
        // Takes one line off the front per turn until nothing is left. For "A=1\nB=2" the first
        // turn gets "A=1" and leaves "B=2"; the second finds no line end, takes the rest and
        // empties the text, which ends the loop.
        while (!text.empty()) {
            const auto eol = text.find('\n');
            line = text.substr(0, eol);
            text = eol == std::string::npos ? std::string() : text.substr(eol + 1);
            const auto eq = line.find('=');
            // Blank lines, the section header and lines without "=" hold no field.
            if (line.empty() || line.front() == '[' || eq == std::string::npos)
                continue;
            // Splits at the first "=", so a value may contain more of them: "a=b=c" gives key "a"
            // and value "b=c".
            std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            // Replaced before printing, so the stored password text never reaches the output.
            if (key == "PassWd")
                value = row->PassWd.empty() ? "none" : "set";
            std::printf("%s\t%s\n", key.c_str(), value.c_str());
        }
        // The empty line at the end separates the fields from the table below.
        std::printf("DataFile\t%s\nSlots\t%d\n\n", row->dataFileName().c_str(), row->iRTV);
        // The time table: time, temperature, and per cell O2 counter, LF and T(LF).
        std::string head = "Time\tT";
        for (int i = 1; i <= row->NrCells; ++i) {
            // The heading shows the cell's own number, CellNr, which need not equal its position
            // i.
            const std::string nr = oxv::IntToText(row->RowCells[static_cast<std::size_t>(i)].CellNr);
            head += "\tO2 " + nr + "\tLF " + nr + "\tT(LF) " + nr;
        }
        // The converted values: per cell, then per evaluation group, then the reference mean.
        const int groups = row->SpecialCellMode ? std::max(0, row->NrSpecialCells - 1) : 0;
        // These headings have to keep the order in which the value loops below append their
        // fields, or columns and titles drift apart.
        if (values) {
            for (int i = 1; i <= row->NrCells; ++i) {
                const std::string nr = oxv::IntToText(row->RowCells[static_cast<std::size_t>(i)].CellNr);
                head += "\tO2mg " + nr + "\tO2mgl " + nr + "\tO2TS " + nr + "\tCO2mg " + nr;
            }
            for (int k = 1; k <= groups; ++k) {
                const std::string g = oxv::IntToText(k);
                head += "\tSpecUptake " + g + "\tDegradation " + g + "\tCheckMean " + g;
            }
            if (row->SpecialCellMode)
                head += "\tRefMean";
        }
        std::puts(head.c_str());
        for (int k = 1; k <= row->iRTV; ++k) {
            const auto kk = static_cast<std::size_t>(k);
            // Slot kk of RTV holds time and temperature; the same index into each cell's Values
            // gives the readings of that moment.
            const oxv::TRTVSlot& slot = row->RTV[kk];
            std::string out =
                oxv::DateTimeText(slot.t) + "\t" +
                (slot.T == oxv::kNoInt ? std::string() : oxv::RealToPointText(1, slot.T / 10.0));
            for (int i = 1; i <= row->NrCells; ++i) {
                const oxv::TValueSlot& v = row->RowCells[static_cast<std::size_t>(i)].Values[kk];
                // The tab is written even when a reading is missing, so later columns keep their
                // places.
                out += "\t" + (v.O2 == oxv::kNoInt ? std::string() : oxv::IntToText(v.O2)) + "\t" +
                       (v.LF == oxv::kNoInt ? std::string() : oxv::IntToText(v.LF)) + "\t" +
                       oxv::RealToPointText(-5, v.TLF);
            }
            if (values) {
                // Each field brings its own leading tab, so the calls below can simply be joined;
                // a missing value gives an empty field, not a number.
                auto field = [](double x) {
                    return "\t" + (oxv::IsNoValue(x) ? std::string() : oxv::RealToPointText(-4, x));
                };
                // Argument order differs and the compiler cannot tell, as both are ints: the cell
                // functions take cell, then slot (i, k), the group functions below take slot, then
                // group (k, g).
                for (int i = 1; i <= row->NrCells; ++i)
                    out += field(oxv::O2mg(*row, i, k)) + field(oxv::O2mgl(*row, i, k)) +
                           field(oxv::O2TS(*row, i, k)) + field(oxv::CO2mg(*row, i, k));
                for (int g = 1; g <= groups; ++g)
                    out += field(oxv::SpecUptake(*row, k, g)) + field(oxv::Degradation(*row, k, g)) +
                           field(oxv::CheckMean(*row, k, g));
                // The same condition as for the RefMean heading, so both appear or neither does.
                if (row->SpecialCellMode)
                    out += field(oxv::RefMean(*row, k));
            }
            std::puts(out.c_str());
        }
        // Ends at the first match; a later section with the same number is not printed.
        return 0;
    }
    // Reached only when no section carried the wanted number.
    std::fprintf(stderr, "oxvina-tool: no row with UniqueNr %d in the row file\n", wanted);
    return 1;
}

oxv::tool::Registrar regRows({"rows", "rows                    list the rows and templates of the row file",
                              listRows});
// The help names --values, which the grammar in dumpRow declares too; both texts have to change
// together.
oxv::tool::Registrar regDump(
    {"dump-row",
     "dump-row UNIQUENR [--values]  print one row's fields and time table (--values: converted values too)",
     dumpRow});

} // namespace
