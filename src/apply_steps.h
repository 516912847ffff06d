// The applier's steps, in the order its modes take them. Each returns what
// went wrong, and leaves saying it, and ending the run, to the driver
// (brenvold_apply.cc): a step only reads, checks and writes files.
#ifndef BRENVOLD_APPLY_STEPS_H
#define BRENVOLD_APPLY_STEPS_H

#include <cstdio>

#include "file_identity.h"
#include "measured_input.h"
#include "patch_apply.h"

enum class Failure : unsigned char {
    none,
    original_wildcard,  // a name with * or ?, on DOS and Windows
    new_wildcard,
    patch_wildcard,
    output_is_original,  // standard output is ORIGINAL: the messages would change it
    output_is_patch,
    listing_lost,  // standard output did not take the listing
    help_lost,
    version_lost,
    cannot_open_patch,
    patch_being_written,  // a maker holds its lock
    cannot_read_patch,
    cannot_open_original,
    original_left_aside,  // ORIGINAL is missing, an earlier run's file beside it (DOS)
    cannot_read_original,
    bad_patch,  // the report says how
    original_changed,
    patch_changed,
    changed_while_listed,
    misfit,
    patch_is_original,
    looks_like_patch,  // ORIGINAL, as if the operands were in the wrong order
    locked_in_place,   // another run patches ORIGINAL in place
    new_is_patch,
    new_is_replace_name,  // one of the names the replace keeps for its own files (DOS)
    new_unknown,
    new_not_ordinary,
    new_exists,
    cannot_create_temp,
    leftover,              // an earlier run's file beside NEW (DOS)
    no_new_directory,      // NEW's directory does not exist
    new_directory_denied,  // NEW's directory may not be written in
    cannot_write_new,
    cannot_copy_permissions,
    interrupted,
    cannot_replace,
    replace_stranded,  // the old NEW and the new one left aside, on DOS
    // Not a failure: NEW is written, but the old NEW is left beside it
    // (DOS), under the name leftover_beside gives.
    old_left,
};

// A run's files and what was found out about them. Large (the pass's
// block): keep it in static storage.
struct ApplyRun {
    PatchApply apply;
    // As measured at the start; the end of the pass checks that neither
    // changed while it was read.
    MeasuredInput patch_input, original_input;
    // The temporary file NEW is being written to, until it is finished.
    std::FILE* temp;
};

// The operands; null where the mode has none.
struct Operands {
    const char* original;
    const char* modified;  // NEW
    const char* patch;
};

// First in each mode that reads ORIGINAL: messages appended to ORIGINAL
// or the patch file would change a file that is only ever read, so both
// are refused as standard output before anything is opened; then both are
// opened and measured, the patch file under a shared lock, and ORIGINAL
// that is the patch file is refused.
Failure open_inputs(ApplyRun& run, const Operands& files);

// --check, after open_inputs: the patch read, checked and counted against
// ORIGINAL, which did not change meanwhile, and not a misfit.
Failure check_verdict(ApplyRun& run, const Operands& files);

// Applying, after open_inputs: everything before anything is written.
// `in_place` when NEW is ORIGINAL itself; ORIGINAL is then locked. An
// ordinary NEW is replaced only in place or with `force`; `new_kind` says
// what a NEW that is no ordinary file is. Then the patch is read and
// counted, and must fit or be applied.
Failure check_before_writing(ApplyRun& run, const Operands& files, bool force, bool& in_place, NameKind& new_kind);

// After the pass: what it read is what was there at the start.
Failure check_unchanged(const ApplyRun& run);

// The patched file written into a temporary file beside NEW, checked as
// above, finished on the disk and given ORIGINAL's permissions (and owner,
// `in_place`).
Failure write_temp(ApplyRun& run, const char* modified, bool in_place);

// The finished temporary file put in NEW's place; a NEW that appeared
// since check_before_writing is replaced only as it would have been then.
// Then the patch file is closed.
Failure replace_new(ApplyRun& run, const char* modified, bool may_replace);

// --list: the header and one line per entry (listing.h) on standard
// output; every entry is checked again as it is printed, the file's
// stamps at the end, and every write to standard output, its flush and
// its close.
Failure list_patch(ApplyRun& run, const char* patch);

// After a failure: the temporary file, if any, removed.
void abandon(ApplyRun& run);

#endif
