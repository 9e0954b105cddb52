// Runs oxvina-tool as a user does, on a home inside a test's folder.
#pragma once

#include "TempDir.h"

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace oxv::test {

struct TRun {
    int status = -1;
    std::string out, err;
};

// The tool with these arguments (each quoted for the shell) on the home "home" of the folder.
inline TRun runTool(const TempDir& dir, const std::vector<std::string>& args) {
    std::string line = std::string(OXV_TOOL) + " --home '" + dir.file("home") + "'";
    for (const std::string& a : args)
        line += " '" + a + "'";
    const std::string errFile = dir.file("stderr.txt");
    TRun r;
    std::FILE* f = ::popen((line + " 2>'" + errFile + "' </dev/null").c_str(), "r");
    if (f == nullptr)
        return r;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        r.out.append(buf, n);
    const int status = ::pclose(f);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::FILE* e = std::fopen(errFile.c_str(), "rb")) {
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, e)) > 0;)
            r.err.append(buf, n);
        std::fclose(e);
    }
    return r;
}

} // namespace oxv::test
