// The process's start and end: the command tail split into arguments,
// main called with them, and the exit through DOS with the status.
//
// Arguments are separated by blanks and tabs. A double quote groups:
// the blanks and tabs between a pair of them belong to the argument, and
// the quotes themselves are dropped ("" alone is an empty argument; an
// unpaired quote runs to the end of the line). Backslashes are kept as
// they are: they separate directories. Case and wildcards are kept too.
#include <cstdlib>

#include "dos_call.h"
#include "streams.h"

int main(int argc, char** argv);

// The command tail in the program segment prefix: a length byte, then up
// to 126 characters ended by a carriage return. Placed by the linker
// script, since GCC treats a pointer made from a constant as suspect.
extern "C" const unsigned char dos_command_tail[128];

namespace {

constexpr int tail_size = 126;

// Every argument ends in a zero byte and no two share one, so each takes
// at least two bytes of the tail.
char argument_text[tail_size + 1];
char* arguments[1 + tail_size / 2 + 1];
char program_name[] = "";

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

int split_command_tail() {
    int length = dos_command_tail[0];
    if (length > tail_size)
        length = tail_size;
    const char* tail = reinterpret_cast<const char*>(dos_command_tail + 1);
    int argc = 0;
    arguments[argc++] = program_name;
    char* out = argument_text;
    int i = 0;
    for (;;) {
        while (i < length && is_blank(tail[i]))
            ++i;
        if (i == length || tail[i] == '\r')
            break;
        arguments[argc++] = out;
        bool quoted = false;
        for (; i < length && tail[i] != '\r' && (quoted || !is_blank(tail[i])); ++i) {
            if (tail[i] == '"')
                quoted = !quoted;
            else
                *out++ = tail[i];
        }
        *out++ = '\0';
    }
    arguments[argc] = nullptr;
    return argc;
}

}  // namespace

// Entered from start.S with the stack set and the BSS cleared.
extern "C" [[noreturn]] void dos_start() {
    const int argc = split_command_tail();
    std::exit(main(argc, arguments));
}

void exit(int status) {
    dos_close_streams();
    DosRegisters r{};
    r.ax = static_cast<std::uint16_t>(0x4C00 | (status & 0xFF));
    dos_call(r);
    __builtin_unreachable();
}
