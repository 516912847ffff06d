// What both programs ask of Windows: a file's identity (file_identity.h),
// and opening, kinds, stamps and sizes (file_io.h). What only the applier
// asks is in platform_windows_applier.cc; the safe replace in
// replace_windows.cc. What these files give each other is in
// platform_windows.h.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "file_identity.h"
#include "file_io.h"
#include "platform_windows.h"

// A file's identity on Windows: the volume serial number and the file
// index of its handle (a name's, the applier's, in platform_windows_applier.cc).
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

// Opening, kinds, stamps and sizes on Windows: handles, file types and
// file times behind the C runtime's streams. The handle behind a stream
// serves the other Windows files too (platform_windows.h).
namespace {

std::int64_t ticks(const LARGE_INTEGER& time) {
    return static_cast<std::int64_t>(time.QuadPart);
}

}  // namespace

HANDLE handle_of(std::FILE* file) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

// A byte-range lock over the whole file, as the applier's locks
// (platform_windows_applier.cc), which it must meet. A device or a pipe has none.
bool lock_for_writing(std::FILE* file) {
    const HANDLE handle = handle_of(file);
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return true;
    OVERLAPPED from_start{};
    return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                      &from_start) ||
           GetLastError() != ERROR_LOCK_VIOLATION;
}

bool is_directory(std::FILE* file) {
    struct _stat64 status;
    return _fstat64(_fileno(file), &status) == 0 && (status.st_mode & _S_IFDIR) != 0;
}

bool is_ordinary_file(std::FILE* file) {
    return GetFileType(handle_of(file)) == FILE_TYPE_DISK && !is_directory(file);
}

std::FILE* open_for_reading(const char* name) {
    // Opening a pipe or a device here does not wait for a writer.
    return std::fopen(name, "rb");
}

bool stamp_file(std::FILE* file, FileStamp& stamp) {
    const HANDLE handle = handle_of(file);
    stamp = FileStamp{};
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return handle != INVALID_HANDLE_VALUE;
    LARGE_INTEGER size;
    FILE_BASIC_INFO times;
    if (!GetFileSizeEx(handle, &size) || !GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times))
        return false;
    stamp.size = static_cast<std::uint64_t>(size.QuadPart);
    stamp.modified = ticks(times.LastWriteTime);
    stamp.changed = ticks(times.ChangeTime);
    return true;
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
    // No device or pipe: a link can lead to one.
    std::FILE* file =
        GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) == FILE_TYPE_DISK ? _fdopen(fd, "wb") : nullptr;
    if (file == nullptr)
        _close(fd);
    return file;
}

bool cut_to_empty(std::FILE* file) {
    return _chsize_s(_fileno(file), 0) == 0;
}

void ignore_write_signals() {
    // Windows has neither signal: such writes fail with an error already.
}
