// A file's identity on POSIX systems, and on emscripten's file system,
// which is one: the device and inode numbers, from fstat (a name's, the applier's, in name_kind_posix.cc).
#include "file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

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
