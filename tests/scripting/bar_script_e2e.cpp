// The end-to-end check of bar edits by a ZelScript, two halves around a run
// of zelt.
//   make <folder>: one Zel analysed by the worker's job run from sixteen
//     tones of 8 harmonics, the C major scale up and down, one a beat at
//     120 bpm (0.45 s each), the default list holding it, the ZelScript
//     "Bar Two" and a status file naming it running, so that zelt starts it
//     again. The script writes each bar's start and end from zel.bars to
//     <folder>/bars.txt, exports <folder>/before.wav, halves the third
//     partial of every note of bar 2, mutes the first layer of the first
//     partial of bar 3's first note, reverses bar 4, exports
//     <folder>/after.wav and writes <folder>/done.txt.
//   check <folder>: prints the saved Zel's bar lines ("bar <start> <end>")
//     and, per note, its start, frequency and summed amplitudes.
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
    "\"\"\"\nDescription: Works on the second and the fourth bar\n\"\"\"\n"
    "OUT = %s\n"
    "def zelscript():\n"
    "    zel = list(zelt.zellist.zels)[0]\n"
    "    zelt.current_view.zel = zel\n"
    "    with open(OUT + '/bars.txt', 'w') as bars:\n"
    "        for b in zel.bars:\n"
    "            bars.write('bar %%.4f %%.4f\\n' %% (b.start, b.end))\n"
    "    before = zel.export(OUT + '/before', 100)\n"
    "    two = zel.bar(2)\n"
    "    chosen = sorted(n.start for n in two.notes)\n"
    "    for n in two.notes:\n"
    "        h = n.slices.harmonic(3)\n"
    "        h.volume = amplitude(h.volume.amplitude / 2)\n"
    "    first = sorted(zel.bar(3).notes, key=lambda n: n.start)[0]\n"
    "    first.slices.harmonic(1).layer(1).volume = amplitude(0)\n"
    "    zel.bar(4).reverse()\n"
    "    after = zel.export(OUT + '/after', 100)\n"
    "    with open(OUT + '/done.txt', 'w') as done:\n"
    "        done.write('%%s %%s %%d %%.4f %%.4f %%.4f %%.4f\\n' %% (before, after, len(chosen), two.start, two.end,\n"
    "                                                   zel.bar(4).start, zel.bar(4).end))\n"
    "        done.write(' '.join('%%.4f' %% t for t in chosen) + '\\n')\n"
    "        done.write('%%.4f\\n' %% first.start)\n";

// The scale up and down, one tone a beat.
constexpr double kScale[16] = {261.63, 293.66, 329.63, 349.23, 392.00, 440.00, 493.88, 523.25,
                               523.25, 493.88, 440.00, 392.00, 349.23, 329.63, 293.66, 261.63};

int make(const std::string& folder) {
    std::vector<float> samples(static_cast<size_t>(8.5 * kRate), 0.0f);
    for (int k = 0; k < 16; ++k) {
        worker_document::addTone(samples, 0.5 * k, 0.5 * k + 0.45, kScale[k], 0.25, 8);
    }
    if (!worker_document::writeWave(folder + "/tones.wav", samples)) {
        std::fprintf(stderr, "could not write the wave\n");
        return 1;
    }
    initFolders();
    createDataFolders(false);
    if (!worker_document::analyse(folder + "/tones.wav", folder + "/Scale.zel", worker_document::kKindSingleNotes)) {
        return 1;
    }
    createProgramMutexes();
    gZelCount = 1;
    if (!resizeZelList()) {
        return 1;
    }
    initZelEntry(0);
    wideCopy(gZelList[0].path, kMaxPath, utf8ToUtf16(folder + "/Scale.zel").c_str());
    wideCopy(gZelList[0].name, kNameLength, u"Scale");
    gZelList[0].state = kZelStateDone;
    gCurrentZelRow = 0;
    if (saveZelList(nullptr, 0, false) == 0) {
        std::fprintf(stderr, "could not write the list of Zels\n");
        return 1;
    }
    if (!running_script::install(u"Bar Two", kScript, folder)) {
        return 1;
    }
    return 0;
}

int check(const std::string& folder) {
    initFolders();
    createProgramMutexes();
    initNoteGroups();
    if (openDocumentFile(utf8ToUtf16(folder + "/Scale.zel").c_str(), -1, false, false, false, false, -1, -1, false,
                         false, false, false) < 0) {
        std::fprintf(stderr, "the Zel could not be read\n");
        return 1;
    }
    const TrackRecord& track = gTracks[0];
    for (int32_t b = 0; b < track.barCount; ++b) {
        std::printf("bar %.4f %.4f\n", static_cast<double>(b == 0 ? track.firstBarStart : track.barEnds[b - 1]),
                    static_cast<double>(track.barEnds[b]));
    }
    const NoteList& list = track.noteLists[0];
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
        std::fprintf(stderr, "usage: VANTREL_HOME=<home> scripting_bar_script_e2e make|check <folder>\n");
        return 2;
    }
    const std::string mode = argv[1];
    return mode == "make" ? make(argv[2]) : mode == "check" ? check(argv[2]) : 2;
}
