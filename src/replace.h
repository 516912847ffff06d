// The platform calls that only the applier needs, beside those of
// platform.h: the identity of a name, a shared lock, and the safe writing
// of a file. Each platform has its own file of them (replace_posix.cc,
// replace_windows.cc, replace_web.cc), chosen by the build; the maker never
// includes this.
#ifndef BRENVOLD_REPLACE_H
#define BRENVOLD_REPLACE_H

#include <cstdio>

#include "platform.h"

// The identity of the file that `name` names, through symbolic links;
// false when there is none, or the platform cannot tell.
bool identify_name(const char* name, FileIdentity& identity);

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
// Writes out what the stream holds and has the system start putting the
// file on the disk without waiting for it, so that the final sync has
// less left to do; false when the write-out fails.
bool write_behind(std::FILE* temp);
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
// Whether an interrupt has been noted where the platform only notes it
// (Windows); where it acts at once, never.
bool interrupted();

#endif
