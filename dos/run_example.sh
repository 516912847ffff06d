#!/usr/bin/env bash
# Runs BRENVOLD.EXE once in DOSBox, headless, on the example pair, and then
# BRAPPLY.EXE from the same folder on the PATCH.CFG it wrote:
#
#   bash dos/run_example.sh [build-dos/BRENVOLD.EXE]
#
# and shows each one's standard output byte by byte, its ERRORLEVEL and the
# file it wrote, for a look by hand. Without DOSBox, or without the
# programs, it says what is missing and exits with 127.
set -euo pipefail
command -v dosbox >/dev/null ||
  { echo "run_example.sh: DOSBox is not installed; on Debian: apt-get install dosbox" >&2; exit 127; }
cd "$(dirname "$0")/.."
maker=${1:-build-dos/BRENVOLD.EXE}
applier=$(dirname "$maker")/BRAPPLY.EXE
for program in "$maker" "$applier"; do
  [ -f "$program" ] ||
    { echo "run_example.sh: no $program; build it: cmake --preset dos && cmake --build --preset dos" >&2; exit 127; }
done
maker=$(realpath "$maker")
applier=$(realpath "$applier")
runner=$PWD/dos/dosbox_run.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp examples/ORIG.BIN examples/NEW.BIN "$scratch"
cd "$scratch"

# run PROGRAM WRITTEN ARGUMENT...: one run, what it printed and wrote.
run() {
  local program=$1 written=$2 status=0
  shift 2
  echo "=== $(basename "$program") $*"
  # The runner says on standard error when DOSBox itself failed.
  bash "$runner" "$program" "$@" >out || status=$?
  echo "standard output:"
  od -A d -c out
  echo "ERRORLEVEL: $status"
  if [ -e "$written" ]; then
    echo "$written:"
    od -A d -t x1 "$written"
  else
    echo "no $written"
  fi
}

run "$maker" PATCH.CFG ORIG.BIN NEW.BIN
run "$applier" OUT.BIN ORIG.BIN OUT.BIN
