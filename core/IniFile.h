// Settings files in the private-profile layout: "[Section]" lines and "Key=Value" lines.
// Section and key names are compared without regard to ASCII letter case; a missing key gives the
// caller's default, a key present with an empty value gives the empty text. A write replaces the
// value in place or appends the key to its section (creating the section); every other line,
// comments included, stays as it was. Every save replaces the file atomically.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace oxv {

class TIniFile {
public:
    // Loads fileName when it exists; a missing file is an empty one.
    explicit TIniFile(std::string fileName);

    const std::string& fileName() const { return m_fileName; }
    // Reads the file again from disk (changes made by others become visible).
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

    // Saves the file now (atomically: temporary file, then rename over the old one).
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

    // The whole file text as it would be saved.
    std::string text() const;

private:
    struct Line {
        std::string text;  // the line as in the file, without line end
        std::string key;   // lower-case key name; empty for non-key lines
    };
    struct Section {
        std::string name;            // lower-case; empty for the lines before the first section
        std::vector<Line> lines;     // the header line first (except for the preamble)
        std::unordered_map<std::string, std::size_t> index; // first line of each key
    };

    void parse(std::string_view text);
    const Section* findSection(std::string_view section) const;
    Section* findSection(std::string_view section);
    const Line* findLine(std::string_view section, std::string_view key) const;
    static void reindex(Section& s);
    bool changed();

    std::string m_fileName;
    std::string m_lineEnd = "\n";
    std::vector<Section> m_sections; // the first is the preamble
    std::unordered_map<std::string, std::size_t> m_sectionIndex;
    std::string m_lastError;
    int m_batchDepth = 0;
    bool m_dirty = false;
};

// Helpers for the list syntax: parts separated by ",", each trimmed.
std::vector<std::string> SplitList(std::string_view text);
int ListInt(std::string_view part);     // integer rule of the token reader, no value = -32767
double ListReal(std::string_view part); // real rule of the settings file

// Writes data to path through a temporary file in the same folder and a rename, so that a crash
// leaves either the old or the new file whole. False and an error text on failure.
bool WriteFileAtomically(const std::string& path, std::string_view data, std::string* error = nullptr);
// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& data);

} // namespace oxv
