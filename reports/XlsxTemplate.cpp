// Opening a template (its parts, sheets and defined names) and writing cell values.
#include "XlsxTemplate.h"

#include "XlsxXml.h"

#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace oxv::xlsx {

using namespace xml;

namespace {

// Text fit for a cell: XML 1.0 allows no control characters other than tab and line breaks, and a
// spreadsheet refuses a workbook with broken UTF-8; both are replaced rather than lost silently.
std::string cellText(std::string_view in) {
    // Copies the text character by character: ASCII is tested directly, longer sequences are
    // checked for length, continuation bytes and forbidden values before they are copied whole.
    std::string out;
    out.reserve(in.size());
    const char* kReplacement = "\xEF\xBF\xBD";
    for (size_t i = 0; i < in.size();) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                out += static_cast<char>(c);
            else
                out += ' ';
            ++i;
            continue;
        }
        size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
        // The length is tested first, so the loop below cannot read past the end when the text
        // stops in the middle of a character.
        bool ok = len > 0 && i + len <= in.size();
        for (size_t k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
        // Refuses three-byte forms that look well built but are not allowed: E0 with a second byte
        // below A0 encodes a value that fits in two bytes, ED with A0 or more is a surrogate half,
        // and EF BF BE and EF BF BF are U+FFFE and U+FFFF, which XML 1.0 excludes.
        if (ok && len == 3) {
            const auto c1 = static_cast<unsigned char>(in[i + 1]);
            ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0) &&
                 !(c == 0xEF && c1 == 0xBF && (static_cast<unsigned char>(in[i + 2]) & 0xFE) == 0xBE);
        }
        if (ok && len == 4) {
            const auto c1 = static_cast<unsigned char>(in[i + 1]);
            // F0 with a second byte below 90 would fit in three bytes, and F4 with 90 or more lies
            // above U+10FFFF.
            ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
        }
        if (ok) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            // Only one byte is skipped, so a valid character right after a broken one is still
            // found. A text ending in E2 82, a three-byte character cut short, yields two
            // replacement characters.
            out += kReplacement;
            ++i;
        }
    }
    return out;
}

bool endsWithNoCase(const std::string& s, std::string_view suffix) {
    if (s.size() < suffix.size())
        return false;
    // The size check above keeps the start iterator inside the string. "BOOK.XLS" matches ".xls",
    // while "book.xlsx" does not, because its last four characters are "xlsx". The casts are
    // needed since tolower is undefined for negative values.
    return std::equal(
        suffix.begin(), suffix.end(), s.end() - static_cast<long>(suffix.size()), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
}

// Rows and cells may leave out their "r"; give every one its number so they can be found and moved.
void numberRowsAndCells(pugi::xml_node sheetData) {
    // A missing number continues from the element before it, as the format prescribes: after row 5
    // an unnumbered row becomes 6, and in row 5 an unnumbered cell after B5 becomes C5.
    int row = 0;
    for (auto r : sheetData.children()) {
        if (r.type() != pugi::node_element || localName(r) != "row")
            continue;
        int rn = r.attribute("r").as_int(0);
        // as_int gives 0 for a missing or unreadable number, so both are replaced, as are negative
        // ones.
        if (rn <= 0) {
            rn = row + 1;
            (r.attribute("r") ? r.attribute("r") : r.prepend_attribute("r")).set_value(rn);
        }
        row = rn;
        int col = 0;
        for (auto c : r.children()) {
            if (c.type() != pugi::node_element || localName(c) != "c")
                continue;
            auto ref = cellAttr(c);
            if (ref) {
                col = ref->col;
            } else {
                ++col;
                (c.attribute("r") ? c.attribute("r") : c.prepend_attribute("r"))
                    .set_value(CellName(rn, col).c_str());
            }
        }
    }
}

} // namespace

// Gives other source files access to cellText, which is local to this one.
std::string xml::CellText(std::string_view in) {
    return cellText(in);
}

std::string LegacyTemplateMessage(const std::string& path) {
    std::filesystem::path p(path);
    // A bare file name has no parent folder, so the current one is named as output folder; for
    // "a/b.xls" it is "a".
    std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
    return "Template [" + path +
           "] is a legacy .xls workbook. Convert it once to .xlsx with: soffice --headless "
           "--convert-to xlsx --outdir \"" +
           dir + "\" \"" + path + "\" and set the .xlsx file as template.";
}

// Reads the whole archive into m_entries, then finds the workbook part and its sheets. Failures
// throw TXlsxError, so a constructed object has a workbook part, and the sheets it lists have
// their parts.
TXlsxTemplate::TXlsxTemplate(const std::string& path) {
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw TXlsxError("Template [" + path + "] cannot be opened.");
        // Zeroed, so that a file shorter than eight bytes is compared with defined values and does
        // not match.
        unsigned char magic[8] = {};
        in.read(reinterpret_cast<char*>(magic), sizeof magic);
        static const unsigned char ole[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        // Tested before the zip library opens the file, so the user gets the conversion command
        // instead of a message about a damaged zip. Content and name are both checked, so a legacy
        // workbook renamed to .xlsx is recognised too.
        if (std::equal(magic, magic + 8, ole) || endsWithNoCase(path, ".xls"))
            throw TXlsxError(LegacyTemplateMessage(path));
    }
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!za)
        throw TXlsxError("Template [" + path + "] is not an .xlsx workbook (cannot read it as a zip file).");
    // The archive owns the entries' names: a message built after it is closed would read freed
    // memory, so every failure copies the name first. A part that claims more than a template can
    // hold (a damaged size field) is refused rather than allocated.
    constexpr zip_uint64_t kMaxPartSize = zip_uint64_t(256) << 20;
    // Closes the archive and throws, so code after a call to it does not run. An opened entry is
    // closed before the call.
    auto fail = [&](const std::string& part) {
        zip_discard(za);
        throw TXlsxError("Template [" + path + "]: part [" + part + "] cannot be read.");
    };
    zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            continue;
        const std::string name = st.name;
        std::string data;
        // The size is needed before reading because the buffer is allocated from it. The limit is
        // 256 MiB for one part.
        if (!(st.valid & ZIP_STAT_SIZE) || st.size > kMaxPartSize)
            fail(name);
        // Empty entries, such as folders, are kept with empty data.
        if (st.size > 0) {
            zip_file_t* zf = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
            if (!zf)
                fail(name);
            data.resize(st.size);
            zip_int64_t got = zip_fread(zf, data.data(), st.size);
            zip_fclose(zf);
            // A short read or an error (-1) both differ from the expected size, so a part is never
            // stored half read.
            if (got != static_cast<zip_int64_t>(st.size))
                fail(name);
        }
        m_entries.emplace_back(name, std::move(data));
    }
    zip_discard(za);

    // The usual location serves as default; a relationship of the package that points to the
    // workbook replaces it.
    m_workbookPart = "xl/workbook.xml";
    auto hasEntry = [&](const std::string& name) {
        return std::any_of(m_entries.begin(), m_entries.end(), [&](auto& e) { return e.first == name; });
    };
    if (hasEntry("_rels/.rels")) {
        for (auto rel : doc("_rels/.rels").document_element().children())
            if (std::string_view(rel.attribute("Type").value()).ends_with("/officeDocument"))
                m_workbookPart = resolveTarget("", rel.attribute("Target").value());
    }
    if (!hasEntry(m_workbookPart))
        throw TXlsxError("Template [" + path + "] holds no workbook.");
    m_workbookRels = relsOf(m_workbookPart);
    // Maps relationship ids to part names. Sheets refer to their parts by such an id, not by file
    // name.
    std::map<std::string, std::string> targets;
    if (hasEntry(m_workbookRels))
        for (auto rel : doc(m_workbookRels).document_element().children())
            targets[rel.attribute("Id").value()] =
                resolveTarget(dirOf(m_workbookPart), rel.attribute("Target").value());
    auto sheets = child(doc(m_workbookPart).document_element(), "sheets");
    for (auto s : sheets.children()) {
        if (localName(s) != "sheet")
            continue;
        // An id without a relationship gives an empty part name, and the check below then reports
        // the sheet as missing.
        std::string part = targets[attrLocal(s, "id").value()];
        if (!hasEntry(part))
            throw TXlsxError("Template [" + path + "]: sheet [" + s.attribute("name").value() +
                             "] is missing.");
        // Sheets keep the order of the workbook, and a missing one throws instead of being
        // skipped. Positions in m_sheets therefore agree with the localSheetId that findName
        // compares.
        m_sheets.push_back({s.attribute("name").value(), part});
    }
}

TXlsxTemplate::~TXlsxTemplate() = default;

// Parses a part on first use and returns the same document afterwards, so changes made through one
// call are seen by the next. The text in m_entries is not updated by such changes. The reference
// stays valid when further parts are loaded, since the map owns each document through a pointer.
pugi::xml_document& TXlsxTemplate::doc(const std::string& part) const {
    auto it = m_docs.find(part);
    if (it != m_docs.end())
        return *it->second;
    auto e = std::find_if(m_entries.begin(), m_entries.end(), [&](auto& x) { return x.first == part; });
    if (e == m_entries.end())
        throw TXlsxError("The workbook has no part [" + part + "].");
    auto d = std::make_unique<pugi::xml_document>();
    // load_buffer parses a private copy, so the text in m_entries stays intact. A damaged part
    // throws before it is cached.
    auto res = d->load_buffer(e->second.data(), e->second.size(), kParseFlags);
    if (!res)
        throw TXlsxError("Part [" + part + "] of the workbook is damaged: " + res.description());
    // Done once, right after parsing, because rowIndex and cellNode find rows and cells by their
    // "r".
    if (localName(d->document_element()) == "worksheet")
        numberRowsAndCells(child(d->document_element(), "sheetData"));
    // Taken before the move, which leaves d empty; the document itself stays where it is.
    auto& ref = *d;
    m_docs[part] = std::move(d);
    return ref;
}

// A bad index, including a negative one, throws std::out_of_range from at(), unlike sheetRoot,
// which throws TXlsxError.
const std::string& TXlsxTemplate::sheetName(int sheet) const {
    return m_sheets.at(static_cast<size_t>(sheet)).name;
}

// Compares exactly, with case, and returns -1 for an unknown name.
int TXlsxTemplate::sheetIndex(std::string_view name) const {
    for (size_t i = 0; i < m_sheets.size(); ++i)
        if (m_sheets[i].name == name)
            return static_cast<int>(i);
    return -1;
}

pugi::xml_node TXlsxTemplate::sheetRoot(int sheet) const {
    // Indexes start at 0, but the message counts from 1.
    if (sheet < 0 || sheet >= sheetCount())
        throw TXlsxError("The workbook has no sheet " + std::to_string(sheet + 1) + ".");
    return doc(m_sheets[static_cast<size_t>(sheet)].part).document_element();
}

// Looks up a defined name without regard to case. A name local to localSheet wins over a
// workbook-wide one: with "Total" defined globally and for sheet 1, a lookup for sheet 1 gives the
// local cell and one for sheet 0 the global. A negative localSheet considers global names only.
std::optional<TNamedCell> TXlsxTemplate::findName(std::string_view name, int localSheet) const {
    auto names = child(doc(m_workbookPart).document_element(), "definedNames");
    std::optional<std::string> global, local;
    for (auto dn : names.children()) {
        if (localName(dn) != "definedName")
            continue;
        std::string_view n = dn.attribute("name").value();
        if (n.size() != name.size() || !std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            continue;
        auto sid = dn.attribute("localSheetId");
        if (!sid)
            global = dn.text().get();
        else if (localSheet >= 0 && sid.as_int(-1) == localSheet)
            local = dn.text().get();
    }
    // The choice is made before the text is parsed, so a local name that is not a single cell
    // gives no result and does not fall back to the global one.
    const auto& text = local ? local : global;
    if (!text)
        return std::nullopt;
    auto target = ParseNameTarget(*text);
    if (!target)
        return std::nullopt;
    int sheet = sheetIndex(target->sheet);
    if (sheet < 0)
        return std::nullopt;
    return TNamedCell{sheet, target->cell};
}

TNamedCell TXlsxTemplate::requireName(std::string_view name, int localSheet) const {
    auto found = findName(name, localSheet);
    if (!found)
        throw TXlsxError("Name [" + std::string(name) + "] not found in template (or not a single cell).");
    return *found;
}

// Returns the rows of a sheet by number, built on the first call. It decides where a cell is
// written: rows found here are edited in the XML, others go to m_newRows. Code that inserts a row
// into the XML must add it here too, as cellNode does.
std::map<int, pugi::xml_node>& TXlsxTemplate::rowIndex(int sheet) {
    auto data = child(sheetRoot(sheet), "sheetData");
    // Thrown before the index is created, so no empty index stays behind for the sheet.
    if (!data)
        throw TXlsxError("Sheet [" + sheetName(sheet) + "] holds no cell table.");
    auto [indexIt, fresh] = m_rowIndex.try_emplace(sheet);
    auto& index = indexIt->second;
    if (fresh)
        for (auto r : data.children())
            if (localName(r) == "row")
                index[r.attribute("r").as_int()] = r;
    return index;
}

// The style a new cell takes from its column (a row the template lacks has no format of its own).
int TXlsxTemplate::columnStyle(int sheet, int col) {
    // The column ranges are read once per sheet. A sheet without "cols" stores an empty list and
    // is not searched again.
    auto [it, fresh] = m_columnStyles.try_emplace(sheet);
    if (fresh)
        if (auto cols = child(sheetRoot(sheet), "cols"))
            for (auto c : cols.children())
                if (c.attribute("style"))
                    it->second.push_back({c.attribute("min").as_int(), c.attribute("max").as_int(),
                                          c.attribute("style").as_int()});
    // The last matching range wins, as in cellNode. With columns 2 to 4 in style 7, column 3 gives
    // 7 and column 5 gives 0.
    int style = 0;
    for (const auto& [lo, hi, st] : it->second)
        if (lo <= col && col <= hi)
            style = st;
    return style;
}

// Stores or empties a cell in a row that the template lacks. False means that the row is in the
// template and the caller must edit the XML; true means that the work is done. A null value
// empties the cell, and a non-null text makes it a text cell.
bool TXlsxTemplate::putNewCell(int sheet, TCellRef cell, const NewCell* value, const std::string* text) {
    if (rowIndex(sheet).count(cell.row))
        return false;
    if (inTable(sheet, cell.row))
        throw TXlsxError("Cell " + CellName(cell.row, cell.col) + " of sheet [" + sheetName(sheet) +
                         "] lies in a table that is written when the workbook is saved.");
    // Checked before anything is stored, so a refused cell leaves no empty row in m_newRows.
    if (cell.row < 1 || cell.row > kMaxRow || cell.col < 1 || cell.col > kMaxCol)
        throw TXlsxError("Cell " + std::to_string(cell.row) + "/" + std::to_string(cell.col) +
                         " lies outside sheet [" + sheetName(sheet) + "].");
    auto& newRows = m_newRows[sheet];
    auto& cells = newRows.rows[cell.row];
    // Cells are kept sorted by column with no duplicates. With columns 1, 3 and 7 present, column
    // 5 finds 7 and is inserted before it.
    auto at = std::lower_bound(cells.begin(), cells.end(), cell.col,
                               [](const NewCell& c, int col) { return c.col < col; });
    const bool exists = at != cells.end() && at->col == cell.col;
    if (!value) { // emptied
        if (exists)
            cells.erase(at);
        // A row left without cells is dropped; otherwise it would still make setTableRows refuse
        // the range.
        if (cells.empty())
            newRows.rows.erase(cell.row);
        return true;
    }
    NewCell c = *value;
    c.col = static_cast<short>(cell.col);
    // The style is reset to the column's on each write, so a highlight set earlier is lost.
    // highlightCell has to come after the value.
    c.style = columnStyle(sheet, cell.col);
    if (text) {
        c.text = 1;
        // A text cell holds the position of its text in texts: the third text gets 2. An
        // overwritten text keeps its place, because removing it would shift the positions stored
        // in other cells.
        c.value = static_cast<double>(newRows.texts.size());
        newRows.texts.push_back(*text);
    }
    if (exists)
        *at = c;
    else
        cells.insert(at, c);
    return true;
}

// Finds the XML node of a cell and, with create set, adds the missing row and cell in their sorted
// places. Without create it returns an empty node and changes nothing.
pugi::xml_node TXlsxTemplate::cellNode(int sheet, TCellRef cell, bool create) {
    auto root = sheetRoot(sheet);
    auto data = child(root, "sheetData");
    auto& index = rowIndex(sheet);
    std::string pfx = prefixOf(data);
    pugi::xml_node row;
    if (auto it = index.find(cell.row); it != index.end()) {
        row = it->second;
    } else {
        if (!create)
            return {};
        // Rows must stay in ascending order. With rows 3 and 8 present, row 5 is inserted before
        // 8; a row past the last is appended.
        auto next = index.upper_bound(cell.row);
        row = next != index.end() ? data.insert_child_before((pfx + "row").c_str(), next->second)
                                  : data.append_child((pfx + "row").c_str());
        row.append_attribute("r").set_value(cell.row);
        index[cell.row] = row;
    }
    // Searched from the end: tables are filled left to right.
    pugi::xml_node afterCell;
    for (auto c = row.last_child(); c; c = c.previous_sibling()) {
        if (localName(c) != "c")
            continue;
        auto ref = cellAttr(c);
        if (!ref)
            continue;
        if (ref->col == cell.col)
            return c;
        // The first smaller column met from the end is the left neighbour. With A, C and F
        // present, D is placed after C. If there is none, the cell goes first in the row.
        if (ref->col < cell.col) {
            afterCell = c;
            break;
        }
    }
    if (!create)
        return {};
    auto c = afterCell ? row.insert_child_after((pfx + "c").c_str(), afterCell)
                       : row.prepend_child((pfx + "c").c_str());
    c.append_attribute("r").set_value(CellName(cell.row, cell.col).c_str());
    row.remove_attribute("spans"); // an optional hint that would now be wrong
    // A new cell takes the row's format, else its column's.
    std::string style;
    if (row.attribute("customFormat").as_bool() && row.attribute("s")) {
        style = row.attribute("s").value();
    } else if (auto cols = child(root, "cols")) {
        for (auto col : cols.children())
            if (col.attribute("min").as_int() <= cell.col && cell.col <= col.attribute("max").as_int() &&
                col.attribute("style"))
                style = col.attribute("style").value();
    }
    // Style 0 is what a cell without "s" has, so it is not written.
    if (!style.empty() && style != "0")
        c.append_attribute("s").set_value(style.c_str());
    return c;
}

// The cell, created when missing, emptied of formula and value; its style stays.
pugi::xml_node TXlsxTemplate::emptyCell(int sheet, TCellRef cell) {
    auto c = cellNode(sheet, cell, true);
    // Nothing to remove, but an old type could still misdescribe the value written next.
    if (!c.first_child()) {
        c.remove_attribute("t");
        return c;
    }
    auto f = child(c, "f");
    // The cell may hold the formula text that others in its shared group refer to, so the group
    // has to be expanded before the formula is removed.
    if (f && std::string_view(f.attribute("t").value()) == "shared")
        expandSharedFormulas(sheet);
    for (const char* local : {"f", "v", "is"})
        while (auto n = child(c, local))
            c.remove_child(n);
    // Left in place, t="s" would make a spreadsheet read a new number as a position in the shared
    // strings.
    c.remove_attribute("t");
    return c;
}

void TXlsxTemplate::clearValue(int sheet, TCellRef cell) {
    if (putNewCell(sheet, cell, nullptr, nullptr))
        return;
    // Checked first because emptyCell would create the missing cell.
    if (cellNode(sheet, cell, false))
        emptyCell(sheet, cell);
}

void TXlsxTemplate::setNumber(int sheet, TCellRef cell, double value) {
    NewCell n;
    n.value = value;
    if (putNewCell(sheet, cell, &n, nullptr))
        return;
    auto c = emptyCell(sheet, cell);
    char buf[64];
    // to_chars writes the shortest text that reads back as the same double, with a point whatever
    // the locale. One byte of the buffer is held back for the terminator.
    auto res = std::to_chars(buf, buf + sizeof buf - 1, value);
    *res.ptr = 0;
    c.append_child((prefixOf(c) + "v").c_str()).text().set(buf);
}

void TXlsxTemplate::setText(int sheet, TCellRef cell, std::string_view text) {
    NewCell n;
    // Cleaned before the routes part, so a cell in memory and one in the XML get the same text.
    const std::string valid = cellText(text);
    if (putNewCell(sheet, cell, &n, &valid))
        return;
    auto c = emptyCell(sheet, cell);
    std::string pfx = prefixOf(c);
    // The text is stored in the cell itself, so the shared strings need no change. emptyCell has
    // removed any old "t", so the attribute is not doubled.
    c.append_attribute("t").set_value("inlineStr");
    auto t = c.append_child((pfx + "is").c_str()).append_child((pfx + "t").c_str());
    // Keeps leading and trailing blanks, which a reader may otherwise drop.
    t.append_attribute("xml:space").set_value("preserve");
    t.text().set(valid.c_str());
}

} // namespace oxv::xlsx

namespace oxv::xlsx {

// Both ends of a table's row range belong to it.
bool TXlsxTemplate::inTable(int sheet, int row) const {
    auto found = m_tables.find(sheet);
    if (found == m_tables.end())
        return false;
    for (const Table& t : found->second)
        if (t.firstRow <= row && row <= t.lastRow)
            return true;
    return false;
}

// Reserves a block of rows whose cells are supplied by cellsOf later, when the workbook is saved;
// whatever the function refers to must live until then. False means that the range is invalid or
// already taken, and nothing was registered.
bool TXlsxTemplate::setTableRows(int sheet, int firstRow, int lastRow, int firstCol, int lastCol,
                                 bool mayHighlight,
                                 std::function<void(int row, std::vector<TTableCell>& cells)> cellsOf) {
    if (firstRow < 1 || lastRow > kMaxRow || firstRow > lastRow || firstCol < 1 || lastCol > kMaxCol ||
        firstCol > lastCol)
        return false;
    auto& index = rowIndex(sheet);
    // The first row at or after firstRow is enough to decide. With template rows 2 and 40, a table
    // over 10 to 30 finds 40 and passes, while 10 to 40 is refused.
    if (auto it = index.lower_bound(firstRow); it != index.end() && it->first <= lastRow)
        return false; // the template has a row there
    if (auto nr = m_newRows.find(sheet); nr != m_newRows.end())
        if (auto it = nr->second.rows.lower_bound(firstRow);
            it != nr->second.rows.end() && it->first <= lastRow)
            return false;
    if (auto found = m_tables.find(sheet); found != m_tables.end())
        for (const Table& other : found->second)
            if (other.firstRow <= lastRow && firstRow <= other.lastRow)
                return false;
    Table t;
    t.firstRow = firstRow;
    t.lastRow = lastRow;
    t.firstCol = firstCol;
    t.lastCol = lastCol;
    t.cellsOf = std::move(cellsOf);
    // The styles are made now: the styles part is written before the sheets.
    for (int c = firstCol; c <= lastCol; ++c) {
        // Entry 0 belongs to firstCol, so the styles of column c are at c - firstCol in both
        // lists.
        t.styles.push_back(columnStyle(sheet, c));
        // Without highlighting the plain style is repeated, which keeps the lists equally long and
        // adds no formats to the styles part.
        t.highlighted.push_back(mayHighlight ? highlightedStyle(t.styles.back()) : t.styles.back());
    }
    m_tables[sheet].push_back(std::move(t));
    return true;
}

} // namespace oxv::xlsx
