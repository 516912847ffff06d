// The shared-block map: what the maker need not read, as the file system
// shows both inputs to keep it on the same blocks. One file has the map,
// Linux's (shared_ranges_linux.cc); every other platform, and a build of
// portable POSIX calls alone, knows of no shared block (below).
#ifndef BRENVOLD_SHARED_RANGES_H
#define BRENVOLD_SHARED_RANGES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "file_io.h"

// Ranges in which two open files are known to hold the same bytes at the
// same positions because the file system keeps both on the same blocks of
// one disk, as a copy that shares its original's blocks (cp --reflink).
// Linux clones `a` into an unnamed file of the run's own, which holds those
// blocks for the rest of the run, and compares that clone's map of blocks
// with b's, taken after it; where the platform cannot tell, or the clone
// cannot be made, none is known. The clone is made once, only where b's
// map shows blocks it shares and `a` has few enough extents for it to
// cost less than the read; the maps stop where they cost more than they
// spare, and so does all of it once a's times change. A bounded number at
// a time (max_shared_ranges, file_io.h), so that memory stays fixed
// whatever the files' maps hold.

struct SharedRanges {
    std::uint64_t known_to;  // where the ranges asked for and listed end
    std::size_t count;
    std::uint64_t start[max_shared_ranges];
    std::uint64_t end[max_shared_ranges];  // each past its start, before the next one's start
};

// Lists, in increasing order, ranges within [from, known_to) in which `a`
// and `b` hold the same bytes, with from < known_to <= to. The rest of
// [from, known_to) may differ, and what lies from known_to to `to` is to
// be asked again. Where nothing is known: none, and known_to is `to`.
// end_shared_ranges lets go of what find_shared_ranges held for a scan
// (on Linux the clone, whose blocks and records take room on the disk
// while it is open); the next call begins anew.
#if defined(__linux__) && !defined(__EMSCRIPTEN__) && !defined(BRENVOLD_PORTABLE_POSIX)
void find_shared_ranges(std::FILE* a, std::FILE* b, std::uint64_t from, std::uint64_t to, SharedRanges& ranges);
void end_shared_ranges();
#else
// No map that this could use: no range is known to be shared, and every
// range is read.
inline void find_shared_ranges(std::FILE*, std::FILE*, std::uint64_t, std::uint64_t to, SharedRanges& ranges) {
    ranges.count = 0;
    ranges.known_to = to;
}
inline void end_shared_ranges() {}
#endif

#endif
