// The loop images of loop_image.h, made and removed by tests/loop_image.sh.
#include "loop_image.h"

#include <cstdio>

#include "harness.h"

namespace {

// Runs the script with `args`; its standard error, empty on success.
std::string run_script(const std::string& args) {
    // popen reads only the command's standard output, so 2>&1 sends the script's errors into the
    // same pipe.
    const std::string command = std::string("bash '") + BRENVOLD_LOOP_IMAGE_SCRIPT + "' " + args + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "cannot run " BRENVOLD_LOOP_IMAGE_SCRIPT;
    std::string said;
    char chunk[256];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        said.append(chunk, got);
    const int status = pclose(pipe);
    if (status == 0)
        return {};
    // A failure that printed nothing still needs words, because made() takes an empty why_not_ for
    // success.
    return said.empty() ? "loop_image.sh " + args + " failed" : said;
}

}  // namespace

LoopImage::LoopImage(const std::string& type, const std::string& size, const std::string& mount_option) {
    dir_ = make_temp_dir();
    if (dir_.empty()) {
        why_not_ = "no scratch directory";
        return;
    }
    // The option comes last and unquoted, so an empty one adds no argument.
    why_not_ = run_script("make " + type + " " + size + " '" + dir_ + "/image' " + mount_option);
}

LoopImage::~LoopImage() {
    if (dir_.empty())
        return;
    // The script's removal comes before remove_tree, so that the image is no longer mounted when
    // the directory is deleted.
    run_script("remove '" + dir_ + "/image'");
    remove_tree(dir_);
}
