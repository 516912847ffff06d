// Cloning in the page: the worker keeps the temporary file's blocks
// (replace_web.cc), and starts them as the original itself.
#include "file_clone.h"

#include <emscripten.h>

// The worker's handler: the temporary file's blocks start as the original's.
EM_JS(void, web_temp_cloned, (), { Module.onTempCloned(); });

// The worker's new file starts as the original itself, a Blob slice of
// the chosen file that copies nothing; the temporary file is the one the
// worker keeps for this run, with the original's whole size.
bool clone_into(std::FILE*, std::uint64_t, std::FILE*) {
    web_temp_cloned();
    return true;
}
