// The platform calls on POSIX systems: descriptors and fstat behind the
// C library's streams.
#include "platform.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// Works on the descriptor behind a stream to identify, empty or lock its file, and on the stream
// itself to measure and seek. Device and inode number together form an identity, filled alike from
// a stream or a name so that the two can be compared. Opening and emptying are separate steps,
// which leaves room for that comparison between them.
bool identify_file(std::FILE* file, FileIdentity& identity) {
    struct stat status;
    if (fstat(fileno(file), &status) != 0)
        return false;
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.file = static_cast<std::uint64_t>(status.st_ino);
    return true;
}

bool identify_name(const char* name, FileIdentity& identity) {
    struct stat status;
    if (stat(name, &status) != 0)
        return false;
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.file = static_cast<std::uint64_t>(status.st_ino);
    return true;
}

bool is_directory(std::FILE* file) {
    struct stat status;
    return fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode);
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

std::FILE* open_for_writing_uncut(const char* name) {
    const int fd = open(name, O_WRONLY | O_CREAT, 0666);
    if (fd < 0)
        return nullptr;
    // Unlike fopen, fdopen does not truncate with "w".
    std::FILE* file = fdopen(fd, "wb");
    // Without a stream, nothing else would close the descriptor.
    if (file == nullptr)
        close(fd);
    return file;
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

bool lock_shared(std::FILE* file) {
    // With LOCK_NB, a conflicting lock gives EWOULDBLOCK; any other error counts as success.
    return flock(fileno(file), LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}
