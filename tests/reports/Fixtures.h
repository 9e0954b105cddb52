// Templates and rows shared by the tests of this module.
#pragma once

#include "At4.h"
#include "Form301f.h"
#include "Row.h"
#include "RowExport.h"

#include <string>
#include <vector>

namespace oxv::test {

// Sheet "Data" with a cell list from row 5 on, totals below it, a merged note, formats, a
// shared formula group and a calculation chain; sheet "Sum" points into "Data".
void writeListTemplate(const std::string& path);

// Sheet "Data" with a table at B10:C12 (values 1, 2 in B11:B12), a line chart over B11:B12
// anchored at A20 and a total =SUM(Table1[Value]) in E1.
void writeTableChartTemplate(const std::string& path);

// AT4 rows: slots every `interval` minutes over `spanMinutes` from kAt4T0; cell c has the value
// at4Expected(c, minutes) at each slot.
extern const TDateTime kAt4T0;
extern const TDateTime kLongAfter;
TAt4Source makeAt4Row(int cells, double interval, double spanMinutes);
double at4Expected(int column, double minutes);
// An AT4 template: sheet "AT4" with the named cells, 99 in the dried-matter fields and formulas
// over the hour table (G8 =B15-B10, G9 =SUM(C10:C15), G10 =B5*2); optionally sheet "Print".
void writeAt4Template(const std::string& path, bool withPrintSheet);
// Volumes 250.126 + c; dried matter 3.5 + c except 0 in column 2.
TAt4Sample at4Sample(const std::string& name, int columns);

// A 301f template: the description in B2..B11 and the cell-list header in A13 of
// "Test-Configuration" with totals in row 16, raw tables at A3 of the raw-data sheets.
void write301fTemplate(const std::string& path, bool withCO2Sheet = true);
extern const TDateTime k301fStart;
// Cells 5, 6 and 9, three hourly slots, the second without temperature, with CO2.
T301fSource rowWith3Cells();

} // namespace oxv::test

namespace oxv::test {

// A row for the data exports: cells 1 (reference), 2 and 3 (check groups with indexes 1 and 2),
// two hourly slots; the second has no temperature and no value for cell 2.
extern const TDateTime kExportStart;
extern const TDateTime kExportNow;
TRowExport exportRowWithGroups();

// A stopped row "Marked" of cells 1 and 2 (250 ml, tact 30: O2 in mg/l is the count, 10 x cell x
// slot), `slots` hourly slots from kExportStart, 20.5 degrees. Cell 2 waits for its data device's
// queue from slot `pendingFrom` on and lost impulses from slot `lostFrom` on (0: no such mark;
// each mark lies half an hour before its slot).
TRow markedRow(int slots, int pendingFrom, int lostFrom);

} // namespace oxv::test

namespace oxv::test {

// The tool's fixture home (data/home: row 5001 "Sludge/Test:1" with cells 5, 6, 9, 10 and seven
// hourly slots, row 5002 never started) copied into `dir`, with the AT4 template (print sheet
// included) and the 301f template in its "templates" folder. Returns the home's path.
std::string makeToolHome(const std::string& dir);

// Runs oxvina-tool --home HOME ARGS...; stdout and stderr end up in `output`. Returns the exit status.
int runTool(const std::string& home, const std::vector<std::string>& args, std::string& output);

} // namespace oxv::test
