// Settings files in the private-profile layout: "[Section]" lines and "Key=Value" lines.
// Section and key names are compared without regard to ASCII letter case; a missing key gives the
// caller's default, a key present with an empty value gives the empty text. A write replaces the
// value in place or appends the key to its section (creating the section); every other line,
// comments included, stays as it was. Every save replaces the file atomically, and changes only the
// keys this object changed: under the file's lock it reads the file again and applies its own
// writes and erasures to what is on disk, so keys that others wrote meanwhile are kept.
// A value that begins or ends with a blank (or looks quoted) is written in double quotes; on
// reading, one pair of enclosing quotes is removed.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace oxv {

class TIniFile {
public:
    // Loads fileName when it exists; a missing file is an empty one.
    explicit TIniFile(std::string fileName);

    const std::string& fileName() const { return m_fileName; }
    // Reads the file again from disk (changes made by others become visible); this object's
    // changes not saved yet stay applied.
    void reload();

    bool sectionExists(std::string_view section) const;
    bool valueExists(std::string_view section, std::string_view key) const;
    std::vector<std::string> sectionNames() const;
    std::vector<std::string> keyNames(std::string_view section) const;

    // Raw text of a key, cut to 1023 characters.
    std::string readString(std::string_view section, std::string_view key, std::string_view def) const;
    // Decimal with optional sign, or 0x followed by hex digits; anything else gives def.
    int readInteger(std::string_view section, std::string_view key, int def) const;
    // Trimmed, first "," read as point; empty or unreadable gives the no-value marker.
    // A missing key reads its default text the same way.
    double readReal(std::string_view section, std::string_view key, std::string_view defText) const;
    // First character of the part before the first "," is one of 1 J Y j y.
    bool readYesNo(std::string_view section, std::string_view key, std::string_view defText) const;
    // Integer, non-zero is true.
    bool readFlag(std::string_view section, std::string_view key, bool def) const;

    // Each write changes the file on disk at once, unless a batch is open (see Batch).
    // False when the file could not be written; lastError() then names the file.
    bool writeString(std::string_view section, std::string_view key, std::string_view value);
    bool writeInteger(std::string_view section, std::string_view key, int value);
    // Real with at most `decimals` decimals, trailing zeros and point removed, always a point.
    bool writeReal(std::string_view section, std::string_view key, double value, int decimals);
    // "-1" / "0".
    bool writeFlag(std::string_view section, std::string_view key, bool value);
    // "1" / "0".
    bool writeBool01(std::string_view section, std::string_view key, bool value);

    bool eraseKey(std::string_view section, std::string_view key);
    bool eraseSection(std::string_view section);

    // Saves the file now: under the file's lock the file is read again, this object's pending
    // changes are applied to it, and the result replaces it atomically (temporary file, then rename).
    // The object then holds what is on disk.
    bool save();
    const std::string& lastError() const { return m_lastError; }

    // Collects writes and saves once when the outermost batch ends.
    class Batch {
    public:
        explicit Batch(TIniFile& ini) : m_ini(ini) { ++m_ini.m_batchDepth; }
        ~Batch() {
            if (--m_ini.m_batchDepth == 0 && m_ini.m_dirty)
                m_ini.save();
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        TIniFile& m_ini;
    };

    // The lines of a section as they are in the file (header first, blank lines at its end left
    // out), joined with "\n"; empty when there is no such section.
    std::string sectionText(std::string_view section) const;
    // 1-based line number of a section's header as read; 0 when there is none.
    int sectionLineNumber(std::string_view section) const;
    // Every section header in file order (repeated names too) with its 1-based line number.
    std::vector<std::pair<std::string, int>> sectionHeaders() const;
    // True when a section holds at least one "Key=Value" line.
    bool sectionHasKeys(std::string_view section) const;

    // The whole file text as it would be saved.
    std::string text() const;

private:
    struct Line {
        std::string text; // the line as in the file, without line end
        std::string key;  // lower-case key name; empty for non-key lines
    };
    struct Section {
        std::string name;        // lower-case; empty for the lines before the first section
        std::vector<Line> lines; // the header line first (except for the preamble)
        std::unordered_map<std::string, std::size_t> index; // first line of each key
    };

    void parse(std::string_view text);
    const Section* findSection(std::string_view section) const;
    Section* findSection(std::string_view section);
    const Line* findLine(std::string_view section, std::string_view key) const;
    static void reindex(Section& s);
    bool changed();
    // The edits themselves; false when nothing changed.
    bool applyWrite(std::string_view section, std::string_view key, const std::string& fileValue);
    bool applyEraseKey(std::string_view section, std::string_view key);
    bool applyEraseSection(std::string_view section);

    // An edit not yet saved, replayed onto the file as it is on disk at the save.
    struct Change {
        enum Kind { Write, EraseKey, EraseSection } kind;
        std::string section, key, value;
    };
    std::vector<Change> m_changes;
    void replayChanges();

    std::string m_fileName;
    std::string m_lineEnd = "\n";
    bool m_bom = false;              // the file began with a UTF-8 byte-order mark (kept when saved)
    std::vector<Section> m_sections; // the first is the preamble
    std::unordered_map<std::string, std::size_t> m_sectionIndex;
    std::string m_lastError;
    int m_batchDepth = 0;
    bool m_dirty = false;
};

// The text written after "Key=" for a value: line breaks become blanks; quoted when it begins or
// ends with a blank or looks quoted itself, so that reading gives the value back unchanged.
std::string IniValueText(std::string_view value);

// An exclusive lock on "<fileName>.lock" (created beside the file), held for the object's life;
// it orders the read-change-write of programs sharing a file. Without a writable folder no lock.
class TFileLock {
public:
    explicit TFileLock(const std::string& fileName);
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

private:
    int m_fd = -1;
};

// Helpers for the list syntax: parts separated by ",", each trimmed.
std::vector<std::string> SplitList(std::string_view text);
// A list of `want` numbers written with ", " between them ("14, 0.0416"). A file of a Windows
// installation writes reals with a decimal comma ("14, 0,0416"): where splitting at every "," gives
// more parts than `want`, the parts are taken at ", " instead, each keeping its decimal comma (which
// ListReal reads).
std::vector<std::string> SplitNumberList(std::string_view text, std::size_t want);
int ListInt(std::string_view part);     // integer rule of the token reader, no value = -32767
double ListReal(std::string_view part); // real rule of the settings file

// Writes data to path through a temporary file in the same folder and a rename, so that a crash
// leaves either the old or the new file whole. False and an error text on failure.
bool WriteFileAtomically(const std::string& path, std::string_view data, std::string* error = nullptr);
// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& data);

} // namespace oxv
