#!/usr/bin/env python3
"""Fails when a function of the given C++ sources is longer than the limit.

    scripts/check-function-length.py [--max LINES] FILE_OR_FOLDER...

A function is a brace block at namespace or class level whose opening brace follows a parameter
list (lambdas, loops and blocks inside a function count towards it). Its length runs from the line
of its opening brace to the line of its closing brace. Prints one line per function over the limit
(file:line: name, length) and exits 1 when there is one.
"""
import argparse
import os
import re
import sys

SCOPE = re.compile(r"\b(namespace|class|struct|union|enum)\b[^;()]*$")
CONTROL = re.compile(r"\b(if|for|while|switch|catch|do|else)\b")


def strip(text):
    """Comments and string/char literals blanked, line breaks kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            end = text.find(")" + (m.group(1) if m else "") + '"', i)
            end = n if end < 0 else end + len(m.group(1) if m else "") + 2
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def functions(path):
    text = strip(open(path, encoding="utf-8", errors="replace").read())
    stack = []  # (kind, start line, head)
    line = 1
    head_start = 0
    for i, c in enumerate(text):
        if c == "\n":
            line += 1
        elif c == "{":
            head = text[head_start:i]
            enclosing_is_scope = all(kind == "scope" for kind, _, _ in stack)
            if SCOPE.search(head.split(";")[-1]) or not enclosing_is_scope:
                kind = "scope" if SCOPE.search(head.split(";")[-1]) and enclosing_is_scope else "block"
            else:
                last = head.split(";")[-1].split("}")[-1]
                looks_like_function = re.search(r"\)\s*[\w\s:&*<>,()\[\]\->=]*$", last) and not CONTROL.search(
                    last.split("(")[0] if "(" in last else last)
                kind = "function" if looks_like_function else "block"
            name = ""
            if kind == "function":
                m = re.search(r"([~\w:]+)\s*\(", head.split(";")[-1].split("}")[-1])
                name = m.group(1) if m else "?"
            stack.append((kind, line, name))
            head_start = i + 1
        elif c == "}":
            if stack:
                kind, start, name = stack.pop()
                if kind == "function":
                    yield name, start, line - start + 1
            head_start = i + 1
        elif c == ";":
            pass


def sources(args):
    for a in args:
        if os.path.isdir(a):
            for root, _, files in os.walk(a):
                for f in sorted(files):
                    if f.endswith((".cpp", ".h")):
                        yield os.path.join(root, f)
        else:
            yield a


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--max", type=int, default=80)
    p.add_argument("paths", nargs="+")
    a = p.parse_args()
    long_ones = []
    for path in sources(a.paths):
        for name, start, length in functions(path):
            if length > a.max:
                long_ones.append((path, start, name, length))
    for path, start, name, length in long_ones:
        print(f"{path}:{start}: {name} has {length} lines (at most {a.max})")
    if long_ones:
        return 1
    print(f"every function has at most {a.max} lines")
    return 0


if __name__ == "__main__":
    sys.exit(main())
