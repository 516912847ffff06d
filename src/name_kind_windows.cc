// What a name names on Windows: the type of a handle opened without
// access, and a disk file's attributes; and which file it is, from such a
// handle.
#include "name_kind.h"

#include <cstring>

#include <windows.h>

#include "file_identity.h"
#include "file_io_windows.h"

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
    // Asking for no access and sharing everything lets a file that another program has open be
    // looked up too. Without FILE_FLAG_BACKUP_SEMANTICS a directory would not open and would come
    // out as `unknown`.
    const HANDLE handle = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? NameKind::missing : NameKind::unknown;
    }
    // Stays `other` for a handle of unknown type, and for a disk file whose attributes cannot be
    // read.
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
