// The shared code base's hot paths: String equality (unequal texts rejected by
// hash and length, equal 64-unit texts through the collation), code page 1252
// both ways, DList::sort of 10,000 paths, listFilesRecursive over 10,000 files
// in 100 folders (warm), and ByteBuffer::appendFromStream of 100 MB.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "utils/filename.h"
#include "utils/str.h"
#include "utils/streams.h"
#include "utils/utils.h"

namespace {

// Takes one draw from the caller's generator for each letter and leaves it advanced, so two calls
// in a row give different texts, while a fixed seed gives the same texts on every run.
std::u16string randomText(std::mt19937& random, size_t length) {
    std::u16string text;
    for (size_t i = 0; i < length; ++i) {
        text.push_back(static_cast<char16_t>(u'a' + random() % 26));
    }
    return text;
}

void BM_StringEqualityRejectsUnequal(benchmark::State& state) {
    std::mt19937 random(1);
    // The view points into a temporary string that is gone once this declaration ends, so only the
    // constructor may read through it.
    const String a{std::u16string_view(randomText(random, 64))};
    const String b{std::u16string_view(randomText(random, 63))};
    for (auto _ : state) {
        benchmark::DoNotOptimize(a == b);
    }
}
BENCHMARK(BM_StringEqualityRejectsUnequal);

void BM_StringEqualityEqual64(benchmark::State& state) {
    std::mt19937 random(2);
    const std::u16string text = randomText(random, 64);
    const String a{std::u16string_view(text)};
    // Built from the text and not copied from a, so the result does not depend on what copying a
    // String does.
    const String b{std::u16string_view(text)};
    for (auto _ : state) {
        benchmark::DoNotOptimize(a == b);
    }
}
BENCHMARK(BM_StringEqualityEqual64);

std::string latinBytes() {
    std::string bytes(1 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // As 224 is 32 times 7, the values repeat every 32 bytes: 32, 39, 46 and so on up to 249.
        // Five of them (130, 137, 144, 151, 158) fall in 128 to 159, where code page 1252 differs
        // from Latin-1.
        bytes[i] = static_cast<char>(32 + (i * 7) % 224);
    }
    return bytes;
}

void BM_CodePage1252Decode(benchmark::State& state) {
    const std::string bytes = latinBytes();
    for (auto _ : state) {
        benchmark::DoNotOptimize(decodeCodePage(bytes, 0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_CodePage1252Decode);

void BM_CodePage1252Encode(benchmark::State& state) {
    const std::u16string text = decodeCodePage(latinBytes(), 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(encodeCodePage(text, 0));
    }
    // Counts UTF-16 units, not the two bytes each takes in memory, so the rate reads as characters
    // per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CodePage1252Encode);

void BM_DListSortPaths(benchmark::State& state) {
    std::mt19937 random(3);
    std::vector<String> paths;
    for (int i = 0; i < 10000; ++i) {
        paths.emplace_back(std::u16string_view(u"/home/user/Zels/" + randomText(random, 8) + u"/" +
                                               randomText(random, 12) + u".wav"));
    }
    for (auto _ : state) {
        state.PauseTiming();
        FileNameList list;
        // The list gets pointers to fresh copies, so sorting it leaves paths in its random order
        // for the next iteration.
        for (const String& path : paths) {
            list.append(new String(path));
        }
        state.ResumeTiming();
        list.sort();
        state.PauseTiming();
        list.deleteAll();
        // The library stops the timer itself after the last iteration, so it must be running again
        // here.
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DListSortPaths)->Unit(benchmark::kMillisecond);

void BM_ListFilesRecursive(benchmark::State& state) {
    // The process id keeps the trees of two runs at the same time apart.
    const std::string root = platformTempFolder() + "/shared_code_bench_" + std::to_string(::getpid());
    for (int folder = 0; folder < 100; ++folder) {
        const std::string path = root + "/folder" + std::to_string(folder);
        std::filesystem::create_directories(path);
        for (int file = 0; file < 100; ++file) {
            // The temporary stream creates an empty file and closes it within the statement.
            std::ofstream(path + "/take" + std::to_string(file) + (file % 2 == 0 ? ".wav" : ".txt"));
        }
    }
    const String folder{std::u16string_view(utf8ToUtf16(root))};
    FileNameList list;
    listFilesRecursive(folder, String(u"*"), list);   // warm
    for (auto _ : state) {
        listFilesRecursive(folder, String(u"*"), list);
        benchmark::DoNotOptimize(list.count());
    }
    state.counters["files"] = list.count();
    // The library may call this function several times with growing iteration counts; each call
    // builds the tree anew and must leave nothing behind.
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_ListFilesRecursive)->Unit(benchmark::kMillisecond);

void BM_AppendFromStream100MB(benchmark::State& state) {
    constexpr int32_t kBytes = 100 * 1000 * 1000;
    const std::string source(static_cast<size_t>(kBytes), 'z');
    for (auto _ : state) {
        state.PauseTiming();
        // Reading uses the stream up, so each iteration gets a new one; its copy of the 100 MB is
        // made while the timer is paused. The buffer is new too, so its growth from empty is part
        // of the time.
        std::istringstream in(source);
        CInStream stream(in);
        ByteBuffer buffer;
        state.ResumeTiming();
        benchmark::DoNotOptimize(buffer.appendFromStream(stream, kBytes));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_AppendFromStream100MB)->Unit(benchmark::kMillisecond);

}  // namespace
