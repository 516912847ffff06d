// Both programs on inputs that share blocks, in XFS and btrfs loop images:
// for pairs made by cloning and then changing bytes, the built brenvold,
// which skips what the file system shows shared, writes the PATCH.CFG and
// the messages of a scan that reads every byte; the built brenvold-apply,
// which makes NEW as a clone of ORIGINAL and writes only the entries,
// writes the NEW of the block copy; and a change made during either run
// still ends it with its message.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "difference_scan.h"
#include "file_io.h"
#include "harness.h"
#include "loop_image.h"
#include "messages.h"
#include "patch_apply.h"
#include "patch_file.h"
#include "patch_reader.h"
#include "shared_ranges.h"
#include "skip_or_fail.h"

namespace {

constexpr std::uint64_t file_size = 4 << 20;

// The original: 256 KiB that compress well, then 64 KiB of noise and
// 64 KiB that compress well by turns, so that btrfs with compression has
// both kinds of extent. The period 251 divides no power of two, so that
// bytes moved by whole blocks differ.
Bytes original_bytes() {
    Bytes bytes(file_size);
    std::mt19937 random(18);
    for (std::uint64_t i = 0; i < file_size; ++i) {
        const bool noise = i >= (256 << 10) && (i >> 16) % 2 == 0;
        bytes[i] = noise ? static_cast<unsigned char>(random()) : static_cast<unsigned char>(i % 251);
    }
    return bytes;
}

// Sets up `b` beside `a` in the mount point: shell commands, with put
// OFFSET writing one byte X there in b. Nothing syncs them: the map must
// not show blocks that writes waiting in memory are to leave.
struct Pair {
    const char* what;
    const char* commands;
    bool shares;      // b keeps some of its bytes on a's blocks, at the same offsets
    bool clone_pays;  // a has few enough extents for its clone to cost less than the read
    int clones;       // that the maker makes where extents are plain: 1 where b's map shows blocks it shares
    // XFS cuts a's map where b stopped sharing, in more pieces than the
    // clone pays for; btrfs does not.
    bool cuts_xfs_map = false;
};

const Pair pairs[] = {
    {"a clone", "cp --reflink=always a b", true, true, 1},
    {"bytes at block edges",
     "cp --reflink=always a b && put 0 && put 4095 && put 4096 && put 8191 && put 8192 && "
     "put 1048575 && put 1048576 && put 4194303",
     true, true, 1},
    {"bytes inside one block", "cp --reflink=always a b && put 20001 && put 20002 && put 20100 && put 24000", true,
     true, 1},
    {"a run across both ends of an extent of its own",
     "cp --reflink=always a b && put 409600 && dd if=a of=b bs=1 skip=777777 seek=405000 count=12288 "
     "conv=notrunc status=none",
     true, true, 1},
    {"blocks of a cloned into b one block further on",
     "cp --reflink=always a b && xfs_io -c 'reflink a 4096 65536 131072' b >/dev/null", true, true, 1},
    {"blocks of a cloned into b one block back, from inside an extent",
     "cp --reflink=always a b && xfs_io -c 'reflink a 65536 0 65536' b >/dev/null", true, true, 1},
    {"holes in a, filled in b, and a hole punched in b",
     "truncate -s 4M s && dd if=a of=s bs=64K skip=4 seek=8 count=4 conv=notrunc status=none && mv s a && "
     "cp --reflink=always a b && put 100 && put 600000 && fallocate -p -o 700000 -l 8192 b",
     true, true, 1},
    {"preallocated ranges: written in b, and made in b over data",
     "fallocate -p -o 1M -l 1M a && fallocate -o 1M -l 1M a && cp --reflink=always a b && put 1048581 && "
     "put 2097151 && fallocate -z -o 3M -l 64K b",
     true, true, 1},
    {"some extents shared with a, some with a third file, some with none",
     "cp --reflink=always a c && cp --reflink=always c b && dd if=a of=c bs=4K count=1 seek=3 conv=notrunc "
     "status=none && cp --reflink=always c b && dd if=a of=b bs=64K count=16 seek=32 conv=notrunc status=none && "
     "put 3000000",
     true, true, 1},
    {"a byte changed every 40,000 bytes, more extents than one map holds",
     "cp --reflink=always a b && i=7 && while [ $i -lt 4194304 ]; do put $i; i=$((i + 40000)); done", true, true, 1,
     true},
    // The clone of so many extents would cost more than the read.
    {"a byte of a changed every 40,000 bytes, more extents in a than its clone pays for",
     "cp --reflink=always a b && i=11 && while [ $i -lt 4194304 ]; do printf Y | dd of=a bs=1 seek=$i "
     "conv=notrunc status=none; i=$((i + 40000)); done",
     true, false, 0},
    {"a copy that shares nothing", "cp --reflink=never a b && put 12345", false, true, 0},
};

struct FileSystem {
    const char* type;
    const char* size;
    const char* mount_option;
    bool plain_extents;  // false where the extents that compress well are compressed
};

const FileSystem file_systems[] = {
    {"xfs", "320M", "", true},
    {"btrfs", "256M", "", true},
    // Compressed extents, whose physical offset is that of their start
    // whatever part of them a file holds.
    {"btrfs", "256M", "compress-force=zstd", false},
};

// A test name's part: "xfs", "btrfs_compress_zstd".
std::string test_name(const FileSystem& file_system) {
    std::string name = std::string(file_system.type) + " " + file_system.mount_option;
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

void PrintTo(const FileSystem& file_system, std::ostream* out) {
    *out << test_name(file_system);
}

bool run_commands(const std::string& dir, const std::string& commands) {
    const std::string script =
        "cd '" + dir + "' && put() { printf X | dd of=b bs=1 seek=$1 conv=notrunc " + "status=none; } && " + commands;
    return std::system(script.c_str()) == 0;
}

std::FILE* open_input(const std::string& path) {
    return std::fopen(path.c_str(), "rb");
}

// What a scan that reads every byte writes for `a` and `b` in `dir`,
// header and entries, and the count.
Bytes plain_patch(const std::string& dir, std::uint32_t& count, std::uint64_t size = file_size) {
    auto scan = std::make_unique<Scan>();
    scan->original = open_input(dir + "/a");
    scan->modified = open_input(dir + "/b");
    scan->size = size;
    scan->read_shared = true;
    const std::string name = dir + "/plain.cfg";
    std::FILE* patch = std::fopen(name.c_str(), "wb");
    EXPECT_TRUE(scan->original != nullptr && scan->modified != nullptr && patch != nullptr);
    EXPECT_EQ(count_differences(*scan, patch, count), ScanError::none);
    EXPECT_EQ(emit_differences(*scan, patch, make_header("a", count)), ScanError::none);
    std::fclose(patch);
    std::fclose(scan->original);
    std::fclose(scan->modified);
    return read_file(name);
}

// How many bytes of `a` and `b` in `dir` find_shared_ranges lists.
// The bytes below `below` that the map lists as shared between a and b.
std::uint64_t shared_bytes(const std::string& dir, const std::string& b_name = "b", std::uint64_t below = file_size) {
    std::FILE* a = open_input(dir + "/a");
    std::FILE* b = open_input(dir + "/" + b_name);
    auto ranges = std::make_unique<SharedRanges>();
    std::uint64_t shared = 0;
    for (std::uint64_t from = 0; a != nullptr && b != nullptr && from < file_size; from = ranges->known_to) {
        find_shared_ranges(a, b, from, file_size, *ranges);
        for (std::size_t i = 0; i < ranges->count; ++i)
            if (ranges->start[i] < below)
                shared += std::min(ranges->end[i], below) - ranges->start[i];
    }
    end_shared_ranges();
    std::fclose(a);
    std::fclose(b);
    return shared;
}

// How many lists of ranges of `a` and `b` in `dir` that find_shared_ranges
// gives came back full, so that the next is asked for within the maps.
int full_lists(const std::string& dir, std::uint64_t size) {
    std::FILE* a = open_input(dir + "/a");
    std::FILE* b = open_input(dir + "/b");
    auto ranges = std::make_unique<SharedRanges>();
    int full = 0;
    for (std::uint64_t from = 0; a != nullptr && b != nullptr && from < size; from = ranges->known_to) {
        find_shared_ranges(a, b, from, size, *ranges);
        full += ranges->count == max_shared_ranges;
    }
    end_shared_ranges();
    std::fclose(a);
    std::fclose(b);
    return full;
}

// The lines `line` in the looks logged in `name` (BRENVOLD_SHIM_LOOKS);
// 0 where there is no such file.
int looks_in(const std::string& name, const std::string& line) {
    const Bytes bytes = file_exists(name) ? read_file(name) : Bytes{};
    const std::string text(bytes.begin(), bytes.end());
    int found = 0;
    for (std::size_t at = 0; (at = text.find(line + "\n", at)) != std::string::npos; at += line.size() + 1)
        found += at == 0 || text[at - 1] == '\n';
    return found;
}

std::string count_line(std::uint32_t count) {
    char line[16];
    std::snprintf(line, sizeof line, "%lx\n", static_cast<unsigned long>(count));
    return line;
}

const std::string finished = "\tFinished, Patch file PATCH.CFG now contains patch data. \n";

// A build without Linux's map of blocks (FIEMAP) and clone (FICLONE) reads
// every byte and copies every block: it shows no range skipped, and makes
// no clone.
#if defined(BRENVOLD_PORTABLE_POSIX)
constexpr bool maps_blocks = false;
#define SKIP_WITHOUT_SHARED_BLOCKS() GTEST_SKIP() << "built without Linux's map of blocks (FIEMAP): no range is skipped"
#else
constexpr bool maps_blocks = true;
#define SKIP_WITHOUT_SHARED_BLOCKS() (void)0
#endif

class SharedBlocks : public ::testing::TestWithParam<FileSystem> {
protected:
    void SetUp() override {
        image = std::make_unique<LoopImage>(GetParam().type, GetParam().size, GetParam().mount_option);
        LOOP_IMAGE_OR_SKIP(*image);
    }

    // A new directory in the image holding the original as `a`.
    std::string pair_dir(const std::string& name) {
        const std::string dir = image->mount_point() + "/" + name;
        EXPECT_TRUE(std::filesystem::create_directory(dir));
        write_file(dir + "/a", original_bytes());
        return dir;
    }

    // Whether the maker's clone of a pays here.
    static bool clone_pays(const Pair& pair) {
        return pair.clone_pays && !(pair.cuts_xfs_map && GetParam().type == std::string("xfs"));
    }

    std::unique_ptr<LoopImage> image;
};

TEST_P(SharedBlocks, ThePatchIsThatOfAScanThatReadsEveryByte) {
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.what);
        const std::string dir = pair_dir(std::to_string(&pair - pairs));
        ASSERT_TRUE(run_commands(dir, pair.commands));

        // Not fooled by a shortcut that never fires: where blocks are
        // shared, some are listed.
        if (!maps_blocks) {
            // Nothing is listed.
        } else if (!GetParam().plain_extents) {
            // Compressed extents are never skipped. Where writeback cut the
            // noise into pieces of its own, a piece may be stored plain and
            // be skipped; the first 128 KiB compress well whatever the cut.
            EXPECT_EQ(shared_bytes(dir, "b", 128 << 10), 0u);
        } else if (pair.shares && clone_pays(pair)) {
            EXPECT_GT(shared_bytes(dir), 0u);
        } else {
            EXPECT_EQ(shared_bytes(dir), 0u);
        }

        std::uint32_t count = 0;
        const Bytes expected = plain_patch(dir, count);
        const std::string looks = dir + ".looks";
        RunExtras extras;
        if (has_read_seam()) {
            extras = read_seam("", 0, 0, "");
            extras.environment.push_back("BRENVOLD_SHIM_LOOKS=" + looks);
        }
        const ProgramRun result = run_maker(dir, {"a", "b"}, no_size_limit, extras);
        EXPECT_EQ(result.out, count_line(count) + finished);
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(read_file(dir + "/PATCH.CFG") == expected);
        if (has_read_seam() && GetParam().plain_extents) {
            EXPECT_EQ(looks_in(looks, "clone"), maps_blocks && clone_pays(pair) ? pair.clones : 0);
        }
        std::remove(looks.c_str());
    }
}

// A byte of a range that both share, changed after the map was read, as
// the first read of the new file ends: the scan does not see it, the end
// of the run does.
TEST_P(SharedBlocks, AChangeInASkippedRangeEndsTheRunWithItsMessage) {
    SKIP_WITHOUT_SHARED_BLOCKS();
    SKIP_UNLESS(Need::read_seam);
    if (!GetParam().plain_extents)
        GTEST_SKIP() << "no range is skipped here";
    const std::string dir = pair_dir("changed");
    ASSERT_TRUE(run_commands(dir, "cp --reflink=always a b && put 5000 && touch -d '1 hour ago' a b"));
    const ProgramRun result = run_maker(dir, {"a", "b"}, no_size_limit, read_seam("b", 5000, 1, "rewrite", 3000000));
    EXPECT_EQ(result.out, "1\n\n\tError:File changed while the patch was made!\n");
    EXPECT_EQ(result.status, 255);
}

// Blocks that change owners while the maker looks at them, with no byte and
// no time stamp of either input changed. The maker is held after its N-th
// look at the blocks (a map or a clone), for each N that it reaches, where
// it can make its clone of `a` and where it cannot. In the pause one
// input's second MiB leaves its blocks by a dedupe onto a copy; a third
// file, which shared those blocks, has the other input's bytes written
// over them in place; and a second dedupe puts the other input's second
// MiB on them. A map of the first input taken before the pause and one of
// the other taken after it then show the same blocks at the same offsets,
// over a MiB in which nearly every byte differs.
TEST_P(SharedBlocks, BlocksMovedBetweenTheLooksAreNotTakenForShared) {
    SKIP_WITHOUT_SHARED_BLOCKS();
    SKIP_UNLESS(Need::read_seam);
    if (!GetParam().plain_extents)
        GTEST_SKIP() << "no range is skipped here";
    struct Moves {
        const char* what;
        const char* leaves;  // the input whose second MiB moves away, then the other
        const char* comes;
    };
    const Moves moves_table[] = {
        {"a's range moves away, b's comes onto its blocks", "a", "b"},
        {"b's range moves away, a's comes onto its blocks", "b", "a"},
    };
    // Each MiB of the inputs in an extent of its own, so that btrfs frees
    // the second one whole; on btrfs without copy on write, so that the
    // third file is written in place.
    const std::string inputs =
        std::string(GetParam().type == std::string("btrfs") ? "chattr +C . && " : "") +
        "for i in 0 1 2 3; do dd if=noise of=a bs=1M skip=$i seek=$i count=1 conv=notrunc,fsync status=none; done && "
        "cp --reflink=always a b && dd if=noise of=b bs=1M skip=4 seek=1 count=1 conv=notrunc,fsync status=none && "
        "rm noise && ";
    for (const Moves& m : moves_table) {
        for (bool can_clone : {true, false}) {
            SCOPED_TRACE(std::string(m.what) + (can_clone ? ", with a clone" : ", without unnamed files, so no clone"));
            const std::string leaves = m.leaves, comes = m.comes;
            const std::string setup = inputs + "dd if=" + leaves + " of=c bs=1M skip=1 count=1 status=none && " +
                                      "touch e && xfs_io -c 'reflink " + leaves + " 1M 0 1M' e >/dev/null && sync -f a";
            const std::string moves = "xfs_io -c 'dedupe c 0 1M 1M' " + leaves + " >/dev/null && sync -f a && " +
                                      "dd if=" + comes +
                                      " of=e bs=1M skip=1 count=1 conv=notrunc,fsync status=none && " +
                                      "xfs_io -c 'dedupe e 0 1M 1M' " + comes + " >/dev/null && sync -f a";
            int paused = 0;
            for (int look = 1; look <= 12; ++look) {
                SCOPED_TRACE("held after look " + std::to_string(look));
                const std::string dir = image->mount_point() + "/" + std::to_string(&m - moves_table) +
                                        (can_clone ? "-clone-" : "-none-") + std::to_string(look);
                ASSERT_TRUE(std::filesystem::create_directory(dir));
                Bytes noise(file_size + (1 << 20));
                std::mt19937 random(look);
                for (unsigned char& byte : noise)
                    byte = static_cast<unsigned char>(random());
                write_file(dir + "/noise", noise);
                ASSERT_TRUE(run_commands(dir, setup));
                std::uint32_t count = 0;
                const Bytes expected = plain_patch(dir, count);
                std::remove((dir + "/plain.cfg").c_str());

                RunExtras extras = read_seam("", 0, 0, "pause");
                const std::string pause = dir + ".pause";
                extras.environment.push_back("BRENVOLD_SHIM_PAUSE=" + pause);
                extras.environment.push_back("BRENVOLD_SHIM_LOOK=" + std::to_string(look));
                if (!can_clone)
                    extras.environment.push_back("BRENVOLD_SHIM_TMPFILE=none");
                ProgramRun result;
                std::atomic<bool> ended{false};
                std::thread run([&] {
                    result = run_maker(dir, {"a", "b"}, no_size_limit, extras);
                    ended = true;
                });
                while (!ended && !file_exists(pause))
                    usleep(1000);
                const bool held = !ended;
                if (held) {
                    EXPECT_TRUE(run_commands(dir, moves));
                    std::remove(pause.c_str());
                }
                run.join();
                EXPECT_EQ(result.out, count_line(count) + finished);
                EXPECT_EQ(result.status, 0);
                EXPECT_TRUE(read_file(dir + "/PATCH.CFG") == expected);
                std::filesystem::remove_all(dir);
                if (!held)
                    break;
                ++paused;
            }
            // With a clone both passes look: the counting pass at least
            // twice, the emitting pass, which reads the inputs again from
            // the first entry it does not hold, at least once. Without, the
            // maker may look, but then must not skip.
            if (can_clone) {
                EXPECT_GE(paused, 3);
            }
        }
    }
}

// The bytes of `name` that the reads logged in `log` delivered.
std::uint64_t bytes_read(const std::string& log, const std::string& name) {
    std::FILE* file = std::fopen(log.c_str(), "r");
    std::uint64_t total = 0;
    char read_name[256];
    unsigned long long bytes = 0;
    while (file != nullptr && std::fscanf(file, "%255s %llu", read_name, &bytes) == 2)
        if (read_name == name)
            total += bytes;
    if (file != nullptr)
        std::fclose(file);
    return total;
}

// A clone of noise as `a` and `b` in `dir`, many_size bytes, after which
// `each` runs for each of `changes` places far apart, with $at the place
// and $i its number: changing a byte there moves only its own block off
// the shared ones.
constexpr std::uint64_t many_size = 128 << 20;

std::uint64_t many_apart(std::uint64_t changes) {
    return many_size / changes - 1;  // not a whole number of blocks
}

void make_many(const std::string& dir, std::uint64_t changes, const std::string& each) {
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    Bytes original = random_bytes(many_size, 24);
    for (std::uint64_t i = 0; i < changes; ++i)
        original[7 + i * many_apart(changes)] = 'a';  // not the X written over it
    write_file(dir + "/a", original);
    ASSERT_TRUE(run_commands(dir, "cp --reflink=always a b && i=0 && while [ $i -lt " + std::to_string(changes) +
                                      " ]; do at=$((7 + i * " + std::to_string(many_apart(changes)) + ")) && " + each +
                                      "; i=$((i + 1)); done"));
}

// More shared ranges than one list holds, and more extents than one map
// gives, in the new file (many extents in its map) or in the original
// (many in the map of the maker's clone of it): the maker's one pass
// reads the changed blocks and skips the ranges between them, the last as
// well as the first. The bound is one block (4 KiB on both images) for
// each change, in each input; the read of the byte at the end finds none.
// Changes in both inputs by turns, where each is a block punched out (a
// hole, as in a sparse disk image, has no extent in either map), put more
// ranges in one window of the two maps than one list holds: the list is
// asked for again from where it stopped, and the bound is the same. A third
// clone keeps every block of the original shared, so that XFS does not cut
// one input's extents where the other lost a block. An original of more
// extents than its clone pays for is not cloned, and every byte is read.
TEST_P(SharedBlocks, RangesPastTheFirstListAreSkippedToo) {
    SKIP_WITHOUT_SHARED_BLOCKS();
    SKIP_UNLESS(Need::read_seam);
    if (!GetParam().plain_extents)
        GTEST_SKIP() << "no range is skipped here";
    constexpr std::uint64_t fs_block = 4096;
    const std::string change_a = "printf X | dd of=a bs=1 seek=$at conv=notrunc status=none";
    const struct {
        const char* what;
        std::uint64_t changes;
        std::string each;
        bool holes;
        bool skips;
    } rows[] = {
        {"bytes changed in b", 100, "put $at", false, true},
        {"bytes changed in a", 20, change_a, false, true},
        {"blocks punched out of a and b by turns", 100,
         "{ [ $i != 0 ] || cp --reflink=always a c; } && fallocate -p -o $((at / 4096 * 4096)) -l 4096 "
         "$(if [ $((i % 2)) = 0 ]; then echo a; else echo b; fi)",
         true, true},
        {"bytes changed in a, more extents than its clone pays for", 300, change_a, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string dir = image->mount_point() + "/many";
        make_many(dir, row.changes, row.each);
        if (row.holes) {
            EXPECT_GT(full_lists(dir, many_size), 0) << "no list of ranges was full";
        }

        std::uint32_t count = 0;
        const Bytes expected = plain_patch(dir, count, many_size);
        if (!row.holes) {
            ASSERT_EQ(count, row.changes);
        }
        RunExtras extras = read_seam("", 0, 0, "");
        const std::string log = dir + ".reads", looks = dir + ".looks";
        extras.environment.push_back("BRENVOLD_SHIM_READS=" + log);
        extras.environment.push_back("BRENVOLD_SHIM_LOOKS=" + looks);
        const ProgramRun result = run_maker(dir, {"a", "b"}, no_size_limit, extras);
        EXPECT_EQ(result.out, count_line(count) + finished);
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(read_file(dir + "/PATCH.CFG") == expected);
        EXPECT_EQ(looks_in(looks, "clone"), row.skips ? 1 : 0);
        if (row.skips) {
            EXPECT_GE(bytes_read(log, "a"), row.changes);  // the count is taken at all
            EXPECT_LE(bytes_read(log, "a"), row.changes * fs_block);
            EXPECT_LE(bytes_read(log, "b"), row.changes * fs_block);
        } else {
            EXPECT_EQ(bytes_read(log, "a"), many_size);
            EXPECT_EQ(bytes_read(log, "b"), many_size);
        }
        std::remove(log.c_str());
        std::remove(looks.c_str());
        std::filesystem::remove_all(dir);
    }
}

// The original's times changed during the run, by a write to a byte it
// has already read: the shortcut stops at its next look, the rest is read, and the
// run ends with the change message over an empty PATCH.CFG. The clone is
// made once, not again for every window of the maps that follow.
TEST_P(SharedBlocks, AnOriginalChangedDuringTheRunIsClonedOnce) {
    SKIP_WITHOUT_SHARED_BLOCKS();
    SKIP_UNLESS(Need::read_seam);
    if (!GetParam().plain_extents)
        GTEST_SKIP() << "no range is skipped here";
    const std::string dir = image->mount_point() + "/many";
    make_many(dir, 100, "put $at");
    ASSERT_TRUE(run_commands(dir, "touch -d '1 hour ago' a b"));
    std::uint32_t count = 0;
    plain_patch(dir, count, many_size);
    RunExtras extras = read_seam("a", 7, 1, "rewrite");
    const std::string looks = dir + ".looks", log = dir + ".reads";
    extras.environment.push_back("BRENVOLD_SHIM_LOOKS=" + looks);
    extras.environment.push_back("BRENVOLD_SHIM_READS=" + log);
    const ProgramRun result = run_maker(dir, {"a", "b"}, no_size_limit, extras);
    EXPECT_EQ(result.out, count_line(count) + "\n\tError:File changed while the patch was made!\n");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(read_file(dir + "/PATCH.CFG").size(), 0u);
    EXPECT_EQ(looks_in(looks, "clone"), 1);
    // Read from the next look on: all but what the first map listed.
    EXPECT_GT(bytes_read(log, "b"), many_size / 2);
    std::remove(looks.c_str());
    std::remove(log.c_str());
}

// A new file that shares its blocks in many small extents, with a third
// file only: its maps would cost more than the read they could spare, and
// stop before they cover it.
TEST_P(SharedBlocks, MapsThatCannotPayStop) {
    SKIP_UNLESS(Need::read_seam);
    if (!GetParam().plain_extents)
        GTEST_SKIP() << "no range is skipped here";
    const std::string dir = pair_dir("fragmented");
    ASSERT_TRUE(run_commands(dir, "cp --reflink=never a c && cp --reflink=always c d"));
    // Every other block of c written anew, with its own bytes: 512 extents.
    const int c = open((dir + "/c").c_str(), O_RDWR);
    ASSERT_GE(c, 0);
    unsigned char block[4096];
    for (off_t at = 0; at < static_cast<off_t>(file_size); at += 2 * sizeof block)
        ASSERT_TRUE(pread(c, block, sizeof block, at) == sizeof block &&
                    pwrite(c, block, sizeof block, at) == sizeof block);
    ASSERT_EQ(fsync(c), 0);
    close(c);
    ASSERT_TRUE(run_commands(dir, "cp --reflink=always c b && rm d && put 12345"));
    std::uint32_t count = 0;
    const Bytes expected = plain_patch(dir, count);
    RunExtras extras = read_seam("", 0, 0, "");
    const std::string looks = dir + ".looks";
    extras.environment.push_back("BRENVOLD_SHIM_LOOKS=" + looks);
    const ProgramRun result = run_maker(dir, {"a", "b"}, no_size_limit, extras);
    EXPECT_EQ(result.out, count_line(count) + finished);
    EXPECT_TRUE(read_file(dir + "/PATCH.CFG") == expected);
    // b's whole map alone takes 8 windows of 64 extents.
    EXPECT_LT(looks_in(looks, "map"), 8);
    std::remove(looks.c_str());
}

// What the applier's block copy writes for `a` and `dir`'s PATCH.CFG.
Bytes block_copy(const std::string& dir) {
    auto apply = std::make_unique<PatchApply>();
    apply->patch = open_input(dir + "/PATCH.CFG");
    apply->original = open_input(dir + "/a");
    const std::string name = dir + "/copied";
    std::FILE* out = std::fopen(name.c_str(), "wb");
    EXPECT_TRUE(apply->patch != nullptr && apply->original != nullptr && out != nullptr);
    EXPECT_TRUE(measure_size(apply->patch, apply->patch_length));
    apply->original_size = file_size;
    EXPECT_EQ(check_patch(apply->patch, apply->patch_length, apply->original_size, apply->report), ApplyError::none);
    EXPECT_EQ(apply_patch(*apply, out), ApplyError::none);
    std::fclose(out);
    std::fclose(apply->patch);
    std::fclose(apply->original);
    return read_file(name);
}

TEST_P(SharedBlocks, TheApplierWritesTheNewOfTheBlockCopy) {
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.what);
        const std::string dir = pair_dir(std::to_string(&pair - pairs));
        ASSERT_TRUE(run_commands(dir, pair.commands));
        ASSERT_EQ(run_maker(dir, {"a", "b"}).status, 0);
        const Bytes modified = read_file(dir + "/b");
        const Bytes copied = block_copy(dir);
        ASSERT_TRUE(copied == modified);
        const ProgramRun result = run_program(BRENVOLD_APPLY_EXE, dir, {"a", "NEW"});
        std::uint32_t count = 0;
        plain_patch(dir, count);
        EXPECT_EQ(result.out, count == 1 ? message_text("apply.finished_one", {{"NEW", "NEW"}, {"ORIG", "a"}})
                                         : message_text("apply.finished",
                                                        {{"NEW", "NEW"}, {"N", std::to_string(count)}, {"ORIG", "a"}}));
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(read_file(dir + "/NEW") == copied);
        // Not fooled by a clone that never happens: NEW shares blocks with
        // ORIGINAL, as the maker's map shows where it clones ORIGINAL.
        if (maps_blocks && GetParam().plain_extents && clone_pays(pair)) {
            EXPECT_GT(shared_bytes(dir, "NEW"), 0u);
        }
    }
}

// ORIGINAL changed while the clone is patched, at a byte that the run
// reads and at one that only the clone holds: the change message, no NEW.
TEST_P(SharedBlocks, AChangeDuringTheApplyEndsItWithItsMessage) {
    SKIP_UNLESS(Need::read_seam);
    for (std::int64_t write_at : {std::int64_t{-1}, std::int64_t{3000000}}) {
        SCOPED_TRACE(write_at);
        const std::string dir = pair_dir("changed" + std::to_string(write_at));
        ASSERT_TRUE(run_commands(dir, "cp --reflink=always a b && put 5000 && touch -d '1 hour ago' a b"));
        ASSERT_EQ(run_maker(dir, {"a", "b"}).status, 0);
        const ProgramRun result = run_program(BRENVOLD_APPLY_EXE, dir, {"a", "NEW"}, no_size_limit,
                                              read_seam("a", 5000, 2, "rewrite", write_at));
        EXPECT_EQ(result.out, "\n\tError:a changed while it was read; nothing was written\n");
        EXPECT_EQ(result.status, 255);
        EXPECT_FALSE(file_exists(dir + "/NEW"));
    }
}

INSTANTIATE_TEST_SUITE_P(LoopImages, SharedBlocks, ::testing::ValuesIn(file_systems),
                         [](const ::testing::TestParamInfo<FileSystem>& info) { return test_name(info.param); });

// The same offsets on two file systems are two places. Two images made
// alike place two files written alike at the same offsets.
TEST(SharedBlocksAcrossFileSystems, TheSameOffsetsOnAnotherFileSystemAreRead) {
    LoopImage first("xfs", "320M"), second("xfs", "320M");
    LOOP_IMAGE_OR_SKIP(first);
    LOOP_IMAGE_OR_SKIP(second);
    Bytes modified = original_bytes();
    modified[123456] ^= 0xFF;
    write_file(first.mount_point() + "/a", original_bytes());
    write_file(second.mount_point() + "/b", modified);
    ASSERT_EQ(std::system("sync"), 0);
    const ProgramRun result = run_maker(first.mount_point(), {"a", second.mount_point() + "/b"});
    EXPECT_EQ(result.out, "1\n" + finished);
    EXPECT_TRUE(read_file(first.mount_point() + "/PATCH.CFG") == expected_patch("a", original_bytes(), modified));
}

}  // namespace
