// The records of PATCH.CFG and their byte encoding and decoding, and the
// last component of the name its header holds.
//
// The file is a 15-byte PatchHeader followed by one 6-byte entry per
// differing position: a 5-byte PatchRecord and the new file's byte.
// Every number is little-endian and no field is aligned, so the records
// are encoded byte by byte, never written as a struct's memory image.
#ifndef BRENVOLD_PATCH_FILE_H
#define BRENVOLD_PATCH_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr const char* patch_file_name = "PATCH.CFG";

constexpr std::size_t file_name_size = 13;
constexpr std::size_t header_size = 15;
constexpr std::size_t record_size = 5;
constexpr std::size_t entry_size = 6;  // a PatchRecord and its new_byte

// The largest input the format can address: offsets are signed 32-bit.
constexpr std::uint64_t max_input_size = std::uint64_t{1} << 31;

struct PatchHeader {
    unsigned char file_name[file_name_size];
    std::uint16_t record_count;
};

struct PatchRecord {
    std::int32_t offset;
    std::uint8_t run_length;
};

// file_name holds the first 13 bytes of the original file's name as
// given, zero-padded; a name of 13 bytes or more leaves no terminating
// zero, and a UTF-8 name may be cut inside a character.
// record_count holds the low 16 bits of the difference count.
PatchHeader make_header(const char* original_name, std::uint32_t difference_count);

void encode_header(const PatchHeader& header, unsigned char out[header_size]);

inline void encode_record(const PatchRecord& record, unsigned char out[record_size]) {
    const auto offset = static_cast<std::uint32_t>(record.offset);
    out[0] = static_cast<unsigned char>(offset);
    out[1] = static_cast<unsigned char>(offset >> 8);
    out[2] = static_cast<unsigned char>(offset >> 16);
    out[3] = static_cast<unsigned char>(offset >> 24);
    out[4] = record.run_length;
}

// One entry: the record head for `offset` with a run_length of 1, then
// new_byte. `offset` must be below max_input_size.
inline void encode_entry(std::uint32_t offset, unsigned char new_byte, unsigned char out[entry_size]) {
    encode_record(PatchRecord{static_cast<std::int32_t>(offset), 1}, out);
    out[5] = new_byte;
}

// The reverse of the encodings: any bytes decode; whether they make
// sense is for the patch checks to say.
PatchHeader decode_header(const unsigned char in[header_size]);

inline PatchRecord decode_record(const unsigned char in[record_size]) {
    const std::uint32_t offset =
        std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 | std::uint32_t{in[3]} << 24;
    // Bit 31 is the sign; spelled out, as C++17 leaves the plain
    // conversion of such a value to the implementation.
    const std::int32_t signed_offset =
        offset < 0x80000000u ? static_cast<std::int32_t>(offset) : -static_cast<std::int32_t>(~offset) - 1;
    return PatchRecord{signed_offset, in[4]};
}

// Both return false when fewer bytes were stored than asked for.
bool write_header(std::FILE* patch, const PatchHeader& header);
bool write_bytes(std::FILE* patch, const unsigned char* bytes, std::size_t size);

// Both return false when fewer bytes could be read than a whole record.
bool read_header(std::FILE* patch, PatchHeader& header);
bool read_entry(std::FILE* patch, PatchRecord& record, unsigned char& new_byte);

// The last component of a path, as DOS and Windows separate them: after
// the last '/', '\\' or ':'. The name field may come from either, so the
// applier reads it so on every platform; POSIX names keep their own rule
// (only '/') where they are opened. The part of `path` after its last
// separator: `path` itself when it has none, its end when it ends in one.
// What comes before is its directory.
const char* last_component(const char* path);

#endif
