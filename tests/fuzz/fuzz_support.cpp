/*
 * Gives the whole process one scratch home and writes each input into it. Both prepareFuzzFolders
 * and writeFuzzInput go through fuzzHome, whose static initializer does the setup on the first
 * call; later calls only return the path.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "utils/utils.h"

const std::string& fuzzHome() {
    static const std::string home = [] {
        std::string base = std::filesystem::temp_directory_path().string() + "/zelt-fuzz-XXXXXX";
        // mkdtemp fills in the XXXXXX within base itself, so base names the real folder from here
        // on.
        if (::mkdtemp(base.data()) == nullptr) {
            std::abort();
        }
        ::setenv("VANTREL_HOME", base.c_str(), 1);
        resetPlatformFolders();
        (void)isMainThread();
        createProgramMutexes();
        headlessUiHost().defaultAnswer = kAnswerYes;
        return base;
    }();
    return home;
}

void prepareFuzzFolders() {
    static const bool ready = [] {
        (void)fuzzHome();
        initFolders();
        createDataFolders(false);
        return true;
    }();
    (void)ready;
}

std::string writeFuzzInput(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = fuzzHome() + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::abort();
    }
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    return path;
}
