#!/bin/sh
# verify / audit on copies of the example home: a home from before the audit trail passes and says
# its data file has no chain yet; a data file the program writes gets a chain, and an edit, a removed
# line and a deleted chain file are named; a report's data hash matches its data until it changes.
# usage: trail_tool_test.sh TOOL EXAMPLE_HOME WORK_DIR
set -eu
tool="$1"; src="$2"; work="$3"
rm -rf "$work"
mkdir -p "$work/old" "$work/new"
cp -r "$src"/. "$work/old/"

printf '[Oxvina]\nDataRoot=data\n' > "$work/new/OxvinaNT.Ini"

# A home written before the trail: intact, and the check says where chains are still to start.
"$tool" --home "$work/old" verify > "$work/out.txt"
grep -q 'OXVdata.1: no chain yet: written before the audit trail' "$work/out.txt"
grep -q 'The trail is intact.' "$work/out.txt"
cmp "$src/data/4711/OXVdata.1" "$work/old/data/4711/OXVdata.1"

# The series moved by a transfer file: its new data file is written by the program, with a chain.
"$tool" --home "$work/old" export-rdd 4711 "$work/sludge.RDD" > /dev/null
"$tool" --home "$work/new" import-rdd "$work/sludge.RDD" > /dev/null
data="$work/new/data/4711/OXVdata.1"
test -f "$data.chain"
"$tool" --home "$work/new" verify 4711 > "$work/out.txt"
grep -q 'OXVdata.1: intact: ' "$work/out.txt"
"$tool" --home "$work/new" audit --kind data --csv > "$work/audit.csv"
head -1 "$work/audit.csv" | grep -q '^Seq;UTC;Local;User;Source;Kind;Row;Object;Old;New;Reason$'
grep -q ';tool;data;;.*OXVdata.1;;chain starts at line 1;' "$work/audit.csv"

# A report's data hash, checked against the data as it is now.
"$tool" --home "$work/new" report 4711 "$work/report.pdf" > /dev/null
token=$(pdftotext -layout "$work/report.pdf" - | sed -n 's/.*Data hash: *\([0-9]*:[0-9a-f]\{64\}\).*/\1/p' | head -1)
test -n "$token"
"$tool" --home "$work/new" verify 4711 --data-hash "$token" | grep -q '^OK     the report matches the data'

# Electronic signatures: the signing password first, then two signatures; the report prints them.
if echo secret | "$tool" --home "$work/new" sign 4711 --meaning performed --name "A. Smith" 2>"$work/err.txt"; then
  echo "signed without a signing password"; exit 1; fi
grep -q 'no signing password is set' "$work/err.txt"
printf 'lab-sign\n' | "$tool" --home "$work/new" sign --set-password 2>/dev/null | grep -q 'The signing password is set.'
if grep -q 'lab-sign' "$work/new/OxvinaNT.Ini"; then echo "password stored in the clear"; exit 1; fi
if echo wrong | "$tool" --home "$work/new" sign 4711 --meaning reviewed --name "B. Jones" 2>"$work/err.txt"; then
  echo "signed with a wrong password"; exit 1; fi
grep -q 'wrong signing password' "$work/err.txt"
echo lab-sign | "$tool" --home "$work/new" sign 4711 --meaning performed --name "A. Smith" 2>/dev/null | grep -q '^Signed: performed by A. Smith'
echo lab-sign | "$tool" --home "$work/new" sign 4711 --meaning approved --name "C. Miller" --reason "final" 2>/dev/null >/dev/null
"$tool" --home "$work/new" audit --kind signature > "$work/sig.txt"
test "$(grep -c 'test report: performed by	'"$token"'	A. Smith	' "$work/sig.txt")" = 1
grep -q 'test report: approved by	'"$token"'	C. Miller	final$' "$work/sig.txt"
grep -q 'test report: reviewed by		refused: wrong password for B. Jones' "$work/sig.txt"
"$tool" --home "$work/new" report 4711 "$work/signed.pdf" > /dev/null
pdftotext -layout "$work/signed.pdf" - > "$work/signed.txt"
grep -q 'Performed by: *A. Smith' "$work/signed.txt"
grep -q 'Approved by: *C. Miller' "$work/signed.txt"
grep -q 'Reviewed by: *______' "$work/signed.txt"
grep -q 'signed electronically (audit entry' "$work/signed.txt"

cp "$data" "$work/data.orig"
# A counter edited by hand on line 3 (the second slot).
sed '3s/;\([0-9]\)/;9\1/' "$work/data.orig" > "$data"
if "$tool" --home "$work/new" verify 4711 > "$work/out.txt"; then echo "edited line passed"; exit 1; fi
grep -q 'OXVdata.1 line 3: line 3 was changed outside the program' "$work/out.txt"
if "$tool" --home "$work/new" verify 4711 --data-hash "$token" > /dev/null; then echo "report still matched"; exit 1; fi
# A line removed.
sed '2d' "$work/data.orig" > "$data"
if "$tool" --home "$work/new" verify 4711 > "$work/out.txt"; then echo "removed line passed"; exit 1; fi
grep -q 'OXVdata.1 line 2: line 2 was removed outside the program' "$work/out.txt"
# The chain file deleted: the audit log shows the chain existed.
cp "$work/data.orig" "$data"
rm "$data.chain"
if "$tool" --home "$work/new" verify 4711 > "$work/out.txt"; then echo "deleted chain passed"; exit 1; fi
grep -q 'its chain file .* is missing or empty; the audit log (entry' "$work/out.txt"
# An entry of the audit log edited.
sed -i '1s/chain starts at line 1/chain starts at line 2/' "$work/new/OxvinaNT.Audit"
if "$tool" --home "$work/new" verify > "$work/out.txt"; then echo "edited audit log passed"; exit 1; fi
grep -q 'OxvinaNT.Audit line 1: line 1 (entry 1) was changed outside the program' "$work/out.txt"
# Wrong arguments.
if "$tool" --home "$work/new" verify 4711 --data-hash nonsense 2> "$work/err.txt"; then exit 1; fi
grep -q 'needs LINES:HASH' "$work/err.txt"
if "$tool" --home "$work/new" audit --since yesterday 2> "$work/err.txt"; then exit 1; fi
grep -q 'needs a date' "$work/err.txt"
echo "trail tool test passed"
