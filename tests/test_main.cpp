// Test main of every area's test program: runs headless, with VANTREL_HOME in
// a temporary folder so no test touches the user's files, the calling thread
// as the main thread, the program's folders made there and the program
// mutexes created.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "test_support.h"
#include "utils/utils.h"

namespace {
std::string gHome;
}

const std::string& testHome() { return gHome; }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);

    std::string base = std::filesystem::temp_directory_path().string() + "/zelt-test-XXXXXX";
    if (::mkdtemp(base.data()) == nullptr) {
        return 2;
    }
    gHome = base;
    ::setenv("VANTREL_HOME", gHome.c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Mesa's GL driver is unloaded before LeakSanitizer reports, so its
    // allocations cannot be told by their library, and its threads race in
    // ways ThreadSanitizer reports: windows draw in software.
    ::setenv("SDL_RENDER_DRIVER", "software", 1);
#endif
    resetPlatformFolders();

    (void)isMainThread();
    initFolders();
    createDataFolders(false);
    createProgramMutexes();

    const int result = RUN_ALL_TESTS();

    closeProgramMutexes();
    std::error_code ignored;
    std::filesystem::remove_all(gHome, ignored);
    return result;
}
