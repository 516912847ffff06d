// End to end: the built brenvold-apply, run in a fresh directory per case,
// with its exact standard output and exit status, and every file in the
// directory checked afterwards: NEW written whole or left as it was,
// ORIGINAL and the patch file untouched, and no temporary file left.
// Patches come from the built brenvold where a real one is wanted.
//
// The same cases run against the DOS programs in DOSBox (BRENVOLD_DOSBOX),
// with DOS names; a case DOS or DOSBox cannot show is skipped with its
// reason, or not built where it gives a run what only the host's programs
// take.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#if defined(BRENVOLD_LOOP_IMAGES)
#include "loop_image.h"
#endif
#include "messages.h"
#include "patch_apply.h"
#include "patch_reader.h"
#include "skip_or_fail.h"
#include "test_dir.h"

namespace fs = std::filesystem;

namespace {

// The size of the applier's blocks, which the round trips straddle.
#if defined(BRENVOLD_DOSBOX)
constexpr std::size_t block = dos_apply_block_size;
#else
constexpr std::size_t block = apply_block_size;
#endif

const std::string usage_text = message_text("apply.usage");

// One change is said in the singular.
std::string finished(const std::string& modified, std::size_t changed, const std::string& original) {
    if (changed == 1)
        return message_text("apply.finished_one", {{"NEW", modified}, {"ORIG", original}});
    return message_text("apply.finished", {{"NEW", modified}, {"N", std::to_string(changed)}, {"ORIG", original}});
}

std::string fits(const std::string& patch, const std::string& original, std::size_t changed) {
    if (changed == 1)
        return message_text("apply.fits_one", {{"PATCH", patch}, {"ORIG", original}});
    return message_text("apply.fits", {{"PATCH", patch}, {"ORIG", original}, {"N", std::to_string(changed)}});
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

    // A run as given; see apply.
    ProgramRun plain(const std::vector<std::string>& args, std::int64_t limit = no_size_limit,
                     const RunExtras& extras = RunExtras{}) const {
        ProgramRun result = run_applier(dir, args, limit, extras);
        EXPECT_EQ(result.err, "") << "nothing goes to standard error";
        return result;
    }

    // Applying runs with -f, as most cases write over an earlier NEW to see
    // it kept on failure; NewIsReplacedOnlyWhenAsked runs without.
    ProgramRun apply(std::vector<std::string> args, std::int64_t limit = no_size_limit,
                     const RunExtras& extras = RunExtras{}) const {
        if (!args.empty() && args[0].compare(0, 2, "--") != 0)
            args.insert(args.begin(), "-f");
        return plain(args, limit, extras);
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
        EXPECT_EQ(result.out, maker_console_text(out));
        EXPECT_EQ(result.status, status);
    }

    // For a verdict whose further lines other cases show.
    void expect_first_line(const ProgramRun& result, const std::string& line, int status) const {
        EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1), maker_console_text(line).substr(0, line.size() + 1));
        EXPECT_EQ(result.status, status);
    }
};

// Whether the applier runs where its users ask for help with /? and type
// wildcards: DOS and Windows.
bool dos_or_windows() {
#if defined(_WIN32)
    return true;
#else
    return maker_runs_in_dosbox();
#endif
}

TEST_F(ApplyTest, UsageHelpVersionAndOptions) {
    struct Row {
        std::vector<std::string> args;
        std::string out;  // the start of standard output
        int status;
    };
    const Row rows[] = {
        // Elsewhere "/?" is a name, and one name is too few.
        {{"/?"},
         dos_or_windows() ? usage_text + message_text("apply.help") : usage_text,
         dos_or_windows() ? message_status("apply.help") : message_status("apply.usage")},
        {{}, usage_text, message_status("apply.usage")},
        {{"ORIG.BIN"}, usage_text, message_status("apply.usage")},
        {{"-f"}, usage_text, message_status("apply.usage")},
        {{"-f", "ORIG.BIN"}, usage_text, message_status("apply.usage")},
        {{"--check"}, usage_text, message_status("apply.usage")},
        {{"--help"}, usage_text + message_text("apply.help"), message_status("apply.help")},
        {{"--version"},
         message_text("apply.version", {{"VERSION", BRENVOLD_VERSION}}),
         message_status("apply.version")},
        {{"--frobnicate", "ORIG.BIN"},
         message_text("apply.unknown_option", {{"ARG", "--frobnicate"}, {"HERE", maker_path("./")}}) + usage_text,
         message_status("apply.unknown_option")},
        // Options are spelled out whole: a longer word is another.
        {{"--checkout", "ORIG.BIN"},
         message_text("apply.unknown_option", {{"ARG", "--checkout"}, {"HERE", maker_path("./")}}) + usage_text,
         message_status("apply.unknown_option")},
        {{"ORIG.BIN", "--check"},
         message_text("apply.options_first", {{"ARG", "--check"}, {"HERE", maker_path("./")}}) + usage_text,
         message_status("apply.options_first")},
        {{"ORIG.BIN", "NEW.BIN", "-f"},
         message_text("apply.options_first", {{"ARG", "-f"}, {"HERE", maker_path("./")}}) + usage_text,
         message_status("apply.options_first")},
        {{"-f", "--check", "ORIG.BIN"},
         message_text("apply.force_alone", {{"ARG", "--check"}}) + usage_text,
         message_status("apply.usage")},
        // One operand more than the mode takes.
        {{"ORIG.BIN", "NEW.BIN", "PATCH.CFG", "EXTRA"},
         message_text("apply.extra_operand", {{"ARG", "EXTRA"}}) + usage_text,
         message_status("apply.extra_operand")},
        {{"-f", "ORIG.BIN", "NEW.BIN", "PATCH.CFG", "EXTRA", "MORE"},
         message_text("apply.extra_operand", {{"ARG", "EXTRA"}}) + usage_text,
         message_status("apply.extra_operand")},
        {{"--check", "ORIG.BIN", "PATCH.CFG", "EXTRA"},
         message_text("apply.extra_operand", {{"ARG", "EXTRA"}}) + usage_text,
         message_status("apply.extra_operand")},
        {{"--list", "PATCH.CFG", "EXTRA"},
         message_text("apply.extra_operand", {{"ARG", "EXTRA"}}) + usage_text,
         message_status("apply.usage")},
        {{"--help", "EXTRA"},
         message_text("apply.extra_operand", {{"ARG", "EXTRA"}}) + usage_text,
         message_status("apply.usage")},
        {{"--version", "EXTRA"},
         message_text("apply.extra_operand", {{"ARG", "EXTRA"}}) + usage_text,
         message_status("apply.usage")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.empty() ? "no argument" : row.args[0]);
        fresh_dir();
        put_worked();
        const auto before = files();
        const ProgramRun result = plain(row.args);
        EXPECT_EQ(result.out.substr(0, maker_console_text(row.out).size()), maker_console_text(row.out));
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(files(), before);
    }
    // The help names every option.
    const std::string help = plain({"--help"}).out;
    for (const char* option : {"-f", "--force", "--check", "--list", "--help", "--version"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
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
    const auto with_byte = [](Bytes patch) {
        patch.push_back(0x5a);
        return patch;
    };
    // 65,536 entries, counted as 3 (the count is only the low 16 bits).
    std::vector<Bytes> entries;
    for (std::uint32_t offset = 0; offset < 0x10000; ++offset)
        entries.push_back(entry(offset, 0x41));
    const Bytes wrapped = patch_of(3, entries);
    const Row rows[] = {
        {"an empty file", {}, error_text("apply.too_short", {{"PATCH", "PATCH.CFG"}, {"N", "0"}}), true},
        {"one byte", Bytes(worked_patch.begin(), worked_patch.begin() + 1),
         error_text("apply.too_short_one", {{"PATCH", "PATCH.CFG"}}), true},
        {"fourteen bytes", Bytes(worked_patch.begin(), worked_patch.begin() + 14),
         error_text("apply.too_short", {{"PATCH", "PATCH.CFG"}, {"N", "14"}}), true},
        {"a header and a byte", Bytes(worked_patch.begin(), worked_patch.begin() + 16),
         error_text("apply.partial_entry", {{"PATCH", "PATCH.CFG"}, {"N", "16"}}), true},
        {"cut within the last entry", Bytes(worked_patch.begin(), worked_patch.end() - 1),
         error_text("apply.partial_entry", {{"PATCH", "PATCH.CFG"}, {"N", "26"}}), true},
        {"more whole entries than counted, and a byte", with_byte(patch_of(1, {entry(1, 0x58), entry(3, 0x59)})),
         error_text("apply.not_a_patch", {{"PATCH", "PATCH.CFG"}, {"N", "28"}}), true},
        {"65,536 entries and a byte, as a patch whose count wrapped", with_byte(wrapped),
         error_text("apply.partial_entry", {{"PATCH", "PATCH.CFG"}, {"N", std::to_string(wrapped.size() + 1)}}), true},
        {"cut at an entry's end", Bytes(worked_patch.begin(), worked_patch.end() - 6),
         error_text("apply.count_mismatch_one", {{"PATCH", "PATCH.CFG"}, {"M", "2"}}), true},
        {"an entry more than counted", patch_of(1, {entry(1, 0x58), entry(3, 0x59)}),
         error_text("apply.count_mismatch", {{"PATCH", "PATCH.CFG"}, {"N", "2"}, {"M", "1"}}), true},
        {"a run length of 0", patch_of(2, {entry(1, 0x58), entry(3, 0x59, 0)}),
         error_text("apply.run_length", {{"PATCH", "PATCH.CFG"}, {"K", "2"}, {"X", "3"}, {"N", "0"}}), true},
        {"a run length of 2", patch_of(1, {entry(1, 0x58, 2)}),
         error_text("apply.run_length", {{"PATCH", "PATCH.CFG"}, {"K", "1"}, {"X", "1"}, {"N", "2"}}), true},
        {"a negative offset", patch_of(2, {entry(1, 0x58), entry(0x80000000u, 0x59)}),
         error_text("apply.negative_offset", {{"PATCH", "PATCH.CFG"}, {"K", "2"}, {"X", "80000000"}}), true},
        {"offset -1", patch_of(1, {entry(0xFFFFFFFFu, 0x59)}),
         error_text("apply.negative_offset", {{"PATCH", "PATCH.CFG"}, {"K", "1"}, {"X", "ffffffff"}}), true},
        {"a repeated offset", patch_of(2, {entry(1, 0x58), entry(1, 0x59)}),
         error_text("apply.repeated_offset", {{"PATCH", "PATCH.CFG"}, {"K", "2"}, {"X", "1"}}), true},
        {"offsets out of order", patch_of(2, {entry(3, 0x59), entry(1, 0x58)}),
         error_text("apply.out_of_order", {{"PATCH", "PATCH.CFG"}, {"K", "2"}, {"X", "1"}, {"Y", "3"}}), true},
        {"an offset at the original's size", patch_of(2, {entry(1, 0x58), entry(4, 0x59)}),
         error_text("apply.past_the_end",
                    {{"PATCH", "PATCH.CFG"}, {"K", "2"}, {"X", "4"}, {"ORIG", "ORIG.BIN"}, {"N", "4"}}),
         false},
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

// A run refused with `message`, from a fresh directory of the worked pair
// and a directory DIR: nothing in it is written, nor taken away.
struct Refusal {
    const char* what;
    std::vector<std::string> args;
    std::string message;
};

void expect_each_refused(ApplyTest& t, const std::vector<Refusal>& rows) {
    for (const Refusal& row : rows) {
        SCOPED_TRACE(row.what);
        t.fresh_dir();
        t.put_worked();
        fs::create_directory(t.path("DIR"));
        const auto before = t.files();
        t.expect_output(t.apply(row.args), error_line(row.message), 255);
        EXPECT_EQ(t.files(), before);
        EXPECT_TRUE(fs::is_directory(t.path("DIR")));
    }
}

// The new file named where the patch file goes (a file of random bytes
// that ends inside an entry) is said to be that, by its size, and a
// patch's offset past a one-byte original in the singular.
TEST_F(ApplyTest, TheFaultOfAPatchFileIsSaidInItsOwnTerms) {
    std::mt19937 random(36);
    Bytes original(100);
    for (unsigned char& byte : original)
        byte = static_cast<unsigned char>(random());
    Bytes modified = original;
    modified[50] ^= 0xFF;
    put("ORIG.BIN", original);
    put("NEW.BIN", modified);
    put("ONE.BIN", Bytes{0x41});
    put("PATCH.CFG", patch_of(1, {entry(1, 0x58)}));
    const auto before = files();
    const std::string looks_like_new =
        error_line(error_text("apply.looks_like_new", {{"PATCH", "NEW.BIN"}, {"N", "100"}, {"ORIG", "ORIG.BIN"}}));
    expect_output(apply({"--check", "ORIG.BIN", "NEW.BIN"}), looks_like_new, 255);
    expect_output(apply({"ORIG.BIN", "OUT.BIN", "NEW.BIN"}), looks_like_new, 255);
    expect_output(
        apply({"ONE.BIN", "OUT.BIN"}),
        message_text("apply.past_the_end_one", {{"PATCH", "PATCH.CFG"}, {"K", "1"}, {"X", "1"}, {"ORIG", "ONE.BIN"}}),
        255);
    EXPECT_TRUE(files() == before);
}

TEST_F(ApplyTest, MissingFilesAndDirectoriesAreRefused) {
    const std::vector<Refusal> rows = {
        {"no patch file",
         {"ORIG.BIN", "NEW.BIN", "MISSING.CFG"},
         error_text("apply.open_patch", {{"PATCH", "MISSING.CFG"}})},
        {"a directory as patch file",
         {"ORIG.BIN", "NEW.BIN", "DIR"},
         error_text("apply.open_patch", {{"PATCH", "DIR"}})},
        {"no patch file to list",
         {"--list", "MISSING.CFG"},
         error_text("apply.open_patch", {{"PATCH", "MISSING.CFG"}})},
        {"no original", {"MISSING", "NEW.BIN"}, error_text("apply.open_original", {{"ORIG", "MISSING"}})},
        {"a directory as original", {"DIR", "NEW.BIN"}, error_text("apply.open_original", {{"ORIG", "DIR"}})},
        {"no original to check", {"--check", "MISSING"}, error_text("apply.open_original", {{"ORIG", "MISSING"}})},
        // The patch file is opened first.
        {"no original and no patch file",
         {"MISSING", "NEW.BIN", "MISSING.CFG"},
         error_text("apply.open_patch", {{"PATCH", "MISSING.CFG"}})},
        {"no original and no patch file to check",
         {"--check", "MISSING", "MISSING.CFG"},
         error_text("apply.open_patch", {{"PATCH", "MISSING.CFG"}})},
        {"NEW in a missing directory",
         {"ORIG.BIN", maker_path("NOWHERE/NEW.BIN")},
         error_text("apply.no_new_directory", {{"NEW", maker_path("NOWHERE/NEW.BIN")}})},
    };
    expect_each_refused(*this, rows);
}

// A file under /proc says 0 bytes and holds more: as the patch file or as
// the original, it cannot be read as measured.
TEST_F(ApplyTest, AnInputThatHoldsMoreThanItsSizeIsRefused) {
    if (maker_runs_in_dosbox())
        GTEST_SKIP() << "DOS has no /proc, nor a file that holds more than its size";
    if (!fs::exists("/proc/version"))
        GTEST_SKIP() << "no /proc here";
    const std::vector<Refusal> rows = {
        {"the patch file",
         {"ORIG.BIN", "NEW.BIN", "/proc/version"},
         error_text("apply.read_patch", {{"PATCH", "/proc/version"}})},
        {"the patch file to list",
         {"--list", "/proc/version"},
         error_text("apply.read_patch", {{"PATCH", "/proc/version"}})},
        {"the original", {"/proc/version", "NEW.BIN"}, error_text("apply.read_original", {{"ORIG", "/proc/version"}})},
    };
    expect_each_refused(*this, rows);
}

#if defined(BRENVOLD_POSIX_PROGRAMS)
// The read of the byte at an input's measured size fails, where it should
// find the end: at the start the input cannot be read as measured, at the
// end it is not known to be unchanged.
TEST_F(ApplyTest, AFailingReadAtAnInputsEndIsAFailure) {
    SKIP_UNLESS(Need::read_seam);
    struct Row {
        const char* file;
        std::size_t size;
        int read;  // 1: as it is measured, 2: at the end of the run
        std::string message;
    };
    const Row rows[] = {
        {"PATCH.CFG", worked_patch.size(), 1, error_text("apply.read_patch", {{"PATCH", "PATCH.CFG"}})},
        {"ORIG.BIN", worked_original.size(), 1, error_text("apply.read_original", {{"ORIG", "ORIG.BIN"}})},
        {"PATCH.CFG", worked_patch.size(), 2, error_text("apply.patch_changed", {{"PATCH", "PATCH.CFG"}})},
        {"ORIG.BIN", worked_original.size(), 2, error_text("apply.original_changed", {{"ORIG", "ORIG.BIN"}})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.file) + ", read " + std::to_string(row.read));
        fresh_dir();
        put_worked();
        const auto before = files();
        expect_output(apply({"ORIG.BIN", "NEW.BIN"}, no_size_limit, read_seam(row.file, row.size, row.read, "short")),
                      error_line(row.message), 255);
        EXPECT_TRUE(files() == before);
    }
}

// An entry that reads otherwise for a pass than when it was checked (a bit
// of its offset read flipped, the file unchanged), now past the end: the
// pass refuses it as such, whether it counts or writes.
TEST_F(ApplyTest, AnEntryReadPastTheEndByAPassIsRefused) {
    SKIP_UNLESS(Need::read_seam);
    const struct {
        std::vector<std::string> args;
        int read;  // 2: the counting pass, 3: the writing one
    } rows[] = {
        {{"ORIG.BIN", "NEW.BIN"}, 2},
        {{"ORIG.BIN", "NEW.BIN"}, 3},
        {{"--check", "ORIG.BIN"}, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args[0] + ", read " + std::to_string(row.read));
        fresh_dir();
        put_worked();
        const auto before = files();
        // The third byte of the second entry's offset: 3 reads as 0xff0003.
        expect_output(
            apply(row.args, no_size_limit, read_seam("PATCH.CFG", header_size + entry_size + 2, row.read, "flip")),
            message_text("apply.past_the_end",
                         {{"PATCH", "PATCH.CFG"}, {"K", "2"}, {"X", "ff0003"}, {"ORIG", "ORIG.BIN"}, {"N", "4"}}),
            255);
        EXPECT_TRUE(files() == before);
    }
}

// The patch file fails to read after it was measured, in its header or an
// entry, on each of its reads: it cannot be read, which is not damage.
TEST_F(ApplyTest, APatchFileThatFailsToReadIsNotDamaged) {
    SKIP_UNLESS(Need::read_seam);
    const struct {
        std::vector<std::string> args;
        std::size_t at;
        int read;  // 1: the checks, 2: the counting pass or the listing, 3: the writing pass
    } rows[] = {
        {{"ORIG.BIN", "NEW.BIN"}, 5, 1},
        {{"ORIG.BIN", "NEW.BIN"}, header_size + entry_size + 2, 1},
        {{"ORIG.BIN", "NEW.BIN"}, header_size + entry_size + 2, 2},
        {{"ORIG.BIN", "NEW.BIN"}, header_size + entry_size + 2, 3},
        {{"--check", "ORIG.BIN"}, 5, 1},
        {{"--check", "ORIG.BIN"}, header_size + entry_size + 2, 1},
        {{"--check", "ORIG.BIN"}, header_size + entry_size + 2, 2},
        {{"--list"}, header_size + entry_size + 2, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args[0] + ", byte " + std::to_string(row.at) + ", read " + std::to_string(row.read));
        fresh_dir();
        put_worked();
        const auto before = files();
        const ProgramRun result = apply(row.args, no_size_limit, read_seam("PATCH.CFG", row.at, row.read, "short"));
        const std::string failure = error_line(error_text("apply.read_patch", {{"PATCH", "PATCH.CFG"}}));
        // The listing's lines before the entry that failed are its own.
        EXPECT_EQ(result.out.substr(result.out.size() < failure.size() ? 0 : result.out.size() - failure.size()),
                  failure);
        if (row.args[0] != "--list") {
            EXPECT_EQ(result.out, failure);
        }
        EXPECT_EQ(result.status, 255);
        EXPECT_TRUE(files() == before);
    }
}
#endif

// Patches made by brenvold, applied: NEW is the modified file, --check
// says the patch fits the original and is applied to the modified file.
TEST_F(ApplyTest, RoundTripsGiveBackTheModifiedFile) {
    struct Case {
        std::size_t size;
        unsigned seed;
        unsigned density;  // about one byte in this many differs
    };
    const Case cases[] = {
        {0, 1, 1},
        {1, 2, 1},
        {2, 3, 2},
        {block - 1, 4, 64},
        {block, 5, 4096},
        {block + 1, 6, 3},
        {2 * block + 7, 7, 1 << 16},
        {3 * block / 2, 8, 1},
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
        expect_first_line(apply({"--check", "ORIG"}), fits("PATCH.CFG", "ORIG", changed), 0);
        if (changed > 0)
            expect_first_line(apply({"--check", "MOD"}),
                              message_text("apply.already_applied", {{"PATCH", "PATCH.CFG"}, {"ORIG", "MOD"}}),
                              message_status("apply.already_applied"));
        EXPECT_EQ(files().size(), 4u) << "ORIG, MOD, PATCH.CFG and NEW alone";
    }
}

TEST_F(ApplyTest, AnAppliedPatchIsSaidSoAndNewIsACopy) {
    put_worked();
    put("ORIG.BIN", worked_new);
    expect_output(
        apply({"ORIG.BIN", "NEW.BIN"}),
        message_text("apply.applied_copy", {{"ORIG", "ORIG.BIN"}, {"PATCH", "PATCH.CFG"}, {"NEW", "NEW.BIN"}}), 0);
    EXPECT_EQ(get("NEW.BIN"), worked_new);
    expect_first_line(apply({"--check", "ORIG.BIN"}),
                      message_text("apply.already_applied", {{"PATCH", "PATCH.CFG"}, {"ORIG", "ORIG.BIN"}}),
                      message_status("apply.already_applied"));
}

// The patch file named first, as ORIGINAL: said so, with the order, where
// it is plain and the run could not go on anyway. The worked patch even
// fits itself: with -f it would have been written over NEW. A patch file
// that is the original of a patch of its own name is patched as ever.
TEST_F(ApplyTest, ThePatchFileNamedAsTheOriginalIsSaidToBeOutOfOrder) {
    const std::string itself = message_text("apply.patch_is_original", {{"ORIG", "PATCH.CFG"}, {"PATCH", "PATCH.CFG"}});
    const std::string sub_patch = maker_path("sub/PATCH.CFG");
    const auto looks_like = [](const std::string& original) {
        return message_text("apply.looks_like_patch", {{"ORIG", original}});
    };
    // Offsets past the end of either patch file.
    const Bytes other_patch = patch_of(3, {entry(600, 0x01), entry(700, 0x02), entry(800, 0x03)});
    const Bytes firmware_patch = patch_of(2, {entry(500, 0x11), entry(900, 0x22)});
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    const Row rows[] = {
        {"NEW exists", {"PATCH.CFG", "NEW.BIN"}, itself, 255},
        {"with -f", {"-f", "PATCH.CFG", "NEW.BIN"}, itself, 255},
        {"NEW missing", {"PATCH.CFG", "OUT.BIN"}, itself, 255},
        {"--check",
         {"--check", "PATCH.CFG"},
         message_text("apply.check_patch_is_original", {{"ORIG", "PATCH.CFG"}, {"PATCH", "PATCH.CFG"}}),
         255},
        {"another patch file of its name", {sub_patch, "NEW.BIN"}, looks_like(sub_patch), 255},
        {"another patch file of its name, with -f", {"-f", sub_patch, "NEW.BIN"}, looks_like(sub_patch), 255},
        {"a patch file of another name, the patch file none",
         {"-f", "FIX.CFG", "NEW.BIN", "FW.BIN"},
         looks_like("FIX.CFG"),
         255},
        {"--check, the patch file none",
         {"--check", "FIX.CFG", "FW.BIN"},
         message_text("apply.check_looks_like_patch", {{"ORIG", "FIX.CFG"}}),
         255},
        // A header alone passes for a patch of no entry: what is wrong
        // with the patch file is said.
        {"15 bytes that end in two zero bytes, the patch file cut short",
         {"-f", "TINY.BIN", "NEW.BIN", "CUT.CFG"},
         message_text("apply.partial_entry", {{"PATCH", "CUT.CFG"}, {"N", "20"}}),
         255},
        {"--check, 15 bytes that end in two zero bytes, the patch file cut short",
         {"--check", "TINY.BIN", "CUT.CFG"},
         message_text("apply.partial_entry", {{"PATCH", "CUT.CFG"}, {"N", "20"}}),
         255},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fresh_dir();
        fs::create_directory(path("sub"));
        const bool names_sub = std::find(row.args.begin(), row.args.end(), sub_patch) != row.args.end();
        put("PATCH.CFG", names_sub ? firmware_patch : worked_patch);
        put("sub/PATCH.CFG", other_patch);
        put("FIX.CFG", firmware_patch);
        put("TINY.BIN", {'t', 'i', 'n', 'y', 0x8c, 0x01, 0xfe, 0x33, 0x70, 0x00, 0x12, 0x9a, 0x41, 0x00, 0x00});
        put("CUT.CFG", Bytes(worked_patch.begin(), worked_patch.begin() + 20));
        Bytes firmware(1000);
        std::mt19937 generator(7);
        for (unsigned char& byte : firmware)
            byte = static_cast<unsigned char>(generator());
        put("FW.BIN", firmware);
        put("NEW.BIN", earlier_new);
        const auto before = files();
        expect_output(plain(row.args), row.out, row.status);
        EXPECT_TRUE(files() == before);
    }

    // Patches between two patch files of one name: whatever the names,
    // these apply.
    fresh_dir();
    fs::create_directory(path("old"));
    fs::create_directory(path("new"));
    put("old/PATCH.CFG", other_patch);
    const Bytes changed = patch_of(3, {entry(600, 0x01), entry(700, 0x44), entry(800, 0x03)});
    put("new/PATCH.CFG", changed);
    make_patch(maker_path("old/PATCH.CFG"), maker_path("new/PATCH.CFG"));
    const std::string old_patch = maker_path("old/PATCH.CFG");
    expect_output(plain({old_patch, "OUT.CFG"}), finished("OUT.CFG", 1, old_patch), 0);
    EXPECT_EQ(get("OUT.CFG"), changed);
    expect_output(plain({old_patch, "OUT.CFG"}), message_text("apply.new_exists", {{"NEW", "OUT.CFG"}}), 255);
    expect_first_line(plain({"--check", old_patch}), fits("PATCH.CFG", old_patch, 1), 0);
}

TEST_F(ApplyTest, APatchWithoutEntriesFitsAnyFileAndCopiesIt) {
    put("ORIG.BIN", worked_original);
    put("PATCH.CFG", header("ORIG.BIN", 0));
    put("EMPTY", {});
    expect_output(apply({"ORIG.BIN", "NEW.BIN"}), finished("NEW.BIN", 0, "ORIG.BIN"), 0);
    EXPECT_EQ(get("NEW.BIN"), worked_original);
    expect_first_line(apply({"--check", "ORIG.BIN"}), fits("PATCH.CFG", "ORIG.BIN", 0), 0);
    put("PATCH.CFG", header("EMPTY", 0));
    expect_output(apply({"EMPTY", "NEW2"}), finished("NEW2", 0, "EMPTY"), 0);
    EXPECT_TRUE(file_exists(path("NEW2")));
    EXPECT_EQ(get("NEW2"), Bytes{});
}

// A patch of no entry in place: the file already is what the patch makes
// of it, and stays the very file it was, under each of its names.
TEST_F(ApplyTest, APatchWithoutEntriesInPlaceLeavesTheFileAsItWas) {
    SKIP_UNLESS(Need::hard_links);
    put("ORIG.BIN", worked_original);
    put("PATCH.CFG", header("ORIG.BIN", 0));
    fs::create_hard_link(path("ORIG.BIN"), path("LINK.BIN"));
    backdate(path("ORIG.BIN"));
    const fs::file_time_type written = fs::last_write_time(path("ORIG.BIN"));
    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "with -f" : "without -f");
        expect_output(force ? apply({"ORIG.BIN", "ORIG.BIN"}) : plain({"ORIG.BIN", "ORIG.BIN"}),
                      message_text("apply.applied_in_place", {{"ORIG", "ORIG.BIN"}, {"PATCH", "PATCH.CFG"}}), 0);
        EXPECT_TRUE(fs::equivalent(path("ORIG.BIN"), path("LINK.BIN")));
        EXPECT_TRUE(fs::last_write_time(path("ORIG.BIN")) == written);
        EXPECT_EQ(get("ORIG.BIN"), worked_original);
        EXPECT_EQ(names(), (std::vector<std::string>{"LINK.BIN", "ORIG.BIN", "PATCH.CFG"}));
    }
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
        const std::string message =
            c.holding.size() == 1
                ? message_text("apply.misfit_one", {{"ORIG", "MIXED"}, {"PATCH", "PATCH.CFG"}, {"M", "4"}})
                : message_text(
                      "apply.misfit",
                      {{"ORIG", "MIXED"}, {"PATCH", "PATCH.CFG"}, {"N", std::to_string(c.holding.size())}, {"M", "4"}});
        expect_output(apply({"MIXED", "NEW"}), message, 255);
        expect_output(apply({"--check", "MIXED"}), message, 255);
        expect_output(apply({"MIXED", "MIXED"}), message, 255);
        // A write that fails first must not hide the misfit.
        if (can_limit_file_size())
            expect_output(apply({"MIXED", "NEW"}, 1000), message, 255);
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
        if (maker_keeps_permissions()) {
            EXPECT_EQ(fs::status(path("ORIG.BIN")).permissions(), expected);
        }
        // A second run finds it applied, and leaves it as it was: no copy
        // takes its place.
        backdate(path("ORIG.BIN"));
        const fs::file_time_type written = fs::last_write_time(path("ORIG.BIN"));
        expect_output(apply({"ORIG.BIN", "ORIG.BIN"}),
                      message_text("apply.applied_in_place", {{"ORIG", "ORIG.BIN"}, {"PATCH", "PATCH.CFG"}}), 0);
        EXPECT_EQ(get("ORIG.BIN"), worked_new);
        EXPECT_TRUE(fs::last_write_time(path("ORIG.BIN")) == written);
        if (maker_keeps_permissions()) {
            EXPECT_EQ(fs::status(path("ORIG.BIN")).permissions(), expected);
        }
        EXPECT_EQ(files().size(), 3u);
    }
}

TEST_F(ApplyTest, NewIsWrittenInItsOwnDirectoryWithTheOriginalsPermissions) {
    put_worked();
    fs::create_directory(path("sub"));
    fs::permissions(path("ORIG.BIN"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
    const fs::perms expected = fs::status(path("ORIG.BIN")).permissions();
    const std::string in_sub = maker_path("sub/NEW.BIN");
    expect_output(apply({"ORIG.BIN", in_sub}), finished(in_sub, 2, "ORIG.BIN"), 0);
    EXPECT_EQ(get("sub/NEW.BIN"), worked_new);
    if (maker_keeps_permissions()) {
        EXPECT_EQ(fs::status(path("sub/NEW.BIN")).permissions(), expected);
    }
    const std::string original = maker_absolute_path(dir, "ORIG.BIN"), modified = maker_absolute_path(dir, "NEW.BIN");
    expect_output(apply({original, modified}), finished(modified, 2, original), 0);
    EXPECT_EQ(get("NEW.BIN"), worked_new);
    EXPECT_EQ(files().size(), 4u);
}

// However NEW (or ORIGINAL) and the patch file are the same file, it is
// refused: each row from a fresh directory, where what it needs is there.
struct AliasCase {
    std::string how;
    Need needs;
    std::vector<std::string> args;  // "@" stands for the directory
    std::function<void(const ApplyTest&)> setup;
    RunExtras extras{};
};

// The message, from the arguments as given: ORIGINAL, NEW, the patch file.
using AliasMessage = std::function<std::string(const std::string&, const std::string&, const std::string&)>;

std::string new_is_the_patch(const std::string&, const std::string& modified, const std::string& patch) {
    return error_text("apply.new_is_patch", {{"NEW", modified}, {"PATCH", patch}});
}

void expect_each_refused(ApplyTest& t, const std::vector<AliasCase>& cases,
                         const AliasMessage& message = new_is_the_patch) {
    for (const AliasCase& c : cases) {
        SCOPED_TRACE(c.how);
        if (!runs_here(c.needs, c.how))
            continue;
        t.fresh_dir();
        t.put_worked();
        fs::create_directory(t.path("sub"));
        c.setup(t);
        std::vector<std::string> args = c.args;
        for (std::string& arg : args)
            arg = arg[0] == '@' ? maker_absolute_path(t.dir, arg.substr(2)) : maker_path(arg);
        const auto before = t.files();
        const ProgramRun result = t.apply(args, no_size_limit, c.extras);
        const std::string patch = args.size() > 2 ? args[2] : "PATCH.CFG";
        t.expect_output(result, error_line(message(args[0], args[1], patch)), 255);
        EXPECT_TRUE(t.files() == before);
        EXPECT_EQ(t.get("PATCH.CFG"), worked_patch);
    }
}

void no_setup(const ApplyTest&) {}

void hard_link(const ApplyTest& t) {
    fs::create_hard_link(t.path("PATCH.CFG"), t.path("LINK.CFG"));
}

// NEW the patch file by each way of naming it (other_names), and the patch
// file named by another name, or a symbolic link to NEW.
TEST_F(ApplyTest, NewIsNeverThePatchFile) {
    RunExtras subst;
#if defined(BRENVOLD_DOSBOX)
    subst.dos_drives = {"S=."};
#endif
    std::vector<AliasCase> cases;
    for (const OtherName& way : other_names("PATCH.CFG"))
        cases.push_back({way.how,
                         way.needs,
                         {"ORIG.BIN", way.name},
                         [way](const ApplyTest& t) { ASSERT_TRUE(make_other_name(t.dir, "PATCH.CFG", way)); },
                         way.subst ? subst : RunExtras{}});
    cases.insert(cases.end(), {
        {"by name, the patch file named",
         Need::nothing,
         {"ORIG.BIN", "P.CFG", "P.CFG"},
         [](const ApplyTest& t) { t.put("P.CFG", worked_patch); }},
            {"the patch file through a path", Need::nothing, {"ORIG.BIN", "PATCH.CFG", "./sub/../PATCH.CFG"}, no_setup},
            {"the patch file a symbolic link to NEW",
             Need::symbolic_links,
             {"ORIG.BIN", "NEW.BIN", "LINK.CFG"},
             [](const ApplyTest& t) {
                 t.put("NEW.BIN", worked_patch);
                 ASSERT_TRUE(make_symlink("NEW.BIN", t.path("LINK.CFG")));
             }},
#if defined(BRENVOLD_DOSBOX)
            {"the patch file through a SUBST drive",
             Need::dos_names,
             {"ORIG.BIN", "PATCH.CFG", "s:patch.cfg"},
             no_setup,
             subst},
#endif
    });
    expect_each_refused(*this, cases);
#if defined(BRENVOLD_DOSBOX)
    // Another file through the same drive is written as any other.
    expect_output(apply({"S:\\ORIG.BIN", "S:\\OUT.BIN"}, no_size_limit, subst),
                  finished("S:\\OUT.BIN", 2, "S:\\ORIG.BIN"), 0);
    EXPECT_EQ(get("OUT.BIN"), worked_new);
#endif
}

// In place, the run's own lock on the patch file once kept it from locking
// ORIGINAL, and it blamed another run.
TEST_F(ApplyTest, TheOriginalIsNeverThePatchFile) {
    expect_each_refused(
        *this,
        {
            {"in place", Need::nothing, {"PATCH.CFG", "PATCH.CFG"}, no_setup},
            {"in place, the patch file named", Need::nothing, {"PATCH.CFG", "PATCH.CFG", "PATCH.CFG"}, no_setup},
            {"in place through a path", Need::nothing, {"PATCH.CFG", "sub/../PATCH.CFG", "./PATCH.CFG"}, no_setup},
            {"into another NEW", Need::nothing, {"PATCH.CFG", "OUT.BIN"}, no_setup},
            {"in place through a hard link", Need::hard_links, {"LINK.CFG", "LINK.CFG"}, hard_link},
            {"the patch file a hard link of it", Need::hard_links, {"PATCH.CFG", "PATCH.CFG", "LINK.CFG"}, hard_link},
        },
        [](const std::string& original, const std::string&, const std::string& patch) {
            return error_text("apply.patch_is_original", {{"ORIG", original}, {"PATCH", patch}});
        });
}

// The disk fills while NEW is written: at its first byte, within the first
// block, and after it. The earlier NEW stays, and no temporary file. In
// DOSBox, whose write cache reports the last short write of a file only
// when it is closed, the last two overflow by less than the cache's 4 KiB.
TEST_F(ApplyTest, AFullDiskLeavesTheEarlierNewAndNoTemporaryFile) {
    SKIP_UNLESS(Need::size_limit);
    const std::size_t size = 2 * block + 100;
    Bytes original(size, 0x11), modified(size, 0x11);
    modified[7] = 0x22;
    modified[size - 1] = 0x33;
    put("ORIG", original);
    put("MOD", modified);
    make_patch("ORIG", "MOD");
    put("NEW", earlier_new);
    const auto before = files();
    for (std::int64_t limit :
         {std::int64_t{0}, std::int64_t{1000}, std::int64_t{block + 1}, static_cast<std::int64_t>(size - 1)}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        // DOSBox's runner needs room for its own few files.
        if (limit == 0 && maker_runs_in_dosbox())
            continue;
        expect_output(apply({"ORIG", "NEW"}, limit), message_text("apply.write_failed", {{"NEW", "NEW"}}), 255);
        EXPECT_TRUE(files() == before);
    }
    expect_output(apply({"ORIG", "NEW"}, static_cast<std::int64_t>(size)), finished("NEW", 2, "ORIG"), 0);
    EXPECT_TRUE(get("NEW") == modified);
}

// A patch file that its maker holds locked is being written: refused.
TEST_F(ApplyTest, APatchFileBeingWrittenIsRefused) {
    if (maker_runs_in_dosbox())
        GTEST_SKIP() << "DOSBox does not see a host's lock, and runs one DOS program at a time";
    put_worked();
    const auto before = files();
    {
        HeldLock lock(path("PATCH.CFG"));
        ASSERT_TRUE(lock.held());
        const std::string message = message_text("apply.patch_locked", {{"PATCH", "PATCH.CFG"}});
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
    // Into a file: wine passes a long output through a pipe slowly. The
    // DOSBox runner always does.
    std::string listed;
    if (maker_runs_in_dosbox()) {
        const ProgramRun result = apply({"--list"});
        EXPECT_EQ(result.status, 0);
        listed = result.out;
    } else {
        RunExtras into_file;
        into_file.output_file = path("LIST.TXT");
        EXPECT_EQ(run_applier(dir, {"--list"}, no_size_limit, into_file).status, 0);
        const Bytes bytes = get("LIST.TXT");
        listed.assign(bytes.begin(), bytes.end());
    }
    const std::string out = maker_console_text("file_name: \"O\"\nrecord_count: 4464\nentries: 70000\n00000000 01\n");
    EXPECT_EQ(listed.substr(0, out.size()), out);
    const std::string last = maker_console_text("0001116f 01\n");
    ASSERT_GE(listed.size(), last.size());
    EXPECT_EQ(listed.substr(listed.size() - last.size()), last);
}

#if defined(BRENVOLD_POSIX_PROGRAMS)
// ORIG fails to read, or changes, in the middle of the pass (in the second
// of three blocks, which holds an offset): nothing is written. So too where
// ORIG is the patched file already: in place, never "Already applied".
TEST_F(ApplyTest, AnOriginalThatFailsOrChangesDuringThePassWritesNothing) {
    SKIP_UNLESS(Need::read_seam);
    const std::size_t size = 3 * block;
    Bytes original(size, 0x10), modified(size, 0x10);
    for (std::size_t at : {std::size_t{3}, block + 9, size - 1})
        modified[at] = 0x20;
    struct Case {
        const char* action;
        std::string message;
    };
    const Case cases[] = {
        {"short", error_text("apply.read_original", {{"ORIG", "ORIG"}})},
        {"rewrite", error_text("apply.original_changed", {{"ORIG", "ORIG"}})},
        {"grow", error_text("apply.original_changed", {{"ORIG", "ORIG"}})},
    };
    for (const Case& c : cases) {
        for (bool applied : {false, true}) {
            for (const std::vector<std::string>& args :
                 {std::vector<std::string>{"-f", "ORIG", "NEW"}, std::vector<std::string>{"--check", "ORIG"},
                  std::vector<std::string>{"ORIG", "ORIG"}}) {
                SCOPED_TRACE(std::string(c.action) + " " + args[args.size() - 2] + " " + args.back() +
                             (applied ? ", applied" : ""));
                fresh_dir();
                put("ORIG", original);
                put("MOD", modified);
                make_patch("ORIG", "MOD");
                if (applied)
                    put("ORIG", modified);
                put("NEW", earlier_new);
                backdate(path("ORIG"));
                const ProgramRun result =
                    run_applier(dir, args, no_size_limit, read_seam("ORIG", block + 1, 1, c.action));
                expect_output(result, error_line(c.message), 255);
                EXPECT_EQ(get("NEW"), earlier_new);
                EXPECT_EQ(names(), (std::vector<std::string>{"MOD", "NEW", "ORIG", "PATCH.CFG"}));
                if (std::string(c.action) == "short") {
                    EXPECT_TRUE(get("ORIG") == (applied ? modified : original));
                }
            }
        }
    }
}

// ORIG read otherwise by the pass that writes than by the one that counted
// (a byte at an offset flipped to its new byte, the file and its times
// unchanged, as after a write within one tick of the clock): the patch does
// not fit, whether NEW is a clone or a copy of every block, and NEW is never
// left cut short where the writing stopped.
TEST_F(ApplyTest, AnOriginalThatReadsOtherwiseWhenWrittenDoesNotFit) {
    SKIP_UNLESS(Need::read_seam);
    const Bytes original = random_bytes(3 * block, 33);
    Bytes modified = original;
    for (std::size_t at : {std::size_t{3}, block + 9, 3 * block - 1})
        modified[at] = static_cast<unsigned char>(~original[at]);
    for (const char* copy : {"", "BRENVOLD_SHIM_COPY=EXDEV"}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-f", "ORIG", "NEW"}, std::vector<std::string>{"ORIG", "ORIG"}}) {
            SCOPED_TRACE(std::string(*copy != '\0' ? "copied" : "cloned") + ", " + args.back());
            fresh_dir();
            put("ORIG", original);
            put("MOD", modified);
            make_patch("ORIG", "MOD");
            put("NEW", earlier_new);
            RunExtras extras = read_seam("ORIG", block + 9, 2, "flip");
            if (*copy != '\0')
                extras.environment.push_back(copy);
            expect_output(run_applier(dir, args, no_size_limit, extras),
                          message_text("apply.misfit_one", {{"ORIG", "ORIG"}, {"PATCH", "PATCH.CFG"}, {"M", "3"}}),
                          255);
            EXPECT_EQ(get("NEW"), earlier_new);
            EXPECT_TRUE(get("ORIG") == original);
            EXPECT_EQ(names(), (std::vector<std::string>{"MOD", "NEW", "ORIG", "PATCH.CFG"}));
        }
    }
}

#endif

// What --check's verdict proves: the chance that a wrong file of random
// bytes passes it, from n entries.
TEST_F(ApplyTest, TheVerdictSaysWhatItProves) {
    struct Row {
        std::uint32_t entries;
        std::string fits;     // the line after the fit verdict
        std::string applied;  // after the applied one; empty: not run
    };
    const auto none = [](std::uint32_t n, const char* chance) {
        if (n == 1)
            return message_text("apply.none_hold_one", {{"C", chance}});
        return chance == nullptr ? message_text("apply.none_hold_below", {{"N", std::to_string(n)}})
                                 : message_text("apply.none_hold", {{"N", std::to_string(n)}, {"C", chance}});
    };
    const auto all = [](std::uint32_t n, const char* chance) {
        if (n == 1)
            return message_text("apply.all_hold_one", {{"C", chance}});
        return chance == nullptr ? message_text("apply.all_hold_below", {{"N", std::to_string(n)}})
                                 : message_text("apply.all_hold", {{"N", std::to_string(n)}, {"C", chance}});
    };
    const Row rows[] = {
        {0, message_text("apply.no_byte"), ""},
        {1, none(1, "99.6 %"), all(1, "1 in 256")},
        {2, none(2, "99.2 %"), all(2, "1 in 65500")},
        // 2^-40 and 2^-48: past what a power of two in 64 bits holds.
        {5, none(5, "98.1 %"), all(5, "1 in 1100000000000")},
        {6, none(6, "97.7 %"), all(6, "1 in 281000000000000")},
        {7, none(7, "97.3 %"), all(7, nullptr)},
        {31, none(31, "88.6 %"), ""},
        {1000, none(1000, "2.0 %"), ""},
        {2000, none(2000, "1 in 2510"), ""},
        {10000, none(10000, nullptr), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.entries) + " entries");
        fresh_dir();
        put("ORIG", Bytes(row.entries, 0x00));
        put("MOD", Bytes(row.entries, 0xFF));
        if (row.entries == 0)
            put("PATCH.CFG", header("ORIG", 0));
        else
            make_patch("ORIG", "MOD");
        expect_output(apply({"--check", "ORIG"}), fits("PATCH.CFG", "ORIG", row.entries) + row.fits, 0);
        if (!row.applied.empty()) {
            expect_output(
                apply({"--check", "MOD"}),
                message_text("apply.already_applied", {{"PATCH", "PATCH.CFG"}, {"ORIG", "MOD"}}) + row.applied +
                    message_text("apply.other_name", {{"PATCH", "PATCH.CFG"}, {"NAME", "ORIG"}, {"ORIG", "MOD"}}),
                1);
        }
    }
}

// The header's name against ORIGINAL's: a different last component is said
// in one more line, with the status unchanged; a name that may be cut is
// not compared.
TEST_F(ApplyTest, ANameOtherThanThePatchsIsSaid) {
    struct Row {
        const char* stored;    // the maker's first argument, as it fills the field
        const char* original;  // ORIGINAL as the applier is given it
        const char* shown;     // the stored name as the extra line shows it; null: no line
    };
    const Row rows[] = {
        {"ORIG.BIN", "ORIG.BIN", nullptr},
        {"ORIG.BIN", "orig.bin", nullptr},
        {"sub/ORIG.BIN", "ORIG.BIN", nullptr},
        {"ORIG.BIN", "sub/ORIG.BIN", nullptr},
        {"C:\\D\\X.BIN", "X.BIN", nullptr},
        {"A:ORIG.BIN", "ORIG.BIN", nullptr},
        {"ORIG.BIN", "OTHER.BIN", "ORIG.BIN"},
        {"ORIG.BI", "ORIG.BIN", "ORIG.BI"},
        {"ORIG.BINX", "ORIG.BIN", "ORIG.BINX"},
        {"s\\OTHER.BIN", "sub/ORIG.BIN", "s\\x5cOTHER.BIN"},
        {"sub\\OTHER.BIN", "sub/ORIG.BIN", nullptr},
        {"ORIGZ.BIN", "origz.bin", nullptr},
        {"origz.bin", "ORIGZ.BIN", nullptr},
        // Twelve characters and the zero byte that ends them: whole.
        {"ABCDEFGH.BIN", "ORIG.BIN", "ABCDEFGH.BIN"},
        {"ABCDEFGHIJKLM", "ORIG.BIN", nullptr},
        {"", "ORIG.BIN", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.stored) + " for " + row.original);
        fresh_dir();
        fs::create_directory(path("sub"));
        put(row.original, worked_original);
        Bytes patch = worked_patch;
        const Bytes stored = header(row.stored, 2);
        std::copy(stored.begin(), stored.end(), patch.begin());
        put("PATCH.CFG", patch);
        const std::string said =
            row.shown == nullptr ? ""
                                 : message_text("apply.other_name",
                                                {{"PATCH", "PATCH.CFG"}, {"NAME", row.shown}, {"ORIG", row.original}});
        expect_output(
            apply({"--check", row.original}),
            fits("PATCH.CFG", row.original, 2) + message_text("apply.none_hold", {{"N", "2"}, {"C", "99.2 %"}}) + said,
            0);
        expect_output(apply({row.original, "NEW"}), finished("NEW", 2, row.original) + said, 0);
    }
}

// NEW is replaced only when asked (-f) or when it is ORIGINAL; a NEW that
// is no ordinary file, never.
TEST_F(ApplyTest, NewIsReplacedOnlyWhenAsked) {
    struct Row {
        const char* what;
        std::function<bool(const ApplyTest&)> setup;  // false: cannot be made here
        std::vector<std::string> args;
        std::string message;  // empty: written
    };
    const auto exists = [](const ApplyTest& t) {
        t.put("NEW.BIN", earlier_new);
        return true;
    };
    const std::string refused = error_text("apply.new_exists", {{"NEW", "NEW.BIN"}});
    // `name`, a copy of ORIG.BIN with its time.
    const auto twin = [](const char* name) {
        return [name](const ApplyTest& t) {
            t.put(name, worked_original);
            fs::last_write_time(t.path(name), fs::last_write_time(t.path("ORIG.BIN")));
            return true;
        };
    };
#if !defined(_WIN32)
    // NEW.BIN a symbolic link to `target`, beside TARGET, a file of its own.
    const auto link_to = [](const char* target) {
        return [target](const ApplyTest& t) {
            t.put("TARGET", earlier_new);
            return !maker_runs_in_dosbox() && make_symlink(target, t.path("NEW.BIN"));
        };
    };
#endif
    const Row rows[] = {
        {"missing", [](const ApplyTest&) { return true; }, {"ORIG.BIN", "NEW.BIN"}, ""},
        {"an unrelated file", exists, {"ORIG.BIN", "NEW.BIN"}, refused},
        {"an unrelated file, the patch file named", exists, {"ORIG.BIN", "NEW.BIN", "PATCH.CFG"}, refused},
        {"an unrelated file, with -f", exists, {"-f", "ORIG.BIN", "NEW.BIN"}, ""},
        {"an unrelated file, with --force", exists, {"--force", "ORIG.BIN", "NEW.BIN"}, ""},
        {"in place", [](const ApplyTest&) { return true; }, {"ORIG.BIN", "ORIG.BIN"}, ""},
        {"in place through a path", [](const ApplyTest&) { return true; }, {"ORIG.BIN", "sub/../ORIG.BIN"}, ""},
        // A name that begins as ORIGINAL's does is another file, the same
        // bytes and time or not.
        {"a file whose name extends ORIGINAL's",
         twin("ORIG.BI"),
         {"ORIG.BI", "ORIG.BIN"},
         error_text("apply.new_exists", {{"NEW", "ORIG.BIN"}})},
        {"a file whose name ORIGINAL's extends",
         twin("ORIG.BI"),
         {"ORIG.BIN", "ORIG.BI"},
         error_text("apply.new_exists", {{"NEW", "ORIG.BI"}})},
        {"a file whose name is ORIGINAL's and an extension",
         twin("ORIG"),
         {"ORIG", "ORIG.BIN"},
         error_text("apply.new_exists", {{"NEW", "ORIG.BIN"}})},
        {"a directory, with -f",
         [](const ApplyTest& t) { return fs::create_directory(t.path("NEW.BIN")); },
         {"-f", "ORIG.BIN", "NEW.BIN"},
         error_text("apply.new_directory", {{"NEW", "NEW.BIN"}})},
#if !defined(_WIN32)
        // A host's FIFO and device node are files to DOS; its devices have
        // names of their own.
        {"a FIFO, with -f",
         [](const ApplyTest& t) { return !maker_runs_in_dosbox() && mkfifo(t.path("NEW.BIN").c_str(), 0644) == 0; },
         {"-f", "ORIG.BIN", "NEW.BIN"},
         error_text("apply.new_fifo", {{"NEW", "NEW.BIN"}})},
        {"a socket, with -f",
         [](const ApplyTest& t) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const std::string name = t.path("NEW.BIN");
             if (maker_runs_in_dosbox() || name.size() >= sizeof address.sun_path)
                 return false;
             std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             const bool bound = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
             if (fd >= 0)
                 close(fd);
             return bound;
         },
         {"-f", "ORIG.BIN", "NEW.BIN"},
         error_text("apply.new_socket", {{"NEW", "NEW.BIN"}})},
        // The null device's node, made here: root alone may.
        {"a device, with -f",
         [](const ApplyTest& t) {
             return !maker_runs_in_dosbox() && mknod(t.path("NEW.BIN").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         },
         {"-f", "ORIG.BIN", "NEW.BIN"},
         error_text("apply.new_device", {{"NEW", "NEW.BIN"}})},
        {"a block device, with -f",
         [](const ApplyTest& t) {
             return !maker_runs_in_dosbox() && mknod(t.path("NEW.BIN").c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0;
         },
         {"-f", "ORIG.BIN", "NEW.BIN"},
         error_text("apply.new_device", {{"NEW", "NEW.BIN"}})},
        {"DOS's null device, with -f",
         [](const ApplyTest&) { return maker_runs_in_dosbox(); },
         {"-f", "ORIG.BIN", "NUL"},
         error_text("apply.new_device", {{"NEW", "NUL"}})},
        // A symbolic link is a name that exists, replaced only with -f, and
        // then by the file itself: what it leads to stays as it was.
        {"a symbolic link to nothing", link_to("GONE"), {"ORIG.BIN", "NEW.BIN"}, refused},
        {"a symbolic link to nothing, with -f", link_to("GONE"), {"-f", "ORIG.BIN", "NEW.BIN"}, ""},
        {"a symbolic link to a file", link_to("TARGET"), {"ORIG.BIN", "NEW.BIN"}, refused},
        {"a symbolic link to a file, with -f", link_to("TARGET"), {"-f", "ORIG.BIN", "NEW.BIN"}, ""},
        {"a name under a file, with -f",
         [](const ApplyTest&) { return !maker_runs_in_dosbox(); },
         {"-f", "ORIG.BIN", "ORIG.BIN/NEW.BIN"},
         error_text("apply.new_unknown", {{"NEW", "ORIG.BIN/NEW.BIN"}})},
        {"a loop of symbolic links, with -f",
         [](const ApplyTest& t) {
             return !maker_runs_in_dosbox() && make_symlink("LOOP", t.path("NEW.BIN")) &&
                    make_symlink("NEW.BIN", t.path("LOOP"));
         },
         {"-f", "ORIG.BIN", "NEW.BIN"},
         error_text("apply.new_unknown", {{"NEW", "NEW.BIN"}})},
#else
        {"the null device, with -f",
         [](const ApplyTest&) { return true; },
         {"-f", "ORIG.BIN", "NUL"},
         error_text("apply.new_device", {{"NEW", "NUL"}})},
#endif
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fresh_dir();
        put("ORIG.BIN", worked_original);
        put("PATCH.CFG", worked_patch);
        fs::create_directory(path("sub"));
        if (!row.setup(*this))
            continue;
        // Names and types only: reading a FIFO here would wait for ever.
        const auto before = names();
        const fs::file_type type = fs::symlink_status(path("NEW.BIN")).type();
        const std::string modified = row.args[row.args[0][0] == '-' ? 2 : 1];
        if (row.message.empty()) {
            expect_output(plain(row.args), finished(modified, 2, "ORIG.BIN"), 0);
            EXPECT_EQ(get(modified), worked_new);
            EXPECT_EQ(fs::symlink_status(path(modified)).type(), fs::file_type::regular);
        } else {
            expect_output(plain(row.args), error_line(row.message), 255);
            // Refused before anything is written: a full disk does not hide
            // it. (DOSBox's runner needs room for its own few files.)
            if (can_limit_file_size() && !maker_runs_in_dosbox())
                expect_output(plain(row.args, 0), error_line(row.message), 255);
            EXPECT_EQ(names(), before);
            EXPECT_EQ(fs::symlink_status(path("NEW.BIN")).type(), type);
            if (type == fs::file_type::regular) {
                EXPECT_EQ(get("NEW.BIN"), earlier_new);
            }
            EXPECT_EQ(get("ORIG.BIN"), worked_original);
        }
        if (file_exists(path("TARGET"))) {
            EXPECT_EQ(get("TARGET"), earlier_new);
        }
    }
}

// A NEW elsewhere that DOS cannot tell from ORIGINAL (the same last name,
// size, date and time, as COPY makes such a pair) is another file: only a
// certain identity patches in place without -f. Through a second drive
// letter for the same folder, not even ORIGINAL itself is certain there.
TEST_F(ApplyTest, ALookAlikeOfTheOriginalIsReplacedOnlyWithForce) {
    std::mt19937 random(22);
    Bytes en(3000), de(3000);
    for (Bytes* bytes : {&en, &de})
        for (unsigned char& byte : *bytes)
            byte = static_cast<unsigned char>(random());
    Bytes patched = en;
    const std::string original = maker_path("EN/GAME.EXE");
    Bytes patch = header(original, 3);
    for (std::uint32_t at : {7u, 1500u, 2999u}) {
        patched[at] = static_cast<unsigned char>(~en[at]);
        const Bytes e = entry(at, patched[at]);
        patch.insert(patch.end(), e.begin(), e.end());
    }
    struct Row {
        std::vector<std::string> args;
        const char* written;  // the file NEW names, or null where it is refused
    };
    std::vector<Row> rows{
        {{original, maker_path("DE/GAME.EXE")}, nullptr},
        {{"-f", original, maker_path("DE/GAME.EXE")}, "DE/GAME.EXE"},
    };
    RunExtras subst;
#if defined(BRENVOLD_DOSBOX)
    rows.insert(rows.end(), {
                                {{original, "S:\\DE\\GAME.EXE"}, nullptr},
                                {{original, "S:\\EN\\GAME.EXE"}, nullptr},
                                {{"-f", original, "S:\\EN\\GAME.EXE"}, "EN/GAME.EXE"},
                                // ORIGINAL itself, by a name DOS resolves to it.
                                {{original, "c:\\en\\..\\EN\\game.exe"}, "EN/GAME.EXE"},
                            });
    subst.dos_drives = {"S=."};
#endif
    for (const Row& row : rows) {
        const std::string& modified = row.args.back();
        SCOPED_TRACE(row.args[0] + " " + modified);
        fresh_dir();
        fs::create_directory(path("EN"));
        fs::create_directory(path("DE"));
        put("EN/GAME.EXE", en);
        put("DE/GAME.EXE", de);
        fs::last_write_time(path("DE/GAME.EXE"), fs::last_write_time(path("EN/GAME.EXE")));
        put("PATCH.CFG", patch);
        auto expected = files();
        if (row.written == nullptr) {
            expect_output(plain(row.args, no_size_limit, subst), message_text("apply.new_exists", {{"NEW", modified}}),
                          255);
        } else {
            expect_output(plain(row.args, no_size_limit, subst), finished(modified, 3, original), 0);
            expected[row.written] = patched;
        }
        EXPECT_TRUE(files() == expected);
    }
}

// DOS users type in capitals: there, options are matched in any case, and
// a file named like one is shown by a DOS path. Elsewhere options are
// exact: -F is a file's name, --CHECK an unknown option.
TEST_F(ApplyTest, OptionsInCapitalsOnDosOnly) {
    const std::string here = maker_path("./");
    const auto unknown = [&](const std::string& option) {
        return message_text("apply.unknown_option", {{"ARG", option}, {"HERE", here}}) + usage_text;
    };
    struct Row {
        std::vector<std::string> args;
        std::string on_dos;  // the start of standard output there
        int dos_status;
        std::string elsewhere;
    };
    const Row rows[] = {
        {{"-F", "ORIG.BIN", "NEW.BIN"},
         finished("NEW.BIN", 2, "ORIG.BIN"),
         0,
         message_text("apply.open_original", {{"ORIG", "-F"}})},
        {{"--FORCE", "ORIG.BIN", "NEW.BIN"}, finished("NEW.BIN", 2, "ORIG.BIN"), 0, unknown("--FORCE")},
        {{"--CHECK", "ORIG.BIN"}, fits("PATCH.CFG", "ORIG.BIN", 2), 0, unknown("--CHECK")},
        {{"--List"}, "file_name: \"ORIG.BIN\"\n", 0, unknown("--List")},
        // Spelled exactly, but for the case: no option is a part of another.
        {{"--CHECKS", "ORIG.BIN"}, unknown("--CHECKS"), 255, unknown("--CHECKS")},
        {{"--checks", "ORIG.BIN"}, unknown("--checks"), 255, unknown("--checks")},
        {{"-FIX.BIN", "NEW.BIN"},
         message_text("apply.open_original", {{"ORIG", "-FIX.BIN"}}),
         255,
         message_text("apply.open_original", {{"ORIG", "-FIX.BIN"}})},
        {{"-fix.bin", "NEW.BIN"},
         message_text("apply.open_original", {{"ORIG", "-fix.bin"}}),
         255,
         message_text("apply.open_original", {{"ORIG", "-fix.bin"}})},
        {{"--HELP"}, usage_text + message_text("apply.help"), 0, unknown("--HELP")},
        {{"--VERSION"}, message_text("apply.version", {{"VERSION", BRENVOLD_VERSION}}), 0, unknown("--VERSION")},
        {{"ORIG.BIN", "NEW.BIN", "-F"},
         message_text("apply.options_first", {{"ARG", "-F"}, {"HERE", here}}) + usage_text,
         255,
         message_text("apply.open_patch", {{"PATCH", "-F"}})},
        {{"-F", "--CHECK", "ORIG.BIN"},
         message_text("apply.force_alone", {{"ARG", "--CHECK"}}) + usage_text,
         255,
         message_text("apply.options_first", {{"ARG", "--CHECK"}, {"HERE", here}}) + usage_text},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0]);
        fresh_dir();
        put_worked();
        const auto before = files();
        const std::string out = maker_console_text(maker_runs_in_dosbox() ? row.on_dos : row.elsewhere);
        const ProgramRun result = plain(row.args);
        EXPECT_EQ(result.out.substr(0, out.size()), out);
        EXPECT_EQ(result.status, maker_runs_in_dosbox() ? row.dos_status : 255);
        if (result.status != 0) {
            EXPECT_TRUE(files() == before);
        }
    }
}

// On DOS and Windows a name with a wildcard means many files to its user,
// and no file's name holds one: each of the names is refused as such,
// before any file is looked at (the first given first), whichever is
// there and whatever -f says; a missing patch file is not reached.
// Elsewhere * and ? are a name's characters.
TEST_F(ApplyTest, WildcardsAreRefusedOnDosAndWindows) {
    const auto wildcard = [](const std::string& name) { return message_text("apply.wildcard", {{"NAME", name}}); };
    if (!dos_or_windows()) {
        put_worked();
        expect_output(plain({"ORIG.BIN", "*.BIN"}), finished("*.BIN", 2, "ORIG.BIN"), 0);
        EXPECT_EQ(get("*.BIN"), worked_new);
        return;
    }
    struct Row {
        std::vector<std::string> args;
        const char* name;
    };
    const Row rows[] = {
        {{"ORIG.BIN", "*.BIN"}, "*.BIN"},
        {{"-f", "ORIG.BIN", "*.BIN"}, "*.BIN"},
        {{"ORIG.BIN", "NEW?.BIN"}, "NEW?.BIN"},
        {{"-f", "ORIG.BIN", "N?W.BIN"}, "N?W.BIN"},
        {{"-f", "ORIG.BIN", "NEW.*"}, "NEW.*"},
        {{"-f", "ORIG.BIN", "SUB\\*.*"}, "SUB\\*.*"},
        {{"*.BIN", "OUT.BIN"}, "*.BIN"},
        {{"ORIG?BIN", "*.BIN"}, "ORIG?BIN"},
        {{"ORIG.BIN", "OUT.BIN", "*.CFG"}, "*.CFG"},
        {{"ORIG.BIN", "OUT.BIN", "MISSING?.CFG"}, "MISSING?.CFG"},
        {{"--check", "ORIG.*"}, "ORIG.*"},
        {{"--check", "ORIG.BIN", "PATCH.CF?"}, "PATCH.CF?"},
        {{"--list", "*.*"}, "*.*"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        fresh_dir();
        put_worked();
        const auto before = files();
        expect_output(plain(row.args), wildcard(row.name), message_status("apply.wildcard"));
        EXPECT_TRUE(files() == before);
    }
}

// Standard output appended to a file that is only read: refused before
// anything is read or written, on standard error, and the file keeps every
// byte. DOS tells standard output by its size, date and time, on any drive:
// through a second drive letter for the same folder too; its standard
// error is the console.
TEST_F(ApplyTest, MessagesIntoAnInputAreRefused) {
    struct Row {
        std::vector<std::string> args;
        const char* into;
        std::string message;
    };
    // DOS can only compare standard output's size, date and time: "may be".
    const bool dos = maker_runs_in_dosbox();
    const std::string into_original =
        error_text(dos ? "apply.output_may_be_original" : "apply.output_is_original", {{"ORIG", "ORIG.BIN"}});
    const std::string into_patch =
        error_text(dos ? "apply.output_may_be_patch" : "apply.output_is_patch", {{"PATCH", "PATCH.CFG"}});
    const Row rows[] = {
        {{"ORIG.BIN", "NEW.BIN"}, "ORIG.BIN", into_original},
        {{"ORIG.BIN", "NEW.BIN"}, "PATCH.CFG", into_patch},
        {{"--check", "ORIG.BIN"}, "ORIG.BIN", into_original},
        {{"--check", "ORIG.BIN"}, "PATCH.CFG", into_patch},
        {{"--list"}, "PATCH.CFG", into_patch},
        {{"ORIG.BIN", "ORIG.BIN"}, "ORIG.BIN", into_original},
        {{"MISSING", "NEW.BIN"}, "PATCH.CFG", into_patch},
    };
    std::vector<std::string> drives{""};
#if defined(BRENVOLD_DOSBOX)
    drives.push_back("S");
#endif
    for (const std::string& drive : drives)
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.args[0]) + " >>" + (drive.empty() ? "" : drive + ":\\") + row.into);
            fresh_dir();
            put("ORIG.BIN", worked_original);
            put("PATCH.CFG", worked_patch);
            const auto before = files();
            RunExtras extras;
            extras.output_file = path(row.into);
#if defined(BRENVOLD_DOSBOX)
            if (!drive.empty()) {
                extras.dos_drives = {drive + "=."};
                extras.output_drive = drive;
            }
#endif
            const ProgramRun result = run_applier(dir, row.args, no_size_limit, extras);
            EXPECT_EQ(result.err, maker_console_text(error_line(row.message)));
            EXPECT_EQ(result.status, 255);
            EXPECT_TRUE(files() == before);
        }
}

// The null device, as standard output and as an input, is no file that
// the messages would change: not refused.
TEST_F(ApplyTest, TheNullDeviceAsStandardOutputAndAnInputIsNoConflict) {
    if (maker_runs_in_dosbox())
        GTEST_SKIP() << "DOSBox's runner appends standard output to a host's file, not to DOS's NUL";
#if defined(_WIN32)
    GTEST_SKIP() << "the harness appends standard output to /dev/null on POSIX systems only";
#else
    put("PATCH.CFG", header("null", 0));
    put("ORIG.BIN", worked_original);
    const struct {
        std::vector<std::string> args;
        int status;
    } rows[] = {
        {{"--check", "/dev/null"}, 0},
        {{"/dev/null", "NEW.BIN"}, 0},                // NEW.BIN written, empty
        {{"ORIG.BIN", "OUT.BIN", "/dev/null"}, 255},  // no patch file, said on standard output
    };
    RunExtras into_null;
    into_null.output_file = "/dev/null";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        const ProgramRun result = run_applier(dir, row.args, no_size_limit, into_null);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, row.status);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"NEW.BIN", "ORIG.BIN", "PATCH.CFG"}));
    EXPECT_EQ(get("NEW.BIN"), Bytes{});
#endif
}

// The listing is --list's product, as the help and the version are
// theirs: lost or wrong, the run fails.
TEST_F(ApplyTest, AListingHelpOrVersionThatIsLostFailsAsDoesAChangedListing) {
    if (maker_runs_in_dosbox())
        GTEST_SKIP() << "DOS has no /dev/full, DOSBox's runner cannot close standard output, and there is no read seam";
    put("PATCH.CFG", worked_patch);
    const std::string changed = message_text("apply.list_changed", {{"PATCH", "PATCH.CFG"}});
    ProgramRun result;
#if !defined(_WIN32)
    const struct {
        const char* mode;
        std::string message;
    } modes[] = {
        {"--list", error_text("apply.list_lost", {{"PATCH", "PATCH.CFG"}})},
        {"--help", error_text("apply.help_lost")},
        {"--version", error_text("apply.version_lost")},
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        HostExtras full;
        full.output_file = "/dev/full";
        result = run_program(BRENVOLD_APPLY_EXE, dir, {m.mode}, no_size_limit, full);
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.err, error_line(m.message));
        // Standard output closed, as `>&-` leaves it.
        const pid_t child = fork();
        if (child == 0) {
            const int quiet = open("/dev/null", O_WRONLY);
            if (quiet < 0 || dup2(quiet, 2) < 0 || close(quiet) != 0 || close(1) != 0)
                _exit(127);
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            execl(BRENVOLD_APPLY_EXE, BRENVOLD_APPLY_EXE, m.mode, static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 255);
    }
    // A write that failed before the last flush, which the flush does not
    // report: the stream's error flag tells.
    for (const auto& m : modes) {
        if (!has_read_seam())
            break;
        SCOPED_TRACE(std::string(m.mode) + ", an error the flush does not report");
        HostExtras unreported = read_seam("", 0, 0, "");
        unreported.environment.push_back("BRENVOLD_SHIM_STDOUT=unreported");
        result = run_program(BRENVOLD_APPLY_EXE, dir, {m.mode}, no_size_limit, unreported);
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.err, error_line(m.message));
    }
#endif
#if defined(BRENVOLD_POSIX_PROGRAMS)
    if (!has_read_seam())
        return;
    // The second read of an offset is the listing's: read inverted, the
    // entry goes out of order; rewritten, the stamps show it.
    for (const char* action : {"flip", "rewrite"}) {
        SCOPED_TRACE(action);
        put("PATCH.CFG", worked_patch);
        backdate(path("PATCH.CFG"));
        result = plain({"--list"}, no_size_limit, read_seam("PATCH.CFG", header_size + entry_size + 3, 2, action));
        EXPECT_EQ(result.out.substr(result.out.size() - std::min(result.out.size(), changed.size())), changed);
        EXPECT_EQ(result.status, 255);
    }
#endif
}

#if defined(BRENVOLD_POSIX_PROGRAMS)
// A patch file that changes during the pass, after it was checked.
TEST_F(ApplyTest, APatchFileThatChangesDuringThePassWritesNothing) {
    SKIP_UNLESS(Need::read_seam);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-f", "ORIG.BIN", "NEW.BIN"}, std::vector<std::string>{"--check", "ORIG.BIN"}}) {
        SCOPED_TRACE(args[1]);
        fresh_dir();
        put_worked();
        backdate(path("PATCH.CFG"));
        const ProgramRun result = run_program(BRENVOLD_APPLY_EXE, dir, args, no_size_limit,
                                              read_seam("PATCH.CFG", header_size + entry_size + 5, 2, "rewrite"));
        expect_output(result, error_line(error_text("apply.patch_changed", {{"PATCH", "PATCH.CFG"}})), 255);
        EXPECT_EQ(get("NEW.BIN"), earlier_new);
        EXPECT_EQ(names(), (std::vector<std::string>{"NEW.BIN", "ORIG.BIN", "PATCH.CFG"}));
    }
}

#endif

// Cases the command line must not take for something else.
TEST_F(ApplyTest, NamesThatLookLikeOptionsOrDefaults) {
    // The patch file named in check mode, with no PATCH.CFG here.
    put("ORIG.BIN", worked_original);
    put("OTHER.CFG", worked_patch);
    expect_first_line(apply({"--check", "ORIG.BIN", "OTHER.CFG"}), fits("OTHER.CFG", "ORIG.BIN", 2), 0);
    EXPECT_FALSE(file_exists(path("PATCH.CFG")));
    // An ORIGINAL whose name starts with one "-" is a file's.
    put("-ORIG.BIN", worked_original);
    put("PATCH.CFG", [] {
        Bytes p = header("-ORIG.BIN", 2);
        for (const Bytes& e : {entry(1, 0x58), entry(3, 0x59)})
            p.insert(p.end(), e.begin(), e.end());
        return p;
    }());
    expect_output(plain({"-ORIG.BIN", "-NEW.BIN"}), finished("-NEW.BIN", 2, "-ORIG.BIN"), 0);
    EXPECT_EQ(get("-NEW.BIN"), worked_new);
    expect_first_line(plain({"--check", "-ORIG.BIN"}), fits("PATCH.CFG", "-ORIG.BIN", 2), 0);
    // Nor is one that starts with "-f" the option -f; DOS names are typed
    // in capitals.
    const std::string f_name = maker_runs_in_dosbox() ? "-FW.BIN" : "-fw.bin";
    put(f_name, worked_original);
    expect_first_line(plain({f_name, "NEW2.BIN"}), finished("NEW2.BIN", 2, f_name), 0);
    EXPECT_EQ(get("NEW2.BIN"), worked_new);
}

#if defined(BRENVOLD_POSIX_PROGRAMS)
// A run held by the seam at a known point of its pass, in a thread of its
// own, while the test acts on it: its process id is known once it waits.
class PausedRun {
public:
    PausedRun(const std::string& dir, const std::vector<std::string>& args, RunExtras extras) : pause_(dir + ".pause") {
        extras.environment.push_back("BRENVOLD_SHIM_PAUSE=" + pause_);
        thread_ = std::thread([this, dir, args, extras] {
            result_ = run_program(BRENVOLD_APPLY_EXE, dir, args, no_size_limit, extras);
            ended_ = true;
        });
    }
    ~PausedRun() { resume(); }

    // The process id once the run waits at the seam; 0 when it ended first.
    pid_t wait() {
        while (!ended_) {
            std::FILE* file = std::fopen(pause_.c_str(), "r");
            long pid = 0;
            if (file != nullptr && std::fscanf(file, "%ld", &pid) == 1) {
                std::fclose(file);
                return static_cast<pid_t>(pid);
            }
            if (file != nullptr)
                std::fclose(file);
            usleep(1000);
        }
        return 0;
    }

    // Lets the run go on, and waits for its end.
    ProgramRun resume() {
        std::remove(pause_.c_str());
        if (thread_.joinable())
            thread_.join();
        return result_;
    }

private:
    std::string pause_;
    std::thread thread_;
    std::atomic<bool> ended_{false};
    ProgramRun result_;
};

// Three blocks, entries in each; the seam holds the run on its second read
// of the middle one, when the temporary file exists, named or not.
class HeldApplyTest : public ApplyTest {
public:
    void SetUp() override {
        ApplyTest::SetUp();
        SKIP_UNLESS(Need::read_seam);
    }

    void put_pair() const {
        original = Bytes(3 * block, 0x10);
        modified = original;
        for (std::size_t at : {std::size_t{3}, block + 9, 3 * block - 1})
            modified[at] = 0x20;
        put("ORIG", original);
        put("MOD", modified);
        ASSERT_EQ(run_maker(dir, {"ORIG", "MOD"}).status, 0);
        put("NEW", earlier_new);
    }

    // The seam's settings, with or without unnamed temporary files.
    static RunExtras held(bool unnamed) {
        RunExtras extras = read_seam("ORIG", block + 9, 2, "pause");
        if (!unnamed)
            extras.environment.push_back("BRENVOLD_SHIM_TMPFILE=none");
        return extras;
    }

    mutable Bytes original, modified;
};

// Whether the applier makes unnamed files in this directory: not where it
// is built without Linux's additions, else where the file system can.
bool has_unnamed_files(const std::string& dir) {
#if defined(BRENVOLD_PORTABLE_POSIX)
    (void)dir;
    return false;
#endif
    const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd >= 0)
        close(fd);
    return fd >= 0;
}

// Why has_unnamed_files is false, for a skip.
#if defined(BRENVOLD_PORTABLE_POSIX)
const char no_unnamed_files[] = "built without Linux's unnamed files (O_TMPFILE)";
#else
const char no_unnamed_files[] = "no unnamed files here";
#endif

// A signal while NEW is written: the temporary file is removed and the run
// ends as the signal would, unless the parent blocked or ignored it, when
// the run goes on and finishes; NEW is left as it was or written whole.
TEST_F(HeldApplyTest, ASignalLeavesNoTemporaryFileAndABlockedOrIgnoredOneIsKeptSo) {
    enum class Parent { leaves, blocks, ignores };
    struct Case {
        int signal_number;
        Parent parent;
    };
    const Case cases[] = {
        {SIGINT, Parent::leaves},  {SIGTERM, Parent::leaves}, {SIGHUP, Parent::leaves},
        {SIGQUIT, Parent::leaves}, {SIGKILL, Parent::leaves}, {SIGTERM, Parent::blocks},
        {SIGINT, Parent::blocks},  {SIGHUP, Parent::ignores}, {SIGQUIT, Parent::ignores},
    };
    for (bool unnamed : {true, false}) {
        if (unnamed && !has_unnamed_files(dir))
            continue;
        for (const Case& c : cases) {
            // Nothing removes a named file after SIGKILL.
            if (c.signal_number == SIGKILL && !unnamed)
                continue;
            SCOPED_TRACE(std::string(strsignal(c.signal_number)) + (unnamed ? ", unnamed" : ", named") +
                         (c.parent == Parent::blocks    ? ", blocked"
                          : c.parent == Parent::ignores ? ", ignored"
                                                        : ""));
            fresh_dir();
            put_pair();
            RunExtras extras = held(unnamed);
            if (c.parent == Parent::blocks)
                extras.blocked_signals = {c.signal_number};
            if (c.parent == Parent::ignores)
                extras.ignored_signals = {c.signal_number};
            PausedRun run(dir, {"-f", "ORIG", "NEW"}, extras);
            const pid_t pid = run.wait();
            ASSERT_GT(pid, 0);
            ASSERT_EQ(kill(pid, c.signal_number), 0);
            const ProgramRun result = run.resume();
            if (c.parent == Parent::leaves) {
                EXPECT_EQ(result.status, -1) << "ended by the signal";
                EXPECT_EQ(get("NEW"), earlier_new);
            } else {
                expect_output(result, finished("NEW", 3, "ORIG"), 0);
                EXPECT_TRUE(get("NEW") == modified);
            }
            // A core dump of SIGQUIT may land in the directory.
            std::vector<std::string> left = names();
            left.erase(
                std::remove_if(left.begin(), left.end(), [](const std::string& n) { return n.rfind("core", 0) == 0; }),
                left.end());
            EXPECT_EQ(left, (std::vector<std::string>{"MOD", "NEW", "ORIG", "PATCH.CFG"}));
        }
    }
}

// The finished file takes NEW's name in one step: a link where NEW names
// nothing, a rename of a temporary name given just before where it names a
// file. The seam holds the run at the rename for a SIGKILL: where NEW was
// missing there is none, and nothing can be left; where it existed (-f, or
// in place) NEW is as it was and the finished file is left under its
// temporary name, exactly what the manual page says can remain.
TEST_F(HeldApplyTest, OnlyASigkillJustBeforeReplacingAnExistingNewLeavesTheFinishedFile) {
    if (!has_unnamed_files(dir))
        GTEST_SKIP() << no_unnamed_files << ": a SIGKILL at any moment leaves the named one";
    const struct {
        const char* what;
        std::vector<std::string> args;
        bool new_exists;
    } cases[] = {
        {"NEW missing", {"ORIG", "NEW"}, false},
        {"NEW missing, with -f", {"-f", "ORIG", "NEW"}, false},
        {"NEW exists, with -f", {"-f", "ORIG", "NEW"}, true},
        {"in place", {"ORIG", "ORIG"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_dir();
        put_pair();
        if (!c.new_exists)
            std::remove(path("NEW").c_str());
        const auto before = files();
        RunExtras extras = read_seam("ORIG", 0, 0, "");
        extras.environment.push_back("BRENVOLD_SHIM_RENAME=pause");
        PausedRun run(dir, c.args, extras);
        const pid_t pid = run.wait();
        if (!c.new_exists) {
            EXPECT_EQ(pid, 0) << "no rename";
            expect_output(run.resume(), finished("NEW", 3, "ORIG"), 0);
            EXPECT_TRUE(get("NEW") == modified);
            EXPECT_EQ(names(), (std::vector<std::string>{"MOD", "NEW", "ORIG", "PATCH.CFG"}));
            continue;
        }
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        EXPECT_EQ(run.resume().status, -1);
        std::map<std::string, Bytes> left = files();
        std::vector<std::string> temporary;
        for (const auto& f : before)
            EXPECT_TRUE(left[f.first] == f.second) << f.first << " changed";
        for (const auto& f : left)
            if (before.count(f.first) == 0)
                temporary.push_back(f.first);
        ASSERT_EQ(temporary.size(), 1u);
        EXPECT_EQ(temporary[0].rfind("brenvold-apply.", 0), 0u) << temporary[0];
        EXPECT_EQ(temporary[0].size(), std::strlen("brenvold-apply.XXXXXX"));
        EXPECT_TRUE(left[temporary[0]] == modified);
    }
}

// A signal that comes while the run renames over NEW, held until the
// rename is done: once NEW is in place, the run syncs its directory,
// finishes and says so, in place and with -f.
TEST_F(HeldApplyTest, ASignalDuringTheRenameOverNewLetsTheRunFinish) {
    for (bool unnamed : {true, false}) {
        if (unnamed && !has_unnamed_files(dir))
            continue;
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"ORIG", "ORIG"}, std::vector<std::string>{"-f", "ORIG", "NEW"}}) {
            for (int signal_number : {SIGINT, SIGTERM}) {
                SCOPED_TRACE(std::string(strsignal(signal_number)) + (unnamed ? ", unnamed, " : ", named, ") +
                             args.back());
                fresh_dir();
                put_pair();
                const std::string log = dir + ".log";
                std::remove(log.c_str());
                RunExtras extras = read_seam("ORIG", 0, 0, "");
                extras.environment.push_back("BRENVOLD_SHIM_RENAME=pause");
                extras.environment.push_back("BRENVOLD_SHIM_LOG=" + log);
                if (!unnamed)
                    extras.environment.push_back("BRENVOLD_SHIM_TMPFILE=none");
                PausedRun run(dir, args, extras);
                const pid_t pid = run.wait();
                ASSERT_GT(pid, 0);
                ASSERT_EQ(kill(pid, signal_number), 0);
                expect_output(run.resume(), finished(args.back(), 3, "ORIG"), 0);
                EXPECT_TRUE(get(args.back()) == modified);
                const Bytes logged = read_file(log);
                std::remove(log.c_str());
                const std::string calls(logged.begin(), logged.end());
                EXPECT_NE(calls.find("rename\nfsync directory\n"), std::string::npos) << calls;
                EXPECT_EQ(names(), (std::vector<std::string>{"MOD", "NEW", "ORIG", "PATCH.CFG"}));
            }
        }
    }
}

// A NEW that someone makes while the run writes, after it found none: kept
// without -f, with the refusal a NEW there at the start would have had;
// replaced with -f. Nothing is left either way. Also where a rename cannot
// be told to refuse a taken name (NFS, some FUSE file systems), as a hard
// link can.
TEST_F(HeldApplyTest, ANewMadeDuringTheRunIsReplacedOnlyWithForce) {
    const struct {
        const char* what;
        bool unnamed;
        const char* rename;  // a setting of the seam, or none
    } modes[] = {
        {"unnamed", true, nullptr},
        {"named", false, nullptr},
        {"named, a rename that cannot refuse", false, "BRENVOLD_SHIM_RENAME=unrefused"},
    };
    for (const auto& mode : modes) {
        if (mode.unnamed && !has_unnamed_files(dir))
            continue;
        for (bool force : {false, true}) {
            SCOPED_TRACE(std::string(mode.what) + (force ? ", with -f" : ""));
            fresh_dir();
            put_pair();
            std::remove(path("NEW").c_str());
            std::vector<std::string> args = {"ORIG", "NEW"};
            if (force)
                args.insert(args.begin(), "-f");
            RunExtras extras = held(mode.unnamed);
            if (mode.rename != nullptr)
                extras.environment.push_back(mode.rename);
            PausedRun run(dir, args, extras);
            ASSERT_GT(run.wait(), 0);
            put("NEW", earlier_new);
            const ProgramRun result = run.resume();
            if (force) {
                expect_output(result, finished("NEW", 3, "ORIG"), 0);
                EXPECT_TRUE(get("NEW") == modified);
            } else {
                expect_output(result, message_text("apply.new_exists", {{"NEW", "NEW"}}), 255);
                EXPECT_EQ(get("NEW"), earlier_new);
            }
            EXPECT_EQ(names(), (std::vector<std::string>{"MOD", "NEW", "ORIG", "PATCH.CFG"}));
        }
    }
}

// NEW's directory renamed while NEW is written: NEW is written in it, under
// its new name, and nothing is left anywhere.
TEST_F(HeldApplyTest, TheDirectoryRenamedDuringTheRunKeepsNewAndLeavesNothing) {
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        fresh_dir();
        put_pair();
        fs::create_directory(path("sub"));
        PausedRun run(dir, {"-f", "ORIG", "sub/NEW"}, held(unnamed));
        ASSERT_GT(run.wait(), 0);
        fs::rename(path("sub"), path("moved"));
        expect_output(run.resume(), finished("sub/NEW", 3, "ORIG"), 0);
        EXPECT_FALSE(file_exists(path("sub")));
        std::vector<std::string> moved;
        for (const fs::directory_entry& e : fs::directory_iterator(path("moved")))
            moved.push_back(e.path().filename().string());
        EXPECT_EQ(moved, std::vector<std::string>{"NEW"});
        EXPECT_TRUE(get("moved/NEW") == modified);
    }
}

// Two runs patching one file in place: the second, while the first holds
// the file, is refused and changes nothing; the first finishes; a third
// finds the patch applied.
TEST_F(HeldApplyTest, ASecondInPlaceRunIsRefusedWhileTheFirstPatches) {
    put_pair();
    PausedRun first(dir, {"ORIG", "ORIG"}, held(true));
    ASSERT_GT(first.wait(), 0);
    expect_output(apply({"ORIG", "ORIG"}), message_text("apply.in_place_locked", {{"ORIG", "ORIG"}}), 255);
    EXPECT_TRUE(get("ORIG") == original);
    // A run that writes another NEW is not in the way.
    expect_output(apply({"ORIG", "NEW"}), finished("NEW", 3, "ORIG"), 0);
    expect_output(first.resume(), finished("ORIG", 3, "ORIG"), 0);
    EXPECT_TRUE(get("ORIG") == modified);
    expect_output(apply({"ORIG", "ORIG"}),
                  message_text("apply.applied_in_place", {{"ORIG", "ORIG"}, {"PATCH", "PATCH.CFG"}}), 0);
}

// The temporary file cannot be synced to the disk, or cannot take NEW's
// name: nothing is replaced and nothing is left, in NEW's own directory
// too when that is not the current one.
TEST_F(HeldApplyTest, AFailingSyncOrRenameLeavesNewAsItWasAndNoTemporaryFile) {
    const struct {
        const char* setting;
        const char* message;  // of NEW's name
    } faults[] = {
        {"BRENVOLD_SHIM_FSYNC=fail", "apply.write_failed"},
        {"BRENVOLD_SHIM_RENAME=fail", "apply.replace_failed"},
    };
    for (bool unnamed : {true, false}) {
        if (unnamed && !has_unnamed_files(dir))
            continue;
        for (const auto& fault : faults) {
            SCOPED_TRACE(std::string(fault.setting) + (unnamed ? ", unnamed" : ", named"));
            fresh_dir();
            put_pair();
            fs::create_directory(path("sub"));
            put("sub/NEW", earlier_new);
            RunExtras extras = read_seam("ORIG", 0, 0, "");
            extras.environment.push_back(fault.setting);
            if (!unnamed)
                extras.environment.push_back("BRENVOLD_SHIM_TMPFILE=none");
            // A NEW that names nothing is linked in, not renamed, where the
            // file has no name.
            std::vector<std::vector<std::string>> runs = {
                {"-f", "ORIG", "NEW"}, {"ORIG", "ORIG"}, {"-f", "ORIG", "sub/NEW"}, {"-f", "ORIG", "sub/MISSING"}};
            if (unnamed && std::strstr(fault.setting, "RENAME") != nullptr)
                runs.pop_back();
            for (const std::vector<std::string>& args : runs) {
                SCOPED_TRACE(args.back());
                const auto before = files();
                const ProgramRun result = run_program(BRENVOLD_APPLY_EXE, dir, args, no_size_limit, extras);
                expect_output(result, message_text(fault.message, {{"NEW", args.back()}}), 255);
                EXPECT_TRUE(files() == before);
            }
        }
    }
}

// The run's calls that put NEW on the disk, in their order: the file is
// synced, then named, and then its directory synced, which holds the name.
TEST_F(HeldApplyTest, TheDirectoryIsSyncedAfterNewIsNamed) {
#if defined(BRENVOLD_PORTABLE_POSIX)
    // No rename that refuses a taken name: NEW that names nothing is linked.
    const std::vector<std::string> refused_rename = {"fsync file", "link", "fsync directory"};
#else
    const std::vector<std::string> refused_rename = {"fsync file", "rename", "fsync directory"};
#endif
    const struct {
        const char* what;
        std::vector<std::string> args;
        bool unnamed;
        std::vector<std::string> calls;
        const char* rename = nullptr;  // a setting of the seam, or none
    } cases[] = {
        {"unnamed, NEW missing", {"ORIG", "OUT"}, true, {"fsync file", "link", "fsync directory"}},
        {"unnamed, NEW exists", {"-f", "ORIG", "NEW"}, true, {"fsync file", "link", "rename", "fsync directory"}},
        {"named, NEW missing", {"ORIG", "OUT"}, false, refused_rename},
        {"named, in place", {"ORIG", "ORIG"}, false, {"fsync file", "rename", "fsync directory"}},
        // Linked under NEW's name, and the temporary name removed.
        {"named, NEW missing, a rename that cannot refuse",
         {"ORIG", "OUT"},
         false,
         {"fsync file", "link", "fsync directory"},
         "BRENVOLD_SHIM_RENAME=unrefused"},
    };
    for (const auto& c : cases) {
        if (c.unnamed && !has_unnamed_files(dir))
            continue;
        SCOPED_TRACE(c.what);
        fresh_dir();
        put_pair();
        const std::string log = dir + ".log";
        std::remove(log.c_str());
        RunExtras extras = read_seam("ORIG", 0, 0, "");
        extras.environment.push_back("BRENVOLD_SHIM_LOG=" + log);
        // Not told where it makes none anyway (the portable build): its
        // calls show that it makes a named file.
        if (!c.unnamed && has_unnamed_files(dir))
            extras.environment.push_back("BRENVOLD_SHIM_TMPFILE=none");
        if (c.rename != nullptr)
            extras.environment.push_back(c.rename);
        expect_output(run_program(BRENVOLD_APPLY_EXE, dir, c.args, no_size_limit, extras),
                      finished(c.args.back(), 3, "ORIG"), 0);
        EXPECT_TRUE(get(c.args.back()) == modified);
        EXPECT_EQ(names().size(), c.args.back() == "OUT" ? 5u : 4u);
        const Bytes logged = read_file(log);
        std::remove(log.c_str());
        std::vector<std::string> calls;
        std::string line;
        for (unsigned char byte : logged) {
            if (byte != '\n') {
                line += static_cast<char>(byte);
                continue;
            }
            // The clone's copies, as many as the kernel needs, are another
            // test's.
            if (line != "copy_file_range")
                calls.push_back(line);
            line.clear();
        }
        EXPECT_EQ(calls, c.calls);
    }
}

// A temporary name that another file took between the pick and the create
// is that file's: the run makes its own under another name and leaves it.
TEST_F(HeldApplyTest, ATakenTemporaryNameIsLeftToItsOwner) {
    put_pair();
    RunExtras extras = read_seam("ORIG", 0, 0, "");
    extras.environment.insert(extras.environment.end(), {"BRENVOLD_SHIM_TMPFILE=none", "BRENVOLD_SHIM_CLASH=taken"});
    expect_output(run_program(BRENVOLD_APPLY_EXE, dir, {"-f", "ORIG", "NEW"}, no_size_limit, extras),
                  finished("NEW", 3, "ORIG"), 0);
    EXPECT_TRUE(get("NEW") == modified);
    std::vector<std::string> left = names();
    ASSERT_EQ(left.size(), 5u);
    const std::string taken = left.back();
    left.pop_back();
    EXPECT_EQ(left, (std::vector<std::string>{"MOD", "NEW", "ORIG", "PATCH.CFG"}));
    EXPECT_EQ(taken.rfind("brenvold-apply.", 0), 0u) << taken;
    EXPECT_EQ(get(taken), (Bytes{'t', 'a', 'k', 'e', 'n'}));
}

// Where the kernel refuses to link a descriptor itself (AT_EMPTY_PATH needs
// a privilege on some kernels), the unnamed file is linked by its name
// under /proc: NEW is written all the same, whether it exists or not.
TEST_F(HeldApplyTest, WhereALinkOfTheDescriptorIsRefusedItsNameUnderProcIsLinked) {
    if (!has_unnamed_files(dir))
        GTEST_SKIP() << no_unnamed_files;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"ORIG", "OUT"}, std::vector<std::string>{"-f", "ORIG", "NEW"},
          std::vector<std::string>{"ORIG", "ORIG"}}) {
        SCOPED_TRACE(args.front() + " " + args.back());
        fresh_dir();
        put_pair();
        RunExtras extras = read_seam("ORIG", 0, 0, "");
        extras.environment.push_back("BRENVOLD_SHIM_LINKAT=refuse");
        expect_output(run_program(BRENVOLD_APPLY_EXE, dir, args, no_size_limit, extras),
                      finished(args.back(), 3, "ORIG"), 0);
        EXPECT_TRUE(get(args.back()) == modified);
        EXPECT_EQ(names().size(), args.back() == "OUT" ? 5u : 4u);
    }
}

// In place, the file locked must be the one ORIGINAL names: one replaced
// between the run's open and its lock (by another run that finished) is
// another run's work, not patched over.
TEST_F(HeldApplyTest, AnOriginalReplacedBeforeItIsLockedIsLeftAsItIs) {
    put_pair();
    Bytes replacement = original;
    replacement[5] = 0x55;
    RunExtras extras = read_seam("ORIG", 0, 0, "");
    extras.environment.push_back("BRENVOLD_SHIM_FLOCK=pause");
    PausedRun run(dir, {"ORIG", "ORIG"}, extras);
    ASSERT_GT(run.wait(), 0);
    put("REPLACEMENT", replacement);
    fs::rename(path("REPLACEMENT"), path("ORIG"));
    expect_output(run.resume(), message_text("apply.in_place_locked", {{"ORIG", "ORIG"}}), 255);
    EXPECT_TRUE(get("ORIG") == replacement);
    EXPECT_EQ(names(), (std::vector<std::string>{"MOD", "NEW", "ORIG", "PATCH.CFG"}));
}

// In place, the lock lasts until the patched file has ORIGINAL's name: held
// at the rename, another run cannot take it.
TEST_F(HeldApplyTest, TheInPlaceLockIsHeldUntilTheRename) {
    for (bool unnamed : {true, false}) {
        if (unnamed && !has_unnamed_files(dir))
            continue;
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        fresh_dir();
        put_pair();
        RunExtras extras = read_seam("ORIG", 0, 0, "");
        extras.environment.push_back("BRENVOLD_SHIM_RENAME=pause");
        if (!unnamed)
            extras.environment.push_back("BRENVOLD_SHIM_TMPFILE=none");
        PausedRun run(dir, {"ORIG", "ORIG"}, extras);
        ASSERT_GT(run.wait(), 0);
        {
            HeldLock lock(path("ORIG"));
            EXPECT_FALSE(lock.held());
        }
        expect_output(run.resume(), finished("ORIG", 3, "ORIG"), 0);
        EXPECT_TRUE(get("ORIG") == modified);
    }
}

// copy_file_range may copy less than it is asked: the clone is whole only
// once every byte is copied. Where neither the clone nor copy_file_range
// works at all (two file systems, or a kernel or file system without
// them), the applier copies every block itself.
TEST_F(HeldApplyTest, ACopyIntoTheCloneThatIsShortOrFailsStillMakesNewWhole) {
#if defined(BRENVOLD_PORTABLE_POSIX)
    GTEST_SKIP() << "built without Linux's clone (FICLONE) and copy_file_range: the plain copy is every other test's";
#endif
    Bytes bytes = random_bytes(3 * block + 123, 24);
    Bytes changed = bytes;
    for (std::size_t at : {std::size_t{0}, block, 2 * block + 7, bytes.size() - 1})
        changed[at] = static_cast<unsigned char>(~changed[at]);
    bool clones = false;
    for (const char* copy : {"short", "EXDEV", "EINVAL", "EOPNOTSUPP", "ENOSYS"}) {
        SCOPED_TRACE(copy);
        fresh_dir();
        put("ORIG", bytes);
        put("MOD", changed);
        make_patch("ORIG", "MOD");
        const std::string log = dir + ".log";
        RunExtras extras = read_seam("ORIG", 0, 0, "");
        extras.environment.insert(extras.environment.end(),
                                  {std::string("BRENVOLD_SHIM_COPY=") + copy, "BRENVOLD_SHIM_LOG=" + log});
        const ProgramRun result = run_program(BRENVOLD_APPLY_EXE, dir, {"ORIG", "NEW"}, no_size_limit, extras);
        const Bytes logged = read_file(log);
        std::remove(log.c_str());
        const std::string calls(logged.begin(), logged.end());
        std::size_t copies = 0;
        for (std::size_t at = 0; (at = calls.find("copy_file_range", at)) != std::string::npos; ++at)
            ++copies;
        expect_output(result, finished("NEW", 4, "ORIG"), 0);
        EXPECT_TRUE(get("NEW") == changed);
        EXPECT_EQ(names(), (std::vector<std::string>{"MOD", "NEW", "ORIG", "PATCH.CFG"}));
        if (std::string(copy) != "short")
            continue;
        // A file system that clones needs no copy_file_range to be short.
        clones = copies == 0;
        if (!clones) {
            EXPECT_GT(copies, 1u);
        }
    }
    if (clones)
        GTEST_SKIP() << "this file system clones: no copy_file_range to cut short";
}

// Ownership and the set-ID bits, as root and as nobody: in place, the
// owner and group are kept where the run may set them; the set-user-ID and
// set-group-ID bits only where both are kept.
TEST_F(ApplyTest, OwnerAndSetIdBitsAreKeptOnlyWhereTheRunMaySetThem) {
    // Not built for DOS: DOS files have no owner, group or set-ID bits.
    if (!can_run_as_nobody())
        SKIP_OR_FAIL_IN_CI("needs root, and the user nobody");
    const passwd* nobody = getpwnam("nobody");
    struct Case {
        const char* what;
        // ORIGINAL's owner and group: nobody and nobody's group, else root's.
        bool owner_nobody, group_nobody;
        mode_t mode;
        bool as_nobody;
        bool in_place;
        bool new_owner_nobody, new_group_nobody;  // NEW's, likewise
        mode_t expected;
    };
    const Case cases[] = {
        {"root, in place, nobody's 4755", true, true, 04755, false, true, true, true, 04755},
        {"root, in place, nobody's 0640", true, true, 0640, false, true, true, true, 0640},
        {"root, in place, nobody's 2750", true, true, 02750, false, true, true, true, 02750},
        {"root, NEW from nobody's 4755", true, true, 04755, false, false, false, false, 0755},
        {"root, NEW from nobody's 6755", true, true, 06755, false, false, false, false, 0755},
        {"nobody, in place, root's 4755", false, false, 04755, true, true, true, true, 0755},
        {"nobody, in place, root's 2755", false, false, 02755, true, true, true, true, 0755},
        {"nobody, in place, its own 6755", true, true, 06755, true, true, true, true, 06755},
        {"nobody, NEW from its own 4755", true, true, 04755, true, false, true, true, 04755},
        // The group alone differs from the run's: kept where it may be, and
        // where it is not kept, so are the set-ID bits not.
        {"root, in place, root:nogroup 0640", false, true, 0640, false, true, false, true, 0640},
        {"root, in place, root:nogroup 2755", false, true, 02755, false, true, false, true, 02755},
        {"root, NEW from root:nogroup 2755", false, true, 02755, false, false, false, false, 0755},
        {"nobody, in place, its own of group root 2755", true, false, 02755, true, true, true, true, 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_dir();
        put_worked();
        std::remove(path("NEW.BIN").c_str());
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
        const uid_t owner = c.owner_nobody ? nobody->pw_uid : 0;
        const gid_t group = c.group_nobody ? nobody->pw_gid : 0;
        ASSERT_EQ(chown(path("ORIG.BIN").c_str(), owner, group), 0);
        ASSERT_EQ(chmod(path("ORIG.BIN").c_str(), c.mode), 0);
        RunExtras extras;
        extras.as_nobody = c.as_nobody;
        const std::string modified = c.in_place ? "ORIG.BIN" : "NEW.BIN";
        const ProgramRun result =
            run_program(BRENVOLD_APPLY_EXE, dir, {"-f", "ORIG.BIN", modified}, no_size_limit, extras);
        expect_output(result, finished(modified, 2, "ORIG.BIN"), 0);
        struct stat status {};
        ASSERT_EQ(stat(path(modified).c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, c.new_owner_nobody ? nobody->pw_uid : 0);
        EXPECT_EQ(status.st_gid, c.new_group_nobody ? nobody->pw_gid : 0);
        EXPECT_EQ(status.st_mode & 07777, c.expected);
        EXPECT_EQ(get(modified), worked_new);
    }
}
// NEW's directory may be written and searched but not read (0733), as a
// drop box: nobody writes NEW there, new or in place, with a temporary file
// named or unnamed. A build that can open a directory only to read it
// (neither Linux's O_PATH nor POSIX's O_SEARCH) refuses, and leaves the
// directory as it was.
TEST_F(ApplyTest, NewIsWrittenInADirectoryThatMayBeWrittenButNotRead) {
    if (!can_run_as_nobody())
        SKIP_OR_FAIL_IN_CI("needs root, and the user nobody");
#if defined(BRENVOLD_PORTABLE_POSIX) && !defined(O_SEARCH)
    const bool writes = false;
#else
    const bool writes = true;
#endif
    for (bool unnamed : {true, false}) {
        if ((unnamed && !has_unnamed_files(dir)) || (!unnamed && !has_read_seam()))
            continue;
        for (const std::vector<std::string>& args : {std::vector<std::string>{"ORIG.BIN", "box/NEW.BIN"},
                                                     std::vector<std::string>{"box/ORIG.BIN", "box/ORIG.BIN"}}) {
            SCOPED_TRACE(std::string(unnamed ? "unnamed, " : "named, ") + args.back());
            fresh_dir();
            put_worked();
            ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
            ASSERT_TRUE(fs::create_directory(path("box")));
            put("box/ORIG.BIN", worked_original);
            ASSERT_EQ(chmod(path("box").c_str(), 0733), 0);
            RunExtras extras;
            if (!unnamed) {
                extras = read_seam("ORIG.BIN", 0, 0, "");
                extras.environment.push_back("BRENVOLD_SHIM_TMPFILE=none");
            }
            extras.as_nobody = true;
            const ProgramRun result = run_program(BRENVOLD_APPLY_EXE, dir, args, no_size_limit, extras);
            ASSERT_EQ(chmod(path("box").c_str(), 0755), 0);
            if (writes) {
                expect_output(result, finished(args.back(), 2, args.front()), 0);
                EXPECT_EQ(get(args.back()), worked_new);
            } else {
                expect_output(result, message_text("apply.no_temp", {{"NEW", args.back()}}), 255);
                EXPECT_EQ(get("box/ORIG.BIN"), worked_original);
            }
            std::vector<std::string> left;
            for (const fs::directory_entry& e : fs::directory_iterator(path("box")))
                left.push_back(e.path().filename().string());
            std::sort(left.begin(), left.end());
            EXPECT_EQ(left, writes && args.back() == "box/NEW.BIN" ? (std::vector<std::string>{"NEW.BIN", "ORIG.BIN"})
                                                                   : std::vector<std::string>{"ORIG.BIN"});
        }
    }
}

// A NEW whose directory the run may not write in is said so, and nothing
// is written.
TEST_F(ApplyTest, NewInADirectoryThatCannotBeWrittenInIsSaidSo) {
    if (!can_run_as_nobody())
        SKIP_OR_FAIL_IN_CI("needs root, and the user nobody");
    put_worked();
    fs::create_directory(path("SHUT"));
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(path("SHUT").c_str(), 0555), 0);
    const auto before = files();
    RunExtras extras;
    extras.as_nobody = true;
    for (const std::string modified : {"NEW.BIN", "SHUT/NEW.BIN"}) {
        SCOPED_TRACE(modified);
        expect_output(run_program(BRENVOLD_APPLY_EXE, dir, {"-f", "ORIG.BIN", modified}, no_size_limit, extras),
                      message_text("apply.new_directory_denied", {{"NEW", modified}}), 255);
        EXPECT_TRUE(files() == before);
    }
}
#endif

#if defined(BRENVOLD_LOOP_IMAGES)
// FAT (through FUSE, as the kernel here has no vfat) stores no mode bits:
// NEW is written all the same, with the file system's own, and in place.
TEST_F(ApplyTest, NewIsWrittenOnAFileSystemWithoutModeBits) {
    LoopImage image("fat", "16M");
    LOOP_IMAGE_OR_SKIP(image);
    const std::string mount = image.mount_point();
    const std::size_t size = 2 * block + 5;
    Bytes large(size);
    for (std::size_t i = 0; i < size; ++i)
        large[i] = static_cast<unsigned char>(i * 7);
    Bytes large_modified = large;
    for (std::size_t at : {std::size_t{1}, block - 1, block, size - 1})
        large_modified[at] ^= 0x5A;
    // The worked pair, and one across blocks.
    for (const auto& pair : {std::make_pair(worked_original, worked_new), std::make_pair(large, large_modified)}) {
        SCOPED_TRACE(pair.first.size());
        const std::string dir_name = std::to_string(pair.first.size());
        const std::string dir = mount + "/" + dir_name;
        ASSERT_TRUE(fs::create_directory(dir));
        write_file(dir + "/ORIG.BIN", pair.first);
        write_file(dir + "/MOD.BIN", pair.second);
        ASSERT_EQ(run_maker(dir, {"ORIG.BIN", "MOD.BIN"}).status, 0);
        std::size_t changed = 0;
        for (std::size_t i = 0; i < pair.first.size(); ++i)
            changed += pair.first[i] != pair.second[i];
        for (const char* modified_name : {"NEW.BIN", "ORIG.BIN"}) {
            SCOPED_TRACE(modified_name);
            const ProgramRun result = run_program(BRENVOLD_APPLY_EXE, dir, {"-f", "ORIG.BIN", modified_name});
            expect_output(result, finished(modified_name, changed, "ORIG.BIN"), 0);
            EXPECT_TRUE(read_file(dir + "/" + modified_name) == pair.second);
        }
        // ORIG.BIN is now the patched file: the block copy finds the patch
        // applied, copies it whole into NEW, and in place writes nothing.
        // (Removed first: fusefat was seen to hang in a rename over a file
        // it had just cut and written.)
        std::remove((dir + "/NEW.BIN").c_str());
        expect_output(
            run_program(BRENVOLD_APPLY_EXE, dir, {"ORIG.BIN", "NEW.BIN"}),
            message_text("apply.applied_copy", {{"ORIG", "ORIG.BIN"}, {"PATCH", "PATCH.CFG"}, {"NEW", "NEW.BIN"}}), 0);
        EXPECT_TRUE(read_file(dir + "/NEW.BIN") == pair.second);
        backdate(dir + "/ORIG.BIN");
        const fs::file_time_type written = fs::last_write_time(dir + "/ORIG.BIN");
        expect_output(run_program(BRENVOLD_APPLY_EXE, dir, {"ORIG.BIN", "ORIG.BIN"}),
                      message_text("apply.applied_in_place", {{"ORIG", "ORIG.BIN"}, {"PATCH", "PATCH.CFG"}}), 0);
        EXPECT_TRUE(fs::last_write_time(dir + "/ORIG.BIN") == written);
        EXPECT_TRUE(read_file(dir + "/ORIG.BIN") == pair.second);
        expect_first_line(run_program(BRENVOLD_APPLY_EXE, dir, {"--check", "ORIG.BIN"}),
                          message_text("apply.already_applied", {{"PATCH", "PATCH.CFG"}, {"ORIG", "ORIG.BIN"}}),
                          message_status("apply.already_applied"));
        std::vector<std::string> found;
        for (const fs::directory_entry& e : fs::directory_iterator(dir))
            found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, (std::vector<std::string>{"MOD.BIN", "NEW.BIN", "ORIG.BIN", "PATCH.CFG"}));
    }
}

// On a full disk the clone still shares every block of ORIGINAL, but each
// page the patch changes needs a block of its own: those writes fail, and
// so does the run, which never says "Finished" over a NEW that is not the
// patched file.
TEST_F(ApplyTest, AFullDiskFailsTheWritesIntoTheClone) {
#if defined(BRENVOLD_PORTABLE_POSIX)
    GTEST_SKIP() << "built without Linux's clone (FICLONE): no clone to write into";
#endif
    LoopImage image("xfs", "320M");
    LOOP_IMAGE_OR_SKIP(image);
    const std::string where = image.mount_point();
    std::mt19937 random(25);
    Bytes bytes(8 << 20);
    for (unsigned char& byte : bytes)
        byte = static_cast<unsigned char>(random());
    Bytes changed = bytes;
    for (std::size_t at = 100; at < bytes.size(); at += 16 * 4096)
        changed[at] = static_cast<unsigned char>(~changed[at]);
    write_file(where + "/ORIG", bytes);
    write_file(where + "/MOD", changed);
    ASSERT_EQ(run_maker(where, {"ORIG", "MOD"}).status, 0);
    write_file(where + "/NEW", earlier_new);
    // Whatever room is left, taken, but for 64 KiB: room for the temporary
    // file and its clone, not for the 128 pages that change.
    Bytes room(64 << 10);
    for (unsigned char& byte : room)
        byte = static_cast<unsigned char>(random());
    write_file(where + "/ROOM", room);
    ASSERT_EQ(std::system(("cd '" + where +
                           "' && sync && { dd if=/dev/zero of=FILL bs=1M; dd if=/dev/zero of=FILL2 bs=4K; sync; } "
                           "2>/dev/null; rm ROOM && sync")
                              .c_str()),
              0);
    const ProgramRun result = run_program(BRENVOLD_APPLY_EXE, where, {"-f", "ORIG", "NEW"});
    expect_output(result, message_text("apply.write_failed", {{"NEW", "NEW"}}), 255);
    EXPECT_EQ(read_file(where + "/NEW"), earlier_new);
    std::vector<std::string> found;
    for (const fs::directory_entry& e : fs::directory_iterator(where))
        found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"FILL", "FILL2", "MOD", "NEW", "ORIG", "PATCH.CFG"}));
}
#endif

#if defined(BRENVOLD_DOSBOX)
// What only DOS shows: its ways of naming a file, other drives, and the
// steps by which NEW is replaced. DOSBox 0.74 neither shows nor sets a host
// file's read-only attribute: the test build's seam shows it where a test
// needs it.

// Every name in its DOS forms; the temporary file is made, and the old NEW
// moved aside, in NEW's own directory, which a BRAPPLY.TMP and a
// BRAPPLY.OLD in the other one show.
TEST_F(ApplyTest, EveryNameTakesItsDosForms) {
    struct Row {
        std::vector<std::string> args;
        std::string written;  // NEW, as the host sees it
    };
    const Row rows[] = {
        {{"orig.bin", "new.bin", "patch.cfg"}, "NEW.BIN"},
        {{"C:ORIG.BIN", "C:\\SUB\\NEW.BIN", "C:\\PATCH.CFG"}, "SUB/NEW.BIN"},
        {{"\\ORIG.BIN", "SUB\\..\\NEW.BIN", ".\\PATCH.CFG"}, "NEW.BIN"},
        {{"c:\\sub\\..\\orig.bin", "sub\\new.bin", "c:patch.cfg"}, "SUB/NEW.BIN"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[1]);
        fresh_dir();
        put_worked();
        fs::create_directory(path("SUB"));
        put("SUB/NEW.BIN", earlier_new);
        fs::create_directory(path(row.written == "NEW.BIN" ? "SUB/BRAPPLY.TMP" : "BRAPPLY.TMP"));
        fs::create_directory(path(row.written == "NEW.BIN" ? "SUB/BRAPPLY.OLD" : "BRAPPLY.OLD"));
        expect_output(apply(row.args), finished(row.args[1], 2, row.args[0]), 0);
        EXPECT_EQ(get(row.written), worked_new);
        EXPECT_EQ(files().size(), 4u) << "no temporary file left";
    }
}

// README.TXT's lines, without their line ends.
std::vector<std::string> readme_txt_lines() {
    const Bytes readme = read_file(BRENVOLD_SOURCE_DIR "/packaging/dos/README.TXT");
    const std::string text(readme.begin(), readme.end());
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        if (end == std::string::npos)
            break;
    }
    return lines;
}

// README.TXT's batch files, as it gives them, run as written: each one's
// every branch ends where it says, and leaves the files it says.
TEST_F(ApplyTest, TheReadmesBatchFilesRunAsWritten) {
    // The blocks of indented lines between the section's heading and the next.
    std::vector<std::string> batches;
    bool inside = false, in_block = false;
    for (const std::string& line : readme_txt_lines()) {
        if (line == "In a batch file" || line.rfind("How NEW is written", 0) == 0)
            inside = line == "In a batch file";
        const bool indented = inside && line.rfind("    ", 0) == 0;
        if (indented && !in_block)
            batches.emplace_back();
        if (indented)
            batches.back() += line.substr(4) + "\r\n";
        in_block = indented;
    }
    ASSERT_EQ(batches.size(), 2u) << "README.TXT gives a batch file for each program";
    const std::string batch_dir = make_temp_dir();
    write_file(batch_dir + "/PATCHIT.BAT", Bytes(batches[0].begin(), batches[0].end()));
    write_file(batch_dir + "/MAKEIT.BAT", Bytes(batches[1].begin(), batches[1].end()));

    std::mt19937 random(7);
    Bytes game(5000);
    for (unsigned char& byte : game)
        byte = static_cast<unsigned char>(random());
    Bytes patched = game, patch = header("GAME.EXE", 3), made = header("OLD.EXE", 3);
    for (std::uint32_t at : {0u, 2500u, 4999u}) {
        patched[at] = static_cast<unsigned char>(~game[at]);
        const Bytes e = entry(at, patched[at]);
        patch.insert(patch.end(), e.begin(), e.end());
        made.insert(made.end(), e.begin(), e.end());
    }
    const Bytes short_game(game.begin(), game.begin() + 3000);
    struct Case {
        const char* what;
        const char* batch;
        std::map<std::string, Bytes> before, after;
        std::string said;  // the batch file's own last line
    };
    const Case cases[] = {
        {"patched",
         "PATCHIT.BAT",
         {{"GAME.EXE", game}, {"PATCH.CFG", patch}},
         {{"GAME.EXE", patched}},
         "GAME.EXE is patched."},
        {"patched already", "PATCHIT.BAT", {{"GAME.EXE", patched}, {"PATCH.CFG", patch}}, {}, "GAME.EXE is patched."},
        {"not the patch's file",
         "PATCHIT.BAT",
         {{"GAME.EXE", short_game}, {"PATCH.CFG", patch}},
         {},
         "GAME.EXE is left as it was."},
        // A run in place cut after step 2 of the replace: GAME.EXE is gone.
        {"cut in place, GAME.EXE moved aside",
         "PATCHIT.BAT",
         {{"BRAPPLY.OLD", game}, {"BRAPPLY.TMP", patched}, {"PATCH.CFG", patch}},
         {},
         "GAME.EXE is missing: see \"a power cut\" below."},
        {"made",
         "MAKEIT.BAT",
         {{"OLD.EXE", game}, {"NEW.EXE", patched}},
         {{"PATCH.CFG", made}},
         "PATCH.CFG holds the patch."},
        {"not made", "MAKEIT.BAT", {{"OLD.EXE", game}, {"NEW.EXE", short_game}}, {}, "No patch was made."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_dir();
        fs::copy_file(BRENVOLD_EXE, path("BRENVOLD.EXE"));
        fs::copy_file(BRENVOLD_APPLY_EXE, path("BRAPPLY.EXE"));
        for (const auto& [name, bytes] : c.before)
            put(name, bytes);
        auto expected = files();
        for (const auto& [name, bytes] : c.after)
            expected[name] = bytes;
        const ProgramRun run = run_dos_batch(dir, batch_dir + "/" + c.batch);
        EXPECT_EQ(run.status, 0);
        const std::string last = "\r\n" + std::string(c.said) + "\r\n";
        ASSERT_GE(run.out.size(), last.size()) << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last) << run.out;
        EXPECT_TRUE(files() == expected);
    }
    remove_tree(batch_dir);
}

// Each error line that README.TXT gives for the applier is one it prints:
// what each case prints, its names written O, N and P as README.TXT writes
// them, is one of README.TXT's lines; one that ends in "..." gives the
// start of the line.
TEST_F(ApplyTest, TheReadmesErrorLinesAreThoseTheApplierPrints) {
    std::vector<std::string> listed;
    bool inside = false;
    for (const std::string& line : readme_txt_lines()) {
        if (line.rfind("A failure prints", 0) == 0)
            inside = true;
        else if (line.rfind("BRAPPLY ORIGINAL NEW >>", 0) == 0)
            inside = false;
        if (!inside || line.rfind("    Error:", 0) != 0)
            continue;
        const std::size_t note = line.find("  ", 4);
        listed.push_back(line.substr(4, note == std::string::npos ? std::string::npos : note - 4));
    }
    ASSERT_GE(listed.size(), 10u);
    const auto in_readme = [&](const std::string& printed) {
        for (const std::string& line : listed) {
            const bool start = line.size() >= 3 && line.compare(line.size() - 3, 3, "...") == 0;
            if (start ? printed.rfind(line.substr(0, line.find_last_not_of(" .") + 1), 0) == 0 : printed == line)
                return true;
        }
        return false;
    };
    struct Case {
        std::vector<std::string> args;
        std::function<void(const ApplyTest&)> setup;
        std::vector<std::pair<std::string, std::string>> names;  // as printed, as README.TXT writes it
        std::int64_t limit;
    };
    const auto none = [](const ApplyTest&) {};
    const auto patch_file = [](const Bytes& bytes) {
        return [bytes](const ApplyTest& t) { t.put("PATCH.CFG", bytes); };
    };
    Bytes large(20000, 0x55);
    const Case cases[] = {
        {{"ORIG.BIN", "NEW.BIN", "MISSING.CFG"}, none, {{"MISSING.CFG", "P"}}, no_size_limit},
        {{"MISSING", "NEW.BIN"}, none, {{"MISSING", "O"}}, no_size_limit},
        {{"ORIG.BIN", "NEW.BIN"}, patch_file({1, 2, 3}), {}, no_size_limit},
        {{"ORIG.BIN", "NEW.BIN"}, patch_file(Bytes(worked_patch.begin(), worked_patch.end() - 1)), {}, no_size_limit},
        {{"ORIG.BIN", "NEW.BIN"}, patch_file(Bytes(worked_patch.begin(), worked_patch.end() - 6)), {}, no_size_limit},
        {{"ORIG.BIN", "NEW.BIN"}, patch_file(patch_of(2, {entry(1, 0x58), entry(1, 0x59)})), {}, no_size_limit},
        {{"ORIG.BIN", "NEW.BIN"},
         [](const ApplyTest& t) {
             t.put("ORIG.BIN", {0x41, 0x58, 0x43, 0x44});
         },
         {},
         no_size_limit},
        {{"ORIG.BIN", "NEW.BIN"}, [](const ApplyTest& t) { t.put("NEW.BIN", earlier_new); }, {}, no_size_limit},
        {{"ORIG.BIN", "NEW.BIN"}, [](const ApplyTest& t) { t.put("BRAPPLY.OLD", earlier_new); }, {}, no_size_limit},
        {{"GAME.EXE", "GAME.EXE"},
         [](const ApplyTest& t) { t.put("BRAPPLY.OLD", worked_original); },
         {{"GAME.EXE", "O"}},
         no_size_limit},
        {{"ORIG.BIN", "BRAPPLY.TMP"}, none, {{"BRAPPLY.TMP", "N"}}, no_size_limit},
        {{"-f", "ORIG.BIN", "NUL"}, none, {{"NUL", "N"}}, no_size_limit},
        {{"-f", "ORIG.BIN", "NEW.BIN"},
         [](const ApplyTest& t) { fs::create_directory(t.path("NEW.BIN")); },
         {},
         no_size_limit},
        {{"ORIG.BIN", "patch.cfg"}, none, {{"patch.cfg", "N"}}, no_size_limit},
        {{"ORIG.BIN", "NOWHERE\\NEW.BIN"}, none, {{"NOWHERE\\NEW.BIN", "N"}}, no_size_limit},
        {{"ORIG.BIN", "NEW.BIN"},
         [&](const ApplyTest& t) {
             t.put("ORIG.BIN", large);
             t.put("PATCH.CFG", patch_of(1, {entry(19999, 0x66)}));
         },
         {},
         4096},
        {{"ORIG.BIN", "--check"}, none, {}, no_size_limit},
        {{"--frobnicate"}, none, {}, no_size_limit},
        {{"-f", "--list"}, none, {}, no_size_limit},
    };
    for (const Case& c : cases) {
        fresh_dir();
        put("ORIG.BIN", worked_original);
        put("PATCH.CFG", worked_patch);
        c.setup(*this);
        const ProgramRun result = run_applier(dir, c.args, c.limit);
        std::string printed = result.out.substr(0, result.out.find("\r\n", 2));
        SCOPED_TRACE(printed);
        ASSERT_EQ(printed.rfind("\r\n\tError:", 0), 0u);
        printed.erase(0, 3);
        for (auto [name, placeholder] : c.names)
            printed.replace(printed.find(name), name.size(), placeholder);
        for (auto [name, placeholder] : {std::pair{"ORIG.BIN", "O"}, {"NEW.BIN", "N"}, {"PATCH.CFG", "P"}})
            for (std::size_t at; (at = printed.find(name)) != std::string::npos;)
                printed.replace(at, std::strlen(name), placeholder);
        EXPECT_TRUE(in_readme(printed)) << "README.TXT has no line for it";
    }
}

// NEW on another drive: its temporary file is made there, beside it.
TEST_F(ApplyTest, NewOnAnotherDriveIsWrittenThere) {
    put_worked();
    fs::create_directory(path("OUT"));
    RunExtras drive;
    drive.dos_drives = {"E=OUT"};
    for (const char* modified : {"E:\\NEW.BIN", "E:NEW.BIN"}) {
        SCOPED_TRACE(modified);
        expect_output(apply({"ORIG.BIN", modified}, no_size_limit, drive), finished(modified, 2, "ORIG.BIN"), 0);
        EXPECT_EQ(get("OUT/NEW.BIN"), worked_new);
        EXPECT_EQ(files().size(), 4u) << "no temporary file left";
    }
}

// A run cut short by a power cut at each step of the replace leaves NEW's
// directory in one of these states. A later run touches none of it; the
// recovery that README.TXT gives, run as a batch file, leaves NEW whole and
// nothing else.
TEST_F(ApplyTest, WhatACutRunLeftIsKeptAndTheReadmesRecoveryRestoresNew) {
    const Bytes partial(worked_new.begin(), worked_new.begin() + 2);
    struct State {
        const char* step;
        std::map<std::string, Bytes> left;
        const Bytes& recovered;  // NEW.BIN after the recovery
    };
    const State states[] = {
        {"writing BRAPPLY.TMP", {{"NEW.BIN", earlier_new}, {"BRAPPLY.TMP", partial}}, earlier_new},
        {"BRAPPLY.TMP written, not yet closed", {{"NEW.BIN", earlier_new}, {"BRAPPLY.TMP", worked_new}}, earlier_new},
        {"the old NEW moved aside", {{"BRAPPLY.OLD", earlier_new}, {"BRAPPLY.TMP", worked_new}}, worked_new},
        {"the new file renamed", {{"NEW.BIN", worked_new}, {"BRAPPLY.OLD", earlier_new}}, worked_new},
    };
    // The recovery's lines, as README.TXT gives them.
    std::string recovery;
    for (const std::string& line : readme_txt_lines())
        if (line.rfind("    IF EXIST BRAPPLY", 0) == 0)
            recovery += line.substr(4) + "\r\n";
    ASSERT_FALSE(recovery.empty()) << "README.TXT gives no recovery";
    const std::string batch_dir = make_temp_dir();
    const std::string batch = batch_dir + "/RECOVER.BAT";
    write_file(batch, Bytes(recovery.begin(), recovery.end()));

    for (const State& state : states) {
        SCOPED_TRACE(state.step);
        fresh_dir();
        put("ORIG.BIN", worked_original);
        put("PATCH.CFG", worked_patch);
        for (const auto& [name, bytes] : state.left)
            put(name, bytes);
        const auto before = files();
        // The later run names what it found.
        const char* left = state.left.count("BRAPPLY.OLD") != 0 ? "BRAPPLY.OLD" : "BRAPPLY.TMP";
        expect_output(apply({"ORIG.BIN", "NEW.BIN"}), message_text("apply.leftover", {{"LEFT", left}}), 255);
        EXPECT_TRUE(files() == before);
        EXPECT_EQ(run_dos_batch(dir, batch).status, 0);
        EXPECT_EQ(get("NEW.BIN"), state.recovered);
        EXPECT_EQ(names(), (std::vector<std::string>{"NEW.BIN", "ORIG.BIN", "PATCH.CFG"}));
        // And the run then goes through.
        expect_output(apply({"ORIG.BIN", "NEW.BIN"}), finished("NEW.BIN", 2, "ORIG.BIN"), 0);
        EXPECT_EQ(get("NEW.BIN"), worked_new);
    }
    remove_tree(batch_dir);
}

// What a cut run, or an old NEW that could not be deleted, leaves beside
// NEW stops a later run there, which names it and points to README.TXT's
// recovery; ORIGINAL gone with BRAPPLY.OLD beside it (a run in place cut
// after step 2) is said so. NEW is never one of those names. Nothing is
// written in any of these.
TEST_F(ApplyTest, LeftoversAreNamedAndNewIsNeverOne) {
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, Bytes> left;  // beside the worked pair's files
        std::string out;
    };
    const Row rows[] = {
        {"BRAPPLY.OLD beside NEW",
         {"ORIG.BIN", "SUB\\NEW.BIN"},
         {{"SUB/BRAPPLY.OLD", earlier_new}},
         message_text("apply.leftover", {{"LEFT", "SUB\\BRAPPLY.OLD"}})},
        {"BRAPPLY.TMP beside NEW",
         {"ORIG.BIN", "SUB\\NEW.BIN"},
         {{"SUB/BRAPPLY.TMP", worked_new}},
         message_text("apply.leftover", {{"LEFT", "SUB\\BRAPPLY.TMP"}})},
        {"both, in place, ORIGINAL moved aside",
         {"SUB\\GAME.EXE", "SUB\\GAME.EXE"},
         {{"SUB/BRAPPLY.OLD", worked_original}, {"SUB/BRAPPLY.TMP", worked_new}},
         message_text("apply.original_left_aside", {{"ORIG", "SUB\\GAME.EXE"}, {"LEFT", "SUB\\BRAPPLY.OLD"}})},
        {"NEW named BRAPPLY.OLD",
         {"ORIG.BIN", "BRAPPLY.OLD"},
         {},
         message_text("apply.new_is_replace_name", {{"NEW", "BRAPPLY.OLD"}})},
        {"NEW named sub\\brapply.tmp",
         {"ORIG.BIN", "sub\\brapply.tmp"},
         {},
         message_text("apply.new_is_replace_name", {{"NEW", "sub\\brapply.tmp"}})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fresh_dir();
        put("ORIG.BIN", worked_original);
        put("PATCH.CFG", worked_patch);
        fs::create_directory(path("SUB"));
        for (const auto& [name, bytes] : row.left)
            put(name, bytes);
        const auto before = files();
        expect_output(plain(row.args), row.out, 255);
        EXPECT_TRUE(files() == before);
    }
}

// A device is told by bit 7 of what IOCTL 4400h gives, never by bit 6,
// which for a disk file means "not written yet", as for one that `>>` has
// just opened: the test build's seam sets bit 6 on one such call, which
// DOSBox never does (W), or fails NEW's third search (F), the one that
// would show NUL as a device by its entry, so that only opening it tells.
TEST_F(ApplyTest, ADeviceIsToldByItsDeviceBitAlone) {
    put_worked();
    const auto before = files();
    struct Row {
        const char* what;
        std::vector<std::string> args;
        const char* seam;
        bool into_original;
        std::string out;
        std::string err;  // a refusal of standard output goes to the console
    };
    const std::string into_original =
        maker_console_text(error_line(error_text("apply.output_may_be_original", {{"ORIG", "ORIG.BIN"}})));
    const Row rows[] = {
        {"NUL, found only by opening it",
         {"-f", "ORIG.BIN", "NUL"},
         "4E:3:F:NUL",
         false,
         message_text("apply.new_device", {{"NEW", "NUL"}}),
         ""},
        {"output into ORIGINAL, not written yet, the first look",
         {"--check", "ORIG.BIN"},
         "44:1:W",
         true,
         "",
         into_original},
        {"output into ORIGINAL, not written yet, the second look",
         {"--check", "ORIG.BIN"},
         "44:2:W",
         true,
         "",
         into_original},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RunExtras extras;
        extras.dos_seam = row.seam;
        if (row.into_original)
            extras.output_file = path("ORIG.BIN");
        const ProgramRun result = run_applier(dir, row.args, no_size_limit, extras);
        EXPECT_EQ(result.out, maker_console_text(row.out));
        EXPECT_EQ(result.err, row.err);
        EXPECT_EQ(result.status, 255);
        EXPECT_TRUE(files() == before);
    }
}

// The replace, step by step, with one DOS call failing at each (the test
// build's seam: function, which call of it, F for a failure): the state
// that README.TXT promises, in NEW's own directory. The old NEW is moved
// aside, not deleted: the delete of BRAPPLY.OLD, made to fail, leaves it.
TEST_F(ApplyTest, EachStepOfTheReplaceLeavesWhatTheReadmeSays) {
    const std::string replace_failed = message_text("apply.replace_failed", {{"NEW", "SUB\\NEW.BIN"}});
    const std::string not_written = message_text("apply.write_failed", {{"NEW", "SUB\\NEW.BIN"}});
    const std::string done = finished("SUB\\NEW.BIN", 2, "ORIG.BIN");
    struct Row {
        const char* step;
        const char* seam;
        std::string out;
        int status;
        std::map<std::string, Bytes> left;  // in SUB
    };
    const Row rows[] = {
        {"no failure", "", done, 0, {{"NEW.BIN", worked_new}}},
        {"the commit of BRAPPLY.TMP", "68:1:F", not_written, 255, {{"NEW.BIN", earlier_new}}},
        {"the old NEW moved aside", "56:1:F", replace_failed, 255, {{"NEW.BIN", earlier_new}}},
        {"BRAPPLY.TMP renamed to NEW", "56:2:F", replace_failed, 255, {{"NEW.BIN", earlier_new}}},
        {"BRAPPLY.OLD deleted",
         "41:1:F",
         done + message_text("apply.old_left", {{"NEW", "SUB\\NEW.BIN"}, {"LEFT", "SUB\\BRAPPLY.OLD"}}),
         2,
         {{"NEW.BIN", worked_new}, {"BRAPPLY.OLD", earlier_new}}},
        // DOSBox shows no host file's read-only attribute: the seam adds it
        // to the replace's search of NEW, its fourth.
        {"a read-only NEW", "4E:4:R:SUB\\NEW.BIN", replace_failed, 255, {{"NEW.BIN", earlier_new}}},
        // The old NEW cannot go back: what README.TXT's recovery turns into
        // the new NEW (WhatACutRunLeftIsKeptAndTheReadmesRecoveryRestoresNew).
        {"BRAPPLY.TMP renamed to NEW, and the old NEW back",
         "56:2:F+56:3:F",
         message_text("apply.replace_stranded", {{"NEW", "SUB\\NEW.BIN"}}),
         255,
         {{"BRAPPLY.OLD", earlier_new}, {"BRAPPLY.TMP", worked_new}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        fresh_dir();
        put("ORIG.BIN", worked_original);
        put("PATCH.CFG", worked_patch);
        fs::create_directory(path("SUB"));
        put("SUB/NEW.BIN", earlier_new);
        RunExtras seam;
        seam.dos_seam = row.seam;
        expect_output(apply({"ORIG.BIN", "SUB\\NEW.BIN"}, no_size_limit, seam), row.out, row.status);
        std::map<std::string, Bytes> expected{{"ORIG.BIN", worked_original}, {"PATCH.CFG", worked_patch}};
        for (const auto& [name, bytes] : row.left)
            expected["SUB/" + name] = bytes;
        EXPECT_TRUE(files() == expected);
    }
}

// Another program makes NEW while the run writes its temporary file: the
// seam creates it (C) just before the replace's own search of it, NEW's
// fourth. Without -f the run is refused, that program's NEW is kept and no
// temporary file is left; with -f it is replaced.
TEST_F(ApplyTest, ANewMadeDuringTheRunIsReplacedOnlyWithForce) {
    struct Row {
        std::vector<std::string> args;
        std::string out;
        Bytes left;  // NEW.BIN
    };
    const Row rows[] = {
        {{"ORIG.BIN", "NEW.BIN"}, message_text("apply.new_exists", {{"NEW", "NEW.BIN"}}), {}},
        {{"-f", "ORIG.BIN", "NEW.BIN"}, finished("NEW.BIN", 2, "ORIG.BIN"), worked_new},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0]);
        fresh_dir();
        put("ORIG.BIN", worked_original);
        put("PATCH.CFG", worked_patch);
        RunExtras seam;
        seam.dos_seam = "4E:4:C:NEW.BIN";
        expect_output(plain(row.args, no_size_limit, seam), row.out, row.left.empty() ? 255 : 0);
        EXPECT_TRUE(files() == (std::map<std::string, Bytes>{
                                   {"ORIG.BIN", worked_original}, {"PATCH.CFG", worked_patch}, {"NEW.BIN", row.left}}));
    }
}

// NEW gets ORIGINAL's read-only attribute once it is closed, as README.TXT
// says, and no other; in place, a read-only ORIGINAL is not replaced.
// DOSBox neither shows nor sets a host file's: the seam adds it to
// ORIGINAL's entry where the run reads it (its sixth search; the twelfth,
// the replace's, in place), and fails the first setting of an attribute of
// BRAPPLY.TMP, which only a read-only ORIGINAL asks for.
TEST_F(ApplyTest, NewGetsTheReadOnlyAttributeOfTheOriginal) {
    const struct {
        const char* seam;
        const char* modified;
        std::string out;
        int status;
    } rows[] = {
        {"4E:6:R:ORIG.BIN+43:1:F:BRAPPLY.TMP", "NEW.BIN", message_text("apply.write_failed", {{"NEW", "NEW.BIN"}}),
         255},
        {"43:1:F:BRAPPLY.TMP", "NEW.BIN", finished("NEW.BIN", 2, "ORIG.BIN"), 0},
        {"4E:12:R:ORIG.BIN", "ORIG.BIN", message_text("apply.replace_failed", {{"NEW", "ORIG.BIN"}}), 255},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seam);
        fresh_dir();
        put_worked();
        const auto before = files();
        RunExtras seam;
        seam.dos_seam = row.seam;
        expect_output(apply({"ORIG.BIN", row.modified}, no_size_limit, seam), row.out, row.status);
        if (row.status == 0)
            EXPECT_EQ(names(), (std::vector<std::string>{"NEW.BIN", "ORIG.BIN", "PATCH.CFG"}));
        else
            EXPECT_TRUE(files() == before);
    }
}

// On a disk image whose last cluster is taken, DOSBox's FAT driver takes a
// write as done and stores it nowhere: BRAPPLY.TMP would get its size and
// no clusters, and the original's clusters be freed once it is renamed.
// With no cluster or one free, applying into a new NEW, over an existing
// one with -f and in place leaves every file as it was and says the disk
// is full; the image stays whole (dos/dosbox_run.sh checks it). With just
// the room, each completes.
TEST_F(ApplyTest, AFullDiskImageLeavesEveryFileAsItWas) {
    if (dos_disk().empty())
        GTEST_SKIP() << "the disk is made full on the disk images only (dos.fat12.*, dos.fat16.*)";
    const Bytes original = random_bytes(10000, 36);
    Bytes modified = original, patch = header("ORIG.BIN", 2);
    for (std::uint32_t at : {5u, 9000u}) {
        modified[at] = static_cast<unsigned char>(~original[at]);
        const Bytes e = entry(at, modified[at]);
        patch.insert(patch.end(), e.begin(), e.end());
    }
    const std::int64_t cluster = dos_cluster_size();
    const std::int64_t room = (10000 + cluster - 1) / cluster * cluster;
    struct Way {
        const char* what;
        std::vector<std::string> args;
        const char* written;  // the file that NEW is
        bool earlier;         // an earlier NEW.BIN
    };
    const Way ways[] = {
        {"a new NEW", {"ORIG.BIN", "NEW.BIN"}, "NEW.BIN", false},
        {"-f over an earlier NEW", {"-f", "ORIG.BIN", "NEW.BIN"}, "NEW.BIN", true},
        {"in place", {"ORIG.BIN", "ORIG.BIN"}, "ORIG.BIN", false},
    };
    for (const Way& way : ways)
        for (std::int64_t free : {std::int64_t{0}, cluster, room}) {
            SCOPED_TRACE(std::string(way.what) + ", " + std::to_string(free) + " bytes free");
            fresh_dir();
            put("ORIG.BIN", original);
            put("PATCH.CFG", patch);
            if (way.earlier)
                put("NEW.BIN", earlier_new);
            const auto before = files();
            RunExtras full_disk;
            full_disk.dos_free = free;
            const ProgramRun result = plain(way.args, no_size_limit, full_disk);
            if (free < room) {
                expect_output(result, message_text("apply.write_failed", {{"NEW", way.written}}), 255);
                EXPECT_TRUE(files() == before);
                continue;
            }
            expect_output(result, finished(way.written, 2, "ORIG.BIN"), 0);
            auto after = before;
            after[way.written] = modified;
            EXPECT_TRUE(files() == after);
        }
}

// A write of the temporary file that DOS fails, or completes short as on a
// full disk: in the first block, the second, and the last part, which
// goes out only as the file is finished; or its close (the run's first),
// which DOS makes and then fails, so that only the close tells. NEW stays,
// and no temporary file.
TEST_F(ApplyTest, AFailedOrShortWriteOfTheTemporaryFileLeavesNew) {
    const Bytes original = random_bytes(2 * block + 100, 24);
    Bytes patch = header("ORIG.BIN", 2);
    for (std::uint32_t at : {5u, static_cast<std::uint32_t>(2 * block + 50)}) {
        const Bytes e = entry(at, static_cast<unsigned char>(~original[at]));
        patch.insert(patch.end(), e.begin(), e.end());
    }
    put("ORIG.BIN", original);
    put("PATCH.CFG", patch);
    put("NEW.BIN", earlier_new);
    const auto before = files();
    // Nothing else is written before NEW is finished.
    for (const char* seam : {"40:1:F", "40:2:S", "40:3:F", "40:3:S", "3E:1:L"}) {
        SCOPED_TRACE(seam);
        RunExtras extras;
        extras.dos_seam = seam;
        expect_output(apply({"ORIG.BIN", "NEW.BIN"}, no_size_limit, extras),
                      message_text("apply.write_failed", {{"NEW", "NEW.BIN"}}), 255);
        EXPECT_TRUE(files() == before);
    }
}

// Standard output has no name, so no directory entry shows a short write
// there afterwards: a write of the listing, the help or the version that
// DOS fails, or completes short as on a full disk, fails the run, said on
// the console, and what was printed before it stays, whole lines.
TEST_F(ApplyTest, AFailedOrShortWriteOfTheListingFailsTheRun) {
    put("PATCH.CFG", patch_of(3, {entry(1, 0x58), entry(3, 0x59), entry(7, 0x5A)}));
    const std::string list_lost = error_text("apply.list_lost", {{"PATCH", "PATCH.CFG"}});
    const struct {
        const char* mode;
        std::vector<const char*> seams;  // the help and the version are one write each
        std::string lost;
    } modes[] = {
        {"--list", {"40:1:S", "40:2:F", "40:4:S"}, list_lost},
        {"--help", {"40:1:S", "40:1:F"}, error_text("apply.help_lost")},
        {"--version", {"40:1:S", "40:1:F"}, error_text("apply.version_lost")},
    };
    for (const auto& m : modes) {
        const ProgramRun whole = plain({m.mode});
        ASSERT_EQ(whole.status, 0);
        for (const char* seam : m.seams) {
            SCOPED_TRACE(std::string(m.mode) + " " + seam);
            RunExtras extras;
            extras.dos_seam = seam;
            const ProgramRun cut = run_applier(dir, {m.mode}, no_size_limit, extras);
            EXPECT_EQ(cut.status, 255);
            EXPECT_EQ(cut.err, maker_console_text(error_line(m.lost)));
            EXPECT_LT(cut.out.size(), whole.out.size());
            EXPECT_EQ(whole.out.compare(0, cut.out.size(), cut.out), 0) << cut.out;
        }
    }
}

// DOSBox never calls INT 23h itself, not even for a Ctrl-C read from its
// keyboard: the test build's seam raises the break at the N-th time the run
// asks DOS whether a key waits (INT 21h 0Bh), as DOS would there. The
// first ask is in the check of the fit, before anything is written; then
// one per block of the four written, and one after the file is finished.
TEST_F(ApplyTest, ACtrlCEndsTheRunWithFailureAndRemovesTheTemporaryFile) {
    const Bytes original = random_bytes(3 * block + 100, 23);
    Bytes patch = header("ORIG.BIN", 1);
    const Bytes e = entry(1, static_cast<unsigned char>(~original[1]));
    patch.insert(patch.end(), e.begin(), e.end());
    put("ORIG.BIN", original);
    put("PATCH.CFG", patch);
    put("NEW.BIN", earlier_new);
    const auto before = files();
    struct Row {
        const char* when;
        const char* seam;
        std::string out;  // nothing from a break before the temporary file
    };
    const std::string interrupted = message_text("apply.interrupted", {{"NEW", "NEW.BIN"}});
    const Row rows[] = {
        {"before the temporary file", "0B:1:B", ""},
        {"at the first block", "0B:2:B", interrupted},
        {"at the last block", "0B:5:B", interrupted},
        {"once the file is finished", "0B:6:B", interrupted},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.when);
        RunExtras extras;
        extras.dos_seam = row.seam;
        expect_output(apply({"ORIG.BIN", "NEW.BIN"}, no_size_limit, extras), row.out, 255);
        EXPECT_TRUE(files() == before);
    }
}

#endif

}  // namespace
