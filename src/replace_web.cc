// The safe replace in the browser. The page's engine runs in a Web Worker
// on emscripten's file system, through the POSIX files of the other
// concepts: the chosen files are mounted read-only (WORKERFS, read
// by File.slice blocks). Writing a file safely is this file's own: the
// temporary file is a device whose blocks the worker keeps aside, and
// offers for download only when replace_with_temp says that the file is
// whole; discard_temp drops them. There is no other writer of the chosen
// files, which are only read.
#include "replace.h"

#include <emscripten.h>

namespace {

// The device that the worker keeps a written file's blocks in.
constexpr const char* temp_device = "/dev/brenvold-temp";

}  // namespace

// The worker's handlers of the temporary file's end: its blocks become the
// file named `target`, or are dropped.
EM_JS(void, web_temp_replaces, (const char* target), { Module.onTempReplaces(UTF8ToString(target)); });
EM_JS(void, web_temp_discarded, (), { Module.onTempDiscarded(); });
// The temporary file's blocks start as the original's.
EM_JS(void, web_temp_cloned, (), { Module.onTempCloned(); });

std::FILE* create_temp_beside(const char*) {
    return std::fopen(temp_device, "wb");
}

// The worker's device is always there.
TempFault temp_fault() {
    return TempFault::other;
}

bool write_behind(std::FILE* temp) {
    return std::fflush(temp) == 0;
}

bool copy_permissions(std::FILE*, std::FILE*, bool) {
    return true;
}

bool finish_temp(std::FILE* temp) {
    const bool flushed = std::fflush(temp) == 0;
    return std::fclose(temp) == 0 && flushed;
}

Replaced replace_with_temp(const char* target, std::FILE* original, bool) {
    web_temp_replaces(target);
    std::fclose(original);
    return Replaced::done;
}

void discard_temp(std::FILE* temp) {
    if (temp != nullptr)
        std::fclose(temp);
    web_temp_discarded();
}

bool interrupted() {
    return false;
}

// The worker's new file starts as the original itself, a Blob slice of
// the chosen file that copies nothing; the temporary file is the one the
// worker keeps for this run, with the original's whole size.
bool clone_into(std::FILE*, std::uint64_t, std::FILE*) {
    web_temp_cloned();
    return true;
}
