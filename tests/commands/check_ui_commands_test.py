#!/usr/bin/env python3
"""The check that the windows reach the engine only through the commands (scripts/check-ui-commands.py)
on a copy of the real ui/ folder: as it is it passes; each planted violation is found and named by
its file, line and what it calls, and nothing else is reported; comments, strings, members of other
objects and the preview's fake host are no violation."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
CHECK = os.path.join(SOURCE, "scripts", "check-ui-commands.py")

PLANTED_IN = "ui/CellsGrid.cpp"

# name, the lines appended to ui/CellsGrid.cpp (or (file, lines)), the faults expected on them as
# (line of the planted text counted from 1, what the fault names); none: the check passes.
CASES = [
    ("cellRecordWritten", ["void planted() { oxv::cells()[1].Owner = 3; }"], [(1, r"cells\(\)")]),
    ("runStateWritten", ["void planted() { runState().running = false; }"], [(1, r"runState\(\)")]),
    ("cdmPortUsed", ["void planted() { cdm().hWinSIO.load(); }"], [(1, r"cdm\(\)")]),
    ("meterUsed", ["void planted() { EC71Meter(1).calValue = {}; }"], [(1, r"EC71Meter\(\.\.\.\)")]),
    ("rowsLockTakenByHand", ["void planted() {", "    std::lock_guard lock(rows().mutex());", "}"],
     [(2, r"rows\(\)"), (2, r"a lock taken by hand \(mutex\(\)\)")]),
    ("rowStartedDirectly", ["void planted(TRow& row) { StartCell(row, 1, 0); }"], [(1, r"StartCell\(\.\.\.\)")]),
    ("rowDeletedThroughTheList", ["void planted(TRows& list) { list.DeleteRow(4711); }"],
     [(1, r"DeleteRow\(\.\.\.\)")]),
    ("cellMappedDirectly", ["void planted(TCells& cs) { cs.MapCell(1, 4711); }"], [(1, r"MapCell\(\.\.\.\)")]),
    ("rowListIncluded", ['#include "RowList.h"'], [(1, r'#include "RowList\.h"')]),
    ("runStateIncluded", ['#include "RunState.h"'], [(1, r'#include "RunState\.h"')]),
    ("hardwareObjectUsed", ["void planted(TOxvina* hw) { (void)hw; }"], [(1, r"TOxvina \(the hardware object\)")]),
    ("rowCastFromItsView", ["void planted(const TRow* r) { const_cast<TRow*>(r)->Name = \"x\"; }"],
     [(1, r"const_cast<TRow>")]),
    ("settingWritten", ["void planted() { config().DefRowTact = 30; }"], [(1, r"a setting written \(config\(\)\.\.\.\. =\)")]),
    ("settingsAsNonConstReference", ["void planted() { TConfig& cfg = config(); (void)cfg; }"],
     [(1, r"config\(\) as a non-const reference")]),
    ("settingsAppliedDirectly", ["void planted(const TConfig& c) { applyConfig(c); }"], [(1, r"applyConfig\(\.\.\.\)")]),
    ("settingsRead_areNoViolation",
     ["void planted() { const TConfig& cfg = config(); int n = config().Cells; if (config().Cells == n) {} (void)cfg; }"],
     []),
    ("commentsAndStrings_areNoViolation",
     ["// cells() and rows().mutex() in a comment, StartCell(row) too", "/* runState().running */",
      'const char* planted = "runState().running = false; cdm()";'], []),
    ("membersOfOtherObjects_areNoViolation",
     ["void planted(TGrid& grid, TChart* chart) { grid.cells(); chart->rows(); grid.runState(); }"], []),
    ("previewFakeHost_isNotChecked", ("ui/preview/FakeHost.cpp", ["void planted() { cells().IncCount(1); }"]), []),
]


class CheckUiCommandsTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="check-ui-commands-")
        shutil.copytree(os.path.join(SOURCE, "ui"), os.path.join(self.root, "ui"))

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def run_check(self):
        p = subprocess.run([sys.executable, CHECK, "--root", self.root], capture_output=True, text=True)
        return p.returncode, [l for l in p.stdout.splitlines() if not l.startswith("check-ui-commands:")]

    def test_cases(self):
        code, faults = self.run_check()
        self.assertEqual((code, faults), (0, []), "the real ui/ folder")
        for name, planted, expected in CASES:
            with self.subTest(name):
                rel, lines = planted if isinstance(planted, tuple) else (PLANTED_IN, planted)
                path = os.path.join(self.root, rel)
                with open(path, encoding="utf-8") as f:
                    original = f.read()
                first = original.count("\n") + 1 + (0 if original.endswith("\n") else 1)
                with open(path, "a", encoding="utf-8") as f:
                    f.write(("" if original.endswith("\n") else "\n") + "\n".join(lines) + "\n")
                try:
                    code, faults = self.run_check()
                    self.assertEqual(code, 1 if expected else 0, faults)
                    self.assertEqual(len(faults), len(expected), faults)
                    for fault, (line, what) in zip(sorted(faults), sorted(expected)):
                        self.assertRegex(fault, "^" + re.escape(rel) + ":" + str(first + line - 1) + ": " + what +
                                         ": the windows change rows, cells and devices through TPlantCommands")
                finally:
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(original)


if __name__ == "__main__":
    unittest.main()
