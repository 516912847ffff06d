// The engine as the page's worker runs it: the two programs themselves,
// each compiled with its main renamed (brenvold_main, brenvold_apply_main),
// so that the page shows their very messages and exit statuses; and one
// page of a patch's entries at a time for the listing, which the command
// line prints whole.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <emscripten.h>

#include "file_io.h"
#include "listing.h"
#include "patch_file.h"

int brenvold_main(int argc, char** argv);
int brenvold_apply_main(int argc, char** argv);

// argv[0] names the program to run, as a shell would.
int main(int argc, char** argv) {
    if (argc > 0 && std::strcmp(argv[0], "brenvold") == 0)
        return brenvold_main(argc, argv);
    if (argc > 0 && std::strcmp(argv[0], "brenvold-apply") == 0)
        return brenvold_apply_main(argc, argv);
    std::printf("no program %s\n", argc > 0 ? argv[0] : "");
    return 2;
}

namespace {

constexpr std::uint32_t max_page_entries = 1000;

// One line per entry, listing.h's with the original's bytes when it is
// given.
char page_text[max_page_entries * (list_line_size - 1) + 1];

// The original's bytes in [from, from + length) into `bytes`; how many it
// holds.
std::size_t read_at(std::FILE* original, std::uint64_t size, std::uint64_t from, std::size_t length,
                    unsigned char* bytes) {
    if (original == nullptr || from >= size)
        return 0;
    if (length > size - from)
        length = static_cast<std::size_t>(size - from);
    return seek_to(original, from) ? std::fread(bytes, 1, length, original) : 0;
}

}  // namespace

// Lists `count` entries of a patch that the applier's --list has accepted,
// from entry `first`; `original` may be empty. Returns the text, or null
// when a file cannot be read.
extern "C" EMSCRIPTEN_KEEPALIVE const char* brenvold_list_page(const char* patch_name, const char* original_name,
                                                               double first, std::uint32_t count) {
    std::FILE* patch = open_for_reading(patch_name);
    std::FILE* original = original_name[0] != '\0' ? open_for_reading(original_name) : nullptr;
    std::uint64_t size = 0;
    const auto start = static_cast<std::uint64_t>(first);
    bool ok = patch != nullptr && (original_name[0] == '\0' || (original != nullptr && measure_size(original, size))) &&
              seek_to(patch, header_size + start * entry_size);
    std::size_t used = 0;
    page_text[0] = '\0';
    for (std::uint32_t i = 0; ok && i < count && i < max_page_entries; ++i) {
        PatchRecord record{};
        unsigned char new_byte = 0;
        if (!read_entry(patch, record, new_byte))
            break;
        const std::uint32_t offset = static_cast<std::uint32_t>(record.offset);
        const std::uint64_t from = offset < list_context_bytes ? 0 : offset - list_context_bytes;
        unsigned char bytes[2 * list_context_bytes + 1];
        const std::size_t at = static_cast<std::size_t>(offset - from);
        const EntryContext context{bytes, read_at(original, size, from, at + 1 + list_context_bytes, bytes), at};
        char line[list_line_size];
        const std::size_t length = list_line(line, offset, new_byte, original != nullptr ? &context : nullptr);
        std::memcpy(page_text + used, line, length + 1);
        used += length;
    }
    if (original != nullptr)
        std::fclose(original);
    if (patch != nullptr)
        std::fclose(patch);
    return ok ? page_text : nullptr;
}
