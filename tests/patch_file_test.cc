// PATCH.CFG's header and records, encoded and decoded byte by byte, and
// read whole or not at all.
#include "patch_file.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "test_dir.h"

namespace {

// The count is 32 bits wide though the header stores 16, so that a test can pass one that does not
// fit.
Bytes header_bytes(const char* name, std::uint32_t count) {
    Bytes out(header_size);
    encode_header(make_header(name, count), out.data());
    return out;
}

Bytes name_field(const char* name) {
    const Bytes header = header_bytes(name, 0);
    return Bytes(header.begin(), header.begin() + file_name_size);
}

TEST(PatchHeader, FileNameKeepsTheFirstThirteenCharactersAsGiven) {
    struct Case {
        const char* name;
        Bytes field;
    };
    // The fourth name is a path: its directory is kept, and the cut after thirteen characters
    // falls just behind the dot.
    const Case cases[] = {
        {"ORIG.BIN", {0x4F, 0x52, 0x49, 0x47, 0x2E, 0x42, 0x49, 0x4E, 0, 0, 0, 0, 0}},
        {"ABCDEFGH.EXE", {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x2E, 0x45, 0x58, 0x45, 0}},
        // Thirteen characters fill the field: no terminating zero.
        {"ABCDEFGHI.EXE", {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x2E, 0x45, 0x58, 0x45}},
        {"C:\\WORK\\ORIG.BIN", {0x43, 0x3A, 0x5C, 0x57, 0x4F, 0x52, 0x4B, 0x5C, 0x4F, 0x52, 0x49, 0x47, 0x2E}},
        {"orig.bin", {'o', 'r', 'i', 'g', '.', 'b', 'i', 'n', 0, 0, 0, 0, 0}},
        {"", Bytes(13, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(name_field(c.name), c.field) << c.name;
        // And back: the field decodes as it was written.
        const PatchHeader header = decode_header(header_bytes(c.name, 0).data());
        // All thirteen bytes are compared, not a string, since a full field has no zero to end at.
        EXPECT_EQ(Bytes(header.file_name, header.file_name + file_name_size), c.field) << c.name;
    }
}

TEST(PatchHeader, RecordCountIsTheLowSixteenBitsLittleEndianAtOffsetThirteen) {
    struct Case {
        std::uint32_t count;
        unsigned char low, high;
    };
    // 70000 is 0x11170, whose low sixteen bits, 0x1170, are stored as 0x70, 0x11.
    const Case cases[] = {
        {0, 0x00, 0x00},     {2, 0x02, 0x00},     {255, 0xFF, 0x00},   {0x1234, 0x34, 0x12},
        {65535, 0xFF, 0xFF}, {65536, 0x00, 0x00}, {70000, 0x70, 0x11}, {0xFFFFFFFF, 0xFF, 0xFF},
    };
    for (const Case& c : cases) {
        Bytes header = header_bytes("X", c.count);
        EXPECT_EQ(header[13], c.low) << c.count;
        EXPECT_EQ(header[14], c.high) << c.count;
        // And back, the low sixteen bits, whatever the name's bytes.
        EXPECT_EQ(decode_header(header.data()).record_count, c.count & 0xFFFF) << c.count;
        // Bytes 0 to 12 become 0xF0 to 0xFC while the count at 13 and 14 stays, so a decoder that
        // mixed in a name byte would give another count.
        for (std::size_t i = 0; i < file_name_size; ++i)
            header[i] = static_cast<unsigned char>(0xF0 + i);
        EXPECT_EQ(decode_header(header.data()).record_count, c.count & 0xFFFF) << c.count;
    }
}

// Any bytes decode, the name's non-printing ones included.
TEST(PatchHeader, AnyBytesDecode) {
    Bytes raw(header_size);
    for (std::size_t i = 0; i < header_size; ++i)
        raw[i] = static_cast<unsigned char>(0xF0 + i);
    const PatchHeader header = decode_header(raw.data());
    // Holds only for unsigned elements: in a signed char, 0xF0 would compare as -16.
    EXPECT_EQ(header.file_name[0], 0xF0);
    EXPECT_EQ(header.file_name[12], 0xFC);
    // Bytes 13 and 14 are 0xFD and 0xFE, low byte first.
    EXPECT_EQ(header.record_count, 0xFEFD);
}

// Each record both ways, across the sign bit of the offset; and an entry
// is its record and the new byte.
TEST(PatchRecord, OffsetIsLittleEndianWithItsSignAndRunLengthFollows) {
    struct Case {
        Bytes bytes;
        std::int32_t offset;
        std::uint8_t run_length;
    };
    // 70000 is 0x00011170, stored from its low byte up. Run lengths 0 and 255 go through
    // unchanged, as encoding and decoding do not judge them; refusing a 0 is left to check_entry.
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x00, 0x01}, 0, 1},
        {{0x01, 0x00, 0x00, 0x00, 0x01}, 1, 1},
        {{0x70, 0x11, 0x01, 0x00, 0x01}, 70000, 1},
        {{0xFF, 0xFF, 0xFF, 0x7F, 0x01}, 0x7FFFFFFF, 1},
        {{0x00, 0x00, 0x00, 0x80, 0x01}, INT32_MIN, 1},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x00}, -1, 0},
        {{0x01, 0x02, 0x03, 0x04, 0xFF}, 0x04030201, 255},
    };
    for (const Case& c : cases) {
        Bytes record(record_size);
        encode_record(PatchRecord{c.offset, c.run_length}, record.data());
        EXPECT_EQ(record, c.bytes) << c.offset;
        // Decoded from the table's bytes, not from the record just encoded, so that the same
        // mistake in both directions cannot cancel out.
        const PatchRecord decoded = decode_record(c.bytes.data());
        EXPECT_EQ(decoded.offset, c.offset) << c.offset;
        EXPECT_EQ(decoded.run_length, c.run_length) << c.offset;
        // Entries are the maker's: a run length of 1, and an offset below
        // max_input_size.
        if (c.run_length != 1 || c.offset < 0)
            continue;
        Bytes entry(entry_size);
        // encode_entry takes no run length and must write the 1 itself: offset 70000 gives 70 11
        // 01 00 01 1A.
        encode_entry(static_cast<std::uint32_t>(c.offset), 0x1A, entry.data());
        Bytes expected = c.bytes;
        expected.push_back(0x1A);
        EXPECT_EQ(entry, expected) << c.offset;
    }
}

// read_header and read_entry read whole records or nothing.
using PatchRecordReading = TestDir;

// The first file has 15 + 6 + 5 = 26 bytes: a header, a whole entry and one that lacks its last
// byte. Each read goes on where the one before stopped, so the header must be read first.
TEST_F(PatchRecordReading, StopsShortOfAPartialRecord) {
    Bytes bytes = header_bytes("ORIG.BIN", 1);
    const Bytes entry{0x03, 0x00, 0x00, 0x00, 0x01, 0x59};
    bytes.insert(bytes.end(), entry.begin(), entry.end());
    bytes.insert(bytes.end(), entry.begin(), entry.begin() + 5);

    std::FILE* file = file_holding(bytes);
    ASSERT_NE(file, nullptr);
    PatchHeader header{};
    PatchRecord record{};
    unsigned char new_byte = 0;
    EXPECT_TRUE(read_header(file, header));
    EXPECT_EQ(header.record_count, 1);
    EXPECT_TRUE(read_entry(file, record, new_byte));
    EXPECT_EQ(record.offset, 3);
    EXPECT_EQ(new_byte, 0x59);
    // The five bytes left would fill the record, but the new byte is missing, so the read must
    // fail as a whole.
    EXPECT_FALSE(read_entry(file, record, new_byte));
    std::fclose(file);

    // Fourteen bytes, one short of a header.
    std::FILE* short_file = file_holding(Bytes(bytes.begin(), bytes.begin() + header_size - 1));
    ASSERT_NE(short_file, nullptr);
    EXPECT_FALSE(read_header(short_file, header));
    std::fclose(short_file);
}

}  // namespace
