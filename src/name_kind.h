// What a name names, for the applier's checks of NEW. Each platform has
// it in its file of what only the applier asks of it
// (platform_posix_applier.cc, also for the page's engine;
// platform_windows_applier.cc; platform_dos_applier.cc), chosen by the
// build.
#ifndef BRENVOLD_NAME_KIND_H
#define BRENVOLD_NAME_KIND_H

// What a name names, through symbolic links, for the applier to refuse a
// NEW that is no ordinary file. A link to nothing is `ordinary`: replacing
// it loses only the link. `unknown` when the name cannot be looked up.
enum class NameKind { missing, ordinary, directory, device, fifo, socket, other, unknown };
NameKind kind_of_name(const char* name);

// Whether `name` holds a wildcard (* or ?): DOS and Windows users type one
// to mean many files, and no file's name there holds one. Never on POSIX
// systems, where both are a name's characters like any other.
bool has_wildcard(const char* name);

#endif
