#include "difference_scan.h"

#include <cstring>

#include "platform.h"

namespace {

// memcmp, which the C library vectorises, rules out equal sub-blocks;
// only a sub-block that differs is looked at a word and then a byte at a
// time.
constexpr std::size_t sub_block_size = 4096;

std::uint64_t load_word(const unsigned char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Calls on_difference(position, new_byte) for each differing byte of a
// sub-block, in order; stops early when it returns false.
template <class OnDifference>
bool scan_sub_block(const unsigned char* a, const unsigned char* b, std::size_t size,
                    std::uint64_t position, OnDifference& on_difference) {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        if (load_word(a + i) == load_word(b + i))
            continue;
        for (std::size_t k = i; k < i + 8; ++k)
            if (a[k] != b[k] && !on_difference(position + k, b[k]))
                return false;
    }
    for (; i < size; ++i)
        if (a[i] != b[i] && !on_difference(position + i, b[i]))
            return false;
    return true;
}

// Reads both inputs from `from` to the measured size and reports every
// difference to on_difference, which returns false when it cannot go on
// (its write failed).
template <class OnDifference>
ScanError scan_inputs(Scan& scan, std::uint64_t from, OnDifference on_difference) {
    if (!seek_to(scan.original, from))
        return ScanError::read_original;
    if (!seek_to(scan.modified, from))
        return ScanError::read_new;
    for (std::uint64_t position = from; position < scan.size;) {
        const std::uint64_t left = scan.size - position;
        const std::size_t size = left < block_size ? static_cast<std::size_t>(left) : block_size;
        if (std::fread(scan.original_block, 1, size, scan.original) != size)
            return ScanError::read_original;
        if (std::fread(scan.modified_block, 1, size, scan.modified) != size)
            return ScanError::read_new;
        for (std::size_t sub = 0; sub < size; sub += sub_block_size) {
            const std::size_t length = size - sub < sub_block_size ? size - sub : sub_block_size;
            const unsigned char* a = scan.original_block + sub;
            const unsigned char* b = scan.modified_block + sub;
            if (std::memcmp(a, b, length) != 0 &&
                !scan_sub_block(a, b, length, position + sub, on_difference))
                return ScanError::write_patch;
        }
        position += size;
    }
    return ScanError::none;
}

}  // namespace

ScanError count_differences(Scan& scan, std::uint32_t& count) {
    scan.count = 0;
    scan.held = 0;
    scan.resume = 0;
    const ScanError error = scan_inputs(scan, 0, [&scan](std::uint64_t position, unsigned char new_byte) {
        if (scan.held < held_entries) {
            encode_entry(static_cast<std::uint32_t>(position), new_byte,
                         scan.entries + std::size_t{scan.held} * entry_size);
            ++scan.held;
        } else if (scan.count == held_entries) {
            scan.resume = position;
        }
        ++scan.count;
        return true;
    });
    count = scan.count;
    return error;
}

ScanError emit_differences(Scan& scan, std::FILE* patch) {
    if (!write_bytes(patch, scan.entries, std::size_t{scan.held} * entry_size))
        return ScanError::write_patch;
    if (scan.held == scan.count)
        return ScanError::none;

    // The rest is read again; `entries` now serves as the output buffer.
    std::uint32_t emitted = scan.held;
    std::size_t pending = 0;
    const ScanError error = scan_inputs(scan, scan.resume, [&](std::uint64_t position, unsigned char new_byte) {
        encode_entry(static_cast<std::uint32_t>(position), new_byte, scan.entries + pending);
        pending += entry_size;
        ++emitted;
        if (pending < sizeof scan.entries)
            return true;
        const bool written = write_bytes(patch, scan.entries, pending);
        pending = 0;
        return written;
    });
    if (error != ScanError::none)
        return error;
    if (!write_bytes(patch, scan.entries, pending))
        return ScanError::write_patch;
    return emitted == scan.count ? ScanError::none : ScanError::inputs_changed;
}
