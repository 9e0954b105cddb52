/*
 * Fills a 301f workbook template with a row's head data, its list of cells and the raw slot tables
 * for O2 and, if wanted, CO2. Write301fWorkbook opens the template, lets Fill301fWorkbook write
 * into it, then saves it under a name built from the row name and returns the operator's message.
 * The raw tables are handed over as a row-producing callback where the workbook accepts that, and
 * otherwise written cell by cell. The row data must therefore outlive the save.
 */
#include "Form301f.h"

#include "At4.h"
#include "NumTools.h"
#include "SlotMarks.h"
#include "XlsxWriter.h"

namespace oxv {

namespace {

// These must match the sheet names in the template exactly as sheetIndex looks them up; a template
// that renames a sheet needs the change here as well.
constexpr const char* kO2Sheet = "O2-RawData";
constexpr const char* kCO2Sheet = "CO2-RawData";
constexpr const char* kConfigSheet = "Test-Configuration";

int requireSheet(const xlsx::TXlsxTemplate& book, const char* name) {
    int s = book.sheetIndex(name);
    if (s < 0)
        throw xlsx::TXlsxError(std::string("The template has no sheet [") + name + "].");
    return s;
}

// A name that must point at a cell of the given sheet.
xlsx::TCellRef nameOnSheet(const xlsx::TXlsxTemplate& book, const char* name, int sheet) {
    auto nc = book.requireName(name);
    if (nc.sheet != sheet)
        throw xlsx::TXlsxError(std::string("Name [") + name + "] does not lie on sheet [" +
                               book.sheetName(sheet) + "].");
    return nc.cell;
}

// Clears the cell for a no-value, so that nothing from the template stands in for a missing
// reading.
void putNumber(xlsx::TXlsxTemplate& book, int sheet, xlsx::TCellRef cell, double v, int decimals) {
    if (IsNoValue(v))
        book.clearValue(sheet, cell);
    else
        book.setNumber(sheet, cell, xlsx::RoundForExport(v, decimals));
}

// `marked`: the O2 table, whose values of incomplete slots are highlighted and named in a column
// after the temperature.
void writeRawTable(xlsx::TXlsxTemplate& book, int sheet, xlsx::TCellRef at, const T301fSource& row,
                   const std::vector<std::vector<double>>& values, bool marked) {
    const int n = static_cast<int>(row.cells.size());
    // Without any mark notes the table gets neither highlights nor the extra column, even if
    // o2Marked has entries.
    marked = marked && !row.markNotes.empty();
    // Layout from at.col: slot time, then n cell columns, temperature, marks. With at.col 1 and 6
    // cells, the time is in column 1, values in 2 to 7, temperature in 8 and marks in 9. No
    // heading is written over the time column.
    for (int i = 1; i <= n; ++i)
        book.setNumber(sheet, {at.row, at.col + i}, row.cells[static_cast<size_t>(i - 1)].cellNr);
    book.setText(sheet, {at.row, at.col + n + 1}, "Temp [" + row.degreeText + "]");
    if (marked)
        book.setText(sheet, {at.row, at.col + n + 2}, IncompleteColumn());
    // The slots' rows are made while the workbook is saved when the template has none of them (the
    // long raw tables never held as cells); else cell by cell.
    const int slots = static_cast<int>(row.slotTimes.size());
    // Has to name the last column that cellsOf can fill, so a new column changes both.
    const int lastCol = at.col + n + (marked ? 2 : 1);
    // The callback can run long after this function has returned, during the save. Hence at, n and
    // marked are copied, while row and values are held by reference and must still exist then; a
    // caller of Fill301fWorkbook has to keep its T301fSource alive and unchanged until the
    // workbook is saved.
    auto cellsOf = [&row, &values, at, n, marked](int r, std::vector<xlsx::TXlsxTemplate::TTableCell>& out) {
        // Turns the sheet row back into a slot index: with the heading in row 5, row 6 is slot
        // index 0.
        const size_t s = static_cast<size_t>(r - at.row - 1);
        out.push_back({at.col, true, 0, DateTimeText(row.slotTimes[s]), false});
        for (int i = 1; i <= n; ++i) {
            const size_t c = static_cast<size_t>(i - 1);
            // Columns may be missing or shorter than slotTimes; such slots count as no-value.
            const double v = c < values.size() && s < values[c].size() ? values[c][s] : kNoReal;
            if (IsNoValue(v))
                continue;
            const bool lit =
                marked && c < row.o2Marked.size() && s < row.o2Marked[c].size() && row.o2Marked[c][s];
            out.push_back({at.col + i, false, xlsx::RoundForExport(v, row.decimals), {}, lit});
        }
        // Temperatures are whole tenths of a degree: 203 is written as 20.3. Dividing by 10.0
        // keeps the fraction that an integer division would drop.
        const int T = s < row.slotTemps.size() ? row.slotTemps[s] : kNoInt;
        if (T != kNoInt)
            out.push_back({at.col + n + 1, false, xlsx::RoundForExport(T / 10.0, row.decimals), {}, false});
        if (marked && s < row.slotMarks.size() && !row.slotMarks[s].empty())
            out.push_back({at.col + n + 2, true, 0, row.slotMarks[s], false});
    };
    // With no slots the row range would end before it begins, so the call is left out and the loop
    // below has nothing to do either. A true result means the rows are taken care of, and writing
    // them again must be avoided.
    if (slots > 0 && book.setTableRows(sheet, at.row + 1, at.row + slots, at.col, lastCol, marked, cellsOf))
        return;
    // Uses the same columns as cellsOf; a change to the table's layout belongs in both places.
    for (size_t s = 0; s < row.slotTimes.size(); ++s) {
        const int r = at.row + static_cast<int>(s) + 1;
        book.setText(sheet, {r, at.col}, DateTimeText(row.slotTimes[s]));
        for (int i = 1; i <= n; ++i) {
            const size_t c = static_cast<size_t>(i - 1);
            const double v = c < values.size() && s < values[c].size() ? values[c][s] : kNoReal;
            putNumber(book, sheet, {r, at.col + i}, v, row.decimals);
            if (marked && c < row.o2Marked.size() && s < row.o2Marked[c].size() && row.o2Marked[c][s])
                book.highlightCell(sheet, {r, at.col + i});
        }
        const int T = s < row.slotTemps.size() ? row.slotTemps[s] : kNoInt;
        if (T != kNoInt)
            book.setNumber(sheet, {r, at.col + n + 1}, xlsx::RoundForExport(T / 10.0, row.decimals));
        if (marked && s < row.slotMarks.size() && !row.slotMarks[s].empty())
            book.setText(sheet, {r, at.col + n + 2}, row.slotMarks[s]);
    }
}

} // namespace

void Fill301fWorkbook(xlsx::TXlsxTemplate& book, const T301fSource& row) {
    // All three sheets are looked up before the first write, so a missing one stops the work with
    // the workbook untouched. The CO2 sheet is required even when withCO2 is false.
    const int o2Sheet = requireSheet(book, kO2Sheet);
    const int co2Sheet = requireSheet(book, kCO2Sheet);
    const int configSheet = requireSheet(book, kConfigSheet);
    const int n = static_cast<int>(row.cells.size());

    // Writes to whichever sheet the name points at. `below` moves down from the named cell, which
    // puts the three comment lines under each other with a single name.
    auto text = [&](const char* name, const std::string& value, int below = 0) {
        auto nc = book.requireName(name);
        xlsx::TCellRef cell{nc.cell.row + below, nc.cell.col};
        // An empty text empties the field, as typing nothing into it would.
        if (value.empty())
            book.clearValue(nc.sheet, cell);
        else
            book.setText(nc.sheet, cell, value);
    };
    text("RowName", row.name);
    text("RowComment", row.comment[0]);
    text("RowComment", row.comment[1], 1);
    text("RowComment", row.comment[2], 2);
    text("RowState", row.stateText);
    text("RowStart", DateTimeText(row.start));
    text("RowDuration", row.durationText);
    text("RowInterval", row.intervalText);
    text("RowStop", DateTimeText(row.stop));
    auto nrCells = book.requireName("NrCells");
    book.setNumber(nrCells.sheet, nrCells.cell, n);

    // The cell list: rows inserted below the header's first row, as many as there are cells.
    auto header = nameOnSheet(book, "CellDescription", configSheet);
    // R is the row the first cell uses and already exists in the template; the insertion starts
    // one row lower. With the name in row 10 and 3 cells, rows are inserted at 12 and the cells
    // fill 11, 12 and 13.
    const int R = header.row + 1;
    const int C = header.col;
    book.insertRows(configSheet, R + 1, n);
    for (int i = 1; i <= n; ++i) {
        const T301fCell& cell = row.cells[static_cast<size_t>(i - 1)];
        const int r = R + i - 1;
        book.setNumber(configSheet, {r, C}, cell.cellNr);
        putNumber(book, configSheet, {r, C + 1}, cell.vol, -3);
        putNumber(book, configSheet, {r, C + 2}, cell.lastO2mgl, -3);
        if (cell.lastMarked)
            book.highlightCell(configSheet, {r, C + 2});
        book.setText(configSheet, {r, C + 3}, cell.designation);
        // The cell number is repeated in this column; the three columns between the designation
        // and it are not touched.
        book.setNumber(configSheet, {r, C + 7}, cell.cellNr);
    }

    // Names are read after the insertion: they may have moved with it.
    writeRawTable(book, o2Sheet, nameOnSheet(book, "O2_Raw", o2Sheet), row, row.o2mgl, true);
    // Passing false leaves out highlights and the marks column, since the marks belong to the O2
    // values.
    if (row.withCO2)
        writeRawTable(book, co2Sheet, nameOnSheet(book, "CO2_Raw", co2Sheet), row, row.co2mg, false);
}

// Has no lower limit on the data, unlike the AT4 export: a row without slots still gives a
// workbook with head data and cell list.
std::string Write301fWorkbook(const std::string& templatePath, const std::string& resultPath,
                              const T301fSource& row) {
    xlsx::TXlsxTemplate book(templatePath);
    Fill301fWorkbook(book, row);
    std::string fileName = ResultFileName(resultPath, row.name, "_301f.xlsx");
    // Reached only after the filling has succeeded, so an unsuitable template throws before any
    // folder or file is made.
    EnsureResultFolder(resultPath);
    book.saveAs(fileName);
    return WithMarksNote(SavedToXlsText(row.name, fileName), row.markNotes);
}

} // namespace oxv
