// The locks on POSIX systems: flock, not fcntl. An fcntl lock belongs to
// the process and goes with the close of any descriptor of the file; a
// flock lock belongs to this open file and lasts until it is closed.
// emscripten's flock takes none and succeeds: the page's files are reached
// by this run alone.
#include "file_lock.h"

#include <errno.h>
#include <sys/file.h>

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
