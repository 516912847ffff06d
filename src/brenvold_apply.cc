// brenvold-apply: writes NEW, the ORIGINAL with PATCH.CFG applied; or
// says whether a patch fits a file; or lists a patch.
//
// This is the driver: the command line, the modes' steps in their order,
// and the messages and exit statuses. A step returns what went wrong; the
// mode then says it, once, in fail(), which removes the temporary file
// that NEW is written to, so that NEW, ORIGINAL and the patch file stay as
// they were, and ends the run with status 255. Every message goes to
// standard output, except where standard output is one of the files only
// read, or cannot take what it was given: then to standard error.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "apply_steps.h"
#include "chance.h"
#include "file_identity.h"
#include "file_io.h"
#include "listing.h"
#include "patch_apply.h"
#include "patch_file.h"
#include "replace.h"

namespace {

// The command line as this system's users type it: whether `argument` is
// the option `option` (given in lower case), and what goes before a file
// name to name it in the current directory, where the name alone would be
// taken for an option. DOS users type in capitals, as DOS itself takes
// names: there options are matched in any case, and the current directory
// is ".\\"; elsewhere (Windows, where a path with "/" works too, and the
// page included) options are exact and it is "./".
#ifdef __MSDOS__
bool is_option_spelled(const char* argument, const char* option) {
    for (;; ++argument, ++option) {
        const char c = *argument >= 'A' && *argument <= 'Z' ? static_cast<char>(*argument - 'A' + 'a') : *argument;
        if (c != *option)
            return false;
        if (c == '\0')
            return true;
    }
}

const char current_directory_prefix[] = ".\\";
#else
bool is_option_spelled(const char* argument, const char* option) {
    return std::strcmp(argument, option) == 0;
}

const char current_directory_prefix[] = "./";
#endif

// Whether `argument` asks for the help as this system's programs are
// asked: "/?" on DOS and Windows (where no file's name holds a "?"), as
// well as --help; elsewhere only --help.
bool is_help_asked_as_here(const char* argument) {
#if defined(__MSDOS__) || defined(_WIN32)
    return std::strcmp(argument, "/?") == 0;
#else
    (void)argument;
    return false;
#endif
}

constexpr int failure_status = 255;
// NEW is written, but the old NEW is left beside it for the user to delete
// (DOS): told apart from a clean finish, and below any failure.
constexpr int old_left_status = 2;
constexpr int already_applied_status = 1;

// Static, as it holds the pass's block.
ApplyRun applier;
const PatchApply& apply = applier.apply;

// What the messages of a run name.
struct Run {
    Operands files;
    const char* order;  // how the mode's operands go
    NameKind new_kind;  // what NEW is, when it is no ordinary file
};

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

// A command line that asks for nothing this program does: the message,
// if any, then the usage; returns the status. The message's %s take
// `argument`, then how a file of that name is named: the current
// directory, and `argument`.
int usage_error(const char* format = nullptr, const char* argument = nullptr) {
    if (format != nullptr) {
        std::printf("\n\tError:");
        std::printf(format, argument, current_directory_prefix, argument);
        std::printf("\n");
    }
    usage();
    return failure_status;
}

unsigned long long wide(std::uint64_t value) {
    return static_cast<unsigned long long>(value);
}

// "s" where `count` things are more than one, or none.
const char* plural(std::uint64_t count) {
    return count == 1 ? "" : "s";
}

unsigned long offset_of(const PatchRecord& record) {
    return static_cast<unsigned long>(static_cast<std::uint32_t>(record.offset));
}

// A patch file that ends inside an entry: a patch cut short holds fewer
// whole entries than its header counts, or so many that the count, kept
// modulo 65,536, may have wrapped; a file of ORIGINAL's size is most likely
// the new file named in the patch file's place.
void say_partial_entry(std::FILE* out, const char* patch, const char* original) {
    const std::uint64_t length = apply.patch_length;
    const std::uint64_t whole = (length - header_size) / entry_size;
    if (original != nullptr && length == apply.original_size)
        std::fprintf(out, "%s looks like the new file, not a patch file: %llu bytes, the size of %s", patch,
                     wide(length), original);
    else if (whole < apply.report.header.record_count || whole > 0xFFFFu)
        std::fprintf(out, "Patch file %s is cut short: %llu bytes, not 15 and 6 for each entry", patch, wide(length));
    else
        std::fprintf(out, "%s is not a patch file: %llu bytes, more than 15 and 6 for each entry its header counts",
                     patch, wide(length));
}

// The patch file's fault, its entry and offset; `original` is null when
// there is none to name.
void say_bad_patch(std::FILE* out, const char* patch, const char* original) {
    const PatchReport& r = apply.report;
    const unsigned long long entry = wide(r.entry + 1);
    switch (r.fault) {
    case PatchFault::none:
        break;
    case PatchFault::too_short:
        std::fprintf(out, "%s is not a patch file: %llu byte%s, fewer than a header's 15", patch,
                     wide(apply.patch_length), plural(apply.patch_length));
        return;
    case PatchFault::partial_entry:
        say_partial_entry(out, patch, original);
        return;
    case PatchFault::count_mismatch:
        std::fprintf(out, "Patch file %s is cut short or damaged: it holds %llu entr%s, its header counts %u", patch,
                     wide(r.entries), r.entries == 1 ? "y" : "ies", static_cast<unsigned>(r.header.record_count));
        return;
    case PatchFault::run_length:
        std::fprintf(out, "Patch file %s, entry %llu at offset 0x%lx: run length %u, not 1", patch, entry,
                     offset_of(r.record), static_cast<unsigned>(r.record.run_length));
        return;
    case PatchFault::negative_offset:
        std::fprintf(out, "Patch file %s, entry %llu: offset 0x%lx is negative", patch, entry, offset_of(r.record));
        return;
    case PatchFault::out_of_order:
        if (offset_of(r.record) == r.previous)
            std::fprintf(out, "Patch file %s, entry %llu: offset 0x%lx repeats the entry before", patch, entry,
                         offset_of(r.record));
        else
            std::fprintf(out, "Patch file %s, entry %llu: offset 0x%lx comes after 0x%lx", patch, entry,
                         offset_of(r.record), static_cast<unsigned long>(r.previous));
        return;
    case PatchFault::past_the_end:
        std::fprintf(out, "Patch file %s, entry %llu: offset 0x%lx is past the end of %s (%llu byte%s)", patch, entry,
                     offset_of(r.record), original != nullptr ? original : "the original", wide(apply.original_size),
                     plural(apply.original_size));
        return;
    }
    std::fprintf(out, "Patch file %s is damaged", patch);
}

// What a message's %s takes, in turn: one of the run's names, or words.
enum class Word : unsigned char {
    none,
    original,
    modified,
    patch,
    order,
    kind,
    original_file,
    patch_file,
    help,
    version,
    leftover,  // the earlier run's file beside ORIGINAL or NEW
    recover,
};

// The messages of the failures that name only names; `aside` for those
// said on standard error.
struct Message {
    Failure failure;
    bool aside;
    const char* format;
    Word first;
    Word second = Word::none;
    Word third = Word::none;
};

constexpr char changed_while_read[] = "%s changed while it was read; nothing was written";
constexpr char cannot_write_shown[] = "Cannot write %s to standard output";
#ifdef __MSDOS__
// DOS knows standard output only by its size, date and time.
constexpr char output_is_input[] = "Standard output may be %s, the %s; the messages would change it";
#else
constexpr char output_is_input[] = "Standard output is %s, the %s; the messages would change it";
#endif
constexpr char recover[] = "README.TXT says how to recover";

constexpr char wildcard[] = "%s holds a wildcard (* or ?); name one file";

constexpr Message messages[] = {
    {Failure::original_wildcard, false, wildcard, Word::original},
    {Failure::new_wildcard, false, wildcard, Word::modified},
    {Failure::patch_wildcard, false, wildcard, Word::patch},
    {Failure::output_is_original, true, output_is_input, Word::original, Word::original_file},
    {Failure::output_is_patch, true, output_is_input, Word::patch, Word::patch_file},
    {Failure::listing_lost, true, "Cannot write the listing of %s to standard output", Word::patch},
    {Failure::help_lost, true, cannot_write_shown, Word::help},
    {Failure::version_lost, true, cannot_write_shown, Word::version},
    {Failure::cannot_open_patch, false, "Cannot open patch file %s", Word::patch},
    {Failure::patch_being_written, false, "Patch file %s is being written; try again when it is done", Word::patch},
    {Failure::cannot_read_patch, false, "Cannot read patch file %s", Word::patch},
    {Failure::cannot_open_original, false, "Cannot open original file %s", Word::original},
    {Failure::original_left_aside, false, "Cannot open original file %s; %s is left beside it from an earlier run: %s",
     Word::original, Word::leftover, Word::recover},
    {Failure::cannot_read_original, false, "Cannot read original file %s", Word::original},
    {Failure::original_changed, false, changed_while_read, Word::original},
    {Failure::patch_changed, false, changed_while_read, Word::patch},
    {Failure::changed_while_listed, false, "Patch file %s changed while it was listed; the listing is not its contents",
     Word::patch},
    {Failure::patch_is_original, false,
     "The original file %s is the patch file %s; a patch file cannot patch itself: the order is %s", Word::original,
     Word::patch, Word::order},
    {Failure::looks_like_patch, false, "The original file %s looks like a patch file; the order is %s", Word::original,
     Word::order},
    {Failure::locked_in_place, false, "%s is being patched in place by another run; try again when it is done",
     Word::original},
    {Failure::new_is_patch, false, "The new file %s is the patch file %s; name another", Word::modified, Word::patch},
    {Failure::new_is_replace_name, false,
     "The new file %s has a name that BRAPPLY keeps for its own files; name another", Word::modified},
    {Failure::new_unknown, false, "Cannot tell whether the new file %s exists; name another", Word::modified},
    {Failure::new_not_ordinary, false, "The new file %s is %s, not an ordinary file; name another", Word::modified,
     Word::kind},
    {Failure::new_exists, false, "The new file %s exists; give -f to replace it, or name another", Word::modified},
    {Failure::cannot_create_temp, false, "Cannot create a temporary file beside %s", Word::modified},
    {Failure::leftover, false, "%s is left from an earlier run; %s", Word::leftover, Word::recover},
    {Failure::no_new_directory, false, "The directory of the new file %s does not exist", Word::modified},
    {Failure::new_directory_denied, false, "The directory of the new file %s cannot be written in", Word::modified},
    {Failure::cannot_write_new, false, "Cannot write %s (is the disk full?); it is left as it was", Word::modified},
    {Failure::cannot_copy_permissions, false, "Cannot give %s the permissions of %s", Word::modified, Word::original},
    {Failure::interrupted, false, "Interrupted; %s is left as it was", Word::modified},
    {Failure::cannot_replace, false, "Cannot replace %s; it is left as it was", Word::modified},
    {Failure::replace_stranded, false,
     "Cannot replace %s; the old file is left as BRAPPLY.OLD and the new one as BRAPPLY.TMP beside it: see README.TXT",
     Word::modified},
};

// What NEW is, where it is no ordinary file.
struct KindName {
    NameKind kind;
    const char* name;
};
constexpr KindName kind_names[] = {
    {NameKind::directory, "a directory"}, {NameKind::device, "a device"},      {NameKind::fifo, "a FIFO"},
    {NameKind::socket, "a socket"},       {NameKind::other, "a special file"},
};

const char* kind_name(NameKind kind) {
    for (const KindName& k : kind_names)
        if (k.kind == kind)
            return k.name;
    return "";
}

// Ends a run that failed: the temporary file removed, then the message;
// returns the status.
int fail(Failure failure, const Run& run) {
    abandon(applier);
    const Message* message = nullptr;
    for (const Message& m : messages)
        if (m.failure == failure)
            message = &m;
    std::FILE* const out = message != nullptr && message->aside ? error_output() : stdout;
    const Operands& files = run.files;
    std::fprintf(out, "\n\tError:");
    if (failure == Failure::bad_patch) {
        say_bad_patch(out, files.patch, files.original);
    } else if (failure == Failure::misfit) {
        const bool one = apply.report.holding == 1;
        std::fprintf(out, "%s does not fit patch file %s: %llu of its %llu offsets already %s new byte", files.original,
                     files.patch, wide(apply.report.holding), wide(apply.report.entries),
                     one ? "holds its" : "hold their");
    } else if (message != nullptr) {
        const char* left = leftover_beside(failure == Failure::original_left_aside ? files.original : files.modified);
        const char* const words[] = {"",
                                     files.original,
                                     files.modified,
                                     files.patch,
                                     run.order,
                                     kind_name(run.new_kind),
                                     "original file",
                                     "patch file",
                                     "the help",
                                     "the version",
                                     left != nullptr ? left : "",
                                     recover};
        const auto word = [&words](Word w) { return words[static_cast<int>(w)]; };
        std::fprintf(out, message->format, word(message->first), word(message->second), word(message->third));
    }
    std::fprintf(out, "\n");
    return failure_status;
}

// A wildcard names no one file: said as such, before any file is looked
// at, in the order the names are given.
Failure wildcard_in(const Operands& files) {
    if (files.original != nullptr && has_wildcard(files.original))
        return Failure::original_wildcard;
    if (files.modified != nullptr && has_wildcard(files.modified))
        return Failure::new_wildcard;
    return has_wildcard(files.patch) ? Failure::patch_wildcard : Failure::none;
}

// The second witness: the name the maker was given, when it is whole.
void say_name_witness(const Operands& files) {
    if (witness_name(apply.report.header, files.original) != NameWitness::differs)
        return;
    char name[quoted_name_size];
    quote_file_name(apply.report.header, name);
    std::printf("\tNote: patch file %s was made from a file named %s, not %s; check that it is the right file.\n",
                files.patch, name, files.original);
}

int run_apply(Run run, bool force) {
    const Operands& files = run.files;
    bool in_place = false;
    Failure failure = wildcard_in(files);
    if (failure == Failure::none)
        failure = open_inputs(applier, files);
    if (failure == Failure::none)
        failure = check_before_writing(applier, files, force, in_place, run.new_kind);
    if (failure != Failure::none)
        return fail(failure, run);
    // In place, a file that holds every new byte is the patched file
    // already: it is not replaced by a copy of itself. So is any file for
    // a patch of no entry.
    if (in_place && (fit_of(apply.report) == Fit::applied || apply.report.entries == 0)) {
        failure = check_unchanged(applier);
        if (failure != Failure::none)
            return fail(failure, run);
        std::printf("\tAlready applied: %s holds every new byte of %s; it is left as it was.\n", files.original,
                    files.patch);
        say_name_witness(files);
        return 0;
    }
    failure = write_temp(applier, files.modified, in_place);
    if (failure == Failure::none)
        failure = replace_new(applier, files.modified, in_place || force);
    if (failure != Failure::none && failure != Failure::old_left)
        return fail(failure, run);

    // NEW is the product: a message lost from here on leaves the status 0.
    if (fit_of(apply.report) == Fit::applied)
        std::printf("\tAlready applied: %s holds every new byte of %s; %s is a copy of it.\n", files.original,
                    files.patch, files.modified);
    else
        std::printf("\tFinished, %s written: %llu byte%s of %s changed.\n", files.modified, wide(apply.report.entries),
                    plural(apply.report.entries), files.original);
    say_name_witness(files);
    if (failure == Failure::old_left) {
        const char* left = leftover_beside(files.modified);
        std::printf("\tNote: the old %s is left as %s; delete it\n", files.modified, left != nullptr ? left : "");
        return old_left_status;
    }
    return 0;
}

// What a verdict of the pass proves: the chance that a file of random
// bytes, one that is neither the original nor the patched file, gets it.
void say_what_it_proves(Fit fit) {
    const std::uint64_t n = apply.report.entries;
    if (n == 0) {
        std::printf("\tThe patch changes no byte: any file passes.\n");
        return;
    }
    char chance[chance_text_size];
    wrong_file_chance(n, fit, chance);
    if (n == 1)
        std::printf(fit == Fit::fits ? "\tIts 1 offset does not hold its new byte yet; a wrong file of random bytes "
                                       "passes that test too, with a chance of %s.\n"
                                     : "\tIts 1 offset holds its new byte; a wrong file of random bytes does too, "
                                       "with a chance of %s.\n",
                    chance);
    else if (fit == Fit::fits)
        std::printf("\tNone of its %llu offsets holds its new byte yet; a wrong file of random bytes passes that "
                    "test too, with a chance of %s.\n",
                    wide(n), chance);
    else
        std::printf("\tAll of its %llu offsets hold their new byte; a wrong file of random bytes does too, with a "
                    "chance of %s.\n",
                    wide(n), chance);
}

int run_check(const Run& run) {
    const Operands& files = run.files;
    Failure failure = wildcard_in(files);
    if (failure == Failure::none)
        failure = open_inputs(applier, files);
    if (failure == Failure::none)
        failure = check_verdict(applier, files);
    if (failure != Failure::none)
        return fail(failure, run);
    // The status is the product: the messages may be lost.
    const Fit fit = fit_of(apply.report);
    if (fit == Fit::applied)
        std::printf("\tPatch file %s is already applied to %s.\n", files.patch, files.original);
    else
        std::printf("\tPatch file %s fits %s: %llu byte%s to change.\n", files.patch, files.original,
                    wide(apply.report.entries), plural(apply.report.entries));
    say_what_it_proves(fit);
    say_name_witness(files);
    return fit == Fit::applied ? already_applied_status : 0;
}

int run_list(const Run& run) {
    Failure failure = wildcard_in(run.files);
    if (failure == Failure::none)
        failure = list_patch(applier, run.files.patch);
    return failure == Failure::none ? 0 : fail(failure, run);
}

// The help and the version are their modes' product: lost, the run fails.
int shown(Failure lost) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || std::fclose(stdout) != 0)
        return fail(lost, Run{});
    return 0;
}

// "-f" and anything that starts with "--"; any other name that starts
// with "-" is a file's.
bool is_option(const char* argument) {
    return std::strncmp(argument, "--", 2) == 0 || is_option_spelled(argument, "-f");
}

// Whether the operands from argv[from] number `least` to `most`; the
// usage error said when not.
bool has_operands(int argc, char** argv, int from, int least, int most) {
    if (argc - from < least) {
        usage_error();
        return false;
    }
    // One more is a mistake, not a name to drop unseen.
    if (argc - from > most) {
        usage_error("Extra operand %s", argv[from + most]);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A write past a file size limit then fails, and removes the temporary
    // file, instead of killing the run and leaving it behind.
    ignore_write_signals();
    applier.apply.hooks = PassHooks{interrupted, write_behind};
    // Options are only ever the first arguments: -f, then the mode. A file
    // whose name is an option's can be named as ./name (.\name on DOS).
    int first = 1;
    const bool force = argc > 1 && (is_option_spelled(argv[1], "-f") || is_option_spelled(argv[1], "--force"));
    if (force)
        ++first;
    for (int i = first + 1; i < argc; ++i)
        if (is_option(argv[i]))
            return usage_error("Options come first: %s (a file of that name: %s%s)", argv[i]);
    const char* default_patch = patch_file_name;
    if (argc <= first)
        return usage_error();
    const char* mode = argv[first];
    const int operands = first + 1;
    const bool help_asked = is_option_spelled(mode, "--help") || is_help_asked_as_here(mode);
    if (!help_asked && !is_option(mode)) {
        if (!has_operands(argc, argv, first, 2, 3))
            return failure_status;
        const char* patch = argc > first + 2 ? argv[first + 2] : default_patch;
        return run_apply(Run{{argv[first], argv[first + 1], patch}, "ORIGINAL NEW [PATCHFILE]", NameKind::missing},
                         force);
    }
    if (force)
        return usage_error("-f replaces NEW when a patch is applied; it goes with no other mode: %s", mode);
    if (is_option_spelled(mode, "--check")) {
        if (!has_operands(argc, argv, operands, 1, 2))
            return failure_status;
        const char* patch = argc > operands + 1 ? argv[operands + 1] : default_patch;
        return run_check(Run{{argv[operands], nullptr, patch}, "--check ORIGINAL [PATCHFILE]", NameKind::missing});
    }
    if (is_option_spelled(mode, "--list")) {
        if (!has_operands(argc, argv, operands, 0, 1))
            return failure_status;
        return run_list(
            Run{{nullptr, nullptr, argc > operands ? argv[operands] : default_patch}, nullptr, NameKind::missing});
    }
    if (help_asked) {
        if (!has_operands(argc, argv, operands, 0, 0))
            return failure_status;
        help();
        return shown(Failure::help_lost);
    }
    if (is_option_spelled(mode, "--version")) {
        if (!has_operands(argc, argv, operands, 0, 0))
            return failure_status;
        std::printf("brenvold-apply %s\n", BRENVOLD_VERSION);
        return shown(Failure::version_lost);
    }
    return usage_error("Unknown option %s (a file of that name: %s%s)", mode);
}
