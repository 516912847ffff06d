// The platform calls on MS-DOS: INT 21h on the handles behind the
// streams of the program's own runtime (dos/).
//
// DOS cannot name the file behind a handle, so what needs a name (the
// canonical name, the attributes, the directory entry) takes the one the
// stream was opened by. Standard output has none: DOS cannot tell whether
// it is PATCH.CFG.
#include "platform.h"

#include <cstring>

#include "dos_call.h"

namespace {

constexpr std::uint16_t dos_file_not_found = 2;

// Where DOS puts the directory entry that a search finds.
struct FoundEntry {
    unsigned char reserved[21];
    unsigned char attributes;
    unsigned char time[2];
    unsigned char date[2];
    unsigned char size[4];
    char name[13];
};
FoundEntry found_entry;

std::uint16_t handle_of(std::FILE* file) {
    return static_cast<std::uint16_t>(fileno(file));
}

// A character device (NUL, CON, a printer) rather than a disk file; false
// as well when DOS cannot tell.
bool is_device(std::FILE* file) {
    DosRegisters r{};
    r.ax = 0x4400;  // IOCTL: device information
    r.bx = handle_of(file);
    return dos_call(r) && (r.dx & 0x80) != 0;
}

// Moves the handle `offset` bytes from the start (how 0), or from the end
// (how 2), and reports where it is then.
bool dos_seek(std::FILE* file, std::uint8_t how, std::uint32_t offset, std::uint32_t& position) {
    // Whatever the stream holds goes out first, where it belongs.
    if (std::fflush(file) != 0)
        return false;
    DosRegisters r{};
    r.ax = static_cast<std::uint16_t>(0x4200 | how);
    r.bx = handle_of(file);
    r.cx = static_cast<std::uint16_t>(offset >> 16);
    r.dx = static_cast<std::uint16_t>(offset);
    if (!dos_call(r))
        return false;
    position = (std::uint32_t{r.dx} << 16) | r.ax;
    return true;
}

bool dos_close(std::uint16_t handle) {
    DosRegisters r{};
    r.ax = 0x3E00;
    r.bx = handle;
    return dos_call(r);
}

// Opens for writing, the contents kept, denying every other open while it
// is open: the lock, which DOS enforces where SHARE is loaded and on
// network drives.
bool open_exclusive(const char* name, DosRegisters& r) {
    r = DosRegisters{};
    r.ax = 0x3D11;
    r.dx = dos_offset(name);
    return dos_call(r);
}

}  // namespace

bool identify_file(std::FILE* file, FileIdentity& identity) {
    const char* name = dos_stream_name(file);
    if (name == nullptr)
        return false;
    DosRegisters r{};
    r.ax = 0x6000;  // TRUENAME
    r.si = dos_offset(name);
    r.di = dos_offset(identity.canonical_name);
    return dos_call(r);
}

bool is_same_file(const FileIdentity& a, const FileIdentity& b) {
    return std::strcmp(a.canonical_name, b.canonical_name) == 0;
}

// DOS does not open a directory; a network redirector might.
bool is_directory(std::FILE* file) {
    const char* name = dos_stream_name(file);
    if (name == nullptr || is_device(file))
        return false;
    DosRegisters r{};
    r.ax = 0x4300;  // the attributes
    r.dx = dos_offset(name);
    return dos_call(r) && (r.cx & 0x10) != 0;
}

bool is_ordinary_file(std::FILE* file) {
    return !is_device(file) && !is_directory(file);
}

// A DOS open never waits.
std::FILE* open_for_reading(const char* name) {
    return std::fopen(name, "rb");
}

// The size and the time of the last write from the file's directory entry,
// which DOS brings up to date when a handle written to is closed; DOS has
// no change time. A device has neither.
bool stamp_file(std::FILE* file, FileStamp& stamp) {
    stamp = FileStamp{};
    if (is_device(file))
        return true;
    const char* name = dos_stream_name(file);
    if (name == nullptr)
        return false;
    DosRegisters r{};
    r.ax = 0x1A00;  // where the search puts what it finds; never fails
    r.dx = dos_offset(&found_entry);
    dos_call(r);
    r = DosRegisters{};
    r.ax = 0x4E00;  // find the first match
    r.cx = 0x07;    // read-only, hidden and system files too
    r.dx = dos_offset(name);
    if (!dos_call(r))
        return false;
    const FoundEntry& e = found_entry;
    stamp.size = std::uint32_t{e.size[0]} | std::uint32_t{e.size[1]} << 8 | std::uint32_t{e.size[2]} << 16 |
                 std::uint32_t{e.size[3]} << 24;
    const std::uint16_t date = static_cast<std::uint16_t>(e.date[0] | e.date[1] << 8);
    const std::uint16_t time = static_cast<std::uint16_t>(e.time[0] | e.time[1] << 8);
    stamp.modified = std::int64_t{date} << 16 | time;
    return true;
}

// DOS positions are 32-bit: sizes up to 4 GiB - 1 come out right.
bool measure_size(std::FILE* file, std::uint64_t& size) {
    // A device has no end to move to; it measures 0, as on the other systems.
    std::uint32_t end = 0;
    if (!is_device(file) && !dos_seek(file, 2, 0, end))
        return false;
    size = end;
    return true;
}

bool seek_to(std::FILE* file, std::uint64_t position) {
    std::uint32_t reached = 0;
    return position <= 0xFFFFFFFFu && dos_seek(file, 0, static_cast<std::uint32_t>(position), reached) &&
           reached == position;
}

std::FILE* open_for_writing_uncut(const char* name) {
    DosRegisters r{};
    if (!open_exclusive(name, r)) {
        // Read-only, a directory, no such path, open elsewhere, ...
        if (r.ax != dos_file_not_found)
            return nullptr;
        // Creating opens without a sharing mode: create, close, open again.
        r = DosRegisters{};
        r.ax = 0x3C00;  // create, with no attribute set
        r.cx = 0;
        r.dx = dos_offset(name);
        if (!dos_call(r) || !dos_close(r.ax) || !open_exclusive(name, r))
            return nullptr;
    }
    const std::uint16_t handle = r.ax;
    std::FILE* file = dos_open_stream(handle, name, true);
    if (file == nullptr)
        dos_close(handle);
    return file;
}

// The open has taken it already: see open_exclusive.
bool lock_for_writing(std::FILE*) {
    return true;
}

// A write of 0 bytes cuts a DOS file at the current position. The size is
// measured afterwards: not every file system does it.
bool cut_to_empty(std::FILE* file) {
    if (is_device(file))
        return true;
    std::uint32_t position = 0;
    if (!dos_seek(file, 0, 0, position) || position != 0)
        return false;
    DosRegisters r{};
    r.ax = 0x4000;
    r.bx = handle_of(file);
    r.cx = 0;
    if (!dos_call(r))
        return false;
    std::uint32_t end = 0;
    return dos_seek(file, 2, 0, end) && end == 0;
}

// The runtime has no stream on the console's handle 2; and DOS cannot
// tell which file standard output is, so no refusal calls for it.
std::FILE* error_output() {
    return stdout;
}

// DOS has no signals: such a write is a short one, which the run sees.
void ignore_write_signals() {
}

// No map of shared blocks is asked for here: every range is read.
void find_shared_ranges(std::FILE*, std::FILE*, std::uint64_t, std::uint64_t to, SharedRanges& ranges) {
    ranges.count = 0;
    ranges.known_to = to;
}
