// The safe replace: how the applier writes NEW so that an interrupted run
// leaves the old NEW, or none, never a part of the new one. Each platform
// has its own file of it (replace_posix.cc, replace_windows.cc,
// replace_dos.cc, replace_web.cc), chosen by the build. Only the applier
// links it; the maker never includes this.
#ifndef BRENVOLD_REPLACE_H
#define BRENVOLD_REPLACE_H

#include <cstdint>
#include <cstdio>

// Writing a file safely: its contents go to a temporary file in the
// target's directory, which is synced to the disk and only then given the
// target's name in one step. One temporary file at a time. The directory
// is the one `target` names at create_temp_beside, even if it is renamed
// later. Where the platform allows, the temporary file has no name until
// replace_with_temp, which then links it in as the target itself where the
// target names nothing, so that nothing is left of it however the run
// ends; only a target that exists is replaced by a rename, of a name given
// just before. Until it is moved or removed, an interrupt removes it where
// the platform allows: on POSIX systems SIGINT, SIGTERM, SIGHUP and SIGQUIT
// remove it and end the process as they would have (a signal that the
// parent blocked or ignored stays so); on Windows and DOS, Ctrl-C and
// Ctrl-Break are only noted, for interrupted() to report.

// Creates a new, empty temporary file beside `target`, open for binary
// writing; null when it cannot.
std::FILE* create_temp_beside(const char* target);
// Why the last create_temp_beside failed, where the platform tells:
// `target`'s directory does not exist, or may not be written in.
enum class TempFault { other, no_directory, directory_denied };
TempFault temp_fault();
// Writes out what the stream holds and has the system start putting the
// file on the disk without waiting for it, so that the final sync has
// less left to do; false when the write-out fails.
bool write_behind(std::FILE* temp);
// Gives the temporary file the permission bits of `model` (on Windows,
// its read-only attribute); call it once the file is flushed, as a write
// after it would drop the set-user-ID bit. With `keep_owner` (patching in
// place), it is also given the owner and group of `model` where the run
// may set them. The set-user-ID and set-group-ID bits are kept only when
// the file has the owner and the group of `model`. A file system that
// cannot store the bits keeps its own: not a failure.
bool copy_permissions(std::FILE* model, std::FILE* temp, bool keep_owner);
// Writes out, syncs to the disk and closes the temporary file; false when
// any of that fails, the file being closed all the same. A file without a
// name stays open underneath until replace_with_temp names it.
bool finish_temp(std::FILE* temp);
// How replace_with_temp ended: `exists` when `target` names a file that
// it was not to replace; the temporary file is then removed.
// `done_old_left` (DOS alone): NEW is in place, but the old NEW could not
// be removed from beside it, where leftover_beside names it.
// `stranded`, on DOS alone, which replaces in steps: the old file moved
// aside cannot go back, and both are left beside `target` as the recovery
// in README.TXT finds them.
enum class Replaced { done, done_old_left, exists, failed, stranded };
// Gives the finished temporary file the name `target` in one step: where
// `target` names nothing, by creating the name (which fails, `exists`, if
// another file took it meanwhile); where it names a file, by replacing it,
// if `replace_existing`. On failure the temporary file is removed and
// `target` untouched. Closes `original`, the file read for it, when the
// platform needs: on Windows before the move, as an open file cannot be
// replaced; elsewhere after it, so that a lock on it lasts until `target`
// is replaced.
Replaced replace_with_temp(const char* target, std::FILE* original, bool replace_existing);
// DOS's replace keeps its files beside NEW under names of its own
// (replace_dos.cc); a run cut short, or an old NEW that could not be
// deleted, leaves them there for README.TXT's recovery, and a later run
// does not start over them. Elsewhere there are no such names.
#ifdef __MSDOS__
// The name of such a file beside `target` when there is one (the old NEW's
// first), else null.
const char* leftover_beside(const char* target);
// Whether `target` itself has one of those names.
bool is_replace_name(const char* target);
#else
inline const char* leftover_beside(const char*) {
    return nullptr;
}
inline bool is_replace_name(const char*) {
    return false;
}
#endif
// Makes the empty temporary file hold the first `size` bytes of
// `original` (its whole contents) without passing them through the
// program: on a file system that can, by sharing its blocks (Linux
// FICLONE, or copy_file_range, which copies in the kernel where it cannot
// share); in the page, the worker's new file starts as the original
// itself. False, the temporary file left empty, where neither works (and
// on every other platform): the caller copies the bytes itself.
bool clone_into(std::FILE* original, std::uint64_t size, std::FILE* temp);
// Closes the temporary file unless it is null, and removes it.
void discard_temp(std::FILE* temp);
// Whether an interrupt has been noted where the platform only notes it
// (Windows, DOS); where it acts at once, never.
bool interrupted();

#endif
