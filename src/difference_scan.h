// The difference scan: finds every position at which the original file
// and the new file hold different bytes, counts them and writes one patch
// entry for each behind the header.
//
// Both inputs are read front to back in large blocks and compared many
// bytes at a time. The counting pass keeps the entries of the first
// `held_entries` differences; when that is all of them, the emitting pass
// writes the header and them without reading the inputs again. Past that,
// where the build allows it and the patch file is an ordinary file, the
// counting pass writes every entry into the patch file as it goes, behind
// room kept for the header, which the emitting pass writes last; elsewhere
// (DOS, or a patch file that cannot be positioned) the emitting pass reads
// the inputs again from the first difference not held.
// Ranges that the file system shows both inputs to keep on the same blocks
// hold the same bytes and are not read (see find_shared_ranges). Memory is
// fixed: nothing here grows with the inputs.
#ifndef BRENVOLD_DIFFERENCE_SCAN_H
#define BRENVOLD_DIFFERENCE_SCAN_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "file_io.h"
#include "patch_file.h"
#include "shared_ranges.h"

enum class ScanError {
    none,
    read_original,   // the original file gave an error or fewer bytes than its size
    read_new,        // the same for the new file
    write_patch,     // the patch file stored fewer bytes than it was given
    inputs_changed,  // the emitting pass found another number of differences
};

// How the entries past the held ones reach the patch file.
enum class PastHeld {
    none,     // all are held
    written,  // the counting pass wrote them, behind room for the header
    read_again,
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
    // Set only by the tests: read the inputs again past the held entries,
    // as where the patch file cannot be positioned, on every platform.
    bool read_again;

    // Set only by the tests: hold at most this many entries (0: held_entries),
    // so that a small input reaches the end of the held window.
    std::uint32_t held_limit;

    // Left by count_differences for emit_differences: the count, and the
    // entries of the first min(count, held) differences, or, once written,
    // the entries not yet written.
    std::uint32_t count;
    PastHeld past_held;
    std::size_t pending;   // bytes of `entries` not yet written, when written
    bool write_failed;     // a write of the counting pass stored less
    std::uint64_t resume;  // the first differing position not held, when read again

    SharedRanges shared;  // the latest asked for, in the pass under way

    alignas(buffer_alignment) unsigned char original_block[block_size];
    alignas(buffer_alignment) unsigned char modified_piece[piece_size];
    unsigned char entries[held_entries * entry_size];
};

// Counts the differing positions in [0, size) into `count`. `patch` must be
// empty: past the held entries, entries may already go into it, behind
// header_size bytes left for the header. A failed write is reported by
// emit_differences, once the count is known.
ScanError count_differences(Scan& scan, std::FILE* patch, std::uint32_t& count);

// Writes `header` at the start of `patch` and one entry per differing
// position behind it, in increasing order of offset; call it after
// count_differences, with the same patch file.
ScanError emit_differences(Scan& scan, std::FILE* patch, const PatchHeader& header);

#endif
