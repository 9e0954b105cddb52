// oxvina-tool sign: an electronic signature of a series' test report ("performed by", "reviewed
// by", "approved by"): the signer's name, the meaning and the time go into the audit log with the
// data hash they sign, and the test report prints them. Signing asks for the signing password
// ([Audit] SignPassword, an Argon2id hash like the other passwords), read from standard input.
#include "Home.h"
#include "IniFile.h"
#include "NumTools.h"
#include "PassWd.h"
#include "Row.h"
#include "RowFile.h"
#include "StringTools.h"
#include "ToolCommands.h"
#include "ToolSettings.h"
#include "Trail.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

using oxv::tool::ToolContext;

// Prints the reason and hands back the exit status, so a caller can report and leave in one return
// statement. The default 1 stands for a refused or failed action; callers pass 2 for wrong input.
int fail(const std::string& why, int status = 1) {
    std::fprintf(stderr, "oxvina-tool sign: %s\n", why.c_str());
    return status;
}

// One line of standard input (a password typed or piped), without its line end.
std::string inputLine() {
    // Stays empty when standard input has ended, so a missing line is treated like an empty
    // password.
    std::string line;
    std::getline(std::cin, line);
    // getline removes only the line feed. Input piped with CRLF ends would otherwise keep the
    // carriage return as part of the password and fail to verify.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Reads one line when no password is stored yet, otherwise two: the one in force, then the new
// one. A script that pipes them must keep that order.
int setPassword(const oxv::THome& home) {
    oxv::TIniFile ini(home.iniFile());
    const std::string stored = ini.readString("Audit", "SignPassword", "");
    if (!stored.empty()) {
        // Prompts go to stderr, so stdout carries only the result.
        std::fputs("Signing password (the one in force): ", stderr);
        if (!oxv::VerifyPassword(inputLine(), stored))
            return fail("the signing password is not changed: the one in force was not given");
    }
    std::fputs("New signing password: ", stderr);
    const std::string plain = inputLine();
    // Trim serves the test alone: a password of blanks is refused, but the untrimmed text is
    // hashed, so leading and trailing blanks count.
    if (oxv::Trim(plain).empty())
        return fail("a signing password cannot be empty", 2);
    if (!ini.writeString("Audit", "SignPassword", oxv::HashPassword(plain)) || !ini.save())
        return fail(ini.lastError());
    // Logged only after the save has succeeded. The entry says "none" or "set" for the old state
    // and never holds a password or its hash.
    oxv::Audit("settings", 0, "[Audit] SignPassword", stored.empty() ? "none" : "set", "changed",
               "oxvina-tool sign");
    std::puts("The signing password is set.");
    return 0;
}

// The series' data file and the data hash a signature signs ("412:3f9a...").
bool seriesData(const oxv::THome& home, int uniqueNr, std::string& name, std::string& token) {
    // A home without a row file gives the same answer as an unknown number.
    if (!std::filesystem::exists(home.rowFile()))
        return false;
    oxv::tool::ReadRowSettings(home);
    const oxv::TIniFile ini(home.rowFile());
    for (const std::string& section : oxv::RowFileSections(ini)) {
        oxv::TRow row;
        oxv::RowLoad(row, ini, section, false);
        if (row.isTemplate || row.UniqueNr != uniqueNr)
            continue;
        name = row.Name;
        std::string text;
        long long lines = 0;
        // With a readable file the token is its line count and chain hash. If the file cannot be
        // read, lines stays 0 and the token is "0:" followed by ZeroChainHash. The verify command
        // splits this form again at its first colon.
        const std::string link = oxv::ReadWholeFile(row.dataFileName(), text) ? oxv::ChainOfText(text, &lines)
                                                                              : oxv::ZeroChainHash();
        token = std::to_string(lines) + ":" + link;
        return true;
    }
    return false;
}

// Checks the arguments, then the series, then the password, and writes the signature last, so
// nobody is asked for a password over a request that cannot be signed.
int sign(ToolContext& ctx) {
    oxv::TCommandLine grammar = oxv::tool::CommandGrammar(
        "sign",
        "UNIQUENR --meaning performed|reviewed|approved --name NAME [--reason TEXT] | --set-password");
    // Optional in the grammar because --set-password goes without it; signing checks for it by
    // hand further down.
    grammar.positional("UNIQUENR", false)
        .option("--meaning", "MEANING", "performed, reviewed or approved", "a meaning")
        .option("--name", "NAME", "the signer's name as the report prints it", "a name")
        .option("--reason", "TEXT", "a remark kept with the signature", "a text")
        .flag("--set-password",
              "set the signing password (the one in force first, then the new one, on stdin)");
    oxv::TParsedArgs args;
    int status = 0;
    if (!oxv::tool::ReadArgs(grammar, ctx, args, status))
        return status;
    const oxv::THome home(ctx.homeDir);
    // Precedes both branches, since setting a password and signing each work with password hashes.
    oxv::InitPasswords();
    if (args.has("--set-password"))
        return setPassword(home);
    const std::string meaning = args.value("--meaning");
    // Trimmed so that a name made only of blanks is refused as missing.
    const std::string name = oxv::Trim(args.value("--name"));
    if (args.positionals().empty() ||
        (meaning != "performed" && meaning != "reviewed" && meaning != "approved") || name.empty())
        return fail("needs UNIQUENR, --meaning performed, reviewed or approved and --name NAME", 2);
    const int uniqueNr = oxv::TextToInt(args.positionals().front());
    std::string series, token;
    if (uniqueNr == oxv::kNoInt || !seriesData(home, uniqueNr, series, token))
        return fail("the home has no series " + args.positionals().front());
    const std::string stored = oxv::TIniFile(home.iniFile()).readString("Audit", "SignPassword", "");
    if (stored.empty())
        return fail("no signing password is set: oxvina-tool sign --set-password");
    std::fputs("Signing password: ", stderr);
    // A wrong password leaves an entry as well, with the data hash empty and the name given in the
    // refusal text.
    if (!oxv::VerifyPassword(inputLine(), stored)) {
        oxv::Audit("signature", uniqueNr, "test report: " + meaning + " by", "",
                   "refused: wrong password for " + name);
        return fail("wrong signing password: not signed");
    }
    oxv::Audit("signature", uniqueNr, "test report: " + meaning + " by", token, name, args.value("--reason"));
    // Success is printed only once the log has been flushed; a signature exists only as its audit
    // entry.
    if (!oxv::trail().flush())
        return fail("the signature could not be written to the audit log");
    std::printf("Signed: %s by %s for series %s (data %s)\n", meaning.c_str(), name.c_str(), series.c_str(),
                token.c_str());
    return 0;
}

// Constructing this object registers the command before main looks up the name.
const oxv::tool::Registrar signCommand(
    {"sign",
     "sign UNIQUENR --meaning performed|reviewed|approved --name NAME [--reason TEXT]  sign a test report "
     "(the signing password on stdin); sign --set-password",
     sign});

} // namespace
