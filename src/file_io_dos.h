// What file_io_dos.cc gives the other DOS files: the close of a handle,
// and whether this run created a file.
#ifndef BRENVOLD_FILE_IO_DOS_H
#define BRENVOLD_FILE_IO_DOS_H

#include <cstdint>

// Closes a handle that no stream has; false when DOS refuses.
bool dos_close(std::uint16_t handle);

// Whether `name`, the very pointer a stream was opened by, is the name
// that open_for_writing_uncut created its file by: no earlier open can be
// on that file.
bool is_created_by_this_run(const char* name);

#endif
