// The check of the audit trail: each data file against its chain, the row file against the
// chain of its saved states, the audit log against its own links. Reads only; usable while the
// controller runs (a write in progress may show as lines not linked yet).
#pragma once

#include "Trail.h"

#include <string>
#include <vector>

namespace oxv {

struct TVerifyFinding {
    enum class Level { Ok, Note, Broken };
    Level level = Level::Ok;
    std::string file;
    long long line = 0; // the first line concerned (0: the whole file)
    std::string text;
};

struct TVerifyReport {
    std::vector<TVerifyFinding> findings;
    bool broken() const;
    // One line per finding: "BROKEN FILE line N: text", "NOTE ...", "OK ...".
    std::vector<std::string> lines() const;
};

// The audit log of a home: every line a linked entry, numbered without a gap. entries: what could
// be read (the data files' checks look for their chain starts and rewrites in it).
void VerifyAuditLog(const std::string& file, TVerifyReport& out, std::vector<TAuditEntry>& entries);
// A data file against "<dataFile>.chain".
void VerifyDataFile(const std::string& dataFile, const std::vector<TAuditEntry>& audit, TVerifyReport& out);
// The row file against "<rowFile>.chain": the chain intact and the file as its last save left it.
void VerifyRowFile(const std::string& rowFile, TVerifyReport& out);

} // namespace oxv
