/*
 * Holds the replacement texts in memory and answers look-ups from them, falling back on the
 * default the caller passes in. LoadTexts fills the table of the shared TTexts, LookupText scans
 * it in file order, and FormatText hands the text found to FillPlaceholders. The recorder's mutex
 * does not guard the entries, so loading has to be over before other threads look texts up.
 */
#include "Texts.h"

#include "StringTools.h"
#include "TextLookupLog.h"

#include <atomic>
#include <fstream>
#include <mutex>

namespace oxv {

namespace {
// Look-ups from any thread are recorded under g_recordMutex while g_recording is set.
std::atomic<bool> g_recording{false};
std::mutex g_recordMutex;
std::vector<TTextLookup> g_recorded; // guarded by g_recordMutex
} // namespace

TTexts& texts() {
    static TTexts t;
    return t;
}

int TTexts::LoadTexts(const std::string& fileName) {
    m_entries.clear();
    std::ifstream in(fileName, std::ios::binary);
    std::string raw;
    bool first = true;
    while (in && static_cast<int>(m_entries.size()) < kMaxEntries && std::getline(in, raw)) {
        // The stream is binary, so the CR of a CRLF line end is still there and would become part
        // of the entry.
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        // A byte-order mark (written by some editors) is no part of the first line.
        if (first && raw.rfind("\xEF\xBB\xBF", 0) == 0)
            raw.erase(0, 3);
        first = false;
        std::string line = FileTextToUtf8(raw);
        if (line.empty() || line[0] == ';')
            continue;
        Entry e;
        // A line without a backslash is stored with a section only; it still counts towards
        // kMaxEntries and the returned number.
        if (line.find('\\') == std::string::npos) {
            e.section = line;
        } else {
            // Each Token call takes its field off line, so the order of the calls matters: what is
            // left after the second is the text.
            e.section = Token(line, "\\");
            e.key = Token(line, ":=");
            e.text = Trim(line);
        }
        m_entries.push_back(std::move(e));
    }
    return static_cast<int>(m_entries.size());
}

std::string TTexts::LookupText(std::string_view section, std::string_view key, std::string_view def) const {
    if (g_recording.load(std::memory_order_relaxed)) {
        std::lock_guard lock(g_recordMutex);
        g_recorded.push_back({std::string(section), std::string(key), std::string(def)});
    }
    // The first match wins, so the earlier of two duplicate entries counts. Section "*" finds the
    // key in any section. An entry with an empty text returns that, not the default.
    for (const Entry& e : m_entries)
        if ((section == "*" || SameText(e.section, section)) && SameText(e.key, key))
            return e.text;
    return std::string(def);
}

void RecordTextLookups(bool on) {
    std::lock_guard lock(g_recordMutex);
    // Switching off keeps the records, so they can still be fetched afterwards.
    if (on)
        g_recorded.clear();
    g_recording = on;
}

std::vector<TTextLookup> RecordedTextLookups() {
    std::lock_guard lock(g_recordMutex);
    return g_recorded;
}

std::string FillPlaceholders(std::string text, std::string_view s1, std::string_view s2, std::string_view s3,
                             std::string_view s4) {
    // The search goes on after each inserted text: a "%s" inside a user's text is text, not a place.
    std::size_t from = 0;
    // "%s of %s" with "a%s" and "b" gives "a%s of b": after the first replacement the search
    // starts at 3, behind the inserted text. An empty argument removes its placeholder.
    for (std::string_view arg : {s1, s2, s3, s4}) {
        const auto p = text.find("%s", from);
        if (p == std::string::npos)
            break;
        text.replace(p, 2, arg);
        from = p + arg.size();
    }
    return text;
}

std::string FormatText(std::string_view section, std::string_view key, std::string_view defaultFormat,
                       std::string_view s1, std::string_view s2, std::string_view s3, std::string_view s4) {
    return FillPlaceholders(LookupText(section, key, defaultFormat), s1, s2, s3, s4);
}

} // namespace oxv
