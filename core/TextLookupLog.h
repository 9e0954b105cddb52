// A log of text look-ups: while it is on, every LookupText/FormatText remembers its section, key and
// built-in default. The language-file check collects with it the keys the windows ask for; a
// running controller leaves it off and pays one atomic load per look-up.
#pragma once

#include <string>
#include <vector>

namespace oxv {

struct TTextLookup {
    std::string section, key, def;
};

// Switching on clears what was recorded before.
void RecordTextLookups(bool on);
std::vector<TTextLookup> RecordedTextLookups();

} // namespace oxv
