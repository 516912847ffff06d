#include "patch_apply.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(PatchCheck, TheLengthMustBeAHeaderAndWholeEntries) {
    struct Case {
        std::uint64_t length;
        PatchFault fault;
        std::uint64_t entries;
    };
    // A good length is 15 + 6n: 27 gives (27 - 15) / 6 = 2 entries, and 28 leaves a byte over. The
    // last length, 12884901903, needs more than 32 bits.
    const Case cases[] = {
        {0, PatchFault::too_short, 0},
        {14, PatchFault::too_short, 0},
        {15, PatchFault::none, 0},
        {16, PatchFault::partial_entry, 0},
        {20, PatchFault::partial_entry, 0},
        {21, PatchFault::none, 1},
        {27, PatchFault::none, 2},
        {28, PatchFault::partial_entry, 0},
        {15 + 6 * 70000, PatchFault::none, 70000},
        {15 + 6 * (std::uint64_t{1} << 31), PatchFault::none, std::uint64_t{1} << 31},
    };
    for (const Case& c : cases) {
        std::uint64_t entries = 0;
        EXPECT_EQ(check_length(c.length, entries), c.fault) << c.length;
        EXPECT_EQ(entries, c.entries) << c.length;
    }
}

TEST(PatchCheck, TheRecordCountIsTheEntriesModulo65536) {
    struct Case {
        std::uint16_t record_count;
        std::uint64_t entries;
        PatchFault fault;
    };
    // 70000 - 65536 = 4464, so that field matches 70000 entries but not 69999, and 65536 entries
    // wrap to 0.
    const Case cases[] = {
        {0, 0, PatchFault::none},
        {2, 2, PatchFault::none},
        {2, 1, PatchFault::count_mismatch},
        {1, 2, PatchFault::count_mismatch},
        {0, 65536, PatchFault::none},
        {4464, 70000, PatchFault::none},
        {4464, 69999, PatchFault::count_mismatch},
        {0, 65535, PatchFault::count_mismatch},
    };
    for (const Case& c : cases) {
        PatchHeader header{};
        header.record_count = c.record_count;
        EXPECT_EQ(check_count(header, c.entries), c.fault) << c.record_count << " " << c.entries;
    }
}

// Each sequence of entries is checked in order; `fault` is what the last
// one gives, after all before it have passed.
TEST(PatchCheck, EntriesAreSingleBytesInIncreasingOrderWithinTheOriginal) {
    struct Case {
        const char* what;
        std::uint64_t limit;
        std::vector<PatchRecord> records;
        PatchFault fault;
    };
    // Offset -1 has a limit of 2^32 because, read as unsigned, it would be 4294967295 and lie
    // below that limit; only its sign gives it away. The repeat of offset 0 shows that a first
    // entry at 0 is told from no entry yet.
    const Case cases[] = {
        {"the first offset", 4, {{0, 1}}, PatchFault::none},
        {"the last offset", 4, {{1, 1}, {3, 1}}, PatchFault::none},
        {"the largest offset", std::uint64_t{1} << 31, {{0x7FFFFFFF, 1}}, PatchFault::none},
        {"a run length of 0", 4, {{0, 0}}, PatchFault::run_length},
        {"a run length of 2", 4, {{0, 1}, {1, 2}}, PatchFault::run_length},
        {"a negative offset", 4, {{INT32_MIN, 1}}, PatchFault::negative_offset},
        {"offset -1", std::uint64_t{1} << 32, {{-1, 1}}, PatchFault::negative_offset},
        {"a repeat", 4, {{1, 1}, {1, 1}}, PatchFault::out_of_order},
        {"a repeat of offset 0", 4, {{0, 1}, {0, 1}}, PatchFault::out_of_order},
        {"a step back", 4, {{2, 1}, {1, 1}}, PatchFault::out_of_order},
        {"at the size", 4, {{4, 1}}, PatchFault::past_the_end},
        {"in an empty original", 0, {{0, 1}}, PatchFault::past_the_end},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EntryCheck check = start_entry_check(c.limit);
        for (std::size_t i = 0; i + 1 < c.records.size(); ++i)
            ASSERT_EQ(check_entry(check, c.records[i]), PatchFault::none);
        EXPECT_EQ(check_entry(check, c.records.back()), c.fault);
        // The refused entry is not counted: a repeat of offset 1 leaves checked at 1.
        EXPECT_EQ(check.checked, c.records.size() - (c.fault == PatchFault::none ? 0 : 1));
    }
}

}  // namespace
