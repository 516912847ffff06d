// What the process's end needs from the streams.
#ifndef BRENVOLD_DOS_STREAMS_H
#define BRENVOLD_DOS_STREAMS_H

// Writes out whatever is pending on standard output, standard error and
// every open file, then closes the files.
void dos_close_streams();

#endif
