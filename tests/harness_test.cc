// The harness's own promise that a test removes what it made: a suite
// ended by a signal leaves no directory behind.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "harness.h"

namespace fs = std::filesystem;

#if !defined(_WIN32)

// Run only by the test below, in a process of its own: makes a directory
// as a test does, says where, and is ended by the signal it is given.
TEST(TestDirectories, DISABLED_EndedBySignal) {
    const char* signal_number = std::getenv("BRENVOLD_END_BY_SIGNAL");
    ASSERT_NE(signal_number, nullptr);
    const std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    std::ofstream(dir + "/FILE") << "made by the test";
    std::cout << dir << std::flush;
    raise(std::atoi(signal_number));
}

TEST(TestDirectories, AreRemovedWhenTheSuiteIsEndedBySignal) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(out[1], 1);
            close(out[0]);
            const std::string value = std::to_string(signal_number);
            setenv("BRENVOLD_END_BY_SIGNAL", value.c_str(), 1);
            execl("/proc/self/exe", "harness", "--gtest_filter=TestDirectories.DISABLED_EndedBySignal",
                  "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string said;
        char chunk[512];
        for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) > 0;)
            said.append(chunk, static_cast<std::size_t>(got));
        close(out[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // gtest's own report comes first; the directory is the last line.
        const std::string dir = said.substr(said.find_last_of('\n') + 1);
        ASSERT_FALSE(dir.empty()) << said;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << said;
        EXPECT_FALSE(fs::exists(dir)) << dir;
        EXPECT_FALSE(fs::exists(fs::path(dir).parent_path())) << dir;
    }
}

#endif
