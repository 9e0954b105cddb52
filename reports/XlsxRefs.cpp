/*
 * Finds cell references in formula text and rewrites them, copying everything else unchanged.
 * Parsing builds up from one part ("$B$7") to an area ("A1:B2") to a whole formula, where the
 * scanner hands each area to a callback that may move its parts and return replacement text. Row
 * insertion and formula translation differ only in that callback, while the list and defined-name
 * readers use the part and area parsers directly. No state is kept between calls.
 */
#include "XlsxRefs.h"

#include <algorithm>
#include <cctype>

namespace oxv::xlsx {

namespace {

bool isAlpha(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}
bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}
// Characters that hold a name, number or reference together. An area followed directly by one of
// them is only the start of a longer word, such as A1 in "A1_total".
bool isRunChar(char c) {
    return isAlpha(c) || isDigit(c) || c == '_' || c == '.' || c == '$';
}

bool sameSheet(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

enum class PartKind { Cell, Col, Row };

struct Part {
    PartKind kind = PartKind::Cell;
    int col = 0, row = 0;
    bool colAbs = false, rowAbs = false;
};

// One part of a reference: "$B$7", "B", "$7".
std::optional<Part> parsePart(std::string_view t) {
    Part p;
    size_t i = 0;
    auto dollar = [&] {
        if (i < t.size() && t[i] == '$') {
            ++i;
            return true;
        }
        return false;
    };
    bool abs1 = dollar();
    size_t letters = 0;
    int col = 0;
    while (i < t.size() && isAlpha(t[i])) {
        col = col * 26 + (std::toupper(static_cast<unsigned char>(t[i])) - 'A' + 1);
        ++i;
        // Three letters can still reach ZZZ = 18278, so the column limit is tested again below;
        // this stop keeps the sum small for long words.
        if (++letters > 3)
            return std::nullopt;
    }
    // A "$" read before any letters belongs to the column, or to the row when no letters follow
    // ("$7"). After letters a second one is looked for, as in "B$7".
    bool abs2 = false;
    if (letters > 0) {
        p.col = col;
        p.colAbs = abs1;
        abs2 = dollar();
    } else {
        abs2 = abs1;
    }
    size_t digits = 0;
    long row = 0;
    while (i < t.size() && isDigit(t[i])) {
        row = row * 10 + (t[i] - '0');
        ++i;
        if (++digits > 7)
            return std::nullopt;
    }
    if (i != t.size())
        return std::nullopt;
    if (letters > 0 && col > kMaxCol)
        return std::nullopt;
    if (digits > 0 && (row < 1 || row > kMaxRow))
        return std::nullopt;
    if (letters > 0 && digits > 0) {
        p.kind = PartKind::Cell;
        p.row = static_cast<int>(row);
        p.rowAbs = abs2;
    } else if (letters > 0) {
        if (abs2)
            return std::nullopt; // "$A$" is nothing
        p.kind = PartKind::Col;
    } else if (digits > 0) {
        p.kind = PartKind::Row;
        p.row = static_cast<int>(row);
        p.rowAbs = abs2;
    } else {
        return std::nullopt;
    }
    return p;
}

// b is empty for a single cell and otherwise has the same kind as a. The two stay in the order
// they were written, so b may lie above or left of a. end is the offset in the formula just past
// the area.
struct Area {
    Part a;
    std::optional<Part> b;
    size_t end = 0;
};

size_t refRunEnd(std::string_view f, size_t i) {
    while (i < f.size() && (isAlpha(f[i]) || isDigit(f[i]) || f[i] == '$'))
        ++i;
    return i;
}

// An area starting at i: "A1", "A1:B2", "A:B", "3:5". Nothing when the text there is no reference
// (a function name such as LOG10, a number, a defined name).
std::optional<Area> parseArea(std::string_view f, size_t i) {
    size_t e1 = refRunEnd(f, i);
    auto a = parsePart(f.substr(i, e1 - i));
    if (!a)
        return std::nullopt;
    Area area{*a, std::nullopt, e1};
    if (e1 < f.size() && f[e1] == ':') {
        size_t e2 = refRunEnd(f, e1 + 1);
        auto b = parsePart(f.substr(e1 + 1, e2 - e1 - 1));
        // The second half counts only if it is of the same kind. In "A1:INDEX(B1,2)" the text
        // after the colon is no part, so A1 is taken alone and end stays at the colon. A lone
        // column or row has no such fallback.
        if (b && b->kind == a->kind) {
            area.b = b;
            area.end = e2;
        } else if (a->kind != PartKind::Cell) {
            return std::nullopt;
        }
    } else if (a->kind != PartKind::Cell) {
        return std::nullopt;
    }
    if (area.end < f.size()) {
        char next = f[area.end];
        // LOG10 parses as column LOG (8509), row 10, and only the "(" after it shows that it is a
        // function. A "!" means that the text was a sheet name.
        if (isRunChar(next) || next == '(' || next == '[' || next == '!')
            return std::nullopt;
    }
    return area;
}

std::string partText(const Part& p) {
    std::string s;
    if (p.kind != PartKind::Row) {
        if (p.colAbs)
            s += '$';
        s += ColumnName(p.col);
    }
    if (p.kind != PartKind::Col) {
        if (p.rowAbs)
            s += '$';
        s += std::to_string(p.row);
    }
    return s;
}

// Returns the new text of an area, or nothing to keep it; "#REF!" when it falls off the sheet.
using AreaFn = std::function<std::optional<std::string>(const std::string* sheet, Area&)>;

std::string areaText(const Area& a) {
    // Each kind is tested only on the half it has, since the other is still 0. One end off the
    // sheet turns the whole area into "#REF!": A1:B2 moved up by one row gets row 0 in its first
    // part.
    auto inRange = [](const Part& p) {
        return (p.kind == PartKind::Row || (p.col >= 1 && p.col <= kMaxCol)) &&
               (p.kind == PartKind::Col || (p.row >= 1 && p.row <= kMaxRow));
    };
    if (!inRange(a.a) || (a.b && !inRange(*a.b)))
        return "#REF!";
    std::string s = partText(a.a);
    if (a.b)
        s += ":" + partText(*a.b);
    return s;
}

// Walks a formula and hands every reference area to fn. String literals and bracketed parts
// (structured and external references) are copied as they are.
std::string rewrite(std::string_view f, const AreaFn& fn) {
    std::string out;
    out.reserve(f.size() + 8);
    size_t i = 0;
    // Parses before writing, so on false neither out nor i has changed and the caller can copy the
    // text itself. The prefix (a sheet name with its "!") goes out as written, and so stays in
    // front of a "#REF!".
    auto emitArea = [&](const std::string* sheet, size_t prefixStart, size_t areaStart) -> bool {
        auto area = parseArea(f, areaStart);
        if (!area)
            return false;
        out.append(f.substr(prefixStart, areaStart - prefixStart));
        auto repl = fn(sheet, *area);
        if (repl)
            out += *repl;
        else
            out.append(f.substr(areaStart, area->end - areaStart));
        i = area->end;
        return true;
    };
    while (i < f.size()) {
        char c = f[i];
        if (c == '"') {
            size_t j = i + 1;
            while (j < f.size()) {
                if (f[j] == '"') {
                    // A doubled quote stands for one quote inside the literal, so the scan steps
                    // over both. Stopping there would expose the rest of the literal to the
                    // reference search.
                    if (j + 1 < f.size() && f[j + 1] == '"')
                        j += 2;
                    else
                        break;
                } else {
                    ++j;
                }
            }
            j = std::min(j + 1, f.size());
            out.append(f.substr(i, j - i));
            i = j;
        } else if (c == '[') {
            size_t j = i;
            int depth = 0;
            do {
                if (f[j] == '[')
                    ++depth;
                else if (f[j] == ']')
                    --depth;
                ++j;
            } while (j < f.size() && depth > 0);
            // An external book's sheet follows its [n]: copy it and its reference unchanged.
            while (j < f.size() && (isRunChar(f[j]) || f[j] == '!' || f[j] == ':'))
                ++j;
            out.append(f.substr(i, j - i));
            i = j;
        } else if (c == '\'') {
            std::string name;
            size_t j = i + 1;
            while (j < f.size()) {
                if (f[j] == '\'') {
                    if (j + 1 < f.size() && f[j + 1] == '\'') {
                        name += '\'';
                        j += 2;
                        continue;
                    }
                    break;
                }
                name += f[j++];
            }
            size_t close = j;
            if (close + 1 < f.size() && f[close + 1] == '!' && name.find(':') == std::string::npos &&
                emitArea(&name, i, close + 2))
                continue;
            size_t stop = std::min(close + 1, f.size());
            out.append(f.substr(i, stop - i));
            i = stop;
        } else if (isRunChar(c)) {
            size_t j = i;
            while (j < f.size() && isRunChar(f[j]))
                ++j;
            if (j < f.size() && f[j] == '!') {
                std::string name(f.substr(i, j - i));
                if (emitArea(&name, i, j + 1))
                    continue;
            } else if (emitArea(nullptr, i, i)) {
                continue;
            }
            // The run is copied whole because resuming inside a name such as "Tax.A1" would find a
            // reference in its tail.
            out.append(f.substr(i, j - i));
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

bool shiftArea(Area& area, const TRowInsert& ins) {
    if (area.a.kind == PartKind::Col)
        return false;
    // A range may be written from the bottom up, as in B9:A2, so the ends are ordered by row here.
    // For a single cell both names refer to the same part.
    Part& first = area.b && area.b->row < area.a.row ? *area.b : area.a;
    Part& last = area.b && area.b->row < area.a.row ? area.a : (area.b ? *area.b : area.a);
    if (last.row < ins.at)
        return false;
    // With 2 rows inserted at 5, A3:A7 becomes A3:A9, A5:A7 becomes A7:A9 and A1:A4 stays. The
    // address test keeps a single cell from being moved twice.
    if (&first != &last && first.row >= ins.at)
        first.row += ins.count;
    last.row += ins.count;
    return true;
}

} // namespace

std::string ColumnName(int col) {
    std::string s;
    while (col > 0) {
        // There is no zero digit, hence the col - 1: 28 gives 27 % 26 = 1, "B", then 27 / 26 = 1,
        // "A", so "AB". A col of 0 or less gives an empty text.
        int r = (col - 1) % 26;
        s.insert(s.begin(), static_cast<char>('A' + r));
        col = (col - 1) / 26;
    }
    return s;
}

std::string CellName(int row, int col) {
    return ColumnName(col) + std::to_string(row);
}

std::optional<TCellRef> ParseCellRef(std::string_view text) {
    auto p = parsePart(text);
    if (!p || p->kind != PartKind::Cell)
        return std::nullopt;
    return TCellRef{p->row, p->col};
}

std::string ShiftFormulaRows(std::string_view formula, std::string_view ownSheet, const TRowInsert& ins) {
    return rewrite(formula, [&](const std::string* sheet, Area& area) -> std::optional<std::string> {
        std::string_view target = sheet ? std::string_view(*sheet) : ownSheet;
        // An unqualified reference with an empty ownSheet has no known sheet and is left alone.
        // Returning nothing also keeps the original spelling, whereas areaText writes column
        // letters in upper case.
        if (target.empty() || !sameSheet(target, ins.sheet))
            return std::nullopt;
        if (!shiftArea(area, ins))
            return std::nullopt;
        return areaText(area);
    });
}

std::string ShiftRefList(std::string_view list, const TRowInsert& ins) {
    std::string out;
    size_t i = 0;
    while (i < list.size()) {
        size_t j = list.find(' ', i);
        if (j == std::string_view::npos)
            j = list.size();
        std::string_view item = list.substr(i, j - i);
        auto area = parseArea(item, 0);
        if (!out.empty())
            out += ' ';
        // An item must be an area up to its last character, or it is copied as it is. ins.sheet is
        // not looked at, so the caller must pass only lists that belong to that sheet.
        if (area && area->end == item.size() && shiftArea(*area, ins))
            out += areaText(*area);
        else
            out.append(item);
        i = j + 1;
    }
    return out;
}

std::string TranslateFormula(std::string_view formula, int dRow, int dCol) {
    return rewrite(formula, [&](const std::string*, Area& area) -> std::optional<std::string> {
        // A "$" pins its own half only: with dRow 2 and dCol 1, "$A1:B$3" becomes "$A3:C$3". Parts
        // moved off the sheet are caught by areaText.
        auto move = [&](Part& p) {
            if (p.kind != PartKind::Col && !p.rowAbs)
                p.row += dRow;
            if (p.kind != PartKind::Row && !p.colAbs)
                p.col += dCol;
        };
        move(area.a);
        if (area.b)
            move(*area.b);
        return areaText(area);
    });
}

std::optional<TNameTarget> ParseNameTarget(std::string_view text) {
    if (!text.empty() && text.front() == '=')
        text.remove_prefix(1);
    TNameTarget t;
    size_t i = 0;
    if (!text.empty() && text.front() == '\'') {
        i = 1;
        while (i < text.size()) {
            if (text[i] == '\'') {
                if (i + 1 < text.size() && text[i + 1] == '\'') {
                    t.sheet += '\'';
                    i += 2;
                    continue;
                }
                break;
            }
            t.sheet += text[i++];
        }
        if (i >= text.size())
            return std::nullopt;
        ++i; // closing quote
    } else {
        size_t bang = text.find('!');
        if (bang == std::string_view::npos)
            return std::nullopt;
        t.sheet = std::string(text.substr(0, bang));
        i = bang;
    }
    // Both branches leave i where the "!" must be. What follows has to be a single cell: in
    // "Data!A1:B2" the colon makes ParseCellRef fail.
    if (i >= text.size() || text[i] != '!' || t.sheet.empty())
        return std::nullopt;
    auto cell = ParseCellRef(text.substr(i + 1));
    if (!cell)
        return std::nullopt;
    t.cell = *cell;
    return t;
}

} // namespace oxv::xlsx
