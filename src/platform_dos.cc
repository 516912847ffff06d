// What both programs ask of MS-DOS: a file's identity (file_identity.h),
// and opening, kinds, stamps and sizes (file_io.h).
// What only the applier asks is in platform_dos_applier.cc; the safe
// replace in replace_dos.cc. What these files give each other is in
// platform_dos.h.
#include "platform_dos.h"
#include "dos_call.h"
#include "file_identity.h"
#include "file_io.h"
#include "patch_file.h"

// A file's identity on MS-DOS (file_identity.h): the canonical name
// that TRUENAME gives and the directory entry, through INT 21h.
//
// DOS cannot name the file behind a handle, so a stream is known by the
// name it was opened by (the runtime's, dos/); standard output has none:
// what its handle tells (size, date and time) is compared instead.
bool identify_dos_name(const char* name, FileIdentity& identity) {
    identity = FileIdentity{};
    DosRegisters r{};
    r.ax = 0x6000;  // TRUENAME
    r.si = dos_offset(name);
    r.di = dos_offset(identity.canonical_name);
    if (!dos_call(r) || identity.canonical_name[0] == '\0')
        return false;
    DosEntry entry{};
    identity.has_entry = dos_find_entry(name, entry);
    identity.size = entry.size;
    identity.date = entry.date;
    identity.time = entry.time;
    identity.attributes = entry.attributes;
    return true;
}

bool is_same_name(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 'a' + 'A') : *a;
        const char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 'a' + 'A') : *b;
        if (x != y)
            return false;
        if (x == '\0')
            return true;
    }
}

// A stream is known by the name it was opened by; standard output, when
// it is a disk file, by its handle: the size (the position moved back
// after), date and time. Its drive tells nothing: a second mount of a
// folder is another drive.
bool identify_file(std::FILE* file, FileIdentity& identity) {
    const char* name = dos_stream_name(file);
    if (name != nullptr) {
        if (!identify_dos_name(name, identity))
            return false;
        identity.created = is_created_by_this_run(name);
        return true;
    }
    identity = FileIdentity{};
    DosRegisters r{};
    r.ax = 0x4400;  // IOCTL: device information
    r.bx = static_cast<std::uint16_t>(fileno(file));
    if (!dos_call(r) || (r.dx & 0x80) != 0)
        return false;
    std::uint32_t position = 0, end = 0, back = 0;
    if (!dos_seek_stream(file, 1, 0, position) || !dos_seek_stream(file, 2, 0, end) ||
        !dos_seek_stream(file, 0, position, back))
        return false;
    r = DosRegisters{};
    r.ax = 0x5700;  // the date and time
    r.bx = static_cast<std::uint16_t>(fileno(file));
    if (!dos_call(r))
        return false;
    identity.has_entry = true;
    identity.size = end;
    identity.date = r.dx;
    identity.time = r.cx;
    return true;
}

bool is_same_file(const FileIdentity& a, const FileIdentity& b) {
    const bool a_named = a.canonical_name[0] != '\0', b_named = b.canonical_name[0] != '\0';
    if (a_named && is_same_name(a.canonical_name, b.canonical_name))
        return true;
    // A file this run created was opened by nothing before it.
    if (a.created || b.created || !a.has_entry || !b.has_entry || (!a_named && !b_named))
        return false;
    if (a.size != b.size || a.date != b.date || a.time != b.time)
        return false;
    // Standard output has no name nor attributes to compare.
    if (!a_named || !b_named)
        return true;
    return a.attributes == b.attributes &&
           is_same_name(last_component(a.canonical_name), last_component(b.canonical_name));
}

// Opening, kinds, stamps and sizes on MS-DOS: INT 21h on the handles
// behind the streams of the program's own runtime (dos/).
//
// DOS cannot name the file behind a handle, so what needs a name (the
// attributes, the directory entry) takes the one the stream was opened by.
namespace {

// The name PATCH.CFG was created by, in this run; see FileIdentity
// (file_identity.h).
const char* created_name = nullptr;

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

// Opens for writing, the contents kept, denying every other open while it
// is open: the lock, which DOS enforces where SHARE is loaded and on
// network drives.
bool open_exclusive(const char* name, DosRegisters& r) {
    r = DosRegisters{};
    r.ax = 0x3D11;
    r.dx = dos_offset(name);
    return dos_call(r);
}

// Creates `name`, or empties the file of that name, and opens it as
// open_exclusive does, its handle in r.ax. Creating opens without a
// sharing mode: create, close, open again.
bool create_exclusive(const char* name, DosRegisters& r) {
    r = DosRegisters{};
    r.ax = 0x3C00;  // create, with no attribute set
    r.cx = 0;
    r.dx = dos_offset(name);
    return dos_call(r) && dos_close(r.ax) && open_exclusive(name, r);
}

}  // namespace

bool dos_close(std::uint16_t handle) {
    DosRegisters r{};
    r.ax = 0x3E00;
    r.bx = handle;
    return dos_call(r);
}

bool is_created_by_this_run(const char* name) {
    return name == created_name;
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

// A DOS open never waits. A name with wildcards names no one file, but
// DOSBox's disk image driver opens the first that matches.
std::FILE* open_for_reading(const char* name) {
    for (const char* c = name; *c != '\0'; ++c)
        if (*c == '*' || *c == '?')
            return nullptr;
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
    DosEntry entry{};
    if (name == nullptr || !dos_find_entry(name, entry))
        return false;
    stamp.size = entry.size;
    stamp.modified = std::int64_t{entry.date} << 16 | entry.time;
    return true;
}

// DOS positions are 32-bit: sizes up to 4 GiB - 1 come out right.
bool measure_size(std::FILE* file, std::uint64_t& size) {
    // A device has no end to move to; it measures 0, as on the other systems.
    std::uint32_t end = 0;
    if (!is_device(file) && !dos_seek_stream(file, 2, 0, end))
        return false;
    size = end;
    return true;
}

bool seek_to(std::FILE* file, std::uint64_t position) {
    std::uint32_t reached = 0;
    return position <= 0xFFFFFFFFu && dos_seek_stream(file, 0, static_cast<std::uint32_t>(position), reached) &&
           reached == position;
}

std::FILE* open_for_writing_uncut(const char* name) {
    DosRegisters r{};
    if (!open_exclusive(name, r)) {
        // Read-only, a directory, no such path, open elsewhere, ...
        if (r.ax != dos_file_not_found || !create_exclusive(name, r))
            return nullptr;
        created_name = name;
    }
    const std::uint16_t handle = r.ax;
    std::FILE* file = dos_open_stream(handle, name, true);
    // A device driver may take the name PATCH.
    if (file != nullptr && is_device(file)) {
        std::fclose(file);
        return nullptr;
    }
    if (file == nullptr)
        dos_close(handle);
    return file;
}

// open_for_writing_uncut's open has taken it already: it denies every
// other open while it is open.
bool lock_for_writing(std::FILE*) {
    return true;
}

// DOS empties a file by creating it afresh (INT 21h 3Ch): a write of 0
// bytes cuts it only on some file systems (not on DOSBox's disk images).
// It is deleted first, as DOSBox's image driver creates over an existing
// file without freeing its clusters. Both need the file closed, as the
// exclusive open denies them where SHARE is loaded; the exclusive open is
// then taken again and put on the stream's own handle. The size is
// measured afterwards.
bool cut_to_empty(std::FILE* file) {
    const char* name = dos_stream_name(file);
    const std::uint16_t handle = handle_of(file);
    if (name == nullptr || std::fflush(file) != 0 || !dos_close(handle))
        return false;
    DosRegisters r{};
    r.ax = 0x4100;  // delete
    r.dx = dos_offset(name);
    if (!dos_call(r) || !create_exclusive(name, r))
        return false;
    if (r.ax != handle) {
        const std::uint16_t opened = r.ax;
        r = DosRegisters{};
        r.ax = 0x4600;  // make `handle` refer to the file `opened` is open on
        r.bx = opened;
        r.cx = handle;
        const bool moved = dos_call(r);
        if (!dos_close(opened) || !moved)
            return false;
    }
    std::uint32_t position = 0, end = 0;
    return dos_seek_stream(file, 0, 0, position) && dos_seek_stream(file, 2, 0, end) && end == 0;
}

// INT 21h 36h: the free clusters of the name's drive (or the current one)
// and their size. A drive DOS cannot tell of is left to the writes.
bool has_room_for(const char* name, std::uint64_t size) {
    DosRegisters r{};
    r.ax = 0x3600;
    const char letter = static_cast<char>(name[0] | 0x20);
    if (letter >= 'a' && letter <= 'z' && name[1] == ':')
        r.dx = static_cast<std::uint16_t>(letter - 'a' + 1);
    dos_call(r);
    if (r.ax == 0xFFFF)
        return true;
    return size <= std::uint64_t{r.bx} * r.ax * r.cx;
}

// DOS has no signals: such a write is a short one, which the run sees.
void ignore_write_signals() {}
