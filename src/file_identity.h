// A file's identity: which file an open stream or a name is, so that a run
// can refuse to write a file it reads, or tell that NEW is ORIGINAL. Each
// platform has its own file of it (file_identity_posix.cc, also for the
// page's engine on emscripten's file system; file_identity_windows.cc;
// file_identity_dos.cc), chosen by the build.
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

// The applier's, with what a name names (name_kind_*.cc), in its library
// alone. The identity of the file that `name` names, through symbolic
// links; false when there is none, or the platform cannot tell.
bool identify_name(const char* name, FileIdentity& identity);
// Whether `a` and `b` are one file for certain: what a run goes by where
// it would otherwise refuse, as a look-alike taken for the file would lose
// the other. Where the system numbers its files, is_same_file.
bool is_certainly_same_file(const FileIdentity& a, const FileIdentity& b);

#endif
