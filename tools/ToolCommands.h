// oxvina-tool: commands that need no running controller. Each command lives in its own source
// file and registers itself here with a name, a one-line usage and a function; it reads its
// arguments with a grammar of its own (CommandGrammar, ReadArgs).
#pragma once

#include "CommandLine.h"

#include <functional>
#include <string>
#include <vector>

namespace oxv::tool {

struct ToolContext {
    std::string homeDir;           // --home DIR (resolved like the controller's)
    std::vector<std::string> args; // the command's own arguments
};

using ToolFunction = std::function<int(ToolContext&)>;

struct ToolCommand {
    std::string name;
    std::string usage; // one line: "name ARGS  what it does"
    ToolFunction run;
};

// Registers a command; used through the registrar below at namespace scope.
void registerCommand(ToolCommand command);
const std::vector<ToolCommand>& commands();

struct Registrar {
    explicit Registrar(ToolCommand command) { registerCommand(std::move(command)); }
};

// The grammar of a command: its errors start with "oxvina-tool NAME", its usage reads
// "usage: oxvina-tool [--home DIR] NAME ARGS".
TCommandLine CommandGrammar(const std::string& name, const std::string& args);

// Reads the command's arguments with its grammar. False when the command ends here, with the
// status it ends with: 0 after --help (the usage on standard output), 2 after an error (the
// reason and the usage on standard error).
bool ReadArgs(const TCommandLine& grammar, const ToolContext& ctx, TParsedArgs& args, int& status);

} // namespace oxv::tool
