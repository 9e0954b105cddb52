#!/usr/bin/env python3
"""Checks that the tests wait in one way: through tests/support/Wait.h (waitUntil, on the clock it
is given, bounded, named).

  scripts/check-test-waits.py [--root DIR]

Over every .cpp and .h under DIR/tests (comments and string literals left out), each of these is a
fault:
  - a sleep of its own: std::this_thread::sleep_for / sleep_until, usleep, nanosleep, sleep,
    QThread::sleep / msleep / usleep, QTest::qWait;
  - a reading of real time: std::chrono::steady_clock / system_clock / high_resolution_clock,
    QElapsedTimer, clock_gettime, gettimeofday.
A test that sleeps to see that nothing happened passes without testing anything when the other
thread is slow, and a test that reads real time to bound how long something takes fails on a
loaded machine: a test waits for a condition through waitUntil (clock time on a manual clock, real
time only for what lies outside it), and speed is for the benchmarks. Real time on purpose is
allowed where it says so: a line whose comment, or the comment right above it, says "real time on
purpose" or "a moment of real time" with the reason (a moment waiting for nothing, a kill at a
random moment), and the files in ALLOWED, each for the reason given there. Prints one line per
fault ("file:line: what: rule") and exits with 1 when there is any, 0 otherwise.
"""

import argparse
import os
import re
import sys

CHECKED = "tests"
SUFFIXES = (".cpp", ".h")

# Paths under the checked folder (a folder ends in /) that use real time on purpose, and why.
ALLOWED = {
    "tests/support/": "the one wait itself",
    "tests/ft232r/": "the emulated bridges answer with a chip's latency in real time, as real USB does",
    "tests/app/CrashCycles.cpp": "the controller is killed at random moments of real time",
    "tests/web/WebDemoHarness.cpp": "no test: the demo plant for a browser, paced in real time",
    "tests/lint/data/": "the planted faults of this check's own test",
}

MARKER = re.compile(r"real time on purpose|a moment of real time", re.IGNORECASE)

RULE = "a test waits through test::waitUntil (tests/support/Wait.h) and bounds no time it measures"

NOT_MEMBER = r"(?<![\w.])(?<!->)"
PATTERNS = [
    (re.compile(r"\b(sleep_for|sleep_until)\s*\("), "a sleep ({})"),
    (re.compile(NOT_MEMBER + r"(?:::)?(usleep|nanosleep|sleep)\s*\("), "a sleep ({})"),
    (re.compile(r"\bQThread\s*::\s*((?:m|u)?sleep)\b"), "a sleep (QThread::{})"),
    (re.compile(r"\b(qWait)\s*\("), "a sleep (QTest::{})"),
    (re.compile(r"\b(steady_clock|system_clock|high_resolution_clock)\b"), "a reading of real time (std::chrono::{})"),
    (re.compile(r"\b(QElapsedTimer|clock_gettime|gettimeofday)\b"), "a reading of real time ({})"),
]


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
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(]*)\(', text[i:])
            delimiter = m.group(1) if m else ""
            end = text.find(")" + delimiter + '"', i)
            j = n if end < 0 else end + len(delimiter) + 2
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


def allowed(rel):
    return any(rel == a or (a.endswith("/") and rel.startswith(a)) for a in ALLOWED)


def marked(lines, index):
    """Whether line index (0-based) or the comment lines right above it say real time on purpose."""
    comment = lines[index].find("//")
    if comment >= 0 and MARKER.search(lines[index][comment:]):
        return True
    k = index - 1
    while k >= 0 and lines[k].lstrip().startswith("//"):
        if MARKER.search(lines[k]):
            return True
        k -= 1
    return False


def check_file(root, rel):
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        original = f.read()
    lines = original.split("\n")
    faults = []
    for number, line in enumerate(blank_comments_and_strings(original).split("\n"), 1):
        for pattern, what in PATTERNS:
            for m in pattern.finditer(line):
                if not marked(lines, number - 1):
                    faults.append("{}:{}: {}: {}".format(rel, number, what.format(m.group(1)), RULE))
    return faults


def sources(root):
    top = os.path.join(root, CHECKED)
    for folder, dirs, files in os.walk(top):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SUFFIXES):
                rel = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                if not allowed(rel):
                    yield rel


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."),
                        help="the source tree (default: this script's)")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    if not os.path.isdir(os.path.join(root, CHECKED)):
        print("check-test-waits: no folder {} under {}".format(CHECKED, root))
        return 2
    faults = []
    count = 0
    for rel in sources(root):
        count += 1
        faults += check_file(root, rel)
    for fault in faults:
        print(fault)
    if faults:
        print("check-test-waits: {} fault(s)".format(len(faults)))
        return 1
    print("check-test-waits: the {} files of tests/ wait through test::waitUntil".format(count))
    return 0


if __name__ == "__main__":
    sys.exit(main())
