#!/usr/bin/env bash
# Checks the .deb that `make package` built: lintian (no error, no warning), control fields, the
# maintainer scripts, Depends against every shared library the programs need, the programs'
# hardening, the file list, then installs it into a fresh root with dpkg, runs the programs from
# there (--version, --help, a short demo start) and removes it again.
# Usage: check-package.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/oxvina_${version}_amd64.deb"
fail() { echo "FAIL: $*"; exit 1; }
[ -f "$deb" ] || fail "$deb missing (run make package first)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "checking $deb"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = oxvina ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
echo "Depends: $depends"
grep -q 'qt6-qpa-plugins' <<<"$depends" || fail "Depends lacks qt6-qpa-plugins"
for script in postinst prerm postrm; do
    dpkg-deb -I "$deb" "$script" >/dev/null || fail "no $script"
done
# A running controller is stopped before its program is removed or replaced, and started again
# after an upgrade.
dpkg-deb -I "$deb" prerm | grep -q "stop \$running" || fail "prerm does not stop the running instances"
dpkg-deb -I "$deb" postinst | grep -q "start \"\$unit\"" || fail "postinst does not start them again"

# lintian at its default level: no error and no warning.
if command -v lintian >/dev/null 2>&1; then
    lintian --no-tag-display-limit "$deb" >"$work/lintian" 2>&1 || true
    errors=$(grep -c '^E: ' "$work/lintian" || true)
    warnings=$(grep -c '^W: ' "$work/lintian" || true)
    echo "lintian: $errors error(s), $warnings warning(s)"
    [ "$errors" -eq 0 ] && [ "$warnings" -eq 0 ] || { cat "$work/lintian"; fail "lintian"; }
else
    fail "lintian not found (scripts/install-deps.sh installs it)"
fi

# The file list.
dpkg-deb -c "$deb" >"$work/contents"
for f in ./usr/bin/OxvinaNT ./usr/bin/Oxvina_Monitor ./usr/bin/oxvina-tool \
         ./usr/lib/udev/rules.d/60-oxvina-ftdi.rules ./usr/lib/systemd/system/oxvina@.service \
         ./usr/share/doc/oxvina/copyright ./usr/share/doc/oxvina/changelog.gz \
         ./usr/share/applications/oxvina.desktop ./usr/share/applications/oxvina-demo.desktop \
         ./usr/share/icons/hicolor/scalable/apps/oxvina.svg \
         ./usr/share/oxvina/demo/demo12.ini ./usr/share/oxvina/demo/demo12-co2.ini \
         ./usr/share/oxvina/demo/demo12-OxvinaNT.Ini ./usr/share/oxvina/demo/OxvinaNT.Txt \
         ./usr/share/man/man1/OxvinaNT.1.gz ./usr/share/man/man1/Oxvina_Monitor.1.gz \
         ./usr/share/man/man1/oxvina-tool.1.gz ./usr/share/doc/oxvina/README.md; do
    grep -q " $f\$" "$work/contents" || fail "$f not in the package"
done
for f in ./usr/bin/OxvinaNT ./usr/bin/Oxvina_Monitor ./usr/bin/oxvina-tool; do
    grep -E "^-rwxr-xr-x root/root .* $f\$" "$work/contents" >/dev/null || fail "$f not 0755 root/root"
done

# Every shared library the programs load comes from a package named in Depends.
dep_names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ |].*//')
owner() { # the package that holds a library file (merged /usr: try both spellings)
    local p
    for p in "$1" "$(readlink -f "$1")" "${1#/usr}" "/usr${1#/usr}"; do
        # (awk reads to the end: an early exit would end dpkg with SIGPIPE under pipefail)
        local owner
        owner=$(dpkg -S "$p" 2>/dev/null | awk -F: 'NR == 1 {print $1}') || true
        [ -n "$owner" ] && { echo "$owner"; return 0; }
    done
    return 1
}
dpkg-deb -x "$deb" "$work/x"
for bin in "$work"/x/usr/bin/*; do
    for lib in $(objdump -p "$bin" | awk '/NEEDED/ {print $2}'); do
        path=$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64/ && !found {print $NF; found = 1}')
        [ -n "$path" ] || fail "$(basename "$bin"): $lib not found on this machine"
        pkg=$(owner "$path") || fail "$lib ($path) belongs to no package"
        grep -qxF "$pkg" <<<"$dep_names" || fail "$(basename "$bin") needs $lib of $pkg, not in Depends"
    done
done
echo "Depends covers every shared library"
# Hardened as Debian builds programs: full RELRO with immediate binding, fortified functions.
# (Each listing read whole first: grep -q ending early would end the lister with SIGPIPE under pipefail.)
for bin in "$work"/x/usr/bin/*; do
    dynamic=$(readelf -d "$bin")
    segments=$(readelf -lW "$bin")
    symbols=$(nm -D "$bin")
    grep -q 'BIND_NOW\|FLAGS.*NOW' <<<"$dynamic" || fail "$(basename "$bin") is not linked with -z now"
    grep -q GNU_RELRO <<<"$segments" || fail "$(basename "$bin") has no RELRO"
    grep -q '__[a-z]*_chk' <<<"$symbols" || fail "$(basename "$bin") uses no fortified function"
done
echo "programs hardened (RELRO, bind now, fortified)"
grep -q 'TAG+="uaccess"' "$work/x/usr/lib/udev/rules.d/60-oxvina-ftdi.rules" || fail "the udev rule lacks uaccess"

# Install into a fresh root (its own dpkg database; the libraries come from this machine).
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkgr=(dpkg --root="$root" --force-script-chrootless --log=/dev/null)
[ "$(id -u)" -eq 0 ] || dpkgr+=(--force-not-root)
"${dpkgr[@]}" --force-depends -i "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -i"; }
[ "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' oxvina)" = "install ok installed" ] ||
    fail "not installed in the root"
for p in OxvinaNT Oxvina_Monitor oxvina-tool; do
    out=$("$root/usr/bin/$p" --version)
    [ "$out" = "$p 2.6.4 (31.10.2023)" ] || fail "$p --version printed [$out]"
    "$root/usr/bin/$p" --help | grep -- '--home' >/dev/null || fail "$p --help"
    zcat "$root/usr/share/man/man1/$p.1.gz" | grep -- 'home' >/dev/null || fail "$p.1 does not hold the --help text"
done
echo "installed programs run"

# The installed controller finds its demo files under /usr/share/oxvina/demo.
home="$work/demo-home"
QT_QPA_PLATFORM=offscreen "$root/usr/bin/OxvinaNT" --demo --headless --home "$home" >"$work/demo.log" 2>&1 &
pid=$!
for _ in $(seq 1 150); do
    grep -q 'OxvinaNT running in' "$work/demo.log" && break
    sleep 0.1
done
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" || fail "installed demo did not stop in order: $(cat "$work/demo.log")"
[ -f "$home/demo12.ini" ] || fail "demo home not set up from /usr/share/oxvina/demo: $(cat "$work/demo.log")"
# The demo's live file started the watchdog beside the controller (from the root's /usr/bin): end it.
for _ in $(seq 1 30); do
    [ -s "$home/Oxvina_Monitor.lock" ] && break
    sleep 0.1
done
monitor=$(cat "$home/Oxvina_Monitor.lock" 2>/dev/null || true)
[ -n "$monitor" ] || fail "the installed controller did not start the installed Oxvina_Monitor"
kill -TERM "$monitor" 2>/dev/null || true
echo "installed demo starts and stops"

# Removal leaves nothing of the package behind.
"${dpkgr[@]}" --purge oxvina >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "dpkg --purge"; }
left=$(cd "$root" && find . -not -type d -not -path './var/lib/dpkg/*' -not -path './var/log/*')
[ -z "$left" ] || fail "left after removal: $left"
echo "PASS: $deb"
