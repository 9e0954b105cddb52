#include "XlsxTemplate.h"

#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

namespace oxv::xlsx {

namespace {

constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_declaration;
constexpr unsigned kSaveFlags = pugi::format_raw;

std::string_view localName(const pugi::xml_node& n) {
    std::string_view s = n.name();
    auto colon = s.find(':');
    return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

std::string prefixOf(const pugi::xml_node& n) {
    std::string_view s = n.name();
    auto colon = s.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(s.substr(0, colon + 1));
}

pugi::xml_node child(const pugi::xml_node& parent, std::string_view local) {
    for (auto c : parent.children())
        if (c.type() == pugi::node_element && localName(c) == local) return c;
    return {};
}

// Every element with this local name below node, in document order.
void forEachElement(const pugi::xml_node& node, std::string_view local, const std::function<void(pugi::xml_node)>& fn) {
    for (auto c : node.children()) {
        if (c.type() != pugi::node_element) continue;
        if (localName(c) == local) fn(c);
        forEachElement(c, local, fn);
    }
}

// An attribute whose name may carry a namespace prefix ("r:id").
pugi::xml_attribute attrLocal(const pugi::xml_node& n, std::string_view local) {
    for (auto a : n.attributes()) {
        std::string_view s = a.name();
        auto colon = s.find(':');
        if ((colon == std::string_view::npos ? s : s.substr(colon + 1)) == local) return a;
    }
    return {};
}

std::string dirOf(const std::string& part) {
    auto slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

std::string relsOf(const std::string& part) {
    auto slash = part.rfind('/');
    std::string dir = slash == std::string::npos ? "" : part.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
    return dir + "_rels/" + file + ".rels";
}

// Resolves a relationship target against the folder of its source part ("../" and "/" allowed).
std::string resolveTarget(const std::string& baseDir, std::string target) {
    if (!target.empty() && target.front() == '/') return target.substr(1);
    std::string dir = baseDir;
    while (target.rfind("../", 0) == 0) {
        target.erase(0, 3);
        if (!dir.empty()) dir.pop_back();
        auto slash = dir.rfind('/');
        dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
    }
    return dir + target;
}

// Text fit for a cell: XML 1.0 allows no control characters other than tab and line breaks, and a
// spreadsheet refuses a workbook with broken UTF-8; both are replaced rather than lost silently.
std::string cellText(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    const char* kReplacement = "\xEF\xBF\xBD";
    for (size_t i = 0; i < in.size();) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += static_cast<char>(c);
            else out += ' ';
            ++i;
            continue;
        }
        size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
        bool ok = len > 0 && i + len <= in.size();
        for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
        if (ok && len == 3) {
            const auto c1 = static_cast<unsigned char>(in[i + 1]);
            ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0) && !(c == 0xEF && c1 == 0xBF && (static_cast<unsigned char>(in[i + 2]) & 0xFE) == 0xBE);
        }
        if (ok && len == 4) {
            const auto c1 = static_cast<unsigned char>(in[i + 1]);
            ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
        }
        if (ok) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            out += kReplacement;
            ++i;
        }
    }
    return out;
}

bool endsWithNoCase(const std::string& s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<long>(suffix.size()), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

std::optional<TCellRef> cellAttr(const pugi::xml_node& c) { return ParseCellRef(c.attribute("r").value()); }

// Rows and cells may leave out their "r"; give every one its number so they can be found and moved.
void numberRowsAndCells(pugi::xml_node sheetData) {
    int row = 0;
    for (auto r : sheetData.children()) {
        if (r.type() != pugi::node_element || localName(r) != "row") continue;
        int rn = r.attribute("r").as_int(0);
        if (rn <= 0) {
            rn = row + 1;
            (r.attribute("r") ? r.attribute("r") : r.prepend_attribute("r")).set_value(rn);
        }
        row = rn;
        int col = 0;
        for (auto c : r.children()) {
            if (c.type() != pugi::node_element || localName(c) != "c") continue;
            auto ref = cellAttr(c);
            if (ref) {
                col = ref->col;
            } else {
                ++col;
                (c.attribute("r") ? c.attribute("r") : c.prepend_attribute("r")).set_value(CellName(rn, col).c_str());
            }
        }
    }
}

// Removes the cached result (<v>) of every formula cell; the type attribute goes with it, as it
// describes that result ("str", "b", "e").
void dropCachedResults(pugi::xml_node sheetData) {
    for (auto r : sheetData.children()) {
        if (r.type() != pugi::node_element || localName(r) != "row") continue;
        for (auto c : r.children()) {
            if (c.type() != pugi::node_element || localName(c) != "c" || !child(c, "f")) continue;
            while (auto v = child(c, "v")) c.remove_child(v);
            c.remove_attribute("t");
        }
    }
}

} // namespace

std::string LegacyTemplateMessage(const std::string& path) {
    std::filesystem::path p(path);
    std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
    return "Template [" + path + "] is a legacy .xls workbook. Convert it once to .xlsx with: soffice --headless "
           "--convert-to xlsx --outdir \"" + dir + "\" \"" + path + "\" and set the .xlsx file as template.";
}

TXlsxTemplate::TXlsxTemplate(const std::string& path) {
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw TXlsxError("Template [" + path + "] cannot be opened.");
        unsigned char magic[8] = {};
        in.read(reinterpret_cast<char*>(magic), sizeof magic);
        static const unsigned char ole[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        if (std::equal(magic, magic + 8, ole) || endsWithNoCase(path, ".xls"))
            throw TXlsxError(LegacyTemplateMessage(path));
    }
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!za) throw TXlsxError("Template [" + path + "] is not an .xlsx workbook (cannot read it as a zip file).");
    zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
        std::string data;
        if (st.size > 0) {
            zip_file_t* zf = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
            if (!zf) {
                zip_close(za);
                throw TXlsxError("Template [" + path + "]: part [" + st.name + "] cannot be read.");
            }
            data.resize(st.size);
            zip_int64_t got = zip_fread(zf, data.data(), st.size);
            zip_fclose(zf);
            if (got != static_cast<zip_int64_t>(st.size)) {
                zip_close(za);
                throw TXlsxError("Template [" + path + "]: part [" + st.name + "] cannot be read.");
            }
        }
        m_entries.emplace_back(st.name, std::move(data));
    }
    zip_discard(za);

    m_workbookPart = "xl/workbook.xml";
    auto hasEntry = [&](const std::string& name) {
        return std::any_of(m_entries.begin(), m_entries.end(), [&](auto& e) { return e.first == name; });
    };
    if (hasEntry("_rels/.rels")) {
        for (auto rel : doc("_rels/.rels").document_element().children())
            if (std::string_view(rel.attribute("Type").value()).ends_with("/officeDocument"))
                m_workbookPart = resolveTarget("", rel.attribute("Target").value());
    }
    if (!hasEntry(m_workbookPart)) throw TXlsxError("Template [" + path + "] holds no workbook.");
    m_workbookRels = relsOf(m_workbookPart);
    std::map<std::string, std::string> targets;
    if (hasEntry(m_workbookRels))
        for (auto rel : doc(m_workbookRels).document_element().children())
            targets[rel.attribute("Id").value()] =
                resolveTarget(dirOf(m_workbookPart), rel.attribute("Target").value());
    auto sheets = child(doc(m_workbookPart).document_element(), "sheets");
    for (auto s : sheets.children()) {
        if (localName(s) != "sheet") continue;
        std::string part = targets[attrLocal(s, "id").value()];
        if (!hasEntry(part)) throw TXlsxError("Template [" + path + "]: sheet [" + s.attribute("name").value() + "] is missing.");
        m_sheets.push_back({s.attribute("name").value(), part});
    }
}

TXlsxTemplate::~TXlsxTemplate() = default;

pugi::xml_document& TXlsxTemplate::doc(const std::string& part) const {
    auto it = m_docs.find(part);
    if (it != m_docs.end()) return *it->second;
    auto e = std::find_if(m_entries.begin(), m_entries.end(), [&](auto& x) { return x.first == part; });
    if (e == m_entries.end()) throw TXlsxError("The workbook has no part [" + part + "].");
    auto d = std::make_unique<pugi::xml_document>();
    auto res = d->load_buffer(e->second.data(), e->second.size(), kParseFlags);
    if (!res) throw TXlsxError("Part [" + part + "] of the workbook is damaged: " + res.description());
    if (localName(d->document_element()) == "worksheet") numberRowsAndCells(child(d->document_element(), "sheetData"));
    auto& ref = *d;
    m_docs[part] = std::move(d);
    return ref;
}

const std::string& TXlsxTemplate::sheetName(int sheet) const { return m_sheets.at(static_cast<size_t>(sheet)).name; }

int TXlsxTemplate::sheetIndex(std::string_view name) const {
    for (size_t i = 0; i < m_sheets.size(); ++i)
        if (m_sheets[i].name == name) return static_cast<int>(i);
    return -1;
}

pugi::xml_node TXlsxTemplate::sheetRoot(int sheet) const {
    if (sheet < 0 || sheet >= sheetCount()) throw TXlsxError("The workbook has no sheet " + std::to_string(sheet + 1) + ".");
    return doc(m_sheets[static_cast<size_t>(sheet)].part).document_element();
}

std::optional<TNamedCell> TXlsxTemplate::findName(std::string_view name, int localSheet) const {
    auto names = child(doc(m_workbookPart).document_element(), "definedNames");
    std::optional<std::string> global, local;
    for (auto dn : names.children()) {
        if (localName(dn) != "definedName") continue;
        std::string_view n = dn.attribute("name").value();
        if (n.size() != name.size() ||
            !std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); }))
            continue;
        auto sid = dn.attribute("localSheetId");
        if (!sid) global = dn.text().get();
        else if (localSheet >= 0 && sid.as_int(-1) == localSheet) local = dn.text().get();
    }
    const auto& text = local ? local : global;
    if (!text) return std::nullopt;
    auto target = ParseNameTarget(*text);
    if (!target) return std::nullopt;
    int sheet = sheetIndex(target->sheet);
    if (sheet < 0) return std::nullopt;
    return TNamedCell{sheet, target->cell};
}

TNamedCell TXlsxTemplate::requireName(std::string_view name, int localSheet) const {
    auto found = findName(name, localSheet);
    if (!found) throw TXlsxError("Name [" + std::string(name) + "] not found in template (or not a single cell).");
    return *found;
}

std::map<int, pugi::xml_node>& TXlsxTemplate::rowIndex(int sheet) {
    auto data = child(sheetRoot(sheet), "sheetData");
    if (!data) throw TXlsxError("Sheet [" + sheetName(sheet) + "] holds no cell table.");
    auto [indexIt, fresh] = m_rowIndex.try_emplace(sheet);
    auto& index = indexIt->second;
    if (fresh)
        for (auto r : data.children())
            if (localName(r) == "row") index[r.attribute("r").as_int()] = r;
    return index;
}

// The style a new cell takes from its column (a row the template lacks has no format of its own).
int TXlsxTemplate::columnStyle(int sheet, int col) {
    auto [it, fresh] = m_columnStyles.try_emplace(sheet);
    if (fresh)
        if (auto cols = child(sheetRoot(sheet), "cols"))
            for (auto c : cols.children())
                if (c.attribute("style"))
                    it->second.push_back({c.attribute("min").as_int(), c.attribute("max").as_int(),
                                          c.attribute("style").as_int()});
    int style = 0;
    for (const auto& [lo, hi, st] : it->second)
        if (lo <= col && col <= hi) style = st;
    return style;
}

bool TXlsxTemplate::putNewCell(int sheet, TCellRef cell, const NewCell* value, const std::string* text) {
    if (rowIndex(sheet).count(cell.row)) return false;
    if (cell.row < 1 || cell.row > kMaxRow || cell.col < 1 || cell.col > kMaxCol)
        throw TXlsxError("Cell " + std::to_string(cell.row) + "/" + std::to_string(cell.col) + " lies outside sheet [" +
                         sheetName(sheet) + "].");
    auto& newRows = m_newRows[sheet];
    auto& cells = newRows.rows[cell.row];
    auto at = std::lower_bound(cells.begin(), cells.end(), cell.col, [](const NewCell& c, int col) { return c.col < col; });
    const bool exists = at != cells.end() && at->col == cell.col;
    if (!value) { // emptied
        if (exists) cells.erase(at);
        if (cells.empty()) newRows.rows.erase(cell.row);
        return true;
    }
    NewCell c = *value;
    c.col = static_cast<short>(cell.col);
    c.style = columnStyle(sheet, cell.col);
    if (text) {
        c.text = 1;
        c.value = static_cast<double>(newRows.texts.size());
        newRows.texts.push_back(*text);
    }
    if (exists) *at = c;
    else cells.insert(at, c);
    return true;
}

pugi::xml_node TXlsxTemplate::cellNode(int sheet, TCellRef cell, bool create) {
    auto root = sheetRoot(sheet);
    auto data = child(root, "sheetData");
    auto& index = rowIndex(sheet);
    std::string pfx = prefixOf(data);
    pugi::xml_node row;
    if (auto it = index.find(cell.row); it != index.end()) {
        row = it->second;
    } else {
        if (!create) return {};
        auto next = index.upper_bound(cell.row);
        row = next != index.end() ? data.insert_child_before((pfx + "row").c_str(), next->second)
                                  : data.append_child((pfx + "row").c_str());
        row.append_attribute("r").set_value(cell.row);
        index[cell.row] = row;
    }
    // Searched from the end: tables are filled left to right.
    pugi::xml_node afterCell;
    for (auto c = row.last_child(); c; c = c.previous_sibling()) {
        if (localName(c) != "c") continue;
        auto ref = cellAttr(c);
        if (!ref) continue;
        if (ref->col == cell.col) return c;
        if (ref->col < cell.col) {
            afterCell = c;
            break;
        }
    }
    if (!create) return {};
    auto c = afterCell ? row.insert_child_after((pfx + "c").c_str(), afterCell) : row.prepend_child((pfx + "c").c_str());
    c.append_attribute("r").set_value(CellName(cell.row, cell.col).c_str());
    row.remove_attribute("spans"); // an optional hint that would now be wrong
    // A new cell takes the row's format, else its column's.
    std::string style;
    if (row.attribute("customFormat").as_bool() && row.attribute("s")) {
        style = row.attribute("s").value();
    } else if (auto cols = child(root, "cols")) {
        for (auto col : cols.children())
            if (col.attribute("min").as_int() <= cell.col && cell.col <= col.attribute("max").as_int() && col.attribute("style"))
                style = col.attribute("style").value();
    }
    if (!style.empty() && style != "0") c.append_attribute("s").set_value(style.c_str());
    return c;
}

// The cell, created when missing, emptied of formula and value; its style stays.
pugi::xml_node TXlsxTemplate::emptyCell(int sheet, TCellRef cell) {
    auto c = cellNode(sheet, cell, true);
    if (!c.first_child()) {
        c.remove_attribute("t");
        return c;
    }
    auto f = child(c, "f");
    if (f && std::string_view(f.attribute("t").value()) == "shared") expandSharedFormulas(sheet);
    for (const char* local : {"f", "v", "is"})
        while (auto n = child(c, local)) c.remove_child(n);
    c.remove_attribute("t");
    return c;
}

void TXlsxTemplate::clearValue(int sheet, TCellRef cell) {
    if (putNewCell(sheet, cell, nullptr, nullptr)) return;
    if (cellNode(sheet, cell, false)) emptyCell(sheet, cell);
}

void TXlsxTemplate::setNumber(int sheet, TCellRef cell, double value) {
    NewCell n;
    n.value = value;
    if (putNewCell(sheet, cell, &n, nullptr)) return;
    auto c = emptyCell(sheet, cell);
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf - 1, value);
    *res.ptr = 0;
    c.append_child((prefixOf(c) + "v").c_str()).text().set(buf);
}

void TXlsxTemplate::setText(int sheet, TCellRef cell, std::string_view text) {
    NewCell n;
    const std::string valid = cellText(text);
    if (putNewCell(sheet, cell, &n, &valid)) return;
    auto c = emptyCell(sheet, cell);
    std::string pfx = prefixOf(c);
    c.append_attribute("t").set_value("inlineStr");
    auto t = c.append_child((pfx + "is").c_str()).append_child((pfx + "t").c_str());
    t.append_attribute("xml:space").set_value("preserve");
    t.text().set(valid.c_str());
}

pugi::xml_node TXlsxTemplate::stylesRoot() {
    if (m_stylesPart.empty()) {
        auto rels = doc(m_workbookRels).document_element();
        for (auto rel : rels.children())
            if (std::string_view(rel.attribute("Type").value()).ends_with("/styles"))
                m_stylesPart = resolveTarget(dirOf(m_workbookPart), rel.attribute("Target").value());
        const bool present = !m_stylesPart.empty() && std::any_of(m_entries.begin(), m_entries.end(),
                                                                  [&](auto& e) { return e.first == m_stylesPart; });
        if (!present) {
            // A workbook without styles (written by hand): the minimal part a spreadsheet expects.
            if (m_stylesPart.empty()) {
                m_stylesPart = dirOf(m_workbookPart) + "styles.xml";
                auto rel = rels.append_child((prefixOf(rels) + "Relationship").c_str());
                rel.append_attribute("Id").set_value("rIdOxvStyles");
                rel.append_attribute("Type").set_value(
                    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles");
                rel.append_attribute("Target").set_value(m_stylesPart.substr(dirOf(m_workbookPart).size()).c_str());
            }
            m_entries.emplace_back(
                m_stylesPart,
                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
                "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
                "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
                "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
                "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
                "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
                "</styleSheet>");
            auto types = doc("[Content_Types].xml").document_element();
            auto o = types.append_child((prefixOf(types) + "Override").c_str());
            o.append_attribute("PartName").set_value(("/" + m_stylesPart).c_str());
            o.append_attribute("ContentType")
                .set_value("application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
        }
    }
    return doc(m_stylesPart).document_element();
}

int TXlsxTemplate::highlightedStyle(int style) {
    if (auto it = m_highlightedStyles.find(style); it != m_highlightedStyles.end()) return it->second;
    auto root = stylesRoot();
    const std::string pfx = prefixOf(root);
    auto countOf = [](pugi::xml_node list) {
        int n = 0;
        for (auto c : list.children())
            if (c.type() == pugi::node_element) ++n;
        return n;
    };
    // A list the part lacks goes where the schema orders it.
    auto list = [&](const char* local, std::initializer_list<const char*> before) {
        if (auto n = child(root, local)) return n;
        for (const char* b : before)
            if (auto next = child(root, b)) return root.insert_child_before((pfx + local).c_str(), next);
        return root.append_child((pfx + local).c_str());
    };
    if (m_highlightFill < 0) {
        auto fills = list("fills", {"borders", "cellStyleXfs", "cellXfs", "cellStyles", "dxfs"});
        // Spreadsheets reserve the first two fills ("none", "gray125").
        while (countOf(fills) < 2)
            fills.append_child((pfx + "fill").c_str())
                .append_child((pfx + "patternFill").c_str())
                .append_attribute("patternType")
                .set_value(countOf(fills) == 0 ? "none" : "gray125");
        auto pattern = fills.append_child((pfx + "fill").c_str()).append_child((pfx + "patternFill").c_str());
        pattern.append_attribute("patternType").set_value("solid");
        pattern.append_child((pfx + "fgColor").c_str()).append_attribute("rgb").set_value(kHighlightRgb);
        pattern.append_child((pfx + "bgColor").c_str()).append_attribute("indexed").set_value(64);
        m_highlightFill = countOf(fills) - 1;
        (fills.attribute("count") ? fills.attribute("count") : fills.append_attribute("count")).set_value(countOf(fills));
    }
    auto xfs = list("cellXfs", {"cellStyles", "dxfs", "tableStyles", "colors", "extLst"});
    if (countOf(xfs) == 0) {
        auto xf = xfs.append_child((pfx + "xf").c_str());
        for (const char* a : {"numFmtId", "fontId", "fillId", "borderId", "xfId"}) xf.append_attribute(a).set_value(0);
    }
    pugi::xml_node base, first;
    int k = 0;
    for (auto c : xfs.children()) {
        if (c.type() != pugi::node_element) continue;
        if (!first) first = c;
        if (k++ == style) {
            base = c;
            break;
        }
    }
    if (!base) base = first;
    auto xf = xfs.append_copy(base);
    (xf.attribute("fillId") ? xf.attribute("fillId") : xf.append_attribute("fillId")).set_value(m_highlightFill);
    (xf.attribute("applyFill") ? xf.attribute("applyFill") : xf.append_attribute("applyFill")).set_value(1);
    const int index = countOf(xfs) - 1;
    (xfs.attribute("count") ? xfs.attribute("count") : xfs.append_attribute("count")).set_value(countOf(xfs));
    m_highlightedStyles[style] = index;
    return index;
}

void TXlsxTemplate::highlightCell(int sheet, TCellRef cell) {
    if (!rowIndex(sheet).count(cell.row)) {
        auto found = m_newRows.find(sheet);
        if (found == m_newRows.end()) return;
        auto row = found->second.rows.find(cell.row);
        if (row == found->second.rows.end()) return;
        for (NewCell& c : row->second)
            if (c.col == cell.col) {
                c.style = highlightedStyle(c.style);
                return;
            }
        return;
    }
    auto c = cellNode(sheet, cell, false);
    if (!c || !c.first_child()) return;
    const int style = highlightedStyle(c.attribute("s").as_int(0));
    (c.attribute("s") ? c.attribute("s") : c.append_attribute("s")).set_value(style);
}

// Turns every shared formula of the sheet into a formula of its own cell, so cells can be
// overwritten and rows inserted without breaking the group.
void TXlsxTemplate::expandSharedFormulas(int sheet) {
    auto data = child(sheetRoot(sheet), "sheetData");
    struct Master {
        std::string text;
        TCellRef at;
    };
    std::map<std::string, Master> masters;
    std::vector<pugi::xml_node> shared;
    forEachElement(data, "f", [&](pugi::xml_node f) {
        if (std::string_view(f.attribute("t").value()) != "shared") return;
        shared.push_back(f);
        if (f.attribute("ref") && *f.text().get()) {
            auto at = cellAttr(f.parent());
            if (at) masters[f.attribute("si").value()] = {f.text().get(), *at};
        }
    });
    for (auto f : shared) {
        auto m = masters.find(f.attribute("si").value());
        auto at = cellAttr(f.parent());
        if (m != masters.end() && at && !*f.text().get())
            f.text().set(TranslateFormula(m->second.text, at->row - m->second.at.row, at->col - m->second.at.col).c_str());
        f.remove_attribute("t");
        f.remove_attribute("ref");
        f.remove_attribute("si");
    }
}

void TXlsxTemplate::insertRows(int sheet, int at, int count) {
    if (count <= 0) return;
    if (at < 1) throw TXlsxError("Rows cannot be inserted before row " + std::to_string(at) + ".");
    auto root = sheetRoot(sheet);
    TRowInsert ins{sheetName(sheet), at, count};
    m_rowIndex.clear();
    if (auto nr = m_newRows.find(sheet); nr != m_newRows.end()) {
        std::map<int, std::vector<NewCell>> moved;
        for (auto& [r, cells] : nr->second.rows) {
            if (r >= at && r + count > kMaxRow) throw TXlsxError("Inserting rows would push cells off sheet [" + ins.sheet + "].");
            moved.emplace(r >= at ? r + count : r, std::move(cells));
        }
        nr->second.rows = std::move(moved);
    }

    // Formulas on every sheet may point at the moved rows.
    for (int s = 0; s < sheetCount(); ++s) {
        expandSharedFormulas(s);
        auto ws = sheetRoot(s);
        const std::string& own = sheetName(s);
        for (const char* local : {"f", "formula", "formula1", "formula2"})
            forEachElement(ws, local, [&](pugi::xml_node f) {
                if (*f.text().get()) f.text().set(ShiftFormulaRows(f.text().get(), own, ins).c_str());
                if (s == sheet && f.attribute("ref"))
                    f.attribute("ref").set_value(ShiftRefList(f.attribute("ref").value(), ins).c_str());
            });
    }

    // The rows themselves.
    auto data = child(root, "sheetData");
    pugi::xml_node above; // the last row before the insertion point
    for (auto r : data.children()) {
        if (localName(r) != "row") continue;
        int rn = r.attribute("r").as_int();
        if (rn < at) {
            above = r;
            continue;
        }
        if (rn + count > kMaxRow) throw TXlsxError("Inserting rows would push cells off sheet [" + ins.sheet + "].");
        r.attribute("r").set_value(rn + count);
        for (auto c : r.children()) {
            auto ref = cellAttr(c);
            if (ref) c.attribute("r").set_value(CellName(ref->row + count, ref->col).c_str());
        }
    }
    // New rows take the formats of the row above, as a spreadsheet's own insertion does.
    if (above && above.attribute("r").as_int() == at - 1) {
        pugi::xml_node prev = above;
        for (int k = 0; k < count; ++k) {
            auto nr = data.insert_child_after(above.name(), prev);
            for (auto a : above.attributes()) nr.append_attribute(a.name()).set_value(a.value());
            nr.attribute("r").set_value(at + k);
            for (auto c : above.children()) {
                if (localName(c) != "c" || !c.attribute("s")) continue;
                auto ref = cellAttr(c);
                if (!ref) continue;
                auto nc = nr.append_child(c.name());
                nc.append_attribute("r").set_value(CellName(at + k, ref->col).c_str());
                nc.append_attribute("s").set_value(c.attribute("s").value());
            }
            prev = nr;
        }
    }

    // Ranges of the sheet.
    auto shiftAttr = [&](pugi::xml_node n, const char* attr) {
        if (auto a = n.attribute(attr)) a.set_value(ShiftRefList(a.value(), ins).c_str());
    };
    if (auto dim = child(root, "dimension")) shiftAttr(dim, "ref");
    for (const char* local : {"mergeCell", "hyperlink", "autoFilter"})
        forEachElement(root, local, [&](pugi::xml_node n) { shiftAttr(n, "ref"); });
    for (const char* local : {"conditionalFormatting", "dataValidation", "selection", "protectedRange"})
        forEachElement(root, local, [&](pugi::xml_node n) { shiftAttr(n, "sqref"); });
    forEachElement(root, "selection", [&](pugi::xml_node n) { shiftAttr(n, "activeCell"); });
    // Newer conditional formats keep their ranges as element text (extLst "xm:sqref").
    forEachElement(root, "sqref", [&](pugi::xml_node n) { n.text().set(ShiftRefList(n.text().get(), ins).c_str()); });
    // Page breaks lie below the row they name.
    forEachElement(root, "rowBreaks", [&](pugi::xml_node breaks) {
        for (auto brk : breaks.children())
            if (brk.attribute("id").as_int() >= at) brk.attribute("id").set_value(brk.attribute("id").as_int() + count);
    });

    // Table objects and drawing anchors of the sheet, found through its relationships.
    const std::string sheetPart = m_sheets[static_cast<size_t>(sheet)].part;
    const std::string sheetRels = relsOf(sheetPart);
    if (std::any_of(m_entries.begin(), m_entries.end(), [&](auto& e) { return e.first == sheetRels; })) {
        std::vector<std::pair<std::string, std::string>> linked; // type, part
        for (auto rel : doc(sheetRels).document_element().children()) {
            if (std::string_view(rel.attribute("TargetMode").value()) == "External") continue;
            std::string_view type = rel.attribute("Type").value();
            auto slash = type.rfind('/');
            linked.emplace_back(std::string(type.substr(slash == std::string_view::npos ? 0 : slash + 1)),
                                resolveTarget(dirOf(sheetPart), rel.attribute("Target").value()));
        }
        auto exists = [&](const std::string& part) {
            return std::any_of(m_entries.begin(), m_entries.end(), [&](auto& e) { return e.first == part; });
        };
        for (auto& [type, part] : linked) {
            if (!exists(part)) continue;
            if (type == "table") {
                auto table = doc(part).document_element();
                shiftAttr(table, "ref");
                forEachElement(table, "autoFilter", [&](pugi::xml_node n) { shiftAttr(n, "ref"); });
            } else if (type == "drawing") {
                // Anchors count rows from 0: row index at - 1 is the first one that moves.
                forEachElement(doc(part).document_element(), "from", [&](pugi::xml_node from) {
                    auto to = from.next_sibling();
                    while (to && localName(to) != "to") to = to.next_sibling();
                    auto fromRow = child(from, "row");
                    auto toRow = to ? child(to, "row") : pugi::xml_node();
                    if (fromRow && fromRow.text().as_int() >= at - 1) fromRow.text().set(fromRow.text().as_int() + count);
                    if (toRow && toRow.text().as_int() >= at - 1) toRow.text().set(toRow.text().as_int() + count);
                });
            }
        }
    }

    // Defined names (print areas and titles included) and chart series ranges.
    forEachElement(doc(m_workbookPart).document_element(), "definedName", [&](pugi::xml_node dn) {
        dn.text().set(ShiftFormulaRows(dn.text().get(), "", ins).c_str());
    });
    std::vector<std::string> charts;
    for (auto& e : m_entries)
        if (e.first.find("charts/chart") != std::string::npos && e.first.ends_with(".xml")) charts.push_back(e.first);
    for (auto& part : charts)
        forEachElement(doc(part).document_element(), "f", [&](pugi::xml_node f) {
            f.text().set(ShiftFormulaRows(f.text().get(), "", ins).c_str());
        });
}

// Full recalculation on load; the calculation chain is dropped because it lists cells by position.
// The used range of every filled sheet is stated anew, as cells may lie beyond the template's.
// Every formula cell of every sheet loses its cached result: LibreOffice, at its default setting,
// never recalculates an .xlsx on load and would show the template's old results; a formula
// without a result is computed by every reader.
void TXlsxTemplate::prepareSave() {
    for (const auto& sh : m_sheets) dropCachedResults(child(doc(sh.part).document_element(), "sheetData"));
    for (const auto& sh : m_sheets) {
        if (!m_docs.count(sh.part)) continue;
        auto root = doc(sh.part).document_element();
        auto dim = child(root, "dimension");
        if (!dim) continue;
        int r1 = 0, r2 = 0, c1 = 0, c2 = 0;
        if (auto nr = m_newRows.find(static_cast<int>(&sh - m_sheets.data())); nr != m_newRows.end())
            for (const auto& [r, cells] : nr->second.rows) {
                if (cells.empty()) continue;
                if (!r1 || r < r1) r1 = r;
                r2 = std::max(r2, r);
                if (!c1 || cells.front().col < c1) c1 = cells.front().col;
                c2 = std::max(c2, static_cast<int>(cells.back().col));
            }
        for (auto r : child(root, "sheetData").children()) {
            pugi::xml_node first, last;
            for (auto c : r.children())
                if (localName(c) == "c") {
                    if (!first) first = c;
                    last = c;
                }
            if (!first) continue;
            auto a = cellAttr(first), b = cellAttr(last);
            if (!a || !b) continue;
            if (!r1 || a->row < r1) r1 = a->row;
            if (b->row > r2) r2 = b->row;
            if (!c1 || a->col < c1) c1 = a->col;
            if (b->col > c2) c2 = b->col;
        }
        if (!r1) continue;
        std::string ref = CellName(r1, c1);
        if (r1 != r2 || c1 != c2) ref += ":" + CellName(r2, c2);
        (dim.attribute("ref") ? dim.attribute("ref") : dim.append_attribute("ref")).set_value(ref.c_str());
    }

    auto wb = doc(m_workbookPart).document_element();
    auto calcPr = child(wb, "calcPr");
    if (!calcPr) {
        pugi::xml_node after;
        for (const char* local : {"sheets", "functionGroups", "externalReferences", "definedNames"})
            if (auto n = child(wb, local)) after = n;
        std::string name = prefixOf(wb) + "calcPr";
        calcPr = after ? wb.insert_child_after(name.c_str(), after) : wb.append_child(name.c_str());
    }
    (calcPr.attribute("fullCalcOnLoad") ? calcPr.attribute("fullCalcOnLoad") : calcPr.append_attribute("fullCalcOnLoad"))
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
    if (chainPart.empty()) return;
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), [&](auto& e) { return e.first == chainPart; }),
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
        if (m_sheets[i].part == part) return static_cast<int>(i);
    return -1;
}

// The sheet's XML with its new rows: each run of them is marked in the tree by a processing
// instruction, which the text of the rows replaces; the tree itself is left as it was.
std::string TXlsxTemplate::sheetText(int sheet) {
    static const NewRows none;
    auto found = m_newRows.find(sheet);
    const NewRows& newRows = found == m_newRows.end() ? none : found->second;
    auto data = child(sheetRoot(sheet), "sheetData");
    if (newRows.rows.empty() || !data) {
        struct Writer : pugi::xml_writer {
            std::string text;
            void write(const void* d, size_t size) override { text.append(static_cast<const char*>(d), size); }
        } plain;
        doc(m_sheets[static_cast<size_t>(sheet)].part).save(plain, "", kSaveFlags, pugi::encoding_utf8);
        return std::move(plain.text);
    }
    const std::string pfx = prefixOf(data);
    auto& index = rowIndex(sheet);
    std::vector<pugi::xml_node> marks;
    std::vector<std::pair<int, int>> runs; // first and last row number of the new rows of a mark
    for (auto it = newRows.rows.begin(); it != newRows.rows.end();) {
        auto next = index.upper_bound(it->first);
        auto end = next == index.end() ? newRows.rows.end() : newRows.rows.lower_bound(next->first);
        auto mark = next == index.end() ? data.append_child(pugi::node_pi) : data.insert_child_before(pugi::node_pi, next->second);
        mark.set_name("oxv-rows");
        marks.push_back(mark);
        runs.emplace_back(it->first, std::prev(end)->first);
        it = end;
    }
    struct Writer : pugi::xml_writer {
        std::string text;
        void write(const void* d, size_t size) override { text.append(static_cast<const char*>(d), size); }
    } w;
    doc(m_sheets[static_cast<size_t>(sheet)].part).save(w, "", kSaveFlags, pugi::encoding_utf8);
    for (auto m : marks) data.remove_child(m);
    if (marks.empty()) return std::move(w.text);

    std::string out;
    out.reserve(w.text.size() + newRows.rows.size() * 64);
    const std::string markText = "<?oxv-rows?>";
    size_t from = 0;
    char num[32];
    auto appendEscaped = [&](const std::string& t) {
        for (char ch : t) {
            switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\r': out += "&#13;"; break;
            default: out += ch;
            }
        }
    };
    for (const auto& [first, last] : runs) {
        const size_t at = w.text.find(markText, from);
        if (at == std::string::npos) throw TXlsxError("Sheet [" + sheetName(sheet) + "] could not be written.");
        out.append(w.text, from, at - from);
        from = at + markText.size();
        for (auto it = newRows.rows.lower_bound(first); it != newRows.rows.end() && it->first <= last; ++it) {
            if (it->second.empty()) continue;
            out += "<" + pfx + "row r=\"" + std::to_string(it->first) + "\">";
            for (const NewCell& c : it->second) {
                out += "<" + pfx + "c r=\"" + CellName(it->first, c.col) + "\"";
                if (c.style > 0) out += " s=\"" + std::to_string(c.style) + "\"";
                if (c.text) {
                    out += " t=\"inlineStr\"><" + pfx + "is><" + pfx + "t xml:space=\"preserve\">";
                    appendEscaped(newRows.texts[static_cast<size_t>(c.value)]);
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
    }
    out.append(w.text, from, std::string::npos);
    return out;
}

std::string TXlsxTemplate::partText(const std::string& part) {
    if (int sheet = sheetOfPart(part); sheet >= 0) return sheetText(sheet);
    struct Writer : pugi::xml_writer {
        std::string text;
        void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
    } w;
    doc(part).save(w, "", kSaveFlags, pugi::encoding_utf8);
    return w.text;
}

void TXlsxTemplate::saveAs(const std::string& path) {
    prepareSave();
    std::vector<std::string> data;
    data.reserve(m_entries.size());
    for (auto& e : m_entries) data.push_back(m_docs.count(e.first) ? partText(e.first) : e.second);

    std::string tmp = path + ".tmp";
    std::remove(tmp.c_str());
    int err = 0;
    zip_t* za = zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) throw TXlsxError("Workbook [" + path + "] cannot be created.");
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const std::string& name = m_entries[i].first;
        zip_int64_t idx;
        if (!name.empty() && name.back() == '/') {
            idx = zip_dir_add(za, name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The buffers stay alive in `data` until zip_close.
            zip_source_t* src = zip_source_buffer(za, data[i].data(), data[i].size(), 0);
            idx = src ? zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
            if (idx < 0 && src) zip_source_free(src);
            // Fast deflate: long raw-data sheets compress well enough and several times quicker.
            if (idx >= 0 && zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1) != 0) idx = -1;
        }
        if (idx < 0) {
            std::string why = zip_strerror(za);
            zip_discard(za);
            std::remove(tmp.c_str());
            throw TXlsxError("Workbook [" + path + "] cannot be written: " + why);
        }
    }
    if (zip_close(za) != 0) {
        std::string why = zip_strerror(za);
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
