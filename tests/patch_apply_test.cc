#include "patch_apply.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "patch_reader.h"
#include "test_dir.h"

namespace {

// Static: the block is too large for the stack.
PatchApply apply;

class ApplyPass : public TestDir {
protected:
    // The patch and the original, the latter measured as `original_size`.
    void open_files(const Bytes& patch, const Bytes& original, std::uint64_t original_size) {
        apply.patch = file_holding(patch);
        apply.original = file_holding(original);
        ASSERT_NE(apply.patch, nullptr);
        ASSERT_NE(apply.original, nullptr);
        apply.patch_length = patch.size();
        apply.original_size = original_size;
    }

    void close_files() {
        std::fclose(apply.patch);
        std::fclose(apply.original);
    }
};

// The original gives fewer bytes than its measured size: within the block
// that holds the offsets, or as a whole block, when checking and applying.
TEST_F(ApplyPass, AnOriginalShorterThanMeasuredIsAReadError) {
    std::FILE* out = file_holding({});
    ASSERT_NE(out, nullptr);
    for (std::FILE* output : {static_cast<std::FILE*>(nullptr), out}) {
        for (std::uint64_t size : {std::uint64_t{5}, std::uint64_t{apply_block_size + 1}}) {
            SCOPED_TRACE(size);
            open_files(worked_patch, worked_original, size);
            ASSERT_EQ(check_patch(apply.patch, apply.patch_length, apply.original_size, apply.report),
                      ApplyError::none);
            EXPECT_EQ(apply_patch(apply, output), ApplyError::read_original);
            close_files();
        }
    }
    std::fclose(out);
}

// The entries are checked again in the pass: one that went bad after the
// check stops it, naming the entry.
TEST_F(ApplyPass, APatchChangedAfterTheCheckStopsThePass) {
    open_files(worked_patch, worked_original, 4);
    ASSERT_EQ(check_patch(apply.patch, apply.patch_length, apply.original_size, apply.report), ApplyError::none);
    std::fseek(apply.patch, 21, SEEK_SET);
    std::fputc(0x00, apply.patch);  // entry 2's offset becomes 0, below entry 1's
    std::FILE* out = file_holding({});
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(apply_patch(apply, out), ApplyError::bad_patch);
    EXPECT_EQ(apply.report.fault, PatchFault::out_of_order);
    EXPECT_EQ(apply.report.entry, 1u);
    std::fclose(out);
    close_files();
}

// The writing stops at the block where the patch is seen not to fit, and
// that block is not written; the entries after it are still counted.
TEST_F(ApplyPass, AMisfitStopsTheWritingAndIsCountedToTheEnd) {
    const std::uint64_t size = 2 * apply_block_size + 1;
    Bytes original(size, 0x10);
    original[1] = 0x58;                     // holds its new byte
    original[2 * apply_block_size] = 0x5A;  // and so does the last entry
    const Bytes patch =
        patch_of(3, {entry(1, 0x58), entry(2, 0x59), entry(static_cast<std::uint32_t>(2 * apply_block_size), 0x5A)});
    open_files(patch, original, size);
    std::FILE* out = file_holding({});
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(check_patch(apply.patch, apply.patch_length, apply.original_size, apply.report), ApplyError::none);
    EXPECT_EQ(apply_patch(apply, out), ApplyError::none);
    EXPECT_EQ(apply.report.holding, 2u);
    EXPECT_EQ(fit_of(apply.report), Fit::misfit);
    EXPECT_EQ(std::ftell(out), 0L);
    std::fclose(out);
    close_files();
}

// The hooks the driver hands the pass, counting their calls: `stop` says
// stop at call stop_at, `written` fails at call fail_at (0: never).
int stop_calls, stop_at, written_calls, fail_at;

bool stop_hook() {
    return ++stop_calls == stop_at;
}

bool written_hook(std::FILE*) {
    return ++written_calls != fail_at;
}

// The pass asks the stop hook before each block, in every pass, and the
// written hook after each block it writes: either ends it at that block.
TEST_F(ApplyPass, TheDriversHooksEndThePassAtTheirBlock) {
    enum class Pass { count, write, clone };
    struct Row {
        Pass pass;
        int stop_at, fail_at;
        ApplyError error;
        long written;  // bytes in the output after it, in blocks
        int written_calls;
    };
    const Row rows[] = {
        {Pass::write, 0, 0, ApplyError::none, 3, 3},        {Pass::count, 1, 0, ApplyError::interrupted, 0, 0},
        {Pass::write, 2, 0, ApplyError::interrupted, 1, 1}, {Pass::write, 0, 2, ApplyError::write_new, 2, 2},
        {Pass::clone, 1, 0, ApplyError::interrupted, 0, 0},
    };
    const std::uint64_t size = 3 * apply_block_size;
    const Bytes original(size, 0x10);
    const Bytes patch = patch_of(3, {entry(1, 0x58), entry(static_cast<std::uint32_t>(apply_block_size + 1), 0x59),
                                     entry(static_cast<std::uint32_t>(2 * apply_block_size + 1), 0x5A)});
    for (const Row& row : rows) {
        SCOPED_TRACE(&row - rows);
        open_files(patch, original, size);
        std::FILE* out = file_holding({});
        ASSERT_NE(out, nullptr);
        stop_calls = written_calls = 0;
        stop_at = row.stop_at;
        fail_at = row.fail_at;
        apply.hooks = PassHooks{stop_hook, written_hook};
        ASSERT_EQ(check_patch(apply.patch, apply.patch_length, apply.original_size, apply.report), ApplyError::none);
        const ApplyError error = row.pass == Pass::count   ? apply_patch(apply, nullptr)
                                 : row.pass == Pass::write ? apply_patch(apply, out)
                                                           : patch_clone(apply, out);
        apply.hooks = PassHooks{};
        EXPECT_EQ(error, row.error);
        EXPECT_EQ(std::ftell(out), row.written * static_cast<long>(apply_block_size));
        EXPECT_EQ(written_calls, row.written_calls);
        std::fclose(out);
        close_files();
    }
}

}  // namespace
