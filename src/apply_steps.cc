// The applier's steps of apply_steps.h, on the pass of patch_apply.h and
// the platform's calls.
#include "apply_steps.h"

#include <cstdint>

#include "file_identity.h"
#include "file_io.h"
#include "listing.h"
#include "patch_apply.h"
#include "patch_file.h"
#include "replace.h"

namespace {

Failure from(ApplyError error) {
    switch (error) {
    case ApplyError::none:
        break;
    case ApplyError::read_patch:
        return Failure::cannot_read_patch;
    case ApplyError::bad_patch:
        return Failure::bad_patch;
    case ApplyError::read_original:
        return Failure::cannot_read_original;
    case ApplyError::write_new:
        return Failure::cannot_write_new;
    case ApplyError::interrupted:
        return Failure::interrupted;
    }
    return Failure::none;
}

bool is_output(const char* name) {
    FileIdentity output{}, named{};
    return is_ordinary_file(stdout) && identify_file(stdout, output) && identify_name(name, named) &&
           is_same_file(output, named);
}

// Opens `name` for reading and measures it into `input`; the patch file
// under a shared lock, so that a maker writing it is seen before it is
// read.
Failure open_measured(const char* name, MeasuredInput& input, bool is_patch) {
    if (open_input(name, input) != InputFault::none) {
        if (is_patch)
            return Failure::cannot_open_patch;
        return leftover_beside(name) != nullptr ? Failure::original_left_aside : Failure::cannot_open_original;
    }
    if (is_patch && !lock_shared(input.file))
        return Failure::patch_being_written;
    if (measure_input(input) != InputFault::none)
        return is_patch ? Failure::cannot_read_patch : Failure::cannot_read_original;
    return Failure::none;
}

Failure open_patch(ApplyRun& run, const char* name) {
    const Failure failure = open_measured(name, run.patch_input, true);
    run.apply.patch = run.patch_input.file;
    run.apply.patch_length = run.patch_input.size;
    return failure;
}

Failure check_fit(const ApplyRun& run) {
    return fit_of(run.apply.report) == Fit::misfit ? Failure::misfit : Failure::none;
}

// The patch file read and checked against ORIGINAL, then the pass that
// only counts: whether the patch fits, before anything is written.
Failure read_and_count(ApplyRun& run) {
    const Failure failure =
        from(check_patch(run.apply.patch, run.apply.patch_length, run.apply.original_size, run.apply.report));
    return failure != Failure::none ? failure : from(apply_patch(run.apply, nullptr));
}

// Whether `file`, `length` bytes long, passes every check of a patch file
// that needs no original: its length, its count, its run lengths and
// offsets.
bool is_well_formed(std::FILE* file, std::uint64_t length) {
    PatchReport report;
    return check_patch(file, length, max_input_size, report) == ApplyError::none;
}

// Whether the patch passes its checks on ORIGINAL and fits it or is
// applied: a run that cannot go on without that.
bool patch_applies(ApplyRun& run) {
    return read_and_count(run) == Failure::none && fit_of(run.apply.report) != Fit::misfit;
}

// ORIGINAL that is the patch file itself, by any name or link: no patch
// can be made for it, the entries would be read from the file they change,
// and in place the run's own lock on the patch would keep it from locking
// ORIGINAL, as if another run held it. Most often the patch named first.
bool is_patch_as_original(const PatchApply& apply) {
    FileIdentity original_id{}, patch_id{};
    return identify_file(apply.original, original_id) && identify_file(apply.patch, patch_id) &&
           is_same_file(original_id, patch_id);
}

// The patch file named first (`brenvold-apply firmware.cfg firmware.bin`)
// otherwise shows only as NEW existing, and with -f as an offset past the
// end. Said so where it is plain and the run could not go on anyway:
// ORIGINAL passes every check of a patch file, bears the patch file's name
// or the patch file fails those checks, and the patch does not apply to it.
// A patch of no entry is a header alone, which any 15 bytes that end in
// two zero bytes pass: too weak a sign to hide what is wrong with the
// patch file itself.
bool is_wrong_order(ApplyRun& run, const Operands& files) {
    PatchApply& apply = run.apply;
    return is_well_formed(apply.original, apply.original_size) &&
           (same_last_component(files.original, files.patch) ||
            (apply.original_size > header_size && !is_well_formed(apply.patch, apply.patch_length))) &&
           !patch_applies(run);
}

// Whether NEW is ORIGINAL itself, for certain: the run patches it in place
// without -f. A file that only looks like ORIGINAL is another NEW.
bool is_in_place(const PatchApply& apply, const char* modified) {
    FileIdentity original_id{}, modified_id{};
    return identify_file(apply.original, original_id) && identify_name(modified, modified_id) &&
           is_certainly_same_file(original_id, modified_id);
}

// Another run patching the same file in place would replace it with its
// own copy, and one of the two patches would be lost: one run at a time.
// The lock lasts until the replace; a run that gets it only after another
// replaced the file holds the old one, no longer named so.
bool lock_in_place(const PatchApply& apply, const char* original) {
    FileIdentity locked{}, named{};
    return lock_exclusive(apply.original) && identify_file(apply.original, locked) && identify_name(original, named) &&
           is_certainly_same_file(locked, named);
}

// Replacing NEW would change the patch file, or the name it goes by.
bool is_patch_as_new(const PatchApply& apply, const char* modified) {
    FileIdentity patch_id{}, modified_id{};
    return !identify_file(apply.patch, patch_id) ||
           (identify_name(modified, modified_id) && is_same_file(patch_id, modified_id));
}

// NEW is never a file that nobody asked to lose: an ordinary file is
// replaced only when it is ORIGINAL (patching in place) or when asked to;
// anything else is never replaced by a file.
Failure check_new(const char* modified, bool may_replace, NameKind& kind) {
    kind = kind_of_name(modified);
    switch (kind) {
    case NameKind::missing:
        return Failure::none;
    case NameKind::ordinary:
        return may_replace ? Failure::none : Failure::new_exists;
    case NameKind::unknown:
        return Failure::new_unknown;
    default:
        return Failure::new_not_ordinary;
    }
}

}  // namespace

Failure open_inputs(ApplyRun& run, const Operands& files) {
    if (is_output(files.original))
        return Failure::output_is_original;
    if (is_output(files.patch))
        return Failure::output_is_patch;
    Failure failure = open_patch(run, files.patch);
    if (failure == Failure::none)
        failure = open_measured(files.original, run.original_input, false);
    run.apply.original = run.original_input.file;
    run.apply.original_size = run.original_input.size;
    if (failure == Failure::none && is_patch_as_original(run.apply))
        failure = Failure::patch_is_original;
    return failure;
}

Failure check_verdict(ApplyRun& run, const Operands& files) {
    if (is_wrong_order(run, files))
        return Failure::looks_like_patch;
    Failure failure = read_and_count(run);
    if (failure == Failure::none)
        failure = check_unchanged(run);
    return failure == Failure::none ? check_fit(run) : failure;
}

Failure check_before_writing(ApplyRun& run, const Operands& files, bool force, bool& in_place, NameKind& new_kind) {
    in_place = is_in_place(run.apply, files.modified);
    if (in_place && !lock_in_place(run.apply, files.original))
        return Failure::locked_in_place;
    if (is_patch_as_new(run.apply, files.modified))
        return Failure::new_is_patch;
    if (is_replace_name(files.modified))
        return Failure::new_is_replace_name;
    if (!in_place && is_wrong_order(run, files))
        return Failure::looks_like_patch;
    Failure failure = check_new(files.modified, in_place || force, new_kind);
    if (failure == Failure::none)
        failure = read_and_count(run);
    return failure == Failure::none ? check_fit(run) : failure;
}

Failure check_unchanged(const ApplyRun& run) {
    if (!is_unchanged(run.original_input))
        return Failure::original_changed;
    if (!is_unchanged(run.patch_input))
        return Failure::patch_changed;
    return Failure::none;
}

Failure write_temp(ApplyRun& run, const char* modified, bool in_place) {
    PatchApply& apply = run.apply;
    // Where a full disk would take the writes as done and store them
    // nowhere (DOS's disk images), it is told before anything is written.
    if (!has_room_for(modified, apply.original_size))
        return Failure::cannot_write_new;
    run.temp = create_temp_beside(modified);
    if (run.temp == nullptr) {
        switch (temp_fault()) {
        case TempFault::no_directory:
            return Failure::no_new_directory;
        case TempFault::directory_denied:
            return Failure::new_directory_denied;
        case TempFault::other:
            break;
        }
        return leftover_beside(modified) != nullptr ? Failure::leftover : Failure::cannot_create_temp;
    }
    // Where the file system shares or copies the blocks itself, only the
    // entries are written; elsewhere every block is copied here.
    Failure failure = Failure::none;
    if (clone_into(apply.original, apply.original_size, run.temp)) {
        if (fit_of(apply.report) == Fit::fits)
            failure = from(patch_clone(apply, run.temp));
    } else {
        failure = from(apply_patch(apply, run.temp));
    }
    if (failure == Failure::none)
        failure = check_unchanged(run);
    if (failure == Failure::none)
        failure = check_fit(run);
    if (failure != Failure::none)
        return failure;
    if (std::fflush(run.temp) != 0)
        return Failure::cannot_write_new;
    if (!copy_permissions(apply.original, run.temp, in_place))
        return Failure::cannot_copy_permissions;
    std::FILE* const finished = run.temp;
    run.temp = nullptr;
    if (!finish_temp(finished))
        return Failure::cannot_write_new;
    return interrupted() ? Failure::interrupted : Failure::none;
}

Failure replace_new(ApplyRun& run, const char* modified, bool may_replace) {
    const Replaced replaced = replace_with_temp(modified, run.apply.original, may_replace);
    if (replaced == Replaced::exists)
        return Failure::new_exists;
    if (replaced == Replaced::stranded)
        return Failure::replace_stranded;
    if (replaced != Replaced::done && replaced != Replaced::done_old_left)
        return Failure::cannot_replace;
    std::fclose(run.apply.patch);
    return replaced == Replaced::done_old_left ? Failure::old_left : Failure::none;
}

Failure list_patch(ApplyRun& run, const char* patch) {
    if (is_output(patch))
        return Failure::output_is_patch;
#ifndef __MSDOS__
    // One line per entry: in large writes, as some C runtimes write a pipe
    // unbuffered. DOS's runtime has no room for the buffer: each line goes
    // to DOS on its own.
    static char out_buffer[64 * 1024];
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
#endif
    Failure failure = open_patch(run, patch);
    if (failure == Failure::none)
        failure = from(check_patch(run.apply.patch, run.apply.patch_length, max_input_size, run.apply.report));
    if (failure != Failure::none)
        return failure;
    const PatchReport& r = run.apply.report;
    char name[quoted_name_size];
    quote_file_name(r.header, name);
    std::printf("file_name: %s\nrecord_count: %u\nentries: %llu\n", name, static_cast<unsigned>(r.header.record_count),
                static_cast<unsigned long long>(r.entries));
    if (!seek_to(run.apply.patch, header_size))
        return Failure::cannot_read_patch;
    EntryCheck check = start_entry_check(max_input_size);
    PatchRecord record{};
    unsigned char new_byte = 0;
    char line[list_line_size];
    for (std::uint64_t i = 0; i < r.entries; ++i) {
        if (!read_entry(run.apply.patch, record, new_byte))
            return is_unchanged(run.patch_input) ? Failure::cannot_read_patch : Failure::changed_while_listed;
        // It passed these checks when it was read first.
        if (check_entry(check, record) != PatchFault::none)
            return Failure::changed_while_listed;
        list_line(line, static_cast<std::uint32_t>(record.offset), new_byte, nullptr);
        std::fputs(line, stdout);
    }
    if (!is_unchanged(run.patch_input))
        return Failure::changed_while_listed;
    std::fclose(run.apply.patch);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || std::fclose(stdout) != 0)
        return Failure::listing_lost;
    return Failure::none;
}

void abandon(ApplyRun& run) {
    discard_temp(run.temp);
    run.temp = nullptr;
}
