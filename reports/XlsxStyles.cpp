// The highlight of cells: the styles part (created when the workbook has none), a fill of the
// highlight colour and, per style, the same style with that fill.
#include "XlsxTemplate.h"

#include "XlsxXml.h"

#include <pugixml.hpp>

#include <string>

namespace oxv::xlsx {

using namespace xml;

// Finds the styles part through the workbook's relationships and remembers its name, so the search
// runs only while m_stylesPart is empty. If several relationships match, the last one wins. doc()
// throws when the workbook has no relationships part.
pugi::xml_node TXlsxTemplate::stylesRoot() {
    if (m_stylesPart.empty()) {
        auto rels = doc(m_workbookRels).document_element();
        for (auto rel : rels.children())
            if (std::string_view(rel.attribute("Type").value()).ends_with("/styles"))
                m_stylesPart = resolveTarget(dirOf(m_workbookPart), rel.attribute("Target").value());
        // A relationship may name a part that the archive lacks. The part is then created under
        // that name, and no second relationship is added.
        const bool present =
            !m_stylesPart.empty() &&
            std::any_of(m_entries.begin(), m_entries.end(), [&](auto& e) { return e.first == m_stylesPart; });
        if (!present) {
            // A workbook without styles (written by hand): the minimal part a spreadsheet expects.
            if (m_stylesPart.empty()) {
                m_stylesPart = dirOf(m_workbookPart) + "styles.xml";
                auto rel = rels.append_child((prefixOf(rels) + "Relationship").c_str());
                rel.append_attribute("Id").set_value("rIdOxvStyles");
                rel.append_attribute("Type").set_value(
                    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles");
                // The target is relative to the workbook's folder, so the folder is cut off again
                // and "styles.xml" remains.
                rel.append_attribute("Target").set_value(
                    m_stylesPart.substr(dirOf(m_workbookPart).size()).c_str());
            }
            m_entries.emplace_back(
                m_stylesPart,
                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
                "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
                "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
                "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
                "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
                "borderId=\"0\"/></cellStyleXfs>"
                "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
                "xfId=\"0\"/></cellXfs>"
                "</styleSheet>");
            // A package declares the content type of its parts here. PartName is absolute, hence
            // the leading slash: xl/styles.xml becomes /xl/styles.xml.
            auto types = doc("[Content_Types].xml").document_element();
            auto o = types.append_child((prefixOf(types) + "Override").c_str());
            o.append_attribute("PartName").set_value(("/" + m_stylesPart).c_str());
            o.append_attribute("ContentType")
                .set_value("application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
        }
    }
    // doc() parses the text held in m_entries, so a new part has to be added there before this
    // call.
    return doc(m_stylesPart).document_element();
}

// Returns the position in cellXfs of a copy of the given style that uses the highlight fill.
// Results are remembered per style: with five formats, 0 to 4, the first call for style 2 appends
// number 5, and later calls for 2 return 5 without touching the part.
int TXlsxTemplate::highlightedStyle(int style) {
    if (auto it = m_highlightedStyles.find(style); it != m_highlightedStyles.end())
        return it->second;
    auto root = stylesRoot();
    const std::string pfx = prefixOf(root);
    // Fills and formats are referred to by their position among the elements, so comments and
    // other nodes must not be counted.
    auto countOf = [](pugi::xml_node list) {
        int n = 0;
        for (auto c : list.children())
            if (c.type() == pugi::node_element)
                ++n;
        return n;
    };
    // A list the part lacks goes where the schema orders it.
    auto list = [&](const char* local, std::initializer_list<const char*> before) {
        if (auto n = child(root, local))
            return n;
        for (const char* b : before)
            if (auto next = child(root, b))
                return root.insert_child_before((pfx + local).c_str(), next);
        return root.append_child((pfx + local).c_str());
    };
    // A negative m_highlightFill means that the fill is not made yet. It is added once and shared
    // by the highlighted styles.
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
        // Positions start at 0, so the fill just appended is the count less one: after two
        // reserved fills it gets number 2.
        m_highlightFill = countOf(fills) - 1;
        (fills.attribute("count") ? fills.attribute("count") : fills.append_attribute("count"))
            .set_value(countOf(fills));
    }
    auto xfs = list("cellXfs", {"cellStyles", "dxfs", "tableStyles", "colors", "extLst"});
    // An empty list gets a plain format, so that there is something to copy below.
    if (countOf(xfs) == 0) {
        auto xf = xfs.append_child((pfx + "xf").c_str());
        for (const char* a : {"numFmtId", "fontId", "fillId", "borderId", "xfId"})
            xf.append_attribute(a).set_value(0);
    }
    pugi::xml_node base, first;
    int k = 0;
    for (auto c : xfs.children()) {
        if (c.type() != pugi::node_element)
            continue;
        if (!first)
            first = c;
        // k counts elements only, so it matches the numbering that cells use in their "s". A style
        // past the end leaves base empty, and the first format is copied instead: style 9 of 3
        // formats falls back to format 0.
        if (k++ == style) {
            base = c;
            break;
        }
    }
    if (!base)
        base = first;
    // The copy keeps the number format, font, border and alignment of the base. It goes to the end
    // because an insertion further up would shift the numbers that existing cells already hold.
    auto xf = xfs.append_copy(base);
    (xf.attribute("fillId") ? xf.attribute("fillId") : xf.append_attribute("fillId"))
        .set_value(m_highlightFill);
    (xf.attribute("applyFill") ? xf.attribute("applyFill") : xf.append_attribute("applyFill")).set_value(1);
    const int index = countOf(xfs) - 1;
    (xfs.attribute("count") ? xfs.attribute("count") : xfs.append_attribute("count")).set_value(countOf(xfs));
    m_highlightedStyles[style] = index;
    return index;
}

// Changes only a cell that already exists, so the value has to be written first. Rows of the
// template are changed in the XML, other rows in m_newRows. Rows registered by setTableRows are in
// neither place and stay as they are.
void TXlsxTemplate::highlightCell(int sheet, TCellRef cell) {
    if (!rowIndex(sheet).count(cell.row)) {
        auto found = m_newRows.find(sheet);
        if (found == m_newRows.end())
            return;
        auto row = found->second.rows.find(cell.row);
        if (row == found->second.rows.end())
            return;
        for (NewCell& c : row->second)
            if (c.col == cell.col) {
                c.style = highlightedStyle(c.style);
                return;
            }
        return;
    }
    // Looked up without creating it; a cell with no content is not highlighted.
    auto c = cellNode(sheet, cell, false);
    if (!c || !c.first_child())
        return;
    // A cell without "s" has style 0.
    const int style = highlightedStyle(c.attribute("s").as_int(0));
    (c.attribute("s") ? c.attribute("s") : c.append_attribute("s")).set_value(style);
}

} // namespace oxv::xlsx
