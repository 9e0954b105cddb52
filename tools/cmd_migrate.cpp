// oxvina-tool migrate WINDOWS_FOLDER NEW_HOME [--data-root DIR] [--dry-run]: a copied Windows
// installation into a new home directory, with a report of what was found and what became of it.
#include "Migrate.h"
#include "ToolCommands.h"

#include <cstdio>
#include <string>

namespace {

// Turns the arguments into options, hands them to Migrate and prints its report. Exit code 2 means
// wrong usage and 1 that the migration could not start; 0 and 3 both come with a report.
int migrate(oxv::tool::ToolContext& ctx) {
    oxv::tool::TMigrateOptions o;
    std::vector<std::string> plain;
    for (std::size_t i = 0; i < ctx.args.size(); ++i) {
        const std::string& a = ctx.args[i];
        // A --data-root without a following value fails the length test below and falls through to
        // the branch for unknown options.
        if (a == "--dry-run")
            o.dryRun = true;
        else if (a == "--data-root" && i + 1 < ctx.args.size())
            o.dataRoot = ctx.args[++i];
        else if (a.rfind("--data-root=", 0) == 0)
            o.dataRoot = a.substr(12);
        else if (a.rfind("--", 0) == 0) {
            // Emptying the list makes the count check after the loop fail, which prints the usage.
            plain.clear();
            break;
        } else
            plain.push_back(a);
    }
    if (plain.size() != 2) {
        std::fputs("usage: oxvina-tool migrate WINDOWS_FOLDER NEW_HOME [--data-root DIR] [--dry-run]\n",
                   stderr);
        return 2;
    }
    o.windowsDir = plain[0];
    o.newHome = plain[1];
    oxv::tool::TMigrationReport report;
    std::string error;
    if (!oxv::tool::Migrate(o, report, error)) {
        std::fprintf(stderr, "oxvina-tool migrate: %s\n", error.c_str());
        return 1;
    }
    std::fputs(oxv::tool::MigrationReportText(report, o.dryRun).c_str(), stdout);
    // 3 tells a script that the run finished but single files had problems, in a dry run too.
    return report.problems.empty() ? 0 : 3;
}

oxv::tool::Registrar reg(
    {"migrate",
     "migrate WINDOWS_FOLDER NEW_HOME [--data-root DIR] [--dry-run]  take over a copied Windows installation",
     migrate});

} // namespace
