#!/usr/bin/env bash
# dosbox_run.sh PROGRAM [ARGUMENT...]
#
# Runs the DOS program PROGRAM once in DOSBox, headless, with the current
# directory as drive C: and current, and the arguments on its command
# line. Its standard output comes out on this script's, byte for byte, and
# its exit status (ERRORLEVEL) is this script's. Status 124 means DOSBox
# did not end within 60 seconds (a program that crashes hangs it).
set -euo pipefail
program=$(realpath "$1")
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/home" "$scratch/run"

cat >"$scratch/dosbox.conf" <<'CONF'
[sdl]
output=surface
waitonerror=false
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

# D: holds the program, E: the batch file and what it leaves. IF ERRORLEVEL
# n holds for n and above, so ascending lines leave the exact status in RC.
{
  printf 'D:\\%s %s > E:\\OUT.TXT\r\n' "$(basename "$program")" "$*"
  printf 'set RC=0\r\n'
  for n in $(seq 1 255); do printf 'if errorlevel %d set RC=%d\r\n' "$n" "$n"; done
  printf 'echo %%RC%%> E:\\RC.TXT\r\n'
} >"$scratch/run/RUN.BAT"

status=0
HOME="$scratch/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
  timeout -k 5 60 dosbox -conf "$scratch/dosbox.conf" \
  -c "mount c \"$PWD\"" -c "mount d \"$(dirname "$program")\"" -c "mount e \"$scratch/run\"" \
  -c "c:" -c "call E:\\RUN.BAT" -c "exit" >/dev/null 2>&1 || status=$?
[ "$status" = 0 ] || exit "$status"
cat "$scratch/run/OUT.TXT"
exit "$(tr -d '\r\n ' <"$scratch/run/RC.TXT")"
