// Opening, kinds, stamps and sizes: the file operations that standard C++
// cannot do on an open FILE, as both programs need them. 64-bit positions,
// what kind of file a stream is, the stamp that tells that an input
// changed, opening an input without waiting, opening the patch file
// without cutting it before we know it is not one of the inputs, the
// locks that keep two runs off one file, where messages and failed writes
// go, and the sizes of the buffers, which DOS bounds. Each platform has
// them in its file
// of what both programs ask of it (platform_posix.cc, also for the page's
// engine on emscripten's file system; platform_windows.cc;
// platform_dos.cc), chosen by the build.
#ifndef BRENVOLD_FILE_IO_H
#define BRENVOLD_FILE_IO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

bool is_directory(std::FILE* file);

// An ordinary disk file, whose size is its content: no directory, device or
// pipe. Where a platform has nothing else, every file is ordinary.
bool is_ordinary_file(std::FILE* file);

// Opens an input for binary reading. The open itself never waits: a FIFO
// with no writer would otherwise hold the run for ever (its size then
// cannot be measured). Reads block as usual.
std::FILE* open_for_reading(const char* name);

// What the end of the run compares to tell that an input changed: its size
// and, where the platform keeps them, its modification and change times, in
// the platform's own units (0 where it has none). Compared only for
// equality.
struct FileStamp {
    std::uint64_t size;
    std::int64_t modified;
    std::int64_t changed;
};

bool stamp_file(std::FILE* file, FileStamp& stamp);

inline bool is_same_stamp(const FileStamp& a, const FileStamp& b) {
    return a.size == b.size && a.modified == b.modified && a.changed == b.changed;
}

// Moves to the end and reports the position there, in 64 bits.
bool measure_size(std::FILE* file, std::uint64_t& size);
bool seek_to(std::FILE* file, std::uint64_t position);

// Opens `name` for binary writing, creating an ordinary file when it is
// missing, but leaves an existing file's contents alone. Only an ordinary
// file: a FIFO, a device or any other special file is refused (null), at
// once, with nothing written to it; the page's engine alone takes its own
// device.
std::FILE* open_for_writing_uncut(const char* name);
// Empties a file opened by open_for_writing_uncut; the page's device is
// left as it is.
bool cut_to_empty(std::FILE* file);
// Takes an exclusive lock on the whole of a file opened by
// open_for_writing_uncut, however long it grows, without waiting, held
// until the file is closed: what keeps two runs off one patch file. False
// only when another run (or an applier reading it) holds a lock on it: a
// file that cannot be locked at all (a file system without locks) is
// written unlocked rather than refused.
bool lock_for_writing(std::FILE* file);
// The applier's locks, whole files as lock_for_writing's, in each
// platform's file of what only the applier asks of it, in its library
// alone. A shared lock, as a reader of the patch file: false only when a
// writer holds the file locked; where the file system has no locks, there
// is no writer to fear.
bool lock_shared(std::FILE* file);
// An exclusive lock, held until the file is closed: the original while it
// is patched in place. False only when another run holds a lock on it.
bool lock_exclusive(std::FILE* file);

// Whether the disk that holds (or is to hold) the file `name` has room for
// `size` more bytes, where the platform must be asked before writing: on
// DOS, a disk image's driver takes a write onto a full disk as done and
// stores it nowhere. Elsewhere true: a write that does not fit fails.
#ifdef __MSDOS__
bool has_room_for(const char* name, std::uint64_t size);
#else
inline bool has_room_for(const char*, std::uint64_t) {
    return true;
}
#endif

// Where a message goes that must not go where standard output goes (when
// that is a file the message would harm): standard error, on every
// platform. On DOS that is the console, which COMMAND.COM never
// redirects.
inline std::FILE* error_output() {
    return stderr;
}

// Makes a write to a pipe whose reader has gone, or past the file size
// limit, fail with an error that the run sees, instead of killing it.
void ignore_write_signals();

// The sizes of the programs' buffers, which bound their memory whatever the
// files. On DOS the program, its buffers and its stack share one 64 KiB
// segment: every limit that sets is here.
//
// The maker reads each input a block at a time, so that a disk is not
// sent back and forth between the two files; the new file's block comes in
// pieces, each into the same small buffer, compared while they are still
// in the cache. It holds `held_entries` entries, and lists
// `max_shared_ranges` shared ranges at a time. The applier's pass goes a
// block of `apply_block_size` at a time; the tests that straddle blocks
// need the DOS size too.
constexpr std::size_t dos_apply_block_size = 8 * 1024;
#ifdef __MSDOS__
constexpr std::size_t block_size = 8 * 1024;
constexpr std::size_t piece_size = 4 * 1024;
constexpr std::size_t held_entries = 4096;
constexpr std::size_t buffer_alignment = 8;
// Past the held entries the inputs are read again, as they always were
// here: the code that writes entries as found is left out of a program
// that must fit in 64 KiB with its buffers.
constexpr bool stream_past_held = false;
constexpr std::size_t max_shared_ranges = 1;
constexpr std::size_t apply_block_size = dos_apply_block_size;
#else
constexpr std::size_t block_size = 512 * 1024;
constexpr std::size_t piece_size = 64 * 1024;
constexpr std::size_t held_entries = 65536;
// Reads land on whole pages: the kernel's copy from the page cache into a
// buffer at some other offsets was measured to take twice as long.
constexpr std::size_t buffer_alignment = 4096;
// One read of the inputs: reading them again past the held entries was
// measured to cost up to ten times the read (see docs/design.md).
constexpr bool stream_past_held = true;
constexpr std::size_t max_shared_ranges = 64;
constexpr std::size_t apply_block_size = 512 * 1024;
#endif

#endif
