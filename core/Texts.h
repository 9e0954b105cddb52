// Language texts: built-in English texts replaced by the entries of the language file, and
// placeholders filled in messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace oxv {

class TTexts {
public:
    // The table holds this many entries; more are not read (the shipped files stay well below).
    static constexpr int kMaxEntries = 1000;

    // Reads fileName (lines "Section\Key := Text"; empty lines and lines beginning with ";" skipped).
    // Returns the number of entries; a missing file leaves the table empty.
    int LoadTexts(const std::string& fileName);
    void clear() { m_entries.clear(); }
    int count() const { return static_cast<int>(m_entries.size()); }

    std::string LookupText(std::string_view section, std::string_view key, std::string_view def) const;

private:
    struct Entry {
        std::string section, key, text;
    };
    std::vector<Entry> m_entries; // filled once at start-up, read by every thread afterwards
};

TTexts& texts();

inline std::string LookupText(std::string_view section, std::string_view key, std::string_view def) {
    return texts().LookupText(section, key, def);
}

// Looks the format up, then replaces the first "%s" by s1, the next by s2, and so on.
std::string FormatText(std::string_view section, std::string_view key, std::string_view defaultFormat,
                       std::string_view s1 = {}, std::string_view s2 = {}, std::string_view s3 = {},
                       std::string_view s4 = {});
// The same on a format already looked up.
std::string FillPlaceholders(std::string text, std::string_view s1 = {}, std::string_view s2 = {},
                             std::string_view s3 = {}, std::string_view s4 = {});

} // namespace oxv
