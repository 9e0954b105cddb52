#!/usr/bin/env bash
# A generated scenario replays from its printed text alone: the run of "simulate --random SEED"
# and the run of the scenario it printed (kept as scripts/soak.sh keeps it) print the same lines,
# the speed line aside, and end with the same exit status.
#   replay-random.sh TOOL SEED HOURS [PLANT]
set -uo pipefail
tool=$1 seed=$2 hours=$3 plant=${4:-}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$tool" simulate --random "$seed" --hours "$hours" ${plant:+--plant "$plant"} > "$dir/first.log" 2>&1
first=$?
awk '/^; Scenario/{p=1} p&&/^ *[0-9.]+ h /{exit} p' "$dir/first.log" > "$dir/seed-$seed.ini"
"$tool" simulate "$dir/seed-$seed.ini" > "$dir/replay.log" 2>&1
replay=$?
run() { sed -n '/^ *[0-9.]* h  /,$p' "$1" | grep -v '^Simulated '; }
lines=$(run "$dir/first.log" | wc -l)
if [ "$lines" -lt 5 ]; then
  echo "the run of seed $seed printed no progress:"; cat "$dir/first.log"; exit 1
fi
if ! diff <(run "$dir/first.log") <(run "$dir/replay.log"); then
  echo "the replay of seed $seed differs from its run"; exit 1
fi
if [ "$first" -ne "$replay" ]; then
  echo "exit status $first, replayed $replay"; exit 1
fi
echo "seed $seed replayed identically ($lines lines, exit status $first)"
