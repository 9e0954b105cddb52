// The row file: every row and template as one INI section, written as a whole (atomically) and
// read back key by key through the INI reader.
#pragma once

#include "Row.h"

#include <string>
#include <vector>

namespace oxv {

class TIniFile;

// The section text of one row as RowSave writes it (also stores section into row.RowSection).
std::string RowSectionText(TRow& row, const std::string& section);

// Writes one row section. rewrite: the file is created anew; otherwise the section is appended
// (the file is created when missing). The file is replaced atomically. False after an I/O error,
// which is also reported (message list, error box, rowEnv().lastError = "Error").
bool RowSave(TRow& row, const std::string& fileName, const std::string& section, bool rewrite);

// Reads one section into row. With reloadData set a row in state 4 or higher gets its time table
// and its data file read back (Reload).
void RowLoad(TRow& row, const TIniFile& ini, const std::string& section, bool reloadData = true);
void RowLoad(TRow& row, const std::string& fileName, const std::string& section, bool reloadData = true);

// The whole file: "[Current]", the list, and one section per row. With backup set the old file is
// first copied to Dbg/Oxvina_<stamp>.Row beside it (a failing copy is ignored).
bool SaveToFile(const std::vector<TRow*>& rows, const std::string& fileName, bool backup);
// The section text SaveToFile writes for a row: the lines as read from the row file when the row
// has not changed since (keys this program does not know, odd spellings and all), otherwise
// RowSectionText.
std::string SavedRowText(TRow& row, const std::string& section);

// What a row file holds: the row sections in list order, and whatever could not be read.
struct TRowFileScan {
    std::vector<std::string> sections;
    // Empty when every row of the file is listed; otherwise what was left out, naming the file
    // and the line (a save would drop it, so the file must not be rewritten).
    std::string problem;
    // [Current] was missing or did not list every row section: the list was rebuilt from the
    // sections present (rows listed first, in their order, then the others in file order).
    bool rebuilt = false;
};
TRowFileScan ScanRowFile(const TIniFile& ini, const std::string& fileName);

// The row sections listed in [Current] (in list order), then row sections the list misses, at
// most kMaxRows; sections named there but missing are skipped.
std::vector<std::string> RowFileSections(const TIniFile& ini);

} // namespace oxv
