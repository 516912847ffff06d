// What the DOS lock gives the safe replace (replace_dos.cc), defined in
// file_lock_dos.cc: DOS wants a lock released before its handle is closed.
#ifndef BRENVOLD_FILE_LOCK_DOS_H
#define BRENVOLD_FILE_LOCK_DOS_H

// Releases the lock that lock_exclusive took, if any.
void release_exclusive_lock();

#endif
