// The difference scan's passes: the reading of both inputs, the search for
// differing bytes in what was read, and the writing of their entries.
#include "difference_scan.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "file_io.h"

namespace {

// memcmp, which the C library vectorises, rules out equal sub-blocks; only
// a sub-block that differs is looked at more closely.
constexpr std::size_t sub_block_size = 4096;

static_assert(block_size % piece_size == 0 && piece_size % sub_block_size == 0,
              "a piece is whole sub-blocks, a block whole pieces");
static_assert(sizeof(Scan::entries) >= sub_block_size * entry_size,
              "the entry buffer takes a whole sub-block's entries");

// Eight bytes, the first the lowest: counting a word's trailing zeros then
// finds its first differing byte on any machine. The compiler makes one
// load of it where the machine is little-endian.
std::uint64_t load_word(const unsigned char* bytes) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 8; ++i)
        word |= std::uint64_t{bytes[i]} << (8 * i);
    return word;
}

constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;

// The top bit of each byte of x that is not zero, and no other bit.
std::uint64_t nonzero_bytes(std::uint64_t x) {
    return (((x & low7) + low7) | x) & ~low7;
}

// The place of the lowest set bit of `bits`, which is not 0. A 32-bit
// processor counts in halves: its 64-bit count would be a call into a
// library that DOS's runtime does not have.
unsigned lowest_bit(std::uint64_t bits) {
    if constexpr (sizeof(std::size_t) >= 8) {
        return static_cast<unsigned>(__builtin_ctzll(bits));
    } else {
        const auto low = static_cast<std::uint32_t>(bits);
        return low != 0 ? static_cast<unsigned>(__builtin_ctz(low))
                        : 32 + static_cast<unsigned>(__builtin_ctz(static_cast<std::uint32_t>(bits >> 32)));
    }
}

// Calls on_byte(position, new_byte) for each differing byte, in order,
// skipping 32 equal bytes at a time. Within a word that differs, each
// differing byte is found at once by counting trailing zeros.
template <class OnByte>
void each_difference(const unsigned char* a, const unsigned char* b, std::size_t size, std::uint64_t position,
                     OnByte on_byte) {
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        if (((load_word(a + i) ^ load_word(b + i)) | (load_word(a + i + 8) ^ load_word(b + i + 8)) |
             (load_word(a + i + 16) ^ load_word(b + i + 16)) | (load_word(a + i + 24) ^ load_word(b + i + 24))) == 0)
            continue;
        for (std::size_t j = i; j < i + 32; j += 8) {
            for (std::uint64_t bits = nonzero_bytes(load_word(a + j) ^ load_word(b + j)); bits != 0; bits &= bits - 1) {
                const std::size_t k = j + static_cast<std::size_t>(lowest_bit(bits) >> 3);
                on_byte(position + k, b[k]);
            }
        }
    }
    for (; i < size; ++i)
        if (a[i] != b[i])
            on_byte(position + i, b[i]);
}

// Bit k set where the bytes at k of a and b differ, for 64 bytes.
std::uint64_t differing_mask(const unsigned char* a, const unsigned char* b) {
#if defined(__SSE2__)
    // The processor's byte compare and mask, where every x86-64 has them.
    std::uint64_t mask = 0;
    for (std::size_t j = 0; j < 64; j += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + j));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j));
        mask |= std::uint64_t{static_cast<std::uint16_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)))} << j;
    }
    return mask;
#else
    std::uint64_t x[8];
    std::uint64_t any = 0;
    for (std::size_t j = 0; j < 8; ++j) {
        x[j] = load_word(a + 8 * j) ^ load_word(b + 8 * j);
        any |= x[j];
    }
    if (any == 0)
        return 0;
    // The multiplication gathers the eight top bits into the top byte, in
    // the order of the bytes.
    std::uint64_t mask = 0;
    for (std::size_t j = 0; j < 8; ++j)
        mask |= ((nonzero_bytes(x[j]) >> 7) * 0x0102040810204080ULL) >> 56 << (8 * j);
    return mask;
#endif
}

// An entry as 8 bytes: its fields in the order of their bytes,
// little-endian (offset, run_length 1, new_byte), stored byte by byte, which
// the compiler makes one store; the last 2 are the next entry's place.
void put_entry(std::uint32_t offset, unsigned char new_byte, unsigned char* out) {
    const std::uint64_t fields = std::uint64_t{offset} | std::uint64_t{1} << 32 | std::uint64_t{new_byte} << 40;
    for (std::size_t byte = 0; byte < 8; ++byte)
        out[byte] = static_cast<unsigned char>(fields >> (8 * byte));
}

// Encodes an entry for each set bit of `mask` (bytes of b from `position`)
// at `out`, each written as 8 bytes, the last 2 the next one's place: the
// caller leaves room for 64 entries and 2 bytes. Returns the number of bits.
std::uint32_t encode_mask(std::uint64_t mask, const unsigned char* b, std::uint64_t position, unsigned char* out) {
    if (mask == ~std::uint64_t{0}) {
        // Every byte differs, as in a file re-encoded: no bit to look for.
        for (std::size_t k = 0; k < 64; ++k)
            put_entry(static_cast<std::uint32_t>(position + k), b[k], out + k * entry_size);
        return 64;
    }
    std::uint32_t n = 0;
    for (; mask != 0; mask &= mask - 1, ++n) {
        const unsigned k = lowest_bit(mask);
        put_entry(static_cast<std::uint32_t>(position + k), b[k], out + n * entry_size);
    }
    return n;
}

// The number of differing bytes, eight at a time: each byte of the XOR
// that is not zero leaves its top bit set, and the multiplication adds
// those bits up in the top byte.
std::uint32_t count_differing_bytes(const unsigned char* a, const unsigned char* b, std::size_t size) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    std::uint32_t count = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const std::uint64_t top_bits = nonzero_bytes(load_word(a + i) ^ load_word(b + i));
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
    ScanError error = ScanError::none;
    for (std::uint64_t position = from; position < scan.size && error == ScanError::none;) {
        std::uint64_t read_to = 0, skip_to = 0;
        next_stretch(scan, position, read_to, skip_to);
        if (read_to > position)
            error = scan_stretch(scan, position, read_to, on_sub_block);
        position = skip_to;
    }
    // The clone behind the shared ranges takes room on the disk: given
    // back as soon as the scan is over, not only when the process ends.
    end_shared_ranges();
    return error;
}

std::size_t held_capacity(const Scan& scan) {
    return scan.held_limit != 0 && scan.held_limit < held_entries ? scan.held_limit : held_entries;
}

std::uint32_t held_count(const Scan& scan) {
    const std::size_t held = held_capacity(scan);
    return scan.count < held ? scan.count : static_cast<std::uint32_t>(held);
}

// Past the held entries, each time the buffer is full it goes into the
// patch file, the first time behind room for the header.
bool write_pending(Scan& scan, std::FILE* patch) {
    static const unsigned char header_room[header_size] = {};
    if (scan.past_held == PastHeld::none && !write_bytes(patch, header_room, header_size))
        return false;
    scan.past_held = PastHeld::written;
    const bool written = write_bytes(patch, scan.entries, scan.pending);
    scan.pending = 0;
    return written;
}

// One pass that writes every entry past the held ones as it goes.
ScanError count_writing(Scan& scan, std::FILE* patch) {
    const std::size_t full = held_capacity(scan) * entry_size;
    return scan_inputs(scan, 0,
                       [&](const unsigned char* a, const unsigned char* b, std::size_t size, std::uint64_t position) {
                           if (scan.write_failed) {
                               // Only the count is still wanted, for the count line.
                               scan.count += count_differing_bytes(a, b, size);
                               return true;
                           }
                           // Kept in locals, which the stores into the entries cannot alias.
                           std::size_t pending = scan.pending;
                           std::uint32_t count = scan.count;
                           unsigned char* const entries = scan.entries;
                           const auto one_entry = [&](std::uint64_t at, unsigned char new_byte) {
                               if (pending == full) {
                                   scan.pending = pending;
                                   if (!scan.write_failed && !write_pending(scan, patch))
                                       scan.write_failed = true;
                                   pending = 0;
                               }
                               encode_entry(static_cast<std::uint32_t>(at), new_byte, entries + pending);
                               pending += entry_size;
                               ++count;
                           };
                           std::size_t i = 0;
                           for (; i + 64 <= size; i += 64) {
                               std::uint64_t mask = differing_mask(a + i, b + i);
                               if (mask == 0)
                                   continue;
                               if (full - pending >= 64 * entry_size + 2) {
                                   const std::uint32_t n = encode_mask(mask, b + i, position + i, entries + pending);
                                   pending += n * entry_size;
                                   count += n;
                                   continue;
                               }
                               // Near the end of the buffer: one at a time, so that it
                               // is written exactly when full.
                               for (; mask != 0; mask &= mask - 1) {
                                   const auto k = i + static_cast<std::size_t>(lowest_bit(mask));
                                   one_entry(position + k, b[k]);
                               }
                           }
                           each_difference(a + i, b + i, size - i, position + i, one_entry);
                           scan.pending = pending;
                           scan.count = count;
                           return true;
                       });
}

// One pass that holds the first entries and notes where the first one not
// held lies, for emit_differences to read again from there.
ScanError count_holding(Scan& scan) {
    const std::size_t held = held_capacity(scan);
    return scan_inputs(
        scan, 0, [&](const unsigned char* a, const unsigned char* b, std::size_t size, std::uint64_t position) {
            if (scan.count > held) {
                // The held entries are full and the resume position is known.
                scan.count += count_differing_bytes(a, b, size);
                return true;
            }
            each_difference(a, b, size, position, [&](std::uint64_t at, unsigned char new_byte) {
                if (scan.count < held) {
                    encode_entry(static_cast<std::uint32_t>(at), new_byte, scan.entries + scan.count * entry_size);
                } else if (scan.count == held) {
                    scan.resume = at;
                    scan.past_held = PastHeld::read_again;
                }
                ++scan.count;
            });
            return true;
        });
}

// Reads the inputs again from the first difference not held and writes
// the entries from there on.
ScanError emit_read_again(Scan& scan, std::FILE* patch) {
    std::uint32_t emitted = held_count(scan);
    std::size_t pending = 0;
    const std::size_t capacity = held_capacity(scan) * entry_size;
    const std::size_t limit = capacity > sub_block_size * entry_size ? capacity : sub_block_size * entry_size;
    const ScanError error =
        scan_inputs(scan, scan.resume,
                    [&](const unsigned char* a, const unsigned char* b, std::size_t size, std::uint64_t position) {
                        if (pending + size * entry_size > limit) {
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

}  // namespace

ScanError count_differences(Scan& scan, std::FILE* patch, std::uint32_t& count) {
    scan.count = 0;
    scan.past_held = PastHeld::none;
    scan.pending = 0;
    scan.write_failed = false;
    scan.resume = 0;
    const ScanError error = stream_past_held && !scan.read_again && is_ordinary_file(patch) ? count_writing(scan, patch)
                                                                                            : count_holding(scan);
    count = scan.count;
    return error;
}

ScanError emit_differences(Scan& scan, std::FILE* patch, const PatchHeader& header) {
    if (scan.past_held == PastHeld::written) {
        const bool stored =
            !scan.write_failed && write_bytes(patch, scan.entries, scan.pending) && std::fflush(patch) == 0;
        // The header goes into the room kept for it once the rest is out,
        // also when not all of it could be stored: what reached the disk
        // is then the start of the whole patch, as when written in order.
        const bool header_stored = seek_to(patch, 0) && write_header(patch, header);
        return stored && header_stored ? ScanError::none : ScanError::write_patch;
    }
    if (!write_header(patch, header))
        return ScanError::write_patch;
    const std::uint32_t held = held_count(scan);
    if (!write_bytes(patch, scan.entries, held * entry_size))
        return ScanError::write_patch;
    if (scan.past_held == PastHeld::none)
        return ScanError::none;
    return emit_read_again(scan, patch);
}
