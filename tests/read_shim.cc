// A seam for the end-to-end tests, preloaded into either program
// (LD_PRELOAD, Linux with glibc only): it steers the reads of one input at
// one byte position, so that a test can make a read fail or a file change
// at an exact moment of the run instead of racing it, or hold the run
// there while the test acts; and it can make every fsync fail.
//
//   BRENVOLD_SHIM_FILE  the input's file name, without its directory
//   BRENVOLD_SHIM_AT    the byte position
//   BRENVOLD_SHIM_READ  which read that covers the position is steered:
//                       1 for the first (the counting pass), 2 for the next
//   BRENVOLD_SHIM_DO    short:   that read stops just before the position,
//                                as a failing or shrinking file would
//                       flip:    that read gives the byte inverted; the
//                                file is unchanged
//                       rewrite: after that read, the byte is inverted in
//                                the file itself
//                       grow:    after that read, a byte is appended to the file
//                       pause:   after that read, the run writes its
//                                process id into the file
//                                BRENVOLD_SHIM_PAUSE names, and waits
//                                until that file is removed
//   BRENVOLD_SHIM_WRITE_AT  for rewrite: the byte inverted is this one
//                       instead, which the run need not read
//   BRENVOLD_SHIM_FSYNC fail: every fsync fails with EIO, as a disk that
//                       cannot store what it was given
//   BRENVOLD_SHIM_TMPFILE none: an unnamed file (O_TMPFILE) cannot be
//                       made, as on a file system without them
//   BRENVOLD_SHIM_RENAME pause: every renameat first pauses as above
//                       (BRENVOLD_SHIM_PAUSE), for the test to act between
//                       the temporary file's naming and its rename
//   BRENVOLD_SHIM_STAT  missing: a stat of the name BRENVOLD_SHIM_FILE
//                       (its last component) finds nothing, as if the
//                       file came there only after that look
//   BRENVOLD_SHIM_LOOK  N: after the N-th look at the files' blocks (a
//                       map, FIEMAP, or a clone, FICLONE or FICLONERANGE),
//                       the run pauses as with pause above, so that a test
//                       can move blocks between two looks
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Fread = std::size_t (*)(void*, std::size_t, std::size_t, std::FILE*);

// The steered file's path, when `stream` reads it.
bool is_steered(std::FILE* stream, std::string& path) {
    const char* name = std::getenv("BRENVOLD_SHIM_FILE");
    if (name == nullptr)
        return false;
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(stream));
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return false;
    target[length] = '\0';
    const char* slash = std::strrchr(target, '/');
    if (std::strcmp(slash != nullptr ? slash + 1 : target, name) != 0)
        return false;
    path = target;
    return true;
}

long long setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::atoll(value) : -1;
}

void change_file(const std::string& path, long long at, unsigned char delivered, bool grow) {
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0)
        return;
    const long long write_at = setting("BRENVOLD_SHIM_WRITE_AT");
    unsigned char changed = static_cast<unsigned char>(~delivered);
    if (write_at >= 0 && !grow) {
        at = write_at;
        if (pread(fd, &changed, 1, at) != 1)
            std::abort();
        changed = static_cast<unsigned char>(~changed);
    }
    const off_t where = grow ? lseek(fd, 0, SEEK_END) : static_cast<off_t>(at);
    if (pwrite(fd, &changed, 1, where) != 1)
        std::abort();
    close(fd);
}

// Written whole under another name and renamed, so that the test never
// reads half of it.
void pause_here() {
    const char* name = std::getenv("BRENVOLD_SHIM_PAUSE");
    if (name == nullptr)
        return;
    const std::string part = std::string(name) + ".part";
    std::FILE* file = std::fopen(part.c_str(), "w");
    if (file == nullptr)
        std::abort();
    std::fprintf(file, "%ld\n", static_cast<long>(getpid()));
    if (std::fclose(file) != 0 || std::rename(part.c_str(), name) != 0)
        std::abort();
    while (access(name, F_OK) == 0)
        usleep(1000);
}

int reads_covering = 0;

}  // namespace

extern "C" std::size_t fread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream) {
    static const Fread real = reinterpret_cast<Fread>(dlsym(RTLD_NEXT, "fread"));
    std::string path;
    const long long at = setting("BRENVOLD_SHIM_AT");
    const off_t from = is_steered(stream, path) && size == 1 ? ftello(stream) : -1;
    if (from < 0 || at < from || at >= from + static_cast<long long>(count) ||
        ++reads_covering != setting("BRENVOLD_SHIM_READ"))
        return real(buffer, size, count, stream);

    const std::size_t before = static_cast<std::size_t>(at - from);
    const std::string action = std::getenv("BRENVOLD_SHIM_DO") ? std::getenv("BRENVOLD_SHIM_DO") : "";
    if (action == "short") {
        const std::size_t got = real(buffer, 1, before, stream);
        errno = EIO;
        return got;
    }
    const std::size_t got = real(buffer, size, count, stream);
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    if (got > before && action == "flip")
        bytes[before] = static_cast<unsigned char>(~bytes[before]);
    else if (got > before && (action == "rewrite" || action == "grow"))
        change_file(path, at, bytes[before], action == "grow");
    else if (action == "pause")
        pause_here();
    return got;
}

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static const Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    const char* what = std::getenv("BRENVOLD_SHIM_FSYNC");
    if (what != nullptr && std::strcmp(what, "fail") == 0) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

namespace {

using Openat = int (*)(int, const char*, int, ...);

int steered_openat(const char* real_name, int directory, const char* name, int flags, mode_t mode) {
    const Openat real = reinterpret_cast<Openat>(dlsym(RTLD_NEXT, real_name));
    const char* tmpfile = std::getenv("BRENVOLD_SHIM_TMPFILE");
    if ((flags & O_TMPFILE) == O_TMPFILE && tmpfile != nullptr && std::strcmp(tmpfile, "none") == 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real(directory, name, flags, mode);
}

}  // namespace

extern "C" int openat(int directory, const char* name, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    return steered_openat("openat", directory, name, flags, mode);
}

extern "C" int openat64(int directory, const char* name, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    return steered_openat("openat64", directory, name, flags, mode);
}

extern "C" int renameat(int from_directory, const char* from, int to_directory, const char* to) {
    using Renameat = int (*)(int, const char*, int, const char*);
    static const Renameat real = reinterpret_cast<Renameat>(dlsym(RTLD_NEXT, "renameat"));
    const char* what = std::getenv("BRENVOLD_SHIM_RENAME");
    if (what != nullptr && std::strcmp(what, "pause") == 0)
        pause_here();
    return real(from_directory, from, to_directory, to);
}

// open is openat from the current directory.
extern "C" int open(const char* name, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    return steered_openat("openat", AT_FDCWD, name, flags, mode);
}

extern "C" int open64(const char* name, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    return steered_openat("openat64", AT_FDCWD, name, flags, mode);
}

namespace {

// Whether a stat of `name` is to find nothing.
bool hides(const char* name) {
    const char* what = std::getenv("BRENVOLD_SHIM_STAT");
    const char* file = std::getenv("BRENVOLD_SHIM_FILE");
    const char* slash = std::strrchr(name, '/');
    if (what == nullptr || std::strcmp(what, "missing") != 0 || file == nullptr ||
        std::strcmp(slash != nullptr ? slash + 1 : name, file) != 0)
        return false;
    errno = ENOENT;
    return true;
}

int looks = 0;

}  // namespace

extern "C" int stat(const char* name, struct stat* status) {
    using Stat = int (*)(const char*, struct stat*);
    static const Stat real = reinterpret_cast<Stat>(dlsym(RTLD_NEXT, "stat"));
    return hides(name) ? -1 : real(name, status);
}

extern "C" int stat64(const char* name, struct stat64* status) {
    using Stat64 = int (*)(const char*, struct stat64*);
    static const Stat64 real = reinterpret_cast<Stat64>(dlsym(RTLD_NEXT, "stat64"));
    return hides(name) ? -1 : real(name, status);
}

// Declared here as glibc declares it, without <sys/ioctl.h>.
extern "C" int ioctl(int fd, unsigned long request, ...) {
    using Ioctl = int (*)(int, unsigned long, ...);
    static const Ioctl real = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    const int result = real(fd, request, argument);
    const int saved = errno;
    if ((request == FS_IOC_FIEMAP || request == FICLONE || request == FICLONERANGE) &&
        ++looks == setting("BRENVOLD_SHIM_LOOK"))
        pause_here();
    errno = saved;
    return result;
}
