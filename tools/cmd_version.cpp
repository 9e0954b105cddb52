/*
 * Supplies the version command through a file-local static object, constructed with its name, help
 * text and handler.
 */
#include "ToolCommands.h"

#include <cstdio>

namespace {
oxv::tool::Registrar reg({"version", "version                 print the program version", [](oxv::tool::ToolContext&) {
                              // puts adds the trailing newline itself, so the string carries none.
                              std::puts("Oxvina 2.6.4 (31.10.2023)");
                              return 0;
                          }});
} // namespace
