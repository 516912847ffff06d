// A file's identity: which file an open stream or a name is, so that a run
// can refuse to write a file it reads, or tell that NEW is ORIGINAL. Each
// platform has it in its file of what both programs ask of it
// (platform_posix.cc, also for the page's engine on emscripten's file
// system; platform_windows.cc; platform_dos.cc), chosen by the build.
#ifndef BRENVOLD_FILE_IDENTITY_H
#define BRENVOLD_FILE_IDENTITY_H

#include <cstdint>
#include <cstdio>

#ifdef __MSDOS__
#include "file_identity_dos.h"
#else
struct FileIdentity {
    std::uint64_t device;
    std::uint64_t file;
};

// The system's own numbers: the same file, or another, never a guess.
inline bool is_same_file(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.file == b.file;
}

#endif

// False when the platform cannot tell.
bool identify_file(std::FILE* file, FileIdentity& identity);

// The applier's, with what a name names (platform_*_applier.cc), in its library
// alone. The identity of the file that `name` names, through symbolic
// links; false when there is none, or the platform cannot tell.
bool identify_name(const char* name, FileIdentity& identity);
// Whether `a` and `b` are one file for certain: what a run goes by where
// it would otherwise refuse, as a look-alike taken for the file would lose
// the other. Where the system numbers its files, is_same_file.
bool is_certainly_same_file(const FileIdentity& a, const FileIdentity& b);

#endif
