// What the parts of TXlsxTemplate (XlsxTemplate.cpp, XlsxStyles.cpp, XlsxInsertRows.cpp,
// XlsxSave.cpp) share: the XML flags, element and attribute lookup by local name (element names may
// carry a namespace prefix), and the part names of relationships. Used inside reports/ only.
#pragma once

#include "XlsxRefs.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace oxv::xlsx::xml {

// Text fit for a cell (control characters and broken UTF-8 replaced), as setText writes it.
std::string CellText(std::string_view in);

constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_declaration;
constexpr unsigned kSaveFlags = pugi::format_raw;

inline std::string_view localName(const pugi::xml_node& n) {
    std::string_view s = n.name();
    auto colon = s.find(':');
    return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

inline std::string prefixOf(const pugi::xml_node& n) {
    std::string_view s = n.name();
    auto colon = s.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(s.substr(0, colon + 1));
}

inline pugi::xml_node child(const pugi::xml_node& parent, std::string_view local) {
    for (auto c : parent.children())
        if (c.type() == pugi::node_element && localName(c) == local)
            return c;
    return {};
}

// Every element with this local name below node, in document order.
inline void forEachElement(const pugi::xml_node& node, std::string_view local,
                           const std::function<void(pugi::xml_node)>& fn) {
    for (auto c : node.children()) {
        if (c.type() != pugi::node_element)
            continue;
        if (localName(c) == local)
            fn(c);
        forEachElement(c, local, fn);
    }
}

// An attribute whose name may carry a namespace prefix ("r:id").
inline pugi::xml_attribute attrLocal(const pugi::xml_node& n, std::string_view local) {
    for (auto a : n.attributes()) {
        std::string_view s = a.name();
        auto colon = s.find(':');
        if ((colon == std::string_view::npos ? s : s.substr(colon + 1)) == local)
            return a;
    }
    return {};
}

inline std::string dirOf(const std::string& part) {
    auto slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

inline std::string relsOf(const std::string& part) {
    auto slash = part.rfind('/');
    std::string dir = slash == std::string::npos ? "" : part.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
    return dir + "_rels/" + file + ".rels";
}

// Resolves a relationship target against the folder of its source part ("../" and "/" allowed).
inline std::string resolveTarget(const std::string& baseDir, std::string target) {
    if (!target.empty() && target.front() == '/')
        return target.substr(1);
    std::string dir = baseDir;
    while (target.rfind("../", 0) == 0) {
        target.erase(0, 3);
        if (!dir.empty())
            dir.pop_back();
        auto slash = dir.rfind('/');
        dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
    }
    return dir + target;
}

inline std::optional<TCellRef> cellAttr(const pugi::xml_node& c) {
    return ParseCellRef(c.attribute("r").value());
}

} // namespace oxv::xlsx::xml
