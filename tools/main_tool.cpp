// oxvina-tool [--home DIR] COMMAND [ARGS...]
#include "CommandLine.h"
#include "Home.h"
#include "ToolCommands.h"
#include "Trail.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

void usage(std::FILE* out) {
    std::fputs("Usage: oxvina-tool [--home DIR] COMMAND [ARGS...]\n"
               "  --home DIR   home directory (default $OXVINA_HOME, else $XDG_DATA_HOME/oxvina)\n"
               "  --version    print the program version\n"
               "  COMMAND --help  the command's usage and options\n"
               "Commands:\n",
               out);
    for (const auto& c : oxv::tool::commands())
        std::fprintf(out, "  %s\n", c.usage.c_str());
}

} // namespace

int main(int argc, char** argv) {
    // The program's options come before the command; everything after the command is its own.
    oxv::TCommandLine grammar("oxvina-tool", "oxvina-tool [--home DIR] COMMAND [ARGS...]");
    // An empty home would quietly fall back to the default home: a typing slip, not a choice.
    grammar.option("--home", "DIR", "home directory", "a directory")
        .notEmpty()
        .flag("--version")
        .immediate()
        .dashWordsAreOptions()
        .stopAtPositional();
    const oxv::TParsedArgs args = grammar.parse(argc, argv);
    if (!args.ok()) {
        std::fprintf(stderr, "oxvina-tool: %s\n", args.error().c_str());
        usage(stderr);
        return 1;
    }
    if (args.help()) {
        usage(stdout);
        return 0;
    }
    if (args.has("--version")) {
        std::puts("oxvina-tool 2.6.4 (31.10.2023)");
        return 0;
    }
    if (args.rest().empty()) {
        usage(stderr);
        return 2;
    }
    const std::string name = args.rest().front();
    oxv::tool::ToolContext ctx;
    ctx.args.assign(args.rest().begin() + 1, args.rest().end());
    // Absolute from here on: every relative path of the home's settings is taken from it.
    ctx.homeDir = oxv::THome(oxv::THome::resolve(args.value("--home"))).dir();
    // What a command changes in an existing home goes into its audit trail (source "tool").
    std::error_code ec;
    if (std::filesystem::is_directory(ctx.homeDir, ec))
        oxv::trail().open(ctx.homeDir, "tool");
    for (const auto& c : oxv::tool::commands())
        if (c.name == name) {
            const int rc = c.run(ctx);
            oxv::trail().close();
            return rc;
        }
    std::fprintf(stderr, "oxvina-tool: unknown command %s\n", name.c_str());
    usage(stderr);
    return 2;
}
