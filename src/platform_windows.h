// What the Windows platform files share, defined in platform_windows.cc:
// the handle behind a stream, the identity of a handle, and the lock.
#ifndef BRENVOLD_PLATFORM_WINDOWS_H
#define BRENVOLD_PLATFORM_WINDOWS_H

#include <cstdio>

#include <windows.h>

#include "platform.h"

HANDLE handle_of(std::FILE* file);

// Locks the whole file, however long it grows, without waiting: shared,
// or exclusive with LOCKFILE_EXCLUSIVE_LOCK in `flags`. The lock belongs
// to the handle, which the C runtime reads and writes through, and goes
// with its close. False only when another lock stands in the way; a
// device or a pipe has none.
bool lock_whole(std::FILE* file, DWORD flags);

#endif
