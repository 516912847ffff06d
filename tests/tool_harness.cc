#include "tool_harness.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::string make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "brenvold-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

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

bool file_exists(const std::string& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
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

ToolRun run_tool(const std::string& dir, const std::vector<std::string>& args,
                 std::int64_t file_size_limit) {
    std::vector<std::string> words{BRENVOLD_EXE};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // Pipes, not files: a file size limit must not cut the messages short.
    int out[2], err[2];
    ToolRun run;
    if (pipe(out) != 0 || pipe(err) != 0)
        return run;
    const pid_t child = fork();
    if (child == 0) {
        if (dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(127);
        close(out[0]);
        close(err[0]);
        if (file_size_limit != no_size_limit) {
            // A write past the limit then fails with EFBIG instead of killing.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(127);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    run.out = drain(out[0]);
    run.err = drain(err[0]);
    int wait_status = 0;
    if (child > 0 && waitpid(child, &wait_status, 0) == child && WIFEXITED(wait_status))
        run.status = WEXITSTATUS(wait_status);
    return run;
}

bool running_as_root() {
    return geteuid() == 0;
}
