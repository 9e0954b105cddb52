#!/usr/bin/env bash
# Randomized fault campaigns: runs "oxvina-tool simulate --random SEED" for many seeds and prints one
# line per seed and a summary. A failing seed's scenario is kept in the output folder, ready to replay
# with "oxvina-tool simulate FILE".
#   scripts/soak.sh TOOL PLANT SEEDS HOURS [FIRST_SEED] [OUTDIR]
set -uo pipefail
tool=$1 plant=$2 seeds=$3 hours=$4 first=${5:-1} out=${6:-soak-failures}
mkdir -p "$out"
pass=0 fail=0 lost=0 files=0 start=$(date +%s)
for ((s = first; s < first + seeds; s++)); do
  log=$(mktemp)
  t0=$(date +%s.%N)
  "$tool" simulate --random "$s" --plant "$plant" --hours "$hours" > "$log" 2>&1
  rc=$?
  t1=$(date +%s.%N)
  diff=$(awk 'NF==6 && $NF ~ /^-?[0-9]+$/ { d = $NF < 0 ? -$NF : $NF; sum += d } END { print sum + 0 }' "$log")
  bad=$(grep -c '^Data file of .*: line' "$log")
  if [ "$rc" -eq 0 ]; then
    pass=$((pass + 1)); verdict=ok
  else
    fail=$((fail + 1)); verdict=FAIL
    awk '/^; Scenario/{p=1} p&&/^ *[0-9.]+ h /{exit} p' "$log" > "$out/seed-$s.ini"
    cp "$log" "$out/seed-$s.log"
  fi
  lost=$((lost + diff)); files=$((files + bad))
  printf 'seed %6d  %-4s  impulses off %6d  data files with faults %d  %.1f s\n' "$s" "$verdict" "$diff" "$bad" \
    "$(echo "$t1 - $t0" | bc)"
  rm -f "$log"
done
printf 'Summary: %d seeds of %s h on %s: %d passed, %d failed; impulses off %d; data-file faults %d; %d s\n' \
  "$seeds" "$hours" "$(basename "$plant")" "$pass" "$fail" "$lost" "$files" "$(( $(date +%s) - start ))"
[ "$fail" -eq 0 ]
