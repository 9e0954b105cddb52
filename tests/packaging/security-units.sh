#!/usr/bin/env bash
# systemd-analyze security of the packaged units, offline: each unit's overall exposure must be at
# most MAX ("OK" or better). The programs are taken from the build tree (BIN_DIR), the instance is
# "lab". Prints the rating of each unit and, for a failure, what systemd-analyze holds against it.
# Usage: security-units.sh UNIT_DIR BIN_DIR MAX      Exit 77 (skipped) without systemd-analyze.
set -euo pipefail
unit_dir=$1
bin_dir=$2
max=$3
if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "SKIP: systemd-analyze not found (Debian package systemd); the units were not rated"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for unit in "$unit_dir"/*.service; do
    name=$(basename "$unit")
    [[ $name == *@.service ]] && name=${name/@.service/@lab.service}
    sed "s#/usr/bin/#$bin_dir/#g" "$unit" >"$work/$name"
    out=$(cd "$work" && systemd-analyze security --offline=yes --no-pager "./$name" 2>&1) || true
    line=$(grep -a 'Overall exposure level' <<<"$out" || true)
    level=$(sed -n 's/.*: \([0-9.]*\) \([A-Z]*\).*/\1/p' <<<"$line")
    rating=$(sed -n 's/.*: \([0-9.]*\) \([A-Z]*\).*/\2/p' <<<"$line")
    if [ -z "$level" ]; then
        echo "FAIL: $name: no rating from systemd-analyze security"
        echo "$out"
        status=1
    elif awk -v l="$level" -v m="$max" 'BEGIN { exit !(l <= m) }' && { [ "$rating" = OK ] || [ "$rating" = SAFE ]; }; then
        echo "ok: $name exposure $level $rating (at most $max)"
    else
        echo "FAIL: $name exposure $level $rating, more than $max"
        grep -a '✗' <<<"$out" || true
        status=1
    fi
done
exit $status
