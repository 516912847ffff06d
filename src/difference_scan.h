// The difference scan: finds every position at which the original file
// and the new file hold different bytes, first to count them, then to
// write one patch entry for each.
//
// Both inputs are read front to back in large blocks and compared many
// bytes at a time. The counting pass keeps the entries of the first
// `held_entries` differences; when that is all of them, the emitting pass
// writes them out without reading the inputs again, and otherwise it
// reads them again only from the first difference it does not hold.
// Ranges that the file system shows both inputs to keep on the same blocks
// hold the same bytes and are not read (see find_shared_ranges). Memory is
// fixed: nothing here grows with the inputs.
#ifndef BRENVOLD_DIFFERENCE_SCAN_H
#define BRENVOLD_DIFFERENCE_SCAN_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "patch_file.h"
#include "platform.h"

// Each input is read a block at a time, so that a disk is not sent back and
// forth between the two files; the new file's block comes in pieces, each
// into the same small buffer, compared while they are still in the cache.
#ifdef __MSDOS__
// On DOS the program, its buffers and its stack share one 64 KiB segment.
constexpr std::size_t block_size = 8 * 1024;
constexpr std::size_t piece_size = 4 * 1024;
constexpr std::size_t held_entries = 4096;
constexpr std::size_t buffer_alignment = 8;
#else
constexpr std::size_t block_size = 512 * 1024;
constexpr std::size_t piece_size = 64 * 1024;
constexpr std::size_t held_entries = 65536;
// Reads land on whole pages: the kernel's copy from the page cache into a
// buffer at some other offsets was measured to take twice as long.
constexpr std::size_t buffer_alignment = 4096;
#endif

enum class ScanError {
    none,
    read_original,   // the original file gave an error or fewer bytes than its size
    read_new,        // the same for the new file
    write_patch,     // the patch file stored fewer bytes than it was given
    inputs_changed,  // the emitting pass found another number of differences
};

// One scan of two open inputs of equal size. Large: keep it in static
// storage or on the heap, not on the stack.
struct Scan {
    std::FILE* original;
    std::FILE* modified;
    std::uint64_t size;  // measured before the scan; both passes cover exactly this
    // Set only by the tests: read even the shared ranges, for a scan to
    // compare the shortcut with.
    bool read_shared;

    // Left by count_differences for emit_differences: the count, and the
    // entries of the first min(count, held_entries) differences.
    std::uint32_t count;
    std::uint64_t resume;  // the first differing position not held, if any

    SharedRanges shared;  // the latest asked for, in the pass under way

    alignas(buffer_alignment) unsigned char original_block[block_size];
    alignas(buffer_alignment) unsigned char modified_piece[piece_size];
    unsigned char entries[held_entries * entry_size];
};

// Counts the differing positions in [0, size) into `count`.
ScanError count_differences(Scan& scan, std::uint32_t& count);

// Appends one entry per differing position to `patch`, in increasing
// order of offset; call it after count_differences and the header.
ScanError emit_differences(Scan& scan, std::FILE* patch);

#endif
