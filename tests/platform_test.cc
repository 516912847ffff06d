// The platform calls behind the tool's file identity and its opening of
// PATCH.CFG, tested directly where the end-to-end tests cannot reach them;
// and the measured input that both programs read, on every platform.
//
// On Windows under wine they cannot: wine makes no symbolic links, so
// PATCH.CFG cannot be made to name a device such as NUL; and two files on
// different volumes cannot be given the same file index, which wine takes
// from the Unix inode number, out of a Windows program's reach. So here a
// device is refused as PATCH.CFG is, and files on two volumes are told
// apart by the volume half of their identity.
#include "file_identity.h"
#include "file_io.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "measured_input.h"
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
    if (stat(dir.c_str(), &dir_status) != 0 || stat("/dev/shm", &other_status) != 0 || !S_ISDIR(other_status.st_mode) ||
        other_status.st_dev == dir_status.st_dev)
        return {};
    return "/dev/shm";
#endif
}

// PATCH.CFG is never a device; standard output may be one, and is then no
// disk file's twin.
TEST_F(Platform, TheNullDeviceIsNoPatchFileNorADiskFile) {
    EXPECT_EQ(open_for_writing_uncut(null_device()), nullptr);
    std::FILE* device = std::fopen(null_device(), "wb");
    ASSERT_NE(device, nullptr);
    write_file(dir + "/DISK.BIN", {0x41});
    FileIdentity device_id{}, disk_id{};
    EXPECT_TRUE(identify_file(device, device_id));
    ASSERT_TRUE(identify(dir + "/DISK.BIN", disk_id));
    EXPECT_FALSE(is_same_file(device_id, disk_id));
    EXPECT_FALSE(is_ordinary_file(device));
    std::fclose(device);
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

// Each step of opening an input says how it failed.
TEST_F(Platform, AnInputSaysWhichStepFailed) {
    struct Row {
        const char* what;
        std::string name;
        InputFault opened;
        InputFault measured;  // when opened
    };
    write_file(path("THREE"), {1, 2, 3});
    fs::create_directory(path("DIR"));
    std::vector<Row> rows = {
        {"an ordinary file", path("THREE"), InputFault::none, InputFault::none},
        {"no such file", path("MISSING"), InputFault::cannot_open, InputFault::none},
#if defined(_WIN32)
        // Windows does not open a directory as a file at all.
        {"a directory", path("DIR"), InputFault::cannot_open, InputFault::none},
#else
        {"a directory", path("DIR"), InputFault::directory, InputFault::none},
#endif
    };
#if !defined(_WIN32)
    ASSERT_EQ(mkfifo(path("FIFO").c_str(), 0600), 0);
    rows.push_back({"a FIFO, which has no size", path("FIFO"), InputFault::none, InputFault::cannot_measure});
    // Says 0 bytes and holds more.
    if (fs::exists("/proc/version"))
        rows.push_back({"a /proc file", "/proc/version", InputFault::none, InputFault::holds_more});
#endif
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MeasuredInput input{};
        const InputFault opened = open_input(row.name.c_str(), input);
        EXPECT_EQ(opened, row.opened);
        EXPECT_EQ(input.file == nullptr, opened != InputFault::none);
        if (opened != InputFault::none)
            continue;
        const InputFault measured = measure_input(input);
        EXPECT_EQ(measured, row.measured);
        EXPECT_EQ(input.file == nullptr, measured != InputFault::none);
        if (measured == InputFault::none) {
            EXPECT_EQ(input.size, 3u);
            std::fclose(input.file);
        }
    }
}

// An input is unchanged while its stamp is and it still ends at its size.
TEST_F(Platform, AnInputIsUnchangedOnlyAsMeasured) {
    struct Row {
        const char* what;
        void (*change)(const std::string& name, MeasuredInput& input);
        bool unchanged;
    };
    const Row rows[] = {
        {"untouched", [](const std::string&, MeasuredInput&) {}, true},
        {"a byte rewritten, its time moved back",
         [](const std::string& name, MeasuredInput&) {
             write_file(name, {1, 9, 3});
             // Far from now, as a rewrite within one tick of the file
             // system's clock leaves the time as it was.
             fs::last_write_time(name, fs::last_write_time(name) - std::chrono::hours(1));
         },
         false},
        {"holding more than measured, the stamp the same",
         [](const std::string&, MeasuredInput& input) { --input.size; }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string name = path(row.what);
        write_file(name, {1, 2, 3});
        MeasuredInput input{};
        ASSERT_EQ(open_input(name.c_str(), input), InputFault::none);
        ASSERT_EQ(measure_input(input), InputFault::none);
        row.change(name, input);
        EXPECT_EQ(is_unchanged(input), row.unchanged);
        std::fclose(input.file);
    }
}

}  // namespace
