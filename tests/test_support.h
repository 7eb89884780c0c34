// Test support shared by every area's tests: temporary folders, the headless
// UiHost and helpers to build small files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

// A fresh folder under the test run's VANTREL_HOME, removed at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return mPath; }
    // path + "/" + name, in UTF-8 and UTF-16.
    std::string file(const std::string& name) const;
    std::u16string wideFile(const std::string& name) const;

private:
    std::string mPath;
};

// The folder VANTREL_HOME points at for this test program.
const std::string& testHome();

// Whole-file helpers (UTF-8 paths).
std::vector<uint8_t> readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Offset of the first byte that differs (the shorter size when one is a
// prefix of the other), -1 when equal.
int64_t firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// The headless host, cleared of earlier calls and scripted answers.
HeadlessUiHost& freshUiHost();

// Float functions checked against their reference for every positive float
// (the finite ones and infinity) whose bit pattern is a multiple of stride,
// and for the edges of the range, on eight threads: the bit patterns where
// same(bits) is false.
std::vector<uint32_t> floatsThatDiffer(uint32_t stride, bool (*same)(uint32_t bits));

// Runs work on this thread while another thread holds `held` and then asks
// for `wanted` (for up to 5 s). True when the other thread got it: work never
// held `wanted` while it waited for `held`, which would have kept the two
// waiting on each other.
bool otherThreadGetsItWhileWorkWaits(ProgramMutex* held, ProgramMutex* wanted, const std::function<void()>& work);
