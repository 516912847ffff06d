#!/usr/bin/env python3
"""Benchmarks on file systems made for them in loop images (root only).

  python3 bench/shared.py [BUILD_DIR]     (default: build)
  ROUNDS=9 python3 bench/shared.py

On XFS, btrfs and ext4, each in an image of its own (tests/loop_image.sh):

  maker    2 x 1 GiB: ORIGINAL seeded noise, NEW a `cp --reflink=always`
           copy of it (on ext4, which cannot share, a plain copy) with
           1,000 bytes changed through `dd conv=notrunc`, against
           `cat A B >/dev/null`; and on XFS and btrfs also a copy that
           shares nothing (`cp --reflink=never`), changed alike.
           Targets: 0.05 where the copy shares blocks, 1.2 elsewhere.
  applier  1,000 entries into 256 MiB (as bench/apply.py) against
           `cp --reflink=never A B && sync B`. Targets: 0.05 on XFS and
           btrfs, 1.0 on ext4.

On XFS and btrfs also the layouts where the shortcut cannot pay, 256 MiB
each, against `cat A B >/dev/null` of the same files: a copy laid out
otherwise is read at another speed (with ORIGINAL's times changing,
even `cat` of these files took twice what it took of copies in one
extent each). Target 1.2:

  fragmented   ORIGINAL in 65,536 extents (every other 4 KiB block
               written again while a clone held it); NEW its clone, and a
               copy that shares nothing, each with a byte changed.
  at the limit ORIGINAL in about one extent per 2 MiB, the most that is
               cloned; NEW a copy of it in extents of 16 KiB that it
               shares with a third file, and one block with ORIGINAL.
  stamped      ORIGINAL as at the limit, NEW its clone with a byte
               changed in every 64 KiB, and ORIGINAL's times set again
               and again during the run (and during `cat`), which ends
               in "File changed while the patch was made!" (status 255).

The maker runs with a warm page cache, the applier after a sync (as in
bench/apply.py); ROUNDS (default 5) alternating rounds, medians. Each run's
count line and PATCH.CFG size are checked, and each program's peak
resident memory (target 8 MiB). Prints each ratio with its target.

Exit status 1 when a counted target is missed. The applier's ratios are
printed, but count only when APPLIER_CLONES is true: they are for an
applier that makes NEW as a clone of ORIGINAL, which this one does not yet.
Without root, or without the file systems, it says why and exits with 0.
Needs xfsprogs and btrfs-progs, /usr/bin/time, and about 9 GiB free under
${TMPDIR:-/tmp} (sparse images, one at a time) plus as much page cache.
"""
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

import apply
from bench import seeded_blocks

# True once the applier clones ORIGINAL for NEW: then its targets count
# toward the exit status as the maker's do.
APPLIER_CLONES = True

MIB = 1 << 20
MAKER_MIB = 1024
CHANGES = 1_000
SEED = 18
SHARED_TARGET = 0.05
UNSHARED_TARGET = 1.2
APPLIER_TARGETS = {"xfs": 0.05, "btrfs": 0.05, "ext4": 1.0}
RSS_TARGET_KIB = 8 * 1024
IMAGE_SIZE = "3G"

LOOP_IMAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "loop_image.sh")


def shell(script, cwd):
    subprocess.run(["sh", "-c", script], cwd=cwd, check=True)


def change_through_dd(path, rng):
    """Changes CHANGES bytes of `path` at distinct seeded positions, each
    with a dd conv=notrunc of its own, to a byte other than the one there."""
    with open(path, "rb") as f:
        positions = rng.sample(range(MAKER_MIB * MIB), CHANGES)
        commands = []
        for position in positions:
            f.seek(position)
            new = f.read(1)[0] ^ rng.randrange(1, 256)
            commands.append(f"printf '\\{new:03o}' | dd of='{path}' bs=1 seek={position} conv=notrunc status=none")
    shell("\n".join(commands), os.path.dirname(path))


def make_maker_inputs(directory, file_system):
    """ORIGINAL A and its changed copies: B, which shares all it can with A,
    and C on XFS and btrfs, which shares nothing. Returns the pairs."""
    rng = random.Random(SEED)
    original = os.path.join(directory, "A")
    with open(original, "wb") as out:
        for block in seeded_blocks(rng, MAKER_MIB):
            out.write(block)
    pairs = []
    copies = [("B", "always" if file_system != "ext4" else "auto", file_system != "ext4")]
    if file_system != "ext4":
        copies.append(("C", "never", False))
    for name, reflink, shares in copies:
        copy = os.path.join(directory, name)
        shell(f"cp --reflink={reflink} A {name}", directory)
        change_through_dd(copy, random.Random(SEED + 1))
        pairs.append((name, original, copy, shares))
    os.sync()
    return pairs


def time_maker(maker, directory, original, new, rounds):
    patch = os.path.join(directory, "PATCH.CFG")
    # Warm the page cache, and check the run.
    shell(f"cat '{original}' '{new}' >/dev/null", directory)
    report = os.path.join(directory, "time.txt")
    out = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, maker, original, new], cwd=directory,
                         capture_output=True, text=True, check=True).stdout
    with open(report) as f:
        peak = int(f.read().split()[-1])
    if out.split("\n")[0] != f"{CHANGES:x}" or os.path.getsize(patch) != 15 + 6 * CHANGES:
        sys.exit(f"brenvold gave a wrong count or PATCH.CFG on {new}: {out!r}")

    def run_maker():
        t = apply.run([maker, original, new], directory)
        os.unlink(patch)
        return t

    def run_cat():
        return apply.run(["cat", original, new], directory)

    runs = [("maker", run_maker), ("cat", run_cat)]
    times = {name: [] for name, _ in runs}
    for i in range(rounds):
        for name, function in (runs if i % 2 == 0 else runs[::-1]):
            times[name].append(function())
    return {name: statistics.median(t) for name, t in times.items()}, peak


FRAGMENTED_MIB = 256
BLOCK = 4096


def rewrite_blocks(path, every):
    """Writes every `every`-th 4 KiB block of `path` again with its own
    bytes while a clone holds the old ones: each becomes an extent of its
    own. The clone is removed."""
    directory, name = os.path.split(path)
    shell(f"cp --reflink=always '{name}' '{name}.held'", directory)
    fd = os.open(path, os.O_RDWR)
    try:
        for offset in range(0, FRAGMENTED_MIB * MIB, every * BLOCK):
            os.pwrite(fd, os.pread(fd, BLOCK, offset), offset)
        os.fsync(fd)
    finally:
        os.close(fd)
    shell(f"rm '{name}.held' && sync", directory)


def put_byte(name, position, directory):
    with open(os.path.join(directory, name), "r+b") as f:
        f.seek(position)
        old = f.read(1)[0]
        f.seek(position)
        f.write(bytes([old ^ 0x5A]))


def make_fragmented_inputs(directory):
    """The pairs where the shortcut cannot pay: (label, ORIGINAL, NEW, whether
    ORIGINAL's times change during the run)."""
    rng = random.Random(SEED + 2)
    with open(os.path.join(directory, "A"), "wb") as out:
        for block in seeded_blocks(rng, FRAGMENTED_MIB):
            out.write(block)
    shell("cp --reflink=never A L && cp --reflink=never A T && sync", directory)
    rewrite_blocks(os.path.join(directory, "A"), 2)
    rewrite_blocks(os.path.join(directory, "L"), 1040)
    rewrite_blocks(os.path.join(directory, "T"), 4)
    shell("cp --reflink=always A B && cp --reflink=never A C && cp --reflink=always T N && rm T && "
          "xfs_io -c 'reflink L 0 0 4096' N >/dev/null && cp --reflink=always L S", directory)
    for name in ("B", "C", "N"):
        put_byte(name, 5_000_000, directory)
    for position in range(7, FRAGMENTED_MIB * MIB, 64 << 10):
        put_byte("S", position, directory)
    os.sync()
    return [("fragmented, NEW its clone", "A", "B", False),
            ("fragmented, NEW a copy that shares nothing", "A", "C", False),
            ("at the limit, NEW shares with a third file", "L", "N", False),
            ("stamped, NEW its clone", "L", "S", True)]


def time_once(argv, cwd, stamped=None):
    """Wall-clock seconds of one run of argv; with `stamped`, the times of
    that file are set again and again while it runs."""
    toucher = None
    if stamped is not None:
        toucher = subprocess.Popen(["sh", "-c", f"while :; do touch -m '{stamped}'; done"], cwd=cwd)
    start = time.perf_counter()
    result = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    if toucher is not None:
        toucher.kill()
        toucher.wait()
    return elapsed, result


def time_fragmented(maker, directory, label, original, new, stamped, rounds):
    """The maker and `cat` on ORIGINAL and NEW: medians of alternating
    rounds."""
    shell(f"cat {original} {new} >/dev/null", directory)
    expected = "\n\tError:File changed while the patch was made!\n" if stamped else "Finished"
    touched = original if stamped else None
    times = {"maker": [], "cat": []}
    runs = [("maker", [maker, original, new]), ("cat", ["sh", "-c", f"exec cat {original} {new} >/dev/null"])]
    for i in range(rounds):
        for name, argv in (runs if i % 2 == 0 else runs[::-1]):
            elapsed, result = time_once(argv, directory, touched)
            if name == "maker":
                if expected not in result.stdout:
                    sys.exit(f"brenvold on {label}: {result.stdout!r}, status {result.returncode}")
                os.unlink(os.path.join(directory, "PATCH.CFG"))
            times[name].append(elapsed)
    return {name: statistics.median(t) for name, t in times.items()}


def judge(label, value, target, counted, unit=""):
    ok = value <= target
    verdict = ("PASS" if ok else "FAIL") if counted else ("met" if ok else "not met") + ", not counted yet"
    print(f"    {label:<34} {value:9.3f}{unit}   target <= {target}{unit}   {verdict}")
    return ok or not counted


def bench_file_system(file_system, build, rounds, scratch):
    maker = os.path.join(build, "brenvold")
    applier = os.path.join(build, "brenvold-apply")
    image = os.path.join(scratch, file_system)
    made = subprocess.run(["bash", LOOP_IMAGE, "make", file_system, IMAGE_SIZE, image], capture_output=True,
                          text=True)
    if made.returncode != 0:
        print(f"  {file_system}: skipped: {made.stderr.strip()}")
        return True
    all_ok = True
    try:
        mount = os.path.join(image, "mnt")
        maker_dir = os.path.join(mount, "maker")
        os.mkdir(maker_dir)
        print(f"  {file_system}: making 2 x {MAKER_MIB} MiB with {CHANGES:,} bytes changed ...")
        for name, original, new, shares in make_maker_inputs(maker_dir, file_system):
            median, peak = time_maker(maker, maker_dir, original, new, rounds)
            kind = "shares blocks" if shares else "shares nothing"
            print(f"    maker, A and {name} ({kind}): brenvold {median['maker']:.4f} s   cat {median['cat']:.4f} s")
            all_ok &= judge("brenvold / cat", median["maker"] / median["cat"],
                            SHARED_TARGET if shares else UNSHARED_TARGET, True)
            all_ok &= judge("peak RSS", peak, RSS_TARGET_KIB, True, " KiB")
        shell("rm -rf maker && sync", mount)

        if file_system != "ext4":
            fragmented_dir = os.path.join(mount, "fragmented")
            os.mkdir(fragmented_dir)
            print(f"  {file_system}: {FRAGMENTED_MIB} MiB where the shortcut cannot pay ...")
            for label, original, new, stamped in make_fragmented_inputs(fragmented_dir):
                median = time_fragmented(maker, fragmented_dir, label, original, new, stamped, rounds)
                print(f"    maker, {label}: brenvold {median['maker']:.4f} s   cat {median['cat']:.4f} s")
                all_ok &= judge("brenvold / cat", median["maker"] / median["cat"], UNSHARED_TARGET, True)
            shell("rm -rf fragmented && sync", mount)

        applier_dir = os.path.join(mount, "applier")
        os.mkdir(applier_dir)
        median, ratio, peak = apply.measure(maker, applier, applier_dir, rounds)
        print(f"    applier, {apply.CHANGES:,} entries into {apply.SIZE_MIB} MiB: brenvold-apply "
              f"{median['apply']:.4f} s   cp --reflink=never && sync {median['cp']:.4f} s")
        all_ok &= judge("brenvold-apply / cp", ratio, APPLIER_TARGETS[file_system], APPLIER_CLONES)
        all_ok &= judge("peak RSS", peak, RSS_TARGET_KIB, True, " KiB")
    finally:
        subprocess.run(["bash", LOOP_IMAGE, "remove", image], check=False)
    return all_ok


def main(argv):
    build = os.path.abspath(argv[1] if len(argv) > 1 else "build")
    rounds = int(os.environ.get("ROUNDS", "5"))
    for program in ("brenvold", "brenvold-apply"):
        if not os.access(os.path.join(build, program), os.X_OK):
            sys.exit(f"no executable at {os.path.join(build, program)}")
    if os.geteuid() != 0:
        print("skipped: the loop images need root")
        return 0
    print(f"Median wall-clock time of {rounds} alternating rounds")
    all_ok = True
    with tempfile.TemporaryDirectory(prefix="brenvold-shared-bench.") as scratch:
        for file_system in ("xfs", "btrfs", "ext4"):
            all_ok &= bench_file_system(file_system, build, rounds, scratch)
    if not APPLIER_CLONES:
        print("The applier's ratios count once it clones (APPLIER_CLONES in bench/shared.py).")
    print("All counted targets met." if all_ok else "Some counted targets missed.")
    return 0 if all_ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
