// The options spelled exactly, on POSIX systems, on Windows (where a path
// with "/" works too) and in the page: as typed, in lower case.
#include "options.h"

#include <string.h>

bool is_option_spelled(const char* argument, const char* option) {
    return strcmp(argument, option) == 0;
}

const char current_directory_prefix[] = "./";

bool is_help_asked_as_here(const char* argument) {
#if defined(_WIN32)
    return strcmp(argument, "/?") == 0;
#else
    (void)argument;
    return false;
#endif
}
