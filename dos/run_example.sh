#!/usr/bin/env bash
# Runs BRENVOLD.EXE once in DOSBox, headless, on the example pair:
#
#   bash dos/run_example.sh [build-dos/BRENVOLD.EXE]
#
# and shows its standard output byte by byte, its ERRORLEVEL and the
# PATCH.CFG it wrote. For a quick look by hand; the DOS test suite has
# its own runner.
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(realpath "${1:-build-dos/BRENVOLD.EXE}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/c" "$scratch/home"
cp "$exe" "$scratch/c/BRENVOLD.EXE"
cp examples/ORIG.BIN examples/NEW.BIN "$scratch/c"

cat >"$scratch/dosbox.conf" <<'CONF'
[sdl]
output=surface
waitonerror=false
[dosbox]
machine=svga_s3
[cpu]
core=dynamic
cycles=fixed 1000000
[mixer]
nosound=true
[midi]
mpu401=none
mididevice=none
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled
[dos]
keyboardlayout=none
CONF

# IF ERRORLEVEL n holds for n and above: ascending lines leave the exact
# status in RC.
{
  printf 'BRENVOLD.EXE ORIG.BIN NEW.BIN > OUT.TXT\r\n'
  printf 'set RC=0\r\n'
  for n in $(seq 1 255); do printf 'if errorlevel %d set RC=%d\r\n' "$n" "$n"; done
  printf 'echo %%RC%%> RC.TXT\r\n'
} >"$scratch/c/RUN.BAT"

HOME="$scratch/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
  timeout -k 5 60 dosbox -conf "$scratch/dosbox.conf" \
  -c "mount c \"$scratch/c\"" -c "c:" -c "call RUN.BAT" -c "exit" >/dev/null 2>&1 ||
  { echo "DOSBox did not finish in 60 s"; exit 1; }

echo "standard output:"
od -A d -c "$scratch/c/OUT.TXT"
echo "ERRORLEVEL: $(tr -d '\r\n ' <"$scratch/c/RC.TXT")"
if [ -e "$scratch/c/PATCH.CFG" ]; then
  echo "PATCH.CFG:"
  od -A d -t x1 "$scratch/c/PATCH.CFG"
else
  echo "no PATCH.CFG"
fi
