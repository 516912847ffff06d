// A unit of the maker's own that makes one call, chosen by PROBE, for the
// tests maker_probe.*: the maker must not build with a call that only the
// applier may make (its libraries lack it, or its headers hide it from the
// maker's units), while probe 0, a call of the maker's own, shows that the
// probe builds at all.
#include <cstdio>

#include "file_clone.h"
#include "file_identity.h"
#include "file_lock.h"
#include "name_kind.h"
#include "replace.h"

int main(int argc, char**) {
    FileIdentity identity{};
    std::FILE* const file = argc > 99 ? stdin : nullptr;
    bool done = false;
#if PROBE == 0
    done = lock_for_writing(file) && identify_file(file, identity) && is_same_file(identity, identity);
#elif PROBE == 1
    done = lock_shared(file);
#elif PROBE == 2
    done = lock_exclusive(file);
#elif PROBE == 3
    done = identify_name("x", identity);
#elif PROBE == 4
    done = is_certainly_same_file(identity, identity);
#elif PROBE == 5
    done = kind_of_name("x") == NameKind::missing;
#elif PROBE == 6
    done = create_temp_beside("x") != nullptr;
#elif PROBE == 7
    done = clone_into(file, 0, file);
#endif
    return done ? 1 : 0;
}
