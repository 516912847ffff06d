#include "patch_apply.h"

#include "platform.h"
#include "replace.h"

namespace {

// Reads the next entry and checks it in order; a fault is noted in the
// report with the entry it concerns.
ApplyError next_entry(PatchApply& apply, EntryCheck& check, PatchRecord& record, unsigned char& new_byte) {
    if (!read_entry(apply.patch, record, new_byte))
        return ApplyError::read_patch;
    const std::uint32_t previous = check.previous;
    const std::uint64_t index = check.checked;
    const PatchFault fault = check_entry(check, record);
    if (fault == PatchFault::none)
        return ApplyError::none;
    apply.report.fault = fault;
    apply.report.entry = index;
    apply.report.record = record;
    apply.report.previous = previous;
    return ApplyError::bad_patch;
}

}  // namespace

ApplyError check_patch(PatchApply& apply, std::uint64_t limit) {
    PatchReport& report = apply.report;
    report = PatchReport{};
    report.fault = check_length(apply.patch_length, report.entries);
    if (report.fault != PatchFault::none)
        return ApplyError::bad_patch;
    if (!seek_to(apply.patch, 0) || !read_header(apply.patch, report.header))
        return ApplyError::read_patch;
    report.fault = check_count(report.header, report.entries);
    if (report.fault != PatchFault::none)
        return ApplyError::bad_patch;
    EntryCheck check = start_entry_check(limit);
    PatchRecord record{};
    unsigned char new_byte = 0;
    for (std::uint64_t i = 0; i < report.entries; ++i) {
        const ApplyError error = next_entry(apply, check, record, new_byte);
        if (error != ApplyError::none)
            return error;
    }
    return ApplyError::none;
}

ApplyError apply_patch(PatchApply& apply, std::FILE* out) {
    PatchReport& report = apply.report;
    report.holding = 0;
    std::uint64_t missing = 0;  // offsets that did not hold their new_byte
    if (!seek_to(apply.patch, header_size))
        return ApplyError::read_patch;
    // The entries are read again, and checked again: the file may have
    // changed since check_patch.
    EntryCheck check = start_entry_check(apply.original_size);
    PatchRecord record{};
    unsigned char new_byte = 0;
    bool pending = false;  // record and new_byte hold an entry not yet applied
    std::uint64_t position = 0;
    std::uint64_t stream_at = ~std::uint64_t{0};  // where the original's stream stands
    while (position < apply.original_size) {
        if (interrupted())
            return ApplyError::interrupted;
        if (!pending && check.checked < report.entries) {
            const ApplyError error = next_entry(apply, check, record, new_byte);
            if (error != ApplyError::none)
                return error;
            pending = true;
        }
        if (out == nullptr) {
            // Only the blocks that hold an offset are read.
            if (!pending)
                break;
            const std::uint64_t offset = static_cast<std::uint32_t>(record.offset);
            position = offset - offset % apply_block_size;
        }
        const std::uint64_t left = apply.original_size - position;
        const std::size_t length = left < apply_block_size ? static_cast<std::size_t>(left) : apply_block_size;
        if (stream_at != position && !seek_to(apply.original, position))
            return ApplyError::read_original;
        if (std::fread(apply.block, 1, length, apply.original) != length)
            return ApplyError::read_original;
        stream_at = position + length;
        while (pending) {
            const std::uint64_t offset = static_cast<std::uint32_t>(record.offset);
            if (offset >= position + length)
                break;
            unsigned char& byte = apply.block[offset - position];
            if (byte == new_byte) {
                ++report.holding;
            } else {
                ++missing;
                byte = new_byte;
            }
            pending = false;
            if (check.checked < report.entries) {
                const ApplyError error = next_entry(apply, check, record, new_byte);
                if (error != ApplyError::none)
                    return error;
                pending = true;
            }
        }
        // A misfit is never written; the rest is only counted.
        if (report.holding > 0 && missing > 0)
            out = nullptr;
        if (out != nullptr && (std::fwrite(apply.block, 1, length, out) != length || !write_behind(out)))
            return ApplyError::write_new;
        position += length;
    }
    // Every offset is below the size, so the pass has met every entry.
    if (pending || check.checked < report.entries) {
        report.fault = PatchFault::past_the_end;
        return ApplyError::bad_patch;
    }
    return ApplyError::none;
}

Fit fit_of(const PatchReport& report) {
    if (report.holding == 0)
        return Fit::fits;
    return report.holding == report.entries ? Fit::applied : Fit::misfit;
}
