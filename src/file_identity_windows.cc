// A file's identity on Windows: the volume serial number and the file
// index of its handle; a name's from a handle opened without access.
#include "file_identity.h"

#include <windows.h>

#include "file_io_windows.h"

namespace {

bool identify_handle(HANDLE handle, FileIdentity& identity) {
    // A device such as NUL, or a pipe, has no file index. It is no disk
    // file, so never PATCH.CFG; volume serial numbers are 32-bit, so this
    // identity matches no disk file's.
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK) {
        identity.device = ~std::uint64_t{0};
        identity.file = type;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    identity.device = info.dwVolumeSerialNumber;
    identity.file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
}

}  // namespace

bool identify_file(std::FILE* file, FileIdentity& identity) {
    const HANDLE handle = handle_of(file);
    return handle != INVALID_HANDLE_VALUE && identify_handle(handle, identity);
}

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
