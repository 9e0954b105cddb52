// The files of the audit trail as the writer thread writes them and the check reads them (used by
// Trail.cpp, TrailChains.cpp and TrailVerify.cpp only).
//
// A chain file ("<file>.chain") holds, after its header line, one record per line:
//   start N SEED UTC [rewritten]   the chain begins at line N of the file; SEED is the chain over
//                                  lines 1..N-1 as they were then (the zero link for a new file)
//   late A B UTC                   lines A..B were on disk before their links (written just before
//                                  a crash); linked at the next write
//   history UTC LINES LAST WHY     an earlier chain of the file, ended when the program wrote the
//                                  file anew (LINES lines, last link LAST)
//   <64 hex digits>                the link of the next line
// The chains of saved files (the row file's "OxvinaNT.Row.chain", the settings' "OxvinaNT.Ini.chain")
// hold one record per save: "UTC CONTENT LINK", with
// CONTENT the hash of the file as saved and LINK the chain over "UTC CONTENT".
#pragma once

#include "Trail.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace oxv::trailfiles {

// A whole file; a missing file is empty (true). False with an error text when it cannot be read.
bool readFile(const std::string& file, std::string& text, std::string* error = nullptr);

struct TChainFile {
    bool ok = false;
    std::string error;
    long long start = 1; // the line the last chain begins with
    std::string seed;    // the link before it
    std::string startUtc;
    bool rewritten = false;         // the last chain begins with a rewrite by the program
    std::vector<std::string> links; // the links of lines start, start+1, ...
    std::vector<std::pair<long long, long long>> late;
    std::vector<std::string> history; // "UTC LINES LAST WHY" of the earlier chains
};
TChainFile parseChainFile(const std::string& text);

struct TRowLink {
    std::string utc, content, link;
};
// The records of a row file's chain; *bad counts the lines that are none.
std::vector<TRowLink> parseRowChain(const std::string& text, int* bad = nullptr);

struct TWriterState;
// One piece of the writer's work; false when it failed (it changed nothing and is tried again).
using TJob = std::function<bool(TWriterState&)>;

// What the writer thread keeps between its jobs (owned by it alone).
struct TWriterState {
    std::string home, source, user; // the process's default source and its user
    std::function<void(const std::string&, const std::string&, bool)> errorHook;
    std::function<int(const std::string&)> fault;
    std::string errorFile, lastError;
    bool errorShown = false;

    struct TChain {
        long long lines = 0;
        std::string last;
    };
    std::map<std::string, TChain> chains;         // by data file
    std::map<std::string, std::string> savedLast; // the last link of each saved file's chain ("" until read)

    void reset(const std::string& homeDir);
    void closeFiles();
    bool appendAudit(TAuditEntry& e);
    bool appendLinks(const std::string& dataFile, long long offset, const std::string& text,
                     const std::string& utc, const std::string& local);
    bool rewriteChain(const std::string& dataFile, const std::string& text, TAuditEntry& e);
    bool appendRowFileLink(const std::string& rowFile, const std::string& content, const std::string& utc);

private:
    bool dataFileGone(const std::string& dataFile);
    bool faulted(const std::string& file);
    bool appendToFile(const std::string& file, const std::string& text);
    bool loadChain(const std::string& dataFile, long long offset, TChain& c, std::string& out, bool& started,
                   const std::string& utc);
    void auditChainStart(const std::string& dataFile, long long line, const std::string& utc,
                         const std::string& local);
};

} // namespace oxv::trailfiles
