// What the Windows files give each other (platform_windows.cc): the handle
// behind a stream, and the identity of a handle.
#ifndef BRENVOLD_PLATFORM_WINDOWS_H
#define BRENVOLD_PLATFORM_WINDOWS_H

#include <cstdio>

#include <windows.h>

#include "file_identity.h"

HANDLE handle_of(std::FILE* file);
bool identify_handle(HANDLE handle, FileIdentity& identity);

#endif
