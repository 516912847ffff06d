// The applier's locks: on the patch file it reads and on an original it
// patches in place. Each takes the whole file, however long it grows,
// without waiting. Each platform has them in its file of what only the
// applier asks of it (platform_posix_applier.cc, also for the page's
// engine, whose files only the run reaches; platform_windows_applier.cc;
// platform_dos_applier.cc), chosen by the build, in the applier's library
// alone. The maker's lock on the patch file it
// writes, lock_for_writing, goes with its open (file_io.h).
#ifndef BRENVOLD_FILE_LOCK_H
#define BRENVOLD_FILE_LOCK_H

#include <cstdio>

// Takes a shared lock on the whole file, as a reader of the patch file.
// False only when a writer holds the file locked; where the file system
// has no locks, there is no writer to fear.
bool lock_shared(std::FILE* file);
// Takes an exclusive lock on the whole file, held until it is closed: the
// original while it is patched in place. False only when another run
// holds a lock on it.
bool lock_exclusive(std::FILE* file);

#endif
