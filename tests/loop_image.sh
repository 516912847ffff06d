#!/usr/bin/env bash
# A file system of its own for a test or a benchmark: an image file made
# with truncate and mkfs, mounted through a loop device.
#
#   loop_image.sh make TYPE SIZE DIR [MOUNT_OPTION]   TYPE xfs, btrfs, ext4 or fat; SIZE as truncate takes it
#   loop_image.sh remove DIR
#
# make creates DIR (which must not exist) holding the image, and mounts it
# on DIR/mnt (fat through fusefat, for kernels without vfat); remove
# unmounts it and removes DIR. Only root can mount.
# When make cannot, it says why on standard error, leaves nothing behind
# and exits with 1.
set -uo pipefail

fail() { echo "loop_image.sh: $*" >&2; exit 1; }

remove() {
  local dir=$1
  if mountpoint -q "$dir/mnt" 2>/dev/null; then
    # The loop device goes with the unmount: mount -o loop sets it to clear itself.
    umount "$dir/mnt" || fail "cannot unmount $dir/mnt"
  fi
  rm -rf "$dir"
}

make_image() {
  local type=$1 size=$2 dir=$3 option=${4:-} mkfs package
  [ "$(id -u)" = 0 ] || fail "needs root to mount a loop image"
  case $type in
    xfs) mkfs=(mkfs.xfs -q -f -m reflink=1) package=xfsprogs ;;
    btrfs) mkfs=(mkfs.btrfs -q -f) package=btrfs-progs ;;
    ext4) mkfs=(mkfs.ext4 -q -F) package=e2fsprogs ;;
    fat) mkfs=(mkfs.vfat) package=dosfstools ;;
    *) fail "unknown file system type $type" ;;
  esac
  # Each missing program named with the package that brings it.
  local missing=() packages=() kernel_type=$type
  command -v "${mkfs[0]}" >/dev/null || { missing+=("${mkfs[0]}"); packages+=("$package"); }
  if [ "$type" = fat ]; then
    kernel_type=fuse
    command -v fusefat >/dev/null || { missing+=(fusefat); packages+=(fusefat); }
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    local names=${missing[0]}
    [ ${#missing[@]} = 1 ] || names="${missing[0]} and ${missing[1]}"
    fail "no $names (apt-get install ${packages[*]})"
  fi
  grep -qw "$kernel_type" /proc/filesystems || modprobe "$kernel_type" 2>/dev/null ||
    fail "the kernel has no $kernel_type"
  mkdir "$dir" || fail "cannot make $dir"
  mkdir "$dir/mnt"
  local log
  if ! truncate -s "$size" "$dir/image" || ! log=$("${mkfs[@]}" "$dir/image" 2>&1); then
    remove "$dir"; fail "cannot make a $type image: $log"
  fi
  if [ "$type" = fat ]; then
    log=$(fusefat -o "rw+${option:+,$option}" "$dir/image" "$dir/mnt" 2>&1 >/dev/null)
    mountpoint -q "$dir/mnt" || { remove "$dir"; fail "cannot mount the fat image with fusefat: $log"; }
  elif ! log=$(mount -o "loop${option:+,$option}" "$dir/image" "$dir/mnt" 2>&1); then
    remove "$dir"; fail "cannot mount the $type image: $log"
  fi
}

case ${1:-} in
  make) [ $# -ge 4 ] || fail "usage: loop_image.sh make TYPE SIZE DIR [MOUNT_OPTION]"; make_image "${@:2}" ;;
  remove) [ $# -eq 2 ] || fail "usage: loop_image.sh remove DIR"; remove "$2" ;;
  *) fail "usage: loop_image.sh make TYPE SIZE DIR [MOUNT_OPTION] | remove DIR" ;;
esac
