#!/usr/bin/env python3
"""Benchmark of brenvold-apply against copying the file and syncing it.

  python3 bench/apply.py [BUILD_DIR]     (default: build)
  ROUNDS=9 python3 bench/apply.py

Makes a seeded 256 MiB file and a copy with 1,000 bytes changed, makes
PATCH.CFG with BUILD_DIR/brenvold, then times ROUNDS (default 5)
alternating rounds of

  brenvold-apply A NEW          (writes NEW, syncs it, renames it in place)
  cp --reflink=never A B && sync B

each with its output removed and the disk cache synced beforehand, and
checks NEW against the
modified copy and the applier's peak resident memory. Prints the medians,
the ratio and the targets (ratio <= 1.2, peak RSS <= 8 MiB); exit status
0 when both are met. Needs /usr/bin/time and about 1 GiB free under
${TMPDIR:-/tmp}.
"""
import filecmp
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from bench import change_bytes, seeded_blocks

MIB = 1 << 20
SIZE_MIB = 256
CHANGES = 1_000
SEED = 7
RATIO_TARGET = 1.2
RSS_TARGET_KIB = 8 * 1024


def make_pair(directory):
    rng = random.Random(SEED)
    original = os.path.join(directory, "A")
    modified = os.path.join(directory, "M")
    with open(original, "wb") as out:
        for block in seeded_blocks(rng, SIZE_MIB):
            out.write(block)
    shutil.copyfile(original, modified)
    change_bytes(modified, SIZE_MIB * MIB, CHANGES, rng)
    return original, modified


def run(argv, cwd):
    """Runs argv; returns wall-clock seconds."""
    start = time.perf_counter()
    status = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL).returncode
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{argv} exited with {status}")
    return elapsed


def peak_rss_kib(argv, cwd):
    """Runs argv under /usr/bin/time, which is small: the peak that a child
    of this Python process reports would include Python's own pages."""
    report = os.path.join(cwd, "time.txt")
    run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, cwd)
    with open(report) as f:
        return int(f.read().split()[-1])


def measure(maker, applier, directory, rounds):
    """Makes the pair in `directory` and its patch, then times the applier
    against the copy; returns the medians, their ratio and the peak RSS."""
    original, modified = make_pair(directory)
    run([maker, original, modified], directory)
    new = os.path.join(directory, "NEW")
    copy = os.path.join(directory, "B")

    # Each run starts from a clean disk cache: the removal of the last
    # output, and whatever else is pending, is written out untimed, so
    # that no run's sync pays for it.
    def apply():
        if os.path.exists(new):
            os.unlink(new)
        os.sync()
        return run([applier, original, new], directory)

    def cp_sync():
        if os.path.exists(copy):
            os.unlink(copy)
        os.sync()
        return run(["sh", "-c", f"cp --reflink=never '{original}' '{copy}' && sync '{copy}'"], directory)

    peak = peak_rss_kib([applier, original, new], directory)
    if not filecmp.cmp(new, modified, shallow=False):
        sys.exit("NEW is not the modified file")
    times = {"apply": [], "cp": []}
    runs = [("apply", apply), ("cp", cp_sync)]
    for i in range(rounds):
        for name, function in (runs if i % 2 == 0 else runs[::-1]):
            times[name].append(function())
    median = {name: statistics.median(t) for name, t in times.items()}
    return median, median["apply"] / median["cp"], peak


def main(argv):
    build = os.path.abspath(argv[1] if len(argv) > 1 else "build")
    maker = os.path.join(build, "brenvold")
    applier = os.path.join(build, "brenvold-apply")
    rounds = int(os.environ.get("ROUNDS", "5"))
    for program in (maker, applier):
        if not os.access(program, os.X_OK):
            sys.exit(f"no executable at {program}")

    with tempfile.TemporaryDirectory(prefix="brenvold-apply-bench.") as directory:
        print(f"Making a {SIZE_MIB} MiB file and a copy with {CHANGES:,} changes in {directory} ...")
        median, ratio, peak = measure(maker, applier, directory, rounds)
        ok_ratio = ratio <= RATIO_TARGET
        ok_rss = peak <= RSS_TARGET_KIB
        print(f"Median wall-clock time of {rounds} alternating rounds, seconds")
        print(f"  brenvold-apply {median['apply']:.3f}   cp --reflink=never && sync {median['cp']:.3f}")
        print(f"  ratio {ratio:.3f}   target <= {RATIO_TARGET}  {'PASS' if ok_ratio else 'FAIL'}")
        print(f"  peak RSS {peak} KiB   target <= {RSS_TARGET_KIB} KiB  {'PASS' if ok_rss else 'FAIL'}")
        return 0 if ok_ratio and ok_rss else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
