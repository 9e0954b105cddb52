#!/usr/bin/env python3
"""Mutation campaign over a home: each run damages one file of a copy of a home, starts the headless
controller on it, stops it with SIGTERM and checks what it left behind.

  scripts/mutate-home.py OXVINANT BASE_HOME WORK_DIR RUNS [--jobs N] [--seed S] [--run-seconds T]

BASE_HOME is a home made for this (see --make-base); every run gets a copy of it in WORK_DIR with
one file damaged in one of the kinds below. A run fails when the controller crashes (a signal, an
abort), prints a sanitizer report, does not end within 20 s of SIGTERM (a hang) or takes longer
than --stop-seconds (2) to do so, or when a line of a data file or a row of the row file is gone
without a backup of the file as it was beside it and a message naming the file (a silent loss).
Failing runs keep their folder in WORK_DIR/failed-<n>; a summary line per kind ends the output.

  scripts/mutate-home.py --make-base SIM_HOME PLANT.ini BASE_HOME

turns a home left by `oxvina-tool simulate` into a base home: the plant file beside the settings,
the data folders relative to the home, and every time shifted so that the newest slot of the first
series lies nine minutes before now (its series run on when the controller starts).
"""
import argparse
import datetime as dt
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

DATE = re.compile(rb"(\d\d)\.(\d\d)\.(\d\d\d\d) (\d\d):(\d\d):(\d\d)")
EPOCH = dt.datetime(1899, 12, 30)


def shift_dates(data, delta):
    def repl(m):
        d, mo, y, h, mi, s = (int(x) for x in m.groups())
        t = dt.datetime(y, mo, d, h, mi, s) + delta
        return t.strftime("%d.%m.%Y %H:%M:%S").encode()
    return DATE.sub(repl, data)


def make_base(sim_home, plant, base):
    shutil.rmtree(base, ignore_errors=True)
    shutil.copytree(sim_home, base, ignore=shutil.ignore_patterns("Dbg", "*.lock"))
    shutil.copy(plant, os.path.join(base, os.path.basename(plant)))
    row = open(os.path.join(base, "OxvinaNT.Row"), "rb").read()
    first = re.search(rb"UniqueNr=(\d+)", row).group(1).decode()
    lines = open(os.path.join(base, "data", first, "OXVdata.1"), "rb").read().splitlines()
    last = DATE.search(lines[-1]).groups()
    d, mo, y, h, mi, s = (int(x) for x in last)
    delta = dt.datetime.now() - dt.timedelta(minutes=9) - dt.datetime(y, mo, d, h, mi, s)
    delta = dt.timedelta(seconds=int(delta.total_seconds()))
    days = delta.total_seconds() / 86400.0
    for root, _, files in os.walk(base):
        for f in files:
            p = os.path.join(root, f)
            data = open(p, "rb").read()
            data = shift_dates(data, delta)
            data = data.replace(os.path.abspath(sim_home).encode() + b"/", b"")
            if f == "OxvinaNT.Counts":
                def num(m):
                    v = float(m.group(0))
                    return repr(v + days).encode() if v > 40000 else m.group(0)
                out = []
                for line in data.split(b"\n"):
                    if line.startswith((b"Time=", b"C", b"D", b"P")) and b"=" in line:
                        k, v = line.split(b"=", 1)
                        v = re.sub(rb"\d{5}\.\d+", num, v)
                        line = k + b"=" + v
                    out.append(line)
                data = b"\n".join(out)
            open(p, "wb").write(data)
    print("base home", base, "shifted by", delta)


KINDS = [
    "bitflip", "byte", "nul", "delete", "dupline", "duprange", "truncate", "truncline", "crlf", "bom",
    "hugenum", "negnum", "bar", "swaplines", "futureyear", "pastyear", "empty", "garbageline",
    "comma", "lastline-future",
]


def mutate(data, kind, rng):
    if not data and kind not in ("empty", "bom", "garbageline"):
        return data + b"x"
    at = rng.randrange(len(data)) if data else 0
    lines = data.split(b"\n")
    if kind == "bitflip":
        b = bytearray(data); b[at] ^= 1 << rng.randrange(8); return bytes(b)
    if kind == "byte":
        b = bytearray(data); b[at] = rng.randrange(256); return bytes(b)
    if kind == "nul":
        return data[:at] + b"\0" + data[at:]
    if kind == "delete":
        return data[:at] + data[at + rng.randrange(1, 64):]
    if kind == "dupline":
        i = rng.randrange(len(lines)); return b"\n".join(lines[:i + 1] + [lines[i]] + lines[i + 1:])
    if kind == "duprange":
        n = rng.randrange(1, 400); return data[:at] + data[at:at + n] + data[at:]
    if kind == "truncate":
        return data[:at]
    if kind == "truncline":
        i = rng.randrange(len(lines)); return b"\n".join(lines[:i] + [lines[i][:len(lines[i]) // 2]])
    if kind == "crlf":
        return data.replace(b"\n", b"\r\n")
    if kind == "bom":
        return b"\xef\xbb\xbf" + data
    if kind in ("hugenum", "negnum"):
        nums = list(re.finditer(rb"\d+", data))
        if not nums:
            return data + b"1"
        m = rng.choice(nums)
        rep = rng.choice([b"99999999999999999999", b"2147483647", b"1e308"]) if kind == "hugenum" else \
            rng.choice([b"-1", b"-2147483648", b"0", b"-0"])
        return data[:m.start()] + rep + data[m.end():]
    if kind == "bar":
        return data[:at] + b"|" + data[at:]
    if kind == "swaplines":
        if len(lines) < 2:
            return data
        i, j = rng.randrange(len(lines)), rng.randrange(len(lines))
        lines[i], lines[j] = lines[j], lines[i]
        return b"\n".join(lines)
    if kind in ("futureyear", "pastyear", "lastline-future"):
        ms = list(DATE.finditer(data))
        if not ms:
            return data + b"\n01.01.2037 00:00:00;1;2;3\n"
        m = ms[-1] if kind == "lastline-future" else rng.choice(ms)
        y = int(m.group(3))
        y2 = y + rng.choice([1, 10, 76]) if kind != "pastyear" else y - rng.choice([1, 30, 200])
        return data[:m.start(3)] + (b"%04d" % max(y2, 1)) + data[m.end(3):]
    if kind == "empty":
        return b""
    if kind == "garbageline":
        i = rng.randrange(len(lines) + 1)
        g = bytes(rng.randrange(32, 127) for _ in range(rng.randrange(1, 80)))
        return b"\n".join(lines[:i] + [g] + lines[i:])
    if kind == "comma":
        return data.replace(b".", b",") if rng.random() < 0.5 else data.replace(b",", b".")
    raise ValueError(kind)


def data_lines(home):
    out = {}
    droot = os.path.join(home, "data")
    for root, _, files in os.walk(droot):
        for f in files:
            if f == "OXVdata.1":
                p = os.path.join(root, f)
                out[os.path.relpath(p, home)] = open(p, "rb").read()
    return out


def row_numbers(text):
    return set(re.findall(rb"UniqueNr=(\d+)", text))


def check_losses(home, before_data, before_row):
    """Lines of data files and rows of the row file gone without a backup and a message."""
    problems = []
    msgs = b""
    mp = os.path.join(home, "OxvinaNT.Msg")
    if os.path.exists(mp):
        msgs = open(mp, "rb").read()
    for rel, before in before_data.items():
        p = os.path.join(home, rel)
        after = open(p, "rb").read() if os.path.exists(p) else b""
        kept = set(after.split(b"\n"))
        lost = [l for l in before.split(b"\n") if l.strip() and l not in kept]
        if not lost:
            continue
        folder = os.path.dirname(p)
        backup = any(f.startswith("OXVdata.1.") and open(os.path.join(folder, f), "rb").read() == before
                     for f in os.listdir(folder))
        named = os.path.basename(folder).encode() in msgs
        if not (backup and named):
            problems.append("%s: %d line(s) gone, backup %s, message %s" % (rel, len(lost), backup, named))
    rp = os.path.join(home, "OxvinaNT.Row")
    after_row = open(rp, "rb").read() if os.path.exists(rp) else b""
    gone = row_numbers(before_row) - row_numbers(after_row)
    if gone:
        backup = any(f.startswith("OxvinaNT.Row") and f != "OxvinaNT.Row" and
                     row_numbers(open(os.path.join(home, f), "rb").read()) >= row_numbers(before_row)
                     for f in os.listdir(home))
        if not backup:
            problems.append("row file: row(s) %s gone without a backup" % b",".join(sorted(gone)).decode())
    return problems


def one_run(args, base, n):
    try:
        return run_once(args, base, n)
    except Exception as e:  # the harness itself: counted as a failed run, never the end of the campaign
        return n, "?", "?", None, ["harness: %r" % e], None


def run_once(args, base, n):
    rng = random.Random(args.seed * 1000003 + n)
    home = os.path.join(args.work, "run-%d" % n)
    shutil.rmtree(home, ignore_errors=True)
    shutil.copytree(base, home)
    targets = sorted(os.path.relpath(os.path.join(r, f), home) for r, _, fs in os.walk(home) for f in fs)
    target = targets[n % len(targets)]
    kind = KINDS[(n // len(targets)) % len(KINDS)] if rng.random() < 0.7 else rng.choice(KINDS)
    p = os.path.join(home, target)
    with open(p, "rb") as f:
        original = f.read()
    with open(p, "wb") as f:
        f.write(mutate(original, kind, rng))
    before_data = data_lines(home)
    before_row = open(os.path.join(home, "OxvinaNT.Row"), "rb").read()
    env = dict(os.environ, ASAN_OPTIONS="halt_on_error=1:detect_leaks=0", UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1",
               QT_QPA_PLATFORM="offscreen")
    log = open(os.path.join(home, "controller.log"), "wb")
    proc = subprocess.Popen([args.oxvinant, "--headless", "--home", home], stdout=log, stderr=subprocess.STDOUT,
                            env=env, cwd=home)
    time.sleep(args.run_seconds * (0.3 + rng.random()))
    faults = []
    took = None
    if proc.poll() is None:
        t0 = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=20)
            took = time.monotonic() - t0
            if took > args.stop_seconds:
                faults.append("SIGTERM took %.1f s" % took)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            faults.append("hang: no end within 20 s of SIGTERM")
    log.close()
    rc = proc.returncode
    out = open(os.path.join(home, "controller.log"), "rb").read()
    if rc < 0 and rc != -signal.SIGKILL:
        faults.append("crash: signal %d" % -rc)
    if b"ERROR: AddressSanitizer" in out or b"runtime error:" in out or b"LeakSanitizer" in out:
        faults.append("sanitizer report")
    if rc not in (0, 1, -signal.SIGKILL) and rc >= 0:
        faults.append("exit status %d" % rc)
    faults += ["silent loss: " + x for x in check_losses(home, before_data, before_row)]
    if faults:
        keep = os.path.join(args.work, "failed-%d" % n)
        shutil.rmtree(keep, ignore_errors=True)
        shutil.move(home, keep)
    else:
        shutil.rmtree(home, ignore_errors=True)
    return n, target, kind, rc, faults, took


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--make-base", nargs=3, metavar=("SIM_HOME", "PLANT", "BASE"))
    ap.add_argument("oxvinant", nargs="?")
    ap.add_argument("base", nargs="?")
    ap.add_argument("work", nargs="?")
    ap.add_argument("runs", nargs="?", type=int)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--run-seconds", type=float, default=3.0)
    ap.add_argument("--stop-seconds", type=float, default=2.0, help="longer from SIGTERM to the end fails a run")
    args = ap.parse_args()
    if args.make_base:
        make_base(*args.make_base)
        return 0
    if not (args.oxvinant and args.base and args.work and args.runs):
        ap.error("OXVINANT BASE_HOME WORK_DIR RUNS are needed")
    os.makedirs(args.work, exist_ok=True)
    stats = {}
    failed = 0
    stops = []
    with ThreadPoolExecutor(max_workers=args.jobs) as ex:
        for n, target, kind, rc, faults, took in ex.map(lambda i: one_run(args, args.base, i), range(args.runs)):
            if took is not None:
                stops.append(took)
            s = stats.setdefault(kind, [0, 0])
            s[0] += 1
            if faults:
                s[1] += 1
                failed += 1
                print("run %d: %s %s (exit %s): %s" % (n, target, kind, rc, "; ".join(faults)), flush=True)
    for kind in sorted(stats):
        print("%-16s runs %5d  failed %d" % (kind, stats[kind][0], stats[kind][1]))
    if stops:
        stops.sort()
        print("SIGTERM to the end: %d runs still running at the signal, median %.2f s, 99th percentile %.2f s, "
              "longest %.2f s, %d over 2 s" % (len(stops), stops[len(stops) // 2], stops[int(len(stops) * 0.99)],
                                              stops[-1], sum(1 for t in stops if t > 2.0)))
    print("%d runs, %d failed" % (args.runs, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
