// oxvina-tool verify / audit: the check of a home's audit trail (every chain: the audit log, the
// row file's saves, each series' data file; a report against the data it was made from) and the
// audit log's entries as a table or CSV. Read-only: nothing in the home is changed.
#include "Config.h"
#include "Home.h"
#include "IniFile.h"
#include "NumTools.h"
#include "Row.h"
#include "RowFile.h"
#include "StringTools.h"
#include "ToolCommands.h"
#include "ToolSettings.h"
#include "Trail.h"
#include "TrailVerify.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using oxv::tool::ToolContext;

// The few facts about a row that the checks need, copied out so that the row and the INI object
// need not be kept.
struct TSeries {
    int uniqueNr = 0;
    std::string name, dataFile;
    bool started = false;
};

// The series of the home's row file with their data files (templates have none).
std::vector<TSeries> seriesOf(const oxv::THome& home) {
    // Stays empty when the home has no row file, so verify still checks the audit log, but no
    // UNIQUENR is found.
    std::vector<TSeries> out;
    if (!std::filesystem::exists(home.rowFile()))
        return out;
    oxv::tool::ReadRowSettings(home);
    const oxv::TIniFile ini(home.rowFile());
    for (const std::string& section : oxv::RowFileSections(ini)) {
        oxv::TRow row;
        oxv::RowLoad(row, ini, section, false);
        if (row.isTemplate)
            continue;
        // A state that was never set counts as not started, whatever number kNoInt is.
        out.push_back(
            {row.UniqueNr, row.Name, row.dataFileName(), row.State != oxv::kNoInt && row.State >= 4});
    }
    return out;
}

// A report's data hash ("412:3f9a...", as the test report prints it) against the data file now:
// the same lines 1..412 still give the same chain.
int verifyDataHash(const std::string& token, const TSeries& s) {
    // "412:3f9a..." gives 412 lines and the hash behind the colon. Without a colon, lines becomes
    // -1 and the token is refused below.
    const std::size_t colon = token.find(':');
    const long long lines = colon == std::string::npos ? -1 : std::atoll(token.substr(0, colon).c_str());
    const std::string hash = colon == std::string::npos ? std::string() : token.substr(colon + 1);
    // A count of 0 passes. The hash is checked for its length of 64 characters only; wrong
    // characters simply fail the comparison later.
    if (lines < 0 || hash.size() != 64) {
        std::fprintf(stderr,
                     "oxvina-tool verify: --data-hash needs LINES:HASH as the report prints it, not %s\n",
                     token.c_str());
        return 2;
    }
    std::string data;
    if (!oxv::ReadWholeFile(s.dataFile, data)) {
        std::fprintf(stderr, "oxvina-tool verify: cannot read %s\n", s.dataFile.c_str());
        return 1;
    }
    long long n = 0;
    const std::string now = oxv::ChainOfText(data, &n, lines);
    if (n == lines && now == hash) {
        std::printf(
            "OK     the report matches the data: lines 1..%lld of %s are as they were when it was made\n",
            lines, s.dataFile.c_str());
        return 0;
    }
    std::printf(
        "BROKEN the report does not match the data: lines 1..%lld of %s are not as they were when it was "
        "made (oxvina-tool verify %d names the line)\n",
        lines, s.dataFile.c_str(), s.uniqueNr);
    return 1;
}

// Exit status 0 means intact or matching, 1 a broken chain, a mismatch, an unreadable data file or
// an unknown series, and 2 wrong arguments.
int verify(ToolContext& ctx) {
    oxv::TCommandLine grammar = oxv::tool::CommandGrammar("verify", "[UNIQUENR] [--data-hash LINES:HASH]");
    grammar.positional("UNIQUENR", false)
        .option("--data-hash", "LINES:HASH",
                "check a report's data hash (as the report prints it) against the data", "a data hash");
    oxv::TParsedArgs args;
    int status = 0;
    if (!oxv::tool::ReadArgs(grammar, ctx, args, status))
        return status;
    const oxv::THome home(ctx.homeDir);
    // 0 stands for all series, which is why a given number must be above 0.
    int only = 0;
    if (!args.positionals().empty()) {
        only = oxv::TextToInt(args.positionals().front());
        if (only == oxv::kNoInt || only <= 0) {
            std::fprintf(stderr, "oxvina-tool verify: UNIQUENR must be a series number, not %s\n",
                         args.positionals().front().c_str());
            return 2;
        }
    }
    const std::vector<TSeries> series = seriesOf(home);
    // Answered on its own: this branch returns without checking the trail's chains.
    if (args.has("--data-hash")) {
        for (const TSeries& s : series)
            if (s.uniqueNr == only)
                return verifyDataHash(args.value("--data-hash"), s);
        std::fprintf(stderr, "oxvina-tool verify: --data-hash needs the UNIQUENR of a series of the home\n");
        return 2;
    }
    oxv::TVerifyReport report;
    std::vector<oxv::TAuditEntry> audit;
    // Has to run first, because it fills the audit entries that every VerifyDataFile call below
    // receives.
    oxv::VerifyAuditLog(home.path(oxv::kAuditFileName), report, audit);
    oxv::VerifyRowFile(home.rowFile(), report);
    bool found = only == 0;
    for (const TSeries& s : series) {
        if (only != 0 && s.uniqueNr != only)
            continue;
        found = true;
        // A series that has not started may have no data file yet and is then skipped. A started
        // one is passed on even if its file is gone, so the loss is not silently left out.
        if (s.started || std::filesystem::exists(s.dataFile))
            oxv::VerifyDataFile(s.dataFile, audit, report);
    }
    // Leaves before the report is printed, so an unknown number yields only this message.
    if (!found) {
        std::fprintf(stderr, "oxvina-tool verify: the home has no series %d\n", only);
        return 1;
    }
    for (const std::string& line : report.lines())
        std::printf("%s\n", line.c_str());
    // The chosen text is itself the printf format; a percent sign in either would have to be
    // doubled.
    std::printf(report.broken() ? "The trail shows changes made outside the program.\n"
                                : "The trail is intact.\n");
    return report.broken() ? 1 : 0;
}

const oxv::tool::Registrar verifyCommand(
    {"verify",
     "verify [UNIQUENR] [--data-hash LINES:HASH]  check the audit trail's chains (exit 1 when one "
     "is broken); --data-hash: a report against the data it was made from",
     verify});

} // namespace
