// The maker and the applier as the end-to-end tests reach them when they
// are programs of the host, run as any other, with what the host gives a
// run (RunExtras is HostExtras here); see harness.h.
#include "harness.h"

#include <cstdio>

bool maker_runs_in_dosbox() {
    return false;
}

std::string maker_path(const std::string& relative) {
    return relative;
}

std::string maker_absolute_path(const std::string& dir, const std::string& relative) {
    return dir + "/" + relative;
}

bool maker_can_name(const std::string&) {
    return true;
}

const char* maker_null_device() {
    return null_device();
}

std::string maker_console_text(const std::string& text) {
    return console_text(text);
}

bool maker_may_write(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr)
        return false;
    std::fclose(file);
    return true;
}

bool maker_keeps_permissions() {
    return true;
}

ProgramRun run_maker(const std::string& dir, const std::vector<std::string>& args, std::int64_t file_size_limit,
                     const RunExtras& extras) {
    return run_program(BRENVOLD_EXE, dir, args, file_size_limit, extras);
}

ProgramRun run_applier(const std::string& dir, const std::vector<std::string>& args, std::int64_t file_size_limit,
                       const RunExtras& extras) {
    return run_program(BRENVOLD_APPLY_EXE, dir, args, file_size_limit, extras);
}
