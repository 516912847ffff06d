// Test helpers: fresh directories, whole-file reads and writes, and a run
// of the built brenvold executable with its output captured.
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

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

constexpr std::int64_t no_size_limit = -1;

// Runs brenvold with `args` in directory `dir`. With a size limit, the tool
// cannot make any file longer than that many bytes, as on a full disk.
ToolRun run_tool(const std::string& dir, const std::vector<std::string>& args,
                 std::int64_t file_size_limit = no_size_limit);

bool running_as_root();

#endif
