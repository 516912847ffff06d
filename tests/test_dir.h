// A test fixture that gives each test a fresh directory of its own, removed
// after it. Files are made there rather than with std::tmpfile, whose names
// may collide between processes on Windows and whose files go into the root
// of the drive there.
#ifndef BRENVOLD_TEST_DIR_H
#define BRENVOLD_TEST_DIR_H

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

class TestDir : public ::testing::Test {
public:
    void SetUp() override { fresh_dir(); }
    void TearDown() override { remove_tree(dir); }

    // Starts again in another empty directory, for each row of a table.
    void fresh_dir() {
        if (!dir.empty())
            remove_tree(dir);
        dir = make_temp_dir();
        ASSERT_FALSE(dir.empty());
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // A new file in the directory holding `bytes`, open for update at its start.
    std::FILE* file_holding(const Bytes& bytes) {
        const std::string name = path(std::to_string(files_made++));
        std::FILE* file = std::fopen(name.c_str(), "w+b");
        EXPECT_NE(file, nullptr) << name;
        if (file != nullptr && !bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), file);
        if (file != nullptr)
            std::rewind(file);
        return file;
    }

    std::string dir;

private:
    unsigned files_made = 0;
};

#endif
