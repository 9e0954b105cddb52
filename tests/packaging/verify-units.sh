#!/usr/bin/env bash
# systemd-analyze verify of the packaged units. The programs are taken from the build tree
# (BIN_DIR) instead of /usr/bin, the instance is "lab"; any complaint fails the test.
# Usage: verify-units.sh UNIT_DIR BIN_DIR      Exit 77 (skipped) without systemd-analyze.
set -euo pipefail
unit_dir=$1
bin_dir=$2
if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "SKIP: systemd-analyze not found (Debian package systemd); the units were not verified"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for unit in "$unit_dir"/*.service; do
    name=$(basename "$unit")
    [[ $name == *@.service ]] && name=${name/@.service/@lab.service}
    sed "s#/usr/bin/#$bin_dir/#g" "$unit" >"$work/$name"
    # --man=no: the man pages are installed by the package, not on the build machine.
    if ! out=$(cd "$work" && systemd-analyze verify --man=no "./$name" 2>&1) || [ -n "$out" ]; then
        echo "FAIL: $name"
        echo "$out"
        status=1
    else
        echo "ok: $name"
    fi
done
exit $status
