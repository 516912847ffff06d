#include "patch_file.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<unsigned char>;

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
    const Case cases[] = {
        {"ORIG.BIN", {0x4F, 0x52, 0x49, 0x47, 0x2E, 0x42, 0x49, 0x4E, 0, 0, 0, 0, 0}},
        {"ABCDEFGH.EXE", {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x2E, 0x45, 0x58, 0x45, 0}},
        // Thirteen characters fill the field: no terminating zero.
        {"ABCDEFGHI.EXE", {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x2E, 0x45, 0x58, 0x45}},
        {"C:\\WORK\\ORIG.BIN", {0x43, 0x3A, 0x5C, 0x57, 0x4F, 0x52, 0x4B, 0x5C, 0x4F, 0x52, 0x49, 0x47, 0x2E}},
        {"orig.bin", {'o', 'r', 'i', 'g', '.', 'b', 'i', 'n', 0, 0, 0, 0, 0}},
        {"", Bytes(13, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(name_field(c.name), c.field) << c.name;
}

TEST(PatchHeader, RecordCountIsTheLowSixteenBitsLittleEndianAtOffsetThirteen) {
    struct Case {
        std::uint32_t count;
        unsigned char low, high;
    };
    const Case cases[] = {
        {0, 0x00, 0x00},      {2, 0x02, 0x00},      {255, 0xFF, 0x00},      {0x1234, 0x34, 0x12},
        {65535, 0xFF, 0xFF},  {65536, 0x00, 0x00},  {70000, 0x70, 0x11},    {0xFFFFFFFF, 0xFF, 0xFF},
    };
    for (const Case& c : cases) {
        const Bytes header = header_bytes("X", c.count);
        EXPECT_EQ(header[13], c.low) << c.count;
        EXPECT_EQ(header[14], c.high) << c.count;
    }
}

TEST(PatchRecord, OffsetIsLittleEndianAndRunLengthFollows) {
    struct Case {
        std::int32_t offset;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, {0x00, 0x00, 0x00, 0x00, 0x01}},
        {1, {0x01, 0x00, 0x00, 0x00, 0x01}},
        {70000, {0x70, 0x11, 0x01, 0x00, 0x01}},
        {0x7FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F, 0x01}},
    };
    for (const Case& c : cases) {
        Bytes record(record_size);
        encode_record(PatchRecord{c.offset, 1}, record.data());
        EXPECT_EQ(record, c.bytes) << c.offset;

        Bytes entry(entry_size);
        encode_entry(static_cast<std::uint32_t>(c.offset), 0x1A, entry.data());
        Bytes expected = c.bytes;
        expected.push_back(0x1A);
        EXPECT_EQ(entry, expected) << c.offset;
    }
}

}  // namespace
