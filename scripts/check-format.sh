#!/usr/bin/env bash
# Fails when a C++ source of the repository is not formatted as .clang-format says, naming each
# file. The formatter's version is pinned: its output differs from version to version.
#   scripts/check-format.sh          # check every tracked .cpp and .h
#   scripts/check-format.sh --fix    # format them in place
set -euo pipefail
cd "$(dirname "$0")/.."
want=14
tool=""
for c in clang-format-$want clang-format; do
  if command -v "$c" >/dev/null && "$c" --version | grep -q "version $want\."; then
    tool=$c
    break
  fi
done
if [ -z "$tool" ]; then
  echo "check-format: clang-format $want is needed (scripts/install-deps.sh installs it); found: $(clang-format --version 2>/dev/null || echo none)" >&2
  exit 2
fi
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  "$tool" -i "${files[@]}"
  echo "check-format: ${#files[@]} files formatted"
  exit 0
fi
# Eight files per call, as many calls as there are cores; each prints the files it finds wrong.
mapfile -t bad < <(printf '%s\0' "${files[@]}" | xargs -0 -n 8 -P "$(nproc)" sh -c '
  for f; do "$0" --dry-run --Werror "$f" >/dev/null 2>&1 || echo "$f"; done' "$tool" | sort)
if [ ${#bad[@]} -ne 0 ]; then
  printf 'check-format: not formatted (run scripts/check-format.sh --fix): %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted as .clang-format says ($tool)"
