// The options on MS-DOS, in any case, and the current directory as ".\".
#include "options.h"

// In any case: DOS users type in capitals, as DOS itself takes names.
bool is_option_spelled(const char* argument, const char* option) {
    for (;; ++argument, ++option) {
        const char c = *argument >= 'A' && *argument <= 'Z' ? static_cast<char>(*argument - 'A' + 'a') : *argument;
        if (c != *option)
            return false;
        if (c == '\0')
            return true;
    }
}

const char current_directory_prefix[] = ".\\";

bool is_help_asked_as_here(const char* argument) {
    return argument[0] == '/' && argument[1] == '?' && argument[2] == '\0';
}
