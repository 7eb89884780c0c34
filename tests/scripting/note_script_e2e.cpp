// The end-to-end check of note edits by a ZelScript, two halves around a run
// of zelt.
//   make <folder>: one Zel analysed by the worker's job run from three 1 s
//     tones of 8 harmonics (440, 554.37 and 660 Hz) with gaps between them,
//     the default list holding it, the ZelScript "Up A Semitone" and a status
//     file naming it running, so that zelt starts it again. The script takes
//     the first and the third tone's notes, exports the Zel as 16-bit WAV
//     (<folder>/before.wav), moves each note up a semitone and 6 dB down
//     through vantrel.Note, exports <folder>/after.wav and writes
//     <folder>/done.txt with the notes' starts and ends.
//   check <folder>: prints "notes <n>" and, per note, its start and its
//     summed amplitudes of the Zel's saved document.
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

// In a script, vantrel names the application object; the module's names
// (Note, midi_number) are the script's globals.
const char* const kScript =
    "\"\"\"\nDescription: Moves the selected notes up a semitone\n\"\"\"\n"
    "OUT = %s\n"
    "def zelscript():\n"
    "    zel = list(zelt.zellist.zels)[0]\n"
    "    zelt.current_view.zel = zel\n"
    "    notes = sorted(zel.notes, key=lambda n: n.start)\n"
    "    chosen = [n for n in notes if abs(n.pitch.frequency - 440) < 10 or abs(n.pitch.frequency - 660) < 10]\n"
    "    before = zel.export(OUT + '/before', 100)\n"
    "    for n in chosen:\n"
    "        n.pitch = midi_number(n.pitch.midi_number + 1)\n"
    "        n.adjust_volume(by=-6)\n"
    "    after = zel.export(OUT + '/after', 100)\n"
    "    with open(OUT + '/done.txt', 'w') as done:\n"
    "        done.write('%%s %%s %%d\\n' %% (before, after, len(chosen)))\n"
    "        for n in notes:\n"
    "            done.write('%%.4f %%.4f %%.3f\\n' %% (n.start, n.end, n.pitch.frequency))\n";

int make(const std::string& folder) {
    std::vector<float> samples(static_cast<size_t>(3.6 * kRate), 0.0f);
    const double tones[] = {440.0, 554.37, 660.0};
    for (int k = 0; k < 3; ++k) {
        worker_document::addTone(samples, 0.1 + 1.2 * k, 1.1 + 1.2 * k, tones[k], 0.25, 8);
    }
    if (!worker_document::writeWave(folder + "/tones.wav", samples)) {
        std::fprintf(stderr, "could not write the wave\n");
        return 1;
    }
    initFolders();
    createDataFolders(false);
    if (!worker_document::analyse(folder + "/tones.wav", folder + "/Tones.zel", worker_document::kKindSingleNotes)) {
        return 1;
    }
    createProgramMutexes();
    gZelCount = 1;
    if (!resizeZelList()) {
        return 1;
    }
    initZelEntry(0);
    wideCopy(gZelList[0].path, kMaxPath, utf8ToUtf16(folder + "/Tones.zel").c_str());
    wideCopy(gZelList[0].name, kNameLength, u"Tones");
    gZelList[0].state = kZelStateDone;
    gCurrentZelRow = 0;
    if (saveZelList(nullptr, 0, false) == 0) {
        std::fprintf(stderr, "could not write the list of Zels\n");
        return 1;
    }
    if (!running_script::install(u"Up A Semitone", kScript, folder)) {
        return 1;
    }
    return 0;
}

int check(const std::string& folder) {
    initFolders();
    createProgramMutexes();
    initNoteGroups();
    if (openDocumentFile(utf8ToUtf16(folder + "/Tones.zel").c_str(), -1, false, false, false, false, -1, -1, false,
                         false, false, false) < 0) {
        std::fprintf(stderr, "the Zel could not be read\n");
        return 1;
    }
    const NoteList& list = gTracks[0].noteLists[0];
    std::printf("notes %u\n", list.count);
    for (uint32_t i = 0; i < list.count; ++i) {
        const NoteRecord& note = list.notes[i];
        uint64_t sum = 0;
        if (const NoteBody* body = note.body) {
            for (int32_t h = 0; h < body->harmonicCount; ++h) {
                for (int64_t v = 0; v < static_cast<int64_t>(body->layerCounts[h]) * body->frameCount(); ++v) {
                    sum += body->harmonics[h]->amplitudes[v];
                }
            }
        }
        std::printf("%.4f %.3f %llu\n", static_cast<double>(note.start), static_cast<double>(note.frequency),
                    static_cast<unsigned long long>(sum));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::getenv("VANTREL_HOME") == nullptr) {
        std::fprintf(stderr, "usage: VANTREL_HOME=<home> scripting_note_script_e2e make|check <folder>\n");
        return 2;
    }
    const std::string mode = argv[1];
    return mode == "make" ? make(argv[2]) : mode == "check" ? check(argv[2]) : 2;
}
