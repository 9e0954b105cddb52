#!/usr/bin/env python3
"""The layer check (scripts/check-layers.py) on a copy of a small tree of three layers (data/fixture:
low, high over low, top over both), once as it is and once per planted fault: each fault is found,
named by its file and line and the rule it breaks, and nothing else is reported."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "scripts", "check-layers.py")
FIXTURE = os.path.join(HERE, "data", "fixture")


def append(path, text):
    return ("append", path, text)


def replace(path, old, new):
    return ("replace", path, old, new)


def write(path, text):
    return ("write", path, text)


# name, edits of the fixture, exit status, the fault lines expected (regular expressions, all of them
# and nothing else on standard output).
CASES = [
    ("treeAsItIs_passes", [], 0, []),
    ("lowIncludesHigh_wrongInclude",
     [replace("low/Low.cpp", '#include <string>', '#include "High.h"')], 1,
     [r'^low/Low\.cpp:3: #include "High\.h" reaches high/ \(high/High\.h\): low may use nothing outside '
      r'itself \(layers\.txt:2\)$']),
    ("includeByRelativePath_isResolvedToItsFolder",
     [replace("low/Low.cpp", '#include <string>', '#include "../top/Top.h"')], 1,
     [r'^low/Low\.cpp:3: #include "\.\./top/Top\.h" reaches top/ \(top/Top\.h\): low may use nothing']),
    ("includeFromAHeader_wrongInclude",
     [replace("high/High.h", '#include "Low.h"', '#include "Low.h"\n#include "Top.h"')], 1,
     [r'^high/High\.h:4: #include "Top\.h" reaches top/ \(top/Top\.h\): high may use low \(layers\.txt:3\)$']),
    ("lowLinksHigh_wrongLink",
     [append("low/CMakeLists.txt", "target_link_libraries(fx_low PRIVATE fx_high)\n")], 1,
     [r'^low/CMakeLists\.txt:3: fx_low \(low/\) links fx_high \(high/\): low may use nothing outside itself']),
    ("linkInACallOverSeveralLines_wrongLink",
     [append("high/CMakeLists.txt", "target_link_libraries(fx_high\n  PRIVATE\n    fx_top)\n")], 1,
     [r'^high/CMakeLists\.txt:3: fx_high \(high/\) links fx_top \(top/\): high may use low']),
    ("commentedOutLink_isNoLink",
     [append("low/CMakeLists.txt", "# target_link_libraries(fx_low PRIVATE fx_high)\n")], 0, []),
    ("publicLinkNoHeaderNeeds_mustBePrivate",
     [replace("top/CMakeLists.txt", "PRIVATE fx_high fx_flags", "PUBLIC fx_high PRIVATE fx_flags")], 1,
     [r'^top/CMakeLists\.txt:2: fx_top links fx_high PUBLIC, but no public header of fx_top includes a '
      r'header of fx_high: link it PRIVATE$']),
    ("privateLinkAPublicHeaderNeeds_mustBePublic",
     [replace("high/CMakeLists.txt", "PUBLIC fx_low PRIVATE fx_flags", "PRIVATE fx_low fx_flags")], 1,
     [r'^high/CMakeLists\.txt:2: fx_high links fx_low PRIVATE, but its public header high/High\.h includes a '
      r'header of fx_low: link it PUBLIC$']),
    ("headerOnlyItsOwnLibraryIncludes_isNoPublicHeader",
     [write("top/Detail.h", '#pragma once\n\n#include "High.h"\n'),
      replace("top/Top.cpp", '#include "High.h"', '#include "Detail.h"')], 0, []),
    ("builtFolderWithoutALine_isNamed",
     [append("CMakeLists.txt", "add_subdirectory(extra)\n"),
      write("extra/CMakeLists.txt", "add_library(fx_extra STATIC Extra.cpp)\n"),
      write("extra/Extra.cpp", "int extra() { return 0; }\n")], 1,
     [r'^extra/CMakeLists\.txt:1: folder extra is built but has no line in layers\.txt$']),
    ("fixtureTreeInsideAFolder_isLeftOut",
     [write("low/data/tree/CMakeLists.txt", "add_library(other STATIC Other.cpp)\n"),
      write("low/data/tree/Other.cpp", '#include "Top.h"\n')], 0, []),
    ("sameHeaderNameInTwoFolders_isNamed",
     [write("low/Main.h", "#pragma once\n"), write("top/Main.h", "#pragma once\n"),
      write("high/Use.cpp", '#include "Main.h"\n')], 1,
     [r'^high/Use\.cpp:1: #include "Main\.h" names 2 project files \(low/Main\.h, top/Main\.h\): give one of '
      r'them another name$']),
]


class LayerCheckTest(unittest.TestCase):
    def run_check(self, edits, table="layers.txt"):
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, "tree")
            shutil.copytree(FIXTURE, root)
            for edit in edits:
                path = os.path.join(root, edit[1])
                if edit[0] == "write":
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(edit[2])
                elif edit[0] == "append":
                    with open(path, "a", encoding="utf-8") as f:
                        f.write(edit[2])
                else:
                    with open(path, encoding="utf-8") as f:
                        text = f.read()
                    self.assertIn(edit[2], text, f"the fixture changed: {edit[1]} lacks {edit[2]!r}")
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(text.replace(edit[2], edit[3], 1))
            result = subprocess.run([sys.executable, CHECK, "--root", root, "--table", os.path.join(root, table)],
                                    capture_output=True, text=True)
            return result

    def test_cases(self):
        for name, edits, status, expected in CASES:
            with self.subTest(name):
                result = self.run_check(edits)
                lines = result.stdout.splitlines()
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                if status == 0:
                    self.assertEqual(len(lines), 1, result.stdout)
                    self.assertIn("includes and links follow", lines[0])
                    continue
                self.assertEqual(len(lines), len(expected), result.stdout)
                for pattern in expected:
                    self.assertTrue(any(re.search(pattern, line) for line in lines),
                                    f"no line matches {pattern}:\n{result.stdout}")
                self.assertIn(f"{len(expected)} fault(s)", result.stderr)

    def test_tableNamingAnUnknownFolder_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            table = os.path.join(tmp, "layers.txt")
            with open(table, "w", encoding="utf-8") as f:
                f.write("low:\nhigh: low middle\n")
            result = subprocess.run([sys.executable, CHECK, "--root", FIXTURE, "--table", table],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 2)
            self.assertRegex(result.stderr, r"layers\.txt:2: high may use 'middle', which has no line of its own")


if __name__ == "__main__":
    unittest.main(verbosity=2)
