// The locks on Windows: byte-range locks over the whole file, however long
// it grows (LockFileEx). A lock belongs to the handle, which the C runtime
// reads and writes through, and goes with its close.
#include "file_lock.h"

#include <windows.h>

#include "file_io_windows.h"

namespace {

// Shared, or exclusive with LOCKFILE_EXCLUSIVE_LOCK in `flags`. A device or
// a pipe has none.
bool lock_whole(std::FILE* file, DWORD flags) {
    const HANDLE handle = handle_of(file);
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return true;
    OVERLAPPED from_start{};
    return LockFileEx(handle, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &from_start) ||
           GetLastError() != ERROR_LOCK_VIOLATION;
}

}  // namespace

bool lock_shared(std::FILE* file) {
    return lock_whole(file, 0);
}

bool lock_exclusive(std::FILE* file) {
    return lock_whole(file, LOCKFILE_EXCLUSIVE_LOCK);
}
