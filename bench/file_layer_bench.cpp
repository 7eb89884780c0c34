// Buffered writing and reading of a 64 MiB file through the small-value calls a
// document uses (16- and 32-bit integers, floats, wide text lines). Reports
// bytes per second two ways:
//   *Calls:  the calls alone, with a buffer that holds the whole file, opening,
//            filling and closing untimed: the cost of the layer itself.
//   *File:   open, calls and close with the documents' 32 MiB buffer, so the
//            kernel's transfers to and from the page cache are included.
// The file lives in the temporary folder.
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "utils/utils.h"

namespace {

constexpr uint64_t kFileBytes = 64ull << 20;
// One record: u16 + u32 + float + a line of 8 units and its 0x000D 0x000A.
constexpr uint64_t kRecordBytes = 2 + 4 + 4 + 2 * (8 + 2);
constexpr uint64_t kRecords = kFileBytes / kRecordBytes;
constexpr char16_t kLine[] = u"Voice 01";
// A buffer that holds the whole file, so that no fill or flush falls inside the calls.
constexpr uint32_t kWholeFileBuffer = static_cast<uint32_t>(kFileBytes + 0x10000);

std::u16string benchPath() {
    return utf8ToUtf16(platformTempFolder() + "/file_layer_bench_" + std::to_string(::getpid()) + ".bin");
}

void writeRecords(FILE* file) {
    for (uint64_t i = 0; i < kRecords; ++i) {
        writeU16LE(file, static_cast<uint32_t>(i));
        writeU32LE(file, static_cast<uint32_t>(i * 3));
        writeFloatLE(file, static_cast<float>(i) * 0.5f);
        writeWideLine(file, kLine);
    }
}

// The number of records whose values differ from those written.
uint64_t readRecords(FILE* file) {
    uint64_t mismatches = 0;
    char16_t line[32];
    for (uint64_t i = 0; i < kRecords; ++i) {
        const int32_t small = readU16LE(file);
        const uint32_t value = readU32LE(file);
        const float number = readFloatLE(file);
        readWideLine(file, line, 32);
        mismatches += static_cast<uint32_t>(small) != (i & 0xFFFF) || value != static_cast<uint32_t>(i * 3);
        benchmark::DoNotOptimize(number);
        benchmark::DoNotOptimize(line);
    }
    return mismatches;
}

void writeFile(const std::u16string& path, uint32_t bufferSize) {
    FILE* file = openFile(path.c_str(), kOpenWrite, false, bufferSize);
    writeRecords(file);
    if (closeFile(file) != nullptr) {
        std::fprintf(stderr, "file_layer_bench: the write failed\n");
    }
}

void BM_BufferedWriteCalls(benchmark::State& state) {
    const std::u16string path = benchPath();
    for (auto _ : state) {
        state.PauseTiming();
        FILE* file = openFile(path.c_str(), kOpenWrite, false, kWholeFileBuffer);
        state.ResumeTiming();
        writeRecords(file);
        state.PauseTiming();
        (void)closeFile(file);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecords * kRecordBytes));
    (void)deleteFile(path.c_str());
}
BENCHMARK(BM_BufferedWriteCalls)->Unit(benchmark::kMillisecond);

void BM_BufferedReadCalls(benchmark::State& state) {
    const std::u16string path = benchPath();
    writeFile(path, kFileBuffer32MiB);
    uint64_t mismatches = 0;
    for (auto _ : state) {
        state.PauseTiming();
        FILE* file = openFile(path.c_str(), kOpenRead, false, kWholeFileBuffer);
        state.ResumeTiming();
        mismatches += readRecords(file);
        state.PauseTiming();
        (void)closeFile(file);
        state.ResumeTiming();
    }
    if (mismatches != 0) {
        state.SkipWithError("read values differ from those written");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecords * kRecordBytes));
    (void)deleteFile(path.c_str());
}
BENCHMARK(BM_BufferedReadCalls)->Unit(benchmark::kMillisecond);

void BM_BufferedWriteFile(benchmark::State& state) {
    const std::u16string path = benchPath();
    for (auto _ : state) {
        writeFile(path, kFileBuffer32MiB);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecords * kRecordBytes));
    (void)deleteFile(path.c_str());
}
BENCHMARK(BM_BufferedWriteFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BufferedReadFile(benchmark::State& state) {
    const std::u16string path = benchPath();
    writeFile(path, kFileBuffer32MiB);
    uint64_t mismatches = 0;
    for (auto _ : state) {
        FILE* file = openFile(path.c_str(), kOpenRead, false, kFileBuffer32MiB);
        mismatches += readRecords(file);
        (void)closeFile(file);
    }
    if (mismatches != 0) {
        state.SkipWithError("read values differ from those written");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecords * kRecordBytes));
    (void)deleteFile(path.c_str());
}
BENCHMARK(BM_BufferedReadFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
