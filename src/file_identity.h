// A file's identity: which file an open stream or a name is, so that a run
// can refuse to write a file it reads, or tell that NEW is ORIGINAL; and
// what a name names, for the applier's checks of NEW. Each
// platform has it in its file of what both programs ask of it
// (platform_posix.cc, also for the page's engine on emscripten's file
// system; platform_windows.cc; platform_dos.cc), chosen by the build.
#ifndef BRENVOLD_FILE_IDENTITY_H
#define BRENVOLD_FILE_IDENTITY_H

#include <cstdint>
#include <cstdio>

#ifdef __MSDOS__
// DOS has no file numbers: a file is known for certain only by its
// canonical name, the one TRUENAME gives, with drive and full path. DOSBox
// mounts a folder a second time as another drive, under names that
// TRUENAME does not see through; so two names with the same last component
// whose entries (size, date, time, attributes) match may be one file.
// Standard output has no name: as a disk file, it may be any file of its
// size, date and time, on any drive.
struct FileIdentity {
    char canonical_name[128];  // empty for standard output
    bool has_entry;            // the file exists
    bool created;              // created by this run: no earlier open can be on it
    std::uint32_t size;
    std::uint16_t date, time;
    std::uint8_t attributes;
};

// Whether `a` and `b` may be one file, look-alikes included: what a refusal
// goes by, as refusing two look-alikes loses nothing.
bool is_same_file(const FileIdentity& a, const FileIdentity& b);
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

// The applier's, from here on: which file a name names, and what it names,
// in each platform's file of what only the applier asks of it
// (platform_posix_applier.cc, also for the page's engine;
// platform_windows_applier.cc; platform_dos_applier.cc), in its library
// alone.

// The identity of the file that `name` names, through symbolic links;
// false when there is none, or the platform cannot tell.
bool identify_name(const char* name, FileIdentity& identity);
// Whether `a` and `b` are one file for certain: what a run goes by where
// it would otherwise refuse, as a look-alike taken for the file would lose
// the other. Where the system numbers its files, is_same_file.
bool is_certainly_same_file(const FileIdentity& a, const FileIdentity& b);

// What a name names, through symbolic links, for the applier to refuse a
// NEW that is no ordinary file. A link to nothing is `ordinary`: replacing
// it loses only the link. `unknown` when the name cannot be looked up.
enum class NameKind { missing, ordinary, directory, device, fifo, socket, other, unknown };
NameKind kind_of_name(const char* name);

// Whether `name` holds a wildcard (* or ?): DOS and Windows users type one
// to mean many files, and no file's name there holds one. Never on POSIX
// systems, where both are a name's characters like any other.
bool has_wildcard(const char* name);

#endif
