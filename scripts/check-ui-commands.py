#!/usr/bin/env python3
"""Checks that the windows (ui/) reach the engine and the row list only through the command
interface (commands/PlantCommands.h).

  scripts/check-ui-commands.py [--root DIR]

Over every .cpp and .h of ui/ (comments and string literals left out; ui/preview/ is not checked:
its fake host stands in for the controller, the engine's side of the interface), each of these is a
fault:
  - a call of the process-wide engine state: cells(), runState(), cdm(), rows(), rowRegistry(),
    muxState(), EC71Meter(...);
  - a call of a function that changes rows or cells (the row lifecycle, the row list, the row's
    cells, the cell model's operations), e.g. StartCell(...), rows().DeleteRow(...), MapCell(...);
  - an #include of a header that gives that access: Oxvina.h, RowList.h, Lifecycle.h, RunState.h,
    RowHost.h, EngineLink.h, CdmCycle.h, WinSIO.h, MuxState.h, LockRules.h;
  - the hardware object (TOxvina), a rows lock taken by hand (TNoIoMutex, .mutex()), a const_cast of
    a row or a cell record;
  - the settings changed other than by the apply command: a field of config() assigned, config()
    bound to a non-const reference, applyConfig() or publishConfig() called.
Reads go through the views of TPlantCommands (cellRecords(), rowList() under TRowsReadScope,
rowDefinition(), deviceList()); changes are its commands. Prints one line per fault
("file:line: what: rule") and exits with 1 when there is any, 0 otherwise.
"""

import argparse
import os
import re
import sys

CHECKED = "ui"
NOT_CHECKED = ("ui/preview",)
SUFFIXES = (".cpp", ".h")

STATE_CALLS = ["cells", "runState", "cdm", "rows", "rowRegistry", "muxState"]
CHANGING_FUNCTIONS = [
    # rows/Lifecycle.h
    "StartRow", "UpdateRow", "Update", "StopRow", "StopRowByNr", "StartCell", "StopCell", "CancelCell",
    "SuspendCell", "UnSuspendCell",
    # rows/RowList.h, rows/RowFile.h
    "AddRow", "DeleteRow", "UpdateAll", "ImportFromFile", "ExportToFile", "LoadFromFile", "SaveToFile",
    "RowLoad", "RowSave",
    # rows/Row.h: a row's cells and time table
    "AddCell", "RemoveCell", "AllocRTV", "FreeRTV", "appendSlot", "fillRTV", "StoreUnsavedSlots",
    # cells/Cells.h: the cell model's operations
    "MapCell", "SetCellState", "SetCellData", "SetCellCheckData", "SetCellStart", "SetCellStop", "SetCount",
    "IncCount", "ResetHistory", "PushHistory", "HoldCell", "ContinueCell", "ClearCell", "DeactivateInDevice",
    "resetAll",
]
FORBIDDEN_HEADERS = ["Oxvina.h", "RowList.h", "Lifecycle.h", "RunState.h", "RowHost.h", "EngineLink.h",
                     "CdmCycle.h", "WinSIO.h", "MuxState.h", "LockRules.h"]

RULE = ("the windows change rows, cells and devices through TPlantCommands and read them through "
        "its views (commands/PlantCommands.h)")

# A name called as a function, not as a member of some other object (x.cells(), p->rows()).
NOT_MEMBER = r"(?<![\w.])(?<!->)"
PATTERNS = [
    (re.compile(NOT_MEMBER + r"(?:oxv::)?(" + "|".join(STATE_CALLS) + r")\s*\(\s*\)"),
     lambda m: m.group(1) + "()"),
    (re.compile(NOT_MEMBER + r"(?:oxv::)?(EC71Meter)\s*\("), lambda m: m.group(1) + "(...)"),
    (re.compile(r"(?<![\w])(" + "|".join(CHANGING_FUNCTIONS) + r")\s*\("), lambda m: m.group(1) + "(...)"),
    (re.compile(r"\bTOxvina\b"), lambda m: "TOxvina (the hardware object)"),
    (re.compile(r"\bTNoIoMutex\b"), lambda m: "TNoIoMutex"),
    (re.compile(r"(?:\.|->)mutex\s*\(\s*\)"), lambda m: "a lock taken by hand (mutex())"),
    (re.compile(r"\bconst_cast\s*<\s*(?:oxv::)?(TRow|TRowCell|TCell|TCells)\b"),
     lambda m: "const_cast<" + m.group(1) + ">"),
    (re.compile(r"(?<![\w.])(?<!->)(?:oxv::)?config\s*\(\s*\)\s*\.\s*[\w.\[\]]+\s*(?:[-+*/|&]?=)(?!=)"),
     lambda m: "a setting written (config().... =)"),
    (re.compile(r"(?<!const )(?<!\w)TConfig\s*&\s*\w+\s*=\s*(?:oxv::)?config\s*\(\s*\)"),
     lambda m: "config() as a non-const reference"),
    (re.compile(r"(?<![\w.])(?<!->)(applyConfig|publishConfig)\s*\("), lambda m: m.group(1) + "(...)"),
]
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def blank_comments_and_strings(text):
    """The text with comments and string and character literals replaced by spaces (line breaks kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            end = text.find(")" + (m.group(1) if m else "") + '"', i)
            j = n if end < 0 else end + len(m.group(1) if m else "") + 2
            out.append('"' + "".join(ch if ch == "\n" else " " for ch in text[i + 1:j - 1]) + '"')
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def check_file(root, rel):
    faults = []
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        original = f.read()
    for nr, line in enumerate(original.splitlines(), 1):
        m = INCLUDE.match(line)
        if m and os.path.basename(m.group(1)) in FORBIDDEN_HEADERS:
            faults.append(f'{rel}:{nr}: #include "{m.group(1)}": {RULE}')
    code = blank_comments_and_strings(original)
    for nr, line in enumerate(code.splitlines(), 1):
        if INCLUDE.match(line):
            continue
        for pattern, name in PATTERNS:
            for m in pattern.finditer(line):
                faults.append(f"{rel}:{nr}: {name(m)}: {RULE}")
    return faults


def sources(root):
    base = os.path.join(root, CHECKED)
    for folder, dirs, files in os.walk(base):
        rel_folder = os.path.relpath(folder, root).replace(os.sep, "/")
        dirs[:] = sorted(d for d in dirs if f"{rel_folder}/{d}" not in NOT_CHECKED)
        for name in sorted(files):
            if name.endswith(SUFFIXES):
                yield f"{rel_folder}/{name}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    if not os.path.isdir(os.path.join(root, CHECKED)):
        print(f"check-ui-commands: no {CHECKED}/ folder in {root}", file=sys.stderr)
        return 2
    faults = []
    count = 0
    for rel in sources(root):
        count += 1
        faults.extend(check_file(root, rel))
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-ui-commands: {len(faults)} fault(s) in {count} files of {CHECKED}/", file=sys.stderr)
        return 1
    print(f"check-ui-commands: the {count} files of {CHECKED}/ reach the engine and the rows through "
          "the commands")
    return 0


if __name__ == "__main__":
    sys.exit(main())
