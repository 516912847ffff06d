// Buffered streams over DOS file handles, and printf.
//
// Writes are gathered in a sector-sized buffer; a write at least that
// large, with nothing pending, goes to DOS directly. Reads go straight to
// DOS: the program reads in blocks of kilobytes. A stream whose write has
// failed once refuses every later write, so nothing is stored behind a gap.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dos_call.h"
#include "streams.h"

struct DosStream {
    bool open;
    bool writing;
    bool text;  // "\n" goes out as CR LF
    bool error;
    int handle;
    const char* name;
    std::size_t pending;
    unsigned char buffer[512];
};

namespace {

// The program opens three files; room for a few more.
constexpr int max_files = 6;
DosStream files[max_files];

DosStream standard_output = {true, true, true, false, 1, nullptr, 0, {}};

// DOS moves at most 65,535 bytes a call; the program's segment holds less.
constexpr std::size_t max_transfer = 0xFE00;

// True when DOS stored every byte; a short count means a full disk.
bool dos_write(int handle, const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        const std::size_t chunk = size < max_transfer ? size : max_transfer;
        DosRegisters r{};
        r.ax = 0x4000;
        r.bx = static_cast<std::uint16_t>(handle);
        r.cx = static_cast<std::uint16_t>(chunk);
        r.dx = dos_offset(bytes);
        if (!dos_call(r) || r.ax != chunk)
            return false;
        bytes += chunk;
        size -= chunk;
    }
    return true;
}

bool flush_buffer(DosStream& s) {
    if (s.error)
        return false;
    // Never a write of 0 bytes: DOS takes that as "cut the file here".
    if (s.pending > 0 && !dos_write(s.handle, s.buffer, s.pending))
        s.error = true;
    s.pending = 0;
    return !s.error;
}

bool put_byte(DosStream& s, unsigned char byte) {
    if (s.pending == sizeof s.buffer && !flush_buffer(s))
        return false;
    s.buffer[s.pending++] = byte;
    return true;
}

bool put(DosStream& s, const unsigned char* bytes, std::size_t size) {
    if (!s.writing || s.error)
        return false;
    if (!s.text && s.pending + size > sizeof s.buffer) {
        if (!flush_buffer(s))
            return false;
        if (size >= sizeof s.buffer) {
            if (!dos_write(s.handle, bytes, size))
                s.error = true;
            return !s.error;
        }
    }
    for (std::size_t i = 0; i < size; ++i) {
        if (s.text && bytes[i] == '\n' && !put_byte(s, '\r'))
            return false;
        if (!put_byte(s, bytes[i]))
            return false;
    }
    return true;
}

bool put_text(DosStream& s, const char* text, std::size_t size) {
    return put(s, reinterpret_cast<const unsigned char*>(text), size);
}

DosStream* free_slot() {
    for (DosStream& s : files)
        if (!s.open)
            return &s;
    return nullptr;
}

}  // namespace

FILE* const stdout = &standard_output;

FILE* dos_open_stream(int handle, const char* name, bool for_writing) {
    DosStream* s = free_slot();
    if (s == nullptr)
        return nullptr;
    *s = DosStream{true, for_writing, false, false, handle, name, 0, {}};
    return s;
}

FILE* fopen(const char* name, const char* mode) {
    if (mode[0] != 'r' || (mode[1] != '\0' && (mode[1] != 'b' || mode[2] != '\0')))
        return nullptr;
    if (free_slot() == nullptr)
        return nullptr;
    DosRegisters r{};
    r.ax = 0x3D00;  // open for reading
    r.dx = dos_offset(name);
    if (!dos_call(r))
        return nullptr;
    return dos_open_stream(r.ax, name, false);
}

std::size_t fread(void* to, std::size_t size, std::size_t count, FILE* s) {
    if (s->writing || size == 0)
        return 0;
    auto bytes = static_cast<unsigned char*>(to);
    const std::size_t total = size * count;
    std::size_t done = 0;
    while (done < total) {
        const std::size_t left = total - done;
        DosRegisters r{};
        r.ax = 0x3F00;
        r.bx = static_cast<std::uint16_t>(s->handle);
        r.cx = static_cast<std::uint16_t>(left < max_transfer ? left : max_transfer);
        r.dx = dos_offset(bytes + done);
        if (!dos_call(r)) {
            s->error = true;
            break;
        }
        if (r.ax == 0)
            break;  // the end of the file
        done += r.ax;
    }
    return done / size;
}

int fgetc(FILE* s) {
    unsigned char byte;
    return fread(&byte, 1, 1, s) == 1 ? byte : EOF;
}

// A failed write reports no item written, whatever part of it DOS took.
std::size_t fwrite(const void* from, std::size_t size, std::size_t count, FILE* s) {
    if (!put(*s, static_cast<const unsigned char*>(from), size * count))
        return 0;
    return count;
}

int fflush(FILE* s) {
    if (s->writing && !flush_buffer(*s))
        return EOF;
    return 0;
}

int fclose(FILE* s) {
    int result = fflush(s);
    DosRegisters r{};
    r.ax = 0x3E00;
    r.bx = static_cast<std::uint16_t>(s->handle);
    if (!dos_call(r))
        result = EOF;
    s->open = false;
    return result;
}

int ferror(FILE* s) {
    return s->error;
}

int fileno(FILE* s) {
    return s->handle;
}

const char* dos_stream_name(FILE* s) {
    return s->name;
}

void dos_close_streams() {
    fflush(stdout);
    for (DosStream& file : files)
        if (file.open)
            fclose(&file);
}

// The conversions the program uses: %s, %lx and %%. Each call reaches
// DOS whole before it returns, so messages come out in order even when
// the run is cut short.
int printf(const char* format, ...) {
    __builtin_va_list arguments;
    __builtin_va_start(arguments, format);
    int written = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            put_text(standard_output, p, 1);
            ++written;
        } else if (p[1] == 's') {
            const char* text = __builtin_va_arg(arguments, const char*);
            const std::size_t size = std::strlen(text);
            put_text(standard_output, text, size);
            written += static_cast<int>(size);
            ++p;
        } else if (p[1] == 'l' && p[2] == 'x') {
            unsigned long value = __builtin_va_arg(arguments, unsigned long);
            char digits[2 * sizeof value];
            std::size_t start = sizeof digits;
            do {
                digits[--start] = "0123456789abcdef"[value & 15];
                value >>= 4;
            } while (value != 0);
            put_text(standard_output, digits + start, sizeof digits - start);
            written += static_cast<int>(sizeof digits - start);
            p += 2;
        } else if (p[1] == '%') {
            put_text(standard_output, p, 1);
            ++written;
            ++p;
        } else {
            put_text(standard_output, p, 1);  // not a conversion offered: printed as it stands
            ++written;
        }
    }
    __builtin_va_end(arguments);
    fflush(stdout);
    return written;
}
