// The harness's runs of programs when they are DOS programs: each run
// starts DOSBox headless, under timeout, with the case's directory as drive
// C: and the runner's own files (RUN.BAT, the program, OUT.TXT, RC.TXT) on
// drive D:, in a scratch directory that also holds DOSBox's config, HOME
// and log. Standard output is what COMMAND.COM's redirection caught; the
// status comes out through an ERRORLEVEL ladder. DOS cannot redirect
// standard error, so it is never captured here.
//
// Run as root, DOSBox writes read-only files anyway; so it then runs as
// nobody, to whom the case's files are given first.
#include "tool_harness.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

bool tool_runs_in_dosbox() {
    return true;
}

std::string tool_path(const std::string& relative) {
    std::string dos = relative;
    for (char& c : dos)
        if (c == '/')
            c = '\\';
    return dos;
}

std::string tool_absolute_path(const std::string& /*dir*/, const std::string& relative) {
    return "C:\\" + tool_path(relative);
}

namespace {

// A name and extension of at most 8 and 3 characters, none of them one DOS
// refuses in a name.
bool is_8_3(const std::string& part) {
    if (part == "." || part == "..")
        return true;
    const std::size_t dot = part.find('.');
    const std::string name = part.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : part.substr(dot + 1);
    if (name.empty() || name.size() > 8 || extension.size() > 3)
        return false;
    return part.find_first_of(" \"*+,/:;<=>?[\\]|", 0) == std::string::npos &&
           extension.find('.') == std::string::npos;
}

}  // namespace

bool tool_can_name(const std::string& relative) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = relative.find('/', start);
        if (!is_8_3(relative.substr(start, slash - start)))
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

bool is_writable(const std::string& path) {
    // DOSBox runs as the file's owner, and never as root: the owner's
    // write bit is DOS's read-only attribute.
    struct stat status;
    return stat(path.c_str(), &status) == 0 && (status.st_mode & S_IWUSR) != 0;
}

const char* null_device() {
    return "NUL";
}

std::string console_text(const std::string& text) {
    return with_crlf(text);
}

bool can_limit_file_size() {
    return true;
}

// Every run here is made as an ordinary user already: as nobody under root.
bool can_run_as_nobody() {
    return geteuid() == 0 && getpwnam("nobody") != nullptr;
}

namespace {

// A crashed DOS program hangs DOSBox, spinning a core, until this ends it;
// reading two inputs of 2 GiB takes DOSBox about 40 s.
const char* const dosbox_seconds = "300";

const char* const dosbox_config =
    "[sdl]\noutput=surface\nwaitonerror=false\n"
    "[cpu]\ncore=dynamic\ncycles=fixed 1000000\n"
    "[mixer]\nnosound=true\n"
    "[midi]\nmpu401=none\nmididevice=none\n"
    "[sblaster]\nsbtype=none\noplmode=none\n"
    "[gus]\ngus=false\n"
    "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
    "[joystick]\njoysticktype=none\n"
    "[serial]\nserial1=disabled\nserial2=disabled\nserial3=disabled\nserial4=disabled\n"
    "[dos]\nkeyboardlayout=none\n";

bool write_text(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

std::string read_text(const std::string& path) {
    const Bytes bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// The command tail for `args`, or false when DOS cannot carry them as the
// separate words they are: COMMAND.COM splits at blanks and gives < > | %
// their own meanings, and the tail holds at most 126 characters.
bool command_tail(const std::vector<std::string>& args, std::string& tail) {
    tail.clear();
    for (const std::string& arg : args) {
        if (arg.empty() || arg.find_first_of(" \t\"<>|%") != std::string::npos)
            return false;
        for (char c : arg)
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
        tail += " " + arg;
    }
    return tail.size() <= 126;
}

// RUN.BAT: the program with its output caught, then its status written
// out. IF ERRORLEVEL n holds for n or more, so the last true line wins.
std::string batch_file(const std::string& program, const std::string& tail) {
    std::string text = "@echo off\r\nset RC=0\r\nD:\\" + program + tail + " > D:\\OUT.TXT\r\n";
    for (int n = 1; n <= 255; ++n)
        text += "if errorlevel " + std::to_string(n) + " set RC=" + std::to_string(n) + "\r\n";
    return text + "echo %RC%> D:\\RC.TXT\r\n";
}

// Gives `path` and everything under it to `user`, so that DOSBox run as
// that user meets the files as their owner.
bool give_tree(const std::string& path, const passwd& user) {
    if (lchown(path.c_str(), user.pw_uid, user.pw_gid) != 0)
        return false;
    std::error_code error;
    for (fs::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error))
        if (lchown(it->path().c_str(), user.pw_uid, user.pw_gid) != 0)
            return false;
    return !error;
}

}  // namespace

// `dos_program` is a DOS program, copied to drive D: for the run.
ToolRun run_program(const std::string& dos_program, const std::string& dir, const std::vector<std::string>& args,
                    std::int64_t file_size_limit, const RunExtras& extras) {
    ToolRun run;
    // A preloaded seam, a pipe and a redirection into the case's directory
    // mean nothing here; no DOS case asks for them.
    if (!extras.environment.empty() || extras.output_unread || !extras.output_file.empty()) {
        run.err = "a run in DOSBox takes no environment, unread output or output file";
        return run;
    }
    std::string tail;
    if (!command_tail(args, tail)) {
        run.err = "a DOS command line cannot carry these arguments";
        return run;
    }
    const std::string scratch = make_temp_dir();
    if (scratch.empty()) {
        run.err = "no scratch directory for DOSBox";
        return run;
    }
    const std::string drive_d = scratch + "/dos", home = scratch + "/home";
    const std::string config = scratch + "/dosbox.conf", log = scratch + "/dosbox.log";
    const fs::path program = dos_program;
    std::error_code error;
    fs::create_directory(drive_d, error);
    fs::create_directory(home, error);
    fs::copy_file(program, drive_d + "/" + program.filename().string(), error);
    if (error || !write_text(config, dosbox_config) ||
        !write_text(drive_d + "/RUN.BAT", batch_file(program.filename().string(), tail))) {
        run.err = "cannot set up DOSBox's files in " + scratch + " (the DOS program: " + program.string() + ")";
        remove_tree(scratch);
        return run;
    }

    const passwd* user = geteuid() == 0 ? getpwnam("nobody") : nullptr;
    if (geteuid() == 0 && user == nullptr) {
        run.err = "no user nobody to run DOSBox as";
        remove_tree(scratch);
        return run;
    }
    if (user != nullptr && (!give_tree(scratch, *user) || !give_tree(dir, *user))) {
        run.err = "cannot give " + dir + " to nobody";
        remove_tree(scratch);
        return run;
    }

    // Everything the child needs is made before fork: it only calls what
    // is safe there.
    const std::string mount_c = "mount c \"" + dir + "\"", mount_d = "mount d \"" + drive_d + "\"";
    const char* const argv[] = {BRENVOLD_TIMEOUT_COMMAND, "-k", "5", dosbox_seconds, BRENVOLD_DOSBOX_COMMAND,
                                "-conf", config.c_str(), "-c", mount_c.c_str(), "-c", mount_d.c_str(),
                                "-c", "c:", "-c", "call D:\\RUN.BAT", "-c", "exit", nullptr};
    const std::string home_variable = "HOME=" + home;
    const char* const envp[] = {home_variable.c_str(), "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", nullptr};
    const pid_t child = fork();
    if (child == 0) {
        const int input = open("/dev/null", O_RDONLY);
        const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (input < 0 || output < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(output, 2) < 0)
            _exit(127);
        if (file_size_limit != no_size_limit) {
            // A write past the limit then fails with EFBIG instead of killing.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(127);
        }
        if (user != nullptr &&
            (setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0))
            _exit(127);
        execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
        _exit(127);
    }
    int wait_status = 0;
    const bool ended = child > 0 && waitpid(child, &wait_status, 0) == child;

    run.out = read_text(drive_d + "/OUT.TXT");
    const std::string status_text = read_text(drive_d + "/RC.TXT");
    char* end = nullptr;
    const long status = std::strtol(status_text.c_str(), &end, 10);
    if (ended && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0 && end != status_text.c_str() &&
        std::string(end) == "\r\n") {
        run.status = static_cast<int>(status);
    } else {
        run.err = "DOSBox gave no exit status (timeout's status " +
                  std::to_string(WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1) + "); its log:\n" +
                  read_text(log);
    }
    remove_tree(scratch);
    return run;
}
