// The audit trail of a home: the audit log "OxvinaNT.Audit" (one entry per change, each line
// chained to the line before by its hash) and the hash chains of the data files and of the row
// file's saved states, kept in side files beside them ("OXVdata.1.chain", "OxvinaNT.Row.chain").
// The files the chains cover keep their formats byte for byte: their readers never see a chain.
//
// Owner: one writer thread per process (started by open, ended by close) does every write of the
// trail, in the order the calls were made. The calls only queue the work (memory only, under the
// queue's own mutex, held for a push), so they may be made from any thread, also under the rows
// lock and from the tick. Every append is synced before the next one starts. A write that fails
// is reported once per episode (trace, message list, the error hook that raises the alarm) and
// tried again; it is never fatal and never stops measuring. Without open every call does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace oxv {

inline constexpr const char* kAuditFileName = "OxvinaNT.Audit";
inline constexpr const char* kChainSuffix = ".chain";
inline constexpr const char* kChainHeader = "OXVCHAIN 1 BLAKE2b-256";

// The hash of a chain's next link: BLAKE2b-256 (libsodium) of the previous link's 32 bytes (given
// as 64 hex digits) followed by the line, as 64 lower-case hex digits.
std::string ChainHash(std::string_view prevHex, std::string_view line);
// The link before the first line of a chain that starts with an empty file.
const std::string& ZeroChainHash();
// BLAKE2b-256 of a text, 64 hex digits.
std::string ContentHash(std::string_view text);
// The chain over the lines of text from its first line, seeded with the zero link: the hash of
// the last complete line (the zero link for no line) and the number of lines it covers. What a
// report prints as its data's hash.
std::string ChainOfText(std::string_view text, long long* lines = nullptr, long long maxLines = -1);

// One entry of the audit log. Every field is one line of text (tabs and line ends are escaped in
// the file); row is the series' UniqueNr, 0 when the entry concerns no series.
struct TAuditEntry {
    long long seq = 0;
    std::string utc;    // "2027-01-04T12:14:28Z"
    std::string local;  // the local time as the program shows times
    std::string user;   // the operating-system user
    std::string source; // "window", "web", "tool", "controller"
    std::string kind;   // "row", "cell", "state", "transfer", "settings", "tank", "calibration", "device",
                        // "controller", "data", "signature", "report"
    int row = 0;
    std::string object; // what changed: "cell 3 Vol", "[Oxvina] mmTimerInt", "device 4", ...
    std::string oldValue, newValue, reason;
    std::string hash; // the chain link of this line
};

// The line of an entry without its hash field (what the hash covers), and the whole line.
std::string AuditLineBody(const TAuditEntry& e);
std::string AuditLine(const TAuditEntry& e);
// False when the line does not have the fields of an entry.
bool ParseAuditLine(std::string_view line, TAuditEntry& e);
// Every entry of an audit log in file order (lines that are no entry are skipped; *bad counts
// them). False with an error text when the file cannot be read (a missing file is empty, true).
bool ReadAuditLog(const std::string& file, std::vector<TAuditEntry>& entries, std::string* error = nullptr,
                  int* bad = nullptr);

// The source of the changes the calling thread makes while the scope lives ("web" for the web
// server's requests); without a scope the process's default source counts.
class TAuditSourceScope {
public:
    explicit TAuditSourceScope(std::string source);
    ~TAuditSourceScope();
    TAuditSourceScope(const TAuditSourceScope&) = delete;
    TAuditSourceScope& operator=(const TAuditSourceScope&) = delete;

private:
    std::string m_previous;
};

class TTrail {
public:
    TTrail();
    ~TTrail();
    TTrail(const TTrail&) = delete;
    TTrail& operator=(const TTrail&) = delete;

    // Starts the writer for the home directory; defaultSource names where the process's changes
    // come from. Opening again closes first.
    void open(const std::string& homeDir, const std::string& defaultSource);
    // Writes what is queued (a failing write is tried once more) and ends the writer; what could
    // not be written is traced with its count.
    void close();
    bool active() const;
    std::string homeDir() const;
    std::string auditFile() const;

    // An entry: the time (the clock's), the user and the source are filled in here.
    void record(const std::string& kind, int row, const std::string& object, const std::string& oldValue,
                const std::string& newValue, const std::string& reason = {});
    // Lines appended to a data file: offset is the file's size before them, text what was appended
    // (whole lines). The first append of a file without a chain starts its chain there.
    void dataLinesAppended(const std::string& dataFile, long long offset, std::string text);
    // A data file written anew by the program (text: the whole new file, why: what made it).
    void dataFileRewritten(const std::string& dataFile, int row, std::string text, const std::string& why);
    // A file the program saved (text: what it wrote). The home's row file and settings get a link.
    void fileSaved(const std::string& file, std::string text);
    // Work run on the writer thread after everything queued before it.
    void post(std::function<void()> work);
    // Waits until everything queued is written: false when a write failed and is still pending
    // (tried once more first).
    bool flush();
    // Called on the writer thread when the trail cannot be written (failing) and can again. Returns
    // when no job uses the hook set before (so that what it calls may go afterwards).
    void
    setErrorHook(std::function<void(const std::string& file, const std::string& text, bool failing)> hook);
    // Test seam: a write to a trail file fails with the errno fault returns (0: no fault).
    void setWriteFault(std::function<int(const std::string& file)> fault);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

TTrail& trail();

// An entry in the process's trail (nothing without an open trail).
inline void Audit(const std::string& kind, int row, const std::string& object, const std::string& oldValue,
                  const std::string& newValue, const std::string& reason = {}) {
    trail().record(kind, row, object, oldValue, newValue, reason);
}

} // namespace oxv
