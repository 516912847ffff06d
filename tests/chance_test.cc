// The chance that --check gives of a wrong file's passing, as text, at the
// edges of each of its forms and at counts no end-to-end test can reach.
#include "chance.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Chance, EachVerdictIsGivenInTheFormThatSuitsIt) {
    struct Row {
        std::uint64_t entries;
        Fit verdict;
        const char* text;
    };
    const Row rows[] = {
        {1, Fit::fits, "about 99.6 %"},
        {100, Fit::fits, "about 67.6 %"},
        // A percentage down to 1 %, then "1 in N" to three figures.
        {1176, Fit::fits, "about 1.0 %"},
        {1177, Fit::fits, "about 1 in 100"},
        {1178, Fit::fits, "about 1 in 101"},
        {2000, Fit::fits, "about 1 in 2510"},
        {8824, Fit::fits, "about 1 in 997000000000000"},
        {8825, Fit::fits, "below 1 in 10^15"},
        // The most entries a patch can hold.
        {std::uint64_t{1} << 31, Fit::fits, "below 1 in 10^15"},
        {1, Fit::applied, "about 1 in 256"},
        {2, Fit::applied, "about 1 in 65500"},
        {4, Fit::applied, "about 1 in 4290000000"},
        // 2^-40 and 2^-48: past what a power of two in 64 bits holds.
        {5, Fit::applied, "about 1 in 1100000000000"},
        {6, Fit::applied, "about 1 in 281000000000000"},
        {7, Fit::applied, "below 1 in 10^15"},
        {std::uint64_t{1} << 31, Fit::applied, "below 1 in 10^15"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.entries) + (row.verdict == Fit::fits ? " fits" : " applied"));
        char text[chance_text_size];
        wrong_file_chance(row.entries, row.verdict, text);
        EXPECT_STREQ(text, row.text);
    }
}

}  // namespace
