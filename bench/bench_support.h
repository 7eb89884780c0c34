// Shared by the benchmark programs: a private home folder for each run and
// the memory figures of /proc. Header-only.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/platform.h"
#include "utils/utils.h"

namespace bench_support {

// Makes a fresh folder in the system's temporary folder and roots every
// folder of the program there (VANTREL_HOME, also for the processes the
// benchmark starts); aborts when it cannot.
inline std::string makeBenchHome() {
    std::string folder = std::filesystem::temp_directory_path().string() + "/zelt-bench-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        std::abort();
    }
    ::setenv("VANTREL_HOME", folder.c_str(), 1);
    resetPlatformFolders();
    return folder;
}

// The benchmark's home (makeBenchHome) with the main thread and the program
// mutexes set up; the folder is removed at destruction.
class BenchHome {
public:
    BenchHome() : folder_(makeBenchHome()) {
        (void)isMainThread();
        createProgramMutexes();
    }
    ~BenchHome() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    BenchHome(const BenchHome&) = delete;
    BenchHome& operator=(const BenchHome&) = delete;

    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
};

// A kilobyte figure of /proc/self/status ("VmRSS:", "VmHWM:"); 0 when absent.
inline int64_t statusKilobytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::atoll(line.c_str() + std::strlen(key));
        }
    }
    return 0;
}

}  // namespace bench_support
