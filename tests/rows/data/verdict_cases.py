#!/usr/bin/env python3
"""Expected figures of the verdict cases in VerdictCasesTest.cpp, computed on their own.

Each case is a row: slot days since the test start, blank cells and bottles whose O2 uptake in
mg/l follows a curve of breakpoints (day, value). A bottle's curve is its true degradation in
percent of its theoretical demand (P(TC) x BTh1, plus the reference part of a toxicity control).
The stored counts are whole impulses of 1/40 mg/l (1000 ml cells, tact 3), as in the row.
Run: python3 verdict_cases.py
"""

def curve(points, t):
    if t <= points[0][0]:
        return points[0][1]
    for (t0, v0), (t1, v1) in zip(points, points[1:]):
        if t <= t1:
            return v0 + (v1 - v0) * (t - t0) / (t1 - t0)
    return points[-1][1]

def stored(mgl):
    return round(mgl * 40) / 40

MIN = 60 / 86400.0

def six_hourly(offset=MIN, stop=28.0):
    days = [offset + k * 0.25 for k in range(112)]
    return days + [stop]

def daily(offset=MIN):
    return [offset + k for k in range(29)]

def evaluate(name, days, interval, blanks, groups, ref=None, tox=None, test_days=28.0, pass_level=60.0):
    half = interval / 2
    n = [d for d in days if d <= test_days + half + 1 / 86400]
    blank = [sum(stored(curve(b, d)) for b in blanks) / len(blanks) if blanks else None for d in n]
    def nearest(d):
        best = None
        for s, t in enumerate(n):
            dist = abs(t - d)
            if dist <= half + 1 / 86400 and (best is None or dist < abs(n[best] - d) - 1 / 86400):
                best = s
        return best
    def first_at_least(v, level):
        for s, x in enumerate(v):
            if x >= level:
                if s == 0 or v[s - 1] >= level:
                    return n[s]
                return n[s - 1] + (level - v[s - 1]) / (x - v[s - 1]) * (n[s] - n[s - 1])
        return None
    out = {}
    print("==", name)
    if blanks:
        s28 = nearest(28.0)
        print("  blank at day 28: %.6f" % blank[s28] if s28 is not None else "  blank: not reached")
    for gname, bottles in groups.items():
        reps = []
        for b in bottles:
            demand = b["ptc"] * b["bth1"] + b.get("refptc", 0) * b.get("refbth1", 0)
            x = [stored(blank[s] + curve(b["curve"], d) / 100 * demand) for s, d in enumerate(n)]
            reps.append([(x[s] - blank[s]) / demand * 100 for s in range(len(n))])
        mean = [sum(r[s] for r in reps) / len(reps) for s in range(len(n))]
        ws = first_at_least(mean, 10)
        tp = first_at_least(mean, pass_level)
        we = min(ws + 10, test_days) if ws is not None else None
        s_end = nearest(test_days)
        at_end = mean[s_end] if s_end is not None else None
        at_we = mean[nearest(we)] if we is not None else None
        verdict = "Ready" if (tp is not None and tp <= we + 1 / 86400) else "NotReady"
        spreads = []
        for d in ([we] if we is not None else []) + [test_days]:
            s = nearest(d)
            vals = [r[s] for r in reps]
            spreads.append(max(vals) - min(vals))
        print("  %s: start %s pass %s windowEnd %s atWindowEnd %s atTestEnd %s %s spreads %s" % (
            gname, fmt(ws), fmt(tp), fmt(we), fmt(at_we), fmt(at_end), verdict, [round(x, 6) for x in spreads]))
        for day in (14.0,):
            s = nearest(day)
            print("    at day %g: %.6f" % (day, mean[s]))

def fmt(v):
    return "none" if v is None else "%.6f" % v

BLANKS = [[(0, 0), (28, 28)], [(0, 0), (28, 28)]]

evaluate("controller timing: persistent substance", six_hourly(), 0.25, BLANKS, {
    "I=1": [{"ptc": 100, "bth1": 1.0, "curve": [(0, 0), (28, 5.6)]},
            {"ptc": 100, "bth1": 1.0, "curve": [(0, 0), (28, 7.6)]}],
    "I=2": [{"ptc": 100, "bth1": 1.0, "curve": [(0, 0), (2, 0), (14, 72), (20, 85)]},
            {"ptc": 100, "bth1": 1.0, "curve": [(0, 0), (2, 0), (14, 72), (20, 85)]}]})

evaluate("daily readings 60 s late", daily(), 1.0, BLANKS, {
    "I=1": [{"ptc": 100, "bth1": 1.0, "curve": [(0, 0), (3, 7), (4, 14), (12, 70), (28, 80)]},
            {"ptc": 100, "bth1": 1.0, "curve": [(0, 0), (3, 7), (4, 14), (12, 70), (28, 80)]}],
    "I=2": [{"ptc": 100, "bth1": 1.0, "curve": [(0, 0), (13, 55), (14, 64), (28, 80)]},
            {"ptc": 100, "bth1": 1.0, "curve": [(0, 0), (13, 55), (14, 64), (28, 80)]}]})

evaluate("bottles with different amounts", six_hourly(), 0.25, BLANKS, {
    "I=1": [{"ptc": 95, "bth1": 2.0, "curve": [(0, 0), (3, 0), (13, 63), (28, 75)]},
            {"ptc": 110, "bth1": 2.0, "curve": [(0, 0), (3, 0), (13, 63), (28, 75)]}]})

evaluate("stall then climb", six_hourly(), 0.25, BLANKS, {
    "I=1": [{"ptc": 100, "bth1": 1.0, "curve": [(0, 0), (1, 0), (4, 30), (15, 31), (25, 70)]},
            {"ptc": 100, "bth1": 1.0, "curve": [(0, 0), (1, 0), (4, 30), (15, 31), (25, 40)]}]})

evaluate("toxicity control on the total ThOD", six_hourly(), 0.25, BLANKS, {
    "I=3": [{"ptc": 100, "bth1": 1.0, "refptc": 50, "refbth1": 1.6, "curve": [(0, 0), (14, 30), (28, 40)]},
            {"ptc": 100, "bth1": 1.0, "refptc": 50, "refbth1": 1.6, "curve": [(0, 0), (14, 30), (28, 40)]}]})

evaluate("reference cells in mode 3", six_hourly(), 0.25, BLANKS, {
    "Ref": [{"ptc": 100, "bth1": 1.6, "curve": [(0, 0), (2, 0), (14, 70)]},
            {"ptc": 100, "bth1": 1.6, "curve": [(0, 0), (2, 0), (14, 70)]}]})
