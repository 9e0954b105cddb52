/*
 * Writes small .xlsx packages from XML text and reads single parts or cells back without a
 * spreadsheet library, so that tests see what is stored and not what a library makes of it.
 * WriteMiniXlsx composes the parts and hands them to WriteZip. In the other direction
 * ReadStoredCell fetches the sheet, the shared strings and the styles through ZipPart and follows
 * the indexes between them. Each function opens the archive anew, and no state is kept between
 * calls. The readers report a file that cannot be opened through an empty or false result, while
 * WriteZip throws.
 */
#include "MiniXlsx.h"

#include <pugixml.hpp>
#include <zip.h>

#include <stdexcept>

namespace oxv::test {

// Names and inner XML are inserted as they are, so the caller must pass text that is already
// escaped and well formed.
void WriteMiniXlsx(const std::string& path, const std::vector<MiniSheet>& sheets,
                   const std::string& definedNames, bool withCalcChain, const std::string& prefix) {
    // With the prefix "x" the elements begin with "x:" and the namespace is declared as xmlns:x;
    // without one it is the default namespace and the names stay bare.
    const std::string px = prefix.empty() ? "" : prefix + ":";
    const std::string xmlns = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::string pkg = "http://schemas.openxmlformats.org/package/2006/relationships";
    std::vector<std::pair<std::string, std::string>> parts;
    std::string types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    std::string wbSheets, wbRels;
    for (size_t i = 0; i < sheets.size(); ++i) {
        // One number ties the sheet's entries together: the first sheet is sheet1.xml, sheetId 1
        // and rId1. The id in the workbook and the one in its relationships must agree, or the
        // sheet is not found.
        std::string n = std::to_string(i + 1);
        types +=
            "<Override PartName=\"/xl/worksheets/sheet" + n +
            ".xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
        wbSheets +=
            "<" + px + "sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        wbRels += "<Relationship Id=\"rId" + n + "\" Type=\"" + rns +
                  "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        parts.emplace_back("xl/worksheets/sheet" + n + ".xml",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<" + px +
                               "worksheet " + xmlns + "=\"" + ns + "\" xmlns:r=\"" + rns + "\">" +
                               sheets[i].before + "<" + px + "sheetData>" + sheets[i].sheetData + "</" + px +
                               "sheetData>" + sheets[i].after + "</" + px + "worksheet>");
    }
    if (withCalcChain) {
        types +=
            "<Override PartName=\"/xl/calcChain.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/>";
        // rId99 lies outside the sheets' ids as long as there are fewer than 99 sheets.
        wbRels += "<Relationship Id=\"rId99\" Type=\"" + rns + "/calcChain\" Target=\"calcChain.xml\"/>";
        parts.emplace_back(
            "xl/calcChain.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<calcChain xmlns=\"" + ns +
                "\"><c r=\"A1\" i=\"1\"/></calcChain>");
    }
    types += "</Types>";
    // The content types are complete only after the sheets and the calculation chain have been
    // added, yet they go first in the archive; the package relationships follow at position 1.
    parts.insert(parts.begin(), {"[Content_Types].xml", types});
    parts.insert(parts.begin() + 1,
                 {"_rels/.rels",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships xmlns=\"" +
                      pkg + "\"><Relationship Id=\"rId1\" Type=\"" + rns +
                      "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"});
    // The definedNames element comes after the sheets, as the schema orders them, and is left out
    // entirely when there are no names.
    parts.emplace_back(
        "xl/workbook.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<" + px + "workbook " + xmlns +
            "=\"" + ns + "\" xmlns:r=\"" + rns + "\"><" + px + "sheets>" + wbSheets + "</" + px + "sheets>" +
            (definedNames.empty() ? ""
                                  : "<" + px + "definedNames>" + definedNames + "</" + px + "definedNames>") +
            "</" + px + "workbook>");
    parts.emplace_back(
        "xl/_rels/workbook.xml.rels",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships xmlns=\"" + pkg +
            "\">" + wbRels + "</Relationships>");

    WriteZip(path, parts);
}

// Replaces an existing file at `path`. When a name occurs twice in the list, the later text
// replaces the earlier one.
void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& parts) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za)
        throw std::runtime_error("cannot create " + path);
    for (auto& [name, text] : parts) {
        // The last argument 0 leaves the buffer with the caller, and libzip does not copy it. The
        // bytes are read only in zip_close, so `parts` must stay unchanged until then.
        zip_source_t* src = zip_source_buffer(za, text.data(), text.size(), 0);
        zip_file_add(za, name.c_str(), src, ZIP_FL_OVERWRITE);
    }
    if (zip_close(za) != 0)
        throw std::runtime_error("cannot write " + path);
}

std::vector<std::pair<std::string, std::string>> ZipParts(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> parts;
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!za)
        return parts;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0)
            continue;
        // `st.size` is the uncompressed size, and zip_fread delivers unpacked bytes, so the buffer
        // fits the whole part.
        std::string data(st.size, '\0');
        if (zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0)) {
            zip_fread(f, data.data(), st.size);
            zip_fclose(f);
        }
        parts.emplace_back(st.name, std::move(data));
    }
    // Closes the archive without writing, which is all that a reader needs.
    zip_discard(za);
    return parts;
}

// An empty result can mean an archive that does not open, a missing part or a part without
// content; ZipHasPart tells the last two apart.
std::string ZipPart(const std::string& path, const std::string& part) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!za)
        return {};
    std::string data;
    zip_stat_t st;
    if (zip_stat(za, part.c_str(), 0, &st) == 0) {
        if (zip_file_t* f = zip_fopen(za, part.c_str(), 0)) {
            data.resize(st.size);
            zip_fread(f, data.data(), st.size);
            zip_fclose(f);
        }
    }
    zip_discard(za);
    return data;
}

bool ZipHasPart(const std::string& path, const std::string& part) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!za)
        return false;
    bool has = zip_name_locate(za, part.c_str(), 0) >= 0;
    zip_discard(za);
    return has;
}

namespace {

// Drops a namespace prefix, so "x:sheetData" and "sheetData" compare equal. The view points into
// the document's own text and is valid only while the document lives.
std::string_view local(const pugi::xml_node& n) {
    std::string_view s = n.name();
    const auto colon = s.find(':');
    return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

// Gives a null node when nothing matches. pugixml lets a null node be queried further and answers
// with empty values, so the lookups below can be chained without checks.
pugi::xml_node childNamed(const pugi::xml_node& parent, std::string_view name) {
    for (auto c : parent.children())
        if (c.type() == pugi::node_element && local(c) == name)
            return c;
    return {};
}

// Counts from 0 and counts elements only: the type is tested first, so white space or comments
// between elements do not use up `n`. An index beyond the end, or a negative one, gives a null
// node.
pugi::xml_node nthChild(const pugi::xml_node& parent, int n) {
    for (auto c : parent.children())
        if (c.type() == pugi::node_element && n-- == 0)
            return c;
    return {};
}

} // namespace

StoredCell ReadStoredCell(const std::string& xlsx, const std::string& sheetPart, const std::string& ref) {
    StoredCell out;
    pugi::xml_document sheet;
    const std::string text = ZipPart(xlsx, sheetPart);
    // Empty text does not parse either, so a missing workbook or sheet part ends here with `found`
    // false.
    if (!sheet.load_buffer(text.data(), text.size()))
        return out;
    pugi::xml_node cell;
    for (auto row : childNamed(sheet.document_element(), "sheetData").children())
        for (auto c : row.children())
            if (local(c) == "c" && std::string(c.attribute("r").value()) == ref)
                cell = c;
    if (!cell)
        return out;
    out.found = true;
    out.type = cell.attribute("t").value();
    // Numbers and shared strings keep their content in "v"; an inline string has it in "is", in a
    // "t" below.
    if (auto v = childNamed(cell, "v"))
        out.value = v.text().get();
    if (auto is = childNamed(cell, "is"))
        out.value = childNamed(is, "t").text().get();
    // For a shared string the stored value is an index from 0: "3" means the fourth entry.
    // Formatted text is split over several "t" elements, which are joined in document order;
    // local-name() matches them with or without a prefix.
    if (out.type == "s") {
        pugi::xml_document strings;
        const std::string st = ZipPart(xlsx, "xl/sharedStrings.xml");
        if (strings.load_buffer(st.data(), st.size())) {
            auto si = nthChild(strings.document_element(), std::stoi(out.value));
            out.value.clear();
            for (auto t : si.select_nodes(".//*[local-name()='t']"))
                out.value += t.node().text().get();
        }
    }
    pugi::xml_document styles;
    const std::string sty = ZipPart(xlsx, "xl/styles.xml");
    if (!styles.load_buffer(sty.data(), sty.size()))
        return out;
    // The fill is reached through two indexes from 0. A cell with s="5" uses the sixth entry of
    // cellXfs; if that has fillId="2", the third fill applies. A missing attribute counts as 0.
    auto xf = nthChild(childNamed(styles.document_element(), "cellXfs"), cell.attribute("s").as_int(0));
    auto fill = nthChild(childNamed(styles.document_element(), "fills"), xf.attribute("fillId").as_int(0));
    auto pattern = childNamed(fill, "patternFill");
    // Other patterns leave `fill` empty, and so does a solid fill whose colour is not given as an
    // rgb attribute.
    if (std::string(pattern.attribute("patternType").value()) == "solid")
        out.fill = childNamed(pattern, "fgColor").attribute("rgb").value();
    return out;
}

} // namespace oxv::test
