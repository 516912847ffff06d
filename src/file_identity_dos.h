// A file's identity on MS-DOS, for file_identity.h, which includes it:
// what platform_dos.cc compares.
//
// DOS has no file numbers: a file is known for certain only by its
// canonical name, the one TRUENAME gives, with drive and full path. DOSBox
// mounts a folder a second time as another drive, under names that
// TRUENAME does not see through; so two names with the same last component
// whose entries (size, date, time, attributes) match may be one file.
// Standard output has no name: as a disk file, it may be any file of its
// size, date and time, on any drive.
#ifndef BRENVOLD_FILE_IDENTITY_DOS_H
#define BRENVOLD_FILE_IDENTITY_DOS_H

#include <cstdint>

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

#endif
