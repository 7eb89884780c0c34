// Test support: temporary folders and file helpers.
#include "test_support.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace fs = std::filesystem;

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    mPath = testHome() + "/tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fs::remove_all(mPath);
    fs::create_directories(mPath);
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(mPath, ignored);
}

std::string TempDir::file(const std::string& name) const { return mPath + "/" + name; }

std::u16string TempDir::wideFile(const std::string& name) const { return utf8ToUtf16(file(name)); }

std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

HeadlessUiHost& freshUiHost() {
    setUiHost(nullptr);
    HeadlessUiHost& host = headlessUiHost();
    host.clear();
    host.minimised = false;
    host.restorable = true;
    host.defaultAnswer = kAnswerNo;
    host.defaultPrompt.reset();
    host.keysDown.clear();
    return host;
}
