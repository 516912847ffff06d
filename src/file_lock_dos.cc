// The locks on MS-DOS: the sharing mode of an open, and the range lock of
// INT 21h 5Ch. Only SHARE and network drives lock; without them DOS
// refuses the range lock, and there is no other run to fear.
#include "file_lock.h"

#include <cstdint>

#include "dos_call.h"
#include "file_io_dos.h"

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
