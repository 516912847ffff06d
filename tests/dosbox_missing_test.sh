#!/usr/bin/env bash
# tests/dosbox_missing_test.sh: without DOSBox, dos/run_example.sh and
# dos/dosbox_run.sh each fail, with a status other than 0, and say what to
# install. "Without DOSBox": a PATH that holds everything of /usr/bin and
# /bin but dosbox.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
for file in /usr/bin/* /bin/*; do
  name=$(basename "$file")
  [ "$name" = dosbox ] || [ -e "$bin/$name" ] || ln -s "$file" "$bin/$name"
done
status=0
for script in dos/run_example.sh dos/dosbox_run.sh; do
  if out=$(cd "$source_dir" && PATH=$bin bash "$script" build-dos/BRENVOLD.EXE 2>&1); then
    echo "$script succeeded without DOSBox:"; echo "$out"; status=1
  elif ! grep -q 'apt-get install dosbox' <<<"$out"; then
    echo "$script did not name what to install:"; echo "$out"; status=1
  else
    echo "$script: $out"
  fi
done
exit "$status"
