// What only the applier asks of POSIX systems, and of emscripten's file
// system: the locks of a reader and of a patch in place (file_io.h), and
// what a name names and which file it is (file_identity.h).
#include <errno.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "file_identity.h"
#include "file_io.h"

// The locks on POSIX systems: flock, not fcntl. An fcntl lock belongs to
// the process and goes with the close of any descriptor of the file; a
// flock lock belongs to this open file and lasts until it is closed.
// emscripten's flock takes none and succeeds: the page's files are reached
// by this run alone.
namespace {

bool lock_whole(std::FILE* file, int operation) {
    return flock(fileno(file), operation | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

}  // namespace

bool lock_shared(std::FILE* file) {
    return lock_whole(file, LOCK_SH);
}

bool lock_exclusive(std::FILE* file) {
    return lock_whole(file, LOCK_EX);
}

// What a name names on POSIX systems, and on emscripten's file system,
// which is one: from stat, and lstat for a link to nothing; and which file
// it is, from the same numbers as platform_posix.cc takes.
bool identify_name(const char* name, FileIdentity& identity) {
    struct stat status;
    if (stat(name, &status) != 0)
        return false;
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.file = static_cast<std::uint64_t>(status.st_ino);
    return true;
}

bool is_certainly_same_file(const FileIdentity& a, const FileIdentity& b) {
    return is_same_file(a, b);
}

bool has_wildcard(const char*) {
    return false;
}

NameKind kind_of_name(const char* name) {
    struct stat status;
    if (stat(name, &status) != 0) {
        if (errno != ENOENT)
            return NameKind::unknown;
        return lstat(name, &status) == 0 ? NameKind::ordinary : NameKind::missing;
    }
    if (S_ISREG(status.st_mode))
        return NameKind::ordinary;
    if (S_ISDIR(status.st_mode))
        return NameKind::directory;
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return NameKind::device;
    if (S_ISFIFO(status.st_mode))
        return NameKind::fifo;
    if (S_ISSOCK(status.st_mode))
        return NameKind::socket;
    return NameKind::other;
}
