// Cloning the original into the temporary file that NEW is written to,
// where the system can copy it without the program. One file has it on
// Linux (file_clone_linux.cc), one in the page (file_clone_web.cc); every
// other platform has none (file_clone_none.cc), as the build chooses.
#ifndef BRENVOLD_FILE_CLONE_H
#define BRENVOLD_FILE_CLONE_H

#include <cstdint>
#include <cstdio>

// Makes the empty temporary file hold the first `size` bytes of
// `original` (its whole contents) without passing them through the
// program: on a file system that can, by sharing its blocks (Linux
// FICLONE, or copy_file_range, which copies in the kernel where it cannot
// share). False, the temporary file left empty, where neither works: the
// caller copies the bytes itself.
bool clone_into(std::FILE* original, std::uint64_t size, std::FILE* temp);

#endif
