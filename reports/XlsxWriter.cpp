/*
 * Writes a new workbook through libxlsxwriter in its streaming mode. The constructor opens the
 * book, prepares the two formats and adds the first sheet. The cell methods then drop missing
 * values, let nextCell enforce the row order, shift the 1-based position to the library's 0-based
 * one and pass the result code to check, which throws on an error. m_sheet and m_row describe the
 * current sheet and change together in addSheet. Callers finish with close(), because the
 * destructor reports no failure.
 */
#include "XlsxWriter.h"

#include "NumTools.h"

#include <xlsxwriter.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <string>

namespace oxv::xlsx {

// Rounds by way of the exported text: 1.23456 with 2 decimals becomes "1.23" and is read back as
// 1.23. No-values and infinities come back unchanged.
double RoundForExport(double value, int decimals) {
    if (IsNoValue(value) || !std::isfinite(value))
        return value;
    // from_chars ignores the process locale, which a GUI may have set to a decimal comma.
    std::string text = RealToPointText(decimals, value);
    // Starts as the input, so a text that cannot be parsed leaves the value unrounded.
    double rounded = value;
    std::from_chars(text.data(), text.data() + text.size(), rounded);
    return rounded;
}

TXlsxWriter::TXlsxWriter(const std::string& path, const std::string& sheetName) : m_path(path) {
    // Rows go to temporary files as they are finished (constant memory); the library's strings
    // are then inline strings, which every spreadsheet reads.
    std::string tmp = std::filesystem::temp_directory_path().string();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tmp.data();
    options.use_zip64 = LXW_TRUE;
    m_book = workbook_new_opt(path.c_str(), &options);
    if (!m_book)
        throw TXlsxError("Workbook [" + path + "] cannot be created.");
    m_dateFormat = workbook_add_format(m_book);
    format_set_num_format(m_dateFormat, DateTimeFormatIsGE() ? "dd.mm.yyyy hh:mm:ss" : "yyyy-mm-dd hh:mm:ss");
    m_highlightFormat = workbook_add_format(m_book);
    format_set_pattern(m_highlightFormat, LXW_PATTERN_SOLID);
    // kHighlightRgb starts with an alpha pair, which the library's colours do not have: "FFFFD8A8"
    // loses two digits and is read in base 16 as 0xFFD8A8.
    format_set_bg_color(m_highlightFormat, static_cast<lxw_color_t>(std::stoul(
                                               std::string(kHighlightRgb).substr(2), nullptr, 16)));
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
    if (m_book)
        workbook_close(m_book);
}

void TXlsxWriter::addSheet(const std::string& sheetName) {
    lxw_worksheet* sheet = workbook_add_worksheet(m_book, sheetName.c_str());
    if (!sheet)
        throw TXlsxError("Workbook [" + m_path + "]: sheet [" + sheetName + "] cannot be added.");
    // Replaced only after success, so a refused name leaves the previous sheet current. Row 0 lets
    // the new sheet start again at its top.
    m_sheet = sheet;
    m_row = 0;
}

void TXlsxWriter::check(int err, int row, int col) {
    if (err == LXW_NO_ERROR)
        return;
    throw TXlsxError("Workbook [" + m_path + "]: cell (" + std::to_string(row) + ", " + std::to_string(col) +
                     ") cannot be set: " + lxw_strerror(static_cast<lxw_error>(err)));
}

// The streamed sheet has already written the rows above the current one.
void TXlsxWriter::nextCell(int row, int col) {
    // The same row passes, so after row 5 another cell of row 5 is accepted and row 4 throws.
    if (row < m_row)
        throw TXlsxError("Workbook [" + m_path + "]: cell (" + std::to_string(row) + ", " +
                         std::to_string(col) + ") lies above rows already written.");
    m_row = row;
}

void TXlsxWriter::text(int row, int col, std::string_view value) {
    // Returns before nextCell, so a blank does not move the row limit.
    if (value.empty())
        return;
    nextCell(row, col);
    // The library needs a terminated string, which a string_view does not promise.
    std::string s(value);
    check(worksheet_write_string(m_sheet, static_cast<lxw_row_t>(row - 1), static_cast<lxw_col_t>(col - 1),
                                 s.c_str(), nullptr),
          row, col);
}

void TXlsxWriter::number(int row, int col, double value) {
    if (IsNoValue(value))
        return;
    nextCell(row, col);
    check(worksheet_write_number(m_sheet, static_cast<lxw_row_t>(row - 1), static_cast<lxw_col_t>(col - 1),
                                 value, nullptr),
          row, col);
}

void TXlsxWriter::highlightedNumber(int row, int col, double value) {
    if (IsNoValue(value))
        return;
    nextCell(row, col);
    check(worksheet_write_number(m_sheet, static_cast<lxw_row_t>(row - 1), static_cast<lxw_col_t>(col - 1),
                                 value, m_highlightFormat),
          row, col);
}

void TXlsxWriter::dateTime(int row, int col, TDateTime value) {
    if (value == 0 || IsNoValue(value))
        return;
    nextCell(row, col);
    // The day count is written as it is: 45292.5 shows as 1 January 2024, 12:00.
    check(worksheet_write_number(m_sheet, static_cast<lxw_row_t>(row - 1), static_cast<lxw_col_t>(col - 1),
                                 value, m_dateFormat),
          row, col);
}

void TXlsxWriter::columnWidth(int first, int last, double width) {
    check(worksheet_set_column(m_sheet, static_cast<lxw_col_t>(first - 1), static_cast<lxw_col_t>(last - 1),
                               width, nullptr),
          1, first);
}

void TXlsxWriter::close() {
    if (!m_book)
        return;
    lxw_error err = workbook_close(m_book);
    // workbook_close frees the book even when it fails; clearing the pointer before the throw
    // keeps the destructor from closing it twice.
    m_book = nullptr;
    if (err != LXW_NO_ERROR)
        throw TXlsxError("Workbook [" + m_path + "] cannot be written: " + lxw_strerror(err));
}

} // namespace oxv::xlsx
