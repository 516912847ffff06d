// Ends a test that cannot set up what it needs here: skipped with the
// reason, or failed with it in CI, where a skip would hide a test that
// never ran (see setup_required in harness.h). Only for what CI's machine
// is to have: a test that cannot run on a platform at all skips there, as
// SKIP_UNLESS skips it.
#ifndef BRENVOLD_SKIP_OR_FAIL_H
#define BRENVOLD_SKIP_OR_FAIL_H

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

#define SKIP_OR_FAIL_IN_CI(why)                                \
    do {                                                       \
        if (setup_required())                                  \
            FAIL() << "CI=true, but the test cannot: " << why; \
        GTEST_SKIP() << why;                                   \
    } while (false)

// Skips a test whose need is not met here, with the reason; see unmet in
// harness.h.
#define SKIP_UNLESS(need)                       \
    do {                                        \
        const std::string unmet_ = unmet(need); \
        if (!unmet_.empty())                    \
            GTEST_SKIP() << unmet_;             \
    } while (false)

// Whether a row of a table of cases that needs `need` runs here; a row that
// does not is named on standard output with the reason, as a skip is.
inline bool runs_here(Need need, const std::string& row) {
    const std::string why = unmet(need);
    if (!why.empty())
        std::printf("[ not here ] %s: %s\n", row.c_str(), why.c_str());
    return why.empty();
}

#endif
