// Ends a test that cannot set up what it needs here: skipped with the
// reason, or failed with it in CI, where a skip would hide a test that
// never ran (see setup_required in harness.h). Only for what CI's machine
// is to have: a test that cannot run on a platform at all skips there.
#ifndef BRENVOLD_SKIP_OR_FAIL_H
#define BRENVOLD_SKIP_OR_FAIL_H

#include <gtest/gtest.h>

#include "harness.h"

#define SKIP_OR_FAIL_IN_CI(why)                                \
    do {                                                       \
        if (setup_required())                                  \
            FAIL() << "CI=true, but the test cannot: " << why; \
        GTEST_SKIP() << why;                                   \
    } while (false)

#endif
