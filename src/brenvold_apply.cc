// brenvold-apply: writes NEW, the ORIGINAL with PATCH.CFG applied; or
// says whether a patch fits a file; or lists a patch.
//
// This is the driver: the command line, the messages and the exit
// statuses. Every message goes to standard output. A failure ends the
// run at once with status 255, and removes the temporary file that NEW
// is written to, so that NEW, ORIGINAL and the patch file stay as they
// were.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "measured_input.h"
#include "patch_apply.h"
#include "patch_check.h"
#include "patch_file.h"
#include "platform.h"
#include "replace.h"

namespace {

constexpr int failure_status = 255;
constexpr int already_applied_status = 1;

// Holds the block; static, as it is too large for the stack.
PatchApply apply;

// The temporary file NEW is being written to, removed by every failure.
std::FILE* temp = nullptr;

// The patch file and the original as measured at the start; the end of
// the pass checks that neither changed while it was read.
MeasuredInput patch_input, original_input;

void usage() {
    std::printf("\n\tUsage:BRENVOLD-APPLY <originalfile> <newfile> [<patchfile>]\n"
                "\t      BRENVOLD-APPLY --check <originalfile> [<patchfile>]\n"
                "\t      BRENVOLD-APPLY --list [<patchfile>]\n");
}

void help() {
    usage();
    std::printf("\nWrites <newfile>: <originalfile> with the patch applied.\n"
                "--check says whether the patch fits <originalfile>: status 0 when it\n"
                "fits, 1 when it is already applied, 255 when neither.\n"
                "--list shows the patch's header and its entries.\n"
                "<patchfile> is PATCH.CFG in the current directory unless named.\n");
}

[[noreturn]] void fatal_error(const char* format, ...) {
    discard_temp(temp);
    std::printf("\n\tError:");
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::printf("\n");
    std::exit(failure_status);
}

unsigned long long wide(std::uint64_t value) {
    return static_cast<unsigned long long>(value);
}

unsigned long offset_of(const PatchRecord& record) {
    return static_cast<unsigned long>(static_cast<std::uint32_t>(record.offset));
}

// Opens the patch file for reading and measures it under a shared lock,
// so that a maker writing it is seen before it is read.
void open_patch(const char* name) {
    if (open_input(name, patch_input) != InputFault::none)
        fatal_error("Cannot open patch file %s", name);
    if (!lock_shared(patch_input.file))
        fatal_error("Patch file %s is being written; try again when it is done", name);
    if (measure_input(patch_input) != InputFault::none)
        fatal_error("Cannot read patch file %s", name);
    apply.patch = patch_input.file;
    apply.patch_length = patch_input.size;
}

void open_original(const char* name) {
    if (open_input(name, original_input) != InputFault::none)
        fatal_error("Cannot open original file %s", name);
    if (measure_input(original_input) != InputFault::none)
        fatal_error("Cannot read original file %s", name);
    apply.original = original_input.file;
    apply.original_size = original_input.size;
}

// After the pass: what it read is what was there at the start.
void check_unchanged(const char* original, const char* patch) {
    if (!is_unchanged(original_input))
        fatal_error("%s changed while it was read; nothing was written", original);
    if (!is_unchanged(patch_input))
        fatal_error("%s changed while it was read; nothing was written", patch);
}

// Names the patch file's fault, its entry and offset; `original` is null
// when there is none to name.
[[noreturn]] void bad_patch(const char* patch, const char* original) {
    const PatchReport& r = apply.report;
    const unsigned long long entry = wide(r.entry + 1);
    switch (r.fault) {
    case PatchFault::none:
        break;
    case PatchFault::too_short:
        fatal_error("%s is not a patch file: %llu bytes, fewer than a header's 15", patch,
                    wide(apply.patch_length));
    case PatchFault::partial_entry:
        fatal_error("Patch file %s is cut short: %llu bytes, not 15 and 6 for each entry", patch,
                    wide(apply.patch_length));
    case PatchFault::count_mismatch:
        fatal_error("Patch file %s is cut short or damaged: it holds %llu entries, its header counts %u",
                    patch, wide(r.entries), static_cast<unsigned>(r.header.record_count));
    case PatchFault::run_length:
        fatal_error("Patch file %s, entry %llu at offset 0x%lx: run length %u, not 1", patch, entry,
                    offset_of(r.record), static_cast<unsigned>(r.record.run_length));
    case PatchFault::negative_offset:
        fatal_error("Patch file %s, entry %llu: offset 0x%lx is negative", patch, entry, offset_of(r.record));
    case PatchFault::out_of_order:
        if (offset_of(r.record) == r.previous)
            fatal_error("Patch file %s, entry %llu: offset 0x%lx repeats the entry before", patch, entry,
                        offset_of(r.record));
        fatal_error("Patch file %s, entry %llu: offset 0x%lx comes after 0x%lx", patch, entry,
                    offset_of(r.record), static_cast<unsigned long>(r.previous));
    case PatchFault::past_the_end:
        fatal_error("Patch file %s, entry %llu: offset 0x%lx is past the end of %s (%llu bytes)", patch, entry,
                    offset_of(r.record), original != nullptr ? original : "the original", wide(apply.original_size));
    }
    fatal_error("Patch file %s is damaged", patch);
}

// Reports a failure of the reading, the checks or the pass.
void check_apply(ApplyError error, const char* patch, const char* original, const char* modified) {
    switch (error) {
    case ApplyError::none:
        return;
    case ApplyError::read_patch:
        fatal_error("Cannot read patch file %s", patch);
    case ApplyError::bad_patch:
        bad_patch(patch, original);
    case ApplyError::read_original:
        fatal_error("Cannot read original file %s", original);
    case ApplyError::write_new:
        fatal_error("Cannot write %s (is the disk full?); it is left as it was", modified);
    case ApplyError::interrupted:
        fatal_error("Interrupted; %s is left as it was", modified);
    }
}

void check_fit(const char* patch, const char* original) {
    if (fit_of(apply.report) == Fit::misfit)
        fatal_error("%s does not fit patch file %s: %llu of its %llu offsets already hold their new byte",
                    original, patch, wide(apply.report.holding), wide(apply.report.entries));
}

int run_apply(const char* original, const char* modified, const char* patch) {
    open_patch(patch);
    open_original(original);
    // Replacing NEW would change the patch file, or the name it goes by.
    FileIdentity patch_id{}, modified_id{};
    if (!identify_file(apply.patch, patch_id) ||
        (identify_name(modified, modified_id) && is_same_file(patch_id, modified_id)))
        fatal_error("The new file %s is the patch file %s; name another", modified, patch);
    check_apply(check_patch(apply, apply.original_size), patch, original, nullptr);

    temp = create_temp_beside(modified);
    if (temp == nullptr)
        fatal_error("Cannot create a temporary file beside %s", modified);
    check_apply(apply_patch(apply, temp), patch, original, modified);
    check_unchanged(original, patch);
    check_fit(patch, original);
    if (std::fflush(temp) != 0)
        fatal_error("Cannot write %s (is the disk full?); it is left as it was", modified);
    if (!copy_permissions(apply.original, temp))
        fatal_error("Cannot give %s the permissions of %s", modified, original);
    // Closed first: Windows cannot replace a file that is open.
    std::fclose(apply.original);
    std::FILE* finished = temp;
    temp = nullptr;
    if (!finish_temp(finished))
        fatal_error("Cannot write %s (is the disk full?); it is left as it was", modified);
    if (interrupted())
        fatal_error("Interrupted; %s is left as it was", modified);
    if (!replace_with_temp(modified))
        fatal_error("Cannot replace %s; it is left as it was", modified);
    std::fclose(apply.patch);

    if (fit_of(apply.report) == Fit::applied)
        std::printf("\tAlready applied: %s holds every new byte of %s; %s is a copy of it.\n", original, patch,
                    modified);
    else
        std::printf("\tFinished, %s written: %llu bytes of %s changed.\n", modified, wide(apply.report.entries),
                    original);
    return 0;
}

int run_check(const char* original, const char* patch) {
    open_patch(patch);
    open_original(original);
    check_apply(check_patch(apply, apply.original_size), patch, original, nullptr);
    check_apply(apply_patch(apply, nullptr), patch, original, nullptr);
    check_unchanged(original, patch);
    check_fit(patch, original);
    if (fit_of(apply.report) == Fit::applied) {
        std::printf("\tPatch file %s is already applied to %s.\n", patch, original);
        return already_applied_status;
    }
    std::printf("\tPatch file %s fits %s: %llu bytes to change.\n", patch, original, wide(apply.report.entries));
    return 0;
}

// The name field as text: up to its last non-zero byte, with quotes,
// backslashes and non-printing bytes escaped.
void print_file_name(const PatchHeader& header) {
    std::size_t length = file_name_size;
    while (length > 0 && header.file_name[length - 1] == 0)
        --length;
    std::printf("file_name: \"");
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char byte = header.file_name[i];
        if (byte < 0x20 || byte > 0x7E || byte == '"' || byte == '\\')
            std::printf("\\x%02x", byte);
        else
            std::printf("%c", byte);
    }
    std::printf("\"\n");
}

int run_list(const char* patch) {
    // One line per entry: in large writes, as some C runtimes write a pipe
    // unbuffered.
    static char out_buffer[64 * 1024];
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    open_patch(patch);
    check_apply(check_patch(apply, max_input_size), patch, nullptr, nullptr);
    const PatchReport& r = apply.report;
    print_file_name(r.header);
    std::printf("record_count: %u\nentries: %llu\n", static_cast<unsigned>(r.header.record_count), wide(r.entries));
    if (!seek_to(apply.patch, header_size))
        fatal_error("Cannot read patch file %s", patch);
    PatchRecord record{};
    unsigned char new_byte = 0;
    for (std::uint64_t i = 0; i < r.entries; ++i) {
        if (!read_entry(apply.patch, record, new_byte))
            fatal_error("Cannot read patch file %s", patch);
        std::printf("%08lx %02x\n", offset_of(record), new_byte);
    }
    std::fclose(apply.patch);
    return 0;
}

bool is_option(const char* argument) {
    return std::strncmp(argument, "--", 2) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A write past a file size limit then fails, and removes the temporary
    // file, instead of killing the run and leaving it behind.
    ignore_write_signals();
    // An option is only ever the first argument; a file whose name starts
    // with "--" can be named as ./--name.
    for (int i = 2; i < argc; ++i)
        if (is_option(argv[i]))
            fatal_error("Options come first: %s (a file of that name: ./%s)", argv[i], argv[i]);
    const char* default_patch = patch_file_name;
    if (argc < 2) {
        usage();
        return 0;
    }
    const char* first = argv[1];
    if (!is_option(first)) {
        if (argc < 3) {
            usage();
            return 0;
        }
        return run_apply(argv[1], argv[2], argc > 3 ? argv[3] : default_patch);
    }
    if (std::strcmp(first, "--check") == 0) {
        if (argc < 3) {
            usage();
            return 0;
        }
        return run_check(argv[2], argc > 3 ? argv[3] : default_patch);
    }
    if (std::strcmp(first, "--list") == 0)
        return run_list(argc > 2 ? argv[2] : default_patch);
    if (std::strcmp(first, "--help") == 0) {
        help();
        return 0;
    }
    if (std::strcmp(first, "--version") == 0) {
        std::printf("brenvold-apply %s\n", BRENVOLD_VERSION);
        return 0;
    }
    fatal_error("Unknown option %s (a file of that name: ./%s)", first, first);
}
