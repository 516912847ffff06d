// The applier's platform calls on POSIX systems: stat for the identity of
// a name, flock for the shared lock; and the safe writing of a file,
// mkstemp in the target's directory, early write-out (sync_file_range on
// Linux), fchmod, fsync, rename, with the signal handler that removes the
// temporary file when the run is interrupted.
#include "replace.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary file's name, in fixed storage for the signal handler,
// and whether it names a file of ours that is still to be removed.
char temp_name[4096];
volatile sig_atomic_t temp_exists = 0;

void remove_and_reraise(int signal_number) {
    if (temp_exists)
        unlink(temp_name);
    // SA_RESETHAND has restored the default action; it ends the process
    // once this handler returns.
    raise(signal_number);
}

// Keeps the handler from running between a change to the file system and
// the matching change to temp_exists.
void block_cleanup_signals(bool block) {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : cleanup_signals)
        sigaddset(&set, signal_number);
    sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void install_handler() {
    struct sigaction action {};
    action.sa_handler = remove_and_reraise;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal_number : cleanup_signals) {
        struct sigaction old {};
        // A signal ignored by whoever started us stays ignored.
        if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(signal_number, &action, nullptr);
    }
}

std::size_t directory_length(const char* target) {
    const char* slash = strrchr(target, '/');
    return slash == nullptr ? 0 : static_cast<std::size_t>(slash - target) + 1;
}

void remove_temp() {
    block_cleanup_signals(true);
    unlink(temp_name);
    temp_exists = 0;
    block_cleanup_signals(false);
}

}  // namespace

bool identify_name(const char* name, FileIdentity& identity) {
    struct stat status;
    if (stat(name, &status) != 0)
        return false;
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.file = static_cast<std::uint64_t>(status.st_ino);
    return true;
}

bool lock_shared(std::FILE* file) {
    return flock(fileno(file), LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

std::FILE* create_temp_beside(const char* target) {
    static const char pattern[] = "brenvold-apply.XXXXXX";
    const std::size_t length = directory_length(target);
    if (temp_exists || length + sizeof pattern > sizeof temp_name)
        return nullptr;
    memcpy(temp_name, target, length);
    memcpy(temp_name + length, pattern, sizeof pattern);
    install_handler();
    block_cleanup_signals(true);
    const int fd = mkstemp(temp_name);
    temp_exists = fd >= 0;
    block_cleanup_signals(false);
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        remove_temp();
    }
    return file;
}

bool write_behind(std::FILE* temp) {
    if (fflush(temp) != 0)
        return false;
#if defined(__linux__)
    // Advice only: where it fails, the final sync does all the work.
    sync_file_range(fileno(temp), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    return true;
}

bool copy_permissions(std::FILE* model, std::FILE* temp) {
    struct stat status;
    return fstat(fileno(model), &status) == 0 &&
           fchmod(fileno(temp), status.st_mode & 07777) == 0;
}

bool finish_temp(std::FILE* temp) {
    const bool synced = fflush(temp) == 0 && fsync(fileno(temp)) == 0;
    return fclose(temp) == 0 && synced;
}

bool replace_with_temp(const char* target) {
    block_cleanup_signals(true);
    const bool replaced = rename(temp_name, target) == 0;
    if (!replaced)
        unlink(temp_name);
    temp_exists = 0;
    block_cleanup_signals(false);
    if (!replaced)
        return false;
    // The new name is on the disk only once the directory is; where a
    // directory cannot be synced, the rename is all there is to do.
    char directory[sizeof temp_name];
    const std::size_t length = directory_length(target);
    memcpy(directory, length == 0 ? "." : target, length == 0 ? 2 : length);
    if (length > 0)
        directory[length] = '\0';
    const int fd = open(directory, O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    return true;
}

void discard_temp(std::FILE* temp) {
    if (temp != nullptr)
        fclose(temp);
    if (temp_exists)
        remove_temp();
}

bool interrupted() {
    return false;
}
