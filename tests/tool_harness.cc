/*
 * Runs a built program and hands back its exit status and raw output as a ToolRun, next to the
 * file helpers, temporary directories and lock that tests set up around such a run. Nearly
 * everything that depends on the system has one body for Windows and one for POSIX, chosen at
 * compile time. Both versions of run_program take the same path: turn down what the platform
 * cannot give, make pipes, start the child, close the parent's write ends, drain both pipes, then
 * wait. The status starts at -1 and is set only once the child has ended with an exit code, so an
 * early return reads as a failed run.
 */
#include "tool_harness.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX has a program declare this itself; run_program copies its entries into the child's
// environment.
extern char** environ;
#endif

namespace fs = std::filesystem;

// Errors are dropped, so a path that is already gone is no failure. Only the top directory gets
// its permissions back, not those below it.
void remove_tree(const std::string& path) {
    std::error_code ignored;
    // A test may leave a read-only directory behind; make it removable.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path, ignored);
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Looks at the link itself, not its target, so a dangling symbolic link still counts as existing.
bool file_exists(const std::string& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// A CR already in the text is kept: "a\r\n" becomes "a\r\r\n", just as a text stream on Windows
// would write it.
std::string with_crlf(const std::string& text) {
    std::string crlf;
    for (char c : text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    return crlf;
}

#if !defined(BRENVOLD_DOSBOX)

// Append mode leaves the contents alone, where "wb" would empty the file. A missing file is
// created by the attempt.
bool is_writable(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr)
        return false;
    std::fclose(file);
    return true;
}

bool tool_runs_in_dosbox() {
    return false;
}

std::string tool_path(const std::string& relative) {
    return relative;
}

std::string tool_absolute_path(const std::string& dir, const std::string& relative) {
    return dir + "/" + relative;
}

bool tool_can_name(const std::string&) {
    return true;
}

#endif

#if defined(_WIN32)

std::string make_temp_dir() {
    // No mkdtemp here: take the first fresh name that can be created.
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error)
        return {};
    // Kept across calls, so a name is not tried twice in one process; the process id in the prefix
    // keeps test programs running side by side apart.
    static unsigned next = 0;
    const std::string prefix = "brenvold-test-" + std::to_string(GetCurrentProcessId()) + "-";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const fs::path dir = base / (prefix + std::to_string(next++));
        // False with no error when the directory already exists, for instance left by an earlier
        // process with the same id; the loop then tries the next number.
        if (fs::create_directory(dir, error))
            return dir.string();
    }
    return {};
}

bool make_symlink(const std::string& target, const std::string& link) {
    // The flag lets Windows 10 in developer mode make links without the
    // privilege. Wine reports success but makes nothing, hence the check.
    constexpr DWORD allow_unprivileged_create = 0x2;
    return CreateSymbolicLinkA(link.c_str(), target.c_str(), allow_unprivileged_create) &&
           GetFileAttributesA(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}

const char* null_device() {
    return "NUL";
}

std::string console_text(const std::string& text) {
    return with_crlf(text);
}

bool can_limit_file_size() {
    return false;
}

bool can_run_as_nobody() {
    return false;
}

namespace {

// Quotes `word` so that the C runtime's command-line parsing gives it to
// the child unchanged.
std::string quoted(const std::string& word) {
    // Backslashes alone need no quotes: C:\dir passes as it is. An empty word does need them, or
    // it would vanish from the command line.
    if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos)
        return word;
    // Backslashes are held back until the next character shows what they mean. In a\"b one is
    // pending at the quote, so 2 * 1 + 1 = 3 are written before it, which the child reads as one
    // backslash and a literal quote.
    std::string text = "\"";
    std::size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as such only before a quote.
        text.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    // The closing quote follows, so trailing backslashes are doubled: "a b\" is passed with two at
    // its end, or the last one would escape that quote.
    text.append(2 * backslashes, '\\');
    return text + "\"";
}

std::string drain(HANDLE pipe) {
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    // ReadFile fails once the last write handle is closed, which is the normal end here. The
    // parent must therefore have closed its own copy first.
    while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0)
        text.append(chunk, got);
    CloseHandle(pipe);
    return text;
}

}  // namespace

ToolRun run_program(const std::string& exe, const std::string& dir, const std::vector<std::string>& args,
                    std::int64_t file_size_limit, const RunExtras& extras) {
    ToolRun run;
    // Refused before anything is created, leaving the status at -1.
    if (file_size_limit != no_size_limit || !extras.environment.empty() || extras.output_unread ||
        extras.as_nobody)
        return run;
    std::string command = quoted(exe);
    for (const std::string& arg : args)
        command += " " + quoted(arg);

    // The raw bytes of both streams, through pipes, so that the test sees
    // the line ends exactly as the tool's C runtime wrote them.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    if (!CreatePipe(&out_read, &out_write, &inheritable, 0))
        return run;
    if (!CreatePipe(&err_read, &err_write, &inheritable, 0)) {
        CloseHandle(out_read);
        CloseHandle(out_write);
        return run;
    }
    // Only the write ends are for the child; the read ends were made inheritable along with them
    // and are taken back here.
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    if (!extras.output_file.empty()) {
        // The pipe then has no writer left, so draining it later gives an empty string at once.
        CloseHandle(out_write);
        // With append access alone, each write lands at the end of the file, as `>>` needs.
        out_write = CreateFileA(extras.output_file.c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out_write == INVALID_HANDLE_VALUE) {
            CloseHandle(out_read);
            CloseHandle(err_read);
            CloseHandle(err_write);
            return run;
        }
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        dir.c_str(), &startup, &process);
    // Closed whether or not the child started: while the parent holds a write end, drain would
    // never see the end of the output.
    CloseHandle(out_write);
    CloseHandle(err_write);
    run.out = drain(out_read);
    run.err = drain(err_read);
    if (!started)
        return run;
    DWORD code = 0;
    // The code is unsigned, so a crash shows up as a negative status: 0xC0000005 becomes
    // -1073741819.
    if (WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(process.hProcess, &code))
        run.status = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}

HeldLock::HeldLock(const std::string& path)
    : handle_(reinterpret_cast<std::intptr_t>(
          CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))) {
    // Offset zero with the largest length covers the whole file. The call does not wait: if
    // another holder has the lock, held_ is false.
    OVERLAPPED from_start{};
    const auto handle = reinterpret_cast<HANDLE>(handle_);
    held_ = handle != INVALID_HANDLE_VALUE &&
            LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                       &from_start);
}

HeldLock::~HeldLock() {
    const auto handle = reinterpret_cast<HANDLE>(handle_);
    // Closing the handle also gives up the lock.
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
}

#else

std::string make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "brenvold-test-XXXXXX").string();
    // Fills in the X's in place, so the pattern becomes the name. The directory is open to its
    // owner only; a test that runs the tool as nobody must widen its mode first.
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

bool make_symlink(const std::string& target, const std::string& link) {
    std::error_code error;
    fs::create_symlink(target, link, error);
    return !error;
}

#if !defined(BRENVOLD_DOSBOX)

const char* null_device() {
    return "/dev/null";
}

std::string console_text(const std::string& text) {
    return text;
}

bool can_limit_file_size() {
    return true;
}

bool can_run_as_nobody() {
    // The same conditions that run_program checks before it accepts as_nobody.
    return geteuid() == 0 && getpwnam("nobody") != nullptr;
}

namespace {

std::string drain(int fd) {
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(got));
    close(fd);
    return text;
}

}  // namespace

ToolRun run_program(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
                    std::int64_t file_size_limit, const RunExtras& extras) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into `words`, which must not grow or change from here until the child
    // has been started.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // The environment is made here: after a fork, a threaded test program
    // may only make plain system calls.
    std::vector<std::string> variables = extras.environment;
    std::vector<char*> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        environment.push_back(*variable);
    for (std::string& variable : variables)
        environment.push_back(variable.data());
    environment.push_back(nullptr);
    ToolRun run;
    // Looked up before the fork, since getpwnam is not a call the child may safely make. It stays
    // null unless this process is root, and the run is then refused.
    const passwd* nobody = extras.as_nobody && geteuid() == 0 ? getpwnam("nobody") : nullptr;
    if (extras.as_nobody && nobody == nullptr)
        return run;

    // Pipes, not files: a file size limit must not cut the messages short.
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return run;
    if (extras.output_unread) {
        // Closed before the fork, so that no process holds a read end and the tool's first write
        // to standard output meets a broken pipe. The -1 tells the later steps that there is
        // nothing to close or drain.
        close(out[0]);
        out[0] = -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        // Opened before the chdir below, so a relative name is taken from the test program's
        // directory, not from `dir`, and before any change of user.
        const int output = extras.output_file.empty()
                               ? out[1]
                               : open(extras.output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
        if (output < 0 || dup2(output, 1) < 0 || dup2(err[1], 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(127);
        if (out[0] >= 0)
            close(out[0]);
        close(err[0]);
        // The test program's own dispositions are not the tool's to inherit.
        signal(SIGPIPE, SIG_DFL);
        // An ignored signal stays ignored across exec. At its default, a write past the limit
        // kills the tool unless the tool deals with the signal itself.
        signal(SIGXFSZ, SIG_DFL);
        if (file_size_limit != no_size_limit) {
            const rlimit limit{static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(127);
        }
        if (nobody != nullptr) {
            // The program is opened while still root: nobody may not be
            // able to reach it through its path.
            const int program = open(argv[0], O_RDONLY | O_CLOEXEC);
            // The user id goes last: once it is nobody's, the process may no longer change its
            // groups.
            if (program < 0 || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
                setuid(nobody->pw_uid) != 0)
                _exit(127);
            fexecve(program, argv.data(), environment.data());
            _exit(127);
        }
        execve(argv[0], argv.data(), environment.data());
        // Reached only when exec fails. The test then sees status 127, as from a shell that cannot
        // find a command.
        _exit(127);
    }
    // Without this the parent would itself keep the pipes open and drain would wait forever. After
    // a failed fork no writer is left, so both drains end at once.
    close(out[1]);
    close(err[1]);
    run.out = out[0] >= 0 ? drain(out[0]) : std::string();
    run.err = drain(err[0]);
    int wait_status = 0;
    // A child killed by a signal has no exit code and leaves the status at -1.
    if (child > 0 && waitpid(child, &wait_status, 0) == child && WIFEXITED(wait_status))
        run.status = WEXITSTATUS(wait_status);
    return run;
}

#endif  // !BRENVOLD_DOSBOX

// An flock lock lasts while any copy of the descriptor is open; close-on-exec keeps a tool started
// meanwhile from carrying one along.
HeldLock::HeldLock(const std::string& path) : handle_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    // Does not wait: when another open of the file holds the lock, held_ is false at once.
    held_ = handle_ >= 0 && flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0;
}

HeldLock::~HeldLock() {
    if (handle_ >= 0)
        close(static_cast<int>(handle_));
}

#endif

ToolRun run_tool(const std::string& dir, const std::vector<std::string>& args, std::int64_t file_size_limit,
                 const RunExtras& extras) {
    return run_program(BRENVOLD_EXE, dir, args, file_size_limit, extras);
}
