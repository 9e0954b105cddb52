// Cell references of .xlsx files: A1 texts, ranges and the rewriting of references inside formulas,
// defined names and sqref lists when rows are inserted or a shared formula is expanded.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace oxv::xlsx {

constexpr int kMaxRow = 1048576;
constexpr int kMaxCol = 16384;

struct TCellRef {
    int row = 0; // 1-based
    int col = 0; // 1-based
    bool operator==(const TCellRef&) const = default;
};

// "A1" for row 1, column 1.
std::string CellName(int row, int col);
std::string ColumnName(int col);
// Reads "B7" or "$B$7"; nothing for anything else.
std::optional<TCellRef> ParseCellRef(std::string_view text);

// Row insertion on one sheet: `count` rows are inserted before row `at`, so every row >= at moves
// down by `count`. A range that starts above `at` and ends at or below it grows.
struct TRowInsert {
    std::string sheet; // sheet the rows are inserted on
    int at = 0;
    int count = 0;
};

// Rewrites the references of a formula (without the leading "="). `ownSheet` is the sheet that
// unqualified references mean; empty for defined names, whose references are always qualified.
std::string ShiftFormulaRows(std::string_view formula, std::string_view ownSheet, const TRowInsert& ins);

// Rewrites a space-separated list of ranges of the inserted sheet itself (sqref, ref, dimension).
std::string ShiftRefList(std::string_view list, const TRowInsert& ins);

// Moves every relative part of the references by (dRow, dCol): the formula of a shared-formula
// master as it reads in a dependent cell.
std::string TranslateFormula(std::string_view formula, int dRow, int dCol);

// Strips sheet qualifier, quotes and "$" from a defined name's text: "'My sheet'!$B$3" gives
// sheet "My sheet" and cell B3. Nothing when the text is not one qualified single cell.
struct TNameTarget {
    std::string sheet;
    TCellRef cell;
};
std::optional<TNameTarget> ParseNameTarget(std::string_view text);

} // namespace oxv::xlsx
