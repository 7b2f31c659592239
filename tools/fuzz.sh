#!/usr/bin/env bash
# Runs one fuzz target (`make fuzz` runs each): libFuzzer for SECONDS from
# the target's corpus, what it finds that is new added to the corpus, and
# the corpus then cut down to the inputs that still add coverage.
#
# usage: tools/fuzz.sh BUILD_DIR TARGET SECONDS
# An input that crashes, hangs (over 1 s), leaks or breaks an invariant is
# kept as BUILD_DIR/fuzz-found/TARGET-*, and the exit status is 1; fix the
# fault, then move the input into the corpus as found-WHAT, which the cuts
# here never drop, so that every replay keeps trying it.
set -euo pipefail

build=$1 target=$2 seconds=$3
here=$(cd "$(dirname "$0")/.." && pwd)
corpus=$here/tests/fuzz/corpus/$target
binary=$build/tests/fuzz/fuzz_$target
found=$build/fuzz-found
logs=$build/fuzz-logs
mkdir -p "$corpus" "$found" "$logs"
[ -x "$binary" ] || { echo "fuzz: no $binary (make fuzz-build)" >&2; exit 2; }

# The longest input worth trying: what one read of the program's holds.
case $target in
    modem | settings | state) max_len=4096 ;;
    *) max_len=1024 ;;
esac
extra=()
dict=$here/tests/fuzz/$target.dict
[ -f "$dict" ] && extra+=("-dict=$dict")

# What the run finds goes to a folder of its own first: the corpus stays as
# it is, for a replay that runs meanwhile, until the cut below.
new=$build/fuzz-new/$target
rm -rf "$new"
mkdir -p "$new"

log=$logs/$target.log
status=0
"$binary" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -max_len="$max_len" \
    -print_final_stats=1 -artifact_prefix="$found/$target-" "${extra[@]}" "$new" "$corpus" >"$log" 2>&1 || status=$?

runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)

# The corpus cut down to the inputs that reach an edge no other reaches
# (hit counts aside, which would keep thousands), named by content. The
# inputs kept for a fault found and fixed (found-*) stay whatever they add.
merged=$(mktemp -d)
trap 'rm -rf "$merged"' EXIT
"$binary" -merge=1 -use_counters=0 -timeout=1 -rss_limit_mb=2048 -max_len="$max_len" "$merged" "$corpus" "$new" >>"$log" 2>&1
for kept in "$corpus"/found-*; do
    [ -f "$kept" ] && rm -f "$merged/$(sha1sum <"$kept" | cut -d' ' -f1)"
done
if [ -n "$(ls -A "$merged")" ]; then
    find "$corpus" -type f ! -name 'found-*' -delete
    cp "$merged"/* "$corpus"/
fi
files=$(find "$corpus" -type f | wc -l)

if [ "$status" -ne 0 ]; then
    echo "fuzz: $target: FOUND something after ${runs:-?} runs (cov ${cov:-?}); see $log and $found/" >&2
    grep -m1 -E '^==[0-9]+== ERROR|invariant broken|^SUMMARY' "$log" >&2 || true
    exit 1
fi
echo "fuzz: $target: ${runs:-?} runs, cov ${cov:-?}, corpus $files files, nothing found"
