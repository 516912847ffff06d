#!/usr/bin/env python3
"""Helper for bench/run.sh: makes the input pairs and times the runs.

  bench.py make DIR               write the pairs A, B and C into DIR
  bench.py time BRENVOLD DIR N    time N alternating rounds per pair, print
                                  medians, ratios and targets; exit 1 on a miss
"""
import os
import random
import statistics
import subprocess
import sys
import time

MIB = 1 << 20

# name, size in MiB, number of differences (None: every byte), seed,
# and the targets: brenvold at most this times cat / cmp -l (None: no target).
PAIRS = [
    ("A", 512, 1_000, 1, 1.15, 0.35),
    ("B", 256, 200_000, 2, None, 0.8),
    ("C", 64, None, 3, None, 0.07),
]


def pair_paths(directory, name):
    return (os.path.join(directory, name + "1.bin"),
            os.path.join(directory, name + "2.bin"))


def seeded_blocks(rng, mib):
    """Yields `mib` blocks of 1 MiB of seeded noise."""
    base = rng.randbytes(MIB)
    for _ in range(mib):
        # A fresh rotation per MiB keeps the content from repeating
        # with a short period, at the cost of one copy per block.
        r = rng.randrange(MIB)
        yield base[r:] + base[:r]


def make_pair(directory, name, mib, differences, seed):
    rng = random.Random(seed)
    # b -> b+1 has no fixed point, so every byte of the copy differs.
    shift = bytes(range(1, 256)) + b"\x00"
    original, new = pair_paths(directory, name)
    with open(original, "wb") as f1, open(new, "wb") as f2:
        for block in seeded_blocks(rng, mib):
            f1.write(block)
            f2.write(block.translate(shift) if differences is None else block)
    if differences is not None:
        change_bytes(new, mib * MIB, differences, rng)


def change_bytes(path, size, count, rng):
    """Changes `count` bytes of the file at distinct random positions."""
    fd = os.open(path, os.O_RDWR)
    try:
        for pos in rng.sample(range(size), count):
            old = os.pread(fd, 1, pos)[0]
            os.pwrite(fd, bytes([old ^ rng.randrange(1, 256)]), pos)
    finally:
        os.close(fd)


def timed(argv, cwd, stdout, expected_status):
    start = time.perf_counter()
    status = subprocess.run(argv, cwd=cwd, stdout=stdout).returncode
    elapsed = time.perf_counter() - start
    if status != expected_status:
        sys.exit(f"{argv[0]} exited with {status}, expected {expected_status}")
    return elapsed


def time_pair(brenvold, directory, original, new, rounds):
    work = os.path.join(directory, "work")
    os.makedirs(work, exist_ok=True)
    patch = os.path.join(work, "PATCH.CFG")
    listing = os.path.join(directory, "cmp.out")

    def run_brenvold():
        t = timed([brenvold, original, new], work, subprocess.DEVNULL, 0)
        os.unlink(patch)
        return t

    def run_cmp():
        # A real file: GNU cmp stops at the first difference on /dev/null.
        with open(listing, "wb") as out:
            t = timed(["cmp", "-l", original, new], work, out, 1)
        os.unlink(listing)
        return t

    def run_cat():
        return timed(["cat", original, new], work, subprocess.DEVNULL, 0)

    runs = [("brenvold", run_brenvold), ("cmp", run_cmp), ("cat", run_cat)]
    times = {name: [] for name, _ in runs}
    for i in range(rounds):
        for name, run in (runs if i % 2 == 0 else runs[::-1]):
            times[name].append(run())
    return {name: statistics.median(t) for name, t in times.items()}


def judge(label, ratio, target):
    if target is None:
        print(f"    {label:<14} {ratio:7.3f}   (no target)")
        return True
    ok = ratio <= target
    print(f"    {label:<14} {ratio:7.3f}   target <= {target:<5} "
          f"{'PASS' if ok else 'FAIL'}")
    return ok


def time_all(brenvold, directory, rounds):
    all_ok = True
    print(f"Median wall-clock time of {rounds} rounds, seconds")
    for name, mib, differences, _, cat_target, cmp_target in PAIRS:
        original, new = pair_paths(directory, name)
        m = time_pair(brenvold, directory, original, new, rounds)
        count = "every byte" if differences is None else f"{differences:,}"
        print(f"  {name}: 2 x {mib} MiB, {count} different")
        print(f"    brenvold {m['brenvold']:8.3f}   cat {m['cat']:8.3f}   "
              f"cmp -l {m['cmp']:8.3f}")
        all_ok &= judge("brenvold/cat", m["brenvold"] / m["cat"], cat_target)
        all_ok &= judge("brenvold/cmp", m["brenvold"] / m["cmp"], cmp_target)
    return all_ok


def main(argv):
    if len(argv) == 3 and argv[1] == "make":
        for name, mib, differences, seed, _, _ in PAIRS:
            make_pair(argv[2], name, mib, differences, seed)
        return 0
    if len(argv) == 5 and argv[1] == "time":
        return 0 if time_all(argv[2], argv[3], int(argv[4])) else 1
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
