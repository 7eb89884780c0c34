// Test support: temporary folders and file helpers.
#include "test_support.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;

// The process id and a counter that goes up with each object make every path unique within the
// run, and the atomic counter keeps that true when several threads make folders at once.
TempDir::TempDir() {
    static std::atomic<int> counter{0};
    mPath = testHome() + "/tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fs::remove_all(mPath);
    fs::create_directories(mPath);
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The overload with an error code reports a failure there instead of throwing, as an exception
    // leaving a destructor would end the program.
    fs::remove_all(mPath, ignored);
}

std::string TempDir::file(const std::string& name) const { return mPath + "/" + name; }

std::u16string TempDir::wideFile(const std::string& name) const { return utf8ToUtf16(file(name)); }

std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

int64_t firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return static_cast<int64_t>(i);
        }
    }
    // With no difference in the shared part the lengths decide: {1, 2} against {1, 2, 3} gives 2,
    // and two empty vectors give -1.
    return a.size() == b.size() ? -1 : static_cast<int64_t>(n);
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

// Calls same from eight threads at once, so it must not touch unguarded shared state, and stride
// must not be 0 or the loops would never end. The result is not sorted: it comes thread by thread
// with the edges last, and an edge that is also a multiple of stride can appear twice.
std::vector<uint32_t> floatsThatDiffer(uint32_t stride, bool (*same)(uint32_t bits)) {
    constexpr uint32_t kInfinityBits = 0x7F800000u;
    constexpr uint32_t kThreads = 8;
    constexpr size_t kKeptPerThread = 16;
    // Each thread writes only to its own list and the extra last one takes the edges, so no lock
    // is needed.
    std::vector<std::vector<uint32_t>> found(kThreads + 1);
    for (const uint32_t edge : {1u, 0x007FFFFFu, 0x00800000u, 0x3F800000u, 0x7F7FFFFFu, kInfinityBits}) {
        if (!same(edge)) {
            found[kThreads].push_back(edge);
        }
    }
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < kThreads; ++i) {
        threads.emplace_back([=, &found] {
            // The threads share out the multiples: with stride 3, thread 0 takes 3, 27, 51 and
            // thread 1 takes 6, 30, 54. The counter has 64 bits because a large stride could carry
            // a 32-bit one past its end and back below the limit.
            for (uint64_t bits = uint64_t{stride} * (i + 1); bits < kInfinityBits; bits += uint64_t{stride} * kThreads) {
                if (!same(static_cast<uint32_t>(bits)) && found[i].size() < kKeptPerThread) {
                    found[i].push_back(static_cast<uint32_t>(bits));
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<uint32_t> all;
    for (const std::vector<uint32_t>& part : found) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}
