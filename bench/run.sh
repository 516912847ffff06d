#!/usr/bin/env bash
# Benchmark of brenvold against `cat` (reading both inputs) and `cmp -l`
# (listing every difference), on three seeded pairs of inputs:
#   A: 2 x 512 MiB, 1,000 differences    B: 2 x 256 MiB, 200,000 differences
#   C: 2 x 64 MiB, every byte different
# It checks each patch's size and count line against cmp -l, measures peak
# memory, times ROUNDS (default 5) alternating rounds with a warm page cache,
# and prints each ratio next to its target. Exit status 0 when all pass.
#
#   bash bench/run.sh [path-to-brenvold]     (default: build/brenvold)
#   ROUNDS=9 bash bench/run.sh /tmp/bench-build/brenvold
#
# Needs python3 (standard library), GNU cmp and /usr/bin/time, and about
# 3 GiB free under ${TMPDIR:-/tmp} plus as much page cache. Takes a few minutes.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
brenvold=$(realpath "${1:-$repo/build/brenvold}")
rounds=${ROUNDS:-5}
[ -x "$brenvold" ] || { echo "no executable at $brenvold" >&2; exit 2; }
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time" >&2; exit 2; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/brenvold-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
work=$scratch/work
mkdir "$work"

echo "brenvold: $brenvold"
echo "Making the inputs in $scratch ..."
python3 "$repo/bench/bench.py" make "$scratch"
printf 'ABCD' > "$scratch/tiny1.bin"
printf 'AXCY' > "$scratch/tiny2.bin"
cat "$scratch"/*.bin > /dev/null   # warm the page cache

failed=0
check() {   # check MESSAGE TEST...: runs the test, prints MESSAGE with PASS or FAIL
  if "${@:2}"; then echo "    $1  PASS"; else echo "    $1  FAIL"; failed=1; fi
}

# One run per pair under /usr/bin/time: the patch is checked against cmp -l,
# and the peak resident set size is kept for the memory checks below.
declare -A peak
echo "Correctness and peak memory (one run each)"
for pair in tiny A B C; do
  original=$scratch/${pair}1.bin new=$scratch/${pair}2.bin
  (cd "$work" && /usr/bin/time -v -o "$scratch/time.txt" \
     "$brenvold" "$original" "$new" > "$scratch/stdout.txt") ||
    { echo "brenvold failed on pair $pair:"; cat "$scratch/stdout.txt"; exit 1; }
  # cmp -l exits with 1 when the files differ, which they all do.
  n=$( { cmp -l "$original" "$new" || [ $? -eq 1 ]; } | wc -l)
  size=$(stat -c %s "$work/PATCH.CFG")
  count_line=$(head -n 1 "$scratch/stdout.txt")
  peak[$pair]=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$scratch/time.txt")
  rm "$work/PATCH.CFG"
  echo "  $pair: $n differences, peak RSS ${peak[$pair]} KiB"
  check "PATCH.CFG is $size bytes, 15 + 6 x $n expected" [ "$size" -eq $((15 + 6 * n)) ]
  check "count line '$count_line', $(printf '%x' "$n") expected" [ "$count_line" = "$(printf '%x' "$n")" ]
done

echo "Peak memory: at most 8192 KiB, and within 2048 KiB of the 4-byte run (${peak[tiny]} KiB)"
for pair in A B C; do
  growth=$((peak[$pair] - peak[tiny]))
  check "$pair: ${peak[$pair]} KiB <= 8192 KiB" [ "${peak[$pair]}" -le 8192 ]
  check "$pair: ${peak[$pair]} - ${peak[tiny]} = $growth KiB, within 2048 KiB" [ "${growth#-}" -le 2048 ]
done

python3 "$repo/bench/bench.py" time "$brenvold" "$scratch" "$rounds" || failed=1

if [ "$failed" -eq 0 ]; then echo "All targets met."; else echo "Some targets missed."; fi
exit "$failed"
