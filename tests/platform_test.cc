// The platform calls behind the tool's file identity and its opening of
// PATCH.CFG, tested directly where the end-to-end tests cannot reach them.
//
// On Windows under wine they cannot: wine makes no symbolic links, so
// PATCH.CFG cannot be made to name a device such as NUL; and two files on
// different volumes cannot be given the same file index, which wine takes
// from the Unix inode number, out of a Windows program's reach. So here a
// device is opened for writing as PATCH.CFG is, and files on two volumes
// are told apart by the volume half of their identity.
#include "platform.h"

#include <cstdio>
#include <filesystem>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "test_dir.h"

namespace fs = std::filesystem;

namespace {

using Platform = TestDir;

bool identify(const std::string& name, FileIdentity& identity) {
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr)
        return false;
    const bool known = identify_file(file, identity);
    std::fclose(file);
    return known;
}

// A directory on another volume than `dir`, or empty when there is none
// to hand: on Windows the working directory, when it lies on another
// drive (under wine, Z: against the temporary directory's C:); elsewhere
// /dev/shm, when it is another file system.
std::string other_volume_than(const std::string& dir) {
    std::error_code error;
#if defined(_WIN32)
    const fs::path here = fs::current_path(error);
    if (error || here.root_name() == fs::path(dir).root_name())
        return {};
    return here.string();
#else
    struct stat dir_status, other_status;
    if (stat(dir.c_str(), &dir_status) != 0 || stat("/dev/shm", &other_status) != 0 ||
        !S_ISDIR(other_status.st_mode) || other_status.st_dev == dir_status.st_dev)
        return {};
    return "/dev/shm";
#endif
}

TEST_F(Platform, TheNullDeviceAsThePatchFileIsWrittenNotCut) {
    std::FILE* device = open_for_writing_uncut(null_device());
    ASSERT_NE(device, nullptr);
    write_file(dir + "/DISK.BIN", {0x41});
    FileIdentity device_id{}, disk_id{};
    EXPECT_TRUE(identify_file(device, device_id));
    ASSERT_TRUE(identify(dir + "/DISK.BIN", disk_id));
    EXPECT_FALSE(is_same_file(device_id, disk_id));
    EXPECT_TRUE(cut_to_empty(device));
    const unsigned char bytes[] = {0x01, 0x02, 0x03};
    EXPECT_EQ(std::fwrite(bytes, 1, sizeof bytes, device), sizeof bytes);
    EXPECT_EQ(std::fclose(device), 0);
}

TEST_F(Platform, FilesOnDifferentVolumesDifferInTheVolumeHalf) {
    const std::string other = other_volume_than(dir);
    if (other.empty())
        GTEST_SKIP() << "no other volume to hand";
    // Named after the test's own directory, which no other process uses.
    const std::string there = (fs::path(other) / fs::path(dir).filename()).string();
    const std::string here = dir + "/HERE.BIN";
    write_file(here, {0x41});
    write_file(there, {0x41});
    FileIdentity here_id{}, here_again_id{}, there_id{};
    const bool known = identify(here, here_id) && identify(here, here_again_id) && identify(there, there_id);
    std::error_code ignored;
    fs::remove(there, ignored);
    ASSERT_TRUE(known);
    EXPECT_TRUE(is_same_file(here_id, here_again_id));
    EXPECT_NE(here_id.device, there_id.device);
    EXPECT_FALSE(is_same_file(here_id, there_id));
}

}  // namespace
