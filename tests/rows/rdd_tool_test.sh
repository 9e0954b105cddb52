#!/bin/sh
# export-rdd / import-rdd / dump-row --values on copies of the example home.
# usage: rdd_tool_test.sh TOOL EXAMPLE_HOME WORK_DIR
set -eu
tool="$1"; src="$2"; work="$3"
rm -rf "$work"
mkdir -p "$work/a" "$work/b"
cp -r "$src"/. "$work/a/"
printf '[Oxvina]\nDataRoot=data\n' > "$work/b/OxvinaNT.Ini"

# The row's own data file (here named relative to another folder) is no target: refused, kept.
( cd "$work" && if "$tool" --home a export-rdd 4711 a/data/4711/OXVdata.1 2>err.txt; then echo "exported over its data"; exit 1; fi )
grep -q 'lies in the data directory of the series' "$work/err.txt"
test -s "$work/a/data/4711/OXVdata.1"
# A FIFO is no transfer file (the reader would wait for ever).
mkfifo "$work/fifo.RDD"
if timeout 20 "$tool" --home "$work/b" import-rdd "$work/fifo.RDD" 2>"$work/err.txt"; then echo "FIFO imported"; exit 1; fi
grep -q 'not a regular file' "$work/err.txt"

# A row that was never started cannot be exported.
if "$tool" --home "$work/a" export-rdd 4900 "$work/new.RDD"; then echo "unfinished row exported"; exit 1; fi
"$tool" --home "$work/a" export-rdd 4711 "$work/sludge.RDD" | grep -q '(2 Records)'
if "$tool" --home "$work/a" rows | grep -q '	4711	'; then echo "exported row not deleted"; exit 1; fi
test ! -e "$work/a/data/4711/OXVdata.1"

"$tool" --home "$work/b" import-rdd "$work/sludge.RDD" | grep -q 'successfull imported to \[Sludge A\]'
"$tool" --home "$work/b" import-rdd "$work/sludge.RDD" >/dev/null
test "$("$tool" --home "$work/b" rows | grep -c 'Sludge A	2	2')" = 2
test -f "$work/b/data/4711/OXVdata.1"
"$tool" --home "$work/b" dump-row 4711 --values | grep -q '	O2mg 7	O2mgl 7	O2TS 7	CO2mg 7	'
if "$tool" --home "$work/b" import-rdd "$work/missing.RDD"; then echo "missing file imported"; exit 1; fi
echo OK
