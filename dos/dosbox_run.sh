#!/usr/bin/env bash
# dosbox_run.sh [--user USER] [--file-size-limit BYTES] [--mount LETTER=DIR]...
#               [--append-output FILE [--output-drive LETTER] [--empty-output]]
#               [--set NAME=VALUE]... [--error-helper ERR2FILE]
#               PROGRAM [ARGUMENT...]
#
# Runs the DOS program PROGRAM (or batch file) once in DOSBox, headless,
# with the current directory as drive C: and current, and the arguments on
# its command line. Its standard output comes out on this script's, byte for byte, and
# its exit status (ERRORLEVEL) is this script's. COMMAND.COM cannot
# redirect standard error: the program's is seen only through
# --error-helper. A batch file runs in a COMMAND /C of its own, so that the
# output of every command in it is caught; its status is then 0, as
# DOSBox's COMMAND /C gives none back.
#
#   --user USER               DOSBox runs as USER, who must be able to use
#                             the current directory. Run as root, DOSBox
#                             writes read-only files anyway.
#   --file-size-limit BYTES   DOSBox can make no file longer than BYTES, as
#                             on a full disk: a write past it fails.
#   --mount LETTER=DIR        DIR, under the current directory, is drive
#                             LETTER: too, as DOSBox's SUBST makes it.
#   --append-output FILE      The program's standard output is appended to
#                             FILE, under the current directory (">>" on
#                             C:), instead of coming out here.
#   --output-drive LETTER     FILE is named through drive LETTER: (">>"
#                             LETTER:\FILE), one mounted with --mount
#                             LETTER=. as the current directory again.
#   --empty-output            ">" in place of ">>": the shell empties FILE
#                             (or creates it) before the program starts.
#   --set NAME=VALUE          The program's environment holds NAME=VALUE,
#                             as SET gives it (BRSEAM for the test build's
#                             seam, dos/seam.cc).
#   --error-helper ERR2FILE   The DOS build's ERR2FILE.EXE (dos/err2file.cc)
#                             runs the program, its standard error into a
#                             file, which then comes out on this script's,
#                             byte for byte.
#
# Without DOSBox (or timeout, prlimit, setpriv) it says what to install and
# exits with 127. When DOSBox gives no status, as when it did not end within 300 seconds (a
# program that crashes hangs it; reading two inputs of 2 GiB takes about
# 40), this script says so on standard error, with DOSBox's log, and exits
# with timeout's status, or 125.
set -euo pipefail
for command in dosbox timeout prlimit setpriv; do
  command -v "$command" >/dev/null ||
    { echo "dosbox_run.sh: $command is not installed; on Debian: apt-get install dosbox util-linux coreutils" >&2; exit 127; }
done
here=$(dirname "$(realpath "$0")")
wrappers=()
user=
mounts=()
output='D:\OUT.TXT'
redirect='>>'
into_file=
drive=C
empty=
settings=()
helper=
while [ $# -gt 0 ]; do
  case $1 in
    --user) user=$2; shift 2 ;;
    --file-size-limit) wrappers+=(prlimit "--fsize=$2" --); shift 2 ;;
    --mount) mounts+=(-c "mount ${2%%=*} \"$PWD/${2#*=}\""); shift 2 ;;
    --append-output) into_file=${2//\//\\}; shift 2 ;;
    --output-drive) drive=$2; shift 2 ;;
    --empty-output) empty=1; shift ;;
    --set) settings+=("$2"); shift 2 ;;
    --error-helper) helper=$(realpath "$2"); shift 2 ;;
    *) break ;;
  esac
done
if [ -n "$into_file" ]; then
  output="$drive:\\$into_file"
  [ -z "$empty" ] || redirect='>'
fi
program=$(realpath "$1")
name=$(basename "$program")
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# D: holds a copy of the program, the batch file and what it leaves, so that
# DOSBox run as USER reaches them. IF ERRORLEVEL n holds for n and above, so
# ascending lines leave the exact status in RC.
mkdir "$scratch/home" "$scratch/dos"
# DOS knows standard output only by its size, date and time: a fresh, empty
# OUT.TXT would look like an empty file that the case has just made, which
# the programs refuse to write their messages into, as they may be one. An
# empty OUT.TXT of long ago, appended to, looks like no file of a case.
: >"$scratch/dos/OUT.TXT"
touch -d '1990-01-01 12:00:00' "$scratch/dos/OUT.TXT"
cp "$program" "$scratch/dos/$name"
cp "$here/dosbox.conf" "$scratch/dosbox.conf"
run=
if [ -n "$helper" ]; then
  cp "$helper" "$scratch/dos/ERR2FILE.EXE"
  run='D:\ERR2FILE.EXE D:\ERR.TXT '
fi
{
  printf '@echo off\r\nset RC=0\r\n'
  for setting in ${settings[@]+"${settings[@]}"}; do printf 'set %s\r\n' "$setting"; done
  # A batch file returns only in a shell of its own (or when called, but
  # then a redirection does not reach the commands in it).
  case $name in
    *.BAT | *.bat) if [ -n "$run" ]; then run+='Z:\COMMAND.COM /c '; else run='command /c '; fi ;;
  esac
  printf '%sD:\\%s%s %s %s\r\n' "${run:-}" "$name" "$(printf ' %s' "$@")" "$redirect" "$output"
  for n in $(seq 1 255); do printf 'if errorlevel %d set RC=%d\r\n' "$n" "$n"; done
  printf 'echo %%RC%%> D:\\RC.TXT\r\n'
} >"$scratch/dos/RUN.BAT"
if [ -n "$user" ]; then
  chown -R "$user" "$scratch"
  wrappers+=(setpriv "--reuid=$user" "--regid=$(id -g "$user")" --clear-groups --)
fi

# With a file size limit, a write past it then fails with EFBIG instead of
# killing DOSBox.
trap '' XFSZ
status=0
HOME="$scratch/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
  "${wrappers[@]}" timeout -k 5 300 dosbox -conf "$scratch/dosbox.conf" \
  -c "mount c \"$PWD\"" -c "mount d \"$scratch/dos\"" "${mounts[@]}" -c "c:" -c "call D:\\RUN.BAT" -c "exit" \
  </dev/null >"$scratch/dosbox.log" 2>&1 || status=$?
rc=$(tr -d '\r\n' 2>/dev/null <"$scratch/dos/RC.TXT" || true)
if [ "$status" != 0 ] || ! [[ $rc =~ ^[0-9]+$ ]]; then
  echo "dosbox_run.sh: DOSBox gave no exit status (timeout's status $status); its log:" >&2
  cat "$scratch/dosbox.log" >&2
  exit $((status == 0 ? 125 : status))
fi
if [ -n "$helper" ] && ! [ -f "$scratch/dos/ERR.TXT" ]; then
  echo "dosbox_run.sh: ERR2FILE.EXE could not run $name; DOSBox's log:" >&2
  cat "$scratch/dosbox.log" >&2
  exit 125
fi
[ -n "$into_file" ] || cat "$scratch/dos/OUT.TXT"
[ -z "$helper" ] || cat "$scratch/dos/ERR.TXT" >&2
exit "$rc"
