// A file system of its own for a test, in a loop image made and mounted by
// tests/loop_image.sh: made when constructed, unmounted and removed when
// destroyed. Only root can have one; a test without it is skipped, except
// in CI, where a missing one fails the test (see LOOP_IMAGE_OR_SKIP).
#ifndef BRENVOLD_LOOP_IMAGE_H
#define BRENVOLD_LOOP_IMAGE_H

#include <string>

#include "skip_or_fail.h"

class LoopImage {
public:
    // `type` xfs, btrfs, ext4 or fat (FAT through FUSE); `size` as truncate takes it ("320M");
    // `mount_option` such as "compress=zstd", or empty.
    LoopImage(const std::string& type, const std::string& size, const std::string& mount_option = "");
    ~LoopImage();
    LoopImage(const LoopImage&) = delete;
    LoopImage& operator=(const LoopImage&) = delete;

    bool made() const { return why_not_.empty(); }
    // Why it could not be made, from the script.
    const std::string& why_not() const { return why_not_; }
    // Where it is mounted.
    std::string mount_point() const { return dir_ + "/image/mnt"; }

private:
    std::string dir_;
    std::string why_not_;
};

// In a test body or SetUp: ends the test, skipped or, in CI, failed,
// unless `image` was made.
#define LOOP_IMAGE_OR_SKIP(image)                                       \
    do {                                                                \
        if (!(image).made())                                            \
            SKIP_OR_FAIL_IN_CI("no loop image: " << (image).why_not()); \
    } while (false)

#endif
