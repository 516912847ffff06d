// What a name names on MS-DOS: its directory entry, or else what an open
// of it shows (INT 21h); and which file it is, by its canonical name
// (file_identity_dos.cc).
#include "name_kind.h"

#include <cstdint>
#include <cstdio>

#include "dos_call.h"
#include "file_identity.h"
#include "file_io_dos.h"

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
