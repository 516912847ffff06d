// A test-only reader and builder of PATCH.CFG, written from the file layout
// alone, a plain byte-at-a-time reference scan to check the real one
// against, inputs of random bytes, as a user's files are, and what a
// stream holds; for the tests and the fuzzers alike.
#ifndef BRENVOLD_PATCH_READER_H
#define BRENVOLD_PATCH_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Random bytes, `size` of them, the same for the same seed.
inline Bytes random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (unsigned char& byte : bytes)
        byte = static_cast<unsigned char>(generator());
    return bytes;
}

// Everything `file` holds, read from its start.
inline Bytes contents(std::FILE* file) {
    Bytes bytes;
    std::rewind(file);
    unsigned char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + got);
    return bytes;
}

// ORIG.BIN and NEW.BIN, the example pair: they differ at positions 1 and 3.
const Bytes worked_original{0x41, 0x42, 0x43, 0x44};
const Bytes worked_new{0x41, 0x58, 0x43, 0x59};

// The header for a first argument `name` and a count's low 16 bits.
inline Bytes header(const std::string& name, std::uint16_t record_count) {
    Bytes bytes(15, 0);
    for (std::size_t i = 0; i < name.size() && i < 13; ++i)
        bytes[i] = static_cast<unsigned char>(name[i]);
    bytes[13] = static_cast<unsigned char>(record_count);
    bytes[14] = static_cast<unsigned char>(record_count >> 8);
    return bytes;
}

// An entry as stored: offset, run_length (1 unless given), new byte.
inline Bytes entry(std::uint32_t offset, unsigned char new_byte, unsigned char run_length = 1) {
    return {static_cast<unsigned char>(offset),
            static_cast<unsigned char>(offset >> 8),
            static_cast<unsigned char>(offset >> 16),
            static_cast<unsigned char>(offset >> 24),
            run_length,
            new_byte};
}

// A patch whose first argument was ORIG.BIN, with these entries.
inline Bytes patch_of(std::uint16_t record_count, const std::vector<Bytes>& entries) {
    Bytes bytes = header("ORIG.BIN", record_count);
    for (const Bytes& e : entries)
        bytes.insert(bytes.end(), e.begin(), e.end());
    return bytes;
}

// PATCH.CFG for the example pair.
const Bytes worked_patch = patch_of(2, {entry(1, 0x58), entry(3, 0x59)});

struct Entry {
    std::uint32_t offset;
    unsigned char new_byte;
    bool operator==(const Entry& other) const { return offset == other.offset && new_byte == other.new_byte; }
};

struct ParsedPatch {
    bool well_formed = false;  // 15 bytes and whole entries, each with run_length 1
    std::string file_name;     // up to the first zero byte
    std::uint16_t record_count = 0;
    std::vector<Entry> entries;
};

inline ParsedPatch parse_patch(const Bytes& file) {
    ParsedPatch patch;
    if (file.size() < 15 || (file.size() - 15) % 6 != 0)
        return patch;
    for (std::size_t i = 0; i < 13 && file[i] != 0; ++i)
        patch.file_name += static_cast<char>(file[i]);
    patch.record_count = static_cast<std::uint16_t>(file[13] | (file[14] << 8));
    patch.well_formed = true;
    for (std::size_t at = 15; at < file.size(); at += 6) {
        const std::uint32_t offset = std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 |
                                     std::uint32_t{file[at + 2]} << 16 | std::uint32_t{file[at + 3]} << 24;
        if (file[at + 4] != 1)
            patch.well_formed = false;
        patch.entries.push_back({offset, file[at + 5]});
    }
    return patch;
}

// Applies the entries to `target`; false when one lies beyond its end.
inline bool apply_patch(const ParsedPatch& patch, Bytes& target) {
    for (const Entry& entry : patch.entries) {
        if (entry.offset >= target.size())
            return false;
        target[entry.offset] = entry.new_byte;
    }
    return true;
}

inline std::vector<Entry> reference_differences(const Bytes& original, const Bytes& modified) {
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < original.size(); ++i)
        if (original[i] != modified[i])
            entries.push_back({static_cast<std::uint32_t>(i), modified[i]});
    return entries;
}

// The whole PATCH.CFG for a pair whose first argument is `name`, from the
// reference scan.
inline Bytes expected_patch(const std::string& name, const Bytes& original, const Bytes& modified) {
    const std::vector<Entry> entries = reference_differences(original, modified);
    Bytes bytes = header(name, static_cast<std::uint16_t>(entries.size()));
    for (const Entry& e : entries) {
        const Bytes stored = entry(e.offset, e.new_byte);
        bytes.insert(bytes.end(), stored.begin(), stored.end());
    }
    return bytes;
}

#endif
