// The platform calls in the browser, where the engine runs in a Web Worker
// on emscripten's file system: the chosen files are mounted read-only
// (WORKERFS, read by File.slice blocks), and what a run writes goes to
// devices that hand each block to the page's worker script. There is one
// process and no other writer: nothing to lock, no signal to ignore.
#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool stat_of(std::FILE* file, struct stat& status) {
    return fstat(fileno(file), &status) == 0;
}

}  // namespace

bool identify_file(std::FILE* file, FileIdentity& identity) {
    struct stat status;
    if (!stat_of(file, status))
        return false;
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.file = static_cast<std::uint64_t>(status.st_ino);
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

bool cut_to_empty(std::FILE* file) {
    struct stat status;
    if (!stat_of(file, status))
        return false;
    return !S_ISREG(status.st_mode) || ftruncate(fileno(file), 0) == 0;
}

void ignore_write_signals() {}

// The browser keeps no map of a file's blocks: every range is read.
void find_shared_ranges(std::FILE*, std::FILE*, std::uint64_t, std::uint64_t to, SharedRanges& ranges) {
    ranges.count = 0;
    ranges.known_to = to;
}
