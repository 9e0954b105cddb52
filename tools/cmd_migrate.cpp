// oxvina-tool migrate WINDOWS_FOLDER NEW_HOME [--data-root DIR] [--dry-run]: a copied Windows
// installation into a new home directory, with a report of what was found and what became of it.
#include "Migrate.h"
#include "ToolCommands.h"

#include <cstdio>
#include <string>

namespace {

int migrate(oxv::tool::ToolContext& ctx) {
    oxv::TCommandLine grammar("oxvina-tool migrate",
                              "oxvina-tool migrate WINDOWS_FOLDER NEW_HOME [--data-root DIR] [--dry-run]");
    grammar.option("--data-root", "DIR", "where the series' data folders go", "a directory")
        .flag("--dry-run", "report only, write nothing")
        .positional("WINDOWS_FOLDER")
        .positional("NEW_HOME");
    oxv::TParsedArgs args;
    int status = 0;
    if (!oxv::tool::ReadArgs(grammar, ctx, args, status))
        return status;
    oxv::tool::TMigrateOptions o;
    o.dryRun = args.has("--dry-run");
    o.dataRoot = args.value("--data-root", o.dataRoot);
    o.windowsDir = args.positionals()[0];
    o.newHome = args.positionals()[1];
    oxv::tool::TMigrationReport report;
    std::string error;
    if (!oxv::tool::Migrate(o, report, error)) {
        std::fprintf(stderr, "oxvina-tool migrate: %s\n", error.c_str());
        return 1;
    }
    std::fputs(oxv::tool::MigrationReportText(report, o.dryRun).c_str(), stdout);
    return report.problems.empty() ? 0 : 3;
}

oxv::tool::Registrar reg(
    {"migrate",
     "migrate WINDOWS_FOLDER NEW_HOME [--data-root DIR] [--dry-run]  take over a copied Windows installation",
     migrate});

} // namespace
