// What the DOS files give each other: the close of a handle, and whether
// this run created a file, a name's identity, and names compared as DOS
// does (platform_dos.cc); the release of the applier's lock
// (platform_dos_applier.cc).
#ifndef BRENVOLD_PLATFORM_DOS_H
#define BRENVOLD_PLATFORM_DOS_H

#include <cstdint>

#include "file_identity.h"

// Closes a handle that no stream has; false when DOS refuses.
bool dos_close(std::uint16_t handle);

// Whether `name`, the very pointer a stream was opened by, is the name
// that open_for_writing_uncut created its file by: no earlier open can be
// on that file.
bool is_created_by_this_run(const char* name);

// The canonical name of `name` and, when the file exists, its directory
// entry; false when DOS cannot make the name canonical.
bool identify_dos_name(const char* name, FileIdentity& identity);
// DOS names are the same in any case; TRUENAME gives upper case, but a
// network redirector need not.
bool is_same_name(const char* a, const char* b);

// Releases the lock that lock_exclusive took, if any: DOS wants a lock
// released before its handle is closed (replace_dos.cc).
void release_exclusive_lock();

#endif
