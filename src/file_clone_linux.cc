// Cloning on Linux: FICLONE, which shares the original's blocks, and
// copy_file_range, which copies in the kernel where it cannot.
#include "file_clone.h"

#include <cstddef>

#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

bool clone_into(std::FILE* original, std::uint64_t size, std::FILE* temp) {
    const int in = fileno(original), out = fileno(temp);
    if (ioctl(out, FICLONE, in) == 0)
        return true;
    // A FUSE file system's own server does the copy, or the kernel for
    // it: on fusefat a write after such a copy was seen to land in the
    // wrong place. Copied here instead.
    struct statfs file_system {};
    if (fstatfs(out, &file_system) != 0 || file_system.f_type == FUSE_SUPER_MAGIC)
        return false;
    // Shares blocks where the file system can, and copies in the kernel
    // where it cannot; explicit offsets leave both streams where they are.
    off_t from = 0, to = 0;
    std::uint64_t left = size;
    while (left > 0) {
        const std::size_t chunk = left < (std::uint64_t{1} << 30) ? static_cast<std::size_t>(left) : 1 << 30;
        const ssize_t copied = copy_file_range(in, &from, out, &to, chunk, 0);
        if (copied <= 0)
            break;
        left -= static_cast<std::uint64_t>(copied);
    }
    if (left == 0)
        return true;
    // The block copy starts again from nothing.
    if (ftruncate(out, 0) != 0)
        return false;
    return false;
}
