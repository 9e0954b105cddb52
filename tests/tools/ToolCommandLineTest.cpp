// oxvina-tool's command lines as a user types them: every command answers --help with its usage
// and an unknown option with its name and status 2; the program's own options and the checks a
// command makes of its arguments end with the status and the reason they always had. Nothing here
// reaches a home's files: every line ends before the command's work.
#include "RunTool.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace oxv::test {
namespace {

// The command names the tool's help lists under "Commands:".
std::vector<std::string> commandNames(const std::string& help) {
    std::vector<std::string> names;
    // A help text without "Commands:" makes find return npos, and substr then throws
    // std::out_of_range, so the calling test fails instead of going on with an empty list.
    std::istringstream in(help.substr(help.find("Commands:")));
    std::string line;
    // Drops the heading line itself, so the first name comes from the line below it.
    std::getline(in, line);
    while (std::getline(in, line)) {
        // The name is the first word of a line: extraction skips the indent, and a blank line
        // yields no word and is passed over. Each later line with text counts as a command, up to
        // the end of the help.
        std::istringstream words(line);
        std::string name;
        if (words >> name)
            names.push_back(name);
    }
    return names;
}

// The names come from the program's own help, so a command added to that list is checked here
// without a change to the test.
TEST(ToolCommandLine, everyCommand_helpGivesItsUsage_unknownOptionNamesIt) {
    TempDir dir;
    const TRun help = runTool(dir, {"--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    const std::vector<std::string> names = commandNames(help.out);
    // An empty or badly split list would let the loop below pass without checking much; this lower
    // bound stops that.
    ASSERT_GE(names.size(), 10u) << help.out;
    for (const std::string& name : names) {
        const TRun h = runTool(dir, {name, "--help"});
        EXPECT_EQ(h.status, 0) << name << ": " << h.err;
        // rfind with position 0 can match only at the very start, so a result of 0 means the
        // output begins with the usage line.
        EXPECT_EQ(h.out.rfind("usage: oxvina-tool ", 0), 0u) << name << ": " << h.out;
        // The leading space ties the match to the start of a word in the usage line.
        EXPECT_NE(h.out.find(" " + name), std::string::npos) << name << ": " << h.out;
        EXPECT_NE(h.out.find("-h, --help"), std::string::npos) << name << ": " << h.out;

        const TRun bad = runTool(dir, {name, "--no-such-option"});
        EXPECT_EQ(bad.status, 2) << name << ": " << bad.err;
        // Pins the reason and the start of the usage as two adjoining lines; what follows in the
        // usage is left open.
        EXPECT_EQ(bad.err.rfind(
                      "oxvina-tool " + name + ": unknown option --no-such-option\nusage: oxvina-tool ", 0),
                  0u)
            << name << ": " << bad.err;
    }
}

// Each line is run as typed and checked three ways: exact status, a text within standard error,
// and nothing on standard output.
TEST(ToolCommandLine, wrongLines_endWithTheirStatusAndReason) {
    struct Case {
        std::vector<std::string> args;
        int status;
        // Searched for anywhere in standard error. An entry ending in a newline also pins the end
        // of the reason; one without it, such as the --daily=24 case, leaves the rest of the line
        // open.
        std::string err; // what standard error says
    };
    // The status tells the two kinds of mistake apart: a bad option of the program itself ends
    // with 1, while a missing or unknown command and bad arguments of a command end with 2. An
    // option is reported without its value, so --bogus=1 is named as --bogus.
    const Case cases[] = {
        // The program's own options, before the command.
        {{"-x", "rows"}, 1, "oxvina-tool: unknown option -x\n"},
        {{"--bogus=1", "rows"}, 1, "oxvina-tool: unknown option --bogus\n"},
        {{"--home=", "rows"}, 1, "oxvina-tool: --home needs a directory (it is empty)\n"},
        {{}, 2, "Usage: oxvina-tool [--home DIR] COMMAND [ARGS...]\n"},
        {{"no-such-command"}, 2, "oxvina-tool: unknown command no-such-command\n"},
        // A command's arguments.
        {{"rows", "extra"}, 2, "oxvina-tool rows: unexpected argument extra\n"},
        {{"dump-row"}, 2, "oxvina-tool dump-row: UNIQUENR is missing\n"},
        {{"dump-row", "abc"}, 2, "oxvina-tool dump-row: UNIQUENR is no number: abc\n"},
        {{"at4", "abc"}, 2, "usage: oxvina-tool [--home DIR] at4 UNIQUENR\n"},
        {{"export-csv", "5001", "a.csv", "--daily=8"}, 2, "oxvina-tool export-csv: unknown option --daily\n"},
        {{"export-xlsx", "5001", "a.xlsx", "--daily=24"},
         2,
         "oxvina-tool export-xlsx: --daily takes an hour 0-23"},
        {{"export-xlsx", "5001", "a.xlsx", "--daily"}, 2, "oxvina-tool export-xlsx: --daily needs an hour\n"},
        {{"print-pdf", "6001", "a.pdf", "--co2", "--lf"}, 2, "one of --co2, --lf and --o2ts at most"},
        {{"print-pdf", "6001", "a.pdf", "--data=1"}, 2, "oxvina-tool print-pdf: --data takes no value\n"},
        {{"graph-pdf", "6001"}, 2, "oxvina-tool graph-pdf: FILE is missing\n"},
        {{"export-rdd", "4711", "a.RDD", "b.RDD"}, 2, "oxvina-tool export-rdd: unexpected argument b.RDD\n"},
        {{"notify-secret", "Password"}, 2, "KEY is SmtpPassword or WebhookToken, not Password"},
        {{"migrate", "windows"}, 2, "oxvina-tool migrate: NEW_HOME is missing\n"},
        {{"migrate", "windows", "home", "--data-root"},
         2,
         "oxvina-tool migrate: --data-root needs a directory\n"},
        {{"sim-meters", "pt100"}, 2, "the meters are cdm or ec71, not pt100"},
        {{"sim-meters", "ec71", "--meters", "4"}, 2, "oxvina-tool sim-meters: --meters takes 1-3"},
        {{"simulate"}, 2, "oxvina-tool simulate: SCENARIO.ini or --random SEED is missing\n"},
        {{"simulate", "a.ini", "--hours", "3"},
         2,
         "oxvina-tool simulate: a scenario file or --random, not both\n"},
        {{"simulate", "a.ini", "b.ini"}, 2, "oxvina-tool simulate: unexpected argument b.ini\n"},
        {{"simulate", "--random", "seven"},
         2,
         "oxvina-tool simulate: --random takes a whole number, not seven\n"},
        {{"simulate", "--random", "7", "--hours", "0"},
         2,
         "simulate: --hours must be a number of hours above 0\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // Rebuilds the typed line for the failure messages; the case without arguments leaves it
        // empty.
        std::string line;
        for (const std::string& a : c.args)
            line += " " + a;
        const TRun r = runTool(dir, c.args);
        EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << line << "\n" << r.err;
        // A refused line must keep standard output empty, so that a script reading it does not
        // take an error for data.
        EXPECT_TRUE(r.out.empty()) << line << "\n" << r.out;
    }
}

} // namespace
} // namespace oxv::test
