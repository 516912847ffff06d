// The read seam (tests/read_shim.cc) as a test gives it to a run of
// brenvold: preloaded, it does `action` on the `read`-th read of the input
// `file` that covers byte `at`; a rewrite inverts the byte at `write_at`
// instead when that is given. Where the suite has no seam, the extras are
// empty, and has_read_seam says so.
#ifndef BRENVOLD_READ_SEAM_H
#define BRENVOLD_READ_SEAM_H

#include <cstdint>
#include <string>

#include "tool_harness.h"

inline RunExtras read_seam(const std::string& file, std::uint64_t at, int read, const std::string& action,
                           std::int64_t write_at = -1) {
    RunExtras extras;
#if defined(BRENVOLD_READ_SHIM)
    extras.environment = {std::string("LD_PRELOAD=") + BRENVOLD_READ_SHIM, "BRENVOLD_SHIM_FILE=" + file,
                          "BRENVOLD_SHIM_AT=" + std::to_string(at), "BRENVOLD_SHIM_READ=" + std::to_string(read),
                          "BRENVOLD_SHIM_DO=" + action};
    if (write_at >= 0)
        extras.environment.push_back("BRENVOLD_SHIM_WRITE_AT=" + std::to_string(write_at));
#else
    (void)file, (void)at, (void)read, (void)action, (void)write_at;
#endif
    return extras;
}

inline bool has_read_seam() {
    return !read_seam("", 0, 0, "").environment.empty();
}

#endif
