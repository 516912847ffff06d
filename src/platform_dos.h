// What the two DOS platform files share (platform_dos.cc and
// replace_dos.cc): the identity of a file by its name.
#ifndef BRENVOLD_PLATFORM_DOS_H
#define BRENVOLD_PLATFORM_DOS_H

#include "platform.h"

// The canonical name of `name` and, when the file exists, its directory
// entry; false when DOS cannot make the name canonical.
bool identify_dos_name(const char* name, FileIdentity& identity);

#endif
