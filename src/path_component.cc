// The last component of a path; see path_component.h.
#include "path_component.h"

const char* last_component(const char* path) {
    const char* last = path;
    for (const char* c = path; *c != '\0'; ++c)
        if (*c == '/' || *c == '\\' || *c == ':')
            last = c + 1;
    return last;
}
