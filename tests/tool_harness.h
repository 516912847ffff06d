// Test helpers: fresh directories, whole-file reads and writes, and a run
// of a built program (brenvold, brenvold-apply) with its output captured.
// Whatever differs between POSIX systems and Windows is kept in
// tool_harness.cc; built with BRENVOLD_DOSBOX, the runs are of DOS
// programs in DOSBox, from tool_harness_dosbox.cc.
#ifndef BRENVOLD_TOOL_HARNESS_H
#define BRENVOLD_TOOL_HARNESS_H

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

std::string make_temp_dir();
void remove_tree(const std::string& path);

void write_file(const std::string& path, const Bytes& bytes);
// Empty when the file is missing; see file_exists.
Bytes read_file(const std::string& path);
bool file_exists(const std::string& path);
// Whether this process may open `path` for writing: a read-only mode
// does not stop root, nor wine run by root. Against DOSBox, which runs as
// the file's owner and never as root: whether that owner may.
bool is_writable(const std::string& path);
// False when symbolic links cannot be made here (on Windows they need a
// privilege or developer mode; wine has none).
bool make_symlink(const std::string& target, const std::string& link);

// Whether the tool under test is the DOS program, which DOSBox runs with
// the case's directory as drive C:.
bool tool_runs_in_dosbox();
// A path relative to the case's directory as the tool is given it: with
// backslashes on DOS.
std::string tool_path(const std::string& relative);
// The absolute name by which the tool reaches `relative` in `dir`.
std::string tool_absolute_path(const std::string& dir, const std::string& relative);
// Whether the tool can reach `relative` by that name: DOS cuts any name
// beyond 8.3 and then finds another file or none.
bool tool_can_name(const std::string& relative);

// "/dev/null", or "NUL" on Windows and DOS.
const char* null_device();

// What standard output carries for `text`: it is a text stream, so on
// Windows and DOS every "\n" arrives as CR LF.
std::string console_text(const std::string& text);
// `text` with every "\n" as CR LF.
std::string with_crlf(const std::string& text);

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

constexpr std::int64_t no_size_limit = -1;

// Whether run_tool can impose a file size limit; Windows has no such
// per-process limit, and a run asked for one there fails with status -1.
bool can_limit_file_size();

// What else a run may be given, for the few tests that need it.
struct RunExtras {
    // "NAME=value", added to the tool's environment (POSIX only).
    std::vector<std::string> environment;
    // Standard output appended to this file instead of captured, as `>>`
    // would; empty: captured.
    std::string output_file;
    // Standard output a pipe whose reader has gone (POSIX only).
    bool output_unread = false;
    // Run as the unprivileged user nobody, whom file modes stop where they
    // do not stop root; see can_run_as_nobody. Nobody must be able to
    // search `dir` and read the inputs there.
    bool as_nobody = false;
};

// Whether a run can be made as nobody: only by a POSIX process run by root.
bool can_run_as_nobody();

// Runs `program` with `args` in directory `dir`, with SIGPIPE and SIGXFSZ
// at their defaults, as a shell starts it. With a size limit, it cannot
// make any file longer than that many bytes, as on a full disk. Where the
// platform cannot give the run what is asked, it fails with status -1.
ToolRun run_program(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
                    std::int64_t file_size_limit = no_size_limit, const RunExtras& extras = RunExtras{});

// The same for brenvold.
ToolRun run_tool(const std::string& dir, const std::vector<std::string>& args,
                 std::int64_t file_size_limit = no_size_limit, const RunExtras& extras = RunExtras{});

// Holds the lock that a run of brenvold takes on its patch file, on the
// file at `path`, as another run would, for as long as it lives.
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

#endif
