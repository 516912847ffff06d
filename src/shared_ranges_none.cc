// The shared-block map where the platform gives none that this could use
// (Windows, DOS, the page, POSIX systems other than Linux): no range is
// known to be shared, and every range is read.
#include "shared_ranges.h"

void find_shared_ranges(std::FILE*, std::FILE*, std::uint64_t, std::uint64_t to, SharedRanges& ranges) {
    ranges.count = 0;
    ranges.known_to = to;
}

void end_shared_ranges() {}
