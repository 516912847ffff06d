#!/usr/bin/env python3
"""The maker against its floor, for any number of differences.

  python3 bench/floor.py [BRENVOLD]          (default: build/brenvold)
  ROUNDS=9 SIZES=256 python3 bench/floor.py build-rel/brenvold

The floor is what no maker can avoid: reading both inputs once and writing
the patch, `cat A B >/dev/null` followed by `dd` writing a file of
15 + 6 x N bytes, in one shell. For each size (SIZES, MiB, default
"256 1024") and each count of differences (COUNTS, default
"10 1000 65536 100000 1000000 10000000"), and for 64 MiB with every byte
different, a pair of random inputs is made (bench/make_pair.cc, built
here), and ROUNDS (default 5) alternating rounds of the floor and of the
maker are timed with a warm page cache; the medians' ratio is printed with
the maker's peak resident memory. Each run's count line and PATCH.CFG size
are checked. Exit status 1 when a ratio is over RATIO_TARGET (1.3) or a
peak over 8 MiB.

Needs a C++ compiler, dd, and twice the largest size free under
${TMPDIR:-/tmp} (a tmpfs such as /dev/shm keeps the disk's write-back
out of the figures), plus as much page cache. Pin it to two quiet cores on a
shared machine: taskset -c 8,9 python3 bench/floor.py ...
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20
RATIO_TARGET = float(os.environ.get("RATIO_TARGET", "1.3"))
RSS_TARGET_KIB = 8 * 1024
HERE = os.path.dirname(os.path.abspath(__file__))


def run_timed(argv, cwd):
    """Runs argv; returns its wall-clock time and its output."""
    start = time.perf_counter()
    child = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if child.returncode != 0:
        sys.exit(f"{argv[0]} exited with {child.returncode}: {child.stdout!r}")
    return elapsed, child.stdout


def peak_rss(argv, cwd, scratch):
    """The peak resident memory of one run, in KiB, as /usr/bin/time gives it
    (a child forked from Python would count Python's pages too)."""
    report = os.path.join(scratch, "time.txt")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, cwd=cwd, stdout=subprocess.DEVNULL, check=True)
    with open(report) as f:
        return int(f.read().split()[-1])


def measure(brenvold, scratch, mib, count, seed, rounds, make_pair):
    original = os.path.join(scratch, "A.bin")
    new = os.path.join(scratch, "B.bin")
    work = os.path.join(scratch, "work")
    os.makedirs(work, exist_ok=True)
    size = mib * MIB
    subprocess.run([make_pair, str(size), "all" if count is None else str(count), str(seed), original, new],
                   check=True)
    n = size if count is None else count
    patch_size = 15 + 6 * n
    floor_script = (f'cat "$1" "$2" >/dev/null && '
                    f'dd if=/dev/zero of=FLOOR.OUT bs=1M count={patch_size} iflag=count_bytes status=none')
    subprocess.run(["cat", original, new], stdout=subprocess.DEVNULL, check=True)  # warm the cache
    patch = os.path.join(work, "PATCH.CFG")
    floor_out = os.path.join(work, "FLOOR.OUT")

    def maker():
        t, out = run_timed([brenvold, original, new], work)
        if out.split(b"\n")[0] != b"%x" % n or os.path.getsize(patch) != patch_size:
            sys.exit(f"wrong result for {n} differences: {out!r}")
        os.unlink(patch)
        return t

    def floor():
        t, _ = run_timed(["sh", "-c", floor_script, "floor", original, new], work)
        os.unlink(floor_out)
        return t

    peak = peak_rss([brenvold, original, new], work, scratch)
    os.unlink(patch)
    times = {"maker": [], "floor": []}
    for i in range(rounds):
        order = [("maker", maker), ("floor", floor)]
        for name, run in (order if i % 2 == 0 else order[::-1]):
            times[name].append(run())
    os.unlink(original)
    os.unlink(new)
    return statistics.median(times["maker"]), statistics.median(times["floor"]), peak


def main(argv):
    brenvold = os.path.realpath(argv[1] if len(argv) > 1 else os.path.join(HERE, "..", "build", "brenvold"))
    rounds = int(os.environ.get("ROUNDS", "5"))
    sizes = [int(s) for s in os.environ.get("SIZES", "256 1024").split()]
    counts = [int(c) for c in os.environ.get("COUNTS", "10 1000 65536 100000 1000000 10000000").split()]
    cases = [(mib, count) for mib in sizes for count in counts] + [(64, None)]
    ok = True
    with tempfile.TemporaryDirectory(prefix="brenvold-floor.") as scratch:
        make_pair = os.path.join(scratch, "make_pair")
        subprocess.run([os.environ.get("CXX", "c++"), "-O2", "-o", make_pair, os.path.join(HERE, "make_pair.cc")],
                       check=True)
        print(f"brenvold: {brenvold}, {rounds} rounds, medians")
        print(f"{'size':>8} {'differences':>12} {'maker s':>9} {'floor s':>9} {'ratio':>6} {'peak RSS':>10}")
        for seed, (mib, count) in enumerate(cases, 1):
            maker_s, floor_s, peak = measure(brenvold, scratch, mib, count, seed, rounds, make_pair)
            ratio = maker_s / floor_s
            good = ratio <= RATIO_TARGET and peak <= RSS_TARGET_KIB
            ok &= good
            shown = "every byte" if count is None else f"{count:,}"
            print(f"{mib:>4} MiB {shown:>12} {maker_s:9.3f} {floor_s:9.3f} {ratio:6.2f} {peak:>6} KiB"
                  f"{'' if good else '  over'}", flush=True)
    print(f"Targets: ratio <= {RATIO_TARGET}, peak RSS <= {RSS_TARGET_KIB} KiB: {'met' if ok else 'missed'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
