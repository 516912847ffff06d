// The scan against a plain byte-at-a-time reference, on pairs chosen to
// hit every boundary of its blocks, sub-blocks, words, 64-byte chunks and
// held entries, both where the entries past the held ones are written as
// they are found and where the inputs are read again for them; its read
// errors, short inputs and inputs that change between passes; each of its
// writes failing; and the bound of its output buffer.
#include "difference_scan.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(__linux__)
#include <csignal>

#include <sys/resource.h>
#endif

#include "patch_reader.h"
#include "test_dir.h"

namespace {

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
    Bytes entries;              // what emit_differences wrote behind the header
    bool header_first = false;  // the header it was given is at the start
};

// How the entries past the held ones go out: as found, or read again, as
// on DOS or into a patch file that cannot be positioned; and the held
// window's size (0: all of it), small to reach its end in a small input.
struct Method {
    bool read_again;
    std::uint32_t held_limit;
};
const Method both_methods[] = {{false, 0}, {true, 0}};

const PatchHeader test_header = make_header("ORIGINAL.BIN", 0x12345);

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
                          Between between, Method method = both_methods[0]) {
        auto guarded = std::make_unique<GuardedScan>();
        std::memset(guarded->guard, guard_mark, sizeof guarded->guard);
        Scan& scan = guarded->scan;
        scan.original = original;
        scan.modified = modified;
        scan.size = size;
        scan.read_again = method.read_again;
        scan.held_limit = method.held_limit;
        ScanOutcome outcome;
        outcome.count_error = count_differences(scan, patch, outcome.count);
        EXPECT_TRUE(guard_intact(*guarded)) << "the counting pass wrote past its buffer";
        if (outcome.count_error != ScanError::none)
            return outcome;
        between();
        outcome.emit_error = emit_differences(scan, patch, test_header);
        EXPECT_TRUE(guard_intact(*guarded)) << "the emitting pass wrote past its buffer";
        return outcome;
    }

    // The same, into a patch file of the test's own, whose entries it returns.
    template <class Between>
    ScanOutcome run_scan(std::FILE* original, std::FILE* modified, std::uint64_t size, Between between,
                         Method method = both_methods[0]) {
        std::FILE* patch = file_holding({});
        ScanOutcome outcome = scan_into(original, modified, size, patch, between, method);
        const Bytes written = contents(patch);
        unsigned char header[header_size];
        encode_header(test_header, header);
        outcome.header_first =
            written.size() >= header_size && std::equal(header, header + header_size, written.begin());
        if (written.size() >= header_size)
            outcome.entries.assign(written.begin() + header_size, written.end());
        std::fclose(patch);
        return outcome;
    }

    ScanOutcome run_scan(const Bytes& original, const Bytes& modified, Method method) {
        std::FILE* a = file_holding(original);
        std::FILE* b = file_holding(modified);
        ScanOutcome outcome = run_scan(
            a, b, original.size(), [] {}, method);
        std::fclose(a);
        std::fclose(b);
        return outcome;
    }

    // Each method, or only `method`, gives the reference's count and entries.
    void expect_matches_reference(const Bytes& original, const Bytes& modified, const std::string& label,
                                  const Method* method = nullptr) {
        const std::vector<Entry> expected = reference_differences(original, modified);
        for (const Method& m : both_methods) {
            const Method used = method != nullptr ? *method : m;
            const std::string where = label + (used.read_again ? ", read again" : ", written as found") + ", held " +
                                      std::to_string(used.held_limit);
            const ScanOutcome outcome = run_scan(original, modified, used);
            ASSERT_EQ(outcome.count_error, ScanError::none) << where;
            ASSERT_EQ(outcome.emit_error, ScanError::none) << where;
            EXPECT_EQ(outcome.count, expected.size()) << where;
            EXPECT_TRUE(outcome.header_first) << where << ": the header is not at the start";
            EXPECT_TRUE(outcome.entries == encoded(expected)) << where << ": entries differ from the reference";
            if (method != nullptr)
                break;
        }
    }
};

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
                                 63,
                                 64,
                                 65,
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
        for (std::size_t unit : {std::size_t{8}, std::size_t{64}, sub_block, block_size})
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

// A 64-byte chunk's differences come from its mask, and one that differs
// in every byte has a way of its own: counts from one to all, at either end
// of the chunk.
TEST_F(DifferenceScan, DifferencesWithinOneChunk) {
    const Bytes original = random_bytes(3 * 64, 3);
    for (std::size_t n : {1, 7, 8, 9, 15, 16, 17, 56, 63, 64}) {
        for (bool at_end : {false, true}) {
            std::vector<std::size_t> positions;
            for (std::size_t i = 0; i < n; ++i)
                positions.push_back(64 + (at_end ? 63 - i : i));
            expect_matches_reference(original, differing_at(original, positions),
                                     std::to_string(n) + (at_end ? " at the end" : " at the start"));
        }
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

// Around the end of the held window, where the entries start going into
// the patch file (or where the second read starts), and around each time
// the buffer fills again: with the whole window (65,536 entries) and with
// small ones, among them sizes that are no multiple of a chunk's 64 and
// less than a chunk.
TEST_F(DifferenceScan, CountsAroundTheHeldEntries) {
    const std::size_t size = 2 * block_size + 100;
    const Bytes original = random_bytes(size, 11);
    const auto spread = [&](std::size_t differences, std::size_t step) {
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < differences; ++i)
            positions.push_back(i * step);
        return differing_at(original, positions);
    };
    for (std::size_t differences : {held_entries - 1, held_entries, held_entries + 1, 2 * held_entries,
                                    2 * held_entries + 1, 3 * held_entries + 5}) {
        // Spread over several blocks, and packed: every byte from the start.
        expect_matches_reference(original, spread(differences, size / differences),
                                 std::to_string(differences) + " differences spread");
        expect_matches_reference(original, spread(differences, 1), std::to_string(differences) + " differences packed");
    }
    for (const Method base : both_methods) {
        for (std::uint32_t held : {1u, 63u, 64u, 65u, 100u, 1000u}) {
            const Method method{base.read_again, held};
            for (std::size_t differences :
                 {std::size_t{held} - 1, std::size_t{held}, std::size_t{held} + 1, std::size_t{2} * held,
                  std::size_t{2} * held + 1, std::size_t{7} * held + 3}) {
                for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{4099}}) {
                    if (differences * step > size)
                        continue;
                    expect_matches_reference(original, spread(differences, step),
                                             std::to_string(differences) + " every " + std::to_string(step), &method);
                }
            }
        }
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
        const Method small_window{seed % 2 == 0, 1 + seed * 37};
        expect_matches_reference(original, modified, "seed " + std::to_string(seed), &small_window);
    }
}

TEST_F(DifferenceScan, AShortInputIsAReadError) {
    const Bytes full(1000, 0x55), shorter(999, 0x55);
    for (bool original_short : {true, false}) {
        for (const Method& method : both_methods) {
            std::FILE* a = file_holding(original_short ? shorter : full);
            std::FILE* b = file_holding(original_short ? full : shorter);
            const ScanOutcome outcome = run_scan(
                a, b, full.size(), [] {}, method);
            EXPECT_EQ(outcome.count_error, original_short ? ScanError::read_original : ScanError::read_new);
            std::fclose(a);
            std::fclose(b);
        }
    }
}

// The tail, which the emitting pass reads again, stops differing, or
// differs where it did not when counted: either is a change, never a patch
// file that holds more or fewer entries than its header counts.
TEST_F(DifferenceScan, AnInputThatChangesBetweenThePassesIsReported) {
    // More differences than are held, and the method that reads again.
    const std::size_t size = held_entries * 3;
    const Bytes original = random_bytes(size, 8);
    for (bool appear : {false, true}) {
        SCOPED_TRACE(appear ? "differences appear" : "differences go");
        // The last 10 bytes differ at the count, or come to differ after it.
        Bytes modified = original;
        for (std::size_t i = 0; i < (appear ? size - 10 : size); ++i)
            modified[i] = static_cast<unsigned char>(~modified[i]);
        std::FILE* a = file_holding(original);
        std::FILE* b = file_holding(modified);
        const ScanOutcome outcome = run_scan(
            a, b, size,
            [&] {
                Bytes tail(original.end() - 10, original.end());
                if (appear)
                    for (unsigned char& byte : tail)
                        byte = static_cast<unsigned char>(~byte);
                std::fseek(b, static_cast<long>(size - 10), SEEK_SET);
                std::fwrite(tail.data(), 1, tail.size(), b);
                std::fflush(b);
            },
            Method{true, 0});
        EXPECT_EQ(outcome.count, appear ? size - 10 : size);
        EXPECT_EQ(outcome.emit_error, ScanError::inputs_changed);
        std::fclose(a);
        std::fclose(b);
    }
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
        for (const Method& method : both_methods) {
            // Only the method that reads again has a second pass.
            if (c.during_emit && !method.read_again)
                continue;
            FailingInput a{original, c.fail_at, c.in_original && !c.during_emit};
            FailingInput b{modified, c.fail_at, !c.in_original && !c.during_emit};
            std::FILE* fa = open_failing(a);
            std::FILE* fb = open_failing(b);
            const ScanOutcome outcome = run_scan(
                fa, fb, size,
                [&] {
                    a.armed = c.in_original && c.during_emit;
                    b.armed = !c.in_original && c.during_emit;
                },
                method);
            const ScanError expected = c.in_original ? ScanError::read_original : ScanError::read_new;
            EXPECT_EQ(c.during_emit ? outcome.emit_error : outcome.count_error, expected)
                << "fail at " << c.fail_at << (c.in_original ? " in file 1" : " in file 2")
                << (method.read_again ? ", read again" : ", written as found");
            std::fclose(fa);
            std::fclose(fb);
        }
    }
#endif
}

// Every byte differs, into a patch file that cannot be positioned: the
// header and the held entries go out, the rest is read again and goes out
// a buffer at a time. Each of those writes fails in turn, while all the
// others succeed.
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
    ASSERT_EQ(working.stored, header_size + size * entry_size);
    ASSERT_GE(working.write_starts.size(), 4u) << "the header, the held entries, a buffer in the middle, the last";
    for (std::size_t k = 0; k < working.write_starts.size(); ++k) {
        PatchFailingOnce sink(working.write_starts[k]);
        EXPECT_EQ(emit_error(sink), ScanError::write_patch) << "write " << k << " failing";
        EXPECT_TRUE(sink.failed) << "write " << k;
    }
#endif
}

// Every byte differs, into an ordinary file: the counting pass writes the
// entries past the held ones as it finds them, behind room for the header,
// which goes in last. A limit on the file's size makes the write that
// crosses it fail, at each place a write can cross it; a limit crossed in
// the counting pass is lifted before the emitting pass, so that only the
// failed write's own check can tell. The count stays whole (for the count
// line), and the failure shows in the emitting pass.
TEST_F(DifferenceScan, EachWriteOfThePassThatWritesAsItGoesIsChecked) {
#if !defined(__linux__)
    GTEST_SKIP() << "needs a file size limit that fails a write instead of ending the process";
#else
    const std::size_t size = 3 * held_entries + 1000;
    const Bytes original = random_bytes(size, 21);
    Bytes modified = original;
    for (unsigned char& byte : modified)
        byte = static_cast<unsigned char>(byte + 1);
    const std::uint64_t whole = header_size + std::uint64_t{size} * entry_size;
    const std::uint64_t buffer = header_size + std::uint64_t{held_entries} * entry_size;
    struct Case {
        std::uint64_t limit;
        bool crossed_while_counting;
    };
    const Case cases[] = {{0, true},          {header_size, true}, {buffer - 1, true}, {buffer, true},
                          {buffer + 1, true}, {2 * buffer, true},  {whole - 1, false}, {whole, false}};
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit));
        std::FILE* a = file_holding(original);
        std::FILE* b = file_holding(modified);
        std::FILE* patch = file_holding({});
        struct rlimit limited = saved;
        limited.rlim_cur = static_cast<rlim_t>(c.limit);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const ScanOutcome outcome = scan_into(a, b, size, patch, [&] {
            if (c.crossed_while_counting)
                setrlimit(RLIMIT_FSIZE, &saved);
        });
        const int flushed = std::fflush(patch);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        EXPECT_EQ(outcome.count_error, ScanError::none);
        EXPECT_EQ(outcome.count, size);
        if (c.limit == whole) {
            EXPECT_EQ(outcome.emit_error, ScanError::none);
            EXPECT_EQ(flushed, 0);
            const Bytes written = contents(patch);
            unsigned char header[header_size];
            encode_header(test_header, header);
            EXPECT_TRUE(written.size() == whole && std::equal(header, header + header_size, written.begin()));
        } else {
            EXPECT_EQ(outcome.emit_error, ScanError::write_patch);
        }
        std::fclose(patch);
        std::fclose(a);
        std::fclose(b);
    }
    std::signal(SIGXFSZ, saved_handler);
#endif
}

}  // namespace
