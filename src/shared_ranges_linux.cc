// The shared-block map on Linux: the maps of blocks (FIEMAP) of the new
// file and of a clone of the original (FICLONE) that show which ranges
// both share.
#include "shared_ranges.h"

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "file_io.h"

namespace {

// One window of a file's map: at most max_shared_ranges extents, from
// the kernel's FIEMAP.
struct ExtentWindow {
    alignas(
        struct fiemap) unsigned char buffer[sizeof(struct fiemap) + max_shared_ranges * sizeof(struct fiemap_extent)];
    struct fiemap* map() {
        return reinterpret_cast<struct fiemap*>(buffer);
    }
    std::uint32_t count() { return map()->fm_mapped_extents; }
    const struct fiemap_extent& operator[](std::uint32_t i) { return map()->fm_extents[i]; }
};

// Only these leave an extent a plain run of the file's bytes at
// fe_physical on the disk. Each other flag says that the place is not yet
// known (delayed allocation), that the bytes there are encoded (compressed
// or encrypted: btrfs gives a compressed extent's start for every part of
// it), inline or in a shared tail, not block aligned, not written (read as
// zeros, whatever the blocks hold) or merged from a map of single blocks;
// and a flag added later may say more. Sharing with a third file changes
// nothing.
constexpr std::uint32_t plain_flags = FIEMAP_EXTENT_LAST | FIEMAP_EXTENT_SHARED;

bool is_plain(const struct fiemap_extent& extent) {
    return (extent.fe_flags & ~plain_flags) == 0;
}

std::uint64_t end_of(const struct fiemap_extent& extent) {
    return extent.fe_logical + extent.fe_length;
}

// Maps `fd` over [from, to), syncing its data first so that no write
// waits in memory over blocks shown as its own. `mapped_to` is where the
// window ends: `to`, or the end of its last extent when it is full. False
// when the map cannot be had or is not in order.
bool map_window(int fd, std::uint64_t from, std::uint64_t to, ExtentWindow& window, std::uint64_t& mapped_to) {
    struct fiemap* map = window.map();
    *map = {};
    map->fm_start = from;
    map->fm_length = to - from;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = max_shared_ranges;
    if (ioctl(fd, FS_IOC_FIEMAP, map) != 0 || window.count() > max_shared_ranges)
        return false;
    std::uint64_t previous_end = 0;
    for (std::uint32_t i = 0; i < window.count(); ++i) {
        const struct fiemap_extent& extent = window[i];
        if (extent.fe_length == 0 || end_of(extent) < extent.fe_logical || extent.fe_logical < previous_end)
            return false;
        previous_end = end_of(extent);
    }
    mapped_to = to;
    if (window.count() == max_shared_ranges && !(window[window.count() - 1].fe_flags & FIEMAP_EXTENT_LAST) &&
        previous_end < to)
        mapped_to = previous_end;
    return mapped_to > from;
}

// File systems whose physical offsets name one place for the whole file
// system: XFS (on its data device) and btrfs (offsets in its own address
// space over all its devices). Elsewhere the same offset may name two
// places. An XFS real-time file lives on another device, with offsets of
// its own, where the zoned form moves data about by itself: not asked.
bool is_single_address_space(int fd) {
    struct statfs file_system;
    struct fsxattr attributes;
    if (fstatfs(fd, &file_system) != 0 || ioctl(fd, FS_IOC_FSGETXATTR, &attributes) != 0)
        return false;
    return (file_system.f_type == XFS_SUPER_MAGIC || file_system.f_type == BTRFS_SUPER_MAGIC) &&
           (attributes.fsx_xflags & FS_XFLAG_REALTIME) == 0;
}

// Where the shortcut cannot pay, it is not taken, so that it never costs
// much more than the read it spares. A map costs time per extent it gives,
// as much as reading 20 to 200 KiB from the page cache, and the clone per
// extent of ORIGINAL, as much as reading about 300 KiB (measured on XFS
// and btrfs, see docs/design.md). So the maps of a scan give one extent
// per MiB of the file, and one more for each 64 KiB they let it skip; and
// ORIGINAL is cloned only where it has at most one extent per 2 MiB, or at
// most 4, whose clone costs less than the start of the run. Where NEW
// shares little with ORIGINAL, the maps and the clone together were
// measured to cost at most a tenth of the read (see docs/building.md).
constexpr std::uint64_t bytes_per_mapped_extent = 1 << 20;
constexpr std::uint64_t skipped_bytes_per_extent = 64 << 10;
constexpr std::uint64_t bytes_per_cloned_extent = 2 << 20;
constexpr std::uint64_t extents_cloned_anyway = 4;
// XFS's clone also costs per piece of ORIGINAL's extents that another file
// shares, less each, which its map shows (it cuts an extent where sharing
// starts or stops): the first window of the map, 64 pieces at most, is to
// cover at least 16 MiB, or the whole file.
constexpr std::uint64_t bytes_per_full_window = 16 << 20;

bool may_share_blocks(int a, int b) {
    struct stat status_a, status_b;
    return fstat(a, &status_a) == 0 && fstat(b, &status_b) == 0 && status_a.st_dev == status_b.st_dev &&
           is_single_address_space(a) && is_single_address_space(b);
}

// Whether ORIGINAL, of `size` bytes, has few enough extents for its clone
// to pay. The first map writes out what waits to be written, as the clone
// would: only then does XFS count it in the extents it keeps, which the
// clone takes one by one (fsx_nextents; its maps show more, cut where
// another file shares a part). btrfs keeps no count: maps count there,
// and stop past the most it may have.
bool clone_may_pay(int a, std::uint64_t size) {
    const std::uint64_t most =
        size / bytes_per_cloned_extent > extents_cloned_anyway ? size / bytes_per_cloned_extent : extents_cloned_anyway;
    static ExtentWindow window;
    std::uint64_t mapped_to = 0;
    if (!map_window(a, 0, size, window, mapped_to) ||
        mapped_to < (size < bytes_per_full_window ? size : bytes_per_full_window))
        return false;
    struct fsxattr attributes {};
    if (ioctl(a, FS_IOC_FSGETXATTR, &attributes) == 0 && attributes.fsx_nextents != 0)
        return attributes.fsx_nextents <= most;
    std::uint64_t counted = window.count();
    for (std::uint64_t from = mapped_to; from < size && counted <= most; from = mapped_to) {
        if (!map_window(a, from, size, window, mapped_to))
            return false;
        counted += window.count();
    }
    return counted <= most;
}

// Whether the window shows NEW sharing a plain extent with some file,
// which may be ORIGINAL: only then is the clone worth making.
bool shows_shared(ExtentWindow& window) {
    for (std::uint32_t i = 0; i < window.count(); ++i)
        if (is_plain(window[i]) && (window[i].fe_flags & FIEMAP_EXTENT_SHARED))
            return true;
    return false;
}

// What the shortcut has come to in the scan under way.
enum class Shortcut {
    unasked,   // no look yet
    no_clone,  // NEW mapped, shows nothing shared so far
    cloned,
    stopped,  // nothing more is skipped in this scan
};
Shortcut shortcut = Shortcut::unasked;

// The run's own clone of `a` (FICLONE into an unnamed file, O_TMPFILE),
// made at most once a scan. The clone holds every block it got from `a`
// for as long as it is open, so none of them can be freed and given to
// another file, nor written in place; and nothing but this run can reach
// it. See docs/design.md.
int pin_fd = -1;
// a's stamp at the scan's first look: once it differs, a has changed, the
// run ends in the change message, and nothing more is skipped.
FileStamp start_stamp;
// What the maps may still give in this scan, in extents.
std::uint64_t extents_left;
// The latest window of the clone's map, over [pin_mapped_from,
// pin_mapped_to): nothing moves the clone's blocks, so it is asked for
// only when the scan leaves it.
ExtentWindow pin_window;
std::uint64_t pin_mapped_from, pin_mapped_to;

// An unnamed file in `directory` holding a clone of `a`; -1 where the
// directory cannot have one or the file system cannot clone into it.
int clone_in(const char* directory, int a) {
    const int fd = open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (ioctl(fd, FICLONE, a) == 0)
        return fd;
    close(fd);
    return -1;
}

// The clone of `a`, or -1 where none can be made: in a's directory, else
// in the current one, which holds PATCH.CFG.
int clone_of(std::FILE* a) {
    char link[64], directory[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(a));
    const ssize_t length = readlink(link, directory, sizeof directory - 1);
    if (length > 0) {
        directory[length] = '\0';
        char* slash = std::strrchr(directory, '/');
        if (slash != nullptr) {
            slash[slash == directory ? 1 : 0] = '\0';
            const int fd = clone_in(directory, fileno(a));
            if (fd >= 0)
                return fd;
        }
    }
    return clone_in(".", fileno(a));
}

// Maps b's window, where the maps may still give one (or `anyway`);
// false, the shortcut stopped, where it cannot.
bool map_new(int b, std::uint64_t from, std::uint64_t to, ExtentWindow& window, std::uint64_t& mapped_to,
             bool anyway = false) {
    if ((extents_left == 0 && !anyway) || !map_window(b, from, to, window, mapped_to)) {
        shortcut = Shortcut::stopped;
        return false;
    }
    extents_left -= window.count() < extents_left ? window.count() : extents_left;
    return true;
}

}  // namespace

// A range is listed where b's map, taken after the clone, and the clone's
// map show the same plain blocks at the same offsets: the clone holds them
// from before b's map on, so at that map they held what `a` held at the
// clone, and b held them. Comparing b's map with a map of `a` itself
// would be wrong: between two maps a dedupe can move a's range elsewhere,
// and the freed blocks can then take b's different bytes. The maps of b
// taken before the clone only say whether to make it.
void find_shared_ranges(std::FILE* a, std::FILE* b, std::uint64_t from, std::uint64_t to, SharedRanges& ranges) {
    ranges.count = 0;
    ranges.known_to = to;
    static ExtentWindow window_b;
    std::uint64_t mapped_b = 0;
    if (from >= to || shortcut == Shortcut::stopped)
        return;
    if (shortcut == Shortcut::unasked) {
        shortcut = Shortcut::stopped;
        if (!may_share_blocks(fileno(a), fileno(b)) || !stamp_file(a, start_stamp))
            return;
        extents_left = to / bytes_per_mapped_extent;
        shortcut = Shortcut::no_clone;
    }
    FileStamp stamp{};
    if (!stamp_file(a, stamp) || !is_same_stamp(stamp, start_stamp)) {
        shortcut = Shortcut::stopped;
        return;
    }
    if (!map_new(fileno(b), from, to, window_b, mapped_b))
        return;
    if (shortcut == Shortcut::no_clone) {
        if (!shows_shared(window_b)) {
            ranges.known_to = mapped_b;
            return;
        }
        // Made once: whatever comes of it, the scan does not try again.
        shortcut = Shortcut::stopped;
        if (!clone_may_pay(fileno(a), to) || (pin_fd = clone_of(a)) < 0)
            return;
        shortcut = Shortcut::cloned;
        pin_mapped_to = 0;
        // The map compared with the clone's is taken after the clone, also
        // where the one before it took the last that the maps may give.
        if (!map_new(fileno(b), from, to, window_b, mapped_b, true))
            return;
    }
    if (from < pin_mapped_from || from >= pin_mapped_to) {
        pin_mapped_from = from;
        if (!map_window(pin_fd, from, to, pin_window, pin_mapped_to)) {
            pin_mapped_to = 0;
            shortcut = Shortcut::stopped;
            return;
        }
    }
    const std::uint64_t known_to = pin_mapped_to < mapped_b ? pin_mapped_to : mapped_b;

    // Both maps in step: each overlap of an extent of the clone with one of
    // `b` is shared when both are plain and lie at the same physical offset.
    std::uint32_t i = 0, j = 0;
    while (i < pin_window.count() && j < window_b.count()) {
        const struct fiemap_extent& x = pin_window[i];
        const struct fiemap_extent& y = window_b[j];
        std::uint64_t start = x.fe_logical > y.fe_logical ? x.fe_logical : y.fe_logical;
        std::uint64_t end = end_of(x) < end_of(y) ? end_of(x) : end_of(y);
        const bool same_blocks = is_plain(x) && is_plain(y) &&
                                 x.fe_physical + (start - x.fe_logical) == y.fe_physical + (start - y.fe_logical);
        start = start > from ? start : from;
        end = end < known_to ? end : known_to;
        if (same_blocks && start < end) {
            if (ranges.count > 0 && ranges.end[ranges.count - 1] == start) {
                ranges.end[ranges.count - 1] = end;
            } else if (ranges.count == max_shared_ranges) {
                ranges.known_to = start;
                return;
            } else {
                ranges.start[ranges.count] = start;
                ranges.end[ranges.count] = end;
                ++ranges.count;
            }
            extents_left += (end - start) / skipped_bytes_per_extent;
        }
        const std::uint64_t end_x = end_of(x), end_y = end_of(y);
        i += end_x <= end_y;
        j += end_y <= end_x;
    }
    ranges.known_to = known_to;
}

void end_shared_ranges() {
    if (pin_fd >= 0)
        close(pin_fd);
    pin_fd = -1;
    pin_mapped_to = 0;
    shortcut = Shortcut::unasked;
}
