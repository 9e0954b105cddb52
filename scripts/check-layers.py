#!/usr/bin/env python3
"""Checks that includes and links follow the layers of scripts/layers.txt.

  scripts/check-layers.py [--root DIR] [--table FILE]

The table says, per folder, which folders its code may use. Checked:
  - every #include "X.h" in a folder's sources, resolved to the folder that holds X.h (the including
    file's own folder first, then every project folder);
  - every target_link_libraries() between the project's own targets (folder of the linking target
    against folder of the linked one);
  - the visibility of a link between two libraries: PUBLIC (or INTERFACE) exactly where a public
    header of the linking library includes a header of the linked one; a public header is one that a
    file outside its library includes (another folder, a test, a program), or that a public header
    includes;
  - every folder the build reaches (add_subdirectory) that has sources or targets has a table line.
Prints one line per fault ("file:line: what: rule") and exits with 1 when there is any, 0 otherwise.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".cpp.in", ".h.in")
HEADER_SUFFIXES = (".h", ".hpp", ".h.in")
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE", "LINK_INTERFACE_LIBRARIES"}
ANY = "*"


class Fault(Exception):
    pass


def read_table(path):
    """{folder: set of folders it may use, or {ANY}}, and the line of each entry."""
    rules, lines = {}, {}
    with open(path, encoding="utf-8") as f:
        for nr, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            if ":" not in line:
                raise Fault(f"{path}:{nr}: expected 'folder: folders it may use'")
            name, deps = line.split(":", 1)
            name = name.strip().strip("/")
            if name in rules:
                raise Fault(f"{path}:{nr}: {name} has a line already (line {lines[name]})")
            rules[name] = set(d.strip("/") for d in deps.split())
            lines[name] = nr
    for name, deps in rules.items():
        for d in deps - {ANY}:
            if d not in rules:
                raise Fault(f"{path}:{lines[name]}: {name} may use '{d}', which has no line of its own")
    return rules, lines


def layer_of(rel_path, rules):
    """The most specific table folder holding rel_path (a path relative to the root), or None."""
    best = None
    for name in rules:
        if rel_path == name or rel_path.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best


def strip_cmake_comments(text):
    out = []
    for line in text.splitlines():
        # A '#' inside a quoted string stays (generator expressions, definitions).
        in_quote, cut = False, len(line)
        for i, ch in enumerate(line):
            if ch == '"':
                in_quote = not in_quote
            elif ch == "#" and not in_quote:
                cut = i
                break
        out.append(line[:cut])
    return "\n".join(out)


def cmake_calls(text, command):
    """(line, arguments) of every call of command in the text (comments already stripped)."""
    for m in re.finditer(r"(?<![\w$])" + command + r"\s*\(", text, re.IGNORECASE):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            if text[i] == "(":
                depth += 1
            elif text[i] == ")":
                depth -= 1
            i += 1
        args = text[m.end():i - 1]
        yield text.count("\n", 0, m.start()) + 1, re.findall(r'"[^"]*"|[^\s"]+', args)


def build_folders(root):
    """The folders the build reaches from the root CMakeLists.txt, relative to the root ("" for it)."""
    found, todo = [], [""]
    while todo:
        rel = todo.pop()
        path = os.path.join(root, rel, "CMakeLists.txt")
        if not os.path.isfile(path):
            continue
        found.append(rel)
        text = strip_cmake_comments(open(path, encoding="utf-8").read())
        for _, args in cmake_calls(text, "add_subdirectory"):
            if args:
                sub = os.path.normpath(os.path.join(rel, args[0].strip('"'))).replace(os.sep, "/")
                todo.append(sub)
    return sorted(found)


def source_files(root, folders):
    """Every source file under the build's folders. A subfolder with a CMakeLists.txt of its own is
    walked as its own folder when the build reaches it, and left out when not (a tree of its own, such
    as a test's fixture)."""
    files = []
    for rel in folders:
        if rel == "":
            continue
        base = os.path.join(root, rel)
        for dirpath, dirnames, filenames in os.walk(base):
            sub = os.path.relpath(dirpath, root).replace(os.sep, "/")
            if sub != rel and os.path.isfile(os.path.join(dirpath, "CMakeLists.txt")):
                dirnames[:] = []
                continue
            dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
            for n in sorted(filenames):
                if n.endswith(SOURCE_SUFFIXES):
                    files.append(f"{sub}/{n}")
    return files


INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def includes_of(root, rel):
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        for nr, line in enumerate(f, 1):
            m = INCLUDE_RE.match(line)
            if m:
                yield nr, m.group(1)


def resolve_include(root, rel, name, include_dirs):
    """The project file an include names (relative to the root), None for anything else."""
    own = os.path.normpath(os.path.join(os.path.dirname(rel), name)).replace(os.sep, "/")
    if os.path.isfile(os.path.join(root, own)):
        return own
    hits = []
    for d in include_dirs:
        cand = os.path.normpath(os.path.join(d, name)).replace(os.sep, "/")
        if os.path.isfile(os.path.join(root, cand)):
            hits.append(cand)
    if len(hits) > 1:
        raise Fault(f"{rel}: #include \"{name}\" names {len(hits)} project files ({', '.join(hits)}): "
                    "give one of them another name")
    return hits[0] if hits else None


def allowed(rules, src_layer, dst_layer):
    deps = rules[src_layer]
    return src_layer == dst_layer or ANY in deps or dst_layer in deps


def rule_text(table, layer):
    path, rules, lines = table
    deps = sorted(rules[layer])
    where = f" ({path}:{lines[layer]})"
    if ANY in deps:
        return f"{layer} may use every folder" + where
    return f"{layer} may use " + (", ".join(deps) if deps else "nothing outside itself") + where


def read_targets(root, folders):
    """Targets defined by the build and the link calls: ({name: (folder, kind, sources, file, line)},
    [(cmake file, line, target, visibility, linked name)])."""
    targets, links = {}, []
    for rel in folders:
        path = os.path.join(rel, "CMakeLists.txt") if rel else "CMakeLists.txt"
        text = strip_cmake_comments(open(os.path.join(root, path), encoding="utf-8").read())
        for command, kind in (("add_library", "library"), ("add_executable", "executable"),
                              ("oxv_add_gtest", "executable")):
            for line, args in cmake_calls(text, command):
                if not args or args[0].startswith("$"):
                    continue
                name = args[0]
                if "IMPORTED" in args or "ALIAS" in args:
                    continue
                sources = [a for a in args[1:] if a.endswith(SOURCE_SUFFIXES) and "$" not in a]
                targets[name] = (rel, kind, [f"{rel}/{s}" if rel else s for s in sources], path, line)
        for line, args in cmake_calls(text, "target_link_libraries"):
            if not args:
                continue
            visibility = "PUBLIC"  # the plain signature passes everything on
            for a in args[1:]:
                if a in LINK_KEYWORDS:
                    visibility = {"LINK_PUBLIC": "PUBLIC", "LINK_PRIVATE": "PRIVATE"}.get(a, a)
                    if visibility == "LINK_INTERFACE_LIBRARIES":
                        visibility = "INTERFACE"
                    continue
                links.append((path, line, args[0], visibility, a))
    return targets, links


def check(root, table_path):
    rules, lines = read_table(table_path)
    table = (os.path.relpath(table_path, root), rules, lines)
    faults = []
    folders = build_folders(root)
    files = source_files(root, folders)
    targets, links = read_targets(root, folders)

    # Every built folder with sources or targets belongs to a layer.
    has_code = {f.rsplit("/", 1)[0] for f in files}
    has_code |= {t[0] for t in targets.values()}
    for rel in folders:
        if rel and any(c == rel or c.startswith(rel + "/") for c in has_code) and layer_of(rel, rules) is None:
            faults.append(f"{rel}/CMakeLists.txt:1: folder {rel} is built but has no line in {table[0]}")
    include_dirs = sorted({f.rsplit("/", 1)[0] for f in files})

    # Includes: direction, and who includes what (for the link visibility below).
    included_by = {}  # header -> files that include it
    for rel in files:
        src_layer = layer_of(rel, rules)
        if src_layer is None:
            continue
        for nr, name in includes_of(root, rel):
            try:
                hit = resolve_include(root, rel, name, include_dirs)
            except Fault as e:
                faults.append(f"{rel}:{nr}: {str(e).split(': ', 1)[1]}")
                continue
            if hit is None:
                continue
            included_by.setdefault(hit, set()).add(rel)
            dst_layer = layer_of(hit, rules)
            if dst_layer is not None and not allowed(rules, src_layer, dst_layer):
                faults.append(f"{rel}:{nr}: #include \"{name}\" reaches {dst_layer}/ ({hit}): "
                              f"{rule_text(table, src_layer)}")

    # Links between the project's own targets. Targets of the root CMakeLists.txt are build settings
    # (warning flags) that every target may use.
    lib_headers, public = {}, {}
    for name, (rel, kind, sources, _, _) in targets.items():
        if kind != "library" or rel == "":
            continue
        lib_headers[name] = headers_of_library(name, targets, files)
        public[name] = public_headers(lib_headers[name], set(sources) | lib_headers[name], included_by)
    for path, line, target, visibility, linked in links:
        if target not in targets or linked not in targets:
            continue
        t_rel, t_kind = targets[target][0], targets[target][1]
        l_rel = targets[linked][0]
        if l_rel == "" or t_rel == "":
            continue
        t_layer, l_layer = layer_of(t_rel, rules), layer_of(l_rel, rules)
        if t_layer is None or l_layer is None:
            continue
        if not allowed(rules, t_layer, l_layer):
            faults.append(f"{path}:{line}: {target} ({t_layer}/) links {linked} ({l_layer}/): "
                          f"{rule_text(table, t_layer)}")
            continue
        if t_kind != "library" or target not in lib_headers or linked not in lib_headers:
            continue
        needing = sorted(h for h in public[target]
                         if any(i in lib_headers[linked] for i in direct_includes(root, h, include_dirs)))
        if visibility in ("PUBLIC", "INTERFACE") and not needing:
            faults.append(f"{path}:{line}: {target} links {linked} {visibility}, but no public header of "
                          f"{target} includes a header of {linked}: link it PRIVATE")
        elif visibility == "PRIVATE" and needing:
            faults.append(f"{path}:{line}: {target} links {linked} PRIVATE, but its public header "
                          f"{needing[0]} includes a header of {linked}: link it PUBLIC")
    return faults


_includes_cache = {}


def direct_includes(root, rel, include_dirs):
    if rel not in _includes_cache:
        hits = set()
        for _, name in includes_of(root, rel):
            try:
                hit = resolve_include(root, rel, name, include_dirs)
            except Fault:
                hit = None
            if hit:
                hits.add(hit)
        _includes_cache[rel] = hits
    return _includes_cache[rel]


def headers_of_library(name, targets, files):
    """The headers of a library: every header of its folder when it is the folder's only library,
    otherwise the headers it lists and those named like its sources."""
    rel, _, sources, _, _ = targets[name]
    headers = {f for f in files if f.rsplit("/", 1)[0] == rel and f.endswith(HEADER_SUFFIXES)}
    if sum(1 for t in targets.values() if t[0] == rel and t[1] == "library") > 1:
        stems = {os.path.splitext(s)[0] for s in sources}
        headers = {h for h in headers if os.path.splitext(h)[0] in stems or h in sources}
    return headers


def public_headers(headers, own_files, included_by):
    """Of a library's headers, those that a file not its own includes, and the ones they include."""
    public = {h for h in headers if any(u not in own_files for u in included_by.get(h, ()))}
    changed = True
    while changed:
        changed = False
        for h in headers - public:
            if any(u in public for u in included_by.get(h, ())):
                public.add(h)
                changed = True
    return public


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Checks includes and links against the layer table.")
    parser.add_argument("--root", default=os.path.dirname(here), help="the source tree (default: this one)")
    parser.add_argument("--table", help="the layer table (default: ROOT/scripts/layers.txt)")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    table = args.table or os.path.join(root, "scripts", "layers.txt")
    try:
        faults = check(root, table)
    except (Fault, OSError) as e:
        print(f"check-layers: {e}", file=sys.stderr)
        return 2
    for f in faults:
        print(f)
    if faults:
        print(f"check-layers: {len(faults)} fault(s) against {os.path.relpath(table, root)}", file=sys.stderr)
        return 1
    print(f"check-layers: includes and links follow {os.path.relpath(table, root)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
