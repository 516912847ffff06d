// The safe replace on MS-DOS, where a rename cannot replace a file.
//
// NEW is written to BRAPPLY.TMP in its directory, committed to the disk
// (INT 21h 68h) and closed; then the old NEW, if any, is renamed to
// BRAPPLY.OLD there, BRAPPLY.TMP renamed to NEW, and only then BRAPPLY.OLD
// deleted. At every moment NEW exists, old or new, or the finished new file
// and the old one both do, under those two names; README.TXT tells how to
// recover after a power cut. A run refuses to start while either name is
// taken, so that it never touches what an earlier run left.
#include "replace.h"

#include <cstring>

#include "dos_call.h"
#include "patch_file.h"
#include "platform_dos.h"

namespace {

constexpr char temp_part[] = "BRAPPLY.TMP";
constexpr char aside_part[] = "BRAPPLY.OLD";
constexpr std::uint8_t read_only = 0x01;  // the attribute

char temp_name[128];
char aside_name[128];
bool temp_exists = false;
bool temp_read_only = false;

bool exists(const char* name) {
    DosEntry entry{};
    return dos_find_entry(name, entry);
}

bool dos_name_call(std::uint16_t ax, const char* name) {
    DosRegisters r{};
    r.ax = ax;
    r.dx = dos_offset(name);
    return dos_call(r);
}

bool remove_file(const char* name) {
    return dos_name_call(0x4100, name);
}

bool set_attributes(const char* name, std::uint8_t attributes) {
    DosRegisters r{};
    r.ax = 0x4301;
    r.cx = attributes;
    r.dx = dos_offset(name);
    return dos_call(r);
}

bool rename_file(const char* from, const char* to) {
    DosRegisters r{};
    r.ax = 0x5600;
    r.dx = dos_offset(from);
    r.di = dos_offset(to);
    return dos_call(r);
}

// Writes out whatever DOS holds of all files, the directories with them.
void flush_disk_buffers() {
    DosRegisters r{};
    r.ax = 0x0D00;
    dos_call(r);
}

void remove_temp() {
    set_attributes(temp_name, 0);
    remove_file(temp_name);
    temp_exists = false;
}

// `target`'s directory (up to and with its last \, / or :) followed by
// `part`. False for a target with wildcards, which some DOS versions let
// a rename or a search take for other files.
bool beside(const char* target, const char* part, char (&name)[128]) {
    for (const char* c = target; *c != '\0'; ++c)
        if (*c == '*' || *c == '?')
            return false;
    const auto length = static_cast<std::size_t>(last_component(target) - target);
    if (length + std::strlen(part) + 1 > sizeof name)
        return false;
    std::memcpy(name, target, length);
    std::memcpy(name + length, part, std::strlen(part) + 1);
    return true;
}

// Whether `name`'s last component is `part`, in any case.
bool is_named(const char* name, const char* part) {
    const char* c = last_component(name);
    for (; *c != '\0' && *part != '\0'; ++c, ++part)
        if ((*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c) != *part)
            return false;
    return *c == '\0' && *part == '\0';
}

}  // namespace

const char* leftover_beside(const char* target) {
    if (temp_exists || !beside(target, temp_part, temp_name) || !beside(target, aside_part, aside_name))
        return nullptr;
    if (exists(aside_name))
        return aside_name;
    return exists(temp_name) ? temp_name : nullptr;
}

bool is_replace_name(const char* target) {
    return is_named(target, temp_part) || is_named(target, aside_part);
}

namespace {

TempFault last_fault = TempFault::other;

}  // namespace

TempFault temp_fault() {
    return last_fault;
}

std::FILE* create_temp_beside(const char* target) {
    last_fault = TempFault::other;
    if (temp_exists || !beside(target, temp_part, temp_name) || !beside(target, aside_part, aside_name) ||
        exists(aside_name))
        return nullptr;
    // From here a break is only noted: the run removes the file and ends.
    dos_break_noted_only = 1;
    DosRegisters r{};
    r.ax = 0x5B00;  // create a new file; fails when it exists
    r.cx = 0;
    r.dx = dos_offset(temp_name);
    if (!dos_call(r)) {
        if (r.ax == dos_path_not_found)
            last_fault = TempFault::no_directory;
        return nullptr;
    }
    temp_exists = true;
    temp_read_only = false;
    std::FILE* file = dos_open_stream(r.ax, temp_name, true);
    if (file == nullptr) {
        dos_close(r.ax);
        remove_temp();
    }
    return file;
}

bool write_behind(std::FILE* temp) {
    return std::fflush(temp) == 0;
}

// The read-only attribute is all DOS has, and no owner; it is set once the
// file is closed.
bool copy_permissions(std::FILE* model, std::FILE*, bool) {
    DosEntry entry{};
    const char* name = dos_stream_name(model);
    if (name == nullptr || !dos_find_entry(name, entry))
        return false;
    temp_read_only = (entry.attributes & read_only) != 0;
    return true;
}

bool finish_temp(std::FILE* temp) {
    bool synced = std::fflush(temp) == 0;
    DosRegisters r{};
    r.ax = 0x6800;  // commit the handle's buffers to the disk
    r.bx = static_cast<std::uint16_t>(fileno(temp));
    synced = dos_call(r) && synced;
    // The runtime's fclose also compares the size on the disk with the one written.
    const bool closed = std::fclose(temp) == 0;
    return closed && synced && (!temp_read_only || set_attributes(temp_name, read_only));
}

Replaced replace_with_temp(const char* target, std::FILE* original, bool replace_existing) {
    // Closed first, as a file open elsewhere is not renamed where SHARE is
    // loaded; its lock, if any, released before.
    release_exclusive_lock();
    std::fclose(original);
    DosEntry old{};
    const bool had_old = dos_find_entry(target, old);
    if (had_old && !replace_existing) {
        remove_temp();
        return Replaced::exists;
    }
    // Only a plain file is replaced: not a read-only, hidden or system
    // one, nor a directory.
    if (had_old && ((old.attributes & 0x1F) != 0 || !rename_file(target, aside_name))) {
        remove_temp();
        return Replaced::failed;
    }
    if (!rename_file(temp_name, target)) {
        // The old NEW goes back. Should that fail too, both files stay, as
        // README.TXT's recovery knows them: the new one is finished.
        if (!had_old || rename_file(aside_name, target)) {
            remove_temp();
            return Replaced::failed;
        }
        temp_exists = false;
        return Replaced::stranded;
    }
    temp_exists = false;
    // NEW is the new file: what is left to do cannot lose it.
    const bool old_left = had_old && !remove_file(aside_name);
    flush_disk_buffers();
    return old_left ? Replaced::done_old_left : Replaced::done;
}

void discard_temp(std::FILE* temp) {
    if (temp != nullptr)
        std::fclose(temp);
    if (temp_exists)
        remove_temp();
}

// DOS looks for a break at its console calls, whether BREAK is on or off:
// asking whether a key waits is one.
bool interrupted() {
    DosRegisters r{};
    r.ax = 0x0B00;
    dos_call(r);
    return dos_break_seen != 0;
}

// No copy that this could use: the pass copies the bytes itself.
bool clone_into(std::FILE*, std::uint64_t, std::FILE*) {
    return false;
}
