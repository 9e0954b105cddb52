#!/bin/sh
# oxvina-tool on copies of the example home: the default CSV layout end to end, import-rdd into a
# home whose row file is damaged, a settings file with a NUL byte, a row file with a byte-order mark.
# usage: integrity_tool_test.sh TOOL EXAMPLE_HOME WORK_DIR
set -eu
tool="$1"; src="$2"; work="$3"
rm -rf "$work"
mkdir -p "$work/a" "$work/b"
cp -r "$src"/. "$work/a/"

# The default CSV separator is one blank: written in quotes by the configuration, kept by the reader.
printf '[Oxvina]\nDataRoot=data\n[ExportOptions]\ncsvDecimalComma=0\ncsvStrDelim=\ncsvColSep=" "\ncsvfValue=1\n' \
    > "$work/a/OxvinaNT.Ini"
"$tool" --home "$work/a" export-csv 4711 "$work/blank.csv" >/dev/null
# (a field that holds the separator is quoted, as RFC 4180 asks)
grep -q '^7 250.0 130.0 "sludge A"$' "$work/blank.csv" || { echo "blank separator lost:"; cat "$work/blank.csv"; exit 1; }
grep -q '^Name: "Sludge A"$' "$work/blank.csv" || { echo "name line:"; cat "$work/blank.csv"; exit 1; }

# A transfer file to import.
cp -r "$src"/. "$work/b/"
"$tool" --home "$work/b" export-rdd 4711 "$work/sludge.RDD" --keep >/dev/null

# [Current] gone: the rows are still found, the import keeps them all.
mkdir -p "$work/c" && cp -r "$src"/. "$work/c/"
printf '[Oxvina]\nDataRoot=data\n' > "$work/c/OxvinaNT.Ini"
sed -i '/^\[Current\]$/,/^$/d' "$work/c/OxvinaNT.Row"
"$tool" --home "$work/c" import-rdd "$work/sludge.RDD" >/dev/null
all_rows() { # every row of the example home plus the imported one
    "$tool" --home "$1" rows > "$work/rows.out"
    test "$(grep -c 'Sludge A' "$work/rows.out")" = 2 && grep -q 'Template 301F' "$work/rows.out" &&
        grep -q 'Next series' "$work/rows.out" || { cat "$work/rows.out"; echo "rows lost in $1"; exit 1; }
}
all_rows "$work/c"

# A section that is no row: the import is refused, naming the file and line, and the file is kept.
mkdir -p "$work/d" && cp -r "$src"/. "$work/d/"
printf '[Oxvina]\nDataRoot=data\n' > "$work/d/OxvinaNT.Ini"
printf '[Notes]\nfirst=keep me\n' >> "$work/d/OxvinaNT.Row"
cp "$work/d/OxvinaNT.Row" "$work/d.before"
if "$tool" --home "$work/d" import-rdd "$work/sludge.RDD" > "$work/d.out" 2>&1; then echo "import into damaged row file"; exit 1; fi
grep -q "OxvinaNT.Row\], line [0-9]*: section \[Notes\] is no row" "$work/d.out" || { cat "$work/d.out"; exit 1; }
cmp "$work/d/OxvinaNT.Row" "$work/d.before"

# A NUL byte in the settings file and a byte-order mark in front of the row file.
mkdir -p "$work/e" && cp -r "$src"/. "$work/e/"
printf '[Oxvina]\nDataRoot=data\nbroken=a\000b\n' > "$work/e/OxvinaNT.Ini"
printf '\357\273\277' | cat - "$src/OxvinaNT.Row" > "$work/e/OxvinaNT.Row"
timeout 60 "$tool" --home "$work/e" import-rdd "$work/sludge.RDD" >/dev/null
all_rows "$work/e"
echo OK
