// What a name is on POSIX systems, and on emscripten's file system, which
// is one: the identity and the kind of the file it names, for the applier's
// checks of NEW, and how its options are spelled. Built beside
// replace_posix.cc and replace_web.cc.
#include "replace.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

bool is_option_spelled(const char* argument, const char* option) {
    return strcmp(argument, option) == 0;
}

const char current_directory_prefix[] = "./";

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
