// What both programs ask of POSIX systems, and of emscripten's file system,
// which is one: a file's identity (file_identity.h), and opening, kinds,
// stamps and sizes (file_io.h). What only the applier asks is in
// platform_posix_applier.cc; the safe replace in replace_posix.cc.
#include <csignal>
#include <cstdio>

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
// The kernel's file system types are Linux's (statfs), which a build of
// portable POSIX calls alone leaves out.
#if defined(__linux__) && !defined(__EMSCRIPTEN__) && !defined(BRENVOLD_PORTABLE_POSIX)
#define KERNEL_INTERFACES 1
#else
#define KERNEL_INTERFACES 0
#endif
#if KERNEL_INTERFACES
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include "file_identity.h"
#include "file_io.h"

// A file's identity on POSIX systems, and on emscripten's file system,
// which is one: the device and inode numbers, from fstat (a name's, the
// applier's, in platform_posix_applier.cc).
namespace {

void take_numbers(const struct stat& status, FileIdentity& identity) {
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.file = static_cast<std::uint64_t>(status.st_ino);
}

}  // namespace

bool identify_file(std::FILE* file, FileIdentity& identity) {
    struct stat status;
    if (fstat(fileno(file), &status) != 0)
        return false;
    take_numbers(status, identity);
    return true;
}

// Opening, kinds, stamps and sizes on POSIX systems, and on emscripten's
// file system: descriptors, fstat and signals behind the C library's
// streams.
bool is_directory(std::FILE* file) {
    struct stat status;
    return fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_ordinary_file(std::FILE* file) {
    struct stat status;
    return fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
}

std::FILE* open_for_reading(const char* name) {
    // O_NONBLOCK lets the open of a FIFO with no writer return at once;
    // it is cleared again so that a device reads as it always does.
    const int fd = open(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    const int flags = fcntl(fd, F_GETFL);
    std::FILE* file = nullptr;
    if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1)
        file = fdopen(fd, "rb");
    if (file == nullptr)
        close(fd);
    return file;
}

namespace {

std::int64_t nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

bool stamp_file(std::FILE* file, FileStamp& stamp) {
    struct stat status;
    if (fstat(fileno(file), &status) != 0)
        return false;
    stamp.size = static_cast<std::uint64_t>(status.st_size);
    stamp.modified = nanoseconds(status.st_mtim);
    stamp.changed = nanoseconds(status.st_ctim);
    return true;
}

bool measure_size(std::FILE* file, std::uint64_t& size) {
    // The stream stays at the end, so seek_to must come before reading from the start.
    if (fseeko(file, 0, SEEK_END) != 0)
        return false;
    const off_t end = ftello(file);
    // Tested while still signed: -1 cast to unsigned would pass for a huge size.
    if (end < 0)
        return false;
    size = static_cast<std::uint64_t>(end);
    return true;
}

bool seek_to(std::FILE* file, std::uint64_t position) {
    return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
}

namespace {

// Only an ordinary file holds a patch. The page's worker alone gives the
// maker PATCH.CFG as a device of its own, which streams it to a download.
bool may_hold_patch(const struct stat& status) {
#if defined(__EMSCRIPTEN__)
    if (S_ISCHR(status.st_mode))
        return true;
#endif
    return S_ISREG(status.st_mode);
}

#if KERNEL_INTERFACES
// A file of the kernel's own interfaces (/proc, /sys and what is mounted
// beneath it) shows as an ordinary file, but what is written to it is a
// command to the kernel, not stored: it is refused as a device is.
bool is_kernel_interface(const struct statfs& file_system) {
    switch (file_system.f_type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case EFIVARFS_MAGIC:
        return true;
    default:
        return false;
    }
}

bool names_kernel_interface(const char* name) {
    struct statfs file_system;
    return statfs(name, &file_system) == 0 && is_kernel_interface(file_system);
}

bool is_open_on_kernel_interface(int fd) {
    struct statfs file_system;
    return fstatfs(fd, &file_system) == 0 && is_kernel_interface(file_system);
}
#else
bool names_kernel_interface(const char*) {
    return false;
}

bool is_open_on_kernel_interface(int) {
    return false;
}
#endif

}  // namespace

std::FILE* open_for_writing_uncut(const char* name) {
    // A FIFO, device or socket is refused. One is not even opened when the
    // name shows it first: the open of a device can act on it. What the
    // open reached decides, as the name may change in between. O_NONBLOCK
    // has a FIFO's open fail at once instead of waiting for a reader, and
    // one that has a reader is refused all the same.
    struct stat status;
    if ((stat(name, &status) == 0 && !may_hold_patch(status)) || names_kernel_interface(name))
        return nullptr;
    const int fd = open(name, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0)
        return nullptr;
    const int flags = fcntl(fd, F_GETFL);
    std::FILE* file = nullptr;
    if (fstat(fd, &status) == 0 && may_hold_patch(status) && !is_open_on_kernel_interface(fd) && flags != -1 &&
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1)
        file = fdopen(fd, "wb");
    if (file == nullptr)
        close(fd);
    return file;
}

// flock, as the applier's locks (platform_posix_applier.cc), which it must meet.
bool lock_for_writing(std::FILE* file) {
    return flock(fileno(file), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

bool cut_to_empty(std::FILE* file) {
    const int fd = fileno(file);
    struct stat status;
    if (fstat(fd, &status) != 0)
        return false;
    if (!S_ISREG(status.st_mode))
        return true;
    return ftruncate(fd, 0) == 0;
}

void ignore_write_signals() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}
