// What only the applier asks of Windows: the locks of a reader and of a
// patch in place (file_io.h), and what a name names and which file it is
// (file_identity.h).
#include <cstring>

#include <windows.h>

#include "file_identity.h"
#include "file_io.h"
#include "platform_windows.h"

// The locks on Windows: byte-range locks over the whole file, however long
// it grows (LockFileEx). A lock belongs to the handle, which the C runtime
// reads and writes through, and goes with its close.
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

// What a name names on Windows: the type of a handle opened without
// access, and a disk file's attributes; and which file it is, from such a
// handle.
bool identify_name(const char* name, FileIdentity& identity) {
    // No access asked for: enough to read the identity, of a directory too
    // (the backup flag), whoever else has the file open.
    const HANDLE handle = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool known = identify_handle(handle, identity);
    CloseHandle(handle);
    return known;
}

bool is_certainly_same_file(const FileIdentity& a, const FileIdentity& b) {
    return is_same_file(a, b);
}

// The "\\?\" that starts a long path is no wildcard.
bool has_wildcard(const char* name) {
    if ((name[0] == '\\' || name[0] == '/') && (name[1] == '\\' || name[1] == '/') && name[2] == '?' &&
        (name[3] == '\\' || name[3] == '/'))
        name += 4;
    return std::strpbrk(name, "*?") != nullptr;
}

NameKind kind_of_name(const char* name) {
    const HANDLE handle = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? NameKind::missing : NameKind::unknown;
    }
    NameKind kind = NameKind::other;
    BY_HANDLE_FILE_INFORMATION information;
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
        if (GetFileInformationByHandle(handle, &information))
            kind = information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? NameKind::directory : NameKind::ordinary;
        break;
    case FILE_TYPE_CHAR:
        kind = NameKind::device;
        break;
    case FILE_TYPE_PIPE:
        kind = NameKind::fifo;
        break;
    }
    CloseHandle(handle);
    return kind;
}
