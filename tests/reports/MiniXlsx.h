// Hand-written .xlsx workbooks for tests that need parts a writer library does not produce
// (shared formulas, namespace prefixes, a calculation chain).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace oxv::test {

struct MiniSheet {
    std::string name;
    std::string sheetData; // inner XML of <sheetData>
    std::string before;    // elements before <sheetData> (dimension ...)
    std::string after;     // elements after it (mergeCells, conditionalFormatting ...)
};

// definedNames: inner XML of <definedNames>; withCalcChain adds xl/calcChain.xml and its links.
// With a prefix ("x") the workbook and sheet elements carry it, as some writers do; the given
// inner XML must then use it too.
void WriteMiniXlsx(const std::string& path, const std::vector<MiniSheet>& sheets,
                   const std::string& definedNames, bool withCalcChain, const std::string& prefix = "");

// One cell of a workbook as its parts store it: the type attribute ("" for a number, "s" or
// "inlineStr" for texts), the stored value (a shared string resolved), and the fill colour of its
// style ("FFFFD8A8"; empty without a solid fill). `sheetPart` e.g. "xl/worksheets/sheet1.xml";
// found false when the cell is not stored.
struct StoredCell {
    bool found = false;
    std::string type, value, fill;
};
StoredCell ReadStoredCell(const std::string& xlsx, const std::string& sheetPart, const std::string& ref);

// Every part of a zip file, name and stored text, in the order of the archive; empty when it cannot
// be opened. WriteZip writes such a list as a zip file.
std::vector<std::pair<std::string, std::string>> ZipParts(const std::string& path);
void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& parts);

// The stored text of one part of a zip file; empty when missing.
std::string ZipPart(const std::string& path, const std::string& part);
bool ZipHasPart(const std::string& path, const std::string& part);

} // namespace oxv::test
