#!/usr/bin/env bash
# Randomized fault campaigns: runs "oxvina-tool simulate --random SEED" for many seeds of one plant
# kind and prints one line per seed and a summary: seeds passed and failed, impulses off (the
# in-memory comparison's "Counters:" line and the file check's "Files:" line), faults in the data
# files, slot values marked incomplete. A failing seed's scenario is kept in the output folder as
# KIND-HOURSh-seed-N.ini (with its log), ready to replay with "oxvina-tool simulate FILE"; the
# summary line is also added to OUTDIR/summary.txt, so several campaigns can be reported together.
#   scripts/soak.sh TOOL KIND SEEDS HOURS [FIRST_SEED] [OUTDIR] [JOBS]
#   KIND: "generated" (each seed makes a plant of its own) or a plant file (sim/plants/full120.ini)
#   SOAK_TIMEOUT (seconds, 3600): a seed that runs longer counts as failed
set -uo pipefail
tool=$1 kind=$2 seeds=$3 hours=$4 first=${5:-1} out=${6:-soak-failures} jobs=${7:-1}
mkdir -p "$out"
if [ "$kind" = generated ]; then
  name=generated plant=
else
  name=$(basename "$kind" .ini) plant=$kind
fi
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
start=$(date +%s)

# One seed: its line on stdout, its figures in $results/SEED.
runSeed() {
  local s=$1 log rc t0 t1 counters files faults marked verdict
  local args=(simulate --random "$s" --hours "$hours")
  [ -n "$plant" ] && args+=(--plant "$plant")
  log=$(mktemp)
  t0=$(date +%s.%N)
  timeout "${SOAK_TIMEOUT:-3600}" "$tool" "${args[@]}" > "$log" 2>&1
  rc=$?
  t1=$(date +%s.%N)
  # Impulses off in memory: the summary line, else the table's Diff column.
  counters=$(awk '/^Counters: [0-9]+ impulse/ { print $2; found = 1; exit }
                  /^Row +Cell +GroundTruth/ { table = 1; next }
                  table && /^(Data file|Counters|  |File check|Files)/ { table = 0 }
                  table && NF >= 5 && $NF ~ /^-?[0-9]+$/ { d = $NF < 0 ? -$NF : $NF; sum += d }
                  END { if (!found) print sum + 0 }' "$log")
  # "Files: N checked, F with faults, K fault(s), I impulse(s) off, M slot value(s) marked incomplete"
  read -r faults files marked < <(awk '/^Files: / { f = $7 " " $9 " " $12 } END { print (f == "" ? "0 0 0" : f) }' "$log")
  if [ "$rc" -eq 0 ]; then
    verdict=ok
  else
    verdict=FAIL
    [ "$rc" -eq 124 ] && verdict=TIMEOUT
    awk '/^; Scenario/{p=1} p&&/^ *[0-9.]+ h /{exit} p' "$log" > "$out/$name-${hours}h-seed-$s.ini"
    cp "$log" "$out/$name-${hours}h-seed-$s.log"
  fi
  echo "$verdict $counters $files $faults $marked" > "$results/$s"
  printf '%-10s seed %6d  %-7s  impulses off %6d (counters %d, files %d)  file faults %4d  marked %4d  %6.1f s\n' \
    "$name" "$s" "$verdict" "$((counters + files))" "$counters" "$files" "$faults" "$marked" \
    "$(echo "$t1 - $t0" | bc)"
  rm -f "$log"
}
export -f runSeed
export tool hours out name results plant

# Seeds in parallel when JOBS > 1 (lines come as the seeds end).
seq "$first" $((first + seeds - 1)) | xargs -P "$jobs" -I{} bash -c 'runSeed {}'

pass=0 fail=0 counters=0 files=0 faults=0 marked=0
for f in "$results"/*; do
  [ -e "$f" ] || continue
  read -r v c i k m < "$f"
  if [ "$v" = ok ]; then pass=$((pass + 1)); else fail=$((fail + 1)); fi
  counters=$((counters + c)) files=$((files + i)) faults=$((faults + k)) marked=$((marked + m))
done
summary=$(printf '%-10s %4d seeds of %g h: %4d passed, %4d failed; impulses off %d (counters %d, files %d); file faults %d; slot values marked incomplete %d; %d s' \
  "$name" "$seeds" "$hours" "$pass" "$fail" "$((counters + files))" "$counters" "$files" "$faults" "$marked" \
  "$(( $(date +%s) - start ))")
echo "Summary: $summary"
echo "$summary" >> "$out/summary.txt"
[ "$fail" -eq 0 ]
