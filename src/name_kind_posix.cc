// What a name names on POSIX systems, and on emscripten's file system,
// which is one: from stat, and lstat for a link to nothing; and which file
// it is, from the same numbers as file_identity_posix.cc takes.
#include "name_kind.h"

#include <errno.h>
#include <sys/stat.h>

#include "file_identity.h"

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
