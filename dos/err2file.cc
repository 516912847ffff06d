// ERR2FILE FILE PROGRAM [TAIL]: runs PROGRAM with TAIL as its command
// tail, its standard error (handle 2) written to FILE, which is created or
// emptied first; its other handles are this program's, so a redirection of
// ERR2FILE's standard output is PROGRAM's. Ends with PROGRAM's exit status.
// For the DOSBox tests alone, which read what the programs print on the
// console there (COMMAND.COM cannot redirect standard error); never
// packaged. When PROGRAM cannot be run, FILE is deleted and the status is
// 255.
#include <cstdlib>

#include "dos_call.h"

extern "C" const unsigned char dos_command_tail[128];

// Where the stack is while PROGRAM runs (DOS gives back CS and IP only),
// and what INT 21h 4Bh said; reached through CS by their plain names.
extern "C" {
std::uint32_t err2file_saved_esp;
std::uint8_t err2file_exec_failed;
}

namespace {

// INT 21h 4Bh's parameter block: the environment (0: a copy of ours), the
// command tail and the two FCBs, as far pointers.
struct __attribute__((packed)) ExecBlock {
    std::uint16_t environment;
    std::uint16_t tail_offset, tail_segment;
    std::uint16_t fcb1_offset, fcb1_segment;
    std::uint16_t fcb2_offset, fcb2_segment;
};

ExecBlock block;
unsigned char tail[128];
unsigned char empty_fcb[37];
bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t';
}

// The command tail past its first two words, as typed.
void copy_rest_of_tail() {
    const int length = dos_command_tail[0] > 126 ? 126 : dos_command_tail[0];
    const unsigned char* typed = dos_command_tail + 1;
    int i = 0;
    for (int word = 0; word < 2; ++word) {
        while (i < length && is_blank(typed[i]))
            ++i;
        while (i < length && !is_blank(typed[i]))
            ++i;
    }
    int n = 0;
    for (; i < length && typed[i] != '\r'; ++i)
        tail[1 + n++] = typed[i];
    tail[0] = static_cast<unsigned char>(n);
    tail[1 + n] = '\r';
}

// INT 21h 4B00h, which returns once PROGRAM has ended, with every register
// but CS and IP as PROGRAM left them.
bool exec(const char* program) {
    std::uint16_t segment;
    asm volatile("movw %%cs, %0" : "=r"(segment));
    block.tail_offset = dos_offset(tail);
    block.fcb1_offset = block.fcb2_offset = dos_offset(empty_fcb);
    block.tail_segment = block.fcb1_segment = block.fcb2_segment = segment;
    asm volatile("pushal\n\t"
                 "pushw %%ds\n\t"
                 "pushw %%es\n\t"
                 "movl %%esp, %%cs:err2file_saved_esp\n\t"
                 "movw $0x4B00, %%ax\n\t"
                 "int $0x21\n\t"
                 "movw %%cs, %%cx\n\t"
                 "movw %%cx, %%ss\n\t"
                 "movl %%cs:err2file_saved_esp, %%esp\n\t"
                 "setc %%cs:err2file_exec_failed\n\t"
                 "popw %%es\n\t"
                 "popw %%ds\n\t"
                 "popal"
                 :
                 : "d"(dos_offset(program)), "b"(dos_offset(&block))
                 : "memory", "cc");
    return err2file_exec_failed == 0;
}

void give_up(const char* file) {
    DosRegisters r{};
    r.ax = 0x3E00;
    r.bx = 2;
    dos_call(r);
    r = DosRegisters{};
    r.ax = 0x4100;
    r.dx = dos_offset(file);
    dos_call(r);
    std::exit(255);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 255;
    DosRegisters r{};
    r.ax = 0x3C00;
    r.dx = dos_offset(argv[1]);
    if (!dos_call(r))
        return 255;
    const std::uint16_t handle = r.ax;
    r = DosRegisters{};
    r.ax = 0x4600;  // handle 2 becomes the file too
    r.bx = handle;
    r.cx = 2;
    const bool moved = dos_call(r);
    r = DosRegisters{};
    r.ax = 0x3E00;
    r.bx = handle;
    dos_call(r);
    if (!moved)
        give_up(argv[1]);
    copy_rest_of_tail();
    if (!exec(argv[2]))
        give_up(argv[1]);
    r = DosRegisters{};
    r.ax = 0x4D00;  // PROGRAM's status
    dos_call(r);
    return r.ax & 0xFF;
}
