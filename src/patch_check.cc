#include "patch_check.h"

PatchFault check_length(std::uint64_t length, std::uint64_t& entries) {
    if (length < header_size)
        return PatchFault::too_short;
    if ((length - header_size) % entry_size != 0)
        return PatchFault::partial_entry;
    entries = (length - header_size) / entry_size;
    return PatchFault::none;
}

PatchFault check_count(const PatchHeader& header, std::uint64_t entries) {
    return header.record_count == (entries & 0xFFFFu) ? PatchFault::none : PatchFault::count_mismatch;
}

PatchFault check_entry(EntryCheck& check, const PatchRecord& record) {
    if (record.run_length != 1)
        return PatchFault::run_length;
    if (record.offset < 0)
        return PatchFault::negative_offset;
    const auto offset = static_cast<std::uint32_t>(record.offset);
    if (check.checked > 0 && offset <= check.previous)
        return PatchFault::out_of_order;
    if (offset >= check.limit)
        return PatchFault::past_the_end;
    check.previous = offset;
    ++check.checked;
    return PatchFault::none;
}
