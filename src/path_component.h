// The last component of a path, as DOS and Windows separate them: after
// the last '/', '\\' or ':'. The patch file's name field may come from
// either, so the applier reads it so on every platform; POSIX names keep
// their own rule (only '/') where they are opened.
#ifndef BRENVOLD_PATH_COMPONENT_H
#define BRENVOLD_PATH_COMPONENT_H

// The part of `path` after its last separator: `path` itself when it has
// none, its end when it ends in one. What comes before is its directory.
const char* last_component(const char* path);

#endif
