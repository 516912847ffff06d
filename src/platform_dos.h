// What the DOS platform files share, defined in platform_dos.cc: whether
// this run created a file.
#ifndef BRENVOLD_PLATFORM_DOS_H
#define BRENVOLD_PLATFORM_DOS_H

// Whether `name`, the very pointer a stream was opened by, is the name
// that open_for_writing_uncut created its file by: no earlier open can be
// on that file.
bool is_created_by_this_run(const char* name);

#endif
