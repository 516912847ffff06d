// The locks that keep two runs off one file: the maker's on the patch file
// it writes, the applier's on the patch file it reads and on an original
// it patches in place. Each takes the whole file, however long it grows,
// without waiting. Each platform has its own file of them
// (file_lock_posix.cc, also for the page's engine, whose files only the
// run reaches; file_lock_windows.cc; file_lock_dos.cc), chosen by the build.
#ifndef BRENVOLD_FILE_LOCK_H
#define BRENVOLD_FILE_LOCK_H

#include <cstdio>

// Takes an exclusive lock on the whole of a file opened by
// open_for_writing_uncut, held until the file is closed. False only when
// another run (or an applier reading it) holds a lock on it: a file that
// cannot be locked at all (a file system without locks) is written
// unlocked rather than refused.
bool lock_for_writing(std::FILE* file);

// The applier's locks. The maker's own units (BRENVOLD_MAKER_ONLY, set by
// the build) do not see them, so that a maker that called one would not
// compile: they are in the library that both programs link.
#ifndef BRENVOLD_MAKER_ONLY
// Takes a shared lock on the whole file, as a reader of the patch file.
// False only when a writer holds the file locked; where the file system
// has no locks, there is no writer to fear.
bool lock_shared(std::FILE* file);
// Takes an exclusive lock on the whole file, held until it is closed: the
// original while it is patched in place. False only when another run
// holds a lock on it.
bool lock_exclusive(std::FILE* file);
#endif

#endif
