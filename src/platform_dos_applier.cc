// What only the applier asks of MS-DOS: the locks of a reader and of a
// patch in place (file_io.h), and what a name names and which file it is
// (file_identity.h).
#include <cstdint>
#include <cstdio>

#include "dos_call.h"
#include "file_identity.h"
#include "file_io.h"
#include "platform_dos.h"

// The locks on MS-DOS: the sharing mode of an open, and the range lock of
// INT 21h 5Ch. Only SHARE and network drives lock; without them DOS
// refuses the range lock, and there is no other run to fear.
namespace {

constexpr std::uint16_t dos_lock_violation = 0x21;

// The handle locked by lock_exclusive, 0 for none.
std::uint16_t locked_handle = 0;

// The whole file's range (INT 21h 5Ch): `al` 0 locks, 1 unlocks.
bool lock_range(std::uint16_t al, std::uint16_t handle, DosRegisters& r) {
    r = DosRegisters{};
    r.ax = static_cast<std::uint16_t>(0x5C00 | al);
    r.bx = handle;
    r.si = 0xFFFF;  // the length, SI:DI: all of it
    r.di = 0xFFFF;
    return dos_call(r);
}

}  // namespace

// The patch file's open for reading asks for no sharing mode; a maker
// writing it holds it denied to all.
bool lock_shared(std::FILE*) {
    return true;
}

bool lock_exclusive(std::FILE* file) {
    const auto handle = static_cast<std::uint16_t>(fileno(file));
    DosRegisters r{};
    if (lock_range(0, handle, r)) {
        locked_handle = handle;
        return true;
    }
    return r.ax != dos_lock_violation;
}

void release_exclusive_lock() {
    if (locked_handle == 0)
        return;
    DosRegisters r{};
    lock_range(1, locked_handle, r);
    locked_handle = 0;
}

// What a name names on MS-DOS: its directory entry, or else what an open
// of it shows (INT 21h); and which file it is, by its canonical name
// (platform_dos.cc).
bool identify_name(const char* name, FileIdentity& identity) {
    return identify_dos_name(name, identity);
}

bool is_certainly_same_file(const FileIdentity& a, const FileIdentity& b) {
    return a.canonical_name[0] != '\0' && is_same_name(a.canonical_name, b.canonical_name);
}

bool has_wildcard(const char* name) {
    for (; *name != '\0'; ++name)
        if (*name == '*' || *name == '?')
            return true;
    return false;
}

// What a directory entry shows, or else what an open shows: a device
// (CON, NUL) opens but has no entry, or one marked as a device.
NameKind kind_of_name(const char* name) {
    DosEntry entry{};
    if (dos_find_entry(name, entry)) {
        if ((entry.attributes & 0x40) != 0)
            return NameKind::device;
        if ((entry.attributes & 0x10) != 0)
            return NameKind::directory;
        return (entry.attributes & 0x08) != 0 ? NameKind::other : NameKind::ordinary;
    }
    DosRegisters r{};
    r.ax = 0x3D00;  // open for reading
    r.dx = dos_offset(name);
    if (!dos_call(r))
        return r.ax == dos_file_not_found || r.ax == dos_path_not_found ? NameKind::missing : NameKind::unknown;
    const std::uint16_t handle = r.ax;
    r = DosRegisters{};
    r.ax = 0x4400;  // IOCTL: device information
    r.bx = handle;
    const bool known = dos_call(r);
    const bool device = known && (r.dx & 0x80) != 0;
    dos_close(handle);
    return !known ? NameKind::unknown : device ? NameKind::device : NameKind::ordinary;
}
