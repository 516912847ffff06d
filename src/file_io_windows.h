// What the Windows files give each other: the handle behind a stream
// (file_io_windows.cc), and the identity of a handle
// (file_identity_windows.cc).
#ifndef BRENVOLD_FILE_IO_WINDOWS_H
#define BRENVOLD_FILE_IO_WINDOWS_H

#include <cstdio>

#include <windows.h>

#include "file_identity.h"

HANDLE handle_of(std::FILE* file);
bool identify_handle(HANDLE handle, FileIdentity& identity);

#endif
