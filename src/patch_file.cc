// PATCH.CFG's header made, and its records encoded, decoded, written and
// read; see patch_file.h.
#include "patch_file.h"

// Turns a patch header into its 15 bytes and back, and moves headers and entries between such
// bytes and a stdio stream. Writing runs from make_header through encode_header to write_bytes;
// reading fills a whole buffer first and only then decodes it. The values read are passed on
// unjudged.
PatchHeader make_header(const char* original_name, std::uint32_t difference_count) {
    PatchHeader header{};
    // Stops at the name's end; the value-initialised header already holds the zeros that pad a
    // shorter name.
    for (std::size_t i = 0; i < file_name_size && original_name[i] != '\0'; ++i)
        header.file_name[i] = static_cast<unsigned char>(original_name[i]);
    // 65,536 differences are stored as 0, and 65,537 as 1.
    header.record_count = static_cast<std::uint16_t>(difference_count & 0xFFFFu);
    return header;
}

void encode_header(const PatchHeader& header, unsigned char out[header_size]) {
    for (std::size_t i = 0; i < file_name_size; ++i)
        out[i] = header.file_name[i];
    // Low byte first: a count of 0x1234 is stored as 0x34, 0x12.
    out[13] = static_cast<unsigned char>(header.record_count);
    out[14] = static_cast<unsigned char>(header.record_count >> 8);
}

PatchHeader decode_header(const unsigned char in[header_size]) {
    PatchHeader header{};
    for (std::size_t i = 0; i < file_name_size; ++i)
        header.file_name[i] = in[i];
    header.record_count = static_cast<std::uint16_t>(in[13] | in[14] << 8);
    return header;
}

bool write_header(std::FILE* patch, const PatchHeader& header) {
    unsigned char bytes[header_size];
    encode_header(header, bytes);
    return write_bytes(patch, bytes, header_size);
}

bool write_bytes(std::FILE* patch, const unsigned char* bytes, std::size_t size) {
    return std::fwrite(bytes, 1, size, patch) == size;
}

bool read_header(std::FILE* patch, PatchHeader& header) {
    unsigned char bytes[header_size];
    // A short read returns before the caller's header is touched.
    if (std::fread(bytes, 1, header_size, patch) != header_size)
        return false;
    header = decode_header(bytes);
    return true;
}

bool read_entry(std::FILE* patch, PatchRecord& record, unsigned char& new_byte) {
    unsigned char bytes[entry_size];
    if (std::fread(bytes, 1, entry_size, patch) != entry_size)
        return false;
    record = decode_record(bytes);
    // decode_record takes only bytes 0 to 4.
    new_byte = bytes[5];
    return true;
}

const char* last_component(const char* path) {
    const char* last = path;
    for (const char* c = path; *c != '\0'; ++c)
        if (*c == '/' || *c == '\\' || *c == ':')
            last = c + 1;
    return last;
}
