/*
 * Keeps the list of commands that registrars fill, and gives commands a shared way to parse
 * arguments and end early on help or an error.
 */
#include "ToolCommands.h"

#include <cstdio>

namespace oxv::tool {

namespace {
// The list is created on first use, so registrars in different source files can add to it during
// static initialization in whatever order they run.
std::vector<ToolCommand>& registry() {
    static std::vector<ToolCommand> list;
    return list;
}
} // namespace

void registerCommand(ToolCommand command) {
    registry().push_back(std::move(command));
}
const std::vector<ToolCommand>& commands() {
    return registry();
}

TCommandLine CommandGrammar(const std::string& name, const std::string& args) {
    return TCommandLine("oxvina-tool " + name,
                        "oxvina-tool [--home DIR] " + name + (args.empty() ? "" : " " + args));
}

bool ReadArgs(const TCommandLine& grammar, const ToolContext& ctx, TParsedArgs& args, int& status) {
    args = grammar.parse(ctx.args);
    if (!args.ok()) {
        status = grammar.fail(args.error(), 2);
        return false;
    }
    if (args.help()) {
        std::fputs(grammar.usage().c_str(), stdout);
        status = 0;
        return false;
    }
    return true;
}

} // namespace oxv::tool
