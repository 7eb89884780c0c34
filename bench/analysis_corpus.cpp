// Note analysis on the development corpus, the way users get it: every WAV
// of a corpus folder (its manifest.json) is queued as a separation job with
// the instrument kind that suits its category, the zeller worker beside this
// program analyses them all into ".zel" documents, and the notes of each
// document are written as "<name>.csv" (onset, offset, pitch, is_drum, level,
// and the note's layer type for a closer look) for the corpus scorer. bench/corpus_benchmark.sh runs the whole chain.
//   analysis_corpus CORPUS_DIR OUT_DIR [NAME ...]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "document/document.h"
#include "separation/separation.h"

extern char** environ;

namespace {

// Instrument kind (index into the worker's kind table, job flags bits 4-6)
// for each corpus category, as the corpus README's table gives it.
struct CategoryKind {
    const char* category;
    uint32_t kind;
};
constexpr CategoryKind kCategoryKinds[] = {
    {"mono", 6},       {"scale", 4}, {"chords", 5}, {"polyphonic", 4}, {"bass", 3},
    {"drums", 7},      {"mix", 5},   {"range", 5},  {"fast", 4},
};

struct CorpusFile {
    std::string name;
    std::string wave;   // absolute path
    uint32_t kind;
};

bool kindOfCategory(const std::string& category, uint32_t* kind) {
    for (const CategoryKind& entry : kCategoryKinds) {
        if (category == entry.category) {
            *kind = entry.kind;
            return true;
        }
    }
    return false;
}

std::vector<CorpusFile> readManifest(const std::filesystem::path& corpus,
                                     const std::vector<std::string>& only) {
    std::vector<CorpusFile> files;
    std::ifstream in(corpus / "manifest.json");
    if (!in) {
        std::fprintf(stderr, "no manifest.json in %s\n", corpus.c_str());
        return files;
    }
    const nlohmann::json manifest = nlohmann::json::parse(in, nullptr, false);
    if (manifest.is_discarded() || !manifest.contains("files")) {
        std::fprintf(stderr, "%s/manifest.json is not a corpus manifest\n", corpus.c_str());
        return files;
    }
    for (const auto& entry : manifest["files"]) {
        const std::string name = entry.value("name", "");
        uint32_t kind = 0;
        if (!kindOfCategory(entry.value("category", ""), &kind)) {
            std::fprintf(stderr, "%s: unknown category, skipped\n", name.c_str());
            continue;
        }
        if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) {
            continue;
        }
        files.push_back({name, std::filesystem::absolute(corpus / entry.value("wav", "")).string(), kind});
    }
    return files;
}

std::string documentPath(const std::string& folder, const CorpusFile& file) {
    return folder + "/" + file.name + ".zel";
}

bool queueJobs(const std::vector<CorpusFile>& files, const std::string& folder) {
    RawFile held = kNoRawFile;
    if (!readJobFile(&held)) {
        return false;
    }
    gSeparationJobCount = static_cast<uint32_t>(files.size());
    if (!growJobArray()) {
        rawCloseFile(held);
        return false;
    }
    for (size_t i = 0; i < files.size(); ++i) {
        SeparationJob& job = gSeparationJobs[i];
        job = SeparationJob{};
        wideCopy(job.inputPath, kMaxPath, utf8ToUtf16(files[i].wave).c_str());
        wideCopy(job.outputPath, kMaxPath, utf8ToUtf16(documentPath(folder, files[i])).c_str());
        job.state = kJobStateQueued;
        job.flags = files[i].kind << kJobKindShift;
        job.startSeconds = -1.0f;
        job.endSeconds = -1.0f;
    }
    return writeJobFile(held);
}

bool runWorker() {
    const std::string path = workerExecutablePath();
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "%s could not be started\n", path.c_str());
        return false;
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The notes of a document as the scorer reads them; false when it cannot be read.
bool writeEstimate(const std::string& document, const std::string& csv) {
    const int32_t slot = openDocumentFile(utf8ToUtf16(document).c_str(), -1, false, true, false, false,
                                          -1, -1, false, false, false, false);
    if (slot < 0) {
        return false;
    }
    std::ofstream out(csv);
    out << "onset,offset,pitch,is_drum,level,layer\n";
    const NoteList& list = gTracks[slot].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        const NoteRecord& note = list.notes[i];
        const bool unpitched = note.body != nullptr && (note.body->flags & kBodyFlagSingleValue) != 0;
        const float level = note.body != nullptr ? noteAverageLevel(note, -1, -1, nullptr) : 0.0f;
        const int32_t layer = note.body != nullptr ? note.body->layerTypeSlots[0].type : -1;
        out << note.start << ',' << note.end << ',' << note.pitch << ',' << (unpitched ? 1 : 0) << ','
            << level << ',' << layer << '\n';
    }
    releaseAllTracks(true, false);
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR OUT_DIR [NAME ...]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path corpus = argv[1];
    const std::filesystem::path out = argv[2];
    const std::vector<std::string> only(argv + 3, argv + argc);
    const std::vector<CorpusFile> files = readManifest(corpus, only);
    if (files.empty()) {
        std::fprintf(stderr, "no corpus file to analyse\n");
        return 1;
    }
    std::filesystem::create_directories(out);

    // The worker finds the job file in the home folder it inherits.
    bench_support::BenchHome home;
    countProcessors();
    initFolders();
    createDataFolders(false);
    buildLoudnessTables();
    headlessUiHost().echoToStderr = true;
    if (!queueJobs(files, home.folder()) || !runWorker()) {
        std::fprintf(stderr, "the worker did not complete its jobs\n");
        return 1;
    }
    int failures = 0;
    for (const CorpusFile& file : files) {
        const std::string csv = (out / (file.name + ".csv")).string();
        if (!writeEstimate(documentPath(home.folder(), file), csv)) {
            std::fprintf(stderr, "%s: no document was written\n", file.name.c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
