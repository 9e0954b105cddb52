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

struct TSeries {
    int uniqueNr = 0;
    std::string name, dataFile;
    bool started = false;
};

// The series of the home's row file with their data files (templates have none).
std::vector<TSeries> seriesOf(const oxv::THome& home) {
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
        out.push_back(
            {row.UniqueNr, row.Name, row.dataFileName(), row.State != oxv::kNoInt && row.State >= 4});
    }
    return out;
}

// The data hash a report names: "Data: <hash> (<n> lines of <file>)".
bool reportHash(const std::string& reportFile, std::string& hash, long long& lines, std::string& error) {
    std::string text;
    if (!oxv::ReadWholeFile(reportFile, text)) {
        error = "cannot read " + reportFile;
        return false;
    }
    const std::string key = "OXV-DATA-HASH ";
    const std::size_t p = text.find(key);
    if (p == std::string::npos || p + key.size() + 64 > text.size()) {
        error =
            reportFile + " names no data hash (made before reports carried one, or not made by the program)";
        return false;
    }
    hash = text.substr(p + key.size(), 64);
    lines = std::atoll(text.c_str() + p + key.size() + 65);
    return true;
}

int verifyReport(const std::string& reportFile, const TSeries& s) {
    std::string hash, error, data;
    long long lines = 0;
    if (!reportHash(reportFile, hash, lines, error)) {
        std::fprintf(stderr, "oxvina-tool verify: %s\n", error.c_str());
        return 1;
    }
    if (!oxv::ReadWholeFile(s.dataFile, data)) {
        std::fprintf(stderr, "oxvina-tool verify: cannot read %s\n", s.dataFile.c_str());
        return 1;
    }
    long long n = 0;
    const std::string now = oxv::ChainOfText(data, &n, lines);
    if (n == lines && now == hash) {
        std::printf("OK     %s matches the data: lines 1..%lld of %s are as they were when it was made\n",
                    reportFile.c_str(), lines, s.dataFile.c_str());
        return 0;
    }
    std::printf(
        "BROKEN %s does not match the data: lines 1..%lld of %s are not as they were when it was made\n",
        reportFile.c_str(), lines, s.dataFile.c_str());
    return 1;
}

int verify(ToolContext& ctx) {
    oxv::TCommandLine grammar = oxv::tool::CommandGrammar("verify", "[UNIQUENR] [--report FILE]");
    grammar.positional("UNIQUENR", false)
        .option("--report", "FILE", "check a report against its data", "a file");
    oxv::TParsedArgs args;
    int status = 0;
    if (!oxv::tool::ReadArgs(grammar, ctx, args, status))
        return status;
    const oxv::THome home(ctx.homeDir);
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
    if (args.has("--report")) {
        for (const TSeries& s : series)
            if (s.uniqueNr == only)
                return verifyReport(args.value("--report"), s);
        std::fprintf(stderr, "oxvina-tool verify: --report needs the UNIQUENR of a series of the home\n");
        return 2;
    }
    oxv::TVerifyReport report;
    std::vector<oxv::TAuditEntry> audit;
    oxv::VerifyAuditLog(home.path(oxv::kAuditFileName), report, audit);
    oxv::VerifyRowFile(home.rowFile(), report);
    bool found = only == 0;
    for (const TSeries& s : series) {
        if (only != 0 && s.uniqueNr != only)
            continue;
        found = true;
        if (s.started || std::filesystem::exists(s.dataFile))
            oxv::VerifyDataFile(s.dataFile, audit, report);
    }
    if (!found) {
        std::fprintf(stderr, "oxvina-tool verify: the home has no series %d\n", only);
        return 1;
    }
    for (const std::string& line : report.lines())
        std::printf("%s\n", line.c_str());
    std::printf(report.broken() ? "The trail shows changes made outside the program.\n"
                                : "The trail is intact.\n");
    return report.broken() ? 1 : 0;
}

const oxv::tool::Registrar
    verifyCommand({"verify",
                   "verify [UNIQUENR] [--report FILE]  check the audit trail's chains (exit 1 "
                   "when one is broken); --report: a report against its data",
                   verify});

} // namespace
