// oxvina-tool audit: the entries of a home's audit log, filtered by series, time, user and kind,
// as a table or as CSV. Read-only.
#include "Home.h"
#include "NumTools.h"
#include "StringTools.h"
#include "ToolCommands.h"
#include "Trail.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using oxv::tool::ToolContext;

// Reads the audit log of a home, keeps the entries that pass the given filters and prints them to
// standard output as tab-separated or CSV lines. Arguments are checked first, then the whole log
// is read into a vector, and the header goes out after that, so a failed check or read leaves
// standard output without a table. The helpers turn one value into a CSV field and the text of
// --since into a prefix comparable with an entry's UTC time. Wrong option values end with status
// 2, an unreadable log with 1.
std::string csvField(const std::string& s) {
    // A field without separator, quote or line break needs no quoting and goes out as it is.
    if (s.find_first_of(";\"\n\r") == std::string::npos)
        return s;
    std::string out = "\"";
    for (char c : s) {
        // A quote inside a quoted field is doubled: a"b becomes "a""b".
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

// "2027-01-04" or "2027-01-04T12:00:00Z" or "2027-01-04 12:00" as the start of the UTC times
// compared (ISO texts compare as times).
bool sinceText(const std::string& given, std::string& out) {
    std::string s = given;
    // The size test comes first because index 10 exists only from 11 characters on; "2027-01-04
    // 12:00" becomes "2027-01-04T12:00", the form of the logged times.
    if (s.size() >= 11 && s[10] == ' ')
        s[10] = 'T';
    // The length must be tested before the indexes up to 9 are read here and in the loop below.
    if (s.size() < 10 || s[4] != '-' || s[7] != '-')
        return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s[i] < '0' || s[i] > '9')
            return false;
    out = s;
    return true;
}

int audit(ToolContext& ctx) {
    oxv::TCommandLine grammar =
        oxv::tool::CommandGrammar("audit", "[--row N] [--since DATE] [--user NAME] [--kind KIND] [--csv]");
    grammar.option("--row", "N", "only the entries of series N", "a number")
        .option("--since", "DATE", "only entries from DATE on (UTC, 2027-01-04 or 2027-01-04T12:00)",
                "a date")
        .option("--user", "NAME", "only the entries of this user", "a name")
        .option("--kind", "KIND",
                "only entries of this kind (row, cell, state, transfer, settings, tank, "
                "calibration, device, controller, data, signature, report)",
                "a kind")
        .flag("--csv", "CSV with a header line instead of the table");
    oxv::TParsedArgs args;
    int status = 0;
    if (!oxv::tool::ReadArgs(grammar, ctx, args, status))
        return status;
    int row = 0;
    // Row 0 means "no filter" in the loop below, so a given number must be positive.
    if (args.has("--row")) {
        row = oxv::TextToInt(args.value("--row"));
        if (row == oxv::kNoInt || row <= 0) {
            std::fprintf(stderr, "oxvina-tool audit: --row needs a series number, not %s\n",
                         args.value("--row").c_str());
            return 2;
        }
    }
    std::string since;
    // An absent option leaves since empty, which switches the time filter off.
    if (args.has("--since") && !sinceText(args.value("--since"), since)) {
        std::fprintf(stderr,
                     "oxvina-tool audit: --since needs a date as 2027-01-04 or 2027-01-04T12:00, not %s\n",
                     args.value("--since").c_str());
        return 2;
    }
    const oxv::THome home(ctx.homeDir);
    std::vector<oxv::TAuditEntry> entries;
    std::string error;
    int bad = 0;
    if (!oxv::ReadAuditLog(home.path(oxv::kAuditFileName), entries, &error, &bad)) {
        std::fprintf(stderr, "oxvina-tool audit: %s\n", error.c_str());
        return 1;
    }
    const bool csv = args.has("--csv");
    // The names must stay in the order of the fields in f below.
    const char* header = "Seq;UTC;Local;User;Source;Kind;Row;Object;Old;New;Reason";
    if (csv)
        std::printf("%s\n", header);
    else
        std::printf("%s\n", oxv::ReplaceAll(header, ";", "\t").c_str());
    for (const oxv::TAuditEntry& e : entries) {
        // An entry must pass every filter given. The time is compared over the length of since
        // alone: with "2027-01-04", the entry time "2027-01-04T08:00:00Z" gives equal and stays,
        // while "2027-01-03T23:59:59Z" gives less and is skipped.
        if ((row != 0 && e.row != row) || (!since.empty() && e.utc.compare(0, since.size(), since) < 0) ||
            (args.has("--user") && e.user != args.value("--user")) ||
            (args.has("--kind") && e.kind != args.value("--kind")))
            continue;
        const std::vector<std::string> f = {std::to_string(e.seq),
                                            e.utc,
                                            e.local,
                                            e.user,
                                            e.source,
                                            e.kind,
                                            e.row != 0 ? std::to_string(e.row) : std::string(),
                                            e.object,
                                            e.oldValue,
                                            e.newValue,
                                            e.reason};
        std::string line;
        for (std::size_t i = 0; i < f.size(); ++i) {
            if (i > 0)
                line += csv ? ";" : "\t";
            line += csv ? csvField(f[i]) : f[i];
        }
        std::printf("%s\n", line.c_str());
    }
    // The count goes to standard error, so redirected CSV holds entries alone, and the status
    // stays 0.
    if (bad > 0)
        std::fprintf(
            stderr,
            "oxvina-tool audit: %d line(s) of the audit log are no entries (oxvina-tool verify names them)\n",
            bad);
    return 0;
}

// The function is local to this file, so the command is reached through the pointer handed over
// here.
const oxv::tool::Registrar
    auditCommand({"audit",
                  "audit [--row N] [--since DATE] [--user NAME] [--kind KIND] [--csv]  the "
                  "audit log's entries",
                  audit});

} // namespace
