// The safe replace on Windows: GetTempFileName in the target's directory,
// FlushFileBuffers, and a replacing move that writes through, with Ctrl-C
// and Ctrl-Break noted for the run to stop and clean up.
#include "replace.h"

#include <string.h>
#include <windows.h>

#include "patch_file.h"
#include "platform_windows.h"

namespace {

char temp_name[MAX_PATH];
bool temp_exists = false;
bool temp_read_only = false;
volatile LONG interrupt_seen = 0;

// Runs on a thread of its own. Returning TRUE keeps the process alive, so
// that the run can remove its temporary file; the other events end it.
BOOL WINAPI note_interrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    InterlockedExchange(&interrupt_seen, 1);
    return TRUE;
}

void remove_temp() {
    // A read-only file cannot be deleted.
    SetFileAttributesA(temp_name, FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(temp_name);
    temp_exists = false;
}

}  // namespace

namespace {

TempFault last_fault = TempFault::other;

}  // namespace

TempFault temp_fault() {
    return last_fault;
}

// Windows keeps a directory that holds an open file from being renamed,
// so the temporary file's name stays good.
std::FILE* create_temp_beside(const char* target) {
    last_fault = TempFault::other;
    if (temp_exists)
        return nullptr;
    char directory[MAX_PATH];
    const auto length = static_cast<std::size_t>(last_component(target) - target);
    // GetTempFileName wants room for its own name of up to 14 characters.
    if (length + 14 >= sizeof directory)
        return nullptr;
    memcpy(directory, length == 0 ? "." : target, length == 0 ? 1 : length);
    directory[length == 0 ? 1 : length] = '\0';
    SetConsoleCtrlHandler(note_interrupt, TRUE);
    if (GetTempFileNameA(directory, "bra", 0, temp_name) == 0) {
        const DWORD error = GetLastError();
        last_fault = error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY || error == ERROR_FILE_NOT_FOUND
                         ? TempFault::no_directory
                     : error == ERROR_ACCESS_DENIED ? TempFault::directory_denied
                                                    : TempFault::other;
        return nullptr;
    }
    temp_exists = true;
    temp_read_only = false;
    std::FILE* file = std::fopen(temp_name, "wb");
    if (file == nullptr)
        remove_temp();
    return file;
}

bool write_behind(std::FILE* temp) {
    // Windows writes behind on its own.
    return std::fflush(temp) == 0;
}

// Windows files have no set-user-ID bit, and their owner is the one who
// makes them: only the read-only attribute is kept.
bool copy_permissions(std::FILE* model, std::FILE*, bool) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle_of(model), &info))
        return false;
    // Set once the file is closed: a read-only file takes no more writes.
    temp_read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    return true;
}

bool finish_temp(std::FILE* temp) {
    const bool synced = std::fflush(temp) == 0 && FlushFileBuffers(handle_of(temp));
    const bool closed = std::fclose(temp) == 0;
    return closed && synced && (!temp_read_only || SetFileAttributesA(temp_name, FILE_ATTRIBUTE_READONLY));
}

Replaced replace_with_temp(const char* target, std::FILE* original, bool replace_existing) {
    std::fclose(original);
    // Without the replacing flag, the move refuses a target that exists.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace_existing ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExA(temp_name, target, flags)) {
        const DWORD error = GetLastError();
        remove_temp();
        return !replace_existing && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) ? Replaced::exists
                                                                                                  : Replaced::failed;
    }
    temp_exists = false;
    return Replaced::done;
}

void discard_temp(std::FILE* temp) {
    if (temp != nullptr)
        std::fclose(temp);
    if (temp_exists)
        remove_temp();
}

bool interrupted() {
    return InterlockedCompareExchange(&interrupt_seen, 0, 0) != 0;
}

// No copy that this could use: the pass copies the bytes itself.
bool clone_into(std::FILE*, std::uint64_t, std::FILE*) {
    return false;
}
