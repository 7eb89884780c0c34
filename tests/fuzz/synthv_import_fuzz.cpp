// The Synthesizer V project import on arbitrary bytes, the analysis start
// replaced by a recorder: it must refuse the input or walk its tracks without
// reaching past a buffer, keep its note-end list within what it allocated and
// never leave an analysis of a path outside the project's folder.
#include <cstdio>
#include <string>

#include "analysis/analysis.h"
#include "document/document.h"
#include "document/note_cleanup.h"
#include "fuzz_support.h"
#include "separation/synthv.h"
#include "utils/utils.h"

namespace {

std::u16string gFolder;
int32_t gTrack = -1;

bool recordAnalysis(const char16_t* path, double startSeconds) {
    const std::u16string text = path;
    if (text.compare(0, gFolder.size(), gFolder) != 0 || text.find(u"/..") != std::u16string::npos ||
        startSeconds != startSeconds) {
        __builtin_trap();
    }
    for (int32_t i = 0; i < gNoteStartTimeCount; ++i) {
        volatile float end = gNoteStartTimes[i];
        (void)end;
    }
    return true;
}

void prepare() {
    const std::string home = fuzzHome();
    gFolder = utf8ToUtf16(home + "/");
    // Audio beside the project for the track names a corpus is likely to hold.
    for (const char* name : {"f_A.wav", "f_Lead_Vox.wav", "f_.wav"}) {
        (void)writeFuzzInput(name, reinterpret_cast<const uint8_t*>("RIFF"), 4);
    }
    gTrack = TLAddTrack(gTrackCount, 1, false, true, false, false, false);
    gCurrentTrack = gTrack;
    gSynthVHooks.startAnalysis = recordAnalysis;
    gSynthVHooks.promptNewLayer = [](const char16_t* name) {
        if (std::char_traits<char16_t>::length(name) >= kNameLength) {
            __builtin_trap();
        }
        return 200;
    };
    gSynthVHooks.setLayerColour = [](uint16_t, int32_t) {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool prepared = [] {
        prepare();
        return true;
    }();
    (void)prepared;
    const std::string path = writeFuzzInput("f.svp", data, size);
    (void)importSynthVProject(utf8ToUtf16(path).c_str());
    // Every track the walk started is finished as an analysis end would.
    for (int i = 0; i < 64 && gRunLayerType != kNoLayerType; ++i) {
        setSynthVImportPending();
        continueSynthVImport();
    }
    clearSynthVImportValues();
    return 0;
}
