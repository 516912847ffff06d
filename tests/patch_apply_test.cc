#include "patch_apply.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_harness.h"

namespace {

// Static: the block is too large for the stack.
PatchApply apply;

// The example's patch: 42 -> 58 at 1, 44 -> 59 at 3.
const Bytes example_patch{'O', 'R', 'I', 'G', '.', 'B', 'I', 'N', 0, 0, 0, 0, 0, 2, 0,
                          1, 0, 0, 0, 1, 0x58, 3, 0, 0, 0, 1, 0x59};
const Bytes example_original{0x41, 0x42, 0x43, 0x44};

// Each test's files are made in a fresh directory of its own: on Windows
// std::tmpfile's names may collide between processes.
class ApplyPass : public ::testing::Test {
protected:
    void SetUp() override {
        dir = make_temp_dir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { remove_tree(dir); }

    // A new file in the test's directory holding `bytes`, open at its start.
    std::FILE* file_holding(const Bytes& bytes) {
        const std::string name = dir + "/" + std::to_string(files_made++);
        std::FILE* file = std::fopen(name.c_str(), "w+b");
        EXPECT_NE(file, nullptr) << name;
        if (file != nullptr && !bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), file);
        if (file != nullptr)
            std::rewind(file);
        return file;
    }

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

    std::string dir;
    int files_made = 0;
};

// The original gives fewer bytes than its measured size: within the block
// that holds the offsets, or as a whole block, when checking and applying.
TEST_F(ApplyPass, AnOriginalShorterThanMeasuredIsAReadError) {
    std::FILE* out = file_holding({});
    ASSERT_NE(out, nullptr);
    for (std::FILE* output : {static_cast<std::FILE*>(nullptr), out}) {
        for (std::uint64_t size : {std::uint64_t{5}, std::uint64_t{apply_block_size + 1}}) {
            SCOPED_TRACE(size);
            open_files(example_patch, example_original, size);
            ASSERT_EQ(check_patch(apply, apply.original_size), ApplyError::none);
            EXPECT_EQ(apply_patch(apply, output), ApplyError::read_original);
            close_files();
        }
    }
    std::fclose(out);
}

// The entries are checked again in the pass: one that went bad after the
// check stops it, naming the entry.
TEST_F(ApplyPass, APatchChangedAfterTheCheckStopsThePass) {
    open_files(example_patch, example_original, 4);
    ASSERT_EQ(check_patch(apply, apply.original_size), ApplyError::none);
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

}  // namespace
