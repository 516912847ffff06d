// How a patch is listed: the header's name as text, and one line per
// entry, for both --list and the page's listing, which adds what the
// original holds around each offset.
#ifndef BRENVOLD_LISTING_H
#define BRENVOLD_LISTING_H

#include <cstddef>
#include <cstdint>

#include "patch_file.h"

// Room for the name in quotes, every byte escaped, and its zero.
constexpr std::size_t quoted_name_size = 2 + 4 * file_name_size + 1;

// The name field in quotes: up to its last non-zero byte, with quotes,
// backslashes and non-printing bytes escaped as \xhh.
void quote_file_name(const PatchHeader& header, char (&text)[quoted_name_size]);

// The page shows so many bytes of the original on either side of an
// entry's offset.
constexpr std::size_t list_context_bytes = 4;

// What the original holds around an entry's offset: `held` bytes from up
// to list_context_bytes before it, cut at the original's end, the offset's
// own at `at` when `held` reaches it.
struct EntryContext {
    const unsigned char* bytes;
    std::size_t held;
    std::size_t at;
};

// Room for the longest line, its '\n' and a zero.
constexpr std::size_t list_line_size = 64;

// Writes the line of one entry into `line`, '\n' and a zero at its end;
// returns its length, the zero not counted. Without `context`, as --list
// prints it: "offset new" ("0000001f 4e"). With it: "offset old new",
// "--" for an old byte past the original's end, then two spaces and the
// context with the offset's byte in brackets, and "past the end of the
// original" where it does not hold the offset.
std::size_t list_line(char (&line)[list_line_size], std::uint32_t offset, unsigned char new_byte,
                      const EntryContext* context);

#endif
