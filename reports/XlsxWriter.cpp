/*
 * Builds an .xlsx workbook through libxlsxwriter, one cell at a time. The constructor opens the
 * book with a first sheet, text and number write to the current sheet, and addSheet makes a new
 * sheet the current one. All cells must be written before close, which writes the file and frees
 * the book together with its sheets. A null m_book marks the writer as closed.
 */
#include "XlsxWriter.h"

#include "NumTools.h"

#include <xlsxwriter.h>

#include <charconv>
#include <cmath>

namespace oxv::xlsx {

// Rounds by way of the exported text: with 2 decimals, 1.239 becomes "1.24" and is read back as
// 1.24.
double RoundForExport(double value, int decimals) {
    if (IsNoValue(value) || !std::isfinite(value)) return value;
    // from_chars ignores the process locale, which a GUI may have set to a decimal comma.
    std::string text = RealToPointText(decimals, value);
    // from_chars leaves its target untouched when it fails, so an unreadable text gives back the
    // unrounded value.
    double rounded = value;
    std::from_chars(text.data(), text.data() + text.size(), rounded);
    return rounded;
}

TXlsxWriter::TXlsxWriter(const std::string& path, const std::string& sheetName) : m_path(path) {
    m_book = workbook_new(path.c_str());
    if (!m_book) throw TXlsxError("Workbook [" + path + "] cannot be created.");
    m_sheet = workbook_add_worksheet(m_book, sheetName.c_str());
    if (!m_sheet) {
        // The destructor does not run when a constructor throws, so the book is freed here.
        workbook_close(m_book);
        m_book = nullptr;
        throw TXlsxError("Workbook [" + path + "]: sheet [" + sheetName + "] cannot be added.");
    }
}

TXlsxWriter::~TXlsxWriter() {
    // A writer left without close() (an error on the way) still frees its memory; the library
    // then writes what it has, which the caller has already reported as failed.
    if (m_book) workbook_close(m_book);
}

void TXlsxWriter::check(int err, int row, int col) {
    if (err == LXW_NO_ERROR) return;
    throw TXlsxError("Workbook [" + m_path + "]: cell (" + std::to_string(row) + ", " + std::to_string(col) +
                     ") cannot be set: " + lxw_strerror(static_cast<lxw_error>(err)));
}

void TXlsxWriter::text(int row, int col, std::string_view value) {
    if (value.empty()) return;
    std::string s(value);
    // The library counts from 0: row 1, column 1 here is its cell (0, 0), shown as A1.
    check(worksheet_write_string(m_sheet, static_cast<lxw_row_t>(row - 1), static_cast<lxw_col_t>(col - 1), s.c_str(),
                                 nullptr),
          row, col);
}

void TXlsxWriter::number(int row, int col, double value) {
    if (IsNoValue(value)) return;
    check(worksheet_write_number(m_sheet, static_cast<lxw_row_t>(row - 1), static_cast<lxw_col_t>(col - 1), value,
                                 nullptr),
          row, col);
}

void TXlsxWriter::addSheet(const std::string& name) {
    lxw_worksheet* sheet = m_book ? workbook_add_worksheet(m_book, name.c_str()) : nullptr;
    if (!sheet)
        throw TXlsxError("Workbook [" + m_path + "]: sheet [" + name + "] cannot be added.");
    // Set only after success, so a failed add leaves the previous sheet current.
    m_sheet = sheet;
}

void TXlsxWriter::close() {
    if (!m_book) return;
    lxw_error err = workbook_close(m_book);
    // workbook_close frees the book even when it fails; clearing the pointer before the throw
    // keeps the destructor from closing it twice.
    m_book = nullptr;
    if (err != LXW_NO_ERROR) throw TXlsxError("Workbook [" + m_path + "] cannot be written: " + lxw_strerror(err));
}

} // namespace oxv::xlsx
