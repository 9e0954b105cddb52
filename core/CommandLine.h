// The command lines of the programs (OxvinaNT, Oxvina_Monitor, oxvina-tool) and of each tool
// command, read by one grammar each: flags ("--data"), options with a value ("--home DIR" or
// "--home=DIR"; the value is the next argument whatever it looks like), positional arguments and
// "--help". An error says what is wrong in words and is named by the grammar ("oxvina-tool
// print-pdf: unknown option --x"); what a wrong line makes of the program (its status, the usage
// on which stream) stays with the caller.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace oxv {

// What a command line said, once read by its grammar (TCommandLine::parse).
class TParsedArgs {
public:
    // Empty when the line fits the grammar; else what is wrong ("unknown option --x").
    const std::string& error() const { return m_error; }
    bool ok() const { return m_error.empty(); }
    // "--help" (or "-h") was given: reading stopped there, nothing after it was checked.
    bool help() const { return has("--help"); }
    // The flag or option was given (a flag given before an immediate one that ended the reading).
    bool has(const std::string& name) const { return m_given.count(name) != 0; }
    // The option's value, the last one given; fallback when it was not given.
    std::string value(const std::string& name, const std::string& fallback = {}) const;
    const std::vector<std::string>& positionals() const { return m_positionals; }
    // With stopAtPositional: the first positional argument and every argument after it, as given.
    const std::vector<std::string>& rest() const { return m_rest; }

private:
    friend class TCommandLine;
    std::string m_error;
    std::map<std::string, std::string> m_given; // name -> value ("" for a flag)
    std::vector<std::string> m_positionals;
    std::vector<std::string> m_rest;
};

class TCommandLine {
public:
    // name: what errors start with ("oxvina-tool print-pdf"); synopsis: the usage line after
    // "usage: " ("oxvina-tool [--home DIR] print-pdf UNIQUENR FILE [--data]"). "--help" and "-h"
    // are always known.
    TCommandLine(std::string name, std::string synopsis);

    // A switch without a value ("--data").
    TCommandLine& flag(const std::string& name, const std::string& help = {});
    // An option with a value: valueName is shown in the help ("DIR"), what in the error when the
    // value is missing ("--home needs a directory").
    TCommandLine& option(const std::string& name, const std::string& valueName, const std::string& help = {},
                         const std::string& what = "a value");
    // The option declared last takes no empty value ("--home needs a directory (it is empty)").
    TCommandLine& notEmpty();
    // The flag declared last ends the reading where it stands, as --help does ("--version").
    TCommandLine& immediate();
    // A positional argument, named in the errors ("UNIQUENR is missing"); `repeats`: the last one
    // takes any number of arguments.
    TCommandLine& positional(const std::string& name, bool required = true, bool repeats = false);
    // "-x" is an unknown option too (by default only words starting with "--" and "-h" are
    // options, so that "-" and "-x.pdf" stay file names).
    TCommandLine& dashWordsAreOptions();
    // Reading stops at the first positional argument: it and the arguments after it are left as
    // they are (rest()): the program's options come before its command, the command's after it.
    TCommandLine& stopAtPositional();

    TParsedArgs parse(const std::vector<std::string>& args) const;
    // argv[1] .. argv[argc - 1]
    TParsedArgs parse(int argc, char** argv) const;

    const std::string& name() const { return m_name; }
    // "usage: SYNOPSIS", then one line per option that has a help text.
    std::string usage() const;
    // Prints "NAME: why" and the usage line to `out`; returns `status`.
    int fail(const std::string& why, int status, std::FILE* out = stderr) const;

private:
    struct TOption {
        std::string name, valueName, help, what;
        bool takesValue = false;
        bool notEmpty = false;
        bool immediate = false;
    };
    struct TPositional {
        std::string name;
        bool required = true;
        bool repeats = false;
    };
    const TOption* find(const std::string& name) const;
    bool isOptionWord(const std::string& arg) const;

    std::string m_name, m_synopsis;
    std::vector<TOption> m_options;
    std::vector<TPositional> m_positionals;
    bool m_dashWords = false;
    bool m_stopAtPositional = false;
};

} // namespace oxv
