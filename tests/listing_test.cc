// The listing's text: the header's name as --list shows it, and an entry's
// line with and without what the original holds around it, as the page
// shows it.
#include "listing.h"

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Listing, TheNameIsQuotedWithEveryOddByteEscaped) {
    struct Row {
        const char* field;  // the name field's bytes, zero-padded
        std::size_t size;
        const char* text;
    };
    const Row rows[] = {
        {"ORIG.BIN", 8, "\"ORIG.BIN\""},
        {"", 0, "\"\""},
        // Trailing zeros end it; a zero inside is a byte of it.
        {"A\0B", 3, "\"A\\x00B\""},
        {"\"q\\\x7f\x1f\xe9", 6, "\"\\x22q\\x5c\\x7f\\x1f\\xe9\""},
        // Thirteen bytes, no zero: the field whole.
        {"ABCDEFGHIJKLM", 13, "\"ABCDEFGHIJKLM\""},
        {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 13,
         "\"\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        PatchHeader header{};
        std::memcpy(header.file_name, row.field, row.size);
        char text[quoted_name_size];
        quote_file_name(header, text);
        EXPECT_STREQ(text, row.text);
    }
}

TEST(Listing, AnEntrysLineShowsWhatTheOriginalHoldsAroundIt) {
    const unsigned char bytes[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
    struct Row {
        std::uint32_t offset;
        unsigned char new_byte;
        bool with_context;
        std::size_t held, at;  // of `bytes`, with the context
        const char* line;
    };
    const Row rows[] = {
        // As --list prints it.
        {0x1f, 0x4e, false, 0, 0, "0000001f 4e\n"},
        {0x7fffffff, 0x00, false, 0, 0, "7fffffff 00\n"},
        {0, 0xff, false, 0, 0, "00000000 ff\n"},
        // As the page shows it: the old byte, the new, then the context.
        {0x1000, 0xab, true, 9, 4, "00001000 14 ab  10 11 12 13 [14] 15 16 17 18\n"},
        {0, 0xab, true, 5, 0, "00000000 10 ab  [10] 11 12 13 14\n"},
        {2, 0xab, true, 3, 2, "00000002 12 ab  10 11 [12]\n"},
        // Past the original's end: no old byte, only what it holds.
        {0x1000, 0xab, true, 4, 4, "00001000 -- ab  10 11 12 13 past the end of the original\n"},
        {0x1000, 0xab, true, 2, 4, "00001000 -- ab  10 11 past the end of the original\n"},
        {0x1000, 0xab, true, 0, 4, "00001000 -- ab  past the end of the original\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const EntryContext context{bytes, row.held, row.at};
        char line[list_line_size];
        const std::size_t length = list_line(line, row.offset, row.new_byte, row.with_context ? &context : nullptr);
        EXPECT_STREQ(line, row.line);
        EXPECT_EQ(length, std::strlen(row.line));
    }
}

}  // namespace
