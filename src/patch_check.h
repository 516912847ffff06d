// The checks that a patch file must pass before anything is applied:
// its length, its header's count, and each entry in turn.
//
// The maker writes only whole entries, a record_count of the number of
// entries modulo 65,536, a run_length of 1 and strictly increasing
// offsets, each within the original; anything else is no patch it made.
#ifndef BRENVOLD_PATCH_CHECK_H
#define BRENVOLD_PATCH_CHECK_H

#include <cstdint>

#include "patch_file.h"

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

#endif
