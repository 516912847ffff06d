// The safe replace on POSIX systems, relative to the target's directory
// opened once: an unnamed file (O_TMPFILE, Linux) where the file system
// allows, else a named one made with O_EXCL; early write-out
// (sync_file_range), fchown and fchmod, fsync; linkat straight to the
// target's name where it names nothing, else linkat to a temporary name
// and renameat over it; with the signal handler that removes a named
// temporary file when the run is interrupted. On Linux, the clone of the
// original into it: FICLONE, which shares the original's blocks, and
// copy_file_range, which copies in the kernel where it cannot.
#include "replace.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// What Linux adds to POSIX, unless the build asks for POSIX alone
// (BRENVOLD_PORTABLE_POSIX), as any other Unix system has it.
#if defined(__linux__) && !defined(BRENVOLD_PORTABLE_POSIX)
#define LINUX_ADDITIONS 1
#include <cstddef>

#include <linux/fs.h>  // RENAME_NOREPLACE, FICLONE
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#else
#define LINUX_ADDITIONS 0
#endif

namespace {

const int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The target's directory, opened once: every name below is in it, so that
// the directory renamed during the run takes the temporary file with it.
int directory_fd = -1;
// The temporary file's name in that directory, in fixed storage for the
// signal handler, and whether it names a file of ours that is still to be
// removed. An unnamed file has no name until replace_with_temp links it
// in; from finish_temp on, only this descriptor holds it.
char temp_name[64];
volatile sig_atomic_t temp_exists = 0;
bool temp_unnamed = false;
int unnamed_fd = -1;

void remove_and_reraise(int signal_number) {
    if (temp_exists)
        unlinkat(directory_fd, temp_name, 0);
    // SA_RESETHAND has restored the default action; it ends the process
    // once this handler returns.
    raise(signal_number);
}

// Keeps the handler from running between a change to the file system and
// the matching change to temp_exists; `restore` puts back the mask that
// was, so that a signal the parent blocked stays blocked.
sigset_t block_cleanup_signals() {
    sigset_t set, was;
    sigemptyset(&set);
    for (int signal_number : cleanup_signals)
        sigaddset(&set, signal_number);
    sigprocmask(SIG_BLOCK, &set, &was);
    return was;
}

void restore(const sigset_t& was) {
    sigprocmask(SIG_SETMASK, &was, nullptr);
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

// A fresh name for the temporary file, "brenvold-apply.XXXXXX"; O_EXCL or
// linkat's refusal of an existing name makes a clash harmless.
void pick_temp_name() {
    static unsigned long state = 0;
    if (state == 0) {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        state = static_cast<unsigned long>(now.tv_nsec) ^ static_cast<unsigned long>(now.tv_sec) << 20 ^
                static_cast<unsigned long>(getpid()) << 8;
    }
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    strcpy(temp_name, "brenvold-apply.XXXXXX");
    for (char* c = temp_name + strlen(temp_name) - 6; *c != '\0'; ++c) {
        state = state * 6364136223846793005UL + 1442695040888963407UL;
        *c = letters[(state >> 33) % (sizeof letters - 1)];
    }
}

constexpr int name_attempts = 100;

int create_named_temp() {
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        pick_temp_name();
        const int fd = openat(directory_fd, temp_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Gives the unnamed file the name `name` in the directory; false, with
// errno EEXIST where the name is taken. Linking a descriptor itself
// (AT_EMPTY_PATH) may need a privilege; its name under /proc does not.
bool link_unnamed(int fd, const char* name) {
#if LINUX_ADDITIONS
    if (linkat(fd, "", directory_fd, name, AT_EMPTY_PATH) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    char proc_name[64];
    snprintf(proc_name, sizeof proc_name, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, proc_name, directory_fd, name, AT_SYMLINK_FOLLOW) == 0;
#else
    (void)fd, (void)name;
    errno = EOPNOTSUPP;
    return false;
#endif
}

// The unnamed file under a fresh temporary name, for a rename over a file
// that exists: the only way to replace one in a single step.
bool link_unnamed_as_temp(int fd) {
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        pick_temp_name();
        if (link_unnamed(fd, temp_name))
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Renames the named temporary file to `name`. Unless `replace_existing`,
// only while `name` names nothing (errno EEXIST otherwise): by a rename
// that refuses a taken name (Linux), or, where the system or file system
// has none, by a hard link and the temporary name's removal. Where it has
// neither, a plain rename: the check before the pass is all there is.
bool rename_temp(const char* name, bool replace_existing) {
    if (!replace_existing) {
#if LINUX_ADDITIONS && defined(RENAME_NOREPLACE)
        if (renameat2(directory_fd, temp_name, directory_fd, name, RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL)
            return false;
#endif
        if (linkat(directory_fd, temp_name, directory_fd, name, 0) == 0) {
            unlinkat(directory_fd, temp_name, 0);
            temp_exists = 0;
            return true;
        }
        if (errno == EEXIST)
            return false;
    }
    return renameat(directory_fd, temp_name, directory_fd, name) == 0;
}

void close_unnamed() {
    if (unnamed_fd >= 0)
        close(unnamed_fd);
    unnamed_fd = -1;
}

void close_directory() {
    if (directory_fd >= 0)
        close(directory_fd);
    directory_fd = -1;
}

void remove_temp() {
    const sigset_t was = block_cleanup_signals();
    if (temp_exists)
        unlinkat(directory_fd, temp_name, 0);
    temp_exists = 0;
    restore(was);
}

TempFault fault_of(int error) {
    if (error == ENOENT || error == ENOTDIR)
        return TempFault::no_directory;
    return error == EACCES || error == EPERM || error == EROFS ? TempFault::directory_denied : TempFault::other;
}

TempFault last_fault = TempFault::other;

}  // namespace

TempFault temp_fault() {
    return last_fault;
}

std::FILE* create_temp_beside(const char* target) {
    last_fault = TempFault::other;
    const std::size_t length = directory_length(target);
    if (directory_fd >= 0 || length >= 4096)
        return nullptr;
    char directory[4096];
    memcpy(directory, length == 0 ? "." : target, length == 0 ? 1 : length);
    directory[length == 0 ? 1 : length] = '\0';
    directory_fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that may be written but not read: opened for its names
    // alone (Linux's O_PATH, POSIX's O_SEARCH), which cannot sync it. A
    // system with neither cannot write there.
#if LINUX_ADDITIONS && defined(O_PATH)
    if (directory_fd < 0 && errno == EACCES)
        directory_fd = open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
#elif defined(O_SEARCH)
    if (directory_fd < 0 && errno == EACCES)
        directory_fd = open(directory, O_SEARCH | O_DIRECTORY | O_CLOEXEC);
#endif
    if (directory_fd < 0) {
        // Denied here, it may not be read, which does not say that it
        // cannot be written in.
        last_fault = errno == EACCES ? TempFault::other : fault_of(errno);
        return nullptr;
    }
    install_handler();
    const sigset_t was = block_cleanup_signals();
    int fd = -1;
#if LINUX_ADDITIONS && defined(O_TMPFILE)
    fd = openat(directory_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
#endif
    temp_unnamed = fd >= 0;
    if (!temp_unnamed) {
        fd = create_named_temp();
        temp_exists = fd >= 0;
        if (fd < 0)
            last_fault = fault_of(errno);
    }
    restore(was);
    std::FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        if (fd >= 0)
            close(fd);
        remove_temp();
        close_directory();
    }
    return file;
}

bool write_behind(std::FILE* temp) {
    if (fflush(temp) != 0)
        return false;
#if LINUX_ADDITIONS
    // Advice only: where it fails, the final sync does all the work.
    sync_file_range(fileno(temp), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    return true;
}

bool copy_permissions(std::FILE* model, std::FILE* temp, bool keep_owner) {
    const int fd = fileno(temp);
    struct stat from, to;
    if (fstat(fileno(model), &from) != 0 || fstat(fd, &to) != 0)
        return false;
    if (keep_owner && (to.st_uid != from.st_uid || to.st_gid != from.st_gid)) {
        // Root may give the file any owner; anyone else only a group of
        // their own. What cannot be kept is checked below.
        if (fchown(fd, from.st_uid, from.st_gid) != 0 && to.st_gid != from.st_gid &&
            fchown(fd, static_cast<uid_t>(-1), from.st_gid) != 0) {
            // Neither: the file stays the run's own.
        }
        if (fstat(fd, &to) != 0)
            return false;
    }
    mode_t mode = from.st_mode & 07777;
    // Set-user-ID and set-group-ID mean "run as this owner and group":
    // only for the owner and group that gave them.
    if (to.st_uid != from.st_uid || to.st_gid != from.st_gid)
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (fchmod(fd, mode) == 0)
        return true;
    // A file system without mode bits (FAT) keeps its own.
    return errno == ENOSYS || errno == EOPNOTSUPP || (errno == EPERM && to.st_uid == geteuid());
}

bool finish_temp(std::FILE* temp) {
    bool done = fflush(temp) == 0 && fsync(fileno(temp)) == 0;
    // The unnamed file lives on in a descriptor of its own until it is
    // linked in as the target.
    if (done && temp_unnamed) {
        unnamed_fd = fcntl(fileno(temp), F_DUPFD_CLOEXEC, 0);
        done = unnamed_fd >= 0;
    }
    return fclose(temp) == 0 && done;
}

Replaced replace_with_temp(const char* target, std::FILE* original, bool replace_existing) {
    const char* name = target + directory_length(target);
    const sigset_t was = block_cleanup_signals();
    Replaced result = Replaced::failed;
    if (unnamed_fd >= 0) {
        // A target that names nothing is created whole in one step, and
        // nothing can be left of the file. A target that exists can only
        // be replaced by a rename: the file is given a temporary name just
        // before, with these signals blocked; only SIGKILL or the end of
        // the system between the two calls leaves it under that name.
        if (link_unnamed(unnamed_fd, name))
            result = Replaced::done;
        else if (errno == EEXIST && !replace_existing)
            result = Replaced::exists;
        else if (errno == EEXIST)
            temp_exists = link_unnamed_as_temp(unnamed_fd);
        close_unnamed();
    }
    if (temp_exists) {
        if (rename_temp(name, replace_existing))
            result = Replaced::done;
        else if (errno == EEXIST)
            result = Replaced::exists;
        if (result != Replaced::done)
            unlinkat(directory_fd, temp_name, 0);
        temp_exists = 0;
    }
    // Once NEW is in place the run finishes, syncs and says so: a signal
    // that came meanwhile stays blocked, for the rest of the run, instead
    // of ending it before it has said what it did.
    if (result != Replaced::done)
        restore(was);
    // The new name is on the disk only once the directory is; where a
    // directory cannot be synced, the rename is all there is to do.
    if (result == Replaced::done)
        fsync(directory_fd);
    close_directory();
    fclose(original);
    return result;
}

void discard_temp(std::FILE* temp) {
    if (temp != nullptr)
        fclose(temp);
    close_unnamed();
    remove_temp();
    close_directory();
}

#if LINUX_ADDITIONS
bool clone_into(std::FILE* original, std::uint64_t size, std::FILE* temp) {
    const int in = fileno(original), out = fileno(temp);
    if (ioctl(out, FICLONE, in) == 0)
        return true;
    // A FUSE file system's own server does the copy, or the kernel for
    // it: on fusefat a write after such a copy was seen to land in the
    // wrong place. Copied here instead.
    struct statfs file_system {};
    if (fstatfs(out, &file_system) != 0 || file_system.f_type == FUSE_SUPER_MAGIC)
        return false;
    // Shares blocks where the file system can, and copies in the kernel
    // where it cannot; explicit offsets leave both streams where they are.
    off_t from = 0, to = 0;
    std::uint64_t left = size;
    while (left > 0) {
        const std::size_t chunk = left < (std::uint64_t{1} << 30) ? static_cast<std::size_t>(left) : 1 << 30;
        const ssize_t copied = copy_file_range(in, &from, out, &to, chunk, 0);
        if (copied <= 0)
            break;
        left -= static_cast<std::uint64_t>(copied);
    }
    if (left == 0)
        return true;
    // The block copy starts again from nothing.
    if (ftruncate(out, 0) != 0)
        return false;
    return false;
}
#else
bool clone_into(std::FILE*, std::uint64_t, std::FILE*) {
    return false;
}
#endif

bool interrupted() {
    return false;
}
