// The test harness's directories, links, locks and runs of programs on a
// POSIX system; see harness.h.
#include "harness.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Every directory a test process makes is inside one of its own, so that
// a run ended by SIGINT, SIGTERM or SIGHUP (a Ctrl-C, a kill of the suite)
// leaves nothing behind; SIGKILL still can. Fixed storage: the handler
// may not allocate.
char process_dir[4096];
pid_t process_dir_owner = 0;  // a forked child that has not yet exec'd is not it

// Removes the process's directory, by a program of its own, as fork, exec
// and waitpid are all that a handler may call for it; then ends the
// process by the signal, as it would have ended.
void remove_process_dir_and_end(int signal_number) {
    const pid_t child = getpid() == process_dir_owner ? fork() : -1;
    if (child == 0) {
        execl("/bin/rm", "rm", "-rf", "--one-file-system", "--", process_dir, static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child > 0)
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void remove_process_dir_if_empty() {
    if (getpid() == process_dir_owner)
        rmdir(process_dir);
}

bool make_process_dir() {
    const std::string pattern = (fs::temp_directory_path() / "brenvold-test-XXXXXX").string();
    if (pattern.size() >= sizeof process_dir)
        return false;
    pattern.copy(process_dir, pattern.size());
    process_dir[pattern.size()] = '\0';
    // Searchable by all, listed by none: a test may give its own directory
    // to the user nobody, who must reach it from here.
    if (mkdtemp(process_dir) == nullptr || chmod(process_dir, 0711) != 0) {
        rmdir(process_dir);
        process_dir[0] = '\0';
        return false;
    }
    process_dir_owner = getpid();
    std::atexit(remove_process_dir_if_empty);
    // A signal the suite was started with ignored stays ignored.
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old_action {};
        if (sigaction(signal_number, nullptr, &old_action) == 0 && old_action.sa_handler == SIG_DFL)
            signal(signal_number, remove_process_dir_and_end);
    }
    return true;
}

}  // namespace

std::string make_temp_dir() {
    if (process_dir[0] == '\0' && !make_process_dir())
        return {};
    std::string pattern = std::string(process_dir) + "/XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

bool make_symlink(const std::string& target, const std::string& link) {
    std::error_code error;
    fs::create_symlink(target, link, error);
    return !error;
}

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

ProgramRun run_program(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
                       std::int64_t file_size_limit, const HostExtras& extras) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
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
    ProgramRun run;
    const passwd* nobody = extras.as_nobody && geteuid() == 0 ? getpwnam("nobody") : nullptr;
    if (extras.as_nobody && nobody == nullptr)
        return run;

    // Pipes, not files: a file size limit must not cut the messages short.
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return run;
    if (extras.output_unread) {
        close(out[0]);
        out[0] = -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        const int output =
            extras.output_file.empty() ? out[1] : open(extras.output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
        if (output < 0 || dup2(output, 1) < 0 || dup2(err[1], 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(127);
        if (out[0] >= 0)
            close(out[0]);
        close(err[0]);
        // The test program's own dispositions are not the program's to inherit.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int signal_number : extras.blocked_signals)
            sigaddset(&blocked, signal_number);
        if (sigprocmask(SIG_BLOCK, &blocked, nullptr) != 0)
            _exit(127);
        for (int signal_number : extras.ignored_signals)
            signal(signal_number, SIG_IGN);
        if (file_size_limit != no_size_limit) {
            const rlimit limit{static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(127);
        }
        if (nobody != nullptr) {
            // The program is opened while still root: nobody may not be
            // able to reach it through its path.
            const int program = open(argv[0], O_RDONLY | O_CLOEXEC);
            if (program < 0 || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
                _exit(127);
            fexecve(program, argv.data(), environment.data());
            _exit(127);
        }
        execve(argv[0], argv.data(), environment.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    run.out = out[0] >= 0 ? drain(out[0]) : std::string();
    run.err = drain(err[0]);
    int wait_status = 0;
    if (child > 0 && waitpid(child, &wait_status, 0) == child && WIFEXITED(wait_status))
        run.status = WEXITSTATUS(wait_status);
    return run;
}

HeldLock::HeldLock(const std::string& path) : handle_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    held_ = handle_ >= 0 && flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0;
}

HeldLock::~HeldLock() {
    if (handle_ >= 0)
        close(static_cast<int>(handle_));
}
