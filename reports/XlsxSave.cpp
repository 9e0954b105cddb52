// Saving the filled workbook: recalculation on load, the used ranges, the new rows' cells written
// as text into their sheets, and the zip archive written to a temporary file and moved into place.
#include "XlsxTemplate.h"

#include "XlsxXml.h"

#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>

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
            void write(const void* d, size_t size) override {
                text.append(static_cast<const char*>(d), size);
            }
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
        auto mark = next == index.end() ? data.append_child(pugi::node_pi)
                                        : data.insert_child_before(pugi::node_pi, next->second);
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
    for (auto m : marks)
        data.remove_child(m);
    if (marks.empty())
        return std::move(w.text);

    std::string out;
    out.reserve(w.text.size() + newRows.rows.size() * 64);
    const std::string markText = "<?oxv-rows?>";
    size_t from = 0;
    char num[32];
    auto appendEscaped = [&](const std::string& t) {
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
    };
    for (const auto& [first, last] : runs) {
        const size_t at = w.text.find(markText, from);
        if (at == std::string::npos)
            throw TXlsxError("Sheet [" + sheetName(sheet) + "] could not be written.");
        out.append(w.text, from, at - from);
        from = at + markText.size();
        for (auto it = newRows.rows.lower_bound(first); it != newRows.rows.end() && it->first <= last; ++it) {
            if (it->second.empty())
                continue;
            out += "<" + pfx + "row r=\"" + std::to_string(it->first) + "\">";
            for (const NewCell& c : it->second) {
                out += "<" + pfx + "c r=\"" + CellName(it->first, c.col) + "\"";
                if (c.style > 0)
                    out += " s=\"" + std::to_string(c.style) + "\"";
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

void TXlsxTemplate::saveAs(const std::string& path) {
    prepareSave();
    std::vector<std::string> data;
    data.reserve(m_entries.size());
    for (auto& e : m_entries)
        data.push_back(m_docs.count(e.first) ? partText(e.first) : e.second);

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
            // The buffers stay alive in `data` until zip_close.
            zip_source_t* src = zip_source_buffer(za, data[i].data(), data[i].size(), 0);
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
