// What the Windows platform files share, defined in platform_windows.cc:
// the handle behind a stream.
#ifndef BRENVOLD_PLATFORM_WINDOWS_H
#define BRENVOLD_PLATFORM_WINDOWS_H

#include <cstdio>

#include <windows.h>

#include "platform.h"

HANDLE handle_of(std::FILE* file);

#endif
