// A seam for the end-to-end tests, preloaded into either program
// (LD_PRELOAD, Linux with glibc only): it steers the reads of one input at
// one byte position, so that a test can make a read fail or a file change
// at an exact moment of the run instead of racing it, or hold the run
// there while the test acts; and it can make chosen calls of the safe
// write of NEW fail, pause or be logged.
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
//                       fail: every renameat and renameat2 fails with
//                       EIO, as a disk that cannot store the new name
//                       unrefused: a renameat2 with RENAME_NOREPLACE fails
//                       with EINVAL, as on NFS and some FUSE file
//                       systems, which cannot refuse a taken name
//   BRENVOLD_SHIM_STAT  missing: a stat of the name BRENVOLD_SHIM_FILE
//                       (its last component) finds nothing, as if the
//                       file came there only after that look
//   BRENVOLD_SHIM_LOOK  N: after the N-th look at the files' blocks (a
//                       map, FIEMAP, or a clone, FICLONE or FICLONERANGE),
//                       the run pauses as with pause above, so that a test
//                       can move blocks between two looks
//   BRENVOLD_SHIM_LOOKS a file to which each look at the blocks that
//                       succeeds appends a line: "map" for a FIEMAP,
//                       "clone" for a FICLONE
//   BRENVOLD_SHIM_LINKAT refuse: a linkat of a descriptor itself
//                       (AT_EMPTY_PATH) fails with ENOENT, as Linux refuses
//                       it to a user without CAP_DAC_READ_SEARCH
//   BRENVOLD_SHIM_CLASH taken: the first name that the run creates with
//                       O_EXCL and that starts with "brenvold-apply." is
//                       made first by the seam, holding "taken", as
//                       another process's file of the same name
//   BRENVOLD_SHIM_COPY  short: each copy_file_range copies at most half of
//                       what it is asked (at least a byte)
//                       EXDEV, EINVAL, EOPNOTSUPP or ENOSYS: each
//                       copy_file_range, and each clone (FICLONE), fails at
//                       once with that error, as across two file systems
//                       or on a kernel or file system without them
//   BRENVOLD_SHIM_FLOCK pause: an exclusive flock first pauses as above,
//                       for the test to act between the open of a file and
//                       its lock
//   BRENVOLD_SHIM_STDOUT unreported: a flush of standard output finds an
//                       earlier write to it failed (its error flag set, as
//                       after a full non-blocking pipe), which the flush
//                       itself then does not report
//   BRENVOLD_SHIM_LOG   a file to which each fsync ("fsync file", "fsync
//                       directory"), copy_file_range, and rename or link
//                       that succeeds appends a line, in their order
//   BRENVOLD_SHIM_READS a file to which each fread and fgetc of a file
//                       appends a line "NAME BYTES": the file's name,
//                       without its directory, and the bytes it delivered
//
// A steered read may also be the one byte that the run reads with fgetc
// at the position, to see that a file ends there: "short" then fails it
// with EIO.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/file.h>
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

// The path of the file that `stream` reads, empty when unknown.
std::string path_of(std::FILE* stream) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(stream));
    const ssize_t length = readlink(link, target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

std::string last_component(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The steered file's path, when `stream` reads it.
bool is_steered(std::FILE* stream, std::string& path) {
    const char* name = std::getenv("BRENVOLD_SHIM_FILE");
    if (name == nullptr)
        return false;
    const std::string target = path_of(stream);
    if (target.empty() || last_component(target) != name)
        return false;
    path = target;
    return true;
}

// Counts what a read of `stream` delivered, where BRENVOLD_SHIM_READS asks.
void count_read(std::FILE* stream, std::size_t bytes) {
    const char* name = std::getenv("BRENVOLD_SHIM_READS");
    if (name == nullptr)
        return;
    const int error = errno;
    std::FILE* log = std::fopen(name, "a");
    if (log == nullptr)
        std::abort();
    std::fprintf(log, "%s %zu\n", last_component(path_of(stream)).c_str(), bytes);
    std::fclose(log);
    errno = error;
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

// The error BRENVOLD_SHIM_COPY names for a copy or clone that fails at
// once; 0 for none.
int copy_failure() {
    const char* set = std::getenv("BRENVOLD_SHIM_COPY");
    if (set == nullptr)
        return 0;
    const struct {
        const char* name;
        int error;
    } errors[] = {{"EXDEV", EXDEV}, {"EINVAL", EINVAL}, {"EOPNOTSUPP", EOPNOTSUPP}, {"ENOSYS", ENOSYS}};
    for (const auto& e : errors)
        if (std::strcmp(set, e.name) == 0)
            return e.error;
    return 0;
}

bool is_set(const char* name, const char* value) {
    const char* set = std::getenv(name);
    return set != nullptr && std::strcmp(set, value) == 0;
}

void log_call(const char* line) {
    const char* name = std::getenv("BRENVOLD_SHIM_LOG");
    if (name == nullptr)
        return;
    std::FILE* log = std::fopen(name, "a");
    if (log == nullptr)
        std::abort();
    std::fprintf(log, "%s\n", line);
    std::fclose(log);
}

// A call's result, logged where it succeeded; errno is kept for the run.
int logged(const char* line, int result) {
    const int error = errno;
    if (result == 0)
        log_call(line);
    errno = error;
    return result;
}

}  // namespace

// The byte at a file's measured size, read to see that the file ends there.
extern "C" int fgetc(std::FILE* stream) {
    using Fgetc = int (*)(std::FILE*);
    static const Fgetc real = reinterpret_cast<Fgetc>(dlsym(RTLD_NEXT, "fgetc"));
    std::string path;
    const long long at = setting("BRENVOLD_SHIM_AT");
    if (!is_steered(stream, path) || ftello(stream) != at || ++reads_covering != setting("BRENVOLD_SHIM_READ") ||
        !is_set("BRENVOLD_SHIM_DO", "short")) {
        const int byte = real(stream);
        count_read(stream, byte != EOF);
        return byte;
    }
    stream->_flags |= _IO_ERR_SEEN;
    errno = EIO;
    return EOF;
}

extern "C" int fflush(std::FILE* stream) {
    using Fflush = int (*)(std::FILE*);
    static const Fflush real = reinterpret_cast<Fflush>(dlsym(RTLD_NEXT, "fflush"));
    if (stream == stdout && is_set("BRENVOLD_SHIM_STDOUT", "unreported"))
        stream->_flags |= _IO_ERR_SEEN;
    return real(stream);
}

namespace {

std::size_t steered_fread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream) {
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

}  // namespace

extern "C" std::size_t fread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream) {
    const std::size_t got = steered_fread(buffer, size, count, stream);
    count_read(stream, got * size);
    return got;
}

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static const Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    struct stat status {};
    log_call(fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) ? "fsync directory" : "fsync file");
    if (is_set("BRENVOLD_SHIM_FSYNC", "fail")) {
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
    static bool clashed = false;
    if (!clashed && (flags & O_EXCL) && std::strncmp(name, "brenvold-apply.", 15) == 0 &&
        is_set("BRENVOLD_SHIM_CLASH", "taken")) {
        clashed = true;
        const int taken = real(directory, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (taken < 0 || write(taken, "taken", 5) != 5 || close(taken) != 0)
            std::abort();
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
    if (is_set("BRENVOLD_SHIM_RENAME", "pause"))
        pause_here();
    if (is_set("BRENVOLD_SHIM_RENAME", "fail")) {
        errno = EIO;
        return -1;
    }
    return logged("rename", real(from_directory, from, to_directory, to));
}

extern "C" int renameat2(int from_directory, const char* from, int to_directory, const char* to, unsigned flags) {
    using Renameat2 = int (*)(int, const char*, int, const char*, unsigned);
    static const Renameat2 real = reinterpret_cast<Renameat2>(dlsym(RTLD_NEXT, "renameat2"));
    if (is_set("BRENVOLD_SHIM_RENAME", "fail")) {
        errno = EIO;
        return -1;
    }
    if ((flags & RENAME_NOREPLACE) && is_set("BRENVOLD_SHIM_RENAME", "unrefused")) {
        errno = EINVAL;
        return -1;
    }
    return logged("rename", real(from_directory, from, to_directory, to, flags));
}

extern "C" int linkat(int from_directory, const char* from, int to_directory, const char* to, int flags) {
    using Linkat = int (*)(int, const char*, int, const char*, int);
    static const Linkat real = reinterpret_cast<Linkat>(dlsym(RTLD_NEXT, "linkat"));
    if ((flags & AT_EMPTY_PATH) && is_set("BRENVOLD_SHIM_LINKAT", "refuse")) {
        errno = ENOENT;
        return -1;
    }
    return logged("link", real(from_directory, from, to_directory, to, flags));
}

extern "C" ssize_t copy_file_range(int in, off64_t* in_offset, int out, off64_t* out_offset, std::size_t length,
                                   unsigned flags) {
    using CopyFileRange = ssize_t (*)(int, off64_t*, int, off64_t*, std::size_t, unsigned);
    static const CopyFileRange real = reinterpret_cast<CopyFileRange>(dlsym(RTLD_NEXT, "copy_file_range"));
    log_call("copy_file_range");
    if (copy_failure() != 0) {
        errno = copy_failure();
        return -1;
    }
    if (is_set("BRENVOLD_SHIM_COPY", "short") && length > 1)
        length /= 2;
    return real(in, in_offset, out, out_offset, length, flags);
}

extern "C" int flock(int fd, int operation) {
    using Flock = int (*)(int, int);
    static const Flock real = reinterpret_cast<Flock>(dlsym(RTLD_NEXT, "flock"));
    if ((operation & LOCK_EX) && is_set("BRENVOLD_SHIM_FLOCK", "pause"))
        pause_here();
    return real(fd, operation);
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
    if ((request == FICLONE || request == FICLONERANGE) && copy_failure() != 0) {
        errno = copy_failure();
        return -1;
    }
    const int result = real(fd, request, argument);
    const int saved = errno;
    const char* looks_log = std::getenv("BRENVOLD_SHIM_LOOKS");
    if ((request == FICLONE || request == FS_IOC_FIEMAP) && result == 0 && looks_log != nullptr) {
        std::FILE* log = std::fopen(looks_log, "a");
        if (log == nullptr)
            std::abort();
        std::fprintf(log, "%s\n", request == FICLONE ? "clone" : "map");
        std::fclose(log);
    }
    if ((request == FS_IOC_FIEMAP || request == FICLONE || request == FICLONERANGE) &&
        ++looks == setting("BRENVOLD_SHIM_LOOK"))
        pause_here();
    errno = saved;
    return result;
}
