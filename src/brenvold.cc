// brenvold ORIGINAL NEW: writes every byte position at which NEW differs
// from ORIGINAL, with NEW's byte, into PATCH.CFG in the current directory.
//
// This is the driver: the command line, the checks on the inputs, the
// messages and the exit statuses. Every message goes to standard output;
// every failure ends the run at once with status 255.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "difference_scan.h"
#include "patch_file.h"
#include "platform.h"

namespace {

constexpr int failure_status = 255;

// Holds the input blocks and the held entries; static, as it is too large
// for the stack.
Scan scan;

[[noreturn]] void fatal_error(const char* message) {
    std::printf("\n\tError:%s\n", message);
    // exit() writes out what is pending and closes every open file, so a
    // patch cut short stays on disk with what it holds.
    std::exit(failure_status);
}

[[noreturn]] void cannot_save_patch() {
    std::printf("\tCannot save patch %s\n", patch_file_name);
    std::exit(failure_status);
}

std::FILE* open_input(const char* name, const char* cannot_open) {
    std::FILE* file = open_for_reading(name);
    if (file == nullptr)
        fatal_error(cannot_open);
    // Reading a directory succeeds on some systems; it is no input.
    if (is_directory(file))
        fatal_error(cannot_open);
    return file;
}

// An input as measured at the start: the scan covers exactly `size`, and
// the end of the run compares `stamp` to tell that it changed.
struct Measured {
    std::uint64_t size;
    FileStamp stamp;
};

Measured measure_input(std::FILE* file, const char* cannot_read) {
    Measured measured{};
    if (!measure_size(file, measured.size) || !stamp_file(file, measured.stamp))
        fatal_error(cannot_read);
    // An ordinary file that holds more than its size says (as many under
    // /proc say 0) cannot be read as measured.
    if (!holds_nothing_past(file, measured.size))
        fatal_error(cannot_read);
    return measured;
}

bool is_unchanged(std::FILE* file, const Measured& measured) {
    FileStamp now{};
    return stamp_file(file, now) && is_same_stamp(now, measured.stamp) &&
           holds_nothing_past(file, measured.size);
}

// Opens PATCH.CFG for writing, locked against other runs, but never when it
// is one of the inputs, as emptying it would destroy that input, nor when
// it is where the messages go, as they would land among the entries.
std::FILE* open_patch_file(std::FILE* original, std::FILE* modified) {
    std::FILE* patch = open_for_writing_uncut(patch_file_name);
    if (patch == nullptr)
        cannot_save_patch();
    // Before anything is cut or written: another run may be writing it.
    if (!lock_for_writing(patch)) {
        std::fclose(patch);
        cannot_save_patch();
    }
    FileIdentity patch_id{}, original_id{}, modified_id{}, output_id{};
    if (!identify_file(patch, patch_id) || !identify_file(original, original_id) ||
        !identify_file(modified, modified_id) || is_same_file(patch_id, original_id) ||
        is_same_file(patch_id, modified_id) ||
        (is_ordinary_file(patch) && identify_file(stdout, output_id) && is_same_file(patch_id, output_id))) {
        std::fclose(patch);
        cannot_save_patch();
    }
    if (!cut_to_empty(patch))
        cannot_save_patch();
    return patch;
}

void check_scan(ScanError error) {
    switch (error) {
    case ScanError::none:
        return;
    case ScanError::read_original:
        fatal_error("Cannot read file 1");
    case ScanError::read_new:
        fatal_error("Cannot read file 2");
    case ScanError::write_patch:
        fatal_error("Cannot write to patch file!");
    case ScanError::inputs_changed:
        fatal_error("File changed while the patch was made!");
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
    std::FILE* original = open_input(original_name, "Cannot open file 1");
    std::FILE* modified = open_input(argv[2], "Cannot open file 2");

    const Measured original_measured = measure_input(original, "Cannot read file 1");
    const Measured modified_measured = measure_input(modified, "Cannot read file 2");
    const std::uint64_t original_size = original_measured.size;
    if (original_size != modified_measured.size)
        fatal_error("File MUST be the same size!");
    if (original_size > max_input_size)
        fatal_error("File too large, 2147483648 bytes at most!");

    std::FILE* patch = open_patch_file(original, modified);

    scan.original = original;
    scan.modified = modified;
    scan.size = original_size;
    std::uint32_t count = 0;
    check_scan(count_differences(scan, count));
    std::printf("%lx\n", static_cast<unsigned long>(count));

    if (!write_header(patch, make_header(original_name, count)))
        fatal_error("Cannot write to patch file!");
    check_scan(emit_differences(scan, patch));
    // Inputs read once can change unseen during the scan, and a change
    // behind the point where the second pass starts is not read again.
    if (!is_unchanged(original, original_measured) || !is_unchanged(modified, modified_measured))
        fatal_error("File changed while the patch was made!");
    // A full disk shows at the latest here: report it before "Finished".
    if (std::fflush(patch) != 0 || std::fclose(patch) != 0)
        fatal_error("Cannot write to patch file!");

    std::printf("\tFinished, Patch file %s now contains patch data. \n", patch_file_name);
    std::fclose(original);
    std::fclose(modified);
    return 0;
}
