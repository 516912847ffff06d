// A file's identity on MS-DOS (file_identity_dos.h): the canonical name
// that TRUENAME gives and the directory entry, through INT 21h.
//
// DOS cannot name the file behind a handle, so a stream is known by the
// name it was opened by (the runtime's, dos/); standard output has none:
// what its handle tells (size, date and time) is compared instead.
#include "file_identity.h"

#include "dos_call.h"
#include "file_io_dos.h"
#include "patch_file.h"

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
