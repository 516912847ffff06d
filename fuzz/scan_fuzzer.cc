// libFuzzer target: the scan against a plain byte-at-a-time reference on
// input pairs built from the fuzzer's data.
//
// The data is read as: 3 bytes of size (up to a few blocks), 1 byte that
// seeds the original's contents and chooses how the entries past the held
// ones go out (its low bit: read again, or written as found) and the held
// window (the next bits: the whole of it, or a few entries to some
// thousands, so that small inputs reach its end), then groups of 4 bytes,
// each a position
// (3 bytes) and a new value for the new file there; a group whose value
// equals the original byte instead flips every byte from that position to
// the next 8 KiB boundary, for long runs of differences.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "difference_scan.h"

namespace {

constexpr std::size_t max_size = 2 * block_size + 3 * piece_size + 77;

Scan scan;

std::vector<unsigned char> written(std::FILE* file) {
    std::vector<unsigned char> bytes;
    std::rewind(file);
    unsigned char chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + got);
    return bytes;
}

std::FILE* reader(std::vector<unsigned char>& bytes) {
    // fmemopen wants at least one byte of buffer.
    return fmemopen(bytes.empty() ? static_cast<void*>(const_cast<char*>("")) : bytes.data(),
                    bytes.empty() ? 1 : bytes.size(), "rb");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
    if (length < 4)
        return 0;
    const std::size_t size =
        (std::size_t{data[0]} | std::size_t{data[1]} << 8 | std::size_t{data[2]} << 16) % (max_size + 1);
    std::vector<unsigned char> original(size), modified;
    std::uint32_t state = data[3] * 2654435761u + 1;
    for (unsigned char& byte : original) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<unsigned char>(state >> 24);
    }
    modified = original;
    for (std::size_t at = 4; size > 0 && at + 4 <= length; at += 4) {
        const std::size_t position =
            (std::size_t{data[at]} | std::size_t{data[at + 1]} << 8 | std::size_t{data[at + 2]} << 16) % size;
        if (data[at + 3] != original[position]) {
            modified[position] = data[at + 3];
            continue;
        }
        for (std::size_t i = position; i < size && (i == position || i % 8192 != 0); ++i)
            modified[i] = static_cast<unsigned char>(~original[i]);
    }

    std::vector<unsigned char> expected(header_size);
    std::uint32_t expected_count = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (original[i] == modified[i])
            continue;
        unsigned char entry[entry_size];
        encode_entry(static_cast<std::uint32_t>(i), modified[i], entry);
        expected.insert(expected.end(), entry, entry + entry_size);
        ++expected_count;
    }
    const PatchHeader header = make_header("ORIGINAL", expected_count);
    encode_header(header, expected.data());

    std::FILE* a = reader(original);
    std::FILE* b = reader(modified);
    std::FILE* patch = std::tmpfile();
    if (a == nullptr || b == nullptr || patch == nullptr)
        std::abort();
    scan.original = a;
    scan.modified = b;
    scan.size = size;
    scan.read_again = (data[3] & 1) != 0;
    const std::uint32_t windows[] = {0, 1, 7, 64, 65, 100, 1000, 4097};
    scan.held_limit = windows[(data[3] >> 1) % (sizeof windows / sizeof windows[0])];
    std::uint32_t count = 0;
    if (count_differences(scan, patch, count) != ScanError::none || count != expected_count)
        std::abort();
    if (emit_differences(scan, patch, header) != ScanError::none || written(patch) != expected)
        std::abort();
    std::fclose(a);
    std::fclose(b);
    std::fclose(patch);
    return 0;
}
