// Saving the filled workbook: recalculation on load, the used ranges, the new rows' cells written
// as text into their sheets, and the zip archive written to a temporary file and moved into place.
#include "XlsxTemplate.h"

#include "XlsxXml.h"

#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace oxv::xlsx {

using namespace xml;

namespace {

// Removes the cached result (<v>) of every formula cell; the type attribute goes with it, as it
// describes that result ("str", "b", "e").
void dropCachedResults(pugi::xml_node sheetData) {
    for (auto r : sheetData.children()) {
        if (r.type() != pugi::node_element || localName(r) != "row")
            continue;
        for (auto c : r.children()) {
            if (c.type() != pugi::node_element || localName(c) != "c" || !child(c, "f"))
                continue;
            while (auto v = child(c, "v"))
                c.remove_child(v);
            c.remove_attribute("t");
        }
    }
}

} // namespace

// Full recalculation on load; the calculation chain is dropped because it lists cells by position.
// The used range of every filled sheet is stated anew, as cells may lie beyond the template's.
// Every formula cell of every sheet loses its cached result: LibreOffice, at its default setting,
// never recalculates an .xlsx on load and would show the template's old results; a formula
// without a result is computed by every reader.
void TXlsxTemplate::prepareSave() {
    for (const auto& sh : m_sheets)
        dropCachedResults(child(doc(sh.part).document_element(), "sheetData"));
    for (const auto& sh : m_sheets) {
        if (!m_docs.count(sh.part))
            continue;
        auto root = doc(sh.part).document_element();
        auto dim = child(root, "dimension");
        if (!dim)
            continue;
        int r1 = 0, r2 = 0, c1 = 0, c2 = 0;
        if (auto nr = m_newRows.find(static_cast<int>(&sh - m_sheets.data())); nr != m_newRows.end())
            for (const auto& [r, cells] : nr->second.rows) {
                if (cells.empty())
                    continue;
                if (!r1 || r < r1)
                    r1 = r;
                r2 = std::max(r2, r);
                if (!c1 || cells.front().col < c1)
                    c1 = cells.front().col;
                c2 = std::max(c2, static_cast<int>(cells.back().col));
            }
        if (auto tables = m_tables.find(static_cast<int>(&sh - m_sheets.data())); tables != m_tables.end())
            for (const Table& t : tables->second) {
                if (!r1 || t.firstRow < r1)
                    r1 = t.firstRow;
                r2 = std::max(r2, t.lastRow);
                if (!c1 || t.firstCol < c1)
                    c1 = t.firstCol;
                c2 = std::max(c2, t.lastCol);
            }
        for (auto r : child(root, "sheetData").children()) {
            pugi::xml_node first, last;
            for (auto c : r.children())
                if (localName(c) == "c") {
                    if (!first)
                        first = c;
                    last = c;
                }
            if (!first)
                continue;
            auto a = cellAttr(first), b = cellAttr(last);
            if (!a || !b)
                continue;
            if (!r1 || a->row < r1)
                r1 = a->row;
            if (b->row > r2)
                r2 = b->row;
            if (!c1 || a->col < c1)
                c1 = a->col;
            if (b->col > c2)
                c2 = b->col;
        }
        if (!r1)
            continue;
        std::string ref = CellName(r1, c1);
        if (r1 != r2 || c1 != c2)
            ref += ":" + CellName(r2, c2);
        (dim.attribute("ref") ? dim.attribute("ref") : dim.append_attribute("ref")).set_value(ref.c_str());
    }

    auto wb = doc(m_workbookPart).document_element();
    auto calcPr = child(wb, "calcPr");
    if (!calcPr) {
        pugi::xml_node after;
        for (const char* local : {"sheets", "functionGroups", "externalReferences", "definedNames"})
            if (auto n = child(wb, local))
                after = n;
        std::string name = prefixOf(wb) + "calcPr";
        calcPr = after ? wb.insert_child_after(name.c_str(), after) : wb.append_child(name.c_str());
    }
    (calcPr.attribute("fullCalcOnLoad") ? calcPr.attribute("fullCalcOnLoad")
                                        : calcPr.append_attribute("fullCalcOnLoad"))
        .set_value("1");

    std::string chainPart;
    auto rels = doc(m_workbookRels).document_element();
    for (auto rel : rels.children()) {
        if (std::string_view(rel.attribute("Type").value()).ends_with("/calcChain")) {
            chainPart = resolveTarget(dirOf(m_workbookPart), rel.attribute("Target").value());
            rels.remove_child(rel);
            break;
        }
    }
    if (chainPart.empty())
        return;
    m_entries.erase(
        std::remove_if(m_entries.begin(), m_entries.end(), [&](auto& e) { return e.first == chainPart; }),
        m_entries.end());
    m_docs.erase(chainPart);
    auto types = doc("[Content_Types].xml").document_element();
    for (auto o : types.children())
        if (std::string_view(o.attribute("PartName").value()) == "/" + chainPart) {
            types.remove_child(o);
            break;
        }
}

int TXlsxTemplate::sheetOfPart(const std::string& part) const {
    for (size_t i = 0; i < m_sheets.size(); ++i)
        if (m_sheets[i].part == part)
            return static_cast<int>(i);
    return -1;
}

// The text of one sheet with its new rows, piece by piece: the tree's text (the template's rows,
// small) with a mark where each run of new rows goes, and the new rows written out as they are
// asked for, so that a sheet of long raw-data tables is never held whole.
struct TXlsxTemplate::SheetPieces {
    // What one mark stands for, in row order: new rows first..last, or a table of setTableRows.
    struct Item {
        int first = 0, last = 0;
        const Table* table = nullptr;
    };
    std::string tree;
    std::vector<std::vector<Item>> runs; // the items of each mark, in the order of the marks
    const NewRows* newRows = nullptr;
    std::string pfx;
    std::string sheetName;
    std::size_t from = 0; // in tree
    std::size_t run = 0, item = 0;
    bool inRun = false;
    bool done = false;
    std::map<int, std::vector<NewCell>>::const_iterator row;
    int tableRow = 0;
    std::vector<TTableCell> tableCells;

    // Appends the next piece (a part of the tree's text, or up to kRowsPerPiece new rows) to out;
    // false when the sheet has been given out whole.
    bool next(std::string& out);
    void appendRow(std::string& out, int r, const std::vector<NewCell>& cells) const;
    void appendTableRow(std::string& out, const Table& t, int r);
    void startItem();
    static constexpr int kRowsPerPiece = 256;
};

namespace {

const std::string kRowsMark = "<?oxv-rows?>";

void appendEscaped(std::string& out, const std::string& t) {
    for (char ch : t) {
        switch (ch) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out += ch;
        }
    }
}

struct TextWriter : pugi::xml_writer {
    std::string text;
    void write(const void* d, size_t size) override { text.append(static_cast<const char*>(d), size); }
};

} // namespace

void TXlsxTemplate::SheetPieces::appendRow(std::string& out, int r, const std::vector<NewCell>& cells) const {
    if (cells.empty())
        return;
    char num[32];
    out += "<" + pfx + "row r=\"" + std::to_string(r) + "\">";
    for (const NewCell& c : cells) {
        out += "<" + pfx + "c r=\"" + CellName(r, c.col) + "\"";
        if (c.style > 0)
            out += " s=\"" + std::to_string(c.style) + "\"";
        if (c.text) {
            out += " t=\"inlineStr\"><" + pfx + "is><" + pfx + "t xml:space=\"preserve\">";
            appendEscaped(out, newRows->texts[static_cast<size_t>(c.value)]);
            out += "</" + pfx + "t></" + pfx + "is></" + pfx + "c>";
        } else {
            auto res = std::to_chars(num, num + sizeof num, c.value);
            out += "><" + pfx + "v>";
            out.append(num, res.ptr);
            out += "</" + pfx + "v></" + pfx + "c>";
        }
    }
    out += "</" + pfx + "row>";
}

void TXlsxTemplate::SheetPieces::appendTableRow(std::string& out, const Table& t, int r) {
    tableCells.clear();
    t.cellsOf(r, tableCells);
    if (tableCells.empty())
        return;
    char num[32];
    out += "<" + pfx + "row r=\"" + std::to_string(r) + "\">";
    int lastCol = 0;
    for (const TTableCell& c : tableCells) {
        if (c.col < t.firstCol || c.col > t.lastCol || c.col <= lastCol)
            throw TXlsxError("Sheet [" + sheetName + "]: a table cell of row " + std::to_string(r) +
                             " lies outside its columns.");
        lastCol = c.col;
        const std::size_t k = static_cast<std::size_t>(c.col - t.firstCol);
        const int style = c.highlight ? t.highlighted[k] : t.styles[k];
        out += "<" + pfx + "c r=\"" + CellName(r, c.col) + "\"";
        if (style > 0)
            out += " s=\"" + std::to_string(style) + "\"";
        if (c.isText) {
            out += " t=\"inlineStr\"><" + pfx + "is><" + pfx + "t xml:space=\"preserve\">";
            appendEscaped(out, CellText(c.text));
            out += "</" + pfx + "t></" + pfx + "is></" + pfx + "c>";
        } else {
            auto res = std::to_chars(num, num + sizeof num, c.number);
            out += "><" + pfx + "v>";
            out.append(num, res.ptr);
            out += "</" + pfx + "v></" + pfx + "c>";
        }
    }
    out += "</" + pfx + "row>";
}

void TXlsxTemplate::SheetPieces::startItem() {
    const Item& it = runs[run][item];
    if (it.table)
        tableRow = it.first;
    else
        row = newRows->rows.lower_bound(it.first);
}

bool TXlsxTemplate::SheetPieces::next(std::string& out) {
    if (done)
        return false;
    if (!inRun) {
        if (run == runs.size()) {
            out.append(tree, from, std::string::npos);
            done = true;
            return true;
        }
        const size_t at = tree.find(kRowsMark, from);
        if (at == std::string::npos)
            throw TXlsxError("Sheet [" + sheetName + "] could not be written.");
        out.append(tree, from, at - from);
        from = at + kRowsMark.size();
        item = 0;
        startItem();
        inRun = true;
        return true;
    }
    const Item& it = runs[run][item];
    bool itemDone = false;
    if (it.table) {
        for (int n = 0; n < kRowsPerPiece && tableRow <= it.last; ++n, ++tableRow)
            appendTableRow(out, *it.table, tableRow);
        itemDone = tableRow > it.last;
    } else {
        for (int n = 0; n < kRowsPerPiece && row != newRows->rows.end() && row->first <= it.last; ++n, ++row)
            appendRow(out, row->first, row->second);
        itemDone = row == newRows->rows.end() || row->first > it.last;
    }
    if (itemDone) {
        if (++item < runs[run].size()) {
            startItem();
        } else {
            inRun = false;
            ++run;
        }
    }
    return true;
}

// Each run of new rows is marked in the tree by a processing instruction, which the text of the
// rows replaces; the tree itself is left as it was.
std::unique_ptr<TXlsxTemplate::SheetPieces> TXlsxTemplate::sheetPieces(int sheet) {
    static const NewRows none;
    static const std::vector<Table> noTables;
    auto found = m_newRows.find(sheet);
    auto foundTables = m_tables.find(sheet);
    const std::vector<Table>& tables = foundTables == m_tables.end() ? noTables : foundTables->second;
    auto pieces = std::make_unique<SheetPieces>();
    pieces->newRows = found == m_newRows.end() ? &none : &found->second;
    pieces->sheetName = sheetName(sheet);
    auto data = child(sheetRoot(sheet), "sheetData");
    TextWriter w;
    if ((pieces->newRows->rows.empty() && tables.empty()) || !data) {
        doc(m_sheets[static_cast<size_t>(sheet)].part).save(w, "", kSaveFlags, pugi::encoding_utf8);
        pieces->tree = std::move(w.text);
        return pieces;
    }
    pieces->pfx = prefixOf(data);
    // Everything new in row order: runs of new rows (rows that follow each other in the map with no
    // table between them) and the tables.
    std::vector<SheetPieces::Item> items;
    for (const Table& t : tables)
        items.push_back({t.firstRow, t.lastRow, &t});
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto& index = rowIndex(sheet);
    std::vector<SheetPieces::Item> all;
    std::size_t ti = 0;
    for (const auto& [r, cells] : pieces->newRows->rows) {
        while (ti < items.size() && items[ti].first < r)
            all.push_back(items[ti++]);
        const bool templateRowBetween = !all.empty() && [&] {
            auto t = index.upper_bound(all.back().last);
            return t != index.end() && t->first < r;
        }();
        if (!all.empty() && !all.back().table && !templateRowBetween)
            all.back().last = r;
        else
            all.push_back({r, r, nullptr});
    }
    while (ti < items.size())
        all.push_back(items[ti++]);
    // One mark before each template row that follows new things, holding them all.
    std::vector<pugi::xml_node> marks;
    for (std::size_t i = 0; i < all.size();) {
        auto next = index.upper_bound(all[i].first);
        std::vector<SheetPieces::Item> run;
        while (i < all.size() && (next == index.end() || all[i].last < next->first))
            run.push_back(all[i++]);
        if (run.empty())
            throw TXlsxError("Sheet [" + pieces->sheetName + "] could not be written.");
        auto mark = next == index.end() ? data.append_child(pugi::node_pi)
                                        : data.insert_child_before(pugi::node_pi, next->second);
        mark.set_name("oxv-rows");
        marks.push_back(mark);
        pieces->runs.push_back(std::move(run));
    }
    doc(m_sheets[static_cast<size_t>(sheet)].part).save(w, "", kSaveFlags, pugi::encoding_utf8);
    for (auto m : marks)
        data.remove_child(m);
    pieces->tree = std::move(w.text);
    return pieces;
}

std::string TXlsxTemplate::sheetText(int sheet) {
    std::unique_ptr<SheetPieces> pieces = sheetPieces(sheet);
    if (pieces->runs.empty())
        return std::move(pieces->tree);
    std::string out;
    out.reserve(pieces->tree.size() + pieces->newRows->rows.size() * 64);
    while (pieces->next(out)) {
    }
    return out;
}

std::string TXlsxTemplate::partText(const std::string& part) {
    if (int sheet = sheetOfPart(part); sheet >= 0)
        return sheetText(sheet);
    struct Writer : pugi::xml_writer {
        std::string text;
        void write(const void* data, size_t size) override {
            text.append(static_cast<const char*>(data), size);
        }
    } w;
    doc(part).save(w, "", kSaveFlags, pugi::encoding_utf8);
    return w.text;
}

namespace {

// A sheet given to the archive as it is compressed: libzip asks for the bytes at zip_close, and the
// sheet's pieces are made as they are read. An error on the way is kept for the message.
template <class Pieces> struct TZipFeed {
    std::unique_ptr<Pieces> pieces;
    std::string* failure = nullptr; // the saving's first failure text
    std::string buf;
    std::size_t pos = 0;
    bool opened = false;
    zip_error_t error{};

    static zip_int64_t call(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto* f = static_cast<TZipFeed*>(self);
        switch (cmd) {
        case ZIP_SOURCE_OPEN:
            // One pass only: the pieces cannot be given out a second time.
            if (f->opened) {
                zip_error_set(&f->error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
            }
            f->opened = true;
            return 0;
        case ZIP_SOURCE_READ:
            return f->read(static_cast<char*>(data), len);
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&f->error, data, len);
        case ZIP_SOURCE_FREE:
            delete f;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&f->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    zip_int64_t read(char* out, zip_uint64_t len) {
        try {
            zip_uint64_t n = 0;
            while (n < len) {
                if (pos == buf.size()) {
                    buf.clear();
                    pos = 0;
                    if (!pieces->next(buf))
                        break;
                    continue;
                }
                const std::size_t k =
                    static_cast<std::size_t>(std::min<zip_uint64_t>(len - n, buf.size() - pos));
                std::memcpy(out + n, buf.data() + pos, k);
                pos += k;
                n += k;
            }
            return static_cast<zip_int64_t>(n);
        } catch (const std::exception& e) {
            if (failure && failure->empty())
                *failure = e.what();
            zip_error_set(&error, ZIP_ER_INTERNAL, 0);
            return -1;
        }
    }
};

} // namespace

void TXlsxTemplate::saveAs(const std::string& path) {
    prepareSave();
    // Sheets with new rows are given to the archive piece by piece as it compresses them; every
    // other part is written out before.
    using Feed = TZipFeed<SheetPieces>;
    std::vector<std::string> data(m_entries.size());
    std::vector<std::unique_ptr<Feed>> feeds(m_entries.size());
    std::string feedFailure;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const auto& e = m_entries[i];
        const int sheet = sheetOfPart(e.first);
        if (sheet >= 0 &&
            ((m_newRows.count(sheet) && !m_newRows[sheet].rows.empty()) || m_tables.count(sheet))) {
            feeds[i] = std::make_unique<Feed>();
            feeds[i]->pieces = sheetPieces(sheet);
            feeds[i]->failure = &feedFailure;
            zip_error_init(&feeds[i]->error);
        } else {
            data[i] = m_docs.count(e.first) ? partText(e.first) : e.second;
        }
    }

    std::string tmp = path + ".tmp";
    std::remove(tmp.c_str());
    int err = 0;
    zip_t* za = zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za)
        throw TXlsxError("Workbook [" + path + "] cannot be created.");
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const std::string& name = m_entries[i].first;
        zip_int64_t idx;
        if (!name.empty() && name.back() == '/') {
            idx = zip_dir_add(za, name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The buffers stay alive in `data` until zip_close; a feed belongs to its source, which
            // frees it (zip_close, zip_discard or zip_source_free).
            zip_source_t* src = nullptr;
            if (feeds[i]) {
                src = zip_source_function(za, &Feed::call, feeds[i].get());
                if (src)
                    feeds[i].release();
            } else {
                src = zip_source_buffer(za, data[i].data(), data[i].size(), 0);
            }
            idx = src ? zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
            if (idx < 0 && src)
                zip_source_free(src);
            // Fast deflate: long raw-data sheets compress well enough and several times quicker.
            if (idx >= 0 &&
                zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1) != 0)
                idx = -1;
        }
        if (idx < 0) {
            std::string why = zip_strerror(za);
            zip_discard(za);
            std::remove(tmp.c_str());
            throw TXlsxError("Workbook [" + path + "] cannot be written: " + why);
        }
    }
    if (zip_close(za) != 0) {
        std::string why = feedFailure.empty() ? std::string(zip_strerror(za)) : feedFailure;
        zip_discard(za);
        std::remove(tmp.c_str());
        throw TXlsxError("Workbook [" + path + "] cannot be written: " + why);
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::remove(tmp.c_str());
        throw TXlsxError("Workbook [" + path + "] cannot be written: " + ec.message());
    }
}

} // namespace oxv::xlsx
