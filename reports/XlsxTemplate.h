// Fills a copy of a laboratory's .xlsx template: defined names, cell values, row insertion, and
// recalculation when the workbook is next opened. The template's own formulas, styles and other
// parts are kept as they are.
#pragma once

#include "XlsxRefs.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace oxv::xlsx {

// Any failure of reading, filling or saving a workbook; the text is meant for the operator.
class TXlsxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TNamedCell {
    int sheet = -1; // 0-based position in the workbook
    TCellRef cell;
};

// The fill of values from incomplete slots in every workbook (light orange, as the data window).
constexpr const char* kHighlightRgb = "FFFFD8A8";

// The message for a legacy .xls template, naming the command that converts it.
std::string LegacyTemplateMessage(const std::string& path);

class TXlsxTemplate {
public:
    // Reads the whole template into memory; the template file itself is never written.
    // Throws TXlsxError for a legacy .xls file, a missing or damaged file.
    explicit TXlsxTemplate(const std::string& path);
    ~TXlsxTemplate();
    TXlsxTemplate(const TXlsxTemplate&) = delete;
    TXlsxTemplate& operator=(const TXlsxTemplate&) = delete;

    int sheetCount() const { return static_cast<int>(m_sheets.size()); }
    const std::string& sheetName(int sheet) const;
    int sheetIndex(std::string_view name) const; // -1 when there is none

    // A defined name that names a single cell; one local to `localSheet` wins over a global one.
    std::optional<TNamedCell> findName(std::string_view name, int localSheet = -1) const;
    // As findName, but throws "Name [x] not found in template." when missing.
    TNamedCell requireName(std::string_view name, int localSheet = -1) const;

    // Writing a cell keeps its style and drops its formula and cached value. In texts, control
    // characters become blanks and broken UTF-8 the replacement character, so the file stays valid.
    // Cells of rows the template does not have (long raw-data tables) are kept compactly outside
    // the XML tree and written out as text when the workbook is saved.
    void setNumber(int sheet, TCellRef cell, double value);
    void setText(int sheet, TCellRef cell, std::string_view text);
    void clearValue(int sheet, TCellRef cell);
    // Gives a written cell the fill of incomplete values (kHighlightRgb) on top of its style (its
    // number format, font and borders stay). A cell without a value is left as it is.
    void highlightCell(int sheet, TCellRef cell);

    // A table of new rows whose cells are made while the workbook is saved, never held: rows
    // firstRow..lastRow in columns firstCol..lastCol, cellsOf(row, cells) giving each row's cells
    // in rising column order (a missing column stays empty). What cellsOf reads must live until
    // saveAs. mayHighlight: a cell may carry the fill of incomplete values. The cells take their
    // columns' styles. False, and nothing done, when the template has a row there or a cell of
    // those rows was set: then the cells are written one by one. A cell set in the table's rows
    // afterwards is refused (TXlsxError), and no rows are inserted into its sheet afterwards.
    struct TTableCell {
        int col = 0;
        bool isText = false;
        double number = 0;
        std::string text;
        bool highlight = false;
    };
    bool setTableRows(int sheet, int firstRow, int lastRow, int firstCol, int lastCol, bool mayHighlight,
                      std::function<void(int row, std::vector<TTableCell>& cells)> cellsOf);

    // Inserts `count` empty rows before row `at` of the sheet; the new rows take the formats of
    // the row above. Everything below moves down (see reports/README.md for what does not).
    void insertRows(int sheet, int at, int count);

    // Writes the filled workbook (replacing an existing file) with full recalculation on load.
    void saveAs(const std::string& path);

    // The XML text of a part as it would be saved ("xl/workbook.xml"), cells of new rows included.
    std::string partText(const std::string& part);

private:
    struct Sheet {
        std::string name;
        std::string part;
    };
    // A cell of a row the template does not have: a number, or a text (index into `texts`).
    struct NewCell {
        double value = 0;
        int style = 0;
        short col = 0;
        short text = 0; // 1: value is an index into texts
    };
    static_assert(kMaxCol <= 32767);
    struct NewRows {
        std::map<int, std::vector<NewCell>> rows; // by row number, cells by column
        std::vector<std::string> texts;
    };

    // A table of setTableRows.
    struct Table {
        int firstRow = 0, lastRow = 0, firstCol = 0, lastCol = 0;
        std::vector<int> styles, highlighted; // by column from firstCol
        std::function<void(int, std::vector<TTableCell>&)> cellsOf;
    };
    bool inTable(int sheet, int row) const;

    pugi::xml_document& doc(const std::string& part) const;
    pugi::xml_node sheetRoot(int sheet) const;
    std::map<int, pugi::xml_node>& rowIndex(int sheet);
    // True when the cell goes to the new rows (its row is not in the tree); then stores it.
    bool putNewCell(int sheet, TCellRef cell, const NewCell* value, const std::string* text);
    int columnStyle(int sheet, int col);
    struct SheetPieces; // a sheet's text made piece by piece (XlsxSave.cpp)
    std::unique_ptr<SheetPieces> sheetPieces(int sheet);
    std::string sheetText(int sheet);
    int sheetOfPart(const std::string& part) const;
    pugi::xml_node cellNode(int sheet, TCellRef cell, bool create);
    pugi::xml_node emptyCell(int sheet, TCellRef cell);
    void expandSharedFormulas(int sheet);
    void prepareSave();
    // The styles part (created when the workbook has none) and the style that is `style` with
    // the highlight fill.
    pugi::xml_node stylesRoot();
    int highlightedStyle(int style);

    std::vector<std::pair<std::string, std::string>> m_entries; // zip entries in their order
    std::string m_workbookPart;
    std::string m_workbookRels;
    std::vector<Sheet> m_sheets;
    mutable std::map<std::string, std::unique_ptr<pugi::xml_document>> m_docs;
    // Rows by number per sheet, built on first use, so filling long tables stays linear.
    std::map<int, std::map<int, pugi::xml_node>> m_rowIndex;
    std::map<int, NewRows> m_newRows;                              // by sheet
    std::map<int, std::vector<Table>> m_tables;                    // by sheet
    std::map<int, std::vector<std::array<int, 3>>> m_columnStyles; // by sheet: min, max, style
    std::string m_stylesPart;
    int m_highlightFill = -1;
    std::map<int, int> m_highlightedStyles; // style -> the same with the highlight fill
};

} // namespace oxv::xlsx
