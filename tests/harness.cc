// What the test harness does the same on every platform; see harness.h.
#include "harness.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

void remove_tree(const std::string& path) {
    // Both calls below report failure through this code instead of throwing, so a path that is
    // missing or empty is tolerated; unmet relies on that when its probe directory could not be
    // made.
    std::error_code ignored;
    // A test may leave a read-only directory behind; make it removable.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path, ignored);
}

void write_file(const std::string& path, const Bytes& bytes) {
    // Binary mode keeps a "\n" byte from becoming CR LF on Windows; truncation drops whatever a
    // longer earlier file held.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take raw bytes, so whitespace is kept, where formatted extraction
    // would skip it.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
    std::error_code ignored;
    // The link itself is examined, not what it leads to, so a dangling symbolic link counts as
    // existing.
    return fs::exists(fs::symlink_status(path, ignored));
}

void backdate(const std::string& path) {
    // Without an error code these calls throw when the file is missing, so it must exist first.
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
}

std::string with_crlf(const std::string& text) {
    std::string crlf;
    for (char c : text) {
        // The preceding character is not looked at: "a\nb" gives "a\r\nb", but "a\r\n" gives
        // "a\r\r\n".
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    return crlf;
}

std::string error_line(const std::string& message) {
    return "\n\tError:" + message + "\n";
}

bool setup_required() {
    const char* ci = std::getenv("CI");
    // Only the exact text "true" counts; "1" or "TRUE" reads as not in CI.
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

bool has_read_seam() {
#if defined(BRENVOLD_READ_SHIM)
    return true;
#else
    return false;
#endif
}

#if !defined(_WIN32)
HostExtras read_seam(const std::string& file, std::size_t at, int read, const std::string& action,
                     std::int64_t write_at) {
    HostExtras extras;
#if defined(BRENVOLD_READ_SHIM)
    extras.environment = {std::string("LD_PRELOAD=") + BRENVOLD_READ_SHIM, "BRENVOLD_SHIM_FILE=" + file,
                          "BRENVOLD_SHIM_AT=" + std::to_string(at), "BRENVOLD_SHIM_READ=" + std::to_string(read),
                          "BRENVOLD_SHIM_DO=" + action};
    // Zero is a real offset, so only a negative value, such as the default -1, leaves the variable
    // out.
    if (write_at >= 0)
        extras.environment.push_back("BRENVOLD_SHIM_WRITE_AT=" + std::to_string(write_at));
#else
    (void)file, (void)at, (void)read, (void)action, (void)write_at;
#endif
    return extras;
}
#endif

namespace {

std::string lower_ascii(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// "Patch.Cfg": each part of the name capitalized, the rest in lower case.
std::string mixed_case(const std::string& name) {
    std::string mixed = lower_ascii(name);
    for (std::size_t i = 0; i < mixed.size(); ++i)
        if ((i == 0 || mixed[i - 1] == '.') && mixed[i] >= 'a' && mixed[i] <= 'z')
            mixed[i] = static_cast<char>(mixed[i] - 'a' + 'A');
    return mixed;
}

}  // namespace

std::vector<OtherName> other_names(const std::string& file) {
    std::vector<OtherName> ways = {
        {"by its name", Need::nothing, file, LinkKind::none, false},
        {"through a relative path", Need::nothing, "sub/../" + file, LinkKind::none, false},
        {"through an absolute path", Need::nothing, "@/" + file, LinkKind::none, false},
        {"through a hard link", Need::hard_links, "LINK", LinkKind::hard, false},
        {"through a symbolic link to it", Need::symbolic_links, "LINK", LinkKind::symbolic, false},
        {"in lower case", Need::dos_names, lower_ascii(file), LinkKind::none, false},
        {"in mixed case, from drive C:'s root", Need::dos_names, "c:\\" + mixed_case(file), LinkKind::none, false},
        {"in the current directory", Need::dos_names, ".\\" + file, LinkKind::none, false},
        {"in drive C:'s current directory", Need::dos_names, "C:" + file, LinkKind::none, false},
        {"from drive C:'s root", Need::dos_names, "C:\\" + file, LinkKind::none, false},
        {"through a directory and back", Need::dos_names, "SUB\\..\\" + file, LinkKind::none, false},
    };
#if defined(BRENVOLD_DOSBOX)
    // DOSBox's SUBST mounts the folder again, under names that TRUENAME
    // does not see through: the last name and the directory entry tell.
    ways.push_back({"through a SUBST drive", Need::dos_names, "S:\\" + file, LinkKind::none, true});
    ways.push_back({"through a SUBST drive's current directory, in lower case", Need::dos_names,
                    "s:" + lower_ascii(file), LinkKind::none, true});
#endif
    return ways;
}

bool make_other_name(const std::string& dir, const std::string& file, const OtherName& way) {
    const fs::path target = fs::path(dir) / file, link = fs::path(dir) / "LINK";
    std::error_code error;
    if (way.link == LinkKind::hard)
        fs::create_hard_link(target, link, error);
    else if (way.link == LinkKind::symbolic)
        return make_symlink(file, link.string());
    return !error;
}

std::string unmet(Need need) {
    switch (need) {
    case Need::nothing:
        return "";
    case Need::hard_links:
        return maker_runs_in_dosbox() ? "a host's hard link is invisible to DOS, which sees two files of other names"
                                      : "";
    case Need::symbolic_links: {
        if (maker_runs_in_dosbox())
            return "a host's symbolic link is invisible to DOS, which sees the file it leads to";
        const std::string probe = make_temp_dir();
        // Making a real link is the test; "target" need not exist, since a link may dangle.
        const bool made = !probe.empty() && make_symlink("target", probe + "/link");
        remove_tree(probe);
        return made ? "" : "symbolic links cannot be made here";
    }
    case Need::dos_names:
        return maker_runs_in_dosbox() ? "" : "only the DOS program reads a name in its DOS forms";
    case Need::sizes_past_32_bits:
        return maker_runs_in_dosbox() ? "DOS sizes have 32 bits: DOSBox shows 4 GiB + 1 bytes as 1" : "";
    case Need::read_seam:
        return has_read_seam() ? "" : "no read seam here";
    case Need::size_limit:
        return can_limit_file_size() ? "" : "no file size limit to stand in for a full disk";
    case Need::size_limit_of_a_few_bytes:
        // Checked before DOSBox, so the reason about room is given only where a limit can be
        // imposed at all.
        if (!can_limit_file_size())
            return "no file size limit to stand in for a full disk";
        return maker_runs_in_dosbox() ? "a limit of a few bytes leaves DOSBox no room for its own files" : "";
    }
    // Every enumerator returns above, so only a value outside the enumeration gets here.
    return "";
}
