// oxvina-tool: commands that need no running controller. Each command lives in its own source
// file and registers itself here with a name, a one-line usage and a function.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace oxv::tool {

struct ToolContext {
    std::string homeDir;            // --home DIR (resolved like the controller's)
    std::vector<std::string> args;  // the command's own arguments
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

} // namespace oxv::tool
