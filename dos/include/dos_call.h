// The one way into DOS: INT 21h with the registers it reads and sets.
// Every segment register already holds the program's one segment, so a
// pointer passes as its offset in DX, SI or DI.
#ifndef BRENVOLD_DOS_CALL_H
#define BRENVOLD_DOS_CALL_H

#include <cstdint>

struct DosRegisters {
    std::uint16_t ax, bx, cx, dx, si, di;
};

// Calls INT 21h with `r` and leaves there what DOS returns. True when DOS
// reports success (carry clear); on failure r.ax holds the error code.
inline bool dos_call(DosRegisters& r) {
    bool failed;
    asm volatile("int $0x21"
                 : "=@ccc"(failed), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di)
                 :
                 : "memory");
    return !failed;
}

// A pointer into the program's segment, as DOS takes it.
inline std::uint16_t dos_offset(const void* p) {
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Ctrl-C and Ctrl-Break (INT 23h, taken over by start.S): by default they
// end the run with status 255, at once. Once dos_break_noted_only is set,
// they are only noted in dos_break_seen, for the run to stop where it can
// clean up. DOS looks for them only in some of its calls.
extern "C" volatile unsigned char dos_break_noted_only;
extern "C" volatile unsigned char dos_break_seen;

#endif
