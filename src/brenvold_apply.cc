// brenvold-apply: writes NEW, the ORIGINAL with PATCH.CFG applied; or
// says whether a patch fits a file; or lists a patch.
//
// This is the driver: the command line, the messages and the exit
// statuses. Every message goes to standard output, except where standard
// output is one of the files only read, or cannot take a listing: then
// to standard error. A failure ends the run at once with status 255, and
// removes the temporary file that NEW is written to, so that NEW,
// ORIGINAL and the patch file stay as they were.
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
    std::printf("\n\tUsage:BRENVOLD-APPLY [-f] <originalfile> <newfile> [<patchfile>]\n"
                "\t      BRENVOLD-APPLY --check <originalfile> [<patchfile>]\n"
                "\t      BRENVOLD-APPLY --list [<patchfile>]\n");
}

void help() {
    usage();
    std::printf("\nWrites <newfile>: <originalfile> with the patch applied. An existing\n"
                "<newfile> is replaced only with -f (--force), or when it is <originalfile>.\n"
                "--check says whether the patch fits <originalfile>: status 0 when it\n"
                "fits, 1 when it is already applied, 255 when neither.\n"
                "\"Fits\" means that none of the patch's offsets holds its new byte yet:\n"
                "a wrong file of the same size passes too, by chance, and the message\n"
                "gives that chance. A name in the patch other than <originalfile>'s is\n"
                "said in one more line. For certainty keep a checksum of both files.\n"
                "--list shows the patch's header and its entries.\n"
                "<patchfile> is PATCH.CFG in the current directory unless named.\n"
                "--help shows this text, --version the version.\n");
}

[[noreturn]] void fail_into(std::FILE* stream, const char* format, va_list arguments) {
    discard_temp(temp);
    std::fprintf(stream, "\n\tError:");
    std::vfprintf(stream, format, arguments);
    std::fprintf(stream, "\n");
    std::exit(failure_status);
}

[[noreturn]] void fatal_error(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    fail_into(stdout, format, arguments);
}

// Where standard output is no place for the message.
[[noreturn]] void fatal_error_aside(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    fail_into(error_output(), format, arguments);
}

// A command line that asks for nothing this program does: the message,
// if any, then the usage. The message's %s take `argument`, then how a
// file of that name is named: the current directory, and `argument`.
[[noreturn]] void usage_error(const char* format = nullptr, const char* argument = nullptr) {
    if (format != nullptr) {
        std::printf("\n\tError:");
        std::printf(format, argument, current_directory_prefix, argument);
        std::printf("\n");
    }
    usage();
    std::exit(failure_status);
}

// Messages appended to ORIGINAL or the patch file would change a file
// that is only ever read: refused before anything is opened.
void refuse_output_into(const char* name, const char* what) {
    FileIdentity output{}, named{};
    if (is_ordinary_file(stdout) && identify_file(stdout, output) && identify_name(name, named) &&
        is_same_file(output, named))
        fatal_error_aside("Standard output is %s, the %s; the messages would change it", name, what);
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
        fatal_error("%s is not a patch file: %llu bytes, fewer than a header's 15", patch, wide(apply.patch_length));
    case PatchFault::partial_entry:
        fatal_error("Patch file %s is cut short: %llu bytes, not 15 and 6 for each entry", patch,
                    wide(apply.patch_length));
    case PatchFault::count_mismatch:
        fatal_error("Patch file %s is cut short or damaged: it holds %llu entries, its header counts %u", patch,
                    wide(r.entries), static_cast<unsigned>(r.header.record_count));
    case PatchFault::run_length:
        fatal_error("Patch file %s, entry %llu at offset 0x%lx: run length %u, not 1", patch, entry,
                    offset_of(r.record), static_cast<unsigned>(r.record.run_length));
    case PatchFault::negative_offset:
        fatal_error("Patch file %s, entry %llu: offset 0x%lx is negative", patch, entry, offset_of(r.record));
    case PatchFault::out_of_order:
        if (offset_of(r.record) == r.previous)
            fatal_error("Patch file %s, entry %llu: offset 0x%lx repeats the entry before", patch, entry,
                        offset_of(r.record));
        fatal_error("Patch file %s, entry %llu: offset 0x%lx comes after 0x%lx", patch, entry, offset_of(r.record),
                    static_cast<unsigned long>(r.previous));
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

// The name field as text, in quotes: up to its last non-zero byte, with
// quotes, backslashes and non-printing bytes escaped.
void print_file_name(const PatchHeader& header) {
    std::size_t length = file_name_size;
    while (length > 0 && header.file_name[length - 1] == 0)
        --length;
    std::printf("\"");
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char byte = header.file_name[i];
        if (byte < 0x20 || byte > 0x7E || byte == '"' || byte == '\\')
            std::printf("\\x%02x", byte);
        else
            std::printf("%c", byte);
    }
    std::printf("\"");
}

// A chance as mantissa * 2^exponent, the mantissa kept in [2^30, 2^31):
// integers only, as the DOS program must run without a coprocessor, and so
// that every platform prints the same figures.
struct Chance {
    std::uint64_t mantissa;
    std::int64_t exponent;
};

Chance times(Chance a, Chance b) {
    const std::uint64_t product = a.mantissa * b.mantissa;  // in [2^60, 2^62)
    const int shift = product >= std::uint64_t{1} << 61 ? 31 : 30;
    return Chance{product >> shift, a.exponent + b.exponent + shift};
}

// base^exponent by squaring: exponents reach 2^31.
Chance power(Chance base, std::uint64_t exponent) {
    Chance result{std::uint64_t{1} << 30, -30};
    for (; exponent > 0; exponent >>= 1) {
        if (exponent & 1)
            result = times(result, base);
        base = times(base, base);
    }
    return result;
}

// A chance as a reader takes it in: a percentage with one decimal down to
// 1 %, then "1 in N" with N to three figures.
void print_chance(Chance chance) {
    const std::int64_t k = -chance.exponent;  // chance = mantissa / 2^k, k >= 30
    if (k <= 38 && chance.mantissa * 100 >= std::uint64_t{1} << k) {
        const std::uint64_t tenths = (chance.mantissa * 1000 + (std::uint64_t{1} << (k - 1))) >> k;
        std::printf("about %u.%u %%", static_cast<unsigned>(tenths / 10), static_cast<unsigned>(tenths % 10));
        return;
    }
    // 1 / chance = 2^k / mantissa, which is at least 2^(k - 31).
    constexpr std::uint64_t limit = 1000000000000000;  // 10^15
    if (k - 31 >= 50) {
        std::printf("below 1 in 10^15");
        return;
    }
    const std::uint64_t in = k <= 63 ? ((std::uint64_t{1} << k) + chance.mantissa / 2) / chance.mantissa
                                     : ((std::uint64_t{1} << 63) / chance.mantissa) << (k - 63);
    if (in >= limit) {
        std::printf("below 1 in 10^15");
        return;
    }
    std::uint64_t scale = 1;
    while (in / scale >= 1000)
        scale *= 10;
    std::printf("about 1 in %llu", static_cast<unsigned long long>((in + scale / 2) / scale * scale));
}

// What a verdict of the pass proves: the chance that a file of random
// bytes, one that is neither the original nor the patched file, gets it.
void print_what_it_proves(Fit fit) {
    const std::uint64_t n = apply.report.entries;
    if (n == 0) {
        std::printf("\tThe patch changes no byte: any file passes.\n");
        return;
    }
    if (fit == Fit::fits) {
        std::printf("\tNone of its %llu offsets holds its new byte yet; a wrong file of random bytes passes that "
                    "test too, with a chance of ",
                    wide(n));
        print_chance(power(Chance{std::uint64_t{255} << 23, -31}, n));  // 255/256
    } else {
        std::printf("\tAll of its %llu offsets hold their new byte; a wrong file of random bytes does too, with a "
                    "chance of ",
                    wide(n));
        print_chance(power(Chance{std::uint64_t{1} << 30, -38}, n));  // 1/256
    }
    std::printf(".\n");
}

// The second witness: the name the maker was given, when it is whole.
void print_name_witness(const char* patch, const char* original) {
    if (witness_name(apply.report.header, original) != NameWitness::differs)
        return;
    std::printf("\tNote: patch file %s was made from a file named ", patch);
    print_file_name(apply.report.header);
    std::printf(", not %s; check that it is the right file.\n", original);
}

void check_fit(const char* patch, const char* original) {
    if (fit_of(apply.report) == Fit::misfit)
        fatal_error("%s does not fit patch file %s: %llu of its %llu offsets already hold their new byte", original,
                    patch, wide(apply.report.holding), wide(apply.report.entries));
}

// Whether `file`, `length` bytes long, passes every check of a patch file
// that needs no original: its length, its count, its run lengths and
// offsets. The patch file's report is kept.
bool is_well_formed(std::FILE* file, std::uint64_t length) {
    const PatchReport kept = apply.report;
    std::FILE* const patch = apply.patch;
    const std::uint64_t patch_length = apply.patch_length;
    apply.patch = file;
    apply.patch_length = length;
    const bool well_formed = check_patch(apply, max_input_size) == ApplyError::none;
    apply.patch = patch;
    apply.patch_length = patch_length;
    apply.report = kept;
    return well_formed;
}

// Whether the patch passes its checks on ORIGINAL and fits it or is
// applied: a run that cannot go on without that.
bool patch_applies() {
    return check_patch(apply, apply.original_size) == ApplyError::none &&
           apply_patch(apply, nullptr) == ApplyError::none && fit_of(apply.report) != Fit::misfit;
}

// ORIGINAL that is the patch file itself, by any name or link: no patch
// can be made for it, the entries would be read from the file they change,
// and in place the run's own lock on the patch would keep it from locking
// ORIGINAL, as if another run held it. Most often the patch named first.
void refuse_patch_as_original(const char* original, const char* patch, const char* order) {
    FileIdentity original_id{}, patch_id{};
    if (identify_file(apply.original, original_id) && identify_file(apply.patch, patch_id) &&
        is_same_file(original_id, patch_id))
        fatal_error("The original file %s is the patch file %s; a patch file cannot patch itself: the order is %s",
                    original, patch, order);
}

// The patch file named first (`brenvold-apply firmware.cfg firmware.bin`)
// otherwise shows only as NEW existing, and with -f as an offset past the
// end. Said so where it is plain and the run could not go on anyway:
// ORIGINAL passes every check of a patch file, bears the patch file's name
// or the patch file fails those checks, and the patch does not apply to it.
void refuse_wrong_order(const char* original, const char* patch, const char* order) {
    if (is_well_formed(apply.original, apply.original_size) &&
        (same_last_component(original, patch) || !is_well_formed(apply.patch, apply.patch_length)) && !patch_applies())
        fatal_error("The original file %s looks like a patch file; the order is %s", original, order);
}

// Whether NEW is ORIGINAL itself, for certain: the run patches it in place
// without -f. A file that only looks like ORIGINAL is another NEW.
bool is_in_place(const char* modified) {
    FileIdentity original_id{}, modified_id{};
    return identify_file(apply.original, original_id) && identify_name(modified, modified_id) &&
           is_certainly_same_file(original_id, modified_id);
}

// Another run patching the same file in place would replace it with its
// own copy, and one of the two patches would be lost: one run at a time.
// The lock lasts until the replace; a run that gets it only after another
// replaced the file holds the old one, no longer named so.
void lock_in_place(const char* original) {
    FileIdentity locked{}, named{};
    if (!lock_exclusive(apply.original) || !identify_file(apply.original, locked) || !identify_name(original, named) ||
        !is_certainly_same_file(locked, named))
        fatal_error("%s is being patched in place by another run; try again when it is done", original);
}

[[noreturn]] void refuse_existing_new(const char* modified) {
    fatal_error("The new file %s exists; give -f to replace it, or name another", modified);
}

// NEW is never a file that nobody asked to lose: an ordinary file is
// replaced only when it is ORIGINAL (patching in place) or when asked to;
// anything else is never replaced by a file.
void check_new(const char* modified, bool in_place, bool force) {
    const char* kind = nullptr;
    switch (kind_of_name(modified)) {
    case NameKind::missing:
        return;
    case NameKind::ordinary:
        break;
    case NameKind::directory:
        kind = "a directory";
        break;
    case NameKind::device:
        kind = "a device";
        break;
    case NameKind::fifo:
        kind = "a FIFO";
        break;
    case NameKind::socket:
        kind = "a socket";
        break;
    case NameKind::other:
        kind = "a special file";
        break;
    case NameKind::unknown:
        fatal_error("Cannot tell whether the new file %s exists; name another", modified);
    }
    if (kind != nullptr)
        fatal_error("The new file %s is %s, not an ordinary file; name another", modified, kind);
    if (!in_place && !force)
        refuse_existing_new(modified);
}

int run_apply(const char* original, const char* modified, const char* patch, bool force) {
    refuse_output_into(original, "original file");
    refuse_output_into(patch, "patch file");
    open_patch(patch);
    open_original(original);
    refuse_patch_as_original(original, patch, "ORIGINAL NEW [PATCHFILE]");
    const bool in_place = is_in_place(modified);
    if (in_place)
        lock_in_place(original);
    // Replacing NEW would change the patch file, or the name it goes by.
    FileIdentity patch_id{}, modified_id{};
    if (!identify_file(apply.patch, patch_id) ||
        (identify_name(modified, modified_id) && is_same_file(patch_id, modified_id)))
        fatal_error("The new file %s is the patch file %s; name another", modified, patch);
    if (!in_place)
        refuse_wrong_order(original, patch, "ORIGINAL NEW [PATCHFILE]");
    check_new(modified, in_place, force);
    check_apply(check_patch(apply, apply.original_size), patch, original, nullptr);
    // Whether the patch fits, from the offsets alone, before anything is
    // written.
    check_apply(apply_patch(apply, nullptr), patch, original, nullptr);
    check_fit(patch, original);
    // In place, a file that holds every new byte is the patched file
    // already: it is not replaced by a copy of itself.
    if (in_place && fit_of(apply.report) == Fit::applied) {
        check_unchanged(original, patch);
        std::printf("\tAlready applied: %s holds every new byte of %s; it is left as it was.\n", original, patch);
        print_name_witness(patch, original);
        return 0;
    }

    temp = create_temp_beside(modified);
    if (temp == nullptr)
        fatal_error("Cannot create a temporary file beside %s", modified);
    // Where the file system shares or copies the blocks itself, only the
    // entries are written; elsewhere every block is copied here.
    if (clone_into(apply.original, apply.original_size, temp)) {
        if (fit_of(apply.report) == Fit::fits)
            check_apply(patch_clone(apply, temp), patch, original, modified);
    } else {
        check_apply(apply_patch(apply, temp), patch, original, modified);
    }
    check_unchanged(original, patch);
    check_fit(patch, original);
    if (std::fflush(temp) != 0)
        fatal_error("Cannot write %s (is the disk full?); it is left as it was", modified);
    if (!copy_permissions(apply.original, temp, in_place))
        fatal_error("Cannot give %s the permissions of %s", modified, original);
    std::FILE* finished = temp;
    temp = nullptr;
    if (!finish_temp(finished))
        fatal_error("Cannot write %s (is the disk full?); it is left as it was", modified);
    if (interrupted())
        fatal_error("Interrupted; %s is left as it was", modified);
    // A NEW that appeared since check_new is replaced only as it would
    // have been then.
    switch (replace_with_temp(modified, apply.original, in_place || force)) {
    case Replaced::done:
        break;
    case Replaced::exists:
        refuse_existing_new(modified);
    case Replaced::failed:
        fatal_error("Cannot replace %s; it is left as it was", modified);
    }
    std::fclose(apply.patch);

    // NEW is the product: a message lost from here on leaves the status 0.
    if (fit_of(apply.report) == Fit::applied)
        std::printf("\tAlready applied: %s holds every new byte of %s; %s is a copy of it.\n", original, patch,
                    modified);
    else
        std::printf("\tFinished, %s written: %llu bytes of %s changed.\n", modified, wide(apply.report.entries),
                    original);
    print_name_witness(patch, original);
    return 0;
}

int run_check(const char* original, const char* patch) {
    refuse_output_into(original, "original file");
    refuse_output_into(patch, "patch file");
    open_patch(patch);
    open_original(original);
    refuse_patch_as_original(original, patch, "--check ORIGINAL [PATCHFILE]");
    refuse_wrong_order(original, patch, "--check ORIGINAL [PATCHFILE]");
    check_apply(check_patch(apply, apply.original_size), patch, original, nullptr);
    check_apply(apply_patch(apply, nullptr), patch, original, nullptr);
    check_unchanged(original, patch);
    check_fit(patch, original);
    // The status is the product: the messages may be lost.
    const Fit fit = fit_of(apply.report);
    if (fit == Fit::applied)
        std::printf("\tPatch file %s is already applied to %s.\n", patch, original);
    else
        std::printf("\tPatch file %s fits %s: %llu bytes to change.\n", patch, original, wide(apply.report.entries));
    print_what_it_proves(fit);
    print_name_witness(patch, original);
    return fit == Fit::applied ? already_applied_status : 0;
}

[[noreturn]] void changed_while_listed(const char* patch) {
    fatal_error("Patch file %s changed while it was listed; the listing is not its contents", patch);
}

// The listing is this mode's product: every entry is checked again as it
// is printed, the file's stamps at the end, and every write to standard
// output, its flush and its close.
int run_list(const char* patch) {
    refuse_output_into(patch, "patch file");
    // One line per entry: in large writes, as some C runtimes write a pipe
    // unbuffered. DOS's runtime has no room for the buffer: each line goes
    // to DOS on its own.
#ifndef __MSDOS__
    static char out_buffer[64 * 1024];
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
#endif
    open_patch(patch);
    check_apply(check_patch(apply, max_input_size), patch, nullptr, nullptr);
    const PatchReport& r = apply.report;
    std::printf("file_name: ");
    print_file_name(r.header);
    std::printf("\nrecord_count: %u\nentries: %llu\n", static_cast<unsigned>(r.header.record_count), wide(r.entries));
    if (!seek_to(apply.patch, header_size))
        fatal_error("Cannot read patch file %s", patch);
    EntryCheck check = start_entry_check(max_input_size);
    PatchRecord record{};
    unsigned char new_byte = 0;
    for (std::uint64_t i = 0; i < r.entries; ++i) {
        if (!read_entry(apply.patch, record, new_byte)) {
            if (!is_unchanged(patch_input))
                changed_while_listed(patch);
            fatal_error("Cannot read patch file %s", patch);
        }
        // It passed these checks when it was read first.
        if (check_entry(check, record) != PatchFault::none)
            changed_while_listed(patch);
        std::printf("%08lx %02x\n", offset_of(record), new_byte);
    }
    if (!is_unchanged(patch_input))
        changed_while_listed(patch);
    std::fclose(apply.patch);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || std::fclose(stdout) != 0)
        fatal_error_aside("Cannot write the listing of %s to standard output", patch);
    return 0;
}

// "-f" and anything that starts with "--"; any other name that starts
// with "-" is a file's.
bool is_option(const char* argument) {
    return std::strncmp(argument, "--", 2) == 0 || is_option_spelled(argument, "-f");
}

// A mode takes so many operands: one more is a mistake, not a name to
// drop unseen.
void refuse_operands_after(int argc, char** argv, int end) {
    if (argc > end)
        usage_error("Extra operand %s", argv[end]);
}

// The help and the version are their modes' product: lost, the run fails.
int shown(const char* what) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || std::fclose(stdout) != 0)
        fatal_error_aside("Cannot write %s to standard output", what);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A write past a file size limit then fails, and removes the temporary
    // file, instead of killing the run and leaving it behind.
    ignore_write_signals();
    apply.hooks = PassHooks{interrupted, write_behind};
    // Options are only ever the first arguments: -f, then the mode. A file
    // whose name is an option's can be named as ./name (.\name on DOS).
    int first = 1;
    const bool force = argc > 1 && (is_option_spelled(argv[1], "-f") || is_option_spelled(argv[1], "--force"));
    if (force)
        ++first;
    for (int i = first + 1; i < argc; ++i)
        if (is_option(argv[i]))
            usage_error("Options come first: %s (a file of that name: %s%s)", argv[i]);
    const char* default_patch = patch_file_name;
    if (argc <= first)
        usage_error();
    const char* mode = argv[first];
    if (!is_option(mode)) {
        if (argc < first + 2)
            usage_error();
        refuse_operands_after(argc, argv, first + 3);
        return run_apply(argv[first], argv[first + 1], argc > first + 2 ? argv[first + 2] : default_patch, force);
    }
    if (force)
        usage_error("-f replaces NEW when a patch is applied; it goes with no other mode: %s", mode);
    if (is_option_spelled(mode, "--check")) {
        if (argc < 3)
            usage_error();
        refuse_operands_after(argc, argv, 4);
        return run_check(argv[2], argc > 3 ? argv[3] : default_patch);
    }
    if (is_option_spelled(mode, "--list")) {
        refuse_operands_after(argc, argv, 3);
        return run_list(argc > 2 ? argv[2] : default_patch);
    }
    if (is_option_spelled(mode, "--help")) {
        refuse_operands_after(argc, argv, 2);
        help();
        return shown("the help");
    }
    if (is_option_spelled(mode, "--version")) {
        refuse_operands_after(argc, argv, 2);
        std::printf("brenvold-apply %s\n", BRENVOLD_VERSION);
        return shown("the version");
    }
    usage_error("Unknown option %s (a file of that name: %s%s)", mode);
}
