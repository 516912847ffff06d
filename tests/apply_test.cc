// End to end: the built brenvold-apply, run in a fresh directory per case,
// with its exact standard output and exit status, and every file in the
// directory checked afterwards: NEW written whole or left as it was,
// ORIGINAL and the patch file untouched, and no temporary file left.
// Patches come from the built brenvold where a real one is wanted.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "patch_apply.h"
#include "patch_reader.h"
#include "test_dir.h"

namespace fs = std::filesystem;

namespace {

// The size of the applier's blocks, which the round trips straddle.
constexpr std::size_t block = apply_block_size;

const std::string usage_text =
    "\n\tUsage:BRENVOLD-APPLY <originalfile> <newfile> [<patchfile>]\n"
    "\t      BRENVOLD-APPLY --check <originalfile> [<patchfile>]\n"
    "\t      BRENVOLD-APPLY --list [<patchfile>]\n";

std::string finished(const std::string& modified, std::size_t changed, const std::string& original) {
    return "\tFinished, " + modified + " written: " + std::to_string(changed) + " bytes of " + original +
           " changed.\n";
}

std::string fits(const std::string& patch, const std::string& original, std::size_t changed) {
    return "\tPatch file " + patch + " fits " + original + ": " + std::to_string(changed) + " bytes to change.\n";
}

const Bytes earlier_new{'e', 'a', 'r', 'l', 'i', 'e', 'r'};

class ApplyTest : public TestDir {
public:
    void put(const std::string& name, const Bytes& bytes) const { write_file(path(name), bytes); }
    Bytes get(const std::string& name) const { return read_file(path(name)); }

    // The worked pair, its patch as PATCH.CFG and an earlier NEW.
    void put_worked() const {
        put("ORIG.BIN", worked_original);
        put("PATCH.CFG", worked_patch);
        put("NEW.BIN", earlier_new);
    }

    ProgramRun apply(const std::vector<std::string>& args, std::int64_t limit = no_size_limit) const {
        ProgramRun result = run_program(BRENVOLD_APPLY_EXE, dir, args, limit);
        EXPECT_EQ(result.err, "") << "nothing goes to standard error";
        return result;
    }

    void make_patch(const std::string& original, const std::string& modified) const {
        ASSERT_EQ(run_maker(dir, {original, modified}).status, 0);
    }

    // Every file in the directory, by name, with its contents: a stray
    // temporary file shows up here, as does any change.
    std::map<std::string, Bytes> files() const {
        std::map<std::string, Bytes> found;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
            if (!e.is_directory())
                found[fs::relative(e.path(), dir).generic_string()] = read_file(e.path().string());
        return found;
    }

    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const fs::directory_entry& e : fs::directory_iterator(dir))
            found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    void expect_output(const ProgramRun& result, const std::string& out, int status) const {
        EXPECT_EQ(result.out, console_text(out));
        EXPECT_EQ(result.status, status);
    }
};

TEST_F(ApplyTest, UsageHelpVersionAndOptions) {
    struct Row {
        std::vector<std::string> args;
        std::string out;  // the start of standard output
        int status;
    };
    const Row rows[] = {
        {{}, usage_text, 0},
        {{"ORIG.BIN"}, usage_text, 0},
        {{"--check"}, usage_text, 0},
        {{"--help"}, usage_text + "\nWrites <newfile>: <originalfile> with the patch applied.\n", 0},
        {{"--version"}, "brenvold-apply " BRENVOLD_VERSION "\n", 0},
        {{"--frobnicate", "ORIG.BIN"}, error_line("Unknown option --frobnicate (a file of that name: ./--frobnicate)"),
         255},
        {{"ORIG.BIN", "--check"}, error_line("Options come first: --check (a file of that name: ./--check)"), 255},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.empty() ? "no argument" : row.args[0]);
        fresh_dir();
        put_worked();
        const auto before = files();
        const ProgramRun result = apply(row.args);
        EXPECT_EQ(result.out.substr(0, console_text(row.out).size()), console_text(row.out));
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(files(), before);
    }
}

// Each bad patch file, or missing file, is refused by every mode with its
// message and status 255, and leaves every file as it was.
TEST_F(ApplyTest, BadPatchFilesAreRefusedAndNothingIsWritten) {
    struct Row {
        const char* what;
        Bytes patch;
        std::string message;  // for apply and --check
        bool in_list;         // --list refuses it with the same message
    };
    const std::string p = "Patch file PATCH.CFG";
    const Row rows[] = {
        {"an empty file", {}, "PATCH.CFG is not a patch file: 0 bytes, fewer than a header's 15", true},
        {"fourteen bytes", Bytes(worked_patch.begin(), worked_patch.begin() + 14),
         "PATCH.CFG is not a patch file: 14 bytes, fewer than a header's 15", true},
        {"a header and a byte", Bytes(worked_patch.begin(), worked_patch.begin() + 16),
         p + " is cut short: 16 bytes, not 15 and 6 for each entry", true},
        {"cut within the last entry", Bytes(worked_patch.begin(), worked_patch.end() - 1),
         p + " is cut short: 26 bytes, not 15 and 6 for each entry", true},
        {"cut at an entry's end", Bytes(worked_patch.begin(), worked_patch.end() - 6),
         p + " is cut short or damaged: it holds 1 entries, its header counts 2", true},
        {"an entry more than counted", patch_of(1, {entry(1, 0x58), entry(3, 0x59)}),
         p + " is cut short or damaged: it holds 2 entries, its header counts 1", true},
        {"a run length of 0", patch_of(2, {entry(1, 0x58), entry(3, 0x59, 0)}),
         p + ", entry 2 at offset 0x3: run length 0, not 1", true},
        {"a run length of 2", patch_of(1, {entry(1, 0x58, 2)}), p + ", entry 1 at offset 0x1: run length 2, not 1",
         true},
        {"a negative offset", patch_of(2, {entry(1, 0x58), entry(0x80000000u, 0x59)}),
         p + ", entry 2: offset 0x80000000 is negative", true},
        {"offset -1", patch_of(1, {entry(0xFFFFFFFFu, 0x59)}), p + ", entry 1: offset 0xffffffff is negative", true},
        {"a repeated offset", patch_of(2, {entry(1, 0x58), entry(1, 0x59)}),
         p + ", entry 2: offset 0x1 repeats the entry before", true},
        {"offsets out of order", patch_of(2, {entry(3, 0x59), entry(1, 0x58)}),
         p + ", entry 2: offset 0x1 comes after 0x3", true},
        {"an offset at the original's size", patch_of(2, {entry(1, 0x58), entry(4, 0x59)}),
         p + ", entry 2: offset 0x4 is past the end of ORIG.BIN (4 bytes)", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fresh_dir();
        put_worked();
        put("PATCH.CFG", row.patch);
        const auto before = files();
        expect_output(apply({"ORIG.BIN", "NEW.BIN"}), error_line(row.message), 255);
        EXPECT_EQ(files(), before);
        expect_output(apply({"--check", "ORIG.BIN"}), error_line(row.message), 255);
        // A patch file named on the command line is named in the message.
        put("OTHER.CFG", row.patch);
        std::string other = row.message;
        other.replace(other.find("PATCH.CFG"), 9, "OTHER.CFG");
        expect_output(apply({"ORIG.BIN", "NEW.BIN", "OTHER.CFG"}), error_line(other), 255);
        if (row.in_list) {
            expect_output(apply({"--list"}), error_line(row.message), 255);
        } else {
            const ProgramRun listed = apply({"--list"});
            EXPECT_EQ(listed.status, 0);
        }
        std::remove(path("OTHER.CFG").c_str());
        EXPECT_EQ(files(), before);
    }
}

TEST_F(ApplyTest, MissingFilesAndDirectoriesAreRefused) {
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::string message;
    };
    const Row rows[] = {
        {"no patch file", {"ORIG.BIN", "NEW.BIN", "MISSING.CFG"}, "Cannot open patch file MISSING.CFG"},
        {"a directory as patch file", {"ORIG.BIN", "NEW.BIN", "DIR"}, "Cannot open patch file DIR"},
        {"no patch file to list", {"--list", "MISSING.CFG"}, "Cannot open patch file MISSING.CFG"},
        {"no original", {"MISSING", "NEW.BIN"}, "Cannot open original file MISSING"},
        {"a directory as original", {"DIR", "NEW.BIN"}, "Cannot open original file DIR"},
        {"no original to check", {"--check", "MISSING"}, "Cannot open original file MISSING"},
        {"NEW in a missing directory", {"ORIG.BIN", "NOWHERE/NEW.BIN"},
         "Cannot create a temporary file beside NOWHERE/NEW.BIN"},
        {"NEW a directory", {"ORIG.BIN", "DIR"}, "Cannot replace DIR; it is left as it was"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fresh_dir();
        put_worked();
        fs::create_directory(path("DIR"));
        const auto before = files();
        expect_output(apply(row.args), error_line(row.message), 255);
        EXPECT_EQ(files(), before);
        EXPECT_TRUE(fs::is_directory(path("DIR")));
    }
}

// A file under /proc says 0 bytes and holds more: as the patch file or as
// the original, it cannot be read as measured.
TEST_F(ApplyTest, AnInputThatHoldsMoreThanItsSizeIsRefused) {
    if (!fs::exists("/proc/version"))
        GTEST_SKIP() << "no /proc here";
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::string message;
    };
    const Row rows[] = {
        {"the patch file", {"ORIG.BIN", "NEW.BIN", "/proc/version"}, "Cannot read patch file /proc/version"},
        {"the patch file to list", {"--list", "/proc/version"}, "Cannot read patch file /proc/version"},
        {"the original", {"/proc/version", "NEW.BIN"}, "Cannot read original file /proc/version"},
    };
    put_worked();
    const auto before = files();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        expect_output(apply(row.args), error_line(row.message), 255);
        EXPECT_EQ(files(), before);
    }
}

// Patches made by brenvold, applied: NEW is the modified file, --check
// says the patch fits the original and is applied to the modified file.
TEST_F(ApplyTest, RoundTripsGiveBackTheModifiedFile) {
    struct Case {
        std::size_t size;
        unsigned seed;
        unsigned density;  // about one byte in this many differs
    };
    const Case cases[] = {
        {0, 1, 1},           {1, 2, 1},           {2, 3, 2},
        {block - 1, 4, 64},  {block, 5, 4096},    {block + 1, 6, 3},
        {2 * block + 7, 7, 1 << 16}, {3 * block / 2, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", seed " + std::to_string(c.seed));
        fresh_dir();
        std::mt19937 generator(c.seed);
        Bytes original(c.size);
        for (unsigned char& byte : original)
            byte = static_cast<unsigned char>(generator());
        Bytes modified = original;
        // The first and last bytes, and both sides of every block boundary.
        for (std::size_t at : {std::size_t{0}, c.size - 1, block - 1, block, 2 * block - 1, 2 * block})
            if (at < c.size)
                modified[at] ^= 0x80;
        for (std::size_t i = 0; i < c.size; ++i)
            if (generator() % c.density == 0)
                modified[i] = static_cast<unsigned char>(modified[i] + 1 + generator() % 255);
        std::size_t changed = 0;
        for (std::size_t i = 0; i < c.size; ++i)
            changed += original[i] != modified[i];
        put("ORIG", original);
        put("MOD", modified);
        make_patch("ORIG", "MOD");
        expect_output(apply({"ORIG", "NEW"}), finished("NEW", changed, "ORIG"), 0);
        EXPECT_TRUE(get("NEW") == modified);
        EXPECT_TRUE(get("ORIG") == original);
        expect_output(apply({"--check", "ORIG"}), fits("PATCH.CFG", "ORIG", changed), 0);
        if (changed > 0)
            expect_output(apply({"--check", "MOD"}), "\tPatch file PATCH.CFG is already applied to MOD.\n", 1);
        EXPECT_EQ(files().size(), 4u) << "ORIG, MOD, PATCH.CFG and NEW alone";
    }
}

TEST_F(ApplyTest, AnAppliedPatchIsSaidSoAndNewIsACopy) {
    put_worked();
    put("MOD.BIN", worked_new);
    expect_output(apply({"MOD.BIN", "NEW.BIN"}),
                  "\tAlready applied: MOD.BIN holds every new byte of PATCH.CFG; NEW.BIN is a copy of it.\n", 0);
    EXPECT_EQ(get("NEW.BIN"), worked_new);
    expect_output(apply({"--check", "MOD.BIN"}), "\tPatch file PATCH.CFG is already applied to MOD.BIN.\n", 1);
}

TEST_F(ApplyTest, APatchWithoutEntriesFitsAnyFileAndCopiesIt) {
    put("ORIG.BIN", worked_original);
    put("PATCH.CFG", header("ORIG.BIN", 0));
    put("EMPTY", {});
    expect_output(apply({"ORIG.BIN", "NEW.BIN"}), finished("NEW.BIN", 0, "ORIG.BIN"), 0);
    EXPECT_EQ(get("NEW.BIN"), worked_original);
    expect_output(apply({"--check", "ORIG.BIN"}), fits("PATCH.CFG", "ORIG.BIN", 0), 0);
    expect_output(apply({"EMPTY", "NEW2"}), finished("NEW2", 0, "EMPTY"), 0);
    EXPECT_TRUE(file_exists(path("NEW2")));
    EXPECT_EQ(get("NEW2"), Bytes{});
}

// A file that holds some new bytes but not all is neither the original nor
// the patched file; found at the first block or only at the last, nothing
// is written.
TEST_F(ApplyTest, AFileThatIsNeitherIsRefusedWithTheCount) {
    const std::size_t size = 3 * block;
    Bytes original(size, 0x00), modified(size, 0x00);
    for (std::size_t at : {std::size_t{5}, block, size - 2, size - 1})
        modified[at] = 0x77;
    put("ORIG", original);
    put("MOD", modified);
    make_patch("ORIG", "MOD");
    struct Case {
        const char* what;
        std::vector<std::size_t> holding;
    };
    const Case cases[] = {
        {"the first offset holds", {5}},
        {"all but the last hold", {5, block, size - 2}},
        {"only the last holds", {size - 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes mixed = original;
        for (std::size_t at : c.holding)
            mixed[at] = 0x77;
        put("MIXED", mixed);
        put("NEW", earlier_new);
        const auto before = files();
        const std::string message = error_line("MIXED does not fit patch file PATCH.CFG: " +
                                               std::to_string(c.holding.size()) +
                                               " of its 4 offsets already hold their new byte");
        expect_output(apply({"MIXED", "NEW"}), message, 255);
        expect_output(apply({"--check", "MIXED"}), message, 255);
        expect_output(apply({"MIXED", "MIXED"}), message, 255);
        EXPECT_TRUE(files() == before);
    }
}

TEST_F(ApplyTest, InPlaceReplacesTheOriginalAndKeepsItsPermissions) {
    struct Case {
        const char* what;
        fs::perms perms;
    };
    const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write;
    const Case cases[] = {
        {"rw-r-----", rw | fs::perms::group_read},
        {"rwxr-xr-x", rw | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec},
        {"rw-------", rw},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_dir();
        put_worked();
        fs::permissions(path("ORIG.BIN"), c.perms);
        const fs::perms expected = fs::status(path("ORIG.BIN")).permissions();
        expect_output(apply({"ORIG.BIN", "ORIG.BIN"}), finished("ORIG.BIN", 2, "ORIG.BIN"), 0);
        EXPECT_EQ(get("ORIG.BIN"), worked_new);
        EXPECT_EQ(fs::status(path("ORIG.BIN")).permissions(), expected);
        // A second run finds it applied, and leaves it so.
        expect_output(apply({"ORIG.BIN", "ORIG.BIN"}),
                      "\tAlready applied: ORIG.BIN holds every new byte of PATCH.CFG; ORIG.BIN is a copy of it.\n",
                      0);
        EXPECT_EQ(get("ORIG.BIN"), worked_new);
        EXPECT_EQ(fs::status(path("ORIG.BIN")).permissions(), expected);
        EXPECT_EQ(files().size(), 3u);
    }
}

TEST_F(ApplyTest, NewIsWrittenInItsOwnDirectoryWithTheOriginalsPermissions) {
    put_worked();
    fs::create_directory(path("sub"));
    fs::permissions(path("ORIG.BIN"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
    const fs::perms expected = fs::status(path("ORIG.BIN")).permissions();
    expect_output(apply({"ORIG.BIN", "sub/NEW.BIN"}), finished("sub/NEW.BIN", 2, "ORIG.BIN"), 0);
    EXPECT_EQ(get("sub/NEW.BIN"), worked_new);
    EXPECT_EQ(fs::status(path("sub/NEW.BIN")).permissions(), expected);
    expect_output(apply({path("ORIG.BIN"), path("NEW.BIN")}), finished(path("NEW.BIN"), 2, path("ORIG.BIN")), 0);
    EXPECT_EQ(get("NEW.BIN"), worked_new);
    EXPECT_EQ(files().size(), 4u);
}

// However NEW and the patch file are the same file, it is refused.
struct AliasCase {
    const char* how;
    std::vector<std::string> args;  // "@" stands for the directory
    std::function<void(const ApplyTest&)> setup;
};

void expect_each_refused(ApplyTest& t, const std::vector<AliasCase>& cases) {
    for (const AliasCase& c : cases) {
        SCOPED_TRACE(c.how);
        t.fresh_dir();
        t.put_worked();
        fs::create_directory(t.path("sub"));
        c.setup(t);
        std::vector<std::string> args = c.args;
        for (std::string& arg : args)
            if (arg[0] == '@')
                arg = t.dir + arg.substr(1);
        const auto before = t.files();
        const ProgramRun result = t.apply(args);
        const std::string patch = args.size() > 2 ? args[2] : "PATCH.CFG";
        t.expect_output(result, error_line("The new file " + args[1] + " is the patch file " + patch + "; name another"),
                        255);
        EXPECT_TRUE(t.files() == before);
        EXPECT_EQ(t.get("PATCH.CFG"), worked_patch);
    }
}

void no_setup(const ApplyTest&) {}

TEST_F(ApplyTest, NewIsNeverThePatchFile) {
    expect_each_refused(*this, {
        {"by name", {"ORIG.BIN", "PATCH.CFG"}, no_setup},
        {"by name, the patch file named", {"ORIG.BIN", "P.CFG", "P.CFG"},
         [](const ApplyTest& t) { t.put("P.CFG", worked_patch); }},
        {"through a relative path", {"ORIG.BIN", "sub/../PATCH.CFG"}, no_setup},
        {"through an absolute path", {"ORIG.BIN", "@/PATCH.CFG"}, no_setup},
        {"the patch file through a path", {"ORIG.BIN", "PATCH.CFG", "./sub/../PATCH.CFG"}, no_setup},
        {"through a hard link", {"ORIG.BIN", "LINK"},
         [](const ApplyTest& t) { fs::create_hard_link(t.path("PATCH.CFG"), t.path("LINK")); }},
    });
}

TEST_F(ApplyTest, NewIsNeverThePatchFileThroughASymbolicLink) {
    if (!make_symlink("ORIG.BIN", path("PROBE")))
        GTEST_SKIP() << "symbolic links cannot be made here";
    expect_each_refused(*this, {
        {"NEW a link to the patch file", {"ORIG.BIN", "LINK"},
         [](const ApplyTest& t) { ASSERT_TRUE(make_symlink("PATCH.CFG", t.path("LINK"))); }},
        {"the patch file a link to NEW", {"ORIG.BIN", "NEW.BIN", "LINK.CFG"},
         [](const ApplyTest& t) {
             t.put("NEW.BIN", worked_patch);
             ASSERT_TRUE(make_symlink("NEW.BIN", t.path("LINK.CFG")));
         }},
    });
}

// The disk fills while NEW is written: at its first byte, within the first
// block, and after it. The earlier NEW stays, and no temporary file.
TEST_F(ApplyTest, AFullDiskLeavesTheEarlierNewAndNoTemporaryFile) {
    if (!can_limit_file_size())
        GTEST_SKIP() << "no file size limit to stand in for a full disk";
    const std::size_t size = 2 * block + 100;
    Bytes original(size, 0x11), modified(size, 0x11);
    modified[7] = 0x22;
    modified[size - 1] = 0x33;
    put("ORIG", original);
    put("MOD", modified);
    make_patch("ORIG", "MOD");
    put("NEW", earlier_new);
    const auto before = files();
    for (std::int64_t limit : {std::int64_t{0}, std::int64_t{1000}, std::int64_t{block + 1},
                               static_cast<std::int64_t>(size - 1)}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        expect_output(apply({"ORIG", "NEW"}, limit),
                      error_line("Cannot write NEW (is the disk full?); it is left as it was"), 255);
        EXPECT_TRUE(files() == before);
    }
    expect_output(apply({"ORIG", "NEW"}, static_cast<std::int64_t>(size)), finished("NEW", 2, "ORIG"), 0);
    EXPECT_TRUE(get("NEW") == modified);
}

// A patch file that its maker holds locked is being written: refused.
TEST_F(ApplyTest, APatchFileBeingWrittenIsRefused) {
    put_worked();
    const auto before = files();
    {
        HeldLock lock(path("PATCH.CFG"));
        ASSERT_TRUE(lock.held());
        const std::string message =
            error_line("Patch file PATCH.CFG is being written; try again when it is done");
        expect_output(apply({"ORIG.BIN", "NEW.BIN"}), message, 255);
        expect_output(apply({"--check", "ORIG.BIN"}), message, 255);
        expect_output(apply({"--list"}), message, 255);
    }
    EXPECT_TRUE(files() == before);
    // Another reader does not stand in the way.
    std::FILE* reader = std::fopen(path("PATCH.CFG").c_str(), "rb");
    ASSERT_NE(reader, nullptr);
#if !defined(_WIN32)
    ASSERT_EQ(flock(fileno(reader), LOCK_SH | LOCK_NB), 0);
#endif
    expect_output(apply({"ORIG.BIN", "NEW.BIN"}), finished("NEW.BIN", 2, "ORIG.BIN"), 0);
    std::fclose(reader);
}

TEST_F(ApplyTest, ListShowsTheHeaderAndEachEntry) {
    struct Case {
        const char* what;
        Bytes patch;
        std::string out;
    };
    Bytes odd_name = patch_of(1, {entry(0x12345678, 0x0A)});
    const unsigned char name[] = {'A', '"', '\\', 0x01, 0x00, 'b', 0x7F, 0xFF, 0, 0, 0, 0, 0};
    std::copy(name, name + 13, odd_name.begin());
    Bytes full_name = header("ABCDEFGHIJKLMNOP", 0);
    const Case cases[] = {
        {"the example", worked_patch,
         "file_name: \"ORIG.BIN\"\nrecord_count: 2\nentries: 2\n00000001 58\n00000003 59\n"},
        {"no entries", header("", 0), "file_name: \"\"\nrecord_count: 0\nentries: 0\n"},
        {"thirteen characters", full_name, "file_name: \"ABCDEFGHIJKLM\"\nrecord_count: 0\nentries: 0\n"},
        {"bytes escaped", odd_name,
         "file_name: \"A\\x22\\x5c\\x01\\x00b\\x7f\\xff\"\nrecord_count: 1\nentries: 1\n12345678 0a\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("P.CFG", c.patch);
        expect_output(apply({"--list", "P.CFG"}), c.out, 0);
    }
    // A record_count that has wrapped: 70,000 entries, a count of 4,464.
    Bytes original(70000, 0), modified(70000, 1);
    put("O", original);
    put("N", modified);
    make_patch("O", "N");
    // Into a file: wine passes a long output through a pipe slowly.
    RunExtras into_file;
    into_file.output_file = path("LIST.TXT");
    EXPECT_EQ(run_program(BRENVOLD_APPLY_EXE, dir, {"--list"}, no_size_limit, into_file).status, 0);
    const Bytes bytes = get("LIST.TXT");
    const std::string listed(bytes.begin(), bytes.end());
    const std::string out = console_text("file_name: \"O\"\nrecord_count: 4464\nentries: 70000\n00000000 01\n");
    EXPECT_EQ(listed.substr(0, out.size()), out);
    const std::string last = console_text("0001116f 01\n");
    ASSERT_GE(listed.size(), last.size());
    EXPECT_EQ(listed.substr(listed.size() - last.size()), last);
}

// ORIG fails to read, or changes, in the middle of the pass (in the second
// of three blocks, which holds an offset): nothing is written.
TEST_F(ApplyTest, AnOriginalThatFailsOrChangesDuringThePassWritesNothing) {
    if (!has_read_seam())
        GTEST_SKIP() << "no read seam here";
    const std::size_t size = 3 * block;
    Bytes original(size, 0x10), modified(size, 0x10);
    for (std::size_t at : {std::size_t{3}, block + 9, size - 1})
        modified[at] = 0x20;
    struct Case {
        const char* action;
        std::string message;
    };
    const Case cases[] = {
        {"short", "Cannot read original file ORIG"},
        {"rewrite", "ORIG changed while it was read; nothing was written"},
        {"grow", "ORIG changed while it was read; nothing was written"},
    };
    for (const Case& c : cases) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{"ORIG", "NEW"},
                                                     std::vector<std::string>{"--check", "ORIG"},
                                                     std::vector<std::string>{"ORIG", "ORIG"}}) {
            SCOPED_TRACE(std::string(c.action) + " " + args[0] + " " + args[1]);
            fresh_dir();
            put("ORIG", original);
            put("MOD", modified);
            make_patch("ORIG", "MOD");
            put("NEW", earlier_new);
            backdate(path("ORIG"));
            const ProgramRun result =
                run_program(BRENVOLD_APPLY_EXE, dir, args, no_size_limit, read_seam("ORIG", block + 1, 1, c.action));
            expect_output(result, error_line(c.message), 255);
            EXPECT_EQ(get("NEW"), earlier_new);
            EXPECT_EQ(names(), (std::vector<std::string>{"MOD", "NEW", "ORIG", "PATCH.CFG"}));
            if (std::string(c.action) == "short") {
                EXPECT_TRUE(get("ORIG") == original);
            }
        }
    }
}

#if !defined(_WIN32)
// An interrupt while NEW is written removes the temporary file and ends
// the run as the signal would; NEW stays as it was. The original is large
// and sparse so that the run is still writing when the signal comes.
TEST_F(ApplyTest, AnInterruptLeavesNoTemporaryFile) {
    put("ORIG", {});
    fs::resize_file(path("ORIG"), std::uintmax_t{1} << 30);
    put("PATCH.CFG", patch_of(1, {entry(1, 0x58)}));
    put("NEW", earlier_new);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        const pid_t child = fork();
        if (child == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            execl(BRENVOLD_APPLY_EXE, BRENVOLD_APPLY_EXE, "ORIG", "NEW", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(child, 0);
        // Wait for the temporary file, then interrupt.
        bool seen = false;
        for (int i = 0; i < 20000 && !seen; ++i) {
            seen = names().size() > 3;
            if (!seen)
                usleep(100);
        }
        EXPECT_TRUE(seen);
        kill(child, signal_number);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before the signal came";
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_EQ(get("NEW"), earlier_new);
        EXPECT_EQ(names(), (std::vector<std::string>{"NEW", "ORIG", "PATCH.CFG"}));
    }
}
#endif

}  // namespace
