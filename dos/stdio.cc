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
    // Where the handle is, as far as this stream has moved it, and the
    // furthest that a write through it has reached: DOSBox, like a disk
    // cache, can take a write and lose it later, and then the handle itself
    // says no more than the disk does.
    std::uint32_t position;
    std::uint32_t written_end;
    std::size_t pending;
    unsigned char buffer[512];
};

namespace {

// The program opens three files; room for a few more.
constexpr int max_files = 6;
DosStream files[max_files];

DosStream standard_output = {true, true, true, false, 1, nullptr, 0, 0, 0, {}};
// DOS's standard error is the console, which COMMAND.COM never redirects.
DosStream standard_error = {true, true, true, false, 2, nullptr, 0, 0, 0, {}};

// DOS moves at most 65,535 bytes a call; the program's segment holds less.
constexpr std::size_t max_transfer = 0xFE00;

// True when DOS took every byte; a short count means a full disk.
bool dos_write(DosStream& s, const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        const std::size_t chunk = size < max_transfer ? size : max_transfer;
        DosRegisters r{};
        r.ax = 0x4000;
        r.bx = static_cast<std::uint16_t>(s.handle);
        r.cx = static_cast<std::uint16_t>(chunk);
        r.dx = dos_offset(bytes);
        if (!dos_call(r) || r.ax != chunk)
            return false;
        s.position += chunk;
        if (s.position > s.written_end)
            s.written_end = s.position;
        bytes += chunk;
        size -= chunk;
    }
    return true;
}

bool flush_buffer(DosStream& s) {
    if (s.error)
        return false;
    // Never a write of 0 bytes: DOS takes that as "cut the file here".
    if (s.pending > 0 && !dos_write(s, s.buffer, s.pending))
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
            if (!dos_write(s, bytes, size))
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
FILE* const stderr = &standard_error;

FILE* dos_open_stream(int handle, const char* name, bool for_writing) {
    DosStream* s = free_slot();
    if (s == nullptr)
        return nullptr;
    *s = DosStream{true, for_writing, false, false, handle, name, 0, 0, 0, {}};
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
        s->position += r.ax;
    }
    return done / size;
}

int fgetc(FILE* s) {
    unsigned char byte;
    return fread(&byte, 1, 1, s) == 1 ? byte : EOF;
}

// A failed write reports no item written, whatever part of it DOS took.
// Standard error is the console's: what goes there reaches DOS at once.
std::size_t fwrite(const void* from, std::size_t size, std::size_t count, FILE* s) {
    if (!put(*s, static_cast<const unsigned char*>(from), size * count) || (s == stderr && fflush(s) != 0))
        return 0;
    return count;
}

// A text stream's writes reach DOS before these return, as printf's do.
int fputc(int c, FILE* s) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (!put(*s, &byte, 1) || (s->text && fflush(s) != 0))
        return EOF;
    return byte;
}

int fputs(const char* text, FILE* s) {
    if (!put_text(*s, text, std::strlen(text)) || (s->text && fflush(s) != 0))
        return EOF;
    return 0;
}

int fflush(FILE* s) {
    if (s->writing && !flush_buffer(*s))
        return EOF;
    return 0;
}

namespace {

// Where DOS puts what a search finds.
struct FoundEntry {
    unsigned char reserved[21];
    unsigned char attributes;
    unsigned char time[2];
    unsigned char date[2];
    unsigned char size[4];
    char name[13];
};
FoundEntry found_entry;

}  // namespace

bool dos_find_entry(const char* name, DosEntry& entry) {
    DosRegisters r{};
    r.ax = 0x1A00;  // where the search puts what it finds; never fails
    r.dx = dos_offset(&found_entry);
    dos_call(r);
    r = DosRegisters{};
    r.ax = 0x4E00;  // find the first match
    r.cx = 0x17;    // read-only, hidden and system files, and directories too
    r.dx = dos_offset(name);
    if (!dos_call(r))
        return false;
    const FoundEntry& e = found_entry;
    entry.size = std::uint32_t{e.size[0]} | std::uint32_t{e.size[1]} << 8 | std::uint32_t{e.size[2]} << 16 |
                 std::uint32_t{e.size[3]} << 24;
    entry.date = static_cast<std::uint16_t>(e.date[0] | e.date[1] << 8);
    entry.time = static_cast<std::uint16_t>(e.time[0] | e.time[1] << 8);
    entry.attributes = e.attributes;
    return true;
}

int fclose(FILE* s) {
    int result = fflush(s);
    // DOSBox, like a disk cache, can take a write and fail to store it
    // only later: what the disk holds shows in the entry once closed.
    const bool check = s->writing && s->name != nullptr && s->written_end > 0;
    DosRegisters r{};
    r.ax = 0x3E00;
    r.bx = static_cast<std::uint16_t>(s->handle);
    if (!dos_call(r))
        result = EOF;
    s->open = false;
    DosEntry stored{};
    if (check && (!dos_find_entry(s->name, stored) || stored.size < s->written_end))
        result = EOF;
    return result;
}

bool dos_seek_stream(FILE* s, unsigned char how, std::uint32_t offset, std::uint32_t& position) {
    // Whatever the stream holds goes out first, where it belongs.
    if (fflush(s) != 0)
        return false;
    DosRegisters r{};
    r.ax = static_cast<std::uint16_t>(0x4200 | how);
    r.bx = static_cast<std::uint16_t>(s->handle);
    r.cx = static_cast<std::uint16_t>(offset >> 16);
    r.dx = static_cast<std::uint16_t>(offset);
    if (!dos_call(r))
        return false;
    position = std::uint32_t{r.dx} << 16 | r.ax;
    s->position = position;
    return true;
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
    fflush(stderr);
    for (DosStream& file : files)
        if (file.open)
            fclose(&file);
}

namespace {

// The digits of `value` in `base` (10 or 16), into the end of `digits`;
// returns where they start. A 64-bit value is divided in 16-bit steps,
// so that no 64-bit division (a libgcc call) is needed.
char* format_number(unsigned long long value, unsigned base, char* end) {
    std::uint16_t words[4] = {static_cast<std::uint16_t>(value >> 48), static_cast<std::uint16_t>(value >> 32),
                              static_cast<std::uint16_t>(value >> 16), static_cast<std::uint16_t>(value)};
    char* start = end;
    bool left;
    do {
        std::uint32_t remainder = 0;
        left = false;
        for (std::uint16_t& word : words) {
            const std::uint32_t current = remainder << 16 | word;
            word = static_cast<std::uint16_t>(current / base);
            remainder = current % base;
            left = left || word != 0;
        }
        *--start = "0123456789abcdef"[remainder];
    } while (left);
    return start;
}

}  // namespace

// The conversions the programs use: %s, %c, %u, %x with l or ll, a width
// with or without a leading 0, and %%. Each call reaches DOS whole before
// it returns, so messages come out in order even when the run is cut
// short.
int vfprintf(FILE* stream, const char* format, __builtin_va_list arguments) {
    int written = 0;
    const auto out = [stream, &written](const char* text, std::size_t size) {
        put_text(*stream, text, size);
        written += static_cast<int>(size);
    };
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%' || p[1] == '\0') {
            out(p, 1);
            continue;
        }
        const char* const conversion = p++;
        const char pad = *p == '0' ? '0' : ' ';
        std::size_t width = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            width = 10 * width + static_cast<std::size_t>(*p - '0');
        int longs = 0;
        for (; *p == 'l'; ++p)
            ++longs;
        char digits[24];
        char* const end = digits + sizeof digits;
        const char* text = nullptr;
        std::size_t size = 0;
        switch (*p) {
        case 's':
            text = __builtin_va_arg(arguments, const char*);
            size = std::strlen(text);
            break;
        case 'c':
            digits[0] = static_cast<char>(__builtin_va_arg(arguments, int));
            text = digits;
            size = 1;
            break;
        case 'u':
        case 'x': {
            unsigned long long value = longs == 2   ? __builtin_va_arg(arguments, unsigned long long)
                                       : longs == 1 ? __builtin_va_arg(arguments, unsigned long)
                                                    : __builtin_va_arg(arguments, unsigned);
            text = format_number(value, *p == 'u' ? 10 : 16, end);
            size = static_cast<std::size_t>(end - text);
            break;
        }
        case '%':
            text = p;
            size = 1;
            break;
        default:  // not a conversion offered: printed as it stands
            p = conversion;
            text = p;
            size = 1;
            width = 0;
            break;
        }
        for (; width > size; --width)
            out(&pad, 1);
        out(text, size);
    }
    fflush(stream);
    return written;
}

int vprintf(const char* format, __builtin_va_list arguments) {
    return vfprintf(stdout, format, arguments);
}

int fprintf(FILE* stream, const char* format, ...) {
    __builtin_va_list arguments;
    __builtin_va_start(arguments, format);
    const int written = vfprintf(stream, format, arguments);
    __builtin_va_end(arguments);
    return written;
}

int printf(const char* format, ...) {
    __builtin_va_list arguments;
    __builtin_va_start(arguments, format);
    const int written = vfprintf(stdout, format, arguments);
    __builtin_va_end(arguments);
    return written;
}
