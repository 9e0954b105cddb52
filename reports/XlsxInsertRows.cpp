// Inserting rows into a sheet: shared formulas expanded first, then everything below the
// insertion point moved down (rows, cells, formulas on every sheet, merged cells, defined names,
// conditional formats, tables, drawing anchors, ...).
#include "XlsxTemplate.h"

#include "XlsxXml.h"

#include <pugixml.hpp>

#include <string>
#include <vector>

namespace oxv::xlsx {

using namespace xml;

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
        if (std::string_view(f.attribute("t").value()) != "shared")
            return;
        shared.push_back(f);
        if (f.attribute("ref") && *f.text().get()) {
            auto at = cellAttr(f.parent());
            if (at)
                masters[f.attribute("si").value()] = {f.text().get(), *at};
        }
    });
    for (auto f : shared) {
        auto m = masters.find(f.attribute("si").value());
        auto at = cellAttr(f.parent());
        if (m != masters.end() && at && !*f.text().get())
            f.text().set(
                TranslateFormula(m->second.text, at->row - m->second.at.row, at->col - m->second.at.col)
                    .c_str());
        f.remove_attribute("t");
        f.remove_attribute("ref");
        f.remove_attribute("si");
    }
}

void TXlsxTemplate::insertRows(int sheet, int at, int count) {
    if (count <= 0)
        return;
    if (at < 1)
        throw TXlsxError("Rows cannot be inserted before row " + std::to_string(at) + ".");
    if (m_tables.count(sheet))
        throw TXlsxError("Rows cannot be inserted into sheet [" + sheetName(sheet) +
                         "] once a table is set for its save.");
    auto root = sheetRoot(sheet);
    TRowInsert ins{sheetName(sheet), at, count};
    m_rowIndex.clear();
    if (auto nr = m_newRows.find(sheet); nr != m_newRows.end()) {
        std::map<int, std::vector<NewCell>> moved;
        for (auto& [r, cells] : nr->second.rows) {
            if (r >= at && r + count > kMaxRow)
                throw TXlsxError("Inserting rows would push cells off sheet [" + ins.sheet + "].");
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
                if (*f.text().get())
                    f.text().set(ShiftFormulaRows(f.text().get(), own, ins).c_str());
                if (s == sheet && f.attribute("ref"))
                    f.attribute("ref").set_value(ShiftRefList(f.attribute("ref").value(), ins).c_str());
            });
    }

    // The rows themselves.
    auto data = child(root, "sheetData");
    pugi::xml_node above; // the last row before the insertion point
    for (auto r : data.children()) {
        if (localName(r) != "row")
            continue;
        int rn = r.attribute("r").as_int();
        if (rn < at) {
            above = r;
            continue;
        }
        if (rn > kMaxRow - count) // also a row number beyond the sheet in a damaged template
            throw TXlsxError("Inserting rows would push cells off sheet [" + ins.sheet + "].");
        r.attribute("r").set_value(rn + count);
        for (auto c : r.children()) {
            auto ref = cellAttr(c);
            if (ref)
                c.attribute("r").set_value(CellName(ref->row + count, ref->col).c_str());
        }
    }
    // New rows take the formats of the row above, as a spreadsheet's own insertion does.
    if (above && above.attribute("r").as_int() == at - 1) {
        pugi::xml_node prev = above;
        for (int k = 0; k < count; ++k) {
            auto nr = data.insert_child_after(above.name(), prev);
            for (auto a : above.attributes())
                nr.append_attribute(a.name()).set_value(a.value());
            nr.attribute("r").set_value(at + k);
            for (auto c : above.children()) {
                if (localName(c) != "c" || !c.attribute("s"))
                    continue;
                auto ref = cellAttr(c);
                if (!ref)
                    continue;
                auto nc = nr.append_child(c.name());
                nc.append_attribute("r").set_value(CellName(at + k, ref->col).c_str());
                nc.append_attribute("s").set_value(c.attribute("s").value());
            }
            prev = nr;
        }
    }

    // Ranges of the sheet.
    auto shiftAttr = [&](pugi::xml_node n, const char* attr) {
        if (auto a = n.attribute(attr))
            a.set_value(ShiftRefList(a.value(), ins).c_str());
    };
    if (auto dim = child(root, "dimension"))
        shiftAttr(dim, "ref");
    for (const char* local : {"mergeCell", "hyperlink", "autoFilter"})
        forEachElement(root, local, [&](pugi::xml_node n) { shiftAttr(n, "ref"); });
    for (const char* local : {"conditionalFormatting", "dataValidation", "selection", "protectedRange"})
        forEachElement(root, local, [&](pugi::xml_node n) { shiftAttr(n, "sqref"); });
    forEachElement(root, "selection", [&](pugi::xml_node n) { shiftAttr(n, "activeCell"); });
    // Newer conditional formats keep their ranges as element text (extLst "xm:sqref").
    forEachElement(root, "sqref",
                   [&](pugi::xml_node n) { n.text().set(ShiftRefList(n.text().get(), ins).c_str()); });
    // Page breaks lie below the row they name.
    forEachElement(root, "rowBreaks", [&](pugi::xml_node breaks) {
        for (auto brk : breaks.children())
            if (brk.attribute("id").as_int() >= at)
                brk.attribute("id").set_value(brk.attribute("id").as_int() + count);
    });

    // Table objects and drawing anchors of the sheet, found through its relationships.
    const std::string sheetPart = m_sheets[static_cast<size_t>(sheet)].part;
    const std::string sheetRels = relsOf(sheetPart);
    if (std::any_of(m_entries.begin(), m_entries.end(), [&](auto& e) { return e.first == sheetRels; })) {
        std::vector<std::pair<std::string, std::string>> linked; // type, part
        for (auto rel : doc(sheetRels).document_element().children()) {
            if (std::string_view(rel.attribute("TargetMode").value()) == "External")
                continue;
            std::string_view type = rel.attribute("Type").value();
            auto slash = type.rfind('/');
            linked.emplace_back(std::string(type.substr(slash == std::string_view::npos ? 0 : slash + 1)),
                                resolveTarget(dirOf(sheetPart), rel.attribute("Target").value()));
        }
        auto exists = [&](const std::string& part) {
            return std::any_of(m_entries.begin(), m_entries.end(), [&](auto& e) { return e.first == part; });
        };
        for (auto& [type, part] : linked) {
            if (!exists(part))
                continue;
            if (type == "table") {
                auto table = doc(part).document_element();
                shiftAttr(table, "ref");
                forEachElement(table, "autoFilter", [&](pugi::xml_node n) { shiftAttr(n, "ref"); });
            } else if (type == "drawing") {
                // Anchors count rows from 0: row index at - 1 is the first one that moves.
                forEachElement(doc(part).document_element(), "from", [&](pugi::xml_node from) {
                    auto to = from.next_sibling();
                    while (to && localName(to) != "to")
                        to = to.next_sibling();
                    auto fromRow = child(from, "row");
                    auto toRow = to ? child(to, "row") : pugi::xml_node();
                    if (fromRow && fromRow.text().as_int() >= at - 1)
                        fromRow.text().set(fromRow.text().as_int() + count);
                    if (toRow && toRow.text().as_int() >= at - 1)
                        toRow.text().set(toRow.text().as_int() + count);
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
        if (e.first.find("charts/chart") != std::string::npos && e.first.ends_with(".xml"))
            charts.push_back(e.first);
    for (auto& part : charts)
        forEachElement(doc(part).document_element(), "f", [&](pugi::xml_node f) {
            f.text().set(ShiftFormulaRows(f.text().get(), "", ins).c_str());
        });
}

} // namespace oxv::xlsx
