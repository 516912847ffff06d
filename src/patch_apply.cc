// The checks of a patch file, the reading and the pass of patch_apply.h, on open files
// alone: what is written to NEW and when to stop come from the driver.
#include "patch_apply.h"

#include "file_io.h"

// The checks of each field, and the witness of the name field.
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
    return *a == *b;
}

namespace {

// Where a reading of the patch file's entries stands: the entry it is at,
// read and checked, until there is none left.
struct EntryCursor {
    EntryCheck check;
    bool has_entry;
    std::uint64_t offset;
    unsigned char new_byte;
};

EntryCursor start_cursor(std::uint64_t limit) {
    return EntryCursor{start_entry_check(limit), false, 0, 0};
}

// Reads the next entry and checks it in order; a fault is noted in the
// report with the entry it concerns. After the last entry, has_entry is
// false.
ApplyError advance(std::FILE* patch, PatchReport& report, EntryCursor& cursor) {
    cursor.has_entry = false;
    if (cursor.check.checked == report.entries)
        return ApplyError::none;
    PatchRecord record{};
    if (!read_entry(patch, record, cursor.new_byte))
        return ApplyError::read_patch;
    const std::uint32_t previous = cursor.check.previous;
    const std::uint64_t index = cursor.check.checked;
    const PatchFault fault = check_entry(cursor.check, record);
    if (fault != PatchFault::none) {
        report.fault = fault;
        report.entry = index;
        report.record = record;
        report.previous = previous;
        return ApplyError::bad_patch;
    }
    cursor.offset = static_cast<std::uint32_t>(record.offset);
    cursor.has_entry = true;
    return ApplyError::none;
}

// Reads the block of the original that starts at `position`, at most
// `size` bytes, and puts the new byte of every entry in it in place,
// counting the offsets that held it already and those that did not;
// `length` is what it holds.
ApplyError patch_block(PatchApply& apply, EntryCursor& cursor, std::uint64_t position, std::size_t size,
                       std::size_t& length, std::uint64_t& missing) {
    if (apply.hooks.stop != nullptr && apply.hooks.stop())
        return ApplyError::interrupted;
    const std::uint64_t left = apply.original_size - position;
    length = left < size ? static_cast<std::size_t>(left) : size;
    if (!seek_to(apply.original, position) || std::fread(apply.block, 1, length, apply.original) != length)
        return ApplyError::read_original;
    while (cursor.has_entry && cursor.offset < position + length) {
        unsigned char& byte = apply.block[cursor.offset - position];
        if (byte == cursor.new_byte) {
            ++apply.report.holding;
        } else {
            ++missing;
            byte = cursor.new_byte;
        }
        const ApplyError error = advance(apply.patch, apply.report, cursor);
        if (error != ApplyError::none)
            return error;
    }
    return ApplyError::none;
}

// The patch file's entries read again from the first, and checked again:
// the file may have changed since check_patch. As every offset is below
// the size, a pass meets every entry.
ApplyError start_pass(PatchApply& apply, EntryCursor& cursor) {
    apply.report.holding = 0;
    if (!seek_to(apply.patch, header_size))
        return ApplyError::read_patch;
    cursor = start_cursor(apply.original_size);
    return advance(apply.patch, apply.report, cursor);
}

}  // namespace

ApplyError check_patch(std::FILE* patch, std::uint64_t length, std::uint64_t limit, PatchReport& report) {
    report = PatchReport{};
    report.fault = check_length(length, report.entries);
    if (report.fault == PatchFault::too_short)
        return ApplyError::bad_patch;
    // The header of a file that ends inside an entry tells what it is.
    if (!seek_to(patch, 0) || !read_header(patch, report.header))
        return ApplyError::read_patch;
    if (report.fault == PatchFault::none)
        report.fault = check_count(report.header, report.entries);
    if (report.fault != PatchFault::none)
        return ApplyError::bad_patch;
    EntryCursor cursor = start_cursor(limit);
    do {
        const ApplyError error = advance(patch, report, cursor);
        if (error != ApplyError::none)
            return error;
    } while (cursor.has_entry);
    return ApplyError::none;
}

ApplyError apply_patch(PatchApply& apply, std::FILE* out) {
    std::uint64_t missing = 0;  // offsets that did not hold their new_byte
    EntryCursor cursor{};
    ApplyError error = start_pass(apply, cursor);
    if (error != ApplyError::none)
        return error;

    // Writing: every block, in order, until the patch is seen not to fit.
    bool writing = out != nullptr;
    std::uint64_t position = 0;
    while (writing && position < apply.original_size) {
        std::size_t length = 0;
        error = patch_block(apply, cursor, position, apply_block_size, length, missing);
        if (error != ApplyError::none)
            return error;
        // A misfit is never written; the rest is only counted.
        const bool misfit = apply.report.holding > 0 && missing > 0;
        writing = !misfit;
        if (writing && (std::fwrite(apply.block, 1, length, out) != length ||
                        (apply.hooks.written != nullptr && !apply.hooks.written(out))))
            return ApplyError::write_new;
        position += length;
    }
    // Counting only: just the pieces that hold an offset.
    while (cursor.has_entry) {
        std::size_t length = 0;
        error = patch_block(apply, cursor, cursor.offset - cursor.offset % apply_piece_size, apply_piece_size, length,
                            missing);
        if (error != ApplyError::none)
            return error;
    }
    return ApplyError::none;
}

ApplyError patch_clone(PatchApply& apply, std::FILE* clone) {
    std::uint64_t missing = 0;
    EntryCursor cursor{};
    ApplyError error = start_pass(apply, cursor);
    // Each piece that holds an offset, written whole: a write of part of a
    // page that is not in memory would have the system read it from the
    // disk first.
    while (error == ApplyError::none && cursor.has_entry) {
        const std::uint64_t position = cursor.offset - cursor.offset % apply_piece_size;
        std::size_t length = 0;
        error = patch_block(apply, cursor, position, apply_piece_size, length, missing);
        if (error == ApplyError::none &&
            (!seek_to(clone, position) || std::fwrite(apply.block, 1, length, clone) != length))
            error = ApplyError::write_new;
    }
    return error;
}

Fit fit_of(const PatchReport& report) {
    if (report.holding == 0)
        return Fit::fits;
    return report.holding == report.entries ? Fit::applied : Fit::misfit;
}
