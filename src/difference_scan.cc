#include "difference_scan.h"

#include <cstring>

#include "platform.h"

namespace {

// memcmp, which the C library vectorises, rules out equal sub-blocks; only
// a sub-block that differs is looked at more closely.
constexpr std::size_t sub_block_size = 4096;

static_assert(block_size % piece_size == 0 && piece_size % sub_block_size == 0,
              "a piece is whole sub-blocks, a block whole pieces");
static_assert(sizeof(Scan::entries) >= sub_block_size * entry_size,
              "the entry buffer takes a whole sub-block's entries");

std::uint64_t load_word(const unsigned char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Calls on_byte(position, new_byte) for each differing byte, in order,
// skipping 32 equal bytes at a time.
template <class OnByte>
void each_difference(const unsigned char* a, const unsigned char* b, std::size_t size, std::uint64_t position,
                     OnByte on_byte) {
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        const std::uint64_t differing =
            (load_word(a + i) ^ load_word(b + i)) | (load_word(a + i + 8) ^ load_word(b + i + 8)) |
            (load_word(a + i + 16) ^ load_word(b + i + 16)) | (load_word(a + i + 24) ^ load_word(b + i + 24));
        if (differing == 0)
            continue;
        for (std::size_t k = i; k < i + 32; ++k)
            if (a[k] != b[k])
                on_byte(position + k, b[k]);
    }
    for (; i < size; ++i)
        if (a[i] != b[i])
            on_byte(position + i, b[i]);
}

// The number of differing bytes, eight at a time: each byte of the XOR
// that is not zero leaves its top bit set, and the multiplication adds
// those bits up in the top byte.
std::uint32_t count_differing_bytes(const unsigned char* a, const unsigned char* b, std::size_t size) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    std::uint32_t count = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const std::uint64_t x = load_word(a + i) ^ load_word(b + i);
        const std::uint64_t top_bits = (((x & low7) + low7) | x) & ~low7;
        count += static_cast<std::uint32_t>(((top_bits >> 7) * ones) >> 56);
    }
    for (; i < size; ++i)
        count += a[i] != b[i];
    return count;
}

// Reads both inputs over [from, to) and hands every sub-block that
// differs to on_sub_block(a, b, size, position), which returns false when
// its write failed.
template <class OnSubBlock>
ScanError scan_stretch(Scan& scan, std::uint64_t from, std::uint64_t to, OnSubBlock& on_sub_block) {
    if (!seek_to(scan.original, from))
        return ScanError::read_original;
    if (!seek_to(scan.modified, from))
        return ScanError::read_new;
    for (std::uint64_t position = from; position < to; position += block_size) {
        const std::uint64_t left = to - position;
        const std::size_t size = left < block_size ? static_cast<std::size_t>(left) : block_size;
        if (std::fread(scan.original_block, 1, size, scan.original) != size)
            return ScanError::read_original;
        for (std::size_t piece = 0; piece < size; piece += piece_size) {
            const std::size_t piece_end = size - piece < piece_size ? size : piece + piece_size;
            if (std::fread(scan.modified_piece, 1, piece_end - piece, scan.modified) != piece_end - piece)
                return ScanError::read_new;
            for (std::size_t sub = piece; sub < piece_end; sub += sub_block_size) {
                const std::size_t length = piece_end - sub < sub_block_size ? piece_end - sub : sub_block_size;
                const unsigned char* a = scan.original_block + sub;
                const unsigned char* b = scan.modified_piece + (sub - piece);
                if (std::memcmp(a, b, length) != 0 && !on_sub_block(a, b, length, position + sub))
                    return ScanError::write_patch;
            }
        }
    }
    return ScanError::none;
}

// From `position` on, what is to be read before the next range that both
// inputs share: [position, read_to), and where that range ends, skip_to.
void next_stretch(Scan& scan, std::uint64_t position, std::uint64_t& read_to, std::uint64_t& skip_to) {
    SharedRanges& shared = scan.shared;
    if (scan.read_shared) {
        read_to = skip_to = scan.size;
        return;
    }
    if (position >= shared.known_to)
        find_shared_ranges(scan.original, scan.modified, position, scan.size, shared);
    for (std::size_t i = 0; i < shared.count; ++i) {
        if (shared.end[i] > position) {
            read_to = shared.start[i] > position ? shared.start[i] : position;
            skip_to = shared.end[i];
            return;
        }
    }
    read_to = skip_to = shared.known_to;
}

// Reads both inputs from `from` to the measured size, all but the ranges
// they share, as scan_stretch does.
template <class OnSubBlock>
ScanError scan_inputs(Scan& scan, std::uint64_t from, OnSubBlock on_sub_block) {
    scan.shared.count = 0;
    scan.shared.known_to = from;
    for (std::uint64_t position = from; position < scan.size;) {
        std::uint64_t read_to = 0, skip_to = 0;
        next_stretch(scan, position, read_to, skip_to);
        if (read_to > position) {
            const ScanError error = scan_stretch(scan, position, read_to, on_sub_block);
            if (error != ScanError::none)
                return error;
        }
        position = skip_to;
    }
    return ScanError::none;
}

std::uint32_t held_count(const Scan& scan) {
    return scan.count < held_entries ? scan.count : static_cast<std::uint32_t>(held_entries);
}

}  // namespace

ScanError count_differences(Scan& scan, std::uint32_t& count) {
    scan.count = 0;
    scan.resume = 0;
    const ScanError error = scan_inputs(
        scan, 0, [&scan](const unsigned char* a, const unsigned char* b, std::size_t size, std::uint64_t position) {
            if (scan.count > held_entries) {
                // The held entries are full and the resume position is known.
                scan.count += count_differing_bytes(a, b, size);
                return true;
            }
            each_difference(a, b, size, position, [&scan](std::uint64_t at, unsigned char new_byte) {
                if (scan.count < held_entries)
                    encode_entry(static_cast<std::uint32_t>(at), new_byte, scan.entries + scan.count * entry_size);
                else if (scan.count == held_entries)
                    scan.resume = at;
                ++scan.count;
            });
            return true;
        });
    count = scan.count;
    return error;
}

ScanError emit_differences(Scan& scan, std::FILE* patch) {
    const std::uint32_t held = held_count(scan);
    if (!write_bytes(patch, scan.entries, held * entry_size))
        return ScanError::write_patch;
    if (held == scan.count)
        return ScanError::none;

    // The rest is read again; `entries` now serves as the output buffer.
    std::uint32_t emitted = held;
    std::size_t pending = 0;
    const ScanError error =
        scan_inputs(scan, scan.resume,
                    [&](const unsigned char* a, const unsigned char* b, std::size_t size, std::uint64_t position) {
                        if (pending + size * entry_size > sizeof scan.entries) {
                            if (!write_bytes(patch, scan.entries, pending))
                                return false;
                            pending = 0;
                        }
                        each_difference(a, b, size, position, [&](std::uint64_t at, unsigned char new_byte) {
                            encode_entry(static_cast<std::uint32_t>(at), new_byte, scan.entries + pending);
                            pending += entry_size;
                            ++emitted;
                        });
                        return true;
                    });
    if (error != ScanError::none)
        return error;
    if (!write_bytes(patch, scan.entries, pending))
        return ScanError::write_patch;
    return emitted == scan.count ? ScanError::none : ScanError::inputs_changed;
}
