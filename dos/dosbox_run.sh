#!/usr/bin/env bash
# dosbox_run.sh [--user USER] [--file-size-limit BYTES] [--mount LETTER=DIR]...
#               [--append-output FILE [--output-drive LETTER] [--empty-output]]
#               [--set NAME=VALUE]... [--error-helper ERR2FILE]
#               [--disk fat12|fat16 [--free BYTES]]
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
#   --disk fat12|fat16        Drive C: is a disk image that DOSBox mounts
#                             with its own FAT driver (imgmount): a 1.44 MB
#                             floppy (FAT12) or a 20 MB hard disk with one
#                             FAT16 partition, made with mkfs.fat, the
#                             current directory copied into it with mtools
#                             (dates and read-only modes kept) and copied
#                             back out over it after the run. An image that
#                             fsck.fat then finds damaged fails the run.
#                             No --mount or --file-size-limit with it.
#   --free BYTES              With --disk: the image has BYTES free (a
#                             whole number of clusters) when the program
#                             starts, the rest taken by a file of random
#                             bytes that is not copied back.
#
# Without DOSBox (or timeout, prlimit, setpriv; with --disk, mkfs.fat,
# fsck.fat and mtools) it says what to install and exits with 127. When DOSBox gives no status, as when it did not end within 300 seconds (a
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
disk=
free=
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
    --disk) disk=$2; shift 2 ;;
    --free) free=$2; shift 2 ;;
    *) break ;;
  esac
done
if [ -n "$disk" ]; then
  for command in mkfs.fat fsck.fat mcopy; do
    command -v "$command" >/dev/null ||
      { echo "dosbox_run.sh: $command is not installed; on Debian: apt-get install dosfstools mtools" >&2; exit 127; }
  done
  case $disk in fat12 | fat16) ;; *) echo "dosbox_run.sh: no disk $disk; fat12 or fat16" >&2; exit 2 ;; esac
  if [ ${#mounts[@]} -gt 0 ] || [ ${#wrappers[@]} -gt 0 ]; then
    echo "dosbox_run.sh: --disk takes no --mount nor --file-size-limit" >&2; exit 2
  fi
fi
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
# The disk image: mtools keeps the dates; names stay DOS's short ones (with
# their case kept beside them, which DOS ignores).
export MTOOLS_NO_VFAT=1 MTOOLS_SKIP_CHECK=1
drive_c=(-c "mount c \"$PWD\"")
if [ -n "$disk" ]; then
  image="$scratch/disk.img"
  case $disk in
    fat12)
      mkfs.fat -C "$image" 1440 >/dev/null
      on_image=(-i "$image") partition=0 type=floppy ;;
    fat16)
      # 40 cylinders of 16 heads and 63 sectors; one partition (type 04,
      # FAT16 under 32 MB) from sector 63 to the end, which DOSBox finds
      # its geometry from.
      truncate -s $((40 * 16 * 63 * 512)) "$image"
      printf '\200\001\001\000\004\017\077\047\077\000\000\000\101\235\000\000' |
        dd of="$image" bs=1 seek=446 conv=notrunc status=none
      printf '\125\252' | dd of="$image" bs=1 seek=510 conv=notrunc status=none
      mkfs.fat -F 16 -h 63 --offset 63 "$image" $(((40 * 16 * 63 - 63) / 2)) >/dev/null
      on_image=(-i "$image@@$((63 * 512))") partition=63 type=hdd ;;
  esac
  shopt -s nullglob dotglob
  # FAT keeps a time to 2 seconds, from 1980 on (DOSBox's FAT driver dates
  # what it writes 1980-00-00, which reads as the last day of 1979): a file
  # that DOS did not write gets its host time back, to the nanosecond.
  declare -A host_time dos_time
  while IFS= read -r -d '' file; do
    host_time[$file]=$(stat -c '%y' "$file")
    seconds=$(stat -c '%Y' "$file")
    if [ "$seconds" -lt 315532800 ]; then
      seconds=315532800
      touch -d @$seconds "$file"
    fi
    dos_time[$file]=$((seconds - seconds % 2))
  done < <(find . -mindepth 1 -type f -print0)
  entries=(./*)
  if [ ${#entries[@]} -gt 0 ] && ! mcopy -s -m -Q "${on_image[@]}" "${entries[@]}" ::/ >/dev/null 2>&1; then
    echo "dosbox_run.sh: the current directory does not fit on the $disk image" >&2; exit 2
  fi
  # The owner's write bit is DOS's read-only attribute.
  while IFS= read -r -d '' file; do
    mattrib "${on_image[@]}" +r "::/${file#./}"
  done < <(find . -mindepth 1 -type f ! -perm -u=w -print0)
  if [ -n "$free" ]; then
    left=$(mdir "${on_image[@]}" ::/ | grep 'bytes free' | tr -dc 0-9)
    if [ "$left" -lt "$free" ]; then
      echo "dosbox_run.sh: the image has $left bytes free, fewer than $free" >&2; exit 2
    fi
    if [ "$left" -gt "$free" ]; then
      head -c $((left - free)) /dev/urandom >"$scratch/FILL.BIN"
      mcopy "${on_image[@]}" "$scratch/FILL.BIN" ::/FILL.BIN
      rm "$scratch/FILL.BIN"
    fi
  fi
  drive_c=(-c "imgmount c \"$image\" -t $type")
fi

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
  "${drive_c[@]}" -c "mount d \"$scratch/dos\"" "${mounts[@]}" -c "c:" -c "call D:\\RUN.BAT" -c "exit" \
  </dev/null >"$scratch/dosbox.log" 2>&1 || status=$?
rc=$(tr -d '\r\n' 2>/dev/null <"$scratch/dos/RC.TXT" || true)
if [ -n "$disk" ]; then
  # The image as DOS left it, checked, then copied back over the current
  # directory: what the program wrote, what it removed and the read-only
  # attributes it set.
  dd if="$image" of="$scratch/partition" bs=512 skip="$partition" status=none
  # DOSBox's FAT driver gives a file whose size is a whole number of
  # clusters one cluster more (its own COPY does too): a cluster lost, no
  # byte. Anything else that fsck.fat finds is damage.
  checked=$(fsck.fat -n "$scratch/partition" 2>&1) || true
  if ! awk '/^fsck\.fat [0-9.]+ / || /^$/ || /^Leaving filesystem unchanged\.$/ || / [0-9]+ files, [0-9]+\/[0-9]+ clusters$/ { next }
            /^\// { file = 1; next }
            file && /^  File size is [0-9]+ bytes, cluster chain length is > [0-9]+ bytes\.$/ { next }
            file && /^  Truncating file to [0-9]+ bytes\.$/ { file = 0; next }
            { damaged = 1 } END { exit damaged }' <<<"$checked"; then
    echo "dosbox_run.sh: fsck.fat -n finds the disk image damaged after the run:" >&2
    head -n 20 <<<"$checked" >&2
    exit 124
  fi
  rm "$scratch/partition"
  [ -z "$free" ] || mdel "${on_image[@]}" ::/FILL.BIN 2>/dev/null || true
  find . -mindepth 1 -delete
  mcopy -s -m -n "${on_image[@]}" '::/*' . 2>/dev/null || true
  for file in "${!host_time[@]}"; do
    if [ -f "$file" ] && [ "$(stat -c %Y "$file")" = "${dos_time[$file]}" ]; then
      touch -d "${host_time[$file]}" "$file"
    fi
  done
  mattrib -/ "${on_image[@]}" ::/ | while IFS= read -r line; do
    if [[ ${line%%::/*} == *R* ]]; then chmod a-w "./${line#*::/}"; fi
  done
  [ -z "$user" ] || chown -R "$user" .
fi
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
