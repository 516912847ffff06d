// Applying a patch file to an original: first the whole patch file is
// read and checked, then one pass over the original, front to back in
// blocks, puts each entry's new_byte in place and counts the offsets
// that already held it, which tells whether the patch fits. The pass
// copies every block to the output, or, where the output is already a
// clone of the original, writes only the bytes that change.
//
// The maker writes an entry only where the two files differ, so at each
// offset the true original holds another byte than new_byte and the
// patched file holds new_byte: none held means the patch fits, all held
// that it is already applied, and anything between that the file is
// neither. Memory is fixed: one block and the file's header.
#ifndef BRENVOLD_PATCH_APPLY_H
#define BRENVOLD_PATCH_APPLY_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "file_io.h"
#include "patch_file.h"

// The checks that a patch file must pass before anything is applied:
// its length, its header's count, and each entry in turn.
//
// The maker writes only whole entries, a record_count of the number of
// entries modulo 65,536, a run_length of 1 and strictly increasing
// offsets, each within the original; anything else is no patch it made.
enum class PatchFault {
    none,
    too_short,        // shorter than a header
    partial_entry,    // whole entries and then a piece of one
    count_mismatch,   // record_count is not the number of entries modulo 65,536
    run_length,       // a run_length other than 1
    negative_offset,  // bit 31 of an offset set
    out_of_order,     // an offset not above the one before it
    past_the_end,     // an offset at or beyond the original's size
};

// From the patch file's length, the number of entries it holds.
PatchFault check_length(std::uint64_t length, std::uint64_t& entries);

PatchFault check_count(const PatchHeader& header, std::uint64_t entries);

// Checks the entries of one patch file in their order.
struct EntryCheck {
    std::uint64_t limit;     // offsets must be below this: the original's size
    std::uint64_t checked;   // entries checked so far
    std::uint32_t previous;  // the offset of the last entry checked
};

inline EntryCheck start_entry_check(std::uint64_t limit) {
    return EntryCheck{limit, 0, 0};
}

PatchFault check_entry(EntryCheck& check, const PatchRecord& record);

// The header's file_name as a witness of the original: the maker stores
// the first 13 bytes of its first argument, so a field without a zero
// byte may be a cut name and says nothing. Otherwise the last path
// components are compared, with '/', '\\' and ':' all taken as separators
// (the patch may come from DOS or Windows), regardless of ASCII case. A
// different name is only a hint: the file may have been renamed since.
enum class NameWitness {
    same,     // the last components agree
    differs,  // they do not
    unknown,  // the field may hold a cut name
};

NameWitness witness_name(const PatchHeader& header, const char* original);

// Whether two names end in the same last path component, compared as the
// witness is.
bool same_last_component(const char* a, const char* b);

// Where only the offsets are read, as much around each: one page.
constexpr std::size_t apply_piece_size = 4096;

enum class ApplyError {
    none,
    read_patch,     // the patch file gave an error or fewer bytes than its length
    bad_patch,      // the patch file failed a check: see PatchReport
    read_original,  // the original gave an error or fewer bytes than its size
    write_new,      // the output stored fewer bytes than it was given
    interrupted,    // hooks.stop said so: Ctrl-C, where the platform only notes it
};

enum class Fit { fits, applied, misfit };

// What the reading and the pass found out, for the messages.
struct PatchReport {
    PatchHeader header;
    std::uint64_t entries;  // from the length, once that is whole
    PatchFault fault;
    std::uint64_t entry;     // the entry at fault, counted from 0
    PatchRecord record;      // its record
    std::uint32_t previous;  // the offset of the entry before it
    std::uint64_t holding;   // after the pass: offsets that held their new_byte
};

// What the pass needs of the layer that writes NEW, given by the driver, so
// that the pass stays below it. A null one is not called: the pass never
// stops early, and a block is written when fwrite took it.
struct PassHooks {
    // Whether the run is to stop: asked before each block.
    bool (*stop)();
    // After each block that the writing pass gave `out`: false when the
    // write failed after all.
    bool (*written)(std::FILE* out);
};

// Large: keep it in static storage, not on the stack.
struct PatchApply {
    PassHooks hooks;
    std::FILE* patch;
    std::uint64_t patch_length;
    std::FILE* original;
    std::uint64_t original_size;
    PatchReport report;
    unsigned char block[apply_block_size];
};

// Reads the whole of `patch`, `length` bytes long, and checks it into
// `report`; every offset must be below `limit`, the original's size.
ApplyError check_patch(std::FILE* patch, std::uint64_t length, std::uint64_t limit, PatchReport& report);

// After check_patch, the pass over the original. With `out`, writes the
// original with the patch applied into it, and stops writing as soon as
// the patch is seen not to fit; without, reads only the pieces that hold
// an offset. Either way report.holding is counted over every entry.
ApplyError apply_patch(PatchApply& apply, std::FILE* out);

// After check_patch, for a `clone` that already holds the original's
// bytes (replace.h's clone_into): puts each entry's new_byte into it,
// reading and writing only the pieces that hold an offset, and counts
// report.holding again. For a patch already found to fit, as it writes
// whatever it meets.
ApplyError patch_clone(PatchApply& apply, std::FILE* clone);

Fit fit_of(const PatchReport& report);

#endif
