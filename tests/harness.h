// Test helpers: fresh directories, whole-file reads and writes, and runs of
// the built programs (brenvold, the maker; brenvold-apply, the applier) with
// their output captured.
//
// Three parts, each defined by the file named with it and chosen by
// tests/CMakeLists.txt: what is the same everywhere (harness.cc); the host's
// directories, links, locks and processes (harness_posix.cc or
// harness_windows.cc); and the maker as the end-to-end tests reach it, a
// program of the host (harness_native.cc) or the DOS program in DOSBox
// (harness_dosbox.cc).
#ifndef BRENVOLD_HARNESS_H
#define BRENVOLD_HARNESS_H

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

constexpr std::int64_t no_size_limit = -1;

// What else a run of a host's program (run_program) may be given, for the
// few tests that need it: only what the host can give a run, so that a
// test cannot ask for what it would not get.
struct HostExtras {
    // Standard output appended to this file instead of captured, as `>>`
    // would; empty: captured.
    std::string output_file;
#if !defined(_WIN32)
    // "NAME=value", added to the program's environment.
    std::vector<std::string> environment;
    // Standard output a pipe whose reader has gone.
    bool output_unread = false;
    // Signals blocked, and signals ignored, as the parent of the run would
    // leave them.
    std::vector<int> blocked_signals;
    std::vector<int> ignored_signals;
    // Run as the unprivileged user nobody, whom file modes stop where they
    // do not stop root; see can_run_as_nobody. Nobody must be able to
    // search `dir` and read the inputs there.
    bool as_nobody = false;
#endif
};

// Defined where the programs under test are the host's own POSIX programs,
// which alone take an environment (the read seam), unread output, signals
// and a user to run as: for the tests that give a run those.
#if !defined(_WIN32) && !defined(BRENVOLD_DOSBOX)
#define BRENVOLD_POSIX_PROGRAMS 1
#endif

// What a run of the maker or the applier (run_maker, run_applier) may be
// given: what the host gives any of its programs, or, for the DOS programs,
// what a run in DOSBox can take.
#if defined(BRENVOLD_DOSBOX)
struct RunExtras {
    // Standard output appended to this file, in the case's directory, as
    // `>>` would; empty: captured.
    std::string output_file;
    // "S=SUB": the case's directory's SUB (or "." for itself) is drive S:
    // too, as DOSBox's SUBST makes it.
    std::vector<std::string> dos_drives;
    // The drive through which output_file is named, "S" for one of
    // dos_drives that is "S=."; and `>` in place of `>>`, the file emptied
    // by the shell before the run.
    std::string output_drive;
    bool output_emptied = false;
    // "FF:N:A": the test build of the DOS program runs in place of the
    // shipped one, its seam (dos/seam.cc) meeting the N-th call of INT 21h
    // function FFh with action A.
    std::string dos_seam;
    // On a disk image (dos_disk): the bytes free on it when the program
    // starts, a whole number of its clusters; -1: as the files leave it.
    std::int64_t dos_free = -1;
};

// The disk image that drive C: is in this run of the suite, "fat12" or
// "fat16", as BRENVOLD_DOS_DISK says; empty: the case's directory itself,
// mounted as a folder.
std::string dos_disk();
// The size of a cluster on that image.
std::int64_t dos_cluster_size();
#else
using RunExtras = HostExtras;
#endif

// --- The same everywhere (harness.cc) ---

void remove_tree(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);
// Empty when the file is missing; see file_exists.
Bytes read_file(const std::string& path);
bool file_exists(const std::string& path);
// Moves the file's modification time an hour back, far from now, so that a
// rewrite within the same tick of the file system's clock still shows.
void backdate(const std::string& path);

// `text` with every "\n" as CR LF.
std::string with_crlf(const std::string& text);
// The lines either program prints for an error.
std::string error_line(const std::string& message);

// Whether a test that cannot set up what it needs here (a loop image,
// fusefat, the user nobody, a mount namespace) fails rather than skips: in
// CI (CI=true), where all of it is to be there, a skip would hide a test
// that never ran. See SKIP_OR_FAIL_IN_CI in skip_or_fail.h.
bool setup_required();

// What a test, or a row of a table of cases, needs of where it runs, beyond
// what every build gives.
enum class Need {
    nothing,
    // A host's hard link seen as the one file it is: DOS sees two files.
    hard_links,
    // Symbolic links made here and followed as the host follows them: DOS
    // sees only the file one leads to.
    symbolic_links,
    // The DOS program, which alone reads a name in its DOS forms.
    dos_names,
    // Sizes past 32 bits, which DOS cannot show.
    sizes_past_32_bits,
    // The read seam; see read_seam.
    read_seam,
    // A file size limit to stand in for a full disk; see run_program.
    size_limit,
    // A limit of a few bytes, which leaves DOSBox no room for its own files.
    size_limit_of_a_few_bytes,
};

// Why `need` is not met here, for the skip; empty when it is met.
std::string unmet(Need need);

// The ways of naming one file of the case's directory, `file`, by another
// name, that both suites try wherever a run must tell that two names are
// one file. `name` is relative to the directory, "@/" standing for the
// directory's absolute name; the link, where there is one, is LINK, made
// of `file` before the run; `subst` (DOSBox) has the directory be drive
// S: too.
enum class LinkKind { none, hard, symbolic };
struct OtherName {
    std::string how;
    Need needs;
    std::string name;
    LinkKind link;
    bool subst;
};
std::vector<OtherName> other_names(const std::string& file);
// Makes the link that `way` names `file` through, if any; false when it
// cannot.
bool make_other_name(const std::string& dir, const std::string& file, const OtherName& way);

// Whether the read seam (tests/read_shim.cc) is there to preload into the
// host's programs.
bool has_read_seam();
#if !defined(_WIN32)
// The read seam, preloaded into a program: `action` on the `read`-th read
// of the input `file` that covers byte `at`; a rewrite inverts the byte at
// `write_at` instead, when one is given. No environment where there is no
// seam.
HostExtras read_seam(const std::string& file, std::size_t at, int read, const std::string& action,
                     std::int64_t write_at = -1);
#endif

// --- The host (harness_posix.cc, harness_windows.cc) ---

std::string make_temp_dir();
// False when symbolic links cannot be made here (on Windows they need a
// privilege or developer mode; wine has none).
bool make_symlink(const std::string& target, const std::string& link);
// "/dev/null", or "NUL" on Windows.
const char* null_device();
// What a program's standard output carries for `text`: it is a text stream,
// so on Windows every "\n" arrives as CR LF.
std::string console_text(const std::string& text);

// Whether run_program can impose a file size limit; Windows has no such
// per-process limit, and a run asked for one there fails with status -1.
bool can_limit_file_size();
// Whether a run can be made as nobody: only by a POSIX process run by root.
bool can_run_as_nobody();

// Runs `program` with `args` in directory `dir`, with SIGPIPE and SIGXFSZ
// at their defaults, as a shell starts it. With a size limit, it cannot
// make any file longer than that many bytes, as on a full disk. A limit
// where there is none (can_limit_file_size), or a run as nobody where
// there is no such run (can_run_as_nobody), fails with status -1.
ProgramRun run_program(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
                       std::int64_t file_size_limit = no_size_limit, const HostExtras& extras = HostExtras{});

// Holds the lock that a run of either program takes on its patch file, on
// the file at `path`, as another run would, for as long as it lives.
class HeldLock {
public:
    explicit HeldLock(const std::string& path);
    ~HeldLock();
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool held() const { return held_; }

private:
    std::intptr_t handle_;
    bool held_ = false;
};

// --- The maker (harness_native.cc, harness_dosbox.cc) ---

// Whether the maker is the DOS program, which DOSBox runs with the case's
// directory as drive C:.
bool maker_runs_in_dosbox();
// A path relative to the case's directory as the maker is given it: with
// backslashes on DOS.
std::string maker_path(const std::string& relative);
// The absolute name by which the maker reaches `relative` in `dir`.
std::string maker_absolute_path(const std::string& dir, const std::string& relative);
// Whether the maker can reach `relative` by that name: DOS cuts any name
// beyond 8.3 and then finds another file or none.
bool maker_can_name(const std::string& relative);
// The maker's name for the null device, and what its standard output
// carries for `text`.
const char* maker_null_device();
std::string maker_console_text(const std::string& text);
// Whether a run of the maker may open `path` for writing: a read-only mode
// does not stop root, nor wine run by root. DOSBox runs as the file's owner
// and never as root: whether that owner may.
bool maker_may_write(const std::string& path);
// Whether a file the programs write keeps the host's permission bits of
// its model: DOS keeps only the read-only attribute.
bool maker_keeps_permissions();

// run_program for the maker, and for the applier where the suite has one
// (BRENVOLD_APPLY_EXE); the applier runs where the maker does, and the
// maker_ queries above hold for both. In DOSBox, every run is made as
// nobody under root, and standard error is captured by a DOS program that
// runs the one under test with it in a file (dos/err2file.cc).
ProgramRun run_maker(const std::string& dir, const std::vector<std::string>& args,
                     std::int64_t file_size_limit = no_size_limit, const RunExtras& extras = RunExtras{});
ProgramRun run_applier(const std::string& dir, const std::vector<std::string>& args,
                       std::int64_t file_size_limit = no_size_limit, const RunExtras& extras = RunExtras{});

#if defined(BRENVOLD_DOSBOX)
// Runs the DOS batch file `batch` (a host path, its name 8.3 and ending in
// .BAT) in DOSBox as the programs are run, with `dir` as C:. Its output is
// that of every command in it; its status is 0 whenever DOSBox ran it.
ProgramRun run_dos_batch(const std::string& dir, const std::string& batch);
#endif

#endif
