// The listing's text, written out by hand: the DOS runtime has no
// sprintf.
#include "listing.h"

namespace {

const char hex_digits[] = "0123456789abcdef";

// Appends `value`'s last `digits` hexadecimal digits; returns the end.
char* put_hex(char* at, std::uint32_t value, int digits) {
    // Highest digit first, so the width is fixed: for two digits the shift goes 4, then 0, and
    // 0x0a gives "0a". Bits above the digits asked for are dropped.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        *at++ = hex_digits[(value >> shift) & 0xF];
    return at;
}

char* put_byte(char* at, unsigned char byte) {
    return put_hex(at, byte, 2);
}

// Leaves out the closing zero, so that calls can be chained; whoever finishes the text adds it.
char* put(char* at, const char* words) {
    while (*words != '\0')
        *at++ = *words++;
    return at;
}

}  // namespace

void quote_file_name(const PatchHeader& header, char (&text)[quoted_name_size]) {
    // Only zeros at the end are cut: one between other bytes is shown as \x00, and a field of
    // zeros alone gives "".
    std::size_t length = file_name_size;
    while (length > 0 && header.file_name[length - 1] == 0)
        --length;
    char* end = text;
    *end++ = '"';
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char byte = header.file_name[i];
        if (byte < 0x20 || byte > 0x7E || byte == '"' || byte == '\\')
            end = put_byte(put(end, "\\x"), byte);
        else
            *end++ = static_cast<char>(byte);
    }
    *end++ = '"';
    *end = '\0';
}

std::size_t list_line(char (&line)[list_line_size], std::uint32_t offset, unsigned char new_byte,
                      const EntryContext* context) {
    char* end = put_hex(line, offset, 8);
    // With `at` 4, five held bytes reach the offset; four mean that the original ends just before
    // it.
    const bool holds_offset = context != nullptr && context->held > context->at;
    if (holds_offset)
        end = put_byte(put(end, " "), context->bytes[context->at]);
    else if (context != nullptr)
        end = put(end, " --");
    end = put_byte(put(end, " "), new_byte);
    if (context != nullptr) {
        end = put(end, " ");
        // Without the offset's byte, at most four bytes are held, and the line is at its longest:
        // 8 + 3 + 3 + 1 + 12 + 29 characters, 58 with '\n' and the zero, of list_line_size's 64.
        for (std::size_t k = 0; k < context->held; ++k)
            end = k == context->at ? put(put_byte(put(end, " ["), context->bytes[k]), "]")
                                   : put_byte(put(end, " "), context->bytes[k]);
        if (!holds_offset)
            end = put(end, " past the end of the original");
    }
    *end++ = '\n';
    *end = '\0';
    return static_cast<std::size_t>(end - line);
}
