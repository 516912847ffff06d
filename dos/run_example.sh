#!/usr/bin/env bash
# Runs BRENVOLD.EXE once in DOSBox, headless, on the example pair:
#
#   bash dos/run_example.sh [build-dos/BRENVOLD.EXE]
#
# and shows its standard output byte by byte, its ERRORLEVEL and the
# PATCH.CFG it wrote, for a look by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build-dos/BRENVOLD.EXE}")
runner=$PWD/dos/dosbox_run.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp examples/ORIG.BIN examples/NEW.BIN "$scratch"
cd "$scratch"
status=0
bash "$runner" "$program" ORIG.BIN NEW.BIN >out || status=$?
echo "standard output:"
od -A d -c out
echo "ERRORLEVEL: $status"
if [ -e PATCH.CFG ]; then
  echo "PATCH.CFG:"
  od -A d -t x1 PATCH.CFG
else
  echo "no PATCH.CFG"
fi
