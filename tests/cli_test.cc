// End to end: the built brenvold, the maker, run in a fresh directory per
// case, with its exact standard output, exit status, empty standard error
// and the exact bytes of PATCH.CFG (or its absence, or its earlier
// contents). The messages are those of tests/messages.txt (messages.h),
// byte for byte; maker_console_text gives the line ends that arrive from
// it. Built against the DOS program, the names a case gives the maker pass
// through maker_path, and a case DOS or DOSBox cannot show is skipped with
// its reason, or not built where it gives a run what only the host's
// programs take.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#endif

#include <gtest/gtest.h>

#include "messages.h"
#include "patch_reader.h"
#include "skip_or_fail.h"
#include "test_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string usage_line = message_text("maker.usage");
const std::string cannot_save = message_text("maker.cannot_save");
const std::string finished = message_text("maker.finished");

const Bytes earlier_patch{'e', 'a', 'r', 'l', 'i', 'e', 'r'};

// (The large pair serves tests that need POSIX, hence maybe unused.)
// 100,000 differences, more than are held: from position 131,072, the
// 65,537th difference, the entries go into PATCH.CFG as found. Every even
// position differs, 00 against FF, so that inverting a byte of the new file
// at an even position removes a difference and at an odd one adds one.
constexpr std::size_t large_size = 200000;
constexpr std::size_t past_held = 131072;  // where the 65,537th difference lies

[[maybe_unused]] Bytes large_original() {
    return Bytes(large_size, 0x00);
}

[[maybe_unused]] Bytes large_new() {
    Bytes bytes(large_size, 0x00);
    for (std::size_t i = 0; i < large_size; i += 2)
        bytes[i] = 0xFF;
    return bytes;
}

class MakerTest : public TestDir {
public:
    void put(const std::string& name, const Bytes& bytes) const { write_file(path(name), bytes); }
    Bytes patch() const { return read_file(path("PATCH.CFG")); }
    bool patch_exists() const { return file_exists(path("PATCH.CFG")); }

    ProgramRun run(const std::vector<std::string>& args, std::int64_t limit = no_size_limit,
                   const RunExtras& extras = RunExtras{}) const {
        ProgramRun result = run_maker(dir, args, limit, extras);
        EXPECT_EQ(result.err, "") << "nothing goes to standard error";
        return result;
    }

    // A completed run: the count line, the closing line, status 0.
    void expect_completed(const ProgramRun& result, const std::string& count_line) const {
        EXPECT_EQ(result.out, maker_console_text(message_text("maker.count", {{"COUNT", count_line}}) + finished));
        EXPECT_EQ(result.status, 0);
    }
};

// The rows of the message table, each from a fresh directory.
TEST_F(MakerTest, EachWayOutPrintsItsMessageAndStatus) {
    enum class Patch { absent, earlier, worked };
    struct Row {
        const char* when;
        std::vector<std::string> args;
        std::function<void(const MakerTest&)> setup;
        std::string out;
        int status;
        Patch patch;
    };
    const auto worked_pair = [](const MakerTest& t) {
        t.put("ORIG.BIN", worked_original);
        t.put("NEW.BIN", worked_new);
    };
    const auto with_earlier = [worked_pair](const MakerTest& t) {
        worked_pair(t);
        t.put("PATCH.CFG", earlier_patch);
    };
    const auto with_longer_earlier = [worked_pair](const MakerTest& t) {
        worked_pair(t);
        t.put("PATCH.CFG", Bytes(100, 0xEE));
    };
    const Row rows[] = {
        {"no argument", {}, with_earlier, usage_line, message_status("maker.usage"), Patch::earlier},
        {"one argument", {"ORIG.BIN"}, worked_pair, usage_line, message_status("maker.usage"), Patch::absent},
        // As DOS and Windows users ask for help: the maker's is its usage.
        {"/?", {"/?"}, with_earlier, usage_line, message_status("maker.usage"), Patch::earlier},
        {"both inputs missing",
         {"MISSING1", "MISSING2"},
         with_earlier,
         message_text("maker.open_original"),
         message_status("maker.open_original"),
         Patch::earlier},
        {"new file missing",
         {"ORIG.BIN", "MISSING2"},
         with_earlier,
         message_text("maker.open_new"),
         message_status("maker.open_new"),
         Patch::earlier},
        // A C runtime that expanded wildcards would find ORIG.BIN here.
        {"a wildcard is taken as a name",
         {"*.BIN", "NEW.BIN"},
         with_earlier,
         message_text("maker.open_original"),
         message_status("maker.open_original"),
         Patch::earlier},
        {"sizes differ by one byte",
         {"ORIG.BIN", "LONGER.BIN"},
         [with_earlier](const MakerTest& t) {
             with_earlier(t);
             t.put("LONGER.BIN", {0x41, 0x42, 0x43, 0x44, 0x45});
         },
         message_text("maker.sizes_differ"),
         message_status("maker.sizes_differ"),
         Patch::earlier},
        {"patch file cannot be opened",
         {"ORIG.BIN", "NEW.BIN"},
         [worked_pair](const MakerTest& t) {
             worked_pair(t);
             fs::create_directory(t.path("PATCH.CFG"));
         },
         cannot_save,
         message_status("maker.cannot_save"),
         Patch::absent},
        {"completed run",
         {"ORIG.BIN", "NEW.BIN"},
         with_earlier,
         message_text("maker.count", {{"COUNT", "2"}}) + finished,
         message_status("maker.finished"),
         Patch::worked},
        {"completed run over a longer earlier patch",
         {"ORIG.BIN", "NEW.BIN"},
         with_longer_earlier,
         message_text("maker.count", {{"COUNT", "2"}}) + finished,
         message_status("maker.finished"),
         Patch::worked},
        {"a third argument is ignored",
         {"ORIG.BIN", "NEW.BIN", "EXTRA"},
         worked_pair,
         message_text("maker.count", {{"COUNT", "2"}}) + finished,
         message_status("maker.finished"),
         Patch::worked},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.when);
        fresh_dir();
        row.setup(*this);
        const ProgramRun result = run(row.args);
        EXPECT_EQ(result.out, maker_console_text(row.out));
        EXPECT_EQ(result.status, row.status);
        switch (row.patch) {
        case Patch::absent:
            EXPECT_FALSE(fs::is_regular_file(path("PATCH.CFG")));
            break;
        case Patch::earlier:
            EXPECT_EQ(patch(), earlier_patch);
            break;
        case Patch::worked:
            EXPECT_EQ(patch(), worked_patch);
            break;
        }
        EXPECT_EQ(read_file(path("ORIG.BIN")), worked_original);
    }
}

TEST_F(MakerTest, EqualInputsGiveTheHeaderAlone) {
    const Bytes data{0x00, 0x0A, 0x0D, 0x1A, 0xFF};
    put("A.BIN", data);
    put("B.BIN", data);
    put("EMPTY1", {});
    put("EMPTY2", {});
    struct Case {
        std::vector<std::string> args;
        std::string name;
    };
    const Case cases[] = {
        {{"A.BIN", "B.BIN"}, "A.BIN"}, {{"A.BIN", "A.BIN"}, "A.BIN"}, {{"EMPTY1", "EMPTY2"}, "EMPTY1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        expect_completed(run(c.args), "0");
        EXPECT_EQ(patch(), header(c.name, 0));
    }
}

TEST_F(MakerTest, CountsPastSixteenBitsWrapOnlyInTheHeader) {
    struct Case {
        std::size_t differences;
        std::string count_line;
        unsigned char low, high;
    };
    const Case cases[] = {{65535, "ffff", 0xFF, 0xFF}, {65536, "10000", 0x00, 0x00}, {70000, "11170", 0x70, 0x11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count_line);
        // Every other byte differs, so offsets run past 65,535 too.
        const std::size_t size = 2 * c.differences + 1;
        Bytes original(size, 0x11), modified(size, 0x11);
        for (std::size_t i = 0; i < c.differences; ++i)
            modified[2 * i + 1] = static_cast<unsigned char>(0x80 | (i & 0x7F));
        put("O", original);
        put("N", modified);
        expect_completed(run({"O", "N"}), c.count_line);
        const Bytes file = patch();
        ASSERT_EQ(file.size(), 15 + 6 * c.differences);
        EXPECT_EQ(file[13], c.low);
        EXPECT_EQ(file[14], c.high);
        const ParsedPatch parsed = parse_patch(file);
        EXPECT_TRUE(parsed.well_formed);
        EXPECT_TRUE(parsed.entries == reference_differences(original, modified));
    }
}

#if defined(BRENVOLD_POSIX_PROGRAMS)
// The inputs are read once whatever the count: all 65,536 differences
// held, one more, and many more; a second read, which the seam makes fail,
// would show.
TEST_F(MakerTest, TheInputsAreReadOnceForAnyCount) {
    SKIP_UNLESS(Need::read_seam);
    for (std::size_t differences : {65536, 65537, 200000}) {
        SCOPED_TRACE(differences);
        const std::size_t size = 2 * differences + 1;
        Bytes original(size, 0x11), modified(size, 0x11);
        for (std::size_t i = 0; i < differences; ++i)
            modified[2 * i] = 0x22;
        put("O", original);
        put("N", modified);
        const ProgramRun result = run({"O", "N"}, no_size_limit, read_seam("N", size - 1, 2, "short"));
        char count_line[16];
        std::snprintf(count_line, sizeof count_line, "%zx", differences);
        expect_completed(result, count_line);
        EXPECT_EQ(patch(), expected_patch("O", original, modified));
    }
}
#endif

TEST_F(MakerTest, ADifferenceAtPositionSeventyThousand) {
    Bytes original(70001, 0), modified(70001, 0);
    modified[70000] = 0x42;
    put("O", original);
    put("N", modified);
    expect_completed(run({"O", "N"}), "1");
    const Bytes expected_entry{0x70, 0x11, 0x01, 0x00, 0x01, 0x42};
    const Bytes file = patch();
    ASSERT_EQ(file.size(), 21u);
    EXPECT_EQ(Bytes(file.begin() + 15, file.end()), expected_entry);
}

// LF, CR and ^Z, which a text-mode stream would change or stop at, and
// the bytes 00 and FF: in both inputs, in the offsets, in the new bytes and
// in the header's count, PATCH.CFG holds them exactly.
TEST_F(MakerTest, LineEndAndEndOfTextBytesPassUnchanged) {
    // Both inputs repeat CR LF ^Z 00 FF.
    const Bytes cycle{0x0D, 0x0A, 0x1A, 0x00, 0xFF};
    const auto cycled = [&cycle](std::size_t size, std::size_t shift) {
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = cycle[(i + shift) % cycle.size()];
        return bytes;
    };

    // Entries at offsets made of those bytes, the last one at the last byte.
    const Bytes entries[] = {
        {0x00, 0x00, 0x00, 0x00, 0x01, 0x0A}, {0x0A, 0x00, 0x00, 0x00, 0x01, 0x1A},
        {0x0D, 0x00, 0x00, 0x00, 0x01, 0x0D}, {0x1A, 0x00, 0x00, 0x00, 0x01, 0x00},
        {0xFF, 0x00, 0x00, 0x00, 0x01, 0xFF}, {0x0D, 0x0A, 0x00, 0x00, 0x01, 0x0D},
        {0x0A, 0x0D, 0x00, 0x00, 0x01, 0x0A}, {0xFF, 0x1A, 0x00, 0x00, 0x01, 0x0D},
        {0x1A, 0xFF, 0x00, 0x00, 0x01, 0x1A}, {0x1A, 0x0D, 0x0A, 0x00, 0x01, 0x00},
    };
    const Bytes sparse_original = cycled(0x0A0D1A + 1, 0);
    Bytes sparse_modified = sparse_original;
    Bytes sparse_patch = header("ORIG", 10);  // a record_count of 0A 00
    for (const Bytes& entry : entries) {
        const std::size_t at = entry[0] | entry[1] << 8 | entry[2] << 16;
        ASSERT_NE(sparse_original[at], entry[5]);
        sparse_modified[at] = entry[5];
        sparse_patch.insert(sparse_patch.end(), entry.begin(), entry.end());
    }

    // 0x0D0A differences, every byte: a record_count of 0A 0D.
    const Bytes dense_original = cycled(0x0D0A, 0), dense_modified = cycled(0x0D0A, 1);
    Bytes dense_patch = header("ORIG", 0x0D0A);
    for (const Entry& e : reference_differences(dense_original, dense_modified)) {
        const Bytes stored = entry(e.offset, e.new_byte);
        dense_patch.insert(dense_patch.end(), stored.begin(), stored.end());
    }

    struct Case {
        const char* what;
        const Bytes& original;
        const Bytes& modified;
        std::string count_line;
        const Bytes& patch;
    };
    const Case cases[] = {
        {"offsets made of those bytes", sparse_original, sparse_modified, "a", sparse_patch},
        {"a count of 0x0D0A", dense_original, dense_modified, "d0a", dense_patch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("ORIG", c.original);
        put("NEW", c.modified);
        expect_completed(run({"ORIG", "NEW"}), c.count_line);
        EXPECT_TRUE(patch() == c.patch);
        EXPECT_TRUE(read_file(path("ORIG")) == c.original);
        EXPECT_TRUE(read_file(path("NEW")) == c.modified);
    }
}

TEST_F(MakerTest, TheFirstArgumentFillsTheNameField) {
    fs::create_directories(path("sub/dir"));
    // The field holds the argument as the maker was given it.
    const auto as_given = [](const Bytes& field) {
        const std::string name = maker_path(std::string(field.begin(), field.end()));
        return Bytes(name.begin(), name.end());
    };
    struct Case {
        std::string name;
        Bytes field;
    };
    const Case cases[] = {
        {"ABCDEFGH.EXE", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', '.', 'E', 'X', 'E', 0}},
        {"ABCDEFGHI.EXE", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', '.', 'E', 'X', 'E'}},
        {"sub/dir/ORIG.BIN", {'s', 'u', 'b', '/', 'd', 'i', 'r', '/', 'O', 'R', 'I', 'G', '.'}},
        {"lower.bin", {'l', 'o', 'w', 'e', 'r', '.', 'b', 'i', 'n', 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // DOS cuts ABCDEFGHI.EXE to 8.3; its own tests give 13 characters and more.
        if (!maker_can_name(c.name))
            continue;
        SCOPED_TRACE(c.name);
        put(c.name, worked_original);
        put("NEW.BIN", worked_new);
        expect_completed(run({maker_path(c.name), "NEW.BIN"}), "2");
        const Bytes file = patch();
        ASSERT_EQ(file.size(), worked_patch.size());
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 13), as_given(c.field));
        EXPECT_EQ(Bytes(file.begin() + 13, file.end()), Bytes(worked_patch.begin() + 13, worked_patch.end()));
    }
}

// Applying PATCH.CFG to the original gives back the new file.
TEST_F(MakerTest, RoundTripOverRandomPairs) {
    const std::size_t block = 512 * 1024, sub_block = 4096;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 generator(seed);
        const std::size_t size = block + sub_block + generator() % (2 * block);
        Bytes original(size);
        for (unsigned char& byte : original)
            byte = static_cast<unsigned char>(generator());
        Bytes modified = original;
        const std::size_t always[] = {0, size - 1, sub_block - 1, sub_block, block - 1, block, block + 1};
        for (std::size_t at : always)
            modified[at] ^= 0x80;
        const unsigned density = 1u << (seed * 2);
        for (std::size_t i = 0; i < size; ++i)
            if (generator() % density == 0)
                modified[i] = static_cast<unsigned char>(generator());
        put("ORIG", original);
        put("NEW", modified);
        const ProgramRun result = run({"ORIG", "NEW"});
        EXPECT_EQ(result.status, 0);
        const ParsedPatch parsed = parse_patch(patch());
        ASSERT_TRUE(parsed.well_formed);
        EXPECT_EQ(parsed.file_name, "ORIG");
        EXPECT_EQ(parsed.record_count, static_cast<std::uint16_t>(parsed.entries.size()));
        Bytes rebuilt = original;
        ASSERT_TRUE(apply_patch(parsed, rebuilt));
        EXPECT_TRUE(rebuilt == modified);
    }
}

// A full disk at each kind of write: the header, a record head, a new_byte,
// the final flush, and the middle of a large patch. A patch of no more
// differences than are held, yet larger than the stream's buffer, goes out
// in one write after the header: a full disk there shows first, and only,
// in that write's own result. DOSBox holds host writes in a 4 KiB cache and
// reports a short write when it flushes: a patch that overflows by less is
// taken whole by DOS and cut short on the disk only as it is closed, which
// its directory entry then shows; so the limits leave the large patch far
// more than that short, and less.
TEST_F(MakerTest, AFullDiskIsNeverReportedAsFinished) {
    SKIP_UNLESS(Need::size_limit);
    put("ORIG.BIN", worked_original);
    put("NEW.BIN", worked_new);
    const auto make_pair = [this](const std::string& name, std::size_t differences, Bytes& made_patch) {
        Bytes original(4 * differences, 0x00), modified(4 * differences, 0x00);
        for (std::size_t i = 0; i < modified.size(); i += 4)
            modified[i] = 0xEE;
        put(name + "1", original);
        put(name + "2", modified);
        run({name + "1", name + "2"});
        made_patch = patch();
        ASSERT_EQ(made_patch.size(), 15u + 6u * differences);
    };
    Bytes held_patch, large_patch;
    make_pair("HELD", 65536, held_patch);     // all of them held
    make_pair("LARGE", 100000, large_patch);  // more than are held
    // A pair's patch not made whole: the rows would read past its end.
    if (HasFatalFailure())
        return;

    const Need few_bytes = Need::size_limit_of_a_few_bytes;
    struct Case {
        const char* where;
        Need needs;
        std::vector<std::string> args;
        std::int64_t limit;
        std::string count_line;
        const Bytes& full;
        bool room = false;  // just enough room: the run completes
    };
    const Case cases[] = {
        {"nothing fits", few_bytes, {"ORIG.BIN", "NEW.BIN"}, 0, "2", worked_patch},
        {"in the header", few_bytes, {"ORIG.BIN", "NEW.BIN"}, 14, "2", worked_patch},
        {"in a record head", few_bytes, {"ORIG.BIN", "NEW.BIN"}, 18, "2", worked_patch},
        {"at a new_byte", few_bytes, {"ORIG.BIN", "NEW.BIN"}, 20, "2", worked_patch},
        {"at the last byte", few_bytes, {"ORIG.BIN", "NEW.BIN"}, 26, "2", worked_patch},
        {"just enough room", few_bytes, {"ORIG.BIN", "NEW.BIN"}, 27, "2", worked_patch, true},
        {"in the held entries' write", Need::nothing, {"HELD1", "HELD2"}, 200000, "10000", held_patch},
        {"just enough room for the held entries", Need::nothing, {"HELD1", "HELD2"}, 393231, "10000", held_patch, true},
        {"in the first records", Need::nothing, {"LARGE1", "LARGE2"}, 1024, "186a0", large_patch},
        {"past the held entries", Need::nothing, {"LARGE1", "LARGE2"}, 100000, "186a0", large_patch},
        {"within the held entries", Need::nothing, {"LARGE1", "LARGE2"}, 200000, "186a0", large_patch},
        {"after the held entries", Need::nothing, {"LARGE1", "LARGE2"}, 500003, "186a0", large_patch},
        {"16 KiB before the end", Need::nothing, {"LARGE1", "LARGE2"}, 600015 - 16384, "186a0", large_patch},
        {"1,001 bytes before the end, within DOSBox's cache",
         Need::nothing,
         {"LARGE1", "LARGE2"},
         600015 - 1001,
         "186a0",
         large_patch},
        {"at the last byte of a large patch", Need::nothing, {"LARGE1", "LARGE2"}, 600014, "186a0", large_patch},
        {"just enough room for a large patch", Need::nothing, {"LARGE1", "LARGE2"}, 600015, "186a0", large_patch, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        if (!runs_here(c.needs, c.where))
            continue;
        std::remove(path("PATCH.CFG").c_str());
        const ProgramRun result = run(c.args, c.limit);
        if (c.room) {
            expect_completed(result, c.count_line);
            EXPECT_TRUE(patch() == c.full);
            continue;
        }
        EXPECT_EQ(result.out, maker_console_text(message_text("maker.count", {{"COUNT", c.count_line}}) +
                                                 message_text("maker.write_failed")));
        EXPECT_EQ(result.status, 255);
        // What reached the disk stays there: the start of the whole patch.
        EXPECT_TRUE(patch() == Bytes(c.full.begin(), c.full.begin() + c.limit));
    }
}

#if defined(BRENVOLD_POSIX_PROGRAMS)
// With no one left to read the messages, the patch decides the status: a
// run is not killed by SIGPIPE (and, above, not by SIGXFSZ either).
TEST_F(MakerTest, LostMessagesDoNotChangeTheStatus) {
    // Not built for DOS: DOS has no pipes, nor signals to kill a run.
    put("ORIG.BIN", worked_original);
    put("NEW.BIN", worked_new);
    RunExtras unread;
    unread.output_unread = true;
    const ProgramRun whole = run({"ORIG.BIN", "NEW.BIN"}, no_size_limit, unread);
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(patch(), worked_patch);
    const ProgramRun cut_short = run({"ORIG.BIN", "NEW.BIN"}, 20, unread);
    EXPECT_EQ(cut_short.status, 255);
    EXPECT_EQ(patch(), Bytes(worked_patch.begin(), worked_patch.begin() + 20));
}
#endif

// However PATCH.CFG and an input are the same file, the input is kept:
// each way of naming it (other_names), as file 1 and as file 2, and
// PATCH.CFG a symbolic link to the input, each from a fresh directory.
TEST_F(MakerTest, ThePatchFileIsNeverOneOfTheInputs) {
    RunExtras subst;
#if defined(BRENVOLD_DOSBOX)
    subst.dos_drives = {"S=."};
#endif
    const auto expect_kept = [&](const std::vector<std::string>& args, const RunExtras& extras,
                                 const Bytes& patch_before) {
        std::vector<std::string> resolved;
        for (const std::string& arg : args)
            resolved.push_back(arg[0] == '@' ? maker_absolute_path(dir, arg.substr(2)) : maker_path(arg));
        const ProgramRun result = run(resolved, no_size_limit, extras);
        EXPECT_EQ(result.out, maker_console_text(cannot_save));
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(patch(), patch_before);
        EXPECT_EQ(read_file(path("NEW.BIN")), worked_new);
    };
    for (const OtherName& way : other_names("PATCH.CFG")) {
        for (int number : {1, 2}) {
            const std::string how = way.how + ", as file " + std::to_string(number);
            SCOPED_TRACE(how);
            if (!runs_here(way.needs, how.c_str()))
                continue;
            fresh_dir();
            fs::create_directory(path("sub"));
            put("NEW.BIN", worked_new);
            put("PATCH.CFG", worked_original);
            ASSERT_TRUE(make_other_name(dir, "PATCH.CFG", way));
            expect_kept(number == 1 ? std::vector<std::string>{way.name, "NEW.BIN"}
                                    : std::vector<std::string>{"NEW.BIN", way.name},
                        way.subst ? subst : RunExtras{}, worked_original);
        }
    }
    SCOPED_TRACE("PATCH.CFG a symbolic link to the input");
    if (runs_here(Need::symbolic_links, "PATCH.CFG a symbolic link to the input")) {
        fresh_dir();
        put("NEW.BIN", worked_new);
        put("ORIG.BIN", worked_original);
        ASSERT_TRUE(make_symlink("ORIG.BIN", path("PATCH.CFG")));
        expect_kept({"ORIG.BIN", "NEW.BIN"}, RunExtras{}, worked_original);
    }
#if defined(BRENVOLD_DOSBOX)
    // Another file through the same drive is read as any other.
    put("ORIG.BIN", worked_original);
    expect_completed(run({"S:\\ORIG.BIN", "S:\\NEW.BIN"}, no_size_limit, subst), "2");
    const Bytes made = patch();
    ASSERT_EQ(made.size(), worked_patch.size());
    EXPECT_EQ(Bytes(made.begin() + 13, made.end()), Bytes(worked_patch.begin() + 13, worked_patch.end()));
#endif
}

// Standard output appended to PATCH.CFG or to an input (`>` empties it
// first, `>>` does not): the messages would land among the entries, in the
// earlier patch, or in the input the patch is made from. DOS cannot say
// which file a handle is open on: there the size, date and time of
// standard output tell, on any drive, as a second drive letter for the
// same folder names the same file; and there the shell's own `>` is tried
// too. The refusal goes to standard error, before anything is written.
TEST_F(MakerTest, MessagesIntoThePatchFileOrAnInputAreRefused) {
    struct Way {
        const char* what;
        const char* into;
        Bytes before;  // the file before the shell opens it
        std::string drive;
        bool emptied;  // `>`: the shell empties it
    };
    std::vector<Way> ways{{">>PATCH.CFG, empty", "PATCH.CFG", {}, "", false},
                          {">>PATCH.CFG", "PATCH.CFG", earlier_patch, "", false},
                          {">>ORIG.BIN", "ORIG.BIN", worked_original, "", false},
                          {">>NEW.BIN", "NEW.BIN", worked_new, "", false}};
#if defined(BRENVOLD_DOSBOX)
    ways.insert(ways.end(), {{">PATCH.CFG", "PATCH.CFG", earlier_patch, "", true},
                             {">>S:\\PATCH.CFG", "PATCH.CFG", earlier_patch, "S", false},
                             {">S:\\PATCH.CFG", "PATCH.CFG", earlier_patch, "S", true},
                             {">NEW.BIN", "NEW.BIN", worked_new, "", true},
                             {">>S:\\ORIG.BIN", "ORIG.BIN", worked_original, "S", false},
                             {">S:\\ORIG.BIN", "ORIG.BIN", worked_original, "S", true},
                             // ORIG.BIN's size, date and time: it may be ORIG.BIN.
                             {">>LOG.TXT, a look-alike of ORIG.BIN", "LOG.TXT", worked_original, "", false}});
#endif
    const char* refusal = maker_runs_in_dosbox() ? "maker.output_may_be_input" : "maker.output_is_input";
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        fresh_dir();
        put("ORIG.BIN", worked_original);
        put("NEW.BIN", worked_new);
        // On DOS, so that NEW.BIN does not look like ORIG.BIN.
        backdate(path("ORIG.BIN"));
        const bool into_patch = std::string(way.into) == "PATCH.CFG";
        if (into_patch)
            put("PATCH.CFG", way.before);
        else
            put("PATCH.CFG", earlier_patch);
        if (std::string(way.into) == "LOG.TXT") {
            put("LOG.TXT", way.before);
            fs::last_write_time(path("LOG.TXT"), fs::last_write_time(path("ORIG.BIN")));
        }
        RunExtras into_file;
        into_file.output_file = path(way.into);
#if defined(BRENVOLD_DOSBOX)
        into_file.output_emptied = way.emptied;
        if (!way.drive.empty()) {
            into_file.dos_drives = {way.drive + "=."};
            into_file.output_drive = way.drive;
        }
#endif
        const ProgramRun result = run_maker(dir, {"ORIG.BIN", "NEW.BIN"}, no_size_limit, into_file);
        EXPECT_EQ(result.status, 255);
        // The refusal goes to standard error: in the earlier patch it
        // would damage what it protects. DOS's is the console.
        EXPECT_EQ(result.err,
                  maker_console_text(into_patch ? cannot_save
                                                : message_text(refusal, {{"N", way.into[0] == 'N' ? "2" : "1"}})));
        EXPECT_EQ(read_file(path(way.into)), way.emptied ? Bytes{} : way.before);
        if (!into_patch) {
            EXPECT_EQ(patch(), earlier_patch);
            if (std::string(way.into) != "ORIG.BIN") {
                EXPECT_EQ(read_file(path("ORIG.BIN")), worked_original);
            }
            if (std::string(way.into) != "NEW.BIN") {
                EXPECT_EQ(read_file(path("NEW.BIN")), worked_new);
            }
        }
    }
}

// Another run holds PATCH.CFG: this one does not wait, and touches nothing.
TEST_F(MakerTest, APatchFileLockedByAnotherRunIsLeftAlone) {
    if (maker_runs_in_dosbox())
        GTEST_SKIP() << "DOSBox does not see a host's lock, and runs one DOS program at a time";
    put("ORIG.BIN", worked_original);
    put("NEW.BIN", worked_new);
    put("PATCH.CFG", earlier_patch);
    {
        const HeldLock lock(path("PATCH.CFG"));
        ASSERT_TRUE(lock.held());
        const ProgramRun result = run({"ORIG.BIN", "NEW.BIN"});
        EXPECT_EQ(result.out, maker_console_text(cannot_save));
        EXPECT_EQ(result.status, 255);
    }
    EXPECT_EQ(patch(), earlier_patch);
    expect_completed(run({"ORIG.BIN", "NEW.BIN"}), "2");
    EXPECT_EQ(patch(), worked_patch);
}

#if !defined(_WIN32)
// Eight runs at once in one directory, each with its own new file and
// enough differences to be read twice: each run completes or is refused,
// and PATCH.CFG is always the whole patch of one that completed.
TEST_F(MakerTest, ConcurrentRunsLeaveOneWholePatch) {
    if (maker_runs_in_dosbox())
        GTEST_SKIP() << "DOSBoxes do not see each other's opens: DOS locks nothing between them";
    // Long enough to read that the runs overlap: 8 MiB, a difference every
    // 64 bytes.
    constexpr int runs = 8;
    constexpr std::size_t size = 8u << 20, spacing = 64;
    const Bytes original(size, 0x00);
    put("A", original);
    std::vector<Bytes> patches;
    for (int k = 0; k < runs; ++k) {
        Bytes modified = original;
        for (std::size_t i = static_cast<std::size_t>(k); i < size; i += spacing)
            modified[i] = static_cast<unsigned char>(k + 1);
        put("B" + std::to_string(k), modified);
        patches.push_back(expected_patch("A", original, modified));
    }
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<ProgramRun> results(runs);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int k = 0; k < runs; ++k)
            threads.emplace_back([&, k] {
                ++ready;
                while (ready < runs)
                    std::this_thread::yield();
                results[static_cast<std::size_t>(k)] = run_maker(dir, {"A", "B" + std::to_string(k)});
            });
        for (std::thread& thread : threads)
            thread.join();
        bool one_completed_wrote_it = false;
        const Bytes left = patch();
        for (int k = 0; k < runs; ++k) {
            const ProgramRun& result = results[static_cast<std::size_t>(k)];
            if (result.status == 0) {
                EXPECT_EQ(result.out, message_text("maker.count", {{"COUNT", "20000"}}) + finished);
                one_completed_wrote_it = one_completed_wrote_it || left == patches[static_cast<std::size_t>(k)];
            } else {
                EXPECT_EQ(result.out, cannot_save);
                EXPECT_EQ(result.status, 255);
            }
        }
        EXPECT_TRUE(one_completed_wrote_it);
    }
}
#endif

// A read-only mode does not stop root: as root, the maker runs as nobody.
TEST_F(MakerTest, AReadOnlyPatchFileCannotBeSaved) {
    const auto readable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    put("ORIG.BIN", worked_original);
    put("NEW.BIN", worked_new);
    put("PATCH.CFG", earlier_patch);
    fs::permissions(path("ORIG.BIN"), readable | fs::perms::owner_write);
    fs::permissions(path("NEW.BIN"), readable | fs::perms::owner_write);
    fs::permissions(path("PATCH.CFG"), readable);
    fs::permissions(dir, fs::perms::others_exec, fs::perm_options::add);
    RunExtras stopped_by_modes;
    if (maker_may_write(path("PATCH.CFG"))) {
#if defined(_WIN32)
        GTEST_SKIP() << "a read-only mode does not stop wine run by root, and Windows has no user nobody";
#elif defined(BRENVOLD_POSIX_PROGRAMS)
        if (!can_run_as_nobody())
            SKIP_OR_FAIL_IN_CI(
                "a read-only mode does not stop this user (root), and the maker cannot run as nobody here");
        stopped_by_modes.as_nobody = true;
#else
        FAIL() << "DOSBox runs as the file's owner, whom the read-only attribute stops";
#endif
    }
    const ProgramRun result = run({"ORIG.BIN", "NEW.BIN"}, no_size_limit, stopped_by_modes);
    EXPECT_EQ(result.out, maker_console_text(cannot_save));
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(patch(), earlier_patch);
}

TEST_F(MakerTest, ADirectoryIsNoInput) {
    fs::create_directory(path("DIR"));
    put("ORIG.BIN", worked_original);
    EXPECT_EQ(run({"DIR", "ORIG.BIN"}).out, maker_console_text(message_text("maker.open_original")));
    const ProgramRun second = run({"ORIG.BIN", "DIR"});
    EXPECT_EQ(second.out, maker_console_text(message_text("maker.open_new")));
    EXPECT_EQ(second.status, 255);
    EXPECT_FALSE(patch_exists());
}

// The inputs' sizes at the limits: compared in all their bits, refused
// past what an offset can address, and taken up to it. Sparse files: the
// sizes cost no disk.
TEST_F(MakerTest, InputSizesAtTheirLimits) {
    const std::uint64_t four_gib = std::uint64_t{1} << 32, two_gib = std::uint64_t{1} << 31;
    // The largest inputs, where B differs from A at its first and its last
    // byte.
    Bytes largest = header("A", 2);
    for (unsigned char byte : {0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x02})
        largest.push_back(byte);
    struct Row {
        const char* what;
        Need needs;
        std::uint64_t size_a, size_b;
        bool b_differs_at_its_ends;  // else all zeros
        std::string out;
        int status;
        const Bytes& patch;  // PATCH.CFG after the run
    };
    const Row rows[] = {
        {"sizes that differ past 32 bits alone", Need::sizes_past_32_bits, four_gib + 1, 1, false,
         message_text("maker.sizes_differ"), message_status("maker.sizes_differ"), earlier_patch},
        {"beyond what offsets can address", Need::nothing, two_gib + 1, two_gib + 1, false,
         message_text("maker.too_large"), message_status("maker.too_large"), earlier_patch},
        {"the largest addressable", Need::nothing, two_gib, two_gib, true,
         message_text("maker.count", {{"COUNT", "2"}}) + finished, 0, largest},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (!runs_here(row.needs, row.what))
            continue;
        fresh_dir();
        put("A", {});
        fs::resize_file(path("A"), row.size_a);
        put("B", row.b_differs_at_its_ends ? Bytes{0x01} : Bytes{});
        if (row.b_differs_at_its_ends) {
            // Appended, not written at a seek: a long may not reach it.
            fs::resize_file(path("B"), row.size_b - 1);
            std::FILE* b = std::fopen(path("B").c_str(), "ab");
            ASSERT_NE(b, nullptr);
            std::fputc(0x02, b);
            std::fclose(b);
        } else {
            fs::resize_file(path("B"), row.size_b);
        }
        put("PATCH.CFG", earlier_patch);
        const ProgramRun result = run({"A", "B"});
        EXPECT_EQ(result.out, maker_console_text(row.out));
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(patch(), row.patch);
    }
}

TEST_F(MakerTest, TheNullDeviceIsAnEmptyInput) {
    expect_completed(run({maker_null_device(), maker_null_device()}), "0");
    EXPECT_EQ(patch(), header(maker_null_device(), 0));
}

#if !defined(_WIN32)
// A new PATCH.CFG is made as any new file: 0666 less the umask.
TEST_F(MakerTest, ANewPatchFileHasTheModeTheUmaskLeaves) {
    if (maker_runs_in_dosbox())
        GTEST_SKIP() << "DOS has no mode bits";
    put("ORIG.BIN", worked_original);
    put("NEW.BIN", worked_new);
    for (mode_t mask : {mode_t{022}, mode_t{027}, mode_t{0}}) {
        SCOPED_TRACE(std::to_string(mask));
        fs::remove(path("PATCH.CFG"));
        const mode_t saved = umask(mask);
        const ProgramRun result = run({"ORIG.BIN", "NEW.BIN"});
        umask(saved);
        expect_completed(result, "2");
        struct stat status {};
        ASSERT_EQ(stat(path("PATCH.CFG").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask);
    }
}
#endif

#if defined(BRENVOLD_POSIX_PROGRAMS)
// A PATCH.CFG that is no ordinary file is refused at once and left as it
// is: a FIFO (whose open must not wait for a reader), with a reader too; a
// device, through a link or as a node made here (root alone may). A name
// that shows one is not even opened: a reader that is there first sees no
// writer come. Where the name showed nothing (the seam) and a FIFO is
// there by the open, what the open reached is refused. A link to an
// ordinary file, or to none, is followed as ever.
TEST_F(MakerTest, APatchFileThatIsNoOrdinaryFileIsRefusedAtOnce) {
    // Not built for DOS: DOS has no device by the name PATCH, and DOSBox opens a host's FIFO or link as a file.
    enum class Kind { fifo, device, ordinary };
    struct Row {
        const char* what;
        std::function<bool(const MakerTest&)> make;
        Kind kind;
        bool reader_first;
        RunExtras seam;
    };
    const auto fifo = [](const MakerTest& t) { return mkfifo(t.path("PATCH.CFG").c_str(), 0600) == 0; };
    RunExtras name_shows_nothing = read_seam("PATCH.CFG", 0, 0, "");
    name_shows_nothing.environment.push_back("BRENVOLD_SHIM_STAT=missing");
    const Row rows[] = {
        {"a FIFO", fifo, Kind::fifo, false, RunExtras{}},
        {"a FIFO with a reader", fifo, Kind::fifo, true, RunExtras{}},
        {"a FIFO by the open, with a reader", fifo, Kind::fifo, true, name_shows_nothing},
        {"a link to the null device",
         [](const MakerTest& t) { return make_symlink(null_device(), t.path("PATCH.CFG")); }, Kind::device, false,
         RunExtras{}},
        {"a device node",
         [](const MakerTest& t) { return mknod(t.path("PATCH.CFG").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         Kind::device, false, RunExtras{}},
        {"a link to an ordinary file",
         [](const MakerTest& t) {
             t.put("OUT.CFG", earlier_patch);
             return make_symlink("OUT.CFG", t.path("PATCH.CFG"));
         },
         Kind::ordinary, false, RunExtras{}},
        {"a link to nothing", [](const MakerTest& t) { return make_symlink("OUT.CFG", t.path("PATCH.CFG")); },
         Kind::ordinary, false, RunExtras{}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (!row.seam.environment.empty() && !has_read_seam())
            continue;
        fresh_dir();
        put("ORIG.BIN", worked_original);
        put("NEW.BIN", worked_new);
        if (!row.make(*this))
            continue;
        const int reader = row.reader_first ? open(path("PATCH.CFG").c_str(), O_RDONLY | O_NONBLOCK) : -1;
        ASSERT_EQ(reader >= 0, row.reader_first);
        // Should the open wait for a reader, be one after a while, so that
        // the test fails instead of hanging.
        std::atomic<bool> run_over{false}, had_to_read{false};
        std::thread rescuer([&] {
            int rescue = -1;
            for (int waited = 0; !run_over; ++waited) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (row.kind == Kind::fifo && waited == 500 && !row.reader_first) {
                    rescue = open(path("PATCH.CFG").c_str(), O_RDONLY | O_NONBLOCK);
                    had_to_read = rescue >= 0;
                }
            }
            if (rescue >= 0)
                close(rescue);
        });
        const ProgramRun result = run({"ORIG.BIN", "NEW.BIN"}, no_size_limit, row.seam);
        run_over = true;
        rescuer.join();
        EXPECT_FALSE(had_to_read) << "the open of the FIFO waited for a reader";
        if (row.kind == Kind::ordinary) {
            expect_completed(result, "2");
            EXPECT_EQ(read_file(path("OUT.CFG")), worked_patch);
            EXPECT_TRUE(fs::is_symlink(path("PATCH.CFG")));
            continue;
        }
        EXPECT_EQ(result.out, cannot_save);
        EXPECT_EQ(result.status, 255);
        const fs::file_type type = fs::status(path("PATCH.CFG")).type();
        EXPECT_EQ(type, row.kind == Kind::fifo ? fs::file_type::fifo : fs::file_type::character);
        if (reader >= 0) {
            unsigned char byte = 0;
            EXPECT_LE(read(reader, &byte, 1), 0) << "the FIFO was written";
#if defined(__linux__)
            // Linux reports a hang-up to a reader only once a writer has
            // come and gone.
            pollfd hung_up{reader, POLLIN, 0};
            EXPECT_EQ(poll(&hung_up, 1, 0) > 0 && (hung_up.revents & POLLHUP) != 0, row.seam.environment.size() > 0)
                << "whether a writer opened the FIFO";
#endif
            close(reader);
        }
    }
}
#endif

#if defined(BRENVOLD_POSIX_PROGRAMS)
// A pipe has no size to measure: the run stops before PATCH.CFG is made.
TEST_F(MakerTest, AnInputWithoutASizeCannotBeRead) {
    // Not built for DOS: DOS has no named pipes, and DOSBox would wait in its open of a host's FIFO.
    ASSERT_EQ(mkfifo(path("FIFO").c_str(), 0600), 0);
    put("ORIG.BIN", worked_original);
    // With a writer, too, the run stops: be one, should the open wait for it.
    std::atomic<bool> run_over{false};
    std::thread writer([&] {
        while (!run_over) {
            const int fd = open(path("FIFO").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const ProgramRun result = run({"FIFO", "ORIG.BIN"});
    run_over = true;
    writer.join();
    EXPECT_EQ(result.out, message_text("maker.read_original"));
    EXPECT_EQ(result.status, 255);
    EXPECT_FALSE(patch_exists());
}
// An input whose size is not what it reads: a FIFO (which has none, and
// whose open must not wait for a writer), a file under /proc that says 0,
// and a read cut short, by the seam, before and after the held entries.
// Only the first failure is reported, by the input's place, and PATCH.CFG
// is left empty, as it was made for this run.
TEST_F(MakerTest, AnInputThatCannotBeReadAsMeasuredStopsTheRun) {
    // Not built for DOS: DOS has no FIFOs or /proc, and the read seam is preloaded into a POSIX program.
    enum class Patch { earlier, empty };
    struct Row {
        const char* what;
        std::vector<std::string> args;
        RunExtras seam;
        std::string out;
        Patch patch;
    };
    const Row rows[] = {
        {"a FIFO as file 1", {"FIFO", "ORIG.BIN"}, RunExtras{}, message_text("maker.read_original"), Patch::earlier},
        {"a FIFO as file 2", {"ORIG.BIN", "FIFO"}, RunExtras{}, message_text("maker.read_new"), Patch::earlier},
        {"a /proc file as file 1",
         {"/proc/version", "EMPTY"},
         RunExtras{},
         message_text("maker.read_original"),
         Patch::earlier},
        {"a /proc file as file 2",
         {"EMPTY", "/proc/version"},
         RunExtras{},
         message_text("maker.read_new"),
         Patch::earlier},
        {"file 1 short in the counting pass",
         {"LARGE1", "LARGE2"},
         read_seam("LARGE1", 1000, 1, "short"),
         message_text("maker.read_original"),
         Patch::empty},
        {"file 2 short in the counting pass",
         {"LARGE1", "LARGE2"},
         read_seam("LARGE2", 1000, 1, "short"),
         message_text("maker.read_new"),
         Patch::empty},
        // Past the held entries, which are then in PATCH.CFG behind room
        // for the header: that is not left as a patch.
        {"file 1 short after the held entries",
         {"LARGE1", "LARGE2"},
         read_seam("LARGE1", large_size - 1, 1, "short"),
         message_text("maker.read_original"),
         Patch::empty},
        {"file 2 short after the held entries",
         {"LARGE1", "LARGE2"},
         read_seam("LARGE2", large_size - 1, 1, "short"),
         message_text("maker.read_new"),
         Patch::empty},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const bool needs_seam = row.patch != Patch::earlier;
        if ((needs_seam && !has_read_seam()) || (row.args[0] == "/proc/version" && !fs::exists(row.args[0])))
            continue;
        fresh_dir();
        put("ORIG.BIN", worked_original);
        put("EMPTY", {});
        put("LARGE1", large_original());
        put("LARGE2", large_new());
        put("PATCH.CFG", earlier_patch);
        ASSERT_EQ(mkfifo(path("FIFO").c_str(), 0600), 0);
        // Should the open wait for a writer, be one after a while, so that
        // the test fails instead of hanging.
        std::atomic<bool> run_over{false}, had_to_write{false};
        std::thread rescuer([&] {
            for (int waited = 0; !run_over; ++waited) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                const int fd = waited < 500 ? -1 : open(path("FIFO").c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    had_to_write = true;
                    close(fd);
                }
            }
        });
        const ProgramRun result = run(row.args, no_size_limit, row.seam);
        run_over = true;
        rescuer.join();
        EXPECT_FALSE(had_to_write) << "the open of the FIFO waited for a writer";
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.status, 255);
        const Bytes left = patch();
        switch (row.patch) {
        case Patch::earlier:
            EXPECT_EQ(left, earlier_patch);
            break;
        case Patch::empty:
            EXPECT_TRUE(left.empty());
            break;
        }
    }
}

// Inputs that change during the run, each way the seam can change them, on
// disk while they are read once: before the end of the held entries and
// after it, where the entries already go into PATCH.CFG; only the end of
// the run can tell. PATCH.CFG is left empty: its entries may hold bytes of
// neither version.
TEST_F(MakerTest, InputsThatChangeDuringTheRunAreReported) {
    SKIP_UNLESS(Need::read_seam);
    struct Row {
        const char* what;
        std::vector<std::string> args;
        RunExtras seam;
        std::string count_line;
    };
    const Row rows[] = {
        {"the new file rewritten while read once", {"ORIG.BIN", "NEW.BIN"}, read_seam("NEW.BIN", 1, 1, "rewrite"), "2"},
        {"the original rewritten while read once",
         {"ORIG.BIN", "NEW.BIN"},
         read_seam("ORIG.BIN", 3, 1, "rewrite"),
         "2"},
        {"the new file grown while read once", {"ORIG.BIN", "NEW.BIN"}, read_seam("NEW.BIN", 0, 1, "grow"), "2"},
        {"a held difference rewritten", {"LARGE1", "LARGE2"}, read_seam("LARGE2", 1000, 1, "rewrite"), "186a0"},
        {"a difference rewritten after the held ones",
         {"LARGE1", "LARGE2"},
         read_seam("LARGE2", past_held + 1000, 1, "rewrite"),
         "186a0"},
        {"a byte rewritten after the held ones, no difference before",
         {"LARGE1", "LARGE2"},
         read_seam("LARGE1", past_held + 1001, 1, "rewrite"),
         "186a0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fresh_dir();
        put("ORIG.BIN", worked_original);
        put("NEW.BIN", worked_new);
        put("LARGE1", large_original());
        put("LARGE2", large_new());
        for (const char* name : {"ORIG.BIN", "NEW.BIN", "LARGE1", "LARGE2"})
            backdate(path(name));
        const ProgramRun result = run(row.args, no_size_limit, row.seam);
        EXPECT_EQ(result.out,
                  message_text("maker.count", {{"COUNT", row.count_line}}) + message_text("maker.inputs_changed"));
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(read_file(path("PATCH.CFG")).size(), 0u);
    }
}
#endif

// A PATCH.CFG that cannot be emptied: a memory file sealed against
// shrinking, made here and inherited by the maker, which reaches it through
// the link /proc/self/fd/N.
TEST_F(MakerTest, APatchFileThatCannotBeEmptiedCannotBeSaved) {
    if (maker_runs_in_dosbox())
        GTEST_SKIP() << "DOS has no file that refuses a cut, and /proc/self/fd is DOSBox's own there";
#if !defined(__linux__)
    GTEST_SKIP() << "needs Linux's sealed memory files";
#else
    const int sealed = memfd_create("PATCH.CFG", MFD_ALLOW_SEALING);
    ASSERT_GE(sealed, 0);
    ASSERT_EQ(write(sealed, earlier_patch.data(), earlier_patch.size()), static_cast<ssize_t>(earlier_patch.size()));
    ASSERT_EQ(fcntl(sealed, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    ASSERT_TRUE(make_symlink("/proc/self/fd/" + std::to_string(sealed), path("PATCH.CFG")));
    put("ORIG.BIN", worked_original);
    put("NEW.BIN", worked_new);
    const ProgramRun result = run({"ORIG.BIN", "NEW.BIN"});
    EXPECT_EQ(result.out, cannot_save);
    EXPECT_EQ(result.status, 255);
    Bytes kept(64);
    kept.resize(static_cast<std::size_t>(pread(sealed, kept.data(), kept.size(), 0)));
    EXPECT_EQ(kept, earlier_patch);
    close(sealed);
#endif
}

// A PATCH.CFG that links into /proc: an ordinary file to look at, but a
// write there is a command to the kernel. This one would rename this test
// process; it is refused as a device is, and the name stays.
TEST_F(MakerTest, APatchFileOnAKernelInterfaceIsRefused) {
    if (maker_runs_in_dosbox())
        GTEST_SKIP() << "DOSBox opens a host's files itself";
#if !defined(__linux__) || defined(BRENVOLD_PORTABLE_POSIX)
    GTEST_SKIP() << "needs Linux's /proc and its file system types (statfs)";
#else
    char name[16] = {}, left[16] = {};
    ASSERT_EQ(prctl(PR_GET_NAME, name), 0);
    ASSERT_TRUE(make_symlink("/proc/" + std::to_string(getpid()) + "/comm", path("PATCH.CFG")));
    put("ORIG.BIN", worked_original);
    put("NEW.BIN", worked_new);
    const ProgramRun result = run({"ORIG.BIN", "NEW.BIN"});
    EXPECT_EQ(result.out, cannot_save);
    EXPECT_EQ(result.status, 255);
    ASSERT_EQ(prctl(PR_GET_NAME, left), 0);
    EXPECT_STREQ(left, name);
#endif
}

// Two fresh tmpfs mounts number their files alike: PATCH.CFG, the first
// file in one, and an input, the first in the other, have the same inode
// number on different devices. They are different files, and the run goes
// ahead. The mounts are made in a mount namespace of this test process's
// own, which needs root; nothing outside the process sees them.
TEST_F(MakerTest, APatchFileOnAnotherDeviceWithAnInputsInodeNumberIsWritten) {
    if (maker_runs_in_dosbox())
        GTEST_SKIP() << "DOS has no inode numbers, and the run's drive C: cannot reach a folder beside it";
#if !defined(__linux__)
    GTEST_SKIP() << "needs Linux's mount namespaces";
#else
    if (unshare(CLONE_NEWNS) != 0)
        SKIP_OR_FAIL_IN_CI("no mount namespace of its own for this user (it needs root)");
    // Private, so that the mounts below reach no other namespace. That takes
    // a mount point at "/"; a plain chroot has none.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        if (errno == EINVAL)
            GTEST_SKIP() << "/ is no mount point here (a chroot?), so mounts made here could not be kept private";
        FAIL() << "cannot make the mounts under / private: " << std::strerror(errno);
    }
    struct Mounts {
        std::vector<std::string> points;
        ~Mounts() {
            for (const std::string& point : points)
                umount2(point.c_str(), MNT_DETACH);
        }
    } mounts;
    for (const char* name : {"HERE", "THERE"}) {
        fs::create_directory(path(name));
        ASSERT_EQ(mount("brenvold-test", path(name).c_str(), "tmpfs", 0, nullptr), 0) << name;
        mounts.points.push_back(path(name));
    }
    put("HERE/PATCH.CFG", earlier_patch);
    put("THERE/ORIG.BIN", worked_original);
    put("NEW.BIN", worked_new);
    struct stat patch_status, input_status;
    ASSERT_EQ(stat(path("HERE/PATCH.CFG").c_str(), &patch_status), 0);
    ASSERT_EQ(stat(path("THERE/ORIG.BIN").c_str(), &input_status), 0);
    ASSERT_EQ(patch_status.st_ino, input_status.st_ino);
    ASSERT_NE(patch_status.st_dev, input_status.st_dev);

    const ProgramRun result = run_maker(path("HERE"), {"../THERE/ORIG.BIN", "../NEW.BIN"});
    EXPECT_EQ(result.err, "");
    expect_completed(result, "2");
    Bytes expected = header("../THERE/ORIG.BIN", 2);
    expected.insert(expected.end(), worked_patch.begin() + 15, worked_patch.end());
    EXPECT_EQ(read_file(path("HERE/PATCH.CFG")), expected);
    EXPECT_EQ(read_file(path("THERE/ORIG.BIN")), worked_original);
#endif
}

TEST_F(MakerTest, ADeviceWithoutEndGivesABoundedScan) {
    if (maker_runs_in_dosbox())
        GTEST_SKIP() << "DOS has no endless device to read but CON, which waits for the keyboard";
    if (!fs::exists("/dev/zero"))
        GTEST_SKIP() << "no /dev/zero here";
    expect_completed(run({"/dev/zero", "/dev/zero"}), "0");
    EXPECT_EQ(patch(), header("/dev/zero", 0));
}

#if defined(BRENVOLD_DOSBOX)
// What only DOS shows: its ways of naming a file, its read-only attribute,
// its text-mode line ends, a full disk through DOSBox's write cache.

// On a disk image whose last cluster is taken, DOSBox's FAT driver takes a
// write as done and stores it nowhere (the directory entry gets its size
// and no clusters); with a cluster free, a write that does not fit comes
// out short, as on DOS. Either way the run ends with the full disk, never
// "Finished", and the image stays whole (dos/dosbox_run.sh checks it);
// with just the room, it completes.
TEST_F(MakerTest, AFullDiskImageIsNeverReportedAsFinished) {
    if (dos_disk().empty())
        GTEST_SKIP() << "the disk is made full on the disk images only (dos.fat12.*, dos.fat16.*)";
    // 1,000 differences in random bytes: a patch of 6,015 bytes, a few
    // clusters on either image.
    const Bytes original = random_bytes(20000, 32);
    Bytes modified = original;
    Bytes full = header("ORIG.BIN", 1000);
    for (std::uint32_t i = 0; i < 1000; ++i) {
        modified[i * 20] = static_cast<unsigned char>(~modified[i * 20]);
        const Bytes e = entry(i * 20, modified[i * 20]);
        full.insert(full.end(), e.begin(), e.end());
    }
    const std::int64_t cluster = dos_cluster_size();
    const std::int64_t room = (static_cast<std::int64_t>(full.size()) + cluster - 1) / cluster * cluster;
    struct Case {
        const char* what;
        std::int64_t free;
        bool earlier;  // an earlier PATCH.CFG, whose cluster the run frees
    };
    const Case cases[] = {
        {"no cluster free", 0, false},        {"no cluster free, an earlier patch", 0, true},
        {"one cluster free", cluster, false}, {"one cluster short", room - cluster, false},
        {"just the room", room, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_dir();
        put("ORIG.BIN", original);
        put("NEW.BIN", modified);
        if (c.earlier)
            put("PATCH.CFG", earlier_patch);
        RunExtras full_disk;
        full_disk.dos_free = c.free;
        const ProgramRun result = run({"ORIG.BIN", "NEW.BIN"}, no_size_limit, full_disk);
        EXPECT_EQ(read_file(path("ORIG.BIN")), original);
        EXPECT_EQ(read_file(path("NEW.BIN")), modified);
        if (c.free == room) {
            expect_completed(result, "3e8");
            EXPECT_TRUE(patch() == full);
            continue;
        }
        EXPECT_EQ(result.out, maker_console_text(message_text("maker.count", {{"COUNT", "3e8"}}) +
                                                 message_text("maker.write_failed")));
        EXPECT_EQ(result.status, 255);
        // What reached the disk, if anything, is the start of the patch.
        const Bytes made = patch();
        EXPECT_LT(made.size(), full.size());
        EXPECT_TRUE(made == Bytes(full.begin(), full.begin() + std::min(made.size(), full.size())));
    }
}

// Standard output into another file, while PATCH.CFG is missing or holds
// an earlier patch, is not taken for PATCH.CFG, on C: or through a second
// drive letter.
TEST_F(MakerTest, MessagesIntoAnotherFileAreNotRefused) {
    put("ORIG.BIN", worked_original);
    put("NEW.BIN", worked_new);
    for (const std::string drive : {"", "S"})
        for (bool earlier : {false, true}) {
            SCOPED_TRACE((earlier ? "an earlier PATCH.CFG" : "no PATCH.CFG") +
                         std::string(drive.empty() ? "" : ", S:"));
            std::remove(path("PATCH.CFG").c_str());
            if (earlier)
                put("PATCH.CFG", earlier_patch);
            put("LOG.TXT", {});
            RunExtras into_log;
            into_log.output_file = path("LOG.TXT");
            if (!drive.empty()) {
                into_log.dos_drives = {drive + "=."};
                into_log.output_drive = drive;
            }
            EXPECT_EQ(run({"ORIG.BIN", "NEW.BIN"}, no_size_limit, into_log).status, 0);
            EXPECT_EQ(patch(), worked_patch);
            const Bytes log = read_file(path("LOG.TXT"));
            EXPECT_EQ(std::string(log.begin(), log.end()),
                      maker_console_text(message_text("maker.count", {{"COUNT", "2"}}) + finished));
        }
}

// The name field holds the first argument as typed, drive and all.
TEST_F(MakerTest, TheNameFieldHoldsADosPathAsTyped) {
    fs::create_directory(path("WORK"));
    put("WORK/ORIG.BIN", worked_original);
    put("NEW.BIN", worked_new);
    struct Case {
        std::string name;
        Bytes field;
    };
    const Case cases[] = {
        {"C:\\WORK\\ORIG.BIN", {0x43, 0x3A, 0x5C, 0x57, 0x4F, 0x52, 0x4B, 0x5C, 0x4F, 0x52, 0x49, 0x47, 0x2E}},
        {"\\WORK\\ORIG.BIN", {'\\', 'W', 'O', 'R', 'K', '\\', 'O', 'R', 'I', 'G', '.', 'B', 'I'}},
        {"c:work\\orig.bin", {'c', ':', 'w', 'o', 'r', 'k', '\\', 'o', 'r', 'i', 'g', '.', 'b'}},
        {"C:NEW.BIN", {'C', ':', 'N', 'E', 'W', '.', 'B', 'I', 'N', 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // C:NEW.BIN against itself: the header alone.
        const bool same = c.name == "C:NEW.BIN";
        expect_completed(run({c.name, "NEW.BIN"}), same ? "0" : "2");
        const Bytes file = patch();
        ASSERT_EQ(file.size(), same ? 15u : worked_patch.size());
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 13), c.field);
    }
}

// Every line end as CR LF, byte for byte, on each kind of line.
TEST_F(MakerTest, StandardOutputIsDosText) {
    put("ORIG.BIN", worked_original);
    put("NEW.BIN", worked_new);
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    const Case cases[] = {
        {{}, with_crlf(usage_line), 0},
        {{"ORIG.BIN", "MISSING"}, with_crlf(message_text("maker.open_new")), 255},
        {{"ORIG.BIN", "NEW.BIN"}, with_crlf(message_text("maker.count", {{"COUNT", "2"}}) + finished), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        const ProgramRun result = run(c.args);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.status, c.status);
    }
}

// DOS refuses every open for writing of a read-only file, so the inputs
// must be opened for reading alone.
TEST_F(MakerTest, ReadOnlyInputsAreRead) {
    put("ORIG.BIN", worked_original);
    put("NEW.BIN", worked_new);
    for (const char* name : {"ORIG.BIN", "NEW.BIN"})
        fs::permissions(path(name), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    ASSERT_FALSE(maker_may_write(path("ORIG.BIN")));
    expect_completed(run({"ORIG.BIN", "NEW.BIN"}), "2");
    EXPECT_EQ(patch(), worked_patch);
}

// The test build's seam makes one write of PATCH.CFG fail (F) or come out
// short, as on a full disk (S), or its close fail: the run fails, never
// "Finished". Write 1 is the count line; a small patch goes out whole at
// the flush before the close (2), a larger one as its buffered header (2)
// and its entries written at once (3). The close of an earlier PATCH.CFG
// is the run's third, after the two of emptying it; it fails once made
// (L), so that the size on the disk is whole and only the close tells.
TEST_F(MakerTest, AFailedOrShortWriteOfThePatchFileIsNeverFinished) {
    std::mt19937 random(11);
    Bytes original(3000), modified;
    for (unsigned char& byte : original)
        byte = static_cast<unsigned char>(random());
    modified = original;
    for (std::size_t i = 0; i < modified.size(); i += 5)
        modified[i] = static_cast<unsigned char>(~modified[i]);
    put("LARGE1", original);
    put("LARGE2", modified);
    put("ORIG.BIN", worked_original);
    put("NEW.BIN", worked_new);
    struct Row {
        std::vector<std::string> args;
        const char* seam;
        const char* count;
    };
    const Row rows[] = {
        {{"ORIG.BIN", "NEW.BIN"}, "40:2:F", "2"}, {{"ORIG.BIN", "NEW.BIN"}, "40:2:S", "2"},
        {{"LARGE1", "LARGE2"}, "40:2:F", "258"},  {{"LARGE1", "LARGE2"}, "40:2:S", "258"},
        {{"LARGE1", "LARGE2"}, "40:3:F", "258"},  {{"LARGE1", "LARGE2"}, "40:3:S", "258"},
        {{"ORIG.BIN", "NEW.BIN"}, "3E:3:L", "2"}, {{"LARGE1", "LARGE2"}, "3E:3:L", "258"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.seam);
        put("PATCH.CFG", earlier_patch);
        RunExtras seam;
        seam.dos_seam = row.seam;
        const ProgramRun result = run(row.args, no_size_limit, seam);
        EXPECT_EQ(result.out, maker_console_text(message_text("maker.count", {{"COUNT", row.count}}) +
                                                 message_text("maker.write_failed")));
        EXPECT_EQ(result.status, 255);
    }
}

// The inputs' names are no proof through a second drive letter, so a file
// whose last name, size, date, time and attributes all match PATCH.CFG's is
// taken for it; one that differs in any of them alone is not. DOSBox shows
// no read-only attribute of a host file: the test build's seam adds it to
// the entry found for ORIGINAL as PATCH.CFG is checked against it (the
// sixth search of the run: each input's is searched for once to compare
// it with standard output, once as it is measured, then PATCH.CFG).
TEST_F(MakerTest, ALookAlikeOfThePatchFileMatchesItsDateTimeAndAttributes) {
    const time_t noon = 800020000;  // 1995-05-09, 11:06 UTC: an hour either way keeps the date
    struct Row {
        const char* differs;
        time_t original_time;
        const char* seam;
        bool taken;
    };
    const Row rows[] = {
        {"in nothing", noon, "", true},
        {"in the date", noon - 86400, "", false},
        {"in the time", noon - 3600, "", false},
        {"in the attributes", noon, "4E:6:R", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.differs);
        fresh_dir();
        std::mt19937 random(row.original_time);
        Bytes earlier(27), modified(27);
        for (unsigned char& byte : earlier)
            byte = static_cast<unsigned char>(random());
        for (unsigned char& byte : modified)
            byte = static_cast<unsigned char>(random());
        fs::create_directory(path("SUB"));
        put("PATCH.CFG", earlier);
        put("SUB/PATCH.CFG", earlier);
        put("NEW.BIN", modified);
        const timeval patch_time[2] = {{noon, 0}, {noon, 0}};
        const timeval original_time[2] = {{row.original_time, 0}, {row.original_time, 0}};
        ASSERT_EQ(utimes(path("PATCH.CFG").c_str(), patch_time), 0);
        ASSERT_EQ(utimes(path("SUB/PATCH.CFG").c_str(), original_time), 0);
        RunExtras seam;
        seam.dos_seam = row.seam;
        const ProgramRun result = run({"SUB\\PATCH.CFG", "NEW.BIN"}, no_size_limit, seam);
        if (row.taken) {
            EXPECT_EQ(result.out, maker_console_text(cannot_save));
            EXPECT_EQ(result.status, 255);
            EXPECT_EQ(patch(), earlier);
        } else {
            std::size_t count = 0;
            for (std::size_t i = 0; i < earlier.size(); ++i)
                count += earlier[i] != modified[i];
            char count_line[8];
            std::snprintf(count_line, sizeof count_line, "%zx", count);
            expect_completed(result, count_line);
        }
    }
}

// What is printed reaches DOS at once, not at the exit: a break that ends
// the run at the close of PATCH.CFG (the run's third close: emptying the
// earlier PATCH.CFG closes it and its fresh create first), after the count
// line, leaves that line printed.
TEST_F(MakerTest, TheCountLineIsOutBeforeARunIsCut) {
    put("ORIG.BIN", worked_original);
    put("NEW.BIN", worked_new);
    put("PATCH.CFG", earlier_patch);
    RunExtras seam;
    seam.dos_seam = "3E:3:B";
    const ProgramRun result = run({"ORIG.BIN", "NEW.BIN"}, no_size_limit, seam);
    EXPECT_EQ(result.out, maker_console_text("2\n"));
    EXPECT_EQ(result.status, 255);
}

// Each way out of the maker prints a line that README.TXT gives as printed,
// in its table of them or as the closing line of a completed run.
TEST_F(MakerTest, TheReadmesLinesAreThoseTheMakerPrints) {
    const Bytes readme = read_file(BRENVOLD_SOURCE_DIR "/packaging/dos/README.TXT");
    const std::string text(readme.begin(), readme.end());
    // Its indented lines up to the first paragraph after the table, each
    // without the note two blanks after it.
    std::vector<std::string> given;
    const std::size_t section = text.find("Making a patch"), table_end = text.find("PATCH.CFG is never one of");
    ASSERT_LT(section, table_end);
    for (std::size_t start = section, end; start < table_end; start = end + 1) {
        end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        if (line.rfind("    ", 0) != 0)
            continue;
        line.erase(0, line.find_first_not_of(' '));
        line = line.substr(0, line.find("  "));
        given.push_back(line.substr(0, line.find_last_not_of(" \r") + 1));
    }
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::function<void(const MakerTest&)> setup;
        std::int64_t limit;
    };
    const auto pair = [](const MakerTest& t) {
        t.put("ORIG.BIN", worked_original);
        t.put("NEW.BIN", worked_new);
    };
    const Case cases[] = {
        {"completed", {"ORIG.BIN", "NEW.BIN"}, pair, no_size_limit},
        {"usage", {"ORIG.BIN"}, pair, no_size_limit},
        {"a missing file 1", {"MISSING", "NEW.BIN"}, pair, no_size_limit},
        {"sizes differ",
         {"ORIG.BIN", "LONGER"},
         [pair](const MakerTest& t) {
             pair(t);
             t.put("LONGER", Bytes(5, 0x41));
         },
         no_size_limit},
        {"too large",
         {"A", "B"},
         [](const MakerTest& t) {
             t.put("A", {});
             t.put("B", {});
             fs::resize_file(t.path("A"), (std::uint64_t{1} << 31) + 1);
             fs::resize_file(t.path("B"), (std::uint64_t{1} << 31) + 1);
         },
         no_size_limit},
        {"PATCH.CFG a directory",
         {"ORIG.BIN", "NEW.BIN"},
         [pair](const MakerTest& t) {
             pair(t);
             fs::create_directory(t.path("PATCH.CFG"));
         },
         no_size_limit},
        {"a full disk",
         {"A", "B"},
         [](const MakerTest& t) {
             t.put("A", Bytes(40000, 0x00));
             t.put("B", Bytes(40000, 0x11));
         },
         16384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_dir();
        c.setup(*this);
        const ProgramRun result = run(c.args, c.limit);
        // The last line, without its tab and trailing blank.
        std::string last = result.out.substr(0, result.out.find_last_not_of("\r\n") + 1);
        last = last.substr(last.find_last_of('\n') + 1);
        last = last.substr(last.find_first_not_of('\t'));
        last = last.substr(0, last.find_last_not_of(' ') + 1);
        EXPECT_NE(std::find(given.begin(), given.end(), last), given.end()) << last << ": not in README.TXT";
    }
}
#endif

}  // namespace
