// The command-line grammar of the programs and the tool's commands: argument lists and what they
// give (flags, values, positional arguments, the rest for a command) or the error in words.
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace oxv {
namespace {

// A command: flags, an option with a value, two positional arguments.
TCommandLine commandGrammar() {
    // The first text is the name that failures begin with, the second the usage line. That line is
    // printed as it stands here, so a change to the options below needs the same change in it by
    // hand.
    TCommandLine g("oxvina-tool print-pdf",
                   "oxvina-tool [--home DIR] print-pdf UNIQUENR FILE [--data] [--daily=HOUR]");
    // "--all" has no help text, which keeps it out of the usage. For "--daily", "HOUR" is the word
    // the usage shows, while "an hour" ends the error "--daily needs an hour". The order of the
    // positional arguments decides which one is reported missing: "6001" alone fills UNIQUENR and
    // leaves FILE.
    g.flag("--data", "the data pages too")
        .flag("--all")
        .option("--daily", "HOUR", "one line per day", "an hour")
        .positional("UNIQUENR")
        .positional("FILE");
    return g;
}

// A program: its options before its command, "-x" an error, a home that must not be empty.
TCommandLine programGrammar() {
    TCommandLine g("oxvina-tool", "oxvina-tool [--home DIR] COMMAND [ARGS...]");
    // The order of the chain matters: notEmpty() belongs to "--home" and immediate() to
    // "--version", each to the option declared just before it. The last two calls concern the
    // whole grammar. With stopAtPositional(), "rows -x --home" goes to the rest word for word and
    // the positional arguments stay empty.
    g.option("--home", "DIR", "home directory", "a directory")
        .notEmpty()
        .flag("--version")
        .immediate()
        .dashWordsAreOptions()
        .stopAtPositional();
    return g;
}

// A first argument and any number after it.
TCommandLine listGrammar() {
    TCommandLine g("oxvina-tool list", "oxvina-tool list FIRST [MORE...]");
    // The second argument may be missing and may repeat: "a" alone is accepted, and "a b c d"
    // gives four positional arguments.
    g.positional("FIRST").positional("MORE", false, true);
    return g;
}

// One argument list with its expected outcome. The rows fill the members by position, so a new
// member goes at the end with a default, or the existing rows shift.
struct TCase {
    const char* what;
    // A reference, so the grammar has to live as long as the row.
    const TCommandLine& grammar;
    std::vector<std::string> args;
    std::string error; // empty: the line is fine
    // Options that must be there, by their long name: "-h" is expected as "--help". A flag has an
    // empty value. Further options that were read do not fail a row; only absent excludes them.
    std::map<std::string, std::string> given = {};
    // Compared in full for a row without an error, so a row that leaves it out expects no
    // positional arguments.
    std::vector<std::string> positionals = {};
    std::vector<std::string> rest = {};
    std::vector<std::string> absent = {};
};

// Each row is parsed by its own grammar and carries its description into the failure messages,
// since the checks share the same lines in the loop.
TEST(CommandLine, argumentListsGiveValuesOrErrors) {
    const TCommandLine cmd = commandGrammar();
    const TCommandLine prog = programGrammar();
    const TCommandLine list = listGrammar();
    // A value is taken before positional arguments are counted: in "--daily 6001 a.pdf" the option
    // takes 6001, a.pdf becomes UNIQUENR, and FILE is missing.
    const TCase cases[] = {
        // A command's line.
        {"positional arguments only",
         cmd,
         {"6001", "a.pdf"},
         "",
         {},
         {"6001", "a.pdf"},
         {},
         {"--data", "--help"}},
        {"flags anywhere among them",
         cmd,
         {"6001", "--data", "a.pdf", "--all"},
         "",
         {{"--data", ""}, {"--all", ""}},
         {"6001", "a.pdf"}},
        {"a value joined by =",
         cmd,
         {"--daily=8", "6001", "a.pdf"},
         "",
         {{"--daily", "8"}},
         {"6001", "a.pdf"}},
        {"a value as the next argument",
         cmd,
         {"6001", "a.pdf", "--daily", "8"},
         "",
         {{"--daily", "8"}},
         {"6001", "a.pdf"}},
        {"the next argument is the value whatever it looks like",
         cmd,
         {"6001", "a.pdf", "--daily", "--data"},
         "",
         {{"--daily", "--data"}},
         {"6001", "a.pdf"},
         {},
         {"--data"}},
        {"a value taken from the positional arguments leaves one missing",
         cmd,
         {"--daily", "6001", "a.pdf"},
         "FILE is missing"},
        {"the last value given counts",
         cmd,
         {"--daily=8", "1", "f", "--daily=9"},
         "",
         {{"--daily", "9"}},
         {"1", "f"}},
        {"an empty value where one may be empty",
         cmd,
         {"--daily=", "1", "f"},
         "",
         {{"--daily", ""}},
         {"1", "f"}},
        {"a value missing at the end", cmd, {"6001", "a.pdf", "--daily"}, "--daily needs an hour"},
        {"an unknown option", cmd, {"6001", "a.pdf", "--x"}, "unknown option --x"},
        {"an unknown option with a value", cmd, {"--x=1", "6001", "a.pdf"}, "unknown option --x"},
        {"a lone double dash", cmd, {"1", "f", "--"}, "unknown option --"},
        {"a value on a flag", cmd, {"6001", "a.pdf", "--data=1"}, "--data takes no value"},
        {"no argument at all", cmd, {}, "UNIQUENR is missing"},
        {"the second argument missing", cmd, {"6001"}, "FILE is missing"},
        {"one argument too many", cmd, {"6001", "a.pdf", "b.pdf"}, "unexpected argument b.pdf"},
        {"a word with one dash is a file name", cmd, {"6001", "-x.pdf"}, "", {}, {"6001", "-x.pdf"}},
        {"a dash alone is a file name", cmd, {"6001", "-"}, "", {}, {"6001", "-"}},
        {"--help without the arguments", cmd, {"--help"}, "", {{"--help", ""}}},
        {"-h ends the reading: nothing after it is checked",
         cmd,
         {"6001", "-h", "--bogus"},
         "",
         {{"--help", ""}},
         {"6001"}},

        // A program's line: its options, then the command with its own arguments untouched.
        {"the home and a command",
         prog,
         {"--home", "/h", "rows", "-x", "--home"},
         "",
         {{"--home", "/h"}},
         {},
         {"rows", "-x", "--home"}},
        {"the home joined by =", prog, {"--home=/h", "rows"}, "", {{"--home", "/h"}}, {}, {"rows"}},
        {"options after the command belong to the command",
         prog,
         {"rows", "--home", "/h"},
         "",
         {},
         {},
         {"rows", "--home", "/h"},
         {"--home"}},
        {"an empty home after =", prog, {"--home=", "rows"}, "--home needs a directory (it is empty)"},
        {"an empty home as the next argument",
         prog,
         {"--home", "", "rows"},
         "--home needs a directory (it is empty)"},
        {"the home missing", prog, {"--home"}, "--home needs a directory"},
        {"a home that looks like an option",
         prog,
         {"--home", "--version", "rows"},
         "",
         {{"--home", "--version"}},
         {},
         {"rows"},
         {"--version"}},
        {"a word with one dash is an option here", prog, {"-x", "rows"}, "unknown option -x"},
        {"an immediate flag ends the reading", prog, {"--version", "--bogus"}, "", {{"--version", ""}}},
        {"-h", prog, {"-h"}, "", {{"--help", ""}}},
        {"nothing given", prog, {}, ""},

        // Any number of arguments after the first.
        {"the first alone", list, {"a"}, "", {}, {"a"}},
        {"many after the first", list, {"a", "b", "c", "d"}, "", {}, {"a", "b", "c", "d"}},
        {"the first missing", list, {}, "FIRST is missing"},
    };
    for (const TCase& c : cases) {
        const TParsedArgs a = c.grammar.parse(c.args);
        EXPECT_EQ(a.error(), c.error) << c.what;
        EXPECT_EQ(a.ok(), c.error.empty()) << c.what;
        // For a line with an error only the message and ok() are checked, not what was read before
        // it.
        if (!c.error.empty())
            continue;
        for (const auto& [name, value] : c.given) {
            EXPECT_TRUE(a.has(name)) << c.what << ": " << name;
            // The fallback tells an option given with an empty value from one not given, which an
            // empty default would hide.
            EXPECT_EQ(a.value(name, "(none)"), value) << c.what << ": " << name;
        }
        for (const std::string& name : c.absent) {
            EXPECT_FALSE(a.has(name)) << c.what << ": " << name;
            EXPECT_EQ(a.value(name, "(none)"), "(none)") << c.what << ": " << name;
        }
        // Checked in both directions: a row that does not list "--help" also expects help() to be
        // false.
        EXPECT_EQ(a.help(), c.given.count("--help") == 1) << c.what;
        EXPECT_EQ(a.positionals(), c.positionals) << c.what;
        EXPECT_EQ(a.rest(), c.rest) << c.what;
    }
}

TEST(CommandLine, argcArgv_fromTheFirstArgumentOn) {
    // Writable arrays, because argv holds char* and a string literal is const.
    char program[] = "oxvina-tool", home[] = "--home=/h", command[] = "rows";
    char* argv[] = {program, home, command, nullptr};
    // The count of 3 leaves out the closing null. Were the program name read too, it would stop
    // the reading as the first positional argument, and "--home=/h" would land in the rest.
    const TParsedArgs a = programGrammar().parse(3, argv);
    EXPECT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a.value("--home"), "/h");
    EXPECT_EQ(a.rest(), std::vector<std::string>{"rows"});
}

// The usage names the synopsis and the options that have a help text; a failure names the grammar
// before the reason, then the usage line, and gives the status it was asked for.
TEST(CommandLine, usageAndFailure_nameTheCommand) {
    const TCommandLine cmd = commandGrammar();
    // "--help" is listed without being declared. The longest entry, "--daily HOUR" with 12
    // characters, plus two blanks sets the column where the help texts begin.
    EXPECT_EQ(cmd.usage(), "usage: oxvina-tool [--home DIR] print-pdf UNIQUENR FILE [--data] [--daily=HOUR]\n"
                           "  -h, --help    this text\n"
                           "  --data        the data pages too\n"
                           "  --daily HOUR  one line per day\n");
    std::FILE* f = std::tmpfile();
    // Ends the test here, as the calls below need an open stream.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(cmd.fail("unknown option --x", 2, f), 2);
    // Needed between writing and reading the same stream; it also goes back to the start.
    std::rewind(f);
    std::string text;
    // An int, so that EOF stays distinct from the byte values.
    for (int ch; (ch = std::fgetc(f)) != EOF;)
        text += static_cast<char>(ch);
    std::fclose(f);
    // A failure prints only the usage line, without the list of options that usage() adds.
    EXPECT_EQ(text, "oxvina-tool print-pdf: unknown option --x\n"
                    "usage: oxvina-tool [--home DIR] print-pdf UNIQUENR FILE [--data] [--daily=HOUR]\n");
}

} // namespace
} // namespace oxv
