// The checks of a patch file, and the witness of its name field; see
// patch_check.h.
#include "patch_check.h"

#include "patch_file.h"

PatchFault check_length(std::uint64_t length, std::uint64_t& entries) {
    // Must come first: the subtraction below is unsigned and would wrap round for a shorter file.
    // On either fault `entries` is left as it was.
    if (length < header_size)
        return PatchFault::too_short;
    if ((length - header_size) % entry_size != 0)
        return PatchFault::partial_entry;
    entries = (length - header_size) / entry_size;
    return PatchFault::none;
}

PatchFault check_count(const PatchHeader& header, std::uint64_t entries) {
    // Only the low 16 bits are compared, so 65537 entries agree with a count of 1.
    return header.record_count == (entries & 0xFFFFu) ? PatchFault::none : PatchFault::count_mismatch;
}

PatchFault check_entry(EntryCheck& check, const PatchRecord& record) {
    if (record.run_length != 1)
        return PatchFault::run_length;
    // Tested before the cast, which would turn -1 into 4294967295.
    if (record.offset < 0)
        return PatchFault::negative_offset;
    const auto offset = static_cast<std::uint32_t>(record.offset);
    // Offsets rise strictly, so a repeated one is refused too. The first entry has none before it,
    // and may be at 0.
    if (check.checked > 0 && offset <= check.previous)
        return PatchFault::out_of_order;
    if (offset >= check.limit)
        return PatchFault::past_the_end;
    // Reached only by an entry that passed: after a fault, `check` still stands at the last good
    // one.
    check.previous = offset;
    ++check.checked;
    return PatchFault::none;
}

namespace {

char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

NameWitness witness_name(const PatchHeader& header, const char* original) {
    char stored[file_name_size];
    bool whole = false;
    for (std::size_t i = 0; i < file_name_size; ++i) {
        stored[i] = static_cast<char>(header.file_name[i]);
        whole = whole || stored[i] == '\0';
    }
    // With no zero in the field, the comparison would read past the end of `stored`.
    if (!whole)
        return NameWitness::unknown;
    return same_last_component(stored, original) ? NameWitness::same : NameWitness::differs;
}

bool same_last_component(const char* a, const char* b) {
    a = last_component(a);
    b = last_component(b);
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (lower_ascii(*a) != lower_ascii(*b))
            return false;
    // Equal only if both ended together: "a.b" against "a.bc" stops at a zero and a 'c'.
    return *a == *b;
}
