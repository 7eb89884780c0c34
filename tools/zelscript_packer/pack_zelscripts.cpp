// Packs each script folder of a source folder (our own tools) into
// "<name>.zelscript" in an output folder, with the script manager's own
// package writer; the version is run.py's "Version:" header line.
// Usage: pack_zelscripts <source folder> <output folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "scripteditor/scripteditor.h"

namespace fs = std::filesystem;

namespace {

std::string headerVersion(const fs::path& runFile) {
    std::ifstream in(runFile);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find("Version:");
        if (at != std::string::npos) {
            std::string version = line.substr(at + 8);
            const auto first = version.find_first_not_of(" \t");
            const auto last = version.find_last_not_of(" \t\r");
            return first == std::string::npos ? std::string() : version.substr(first, last - first + 1);
        }
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <source folder> <output folder>\n", argv[0]);
        return 2;
    }
    const fs::path source = argv[1];
    const fs::path output = argv[2];
    std::error_code error;
    fs::create_directories(output, error);
    int failures = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
        if (!entry.is_directory() || !fs::exists(entry.path() / "run.py")) {
            continue;
        }
        const std::string name = entry.path().filename().string();
        const std::u16string wideName = utf8ToUtf16(name);
        const std::u16string version = utf8ToUtf16(headerVersion(entry.path() / "run.py"));
        const std::u16string folder = utf8ToUtf16(entry.path().string());
        const std::u16string target = utf8ToUtf16((output / (name + ".zelscript")).string());
        if (!writeScriptPackage(folder.c_str(), wideName.c_str(), version.c_str(), target.c_str())) {
            std::fprintf(stderr, "could not pack %s\n", name.c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
