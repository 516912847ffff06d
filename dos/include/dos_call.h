// The one way into DOS: INT 21h with the registers it reads and sets.
// Every segment register already holds the program's one segment, so a
// pointer passes as its offset in DX, SI or DI.
#ifndef BRENVOLD_DOS_CALL_H
#define BRENVOLD_DOS_CALL_H

#include <cstdint>

struct DosRegisters {
    std::uint16_t ax, bx, cx, dx, si, di;
};

// The DOSBox tests' build only (dos/seam.cc) puts a seam in dos_call, in
// front of INT 21h itself, which it then calls as dos_interrupt; every
// other build calls INT 21h straight from dos_call, as it always has.
#if defined(BRENVOLD_DOS_SEAM)
#define BRENVOLD_DOS_INT21 dos_interrupt
#else
#define BRENVOLD_DOS_INT21 dos_call
#endif

// Calls INT 21h with `r` and leaves there what DOS returns. True when DOS
// reports success (carry clear); on failure r.ax holds the error code.
inline bool BRENVOLD_DOS_INT21(DosRegisters& r) {
    bool failed;
    asm volatile("int $0x21"
                 : "=@ccc"(failed), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di)
                 :
                 : "memory");
    return !failed;
}

#undef BRENVOLD_DOS_INT21

#if defined(BRENVOLD_DOS_SEAM)
// A chosen call fails, comes out short or is met by a break.
bool dos_seam_call(DosRegisters& r);
inline bool dos_call(DosRegisters& r) {
    return dos_seam_call(r);
}
#endif

// The error codes in r.ax that a caller tells apart.
constexpr std::uint16_t dos_file_not_found = 2;
constexpr std::uint16_t dos_path_not_found = 3;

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
