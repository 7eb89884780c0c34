// Starting other programs with an argument vector.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "test_support.h"

namespace {

// Waits for a file a started program makes; gives up after a generous while
// so that a broken start fails the test instead of hanging it.
bool waitForFile(const std::string& path) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (std::filesystem::exists(path)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(Process, StartsExistingProgramsAndRefusesMissingOnes) {
    struct Case {
        const char* name;
        std::string program;
        bool started;
    };
    const Case kCases[] = {
        {"absolute path", "/bin/true", true},
        {"found on the search path", "true", true},
        {"missing absolute path", "/nonexistent/zelt-no-such-program", false},
        {"missing on the search path", "zelt-no-such-program-anywhere", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(spawnDetached(c.program, {}), c.started);
    }
}

TEST(Process, ArgumentsReachTheProgramUnchangedWithoutAShell) {
    TempDir folder;
    // Characters a shell would act on stay part of the one file name.
    const std::string name = folder.file("a b;touch injected $(x) *.txt");
    ASSERT_TRUE(spawnDetached("touch", {name}));
    ASSERT_TRUE(waitForFile(name));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);
}
