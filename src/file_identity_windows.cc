// A file's identity on Windows: the volume serial number and the file
// index of its handle (a name's, the applier's, in name_kind_windows.cc).
#include "file_identity.h"

#include <windows.h>

#include "file_io_windows.h"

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

bool identify_file(std::FILE* file, FileIdentity& identity) {
    const HANDLE handle = handle_of(file);
    return handle != INVALID_HANDLE_VALUE && identify_handle(handle, identity);
}
