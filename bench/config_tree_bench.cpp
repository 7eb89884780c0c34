// Configuration trees on a generated tree of about 10 MB of 8-bit text
// (250,000 nodes): reading the 8-bit and UTF-16 text forms, writing and
// reading binary version 2, deleting the tree, the memory a parsed tree takes
// (counter "tree_MB"), and a 2,000-node registry section saved and loaded.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "utils/registry_tree.h"
#include "utils/treenodereader.h"

namespace {

namespace fs = std::filesystem;

// The bench's folder (also its VANTREL_HOME), removed at exit.
struct FolderGuard {
    fs::path path;
    // The error_code overload keeps remove_all from throwing, which in a destructor would end the
    // program.
    ~FolderGuard() {
        std::error_code error;
        fs::remove_all(path, error);
    }
};

const fs::path& folder() {
    // The first call makes the folder and sets VANTREL_HOME; later calls only return the path.
    static const FolderGuard guard = [] {
        fs::path p = fs::temp_directory_path() / ("config_tree_bench_" + std::to_string(::getpid()));
        fs::create_directories(p);
        ::setenv("VANTREL_HOME", p.c_str(), 1);
        // Returned as a temporary, this is constructed directly in guard. A named object that got
        // copied would delete the folder in its own destructor.
        return FolderGuard{p};
    }();
    return guard.path;
}

String pathOf(const char* name) { return String::fromNarrow((folder() / name).c_str(), -1); }

// Builds a root with two levels below it, groups x (perGroup + 1) nodes without the root: 500 and
// 500 give 250,500. The caller owns the root. Names repeat every 26 entries, so siblings share
// names: entry 27 is Setting_b with "value number 7 of a tree".
TreeNode* generate(int groups, int perGroup) {
    auto* root = new TreeNode(String(u"Settings"));
    for (int g = 0; g < groups; ++g) {
        auto* group = new TreeNode(String(std::u16string_view(u"Group" + std::u16string(1, u'A' + g % 26))),
                                   String(g));
        for (int i = 0; i < perGroup; ++i) {
            group->addChild(new TreeNode(String(std::u16string_view(u"Setting_" + std::u16string(1, u'a' + i % 26))),
                                         String(std::u16string_view(u"value number " +
                                                                    std::u16string(1, u'0' + i % 10) + u" of a tree"))));
        }
        root->addChild(group);
    }
    return root;
}

struct Files {
    Files() {
        std::unique_ptr<TreeNode> tree(generate(500, 500));
        const String text = toText(*tree);
        const std::string narrow = encodeCodePage(text.view(), 0);
        // The stream is a temporary, so the file is flushed and closed when the statement ends.
        // Binary mode keeps its size equal to textBytes.
        std::ofstream(folder() / "tree8.txt", std::ios::binary) << narrow;
        textBytes = narrow.size();
        writeTreenodeFile(*tree, pathOf("tree16.txt"), false, false);
        writeTreenodeFile(*tree, pathOf("tree.v2"), true, true);
    }
    size_t textBytes = 0;
};

// Benchmarks call this before their loop, some only for the files it leaves on disk.
const Files& files() {
    static const Files made;
    return made;
}

// Bytes malloc has handed out and not got back. The difference of two readings leaves out scratch
// memory the reader has already freed.
size_t heapInUse() { return mallinfo2().uordblks; }

void BM_ReadText8(benchmark::State& state) {
    const Files& f = files();
    for (auto _ : state) {
        // The tree dies at the end of each pass, so its deletion is part of the time here and in
        // the other reading benchmarks.
        std::unique_ptr<TreeNode> tree(readTreenodeFile(pathOf("tree8.txt")));
        benchmark::DoNotOptimize(tree.get());
    }
    state.counters["file_MB"] = static_cast<double>(f.textBytes) / 1e6;
}

void BM_ReadText16(benchmark::State& state) {
    files();
    for (auto _ : state) {
        std::unique_ptr<TreeNode> tree(readTreenodeFile(pathOf("tree16.txt")));
        benchmark::DoNotOptimize(tree.get());
    }
}

void BM_WriteBinary2(benchmark::State& state) {
    std::unique_ptr<TreeNode> tree(generate(500, 500));
    for (auto _ : state) {
        // The tree is built once outside the loop; each pass rewrites the same file.
        benchmark::DoNotOptimize(writeTreenodeFile(*tree, pathOf("written.v2"), true, true));
    }
}

void BM_ReadBinary2(benchmark::State& state) {
    files();
    for (auto _ : state) {
        std::unique_ptr<TreeNode> tree(readTreenodeFile(pathOf("tree.v2")));
        benchmark::DoNotOptimize(tree.get());
    }
}

void BM_DeleteTree(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // A plain pointer, so that the deletion happens after timing resumes and not at the end of
        // a scope.
        TreeNode* tree = generate(500, 500);
        state.ResumeTiming();
        delete tree;
    }
}

void BM_ParsedTreeMemory(benchmark::State& state) {
    files();
    double megabytes = 0;
    for (auto _ : state) {
        const size_t before = heapInUse();
        std::unique_ptr<TreeNode> tree(readTreenodeFile(pathOf("tree8.txt")));
        // Must be read while tree is still alive, or the difference would miss the nodes.
        megabytes = static_cast<double>(heapInUse() - before) / 1e6;
    }
    state.counters["tree_MB"] = megabytes;
}

void BM_RegistrySection(benchmark::State& state) {
    // Called for its side effect: VANTREL_HOME has to be set before the settings objects are made,
    // and nothing else here calls folder().
    folder();
    std::unique_ptr<TreeNode> source(generate(40, 49));   // 2,000 nodes below the root
    for (auto _ : state) {
        {
            // The inner block destroys this object before the same section is opened again, so
            // loaded is a fresh object and not a second view beside a live one.
            RegistryTreeSettings settings(String(u"Bench"), String(u"Trees"), String(u"Section"), 1, -1, String());
            *settings.tree() = *source;
            settings.save();
        }
        RegistryTreeSettings loaded(String(u"Bench"), String(u"Trees"), String(u"Section"), 1, -1, String());
        benchmark::DoNotOptimize(loaded.tree()->childCount());
    }
}

}   // namespace

BENCHMARK(BM_ReadText8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadText16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBinary2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBinary2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteTree)->Unit(benchmark::kMillisecond);
// One pass is enough, as the result is the counter and not the time.
BENCHMARK(BM_ParsedTreeMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RegistrySection)->Unit(benchmark::kMillisecond);
