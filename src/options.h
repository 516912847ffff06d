// How this system's users spell the applier's command line. One file has
// the exact spelling of POSIX systems, Windows and the page
// (options_exact.cc), one DOS's (options_dos.cc), as the build chooses.
#ifndef BRENVOLD_OPTIONS_H
#define BRENVOLD_OPTIONS_H

// The command line as this system's users type it: whether `argument` is
// the option `option` (given in lower case), and what goes before a file
// name to name it in the current directory, where the name alone would be
// taken for an option. DOS users type in capitals: there options are
// matched in any case, and the current directory is ".\"; elsewhere
// options are exact and it is "./".
bool is_option_spelled(const char* argument, const char* option);
extern const char current_directory_prefix[];

// Whether `argument` asks for the help as this system's programs are
// asked: "/?" on DOS and Windows (where no file's name holds a "?"), as
// well as --help; elsewhere only --help.
bool is_help_asked_as_here(const char* argument);

#endif
