// Speed of the older modules' bitmap helpers on an A4 page at 600 dpi
// (4,960 x 7,016 pixels): re-mapping its 8-bit pixels to a palette; and of
// the find family going through a folder of 10,000 files.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "legacy/bitmaps.h"
#include "platform/platform.h"
#include "utils/os_files.h"

namespace {

// Times an in-place pixel re-mapping and two ways of searching a folder. The bitmap case builds
// its page, colour table and palette before the timed loop, so only the mapping counts. The two
// search cases share one folder, built by whichever of them runs first and kept until the program
// exits. Each walks the folder to the end on every pass and compares the last count with the
// expected number afterwards, so a search that stops short shows up as an error and not as a fast
// result.
constexpr int32_t kPageWidth = 4960;
constexpr int32_t kPageHeight = 7016;

void mapPageToPalette(benchmark::State& state) {
    DibBlock page = createBitmap8(kPageWidth, kPageHeight);
    if (page.header == nullptr) {
        state.SkipWithError("no memory for the page");
        return;
    }
    RgbQuad* table = colourTable(page.header);
    for (int32_t i = 0; i < 256; ++i) {
        table[i] = RgbQuad{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 2), 0};
    }
    uint8_t* pixels = bitmapPixels(page.header);
    const size_t bytes = static_cast<size_t>(kPageWidth) * kPageHeight;
    for (size_t i = 0; i < bytes; ++i) {
        // 31 is odd, so 256 neighbouring pixels of a row take all 256 values. The division shifts
        // each row by one more: row 0 starts 0, 31, 62 and row 1 starts at 161. The width is a
        // multiple of four, so rows need no padding and width times height covers the page.
        pixels[i] = static_cast<uint8_t>(i * 31 + i / 4960);
    }
    const Palette palette = createBitmapPalette(page.header);
    for (auto _ : state) {
        mapBitmapToPalette(palette, page.header);
        benchmark::DoNotOptimize(pixels);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    freeBitmap(&page);
}
BENCHMARK(mapPageToPalette)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

constexpr int kFolderFiles = 10000;

// A temp folder of kFolderFiles small files, removed when the program ends.
class FileFolder {
public:
    FileFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "find_bench_XXXXXX").string();
        // mkdtemp writes the real name over the X's in place. On failure mRoot stays empty, which
        // is what the benchmarks test before they search.
        if (::mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        mRoot = pattern;
        for (int i = 0; i < kFolderFiles; ++i) {
            // Even numbers become .wav and odd ones .zel, 5,000 of each. The temporary stream
            // closes at the end of the statement, so one file is open at a time.
            std::ofstream(mRoot / ("take " + std::to_string(i) + (i % 2 == 0 ? ".wav" : ".zel"))) << i;
        }
    }
    ~FileFolder() {
        // With an error_code, a failed removal is reported here and doesn't throw out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(mRoot, ignored);
    }
    const std::filesystem::path& root() const { return mRoot; }

private:
    std::filesystem::path mRoot;
};

const FileFolder& fileFolder() {
    static const FileFolder folder;
    return folder;
}

// Every entry (the files, "." and "..") through FindFirstFile and FindNextFile.
void findEveryFile(benchmark::State& state) {
    if (fileFolder().root().empty()) {
        state.SkipWithError("no temp folder");
        return;
    }
    const std::u16string pattern = utf8ToUtf16((fileFolder().root() / "*").string());
    int64_t found = 0;
    for (auto _ : state) {
        FindFileRecord record{};
        const FindHandle handle = osFindFirstFile(pattern.c_str(), &record);
        // A successful first call already delivers an entry, so the count starts at 1.
        int64_t count = handle != kInvalidFindHandle ? 1 : 0;
        while (osFindNextFile(handle, &record)) {
            ++count;
        }
        osFindClose(handle);
        found = count;
    }
    if (found != kFolderFiles + 2) {
        state.SkipWithError("the search missed files");
    }
    state.counters["files"] = static_cast<double>(found);
}
BENCHMARK(findEveryFile)->Unit(benchmark::kMillisecond);

// Half of them by a pattern, through _wfindfirst and _wfindnext.
void findWavesByPattern(benchmark::State& state) {
    if (fileFolder().root().empty()) {
        state.SkipWithError("no temp folder");
        return;
    }
    // The files end in lower-case .wav, so the expected count also depends on matching without
    // regard to case.
    const std::u16string pattern = utf8ToUtf16((fileFolder().root() / "*.WAV").string());
    int64_t found = 0;
    for (auto _ : state) {
        FindDataRecord record{};
        const intptr_t handle = osFindFirst(pattern.c_str(), &record);
        int64_t count = handle != -1 ? 1 : 0;
        // Zero means another entry was found here, the reverse of osFindNextFile's result.
        while (osFindNext(handle, &record) == 0) {
            ++count;
        }
        osFindClose(handle);
        found = count;
    }
    if (found != kFolderFiles / 2) {
        state.SkipWithError("the search missed files");
    }
    state.counters["files"] = static_cast<double>(found);
}
BENCHMARK(findWavesByPattern)->Unit(benchmark::kMillisecond);

}  // namespace
