// oxvina-tool [--home DIR] COMMAND [ARGS...]
#include "Home.h"
#include "ToolCommands.h"

#include <cstdio>
#include <string>

namespace oxv::tool {

namespace {
// The list is built on the first call, so a registration made during static initialisation finds
// it ready, whatever order the translation units start in.
std::vector<ToolCommand>& registry() {
    static std::vector<ToolCommand> list;
    return list;
}
} // namespace

void registerCommand(ToolCommand command) { registry().push_back(std::move(command)); }
const std::vector<ToolCommand>& commands() { return registry(); }

} // namespace oxv::tool

namespace {
void usage(std::FILE* out) {
    std::fputs("Usage: oxvina-tool [--home DIR] COMMAND [ARGS...]\n"
               "  --home DIR   home directory (default $OXVINA_HOME, else $XDG_DATA_HOME/oxvina)\n"
               "  --version    print the program version\n"
               "Commands:\n",
               out);
    for (const auto& c : oxv::tool::commands())
        std::fprintf(out, "  %s\n", c.usage.c_str());
}
} // namespace

int main(int argc, char** argv) {
    oxv::tool::ToolContext ctx;
    int i = 1;
    // Options count only in front of the command: the first other word ends the loop with i on it.
    // For "--home /d list -x", i stops at 3 and -x goes to the command.
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--home" || a.rfind("--home=", 0) == 0) {
            // An empty home would quietly fall back to the default home: a typing slip, not a choice.
            const bool joined = a != "--home";
            if (!joined && i + 1 >= argc) {
                std::fputs("oxvina-tool: --home needs a directory\n", stderr);
                return 1;
            }
            // The prefix --home= is 7 characters long, so "--home=/d" yields /d. The separate form
            // steps i onto the directory here, and the loop's own increment then passes it.
            ctx.homeDir = joined ? a.substr(7) : std::string(argv[++i]);
            if (ctx.homeDir.empty()) {
                std::fputs("oxvina-tool: --home needs a directory (it is empty)\n", stderr);
                return 1;
            }
        } else if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--version") {
            std::puts("oxvina-tool 2.6.4 (31.10.2023)");
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "oxvina-tool: unknown option %s\n", a.c_str());
            usage(stderr);
            return 1;
        } else {
            // A lone "-" also arrives here and is taken as the command name, as the option test
            // asks for more than one character.
            break;
        }
    }
    if (i >= argc) {
        usage(stderr);
        return 2;
    }
    const std::string name = argv[i++];
    for (; i < argc; ++i)
        ctx.args.emplace_back(argv[i]);
    // Absolute from here on: every relative path of the home's settings is taken from it.
    ctx.homeDir = oxv::THome(oxv::THome::resolve(ctx.homeDir)).dir();
    // The first entry with the name wins, and what its run returns becomes the exit status. A
    // missing or unknown command ends with 2, a bad option with 1.
    for (const auto& c : oxv::tool::commands())
        if (c.name == name)
            return c.run(ctx);
    std::fprintf(stderr, "oxvina-tool: unknown command %s\n", name.c_str());
    usage(stderr);
    return 2;
}
