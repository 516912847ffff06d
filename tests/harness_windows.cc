// The test harness's directories, links, locks and runs of programs on
// Windows; see harness.h.
#include "harness.h"

#include <filesystem>

#include <windows.h>

namespace fs = std::filesystem;

std::string make_temp_dir() {
    // No mkdtemp here: take the first fresh name that can be created.
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error)
        return {};
    static unsigned next = 0;
    const std::string prefix = "brenvold-test-" + std::to_string(GetCurrentProcessId()) + "-";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const fs::path dir = base / (prefix + std::to_string(next++));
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
    if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos)
        return word;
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
    text.append(2 * backslashes, '\\');
    return text + "\"";
}

// What the harness itself could not do, for the test's output: the call
// and the system's error, so that a run that never started says why.
std::string failed(const char* call) {
    const DWORD error = GetLastError();
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, sizeof text,
                   nullptr);
    std::string said = text;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' '))
        said.pop_back();
    return "run_program: " + std::string(call) + " failed, error " + std::to_string(error) + ": " + said + "\n";
}

std::string drain(HANDLE pipe) {
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0)
        text.append(chunk, got);
    CloseHandle(pipe);
    return text;
}

}  // namespace

ProgramRun run_program(const std::string& exe, const std::string& dir, const std::vector<std::string>& args,
                       std::int64_t file_size_limit, const HostExtras& extras) {
    ProgramRun run;
    if (file_size_limit != no_size_limit)
        return run;
    std::string command = quoted(exe);
    for (const std::string& arg : args)
        command += " " + quoted(arg);

    // The raw bytes of both streams, through pipes, so that the test sees
    // the line ends exactly as the program's C runtime wrote them.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    if (!CreatePipe(&out_read, &out_write, &inheritable, 0)) {
        run.err = failed("CreatePipe");
        return run;
    }
    if (!CreatePipe(&err_read, &err_write, &inheritable, 0)) {
        run.err = failed("CreatePipe");
        CloseHandle(out_read);
        CloseHandle(out_write);
        return run;
    }
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    if (!extras.output_file.empty()) {
        CloseHandle(out_write);
        out_write = CreateFileA(extras.output_file.c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out_write == INVALID_HANDLE_VALUE) {
            run.err = failed("CreateFileA");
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
    const BOOL started = CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(),
                                        &startup, &process);
    const std::string not_started = started ? "" : failed("CreateProcessA");
    CloseHandle(out_write);
    CloseHandle(err_write);
    run.out = drain(out_read);
    run.err = drain(err_read);
    if (!started) {
        run.err += not_started;
        return run;
    }
    DWORD code = 0;
    const DWORD waited = WaitForSingleObject(process.hProcess, INFINITE);
    if (waited != WAIT_OBJECT_0)
        run.err += failed(("WaitForSingleObject (" + std::to_string(waited) + ")").c_str());
    else if (!GetExitCodeProcess(process.hProcess, &code))
        run.err += failed("GetExitCodeProcess");
    else
        run.status = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}

HeldLock::HeldLock(const std::string& path)
    : handle_(reinterpret_cast<std::intptr_t>(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                          FILE_ATTRIBUTE_NORMAL, nullptr))) {
    OVERLAPPED from_start{};
    const auto handle = reinterpret_cast<HANDLE>(handle_);
    held_ = handle != INVALID_HANDLE_VALUE &&
            LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &from_start);
}

HeldLock::~HeldLock() {
    const auto handle = reinterpret_cast<HANDLE>(handle_);
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
}
