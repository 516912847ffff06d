// What file_io_windows.cc gives the other Windows files: the handle
// behind a stream.
#ifndef BRENVOLD_FILE_IO_WINDOWS_H
#define BRENVOLD_FILE_IO_WINDOWS_H

#include <cstdio>

#include <windows.h>

HANDLE handle_of(std::FILE* file);

#endif
