// An independent reader for the workbooks the program writes: LibreOffice headless, with a fresh
// profile at its default settings (no recalculation of .xlsx files on load), converts each sheet of
// each workbook to CSV.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace oxv::test {

using CsvTable = std::vector<std::vector<std::string>>; // [row][column], both from 0

// Sheets of one workbook by name.
using WorkbookCsv = std::map<std::string, CsvTable>;

// Empty when LibreOffice is installed; otherwise the reason the reader cannot run.
std::string LibreOfficeMissingReason();

// Converts all workbooks in one LibreOffice run (it starts slowly); `workDir` receives the CSV
// files. Runs share one fresh profile per test process. Result per workbook path; an empty map for a workbook
// LibreOffice did not convert.
std::map<std::string, WorkbookCsv> ConvertWorkbooks(const std::vector<std::string>& xlsxFiles,
                                                    const std::string& workDir);

// Opens CSV files in LibreOffice (one run) as a lab would import them (UTF-8, the given separator
// and quote character) and returns their cells, read from LibreOffice's own comma-separated
// export; a file LibreOffice did not convert is missing from the result.
std::map<std::string, CsvTable> ImportCsv(const std::vector<std::string>& csvFiles, char separator,
                                          char quote, const std::string& workDir);

// Opens each file in LibreOffice (one run) and saves it as .xlsx, so that the cells' types and
// styles as LibreOffice read them can be looked at. `csvSeparator` 0: the files are workbooks;
// otherwise CSV files read as a lab would (UTF-8, that separator, double quotes). Result: the
// saved workbook per file; a file LibreOffice did not convert is missing.
std::map<std::string, std::string> ResaveAsXlsx(const std::vector<std::string>& files, char csvSeparator,
                                                const std::string& workDir);

// Field (row, col) counted from 1 like the spreadsheet; empty when outside the table.
std::string Field(const CsvTable& table, int row, int col);

CsvTable ParseCsv(const std::string& text);

} // namespace oxv::test
