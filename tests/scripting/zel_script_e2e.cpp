// The end-to-end check of scripts on a list of Zels, two halves around a
// run of zelt.
//   make <folder>: two Zels analysed by the worker's job run (one second of
//     quiet noise, then one second of a 440 Hz tone), the default list holding
//     both, a ZelScript "ListWriter" and a status file naming it running, so
//     that zelt starts it again. The script writes the names of the listed
//     Zels to <folder>/names.txt, shows the second Zel, sets the contrast to
//     8 and exports that Zel as a copy (<folder>/copy.zel) and as 16-bit WAV
//     (<folder>/tone.wav), then <folder>/done.txt.
//   check <folder>: the copy reads back with as many notes as the second
//     Zel's own document, and prints "notes <n> <start> <end>" of its first
//     note.
// VANTREL_HOME roots the program's folders.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "running_script.h"
#include "worker_document.h"

namespace {

using worker_document::kRate;

const char* const kScript =
    "OUT = %s\n"
    "def zelscript():\n"
    "    zels = list(zelt.zellist.zels)\n"
    "    with open(OUT + '/names.txt', 'w') as names:\n"
    "        # The sound palettes' rows (#group#, ]palette[) follow the Zels in the list.\n"
    "        names.write('\\n'.join(zel.name for zel in zels if zel.name[:1] not in '#]') + '\\n')\n"
    "    zelt.current_view.zel = zels[1]\n"
    "    zelt.current_view.contrast = 8\n"
    "    results = [zels[1].export(OUT + '/copy', 0), zels[1].export(OUT + '/tone', 100)]\n"
    "    with open(OUT + '/done.txt', 'w') as done:\n"
    "        done.write('%%s %%s %%s\\n' %% (results[0], results[1], zelt.current_view.contrast))\n";

int make(const std::string& folder) {
    std::vector<float> noise(kRate, 0.0f);
    uint32_t seed = 1;
    for (float& s : noise) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<float>(static_cast<int32_t>(seed >> 8) % 2000 - 1000) / 100000.0f;
    }
    std::vector<float> tone(kRate, 0.0f);
    for (size_t i = 0; i < tone.size(); ++i) {
        const double edge = std::min({1.0, static_cast<double>(i) / 441.0, static_cast<double>(tone.size() - i) / 441.0});
        tone[i] = static_cast<float>(0.5 * edge * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / kRate));
    }
    if (!worker_document::writeWave(folder + "/first.wav", noise) || !worker_document::writeWave(folder + "/second.wav", tone)) {
        std::fprintf(stderr, "could not write the waves\n");
        return 1;
    }
    initFolders();
    createDataFolders(false);
    // Single notes: the noise and the tone each analysed by the worker's job run.
    if (!worker_document::analyse(folder + "/first.wav", folder + "/First.zel", worker_document::kKindSingleNotes) ||
        !worker_document::analyse(folder + "/second.wav", folder + "/Second.zel", worker_document::kKindSingleNotes)) {
        return 1;
    }
    createProgramMutexes();
    gZelCount = 2;
    if (!resizeZelList()) {
        return 1;
    }
    const char16_t* names[] = {u"First", u"Second"};
    for (int32_t row = 0; row < 2; ++row) {
        initZelEntry(row);
        wideCopy(gZelList[row].path, kMaxPath, utf8ToUtf16(folder + "/" + utf16ToUtf8(names[row]) + ".zel").c_str());
        wideCopy(gZelList[row].name, kNameLength, names[row]);
        gZelList[row].state = kZelStateDone;
    }
    gCurrentZelRow = 0;
    if (saveZelList(nullptr, 0, false) == 0) {
        std::fprintf(stderr, "could not write the list of Zels\n");
        return 1;
    }
    // The script, and the status file of a run in which it was running.
    if (!running_script::install(u"ListWriter", kScript, folder)) {
        return 1;
    }
    return 0;
}

// The first note of a document: count, start, end.
bool firstNote(const std::string& path, uint32_t* count, float* start, float* end) {
    if (openDocumentFile(utf8ToUtf16(path).c_str(), -1, false, false, false, false, -1, -1, false, false, false,
                         false) < 0) {
        return false;
    }
    const NoteList& list = gTracks[0].noteLists[0];
    *count = list.count;
    *start = list.count > 0 ? list.notes[0].start : 0.0f;
    *end = list.count > 0 ? list.notes[0].end : 0.0f;
    return true;
}

int check(const std::string& folder) {
    initFolders();
    createProgramMutexes();
    initNoteGroups();
    uint32_t ownCount = 0;
    uint32_t copyCount = 0;
    float start = 0.0f;
    float end = 0.0f;
    float ownStart = 0.0f;
    float ownEnd = 0.0f;
    if (!firstNote(folder + "/Second.zel", &ownCount, &ownStart, &ownEnd) ||
        !firstNote(folder + "/copy.zel", &copyCount, &start, &end)) {
        std::fprintf(stderr, "a document could not be read\n");
        return 1;
    }
    if (copyCount == 0 || copyCount != ownCount || start != ownStart || end != ownEnd) {
        std::fprintf(stderr, "the copy holds %u notes, the Zel %u\n", copyCount, ownCount);
        return 1;
    }
    std::printf("notes %u %.4f %.4f\n", copyCount, static_cast<double>(start), static_cast<double>(end));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::getenv("VANTREL_HOME") == nullptr) {
        std::fprintf(stderr, "usage: VANTREL_HOME=<home> scripting_zel_script_e2e make|check <folder>\n");
        return 2;
    }
    const std::string mode = argv[1];
    return mode == "make" ? make(argv[2]) : mode == "check" ? check(argv[2]) : 2;
}
