// The maker and the applier as the end-to-end tests reach them when they
// are the DOS programs: each run is one of dos/dosbox_run.sh, which starts
// DOSBox headless with the case's directory as drive C: and gives back the
// program's standard output and ERRORLEVEL; see harness.h. COMMAND.COM
// cannot redirect standard error: each program runs under the DOS build's
// ERR2FILE.EXE, which writes it to a file that the runner gives back.
//
// Run as root, DOSBox writes read-only files anyway; so it then runs as
// nobody, to whom the case's files are given first.
#include "harness.h"

#include <cstdlib>
#include <filesystem>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

bool maker_runs_in_dosbox() {
    return true;
}

std::string dos_disk() {
    const char* disk = std::getenv("BRENVOLD_DOS_DISK");
    return disk == nullptr ? "" : disk;
}

// As dos/dosbox_run.sh makes the images: a 1.44 MB floppy of 512-byte
// clusters, a 20 MB FAT16 partition of 2,048-byte ones.
std::int64_t dos_cluster_size() {
    return dos_disk() == "fat16" ? 2048 : 512;
}

std::string maker_path(const std::string& relative) {
    std::string dos = relative;
    for (char& c : dos)
        if (c == '/')
            c = '\\';
    return dos;
}

std::string maker_absolute_path(const std::string& /*dir*/, const std::string& relative) {
    return "C:\\" + maker_path(relative);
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
    return part.find_first_of(" \"*+,/:;<=>?[\\]|", 0) == std::string::npos && extension.find('.') == std::string::npos;
}

}  // namespace

bool maker_can_name(const std::string& relative) {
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

const char* maker_null_device() {
    return "NUL";
}

std::string maker_console_text(const std::string& text) {
    return with_crlf(text);
}

bool maker_may_write(const std::string& path) {
    // DOSBox runs as the file's owner, and never as root: the owner's
    // write bit is DOS's read-only attribute.
    struct stat status;
    return stat(path.c_str(), &status) == 0 && (status.st_mode & S_IWUSR) != 0;
}

bool maker_keeps_permissions() {
    return false;
}

namespace {

// Whether DOS can carry `args` as the separate words they are: COMMAND.COM
// splits at blanks and gives < > | % their own meanings, and the command
// tail holds at most 126 characters, ERR2FILE's "D:\ERR.TXT D:\PROGRAM"
// among them.
bool fits_command_line(const std::vector<std::string>& args, const std::string& program) {
    std::size_t tail = std::string(" D:\\ERR.TXT D:\\").size() + fs::path(program).filename().string().size();
    for (const std::string& arg : args) {
        if (arg.empty() || arg.find_first_of(" \t\"<>|%") != std::string::npos)
            return false;
        for (char c : arg)
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
        tail += 1 + arg.size();
    }
    return tail <= 126;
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

namespace {

// An output file must be in the case's directory, which DOS sees as C:.
ProgramRun run_in_dosbox(const char* program, const char* seamed, const std::string& dir,
                         const std::vector<std::string>& args, std::int64_t file_size_limit, const RunExtras& extras) {
    ProgramRun run;
    const std::string output =
        extras.output_file.empty() ? "" : fs::path(extras.output_file).lexically_relative(dir).generic_string();
    if (output.rfind("..", 0) == 0) {
        run.err = "a run in DOSBox takes no output file beyond its drive C:";
        return run;
    }
    if (!fits_command_line(args, program)) {
        run.err = "a DOS command line cannot carry these arguments";
        return run;
    }
    std::vector<std::string> words{BRENVOLD_DOSBOX_RUN};
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        if (nobody == nullptr || !give_tree(dir, *nobody)) {
            run.err = "cannot give " + dir + " to the user nobody to run DOSBox as";
            return run;
        }
        words.insert(words.end(), {"--user", "nobody"});
    }
    if (file_size_limit != no_size_limit)
        words.insert(words.end(), {"--file-size-limit", std::to_string(file_size_limit)});
    for (const std::string& drive : extras.dos_drives)
        words.insert(words.end(), {"--mount", drive});
    if (!output.empty())
        words.insert(words.end(), {"--append-output", output});
    if (!extras.output_drive.empty())
        words.insert(words.end(), {"--output-drive", extras.output_drive});
    if (extras.output_emptied)
        words.push_back("--empty-output");
    if (!extras.dos_seam.empty())
        words.insert(words.end(), {"--set", "BRSEAM=" + extras.dos_seam});
    words.insert(words.end(), {"--error-helper", BRENVOLD_ERROR_HELPER});
    if (!dos_disk().empty())
        words.insert(words.end(), {"--disk", dos_disk()});
    if (extras.dos_free >= 0)
        words.insert(words.end(), {"--free", std::to_string(extras.dos_free)});
    words.push_back(extras.dos_seam.empty() ? program : seamed);
    words.insert(words.end(), args.begin(), args.end());
    run = run_program(BRENVOLD_BASH, dir, words);
    // The program's standard error, or the runner's word that DOSBox gave
    // no status.
    if (run.err.rfind("dosbox_run.sh: ", 0) == 0)
        run.status = -1;
    return run;
}

}  // namespace

ProgramRun run_maker(const std::string& dir, const std::vector<std::string>& args, std::int64_t file_size_limit,
                     const RunExtras& extras) {
    return run_in_dosbox(BRENVOLD_EXE, BRENVOLD_SEAM_EXE, dir, args, file_size_limit, extras);
}

ProgramRun run_applier(const std::string& dir, const std::vector<std::string>& args, std::int64_t file_size_limit,
                       const RunExtras& extras) {
    return run_in_dosbox(BRENVOLD_APPLY_EXE, BRENVOLD_APPLY_SEAM_EXE, dir, args, file_size_limit, extras);
}

ProgramRun run_dos_batch(const std::string& dir, const std::string& batch) {
    return run_in_dosbox(batch.c_str(), batch.c_str(), dir, {}, no_size_limit, RunExtras{});
}
