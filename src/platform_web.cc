// The platform calls in the browser, where the engine runs in a Web Worker
// on emscripten's file system: the chosen files are mounted read-only
// (WORKERFS, read by File.slice blocks), and what a run writes goes to
// devices that hand each block to the page's worker script. There is one
// process and no other writer: nothing to lock, no signal to ignore. A
// file written "safely" is a device too, whose blocks the worker keeps
// aside and offers for download only when replace_with_temp says the file
// is whole; discard_temp drops them.
#include "platform.h"

#include <emscripten.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The device that the worker keeps a written file's blocks in.
constexpr const char* temp_device = "/dev/brenvold-temp";

bool stat_of(std::FILE* file, struct stat& status) {
    return fstat(fileno(file), &status) == 0;
}

void set_identity(const struct stat& status, FileIdentity& identity) {
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.file = static_cast<std::uint64_t>(status.st_ino);
}

}  // namespace

// The worker's handlers of the temporary file's end: its blocks become the
// file named `target`, or are dropped.
EM_JS(void, web_temp_replaces, (const char* target), { Module.onTempReplaces(UTF8ToString(target)); });
EM_JS(void, web_temp_discarded, (), { Module.onTempDiscarded(); });

bool identify_file(std::FILE* file, FileIdentity& identity) {
    struct stat status;
    if (!stat_of(file, status))
        return false;
    set_identity(status, identity);
    return true;
}

bool identify_name(const char* name, FileIdentity& identity) {
    struct stat status;
    if (stat(name, &status) != 0)
        return false;
    set_identity(status, identity);
    return true;
}

bool is_directory(std::FILE* file) {
    struct stat status;
    return stat_of(file, status) && S_ISDIR(status.st_mode);
}

bool is_ordinary_file(std::FILE* file) {
    struct stat status;
    return stat_of(file, status) && S_ISREG(status.st_mode);
}

std::FILE* open_for_reading(const char* name) {
    return std::fopen(name, "rb");
}

bool stamp_file(std::FILE* file, FileStamp& stamp) {
    struct stat status;
    if (!stat_of(file, status))
        return false;
    stamp.size = static_cast<std::uint64_t>(status.st_size);
    stamp.modified = static_cast<std::int64_t>(status.st_mtime);
    stamp.changed = static_cast<std::int64_t>(status.st_ctime);
    return true;
}

bool measure_size(std::FILE* file, std::uint64_t& size) {
    if (fseeko(file, 0, SEEK_END) != 0)
        return false;
    const off_t end = ftello(file);
    if (end < 0)
        return false;
    size = static_cast<std::uint64_t>(end);
    return true;
}

bool seek_to(std::FILE* file, std::uint64_t position) {
    return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
}

std::FILE* open_for_writing_uncut(const char* name) {
    const int fd = open(name, O_WRONLY | O_CREAT, 0666);
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr)
        close(fd);
    return file;
}

bool lock_for_writing(std::FILE*) {
    return true;
}

bool lock_shared(std::FILE*) {
    return true;
}

bool cut_to_empty(std::FILE* file) {
    struct stat status;
    if (!stat_of(file, status))
        return false;
    return !S_ISREG(status.st_mode) || ftruncate(fileno(file), 0) == 0;
}

void ignore_write_signals() {}

std::FILE* create_temp_beside(const char*) {
    return std::fopen(temp_device, "wb");
}

bool write_behind(std::FILE* temp) {
    return std::fflush(temp) == 0;
}

bool copy_permissions(std::FILE*, std::FILE*) {
    return true;
}

bool finish_temp(std::FILE* temp) {
    const bool flushed = std::fflush(temp) == 0;
    return std::fclose(temp) == 0 && flushed;
}

bool replace_with_temp(const char* target) {
    web_temp_replaces(target);
    return true;
}

void discard_temp(std::FILE* temp) {
    if (temp != nullptr)
        std::fclose(temp);
    web_temp_discarded();
}

bool interrupted() {
    return false;
}
