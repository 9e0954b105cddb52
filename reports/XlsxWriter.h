// A new, plain .xlsx workbook with one sheet, written cell by cell (the data window's spreadsheet
// save). Numbers become numeric cells, texts string cells; every failure is reported.
#pragma once

#include "XlsxTemplate.h" // TXlsxError

#include <string>
#include <string_view>

typedef struct lxw_workbook lxw_workbook;
typedef struct lxw_worksheet lxw_worksheet;

namespace oxv::xlsx {

// The value as exported with `decimals` (negative: at most that many), so the workbook holds
// what the CSV file shows.
double RoundForExport(double value, int decimals);

class TXlsxWriter {
public:
    // Throws TXlsxError when the workbook cannot be started.
    explicit TXlsxWriter(const std::string& path, const std::string& sheetName = "Sheet1");
    ~TXlsxWriter();
    TXlsxWriter(const TXlsxWriter&) = delete;
    TXlsxWriter& operator=(const TXlsxWriter&) = delete;

    // Rows and columns count from 1. An empty text or a no-value leaves the cell unset.
    void text(int row, int col, std::string_view value);
    void number(int row, int col, double value);
    // Adds a sheet after the others; the cell writes above go to it from then on.
    void addSheet(const std::string& name);
    // Writes the file; throws TXlsxError with the reason when it cannot be written.
    void close();

private:
    void check(int err, int row, int col);
    std::string m_path;
    lxw_workbook* m_book = nullptr;
    lxw_worksheet* m_sheet = nullptr;
};

} // namespace oxv::xlsx
