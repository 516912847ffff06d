// The platform calls on Windows: handles, volume serial numbers and file
// indexes behind the C runtime's streams.
#include "platform.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

bool identify_file(std::FILE* file, FileIdentity& identity) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE)
        return false;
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

bool is_directory(std::FILE* file) {
    struct _stat64 status;
    return _fstat64(_fileno(file), &status) == 0 && (status.st_mode & _S_IFDIR) != 0;
}

bool measure_size(std::FILE* file, std::uint64_t& size) {
    if (_fseeki64(file, 0, SEEK_END) != 0)
        return false;
    const __int64 end = _ftelli64(file);
    if (end < 0)
        return false;
    size = static_cast<std::uint64_t>(end);
    return true;
}

bool seek_to(std::FILE* file, std::uint64_t position) {
    return _fseeki64(file, static_cast<__int64>(position), SEEK_SET) == 0;
}

std::FILE* open_for_writing_uncut(const char* name) {
    const int fd = _open(name, _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return nullptr;
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr)
        _close(fd);
    return file;
}

bool cut_to_empty(std::FILE* file) {
    const int fd = _fileno(file);
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) != FILE_TYPE_DISK)
        return true;
    return _chsize_s(fd, 0) == 0;
}
