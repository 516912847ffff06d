// brenvold ORIGINAL NEW: writes every byte position at which NEW differs
// from ORIGINAL, with NEW's byte, into PATCH.CFG in the current directory.
//
// This is the driver: the command line, the checks on the inputs, the
// messages and the exit statuses. Every message goes to standard output,
// except the refusals of a standard output that is an input or the earlier
// PATCH.CFG: those go to standard error. Every failure ends the run at once
// with status 255.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "difference_scan.h"
#include "file_identity.h"
#include "file_io.h"
#include "measured_input.h"
#include "patch_file.h"

namespace {

constexpr int failure_status = 255;

// Holds the input blocks and the held entries; static, as it is too large
// for the stack.
Scan scan;

// The failures that end a run with "Error:" and their texts, each written
// once.
enum class Error {
    cannot_open_1,
    cannot_open_2,
    cannot_read_1,
    cannot_read_2,
    sizes_differ,
    too_large,
    cannot_write_patch,
    inputs_changed,
};

constexpr const char* error_texts[] = {
    "Cannot open file 1",          "Cannot open file 2",
    "Cannot read file 1",          "Cannot read file 2",
    "File MUST be the same size!", "File too large, 2147483648 bytes at most!",
    "Cannot write to patch file!", "File changed while the patch was made!",
};

[[noreturn]] void fatal_error(Error error) {
    std::printf("\n\tError:%s\n", error_texts[static_cast<int>(error)]);
    // exit() writes out what is pending and closes every open file, so a
    // patch cut short stays on disk with what it holds.
    std::exit(failure_status);
}

constexpr char cannot_save_text[] = "\tCannot save patch PATCH.CFG\n";

[[noreturn]] void cannot_save_patch() {
    std::printf("%s", cannot_save_text);
    std::exit(failure_status);
}

// Standard output is the earlier PATCH.CFG: the refusal goes where it
// cannot change it.
[[noreturn]] void refuse_output_into_patch() {
    std::fwrite(cannot_save_text, 1, sizeof cannot_save_text - 1, error_output());
    std::exit(failure_status);
}

#ifdef __MSDOS__
// DOS knows standard output only by its size, date and time: a look-alike
// is refused too, and the message says no more than it knows.
constexpr char output_is_input_text[] =
    "\n\tError:Standard output may be file %c; the messages would change it (with >, the shell has "
    "emptied it already)\n";
#else
constexpr char output_is_input_text[] =
    "\n\tError:Standard output is file %c; the messages would change it (with >, the shell has emptied it "
    "already)\n";
#endif

// Standard output is an input: the messages would be added to it, and the
// patch would no longer fit the file it was made from. Checked before
// anything is measured or written, and told where it harms nothing.
void refuse_output_into_input(std::FILE* input, char number) {
    FileIdentity input_id{}, output_id{};
    if (is_ordinary_file(stdout) && identify_file(stdout, output_id) && identify_file(input, input_id) &&
        is_same_file(input_id, output_id)) {
        std::fprintf(error_output(), output_is_input_text, number);
        std::exit(failure_status);
    }
}

// The opening and the measuring of an input each have one message,
// whatever failed.
void check_input(InputFault fault, Error error) {
    if (fault != InputFault::none)
        fatal_error(error);
}

// Opens PATCH.CFG for writing, locked against other runs, but never when it
// is one of the inputs, as emptying it would destroy that input, nor when
// it is where the messages go, as they would land among the entries. One
// that is no ordinary file (a FIFO, a device) is refused by the open.
std::FILE* open_patch_file(std::FILE* original, std::FILE* modified) {
    std::FILE* patch = open_for_writing_uncut(patch_file_name);
    if (patch == nullptr)
        cannot_save_patch();
    FileIdentity patch_id{}, original_id{}, modified_id{}, output_id{};
    if (!identify_file(patch, patch_id)) {
        std::fclose(patch);
        cannot_save_patch();
    }
    // The refusal itself would land in the earlier patch: it goes where it
    // harms nothing.
    if (is_ordinary_file(patch) && identify_file(stdout, output_id) && is_same_file(patch_id, output_id)) {
        std::fclose(patch);
        refuse_output_into_patch();
    }
    // Before anything is cut or written: another run may be writing it.
    if (!lock_for_writing(patch)) {
        std::fclose(patch);
        cannot_save_patch();
    }
    if (!identify_file(original, original_id) || !identify_file(modified, modified_id) ||
        is_same_file(patch_id, original_id) || is_same_file(patch_id, modified_id)) {
        std::fclose(patch);
        cannot_save_patch();
    }
    if (!cut_to_empty(patch))
        cannot_save_patch();
    return patch;
}

// Leaves PATCH.CFG empty: nothing that passes for a patch.
void empty_patch(std::FILE* patch) {
    std::fflush(patch);
    cut_to_empty(patch);
}

// An input that fails once entries went out leaves PATCH.CFG empty, as one
// that fails sooner does: what was written lacks its header. An input that
// changed leaves it empty too: its entries may hold bytes of neither
// version.
void check_scan(ScanError error, std::FILE* patch) {
    if (((error == ScanError::read_original || error == ScanError::read_new) && scan.past_held == PastHeld::written) ||
        error == ScanError::inputs_changed)
        empty_patch(patch);
    switch (error) {
    case ScanError::none:
        return;
    case ScanError::read_original:
        fatal_error(Error::cannot_read_1);
    case ScanError::read_new:
        fatal_error(Error::cannot_read_2);
    case ScanError::write_patch:
        fatal_error(Error::cannot_write_patch);
    case ScanError::inputs_changed:
        fatal_error(Error::inputs_changed);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A lost reader of the messages or a full disk must end in a status
    // of ours, never in a death by signal.
    ignore_write_signals();
    if (argc < 3) {
        std::printf("\n\tUsage:BRENVOLD <originalfile> <newfile>\n");
        return 0;
    }
    const char* original_name = argv[1];
    // Both are opened before either is measured: a missing file 2 is named
    // before an unreadable file 1.
    MeasuredInput original{}, modified{};
    check_input(open_input(original_name, original), Error::cannot_open_1);
    check_input(open_input(argv[2], modified), Error::cannot_open_2);
    refuse_output_into_input(original.file, '1');
    refuse_output_into_input(modified.file, '2');
    check_input(measure_input(original), Error::cannot_read_1);
    check_input(measure_input(modified), Error::cannot_read_2);
    const std::uint64_t original_size = original.size;
    if (original_size != modified.size)
        fatal_error(Error::sizes_differ);
    if (original_size > max_input_size)
        fatal_error(Error::too_large);

    std::FILE* patch = open_patch_file(original.file, modified.file);

    scan.original = original.file;
    scan.modified = modified.file;
    scan.size = original_size;
    std::uint32_t count = 0;
    check_scan(count_differences(scan, patch, count), patch);
    std::printf("%lx\n", static_cast<unsigned long>(count));
    // Where a full disk would take the patch as written and store it
    // nowhere (DOS's disk images), it is told before anything is written.
    if (!has_room_for(patch_file_name, header_size + std::uint64_t{count} * entry_size))
        fatal_error(Error::cannot_write_patch);

    check_scan(emit_differences(scan, patch, make_header(original_name, count)), patch);
    // Inputs read once can change unseen during the scan, and a change
    // behind the point where the second pass starts is not read again.
    if (!is_unchanged(original) || !is_unchanged(modified)) {
        empty_patch(patch);
        fatal_error(Error::inputs_changed);
    }
    // A full disk shows at the latest here: report it before "Finished".
    if (std::fflush(patch) != 0 || std::fclose(patch) != 0)
        fatal_error(Error::cannot_write_patch);

    std::printf("\tFinished, Patch file %s now contains patch data. \n", patch_file_name);
    std::fclose(original.file);
    std::fclose(modified.file);
    return 0;
}
