// The scan against a plain byte-at-a-time reference, on pairs chosen to
// hit every boundary of its blocks, sub-blocks, words and held entries;
// its read errors, short inputs and inputs that change between passes;
// each of its writes failing; and the bound of its output buffer.
#include "difference_scan.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "patch_reader.h"
#include "test_dir.h"

namespace {

Bytes contents(std::FILE* file) {
    Bytes bytes;
    std::rewind(file);
    unsigned char chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + got);
    return bytes;
}

Bytes encoded(const std::vector<Entry>& entries) {
    Bytes bytes(entries.size() * entry_size);
    for (std::size_t i = 0; i < entries.size(); ++i)
        encode_entry(entries[i].offset, entries[i].new_byte, bytes.data() + i * entry_size);
    return bytes;
}

struct ScanOutcome {
    ScanError count_error = ScanError::none;
    ScanError emit_error = ScanError::none;
    std::uint32_t count = 0;
    Bytes entries;  // what emit_differences appended
};

constexpr std::size_t sub_block = 4096;

// The scan with a marked guard right behind its entry buffer, which the
// emitting pass also uses for its output: a write past that buffer
// changes the mark, in every build and not only under the sanitizers.
struct GuardedScan {
    Scan scan;
    unsigned char guard[4 * sub_block * entry_size];
};
static_assert(offsetof(Scan, entries) + sizeof(Scan::entries) == sizeof(Scan) &&
                  offsetof(GuardedScan, guard) == sizeof(Scan),
              "the guard lies right behind the entry buffer");
constexpr unsigned char guard_mark = 0xA5;

bool guard_intact(const GuardedScan& guarded) {
    for (unsigned char byte : guarded.guard)
        if (byte != guard_mark)
            return false;
    return true;
}

class DifferenceScan : public TestDir {
protected:
    // Runs both passes the way the tool does, appending to `patch`;
    // `between` runs after counting.
    template <class Between>
    ScanOutcome scan_into(std::FILE* original, std::FILE* modified, std::uint64_t size, std::FILE* patch,
                          Between between) {
        auto guarded = std::make_unique<GuardedScan>();
        std::memset(guarded->guard, guard_mark, sizeof guarded->guard);
        Scan& scan = guarded->scan;
        scan.original = original;
        scan.modified = modified;
        scan.size = size;
        ScanOutcome outcome;
        outcome.count_error = count_differences(scan, outcome.count);
        if (outcome.count_error != ScanError::none)
            return outcome;
        between();
        outcome.emit_error = emit_differences(scan, patch);
        EXPECT_TRUE(guard_intact(*guarded)) << "the emitting pass wrote past its buffer";
        return outcome;
    }

    // The same, into a patch file of the test's own, whose entries it returns.
    template <class Between>
    ScanOutcome run_scan(std::FILE* original, std::FILE* modified, std::uint64_t size, Between between) {
        std::FILE* patch = file_holding({});
        ScanOutcome outcome = scan_into(original, modified, size, patch, between);
        outcome.entries = contents(patch);
        std::fclose(patch);
        return outcome;
    }

    ScanOutcome run_scan(const Bytes& original, const Bytes& modified) {
        std::FILE* a = file_holding(original);
        std::FILE* b = file_holding(modified);
        ScanOutcome outcome = run_scan(a, b, original.size(), [] {});
        std::fclose(a);
        std::fclose(b);
        return outcome;
    }

    void expect_matches_reference(const Bytes& original, const Bytes& modified, const std::string& label) {
        const std::vector<Entry> expected = reference_differences(original, modified);
        const ScanOutcome outcome = run_scan(original, modified);
        ASSERT_EQ(outcome.count_error, ScanError::none) << label;
        ASSERT_EQ(outcome.emit_error, ScanError::none) << label;
        EXPECT_EQ(outcome.count, expected.size()) << label;
        EXPECT_TRUE(outcome.entries == encoded(expected)) << label << ": entries differ from the reference";
    }
};

Bytes random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (unsigned char& byte : bytes)
        byte = static_cast<unsigned char>(generator());
    return bytes;
}

// A copy of `original` that differs exactly at `positions`.
Bytes differing_at(const Bytes& original, const std::vector<std::size_t>& positions) {
    Bytes modified = original;
    for (std::size_t position : positions)
        if (position < modified.size())
            modified[position] = static_cast<unsigned char>(~modified[position]);
    return modified;
}

TEST_F(DifferenceScan, DifferencesAtTheEdgesOfEveryUnit) {
    const std::size_t sizes[] = {0,
                                 1,
                                 7,
                                 8,
                                 9,
                                 sub_block - 1,
                                 sub_block,
                                 sub_block + 1,
                                 block_size - 1,
                                 block_size,
                                 block_size + 1,
                                 2 * block_size + sub_block + 3};
    for (std::size_t size : sizes) {
        const Bytes original = random_bytes(size, static_cast<unsigned>(size));
        std::vector<std::size_t> edges{0, size - 1};
        for (std::size_t unit : {std::size_t{8}, sub_block, block_size})
            for (std::size_t at = unit; at < size; at += unit) {
                edges.push_back(at - 1);
                edges.push_back(at);
            }
        if (size == 0)
            edges.clear();
        const std::string label = "size " + std::to_string(size);
        expect_matches_reference(original, original, label + ", identical");
        expect_matches_reference(original, differing_at(original, {0}), label + ", first byte");
        expect_matches_reference(original, differing_at(original, {size - 1}), label + ", last byte");
        expect_matches_reference(original, differing_at(original, edges), label + ", every edge");
    }
}

TEST_F(DifferenceScan, EveryByteDifferent) {
    for (std::size_t size : {std::size_t{1}, std::size_t{13}, sub_block + 5, 3 * block_size + 1}) {
        const Bytes original = random_bytes(size, 7);
        Bytes modified = original;
        for (unsigned char& byte : modified)
            byte = static_cast<unsigned char>(byte + 1);
        expect_matches_reference(original, modified, "every byte of " + std::to_string(size));
    }
}

TEST_F(DifferenceScan, CountsAroundTheHeldEntries) {
    // Exactly as many as are held, one more, and many more spread over
    // several blocks: the emitting pass reads again from the first not held.
    for (std::size_t differences : {held_entries - 1, held_entries, held_entries + 1, 3 * held_entries + 5}) {
        const std::size_t size = 2 * block_size + 100;
        const Bytes original = random_bytes(size, 11);
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < differences; ++i)
            positions.push_back(i * (size / differences));
        expect_matches_reference(original, differing_at(original, positions),
                                 std::to_string(differences) + " differences");
    }
}

TEST_F(DifferenceScan, RandomPairsWithFixedSeeds) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 generator(seed);
        const std::size_t size = generator() % (3 * block_size);
        const Bytes original = random_bytes(size, seed);
        Bytes modified = original;
        // From sparse to dense, and runs of differences.
        const unsigned density = 1u << (generator() % 16);
        for (std::size_t i = 0; i < size; ++i)
            if (generator() % density == 0)
                modified[i] = static_cast<unsigned char>(generator());
        expect_matches_reference(original, modified, "seed " + std::to_string(seed));
    }
}

TEST_F(DifferenceScan, AShortInputIsAReadError) {
    const Bytes full(1000, 0x55), shorter(999, 0x55);
    for (bool original_short : {true, false}) {
        std::FILE* a = file_holding(original_short ? shorter : full);
        std::FILE* b = file_holding(original_short ? full : shorter);
        const ScanOutcome outcome = run_scan(a, b, full.size(), [] {});
        EXPECT_EQ(outcome.count_error, original_short ? ScanError::read_original : ScanError::read_new);
        std::fclose(a);
        std::fclose(b);
    }
}

TEST_F(DifferenceScan, AnInputThatChangesBetweenThePassesIsReported) {
    // More differences than are held, so the emitting pass reads again.
    const std::size_t size = held_entries * 3;
    const Bytes original(size, 0x00);
    const Bytes modified(size, 0xFF);
    std::FILE* a = file_holding(original);
    std::FILE* b = file_holding(modified);
    const ScanOutcome outcome = run_scan(a, b, size, [&] {
        // Only the tail, which the emitting pass reads again, stops differing.
        std::fseek(b, static_cast<long>(size - 10), SEEK_SET);
        const Bytes tail(10, 0x00);
        std::fwrite(tail.data(), 1, tail.size(), b);
        std::fflush(b);
    });
    EXPECT_EQ(outcome.count, size);
    EXPECT_EQ(outcome.emit_error, ScanError::inputs_changed);
    std::fclose(a);
    std::fclose(b);
}

// Past the held entries, the entry buffer collects the output. A sub-block
// with a few differences, then fully differing ones, bring it near full at
// no multiple of a whole sub-block's entries: a bound that let one more
// sub-block in would write past the buffer (into the guard).
TEST_F(DifferenceScan, TheOutputBufferIsNeverOverrun) {
    struct Case {
        std::size_t partly;      // differences in the sub-block right after the held ones
        std::size_t full_after;  // fully differing sub-blocks after that
    };
    const Case cases[] = {{1, 20}, {sub_block - 1, 20}, {sub_block / 2, 40}};
    for (const Case& c : cases) {
        // Every byte of the first sub-blocks differs: they fill the held entries.
        const std::size_t held_end = held_entries;
        const std::size_t full_begin = held_end + sub_block, full_end = full_begin + c.full_after * sub_block;
        const Bytes original = random_bytes(full_end + 100, 5);
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < held_end; ++i)
            positions.push_back(i);
        for (std::size_t i = 0; i < c.partly; ++i)
            positions.push_back(held_end + i);
        for (std::size_t i = full_begin; i < full_end; ++i)
            positions.push_back(i);
        expect_matches_reference(
            original, differing_at(original, positions),
            std::to_string(c.partly) + " differences, then " + std::to_string(c.full_after) + " sub-blocks of them");
    }
}

#if defined(__GLIBC__)

// An input that fails with an I/O error once its position reaches
// `fail_at`, while `armed`.
struct FailingInput {
    Bytes bytes;
    std::uint64_t fail_at;
    bool armed;
    std::uint64_t position = 0;
};

ssize_t failing_read(void* cookie, char* buffer, std::size_t size) {
    auto& input = *static_cast<FailingInput*>(cookie);
    if (input.armed && input.position + size > input.fail_at)
        return -1;
    const std::size_t left = input.bytes.size() - static_cast<std::size_t>(input.position);
    const std::size_t got = size < left ? size : left;
    std::memcpy(buffer, input.bytes.data() + input.position, got);
    input.position += got;
    return static_cast<ssize_t>(got);
}

int failing_seek(void* cookie, off64_t* offset, int whence) {
    auto& input = *static_cast<FailingInput*>(cookie);
    const std::int64_t base = whence == SEEK_SET   ? 0
                              : whence == SEEK_CUR ? static_cast<std::int64_t>(input.position)
                                                   : static_cast<std::int64_t>(input.bytes.size());
    input.position = static_cast<std::uint64_t>(base + *offset);
    *offset = static_cast<off64_t>(input.position);
    return 0;
}

std::FILE* open_failing(FailingInput& input) {
    return fopencookie(&input, "rb", cookie_io_functions_t{failing_read, nullptr, failing_seek, nullptr});
}

// A patch file whose write that reaches byte `fail_at` fails and whose
// later writes work again, so that only the failed write's own check can
// stop the pass. It notes where each write began.
struct PatchFailingOnce {
    explicit PatchFailingOnce(std::uint64_t at) : fail_at(at) {}
    std::uint64_t fail_at;
    bool failed = false;
    std::uint64_t stored = 0;
    std::vector<std::uint64_t> write_starts;
};

ssize_t fail_once_write(void* cookie, const char*, std::size_t size) {
    auto& patch = *static_cast<PatchFailingOnce*>(cookie);
    if (!patch.failed && patch.stored + size > patch.fail_at) {
        patch.failed = true;
        return 0;  // nothing stored: the stream reports an error
    }
    patch.write_starts.push_back(patch.stored);
    patch.stored += size;
    return static_cast<ssize_t>(size);
}

std::FILE* open_failing_once(PatchFailingOnce& patch) {
    std::FILE* file = fopencookie(&patch, "wb", cookie_io_functions_t{nullptr, fail_once_write, nullptr, nullptr});
    // Unbuffered, so that each write of the pass reaches the patch as one.
    if (file != nullptr)
        std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

#endif

TEST_F(DifferenceScan, AReadErrorEndsEitherPassAndNamesTheInput) {
#if !defined(__GLIBC__)
    GTEST_SKIP() << "needs glibc's fopencookie to make a failing input";
#else
    const std::size_t size = 2 * block_size + 10;
    const Bytes original(size, 0x00);
    // Many differences, so that the emitting pass reads the inputs again.
    const Bytes modified(size, 0x01);
    struct Case {
        bool in_original;
        std::uint64_t fail_at;
        bool during_emit;
    };
    const Case cases[] = {
        {true, 0, false},         {false, 0, false},      {true, block_size + 1, false},
        {false, size - 1, false}, {true, size - 1, true}, {false, held_entries + 1, true},
    };
    for (const Case& c : cases) {
        FailingInput a{original, c.fail_at, c.in_original && !c.during_emit};
        FailingInput b{modified, c.fail_at, !c.in_original && !c.during_emit};
        std::FILE* fa = open_failing(a);
        std::FILE* fb = open_failing(b);
        const ScanOutcome outcome = run_scan(fa, fb, size, [&] {
            a.armed = c.in_original && c.during_emit;
            b.armed = !c.in_original && c.during_emit;
        });
        const ScanError expected = c.in_original ? ScanError::read_original : ScanError::read_new;
        EXPECT_EQ(c.during_emit ? outcome.emit_error : outcome.count_error, expected)
            << "fail at " << c.fail_at << (c.in_original ? " in file 1" : " in file 2");
        std::fclose(fa);
        std::fclose(fb);
    }
#endif
}

// Every byte differs: the held entries go out in one write, the rest is
// read again and goes out a buffer at a time. Each of those writes fails
// in turn, while all the others succeed.
TEST_F(DifferenceScan, EachWriteOfTheEmittingPassIsChecked) {
#if !defined(__GLIBC__)
    GTEST_SKIP() << "needs glibc's fopencookie to make a failing patch file";
#else
    const std::size_t size = 300000;
    const Bytes original(size, 0x00), modified(size, 0x01);
    const auto emit_error = [&](PatchFailingOnce& sink) {
        std::FILE* a = file_holding(original);
        std::FILE* b = file_holding(modified);
        std::FILE* patch = open_failing_once(sink);
        const ScanOutcome outcome = scan_into(a, b, size, patch, [] {});
        std::fclose(patch);
        std::fclose(a);
        std::fclose(b);
        return outcome.emit_error;
    };
    PatchFailingOnce working(std::numeric_limits<std::uint64_t>::max());
    ASSERT_EQ(emit_error(working), ScanError::none);
    ASSERT_EQ(working.stored, size * entry_size);
    ASSERT_GE(working.write_starts.size(), 3u) << "the held entries, a buffer in the middle, the last";
    for (std::size_t k = 0; k < working.write_starts.size(); ++k) {
        PatchFailingOnce sink(working.write_starts[k]);
        EXPECT_EQ(emit_error(sink), ScanError::write_patch) << "write " << k << " failing";
        EXPECT_TRUE(sink.failed) << "write " << k;
    }
#endif
}

}  // namespace
