// The few file operations that standard C++ cannot do on an open FILE:
// 64-bit positions, file identity, opening the patch file without
// cutting it before we know it is not one of the inputs, and, for the
// applier, a shared lock and the safe writing of a file. Each platform
// has its own file of them (platform_posix.cc, platform_windows.cc), and
// one more for the safe writing (replace_posix.cc, replace_windows.cc),
// chosen by the build.
#ifndef BRENVOLD_PLATFORM_H
#define BRENVOLD_PLATFORM_H

#include <cstdint>
#include <cstdio>

struct FileIdentity {
    std::uint64_t device;
    std::uint64_t file;
};

// False when the platform cannot tell.
bool identify_file(std::FILE* file, FileIdentity& identity);

inline bool is_same_file(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.file == b.file;
}

// The same for the file that `name` names, through symbolic links;
// false when there is none, or the platform cannot tell.
bool identify_name(const char* name, FileIdentity& identity);

bool is_directory(std::FILE* file);

// Moves to the end and reports the position there, in 64 bits.
bool measure_size(std::FILE* file, std::uint64_t& size);
bool seek_to(std::FILE* file, std::uint64_t position);

// Opens `name` for binary writing, creating an ordinary file when it is
// missing, but leaves an existing file's contents alone.
std::FILE* open_for_writing_uncut(const char* name);
// Empties a file opened by open_for_writing_uncut; a device or a pipe
// is left as it is, as opening it for writing would.
bool cut_to_empty(std::FILE* file);

// Takes a shared lock on the whole file without waiting, as a reader of
// the patch file. False only when a writer holds the file locked; where
// the file system has no locks, there is no writer to fear.
bool lock_shared(std::FILE* file);

// Writing a file safely: its contents go to a temporary file in the
// target's directory, which is synced to the disk and only then moved
// over the target in one step. One temporary file at a time. Until it is
// moved or removed, an interrupt removes it where the platform allows:
// on POSIX systems SIGINT, SIGTERM and SIGHUP remove it and end the
// process as they would have; on Windows Ctrl-C and Ctrl-Break are only
// noted, for interrupted() to report.

// Creates a new, empty temporary file beside `target`, open for binary
// writing; null when it cannot.
std::FILE* create_temp_beside(const char* target);
// Gives the temporary file the permission bits of `model` (on Windows,
// its read-only attribute); call it once the file is flushed, as a write
// after it would drop the set-user-ID bit.
bool copy_permissions(std::FILE* model, std::FILE* temp);
// Writes out, syncs to the disk and closes the temporary file; false
// when any of that fails, the file being closed all the same.
bool finish_temp(std::FILE* temp);
// Moves the finished temporary file over `target`, replacing it in one
// step; on failure the temporary file is removed and `target` untouched.
bool replace_with_temp(const char* target);
// Closes the temporary file unless it is null, and removes it.
void discard_temp(std::FILE* temp);
// Whether an interrupt has been noted (Windows); POSIX systems act at once.
bool interrupted();

#endif
