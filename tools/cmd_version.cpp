/*
 * Registers the version command, which takes no arguments and prints a fixed line. The --version
 * option in main prints its own literal, so both need changing together.
 */
#include "ToolCommands.h"

#include <cstdio>

namespace {
oxv::tool::Registrar
    reg({"version", "version                 print the program version", [](oxv::tool::ToolContext& ctx) {
             oxv::TParsedArgs args;
             int status = 0;
             if (!oxv::tool::ReadArgs(oxv::tool::CommandGrammar("version", ""), ctx, args, status))
                 return status;
             std::puts("Oxvina 2.6.4 (31.10.2023)");
             return 0;
         }});
} // namespace
