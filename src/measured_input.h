// An input file as both programs read it: opened, refused when it is a
// directory, measured once, and at the end checked to be unchanged, so
// that what was read is what the file held throughout. The drivers say
// what each failure means for their users.
#ifndef BRENVOLD_MEASURED_INPUT_H
#define BRENVOLD_MEASURED_INPUT_H

#include <cstdint>
#include <cstdio>

#include "file_io.h"

struct MeasuredInput {
    std::FILE* file;
    std::uint64_t size;  // what the reading covers, exactly
    FileStamp stamp;     // as taken with the size
};

// The step at which an input failed.
enum class InputFault {
    none,
    cannot_open,
    directory,       // reading one succeeds on some systems; it is no input
    cannot_measure,  // its size or its stamp cannot be taken
    holds_more,      // an ordinary file with more than its size says, as many under /proc
};

// Opens `name` for reading, refusing a directory. Measuring is a step of
// its own, so that a caller can lock the file first, or open all of its
// inputs before it measures any. On a failure the file is closed and null.
InputFault open_input(const char* name, MeasuredInput& input);
InputFault measure_input(MeasuredInput& input);

// Whether the input is as measured: the same stamp, and it still ends at
// its size. Moves the stream.
bool is_unchanged(const MeasuredInput& input);

#endif
