// The seam of the DOSBox tests' build of the programs, never of the shipped
// ones: it stands between the programs and DOS, and makes one chosen call
// go wrong as a disk, a network drive or the user can.
//
// The environment variable BRSEAM chooses it, as FF:N:A or FF:N:A:NAME:
// the N-th call (counted from 1) of INT 21h function FFh (hex), or of
// those of its calls that name NAME (in DS:DX, in any case), met with
// action A; or two such choices joined by "+", each counting its own
// calls, for a run where two things go wrong:
//   F  the call fails with error 5 (access denied), DOS not asked;
//   L  the call is made, then fails with error 5 all the same, as a
//      network drive can fail a close whose data it could not store;
//   S  a write takes no byte and says so, as on a full disk, DOS not asked;
//   B  a break (INT 23h) comes first, as DOS raises one at a call that
//      checks for Ctrl-C, then the call is made;
//   R  the entry that a search finds shows the read-only attribute too;
//   W  IOCTL 4400h shows bit 6 set too, which for a disk file means "not
//      written yet", as DOS gives it for a file that `>>` has just opened
//      and DOSBox never does;
//   C  the file that the call names is created first, empty, as another
//      program may make it meanwhile, then the call is made.
// Without BRSEAM, or with one it cannot read, every call goes to DOS.
#include "dos_call.h"

// The segment of the program's environment, in the program segment
// prefix; placed by the linker script.
extern "C" const unsigned char dos_environment_segment[2];

namespace {

struct Choice {
    unsigned function;
    unsigned long call;
    char action;
    // Where NAME starts in the environment; 0 for none.
    std::uint16_t name;
    unsigned long calls;
};

bool configured = false;
constexpr int max_choices = 2;
Choice choices[max_choices] = {{0x100, 0, 0, 0, 0}, {0x100, 0, 0, 0, 0}};  // function 100h: none

unsigned char environment_byte(std::uint16_t offset) {
    const std::uint16_t segment =
        static_cast<std::uint16_t>(dos_environment_segment[0] | dos_environment_segment[1] << 8);
    unsigned char byte;
    asm volatile("movw %1, %%fs\n\tmovb %%fs:(%%bx), %0" : "=q"(byte) : "r"(segment), "b"(offset));
    return byte;
}

int digit(unsigned char c, unsigned base) {
    const int value = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                             : 99;
    return value < static_cast<int>(base) ? value : -1;
}

// The end of a choice: of the environment string, or a "+" before the next.
bool ends_choice(unsigned char c) {
    return c == 0 || c == '+';
}

// Reads the choice at `at` into `choice`; returns where the next one
// starts, or 0 when there is none.
std::uint16_t read_choice(std::uint16_t at, Choice& choice) {
    unsigned function = 0;
    unsigned long call = 0;
    int d;
    for (; (d = digit(environment_byte(at), 16)) >= 0; ++at)
        function = function * 16 + static_cast<unsigned>(d);
    if (environment_byte(at++) != ':')
        return 0;
    for (; (d = digit(environment_byte(at), 10)) >= 0; ++at)
        call = call * 10 + static_cast<unsigned long>(d);
    if (environment_byte(at++) != ':')
        return 0;
    choice.function = function;
    choice.call = call;
    choice.action = static_cast<char>(environment_byte(at) & ~0x20);  // in either case
    if (ends_choice(environment_byte(at)))
        return 0;
    if (environment_byte(++at) == ':')
        choice.name = static_cast<std::uint16_t>(++at);
    while (!ends_choice(environment_byte(at)))
        ++at;
    return environment_byte(at) == '+' ? static_cast<std::uint16_t>(at + 1) : 0;
}

unsigned char upper(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

bool names_chosen(const Choice& choice, const DosRegisters& r) {
    if (choice.name == 0)
        return true;
    const auto name = reinterpret_cast<const unsigned char*>(std::uintptr_t{r.dx});
    for (std::uint16_t i = 0;; ++i) {
        const unsigned char c = environment_byte(static_cast<std::uint16_t>(choice.name + i));
        if (ends_choice(c))
            return name[i] == 0;
        if (upper(c) != upper(name[i]))
            return false;
    }
}

// The environment: NAME=value strings, each ended by a zero byte, and an
// empty one after the last.
void configure() {
    configured = true;
    static const char key[] = "BRSEAM=";
    for (std::uint16_t at = 0; at < 0x7F00 && environment_byte(at) != 0; ++at) {
        std::uint16_t i = 0;
        while (key[i] != '\0' && environment_byte(static_cast<std::uint16_t>(at + i)) == key[i])
            ++i;
        if (key[i] == '\0') {
            std::uint16_t next = static_cast<std::uint16_t>(at + i);
            for (Choice& choice : choices)
                if (next != 0)
                    next = read_choice(next, choice);
            return;
        }
        while (environment_byte(at) != 0)
            ++at;
    }
}

}  // namespace

bool dos_seam_call(DosRegisters& r) {
    if (!configured)
        configure();
    // Each choice counts its calls, whether or not another meets this one.
    const Choice* met = nullptr;
    for (Choice& choice : choices)
        if (r.ax >> 8 == choice.function && names_chosen(choice, r) && ++choice.calls == choice.call && met == nullptr)
            met = &choice;
    if (met == nullptr)
        return dos_interrupt(r);
    switch (met->action) {
    case 'F':
        r.ax = 5;
        return false;
    case 'L':
        dos_interrupt(r);
        r.ax = 5;
        return false;
    case 'S':
        r.ax = 0;
        return true;
    case 'B':
        asm volatile("int $0x23" ::: "memory");
        return dos_interrupt(r);
    case 'R': {
        if (!dos_interrupt(r))
            return false;
        DosRegisters dta{};
        dta.ax = 0x2F00;  // where the search put its entry: ES:BX, ES the program's segment
        dos_interrupt(dta);
        reinterpret_cast<unsigned char*>(std::uintptr_t{dta.bx})[21] |= 0x01;
        return true;
    }
    case 'W':
        if (!dos_interrupt(r))
            return false;
        r.dx |= 0x40;
        return true;
    case 'C': {
        DosRegisters create{};
        create.ax = 0x3C00;
        create.dx = r.dx;
        if (dos_interrupt(create)) {
            create.bx = create.ax;
            create.ax = 0x3E00;
            dos_interrupt(create);
        }
        return dos_interrupt(r);
    }
    default:
        return dos_interrupt(r);
    }
}
