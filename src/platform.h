// The few file operations that standard C++ cannot do on an open FILE:
// 64-bit positions, file identity, and opening the patch file without
// cutting it before we know it is not one of the inputs. Each platform
// has its own file of them (platform_posix.cc, platform_windows.cc,
// platform_dos.cc), chosen by the build.
#ifndef BRENVOLD_PLATFORM_H
#define BRENVOLD_PLATFORM_H

#include <cstdint>
#include <cstdio>

#ifdef __MSDOS__
// DOS has no file numbers: a file is known by its canonical name, the one
// TRUENAME gives, with drive and full path, in upper case.
struct FileIdentity {
    char canonical_name[128];
};

bool is_same_file(const FileIdentity& a, const FileIdentity& b);
#else
struct FileIdentity {
    std::uint64_t device;
    std::uint64_t file;
};

inline bool is_same_file(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.file == b.file;
}
#endif

// False when the platform cannot tell.
bool identify_file(std::FILE* file, FileIdentity& identity);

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

#endif
