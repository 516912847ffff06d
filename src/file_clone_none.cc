// Cloning where the system offers no copy that this could use (Windows,
// DOS, POSIX systems other than Linux): the pass copies the bytes itself.
#include "file_clone.h"

bool clone_into(std::FILE*, std::uint64_t, std::FILE*) {
    return false;
}
