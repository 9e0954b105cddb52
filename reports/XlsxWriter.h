// A new, plain .xlsx workbook written cell by cell (the data window's spreadsheet save). Numbers
// become numeric cells, texts string cells, date-times dates with a date-time format; every
// failure is reported. The sheets are streamed to temporary files row by row, so a workbook of
// any length needs little memory: each sheet must be written from its top row downwards.
#pragma once

#include "Clock.h"
#include "XlsxTemplate.h" // TXlsxError

#include <string>
#include <string_view>
#include <vector>

typedef struct lxw_workbook lxw_workbook;
typedef struct lxw_worksheet lxw_worksheet;
typedef struct lxw_format lxw_format;

namespace oxv::xlsx {

// The value as exported with `decimals` (negative: at most that many), so the workbook holds
// what the CSV file shows.
double RoundForExport(double value, int decimals);

class TXlsxWriter {
public:
    // Starts the workbook with its first sheet. Throws TXlsxError when it cannot be started.
    explicit TXlsxWriter(const std::string& path, const std::string& sheetName = "Sheet1");
    ~TXlsxWriter();
    TXlsxWriter(const TXlsxWriter&) = delete;
    TXlsxWriter& operator=(const TXlsxWriter&) = delete;

    // Adds a sheet after the others; the cells written from now on go to it.
    void addSheet(const std::string& sheetName);

    // Rows and columns count from 1. An empty text or a no-value leaves the cell unset. A row
    // above one already written on the same sheet is refused (TXlsxError).
    void text(int row, int col, std::string_view value);
    void number(int row, int col, double value);
    // A number with the fill of values from incomplete slots (kHighlightRgb).
    void highlightedNumber(int row, int col, double value);
    // A date-time (days since 30.12.1899, as the spreadsheet counts) shown in the program's
    // date-time format; 0 (not set) leaves the cell empty.
    void dateTime(int row, int col, TDateTime value);
    // Width of columns first..last in characters.
    void columnWidth(int first, int last, double width);
    // Writes the file; throws TXlsxError with the reason when it cannot be written.
    void close();

private:
    void check(int err, int row, int col);
    void nextCell(int row, int col);
    std::string m_path;
    lxw_workbook* m_book = nullptr;
    lxw_worksheet* m_sheet = nullptr;
    lxw_format* m_dateFormat = nullptr;
    lxw_format* m_highlightFormat = nullptr;
    int m_row = 0; // the last row written on the current sheet
};

} // namespace oxv::xlsx
