// Makes the document of the note edit check under Xvfb: 12 s at 120 beats a
// minute with a 440 Hz and a 660 Hz tone (1.0-1.8 s and 2.0-2.8 s) to copy
// and a 330 Hz tone (5.0-7.0 s) to split at the loop start (6.0 s) and join
// again, synthesised into <folder>/edits.wav and analysed by the separation
// worker's own job run into <folder>/edits.zel; the default list of Zels
// holding it with its loop and a status file. Prints the tones
// ("note <start> <end> <hz>").
// With --print <zel>: reads a saved Zel and prints its notes and, for each
// note, the largest step of its fundamental's amplitude and of its phase
// against the frequency between neighbouring frames ("seam <note> <amp step>
// <phase error>"): a joined note that plays without a click has no step
// larger than its neighbours'; first the document's length ("frames <count>
// <frame period> <samples per frame>").
// With --delay <folder>: the same document, its 440 Hz tone carrying a
// Delay of 8 units with 3 echoes (a second apart at 120 beats a minute).
// With --level <folder>: the same, its 440 Hz tone carrying a Level of 0 dB.
// Usage: view_note_edits_document <folder> | --delay <folder> | --level <folder> | --print <zel>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "document/effect_instances.h"
#include "editing/effect_creation.h"
#include "editing/effect_types.h"
#include "worker_document.h"

namespace {

using worker_document::kRate;
constexpr double kSeconds = 12.0;
constexpr float kLoopStart = 6.0f;
constexpr float kLoopEnd = 7.5f;

struct Tone {
    double start;
    double end;
    double hz;
};
constexpr Tone kTones[] = {{1.0, 1.8, 440.0}, {2.0, 2.8, 660.0}, {5.0, 7.0, 330.0}};

}  // namespace

int printZel(const char* path) {
    initFolders();
    createProgramMutexes();
    const std::u16string wide = utf8ToUtf16(path);
    const int32_t t = openDocumentFile(wide.c_str(), -1, false, false, false, false, -1, -1, false,
                                       false, false, false);
    if (t < 0) {
        std::fprintf(stderr, "could not read %s\n", path);
        return 1;
    }
    std::printf("frames %d %.9f %d\n", gTracks[t].frameCount, gTracks[t].framePeriod, gTracks[t].samplesPerFrame);
    const NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        const NoteRecord& n = list.notes[i];
        std::printf("note %.3f %.3f %.2f\n", n.start, n.end, n.frequency);
        const NoteBody* body = n.body;
        if (body == nullptr || body->harmonicCount == 0 || body->harmonics[0] == nullptr ||
            body->isSingleValue()) {
            continue;
        }
        const int32_t frames = body->frameCount();
        const HarmonicArrays* h = body->harmonics[0];
        double ampStep = 0.0;
        double phaseError = 0.0;
        // The steady middle: frames away from the note's own attack and release.
        for (int32_t k = frames / 8 + 1; k < frames - frames / 8; ++k) {
            ampStep = std::max(ampStep, std::fabs(static_cast<double>(h->amplitudes[k]) - h->amplitudes[k - 1]) /
                                            std::max<double>(h->amplitudes[k - 1], 1.0));
            const double p0 = (h->phasePairs[k - 1] & 0xFFFF) / 10000.0;
            const double p1 = (h->phasePairs[k] & 0xFFFF) / 10000.0;
            const double expected = p0 + 2.0 * M_PI * h->frequencies[k - 1] * body->framePeriod;
            phaseError = std::max(phaseError, std::fabs(std::remainder(p1 - expected, 2.0 * M_PI)));
        }
        std::printf("seam %u %.4f %.4f\n", i, ampStep, phaseError);
    }
    return 0;
}

// Gives the note nearest hz in the saved Zel a Delay and saves it again.
bool addEffect(const std::string& zel, double hz, uint16_t type, float v0, float v1) {
    const std::u16string wide = utf8ToUtf16(zel.c_str());
    const int32_t t = openDocumentFile(wide.c_str(), -1, false, false, false, false, -1, -1, false,
                                       false, false, false);
    if (t < 0) {
        return false;
    }
    NoteList& list = gTracks[t].noteLists[0];
    NoteRecord* nearest = nullptr;
    for (uint32_t i = 0; i < list.count; ++i) {
        if (nearest == nullptr || std::fabs(list.notes[i].frequency - hz) < std::fabs(nearest->frequency - hz)) {
            nearest = &list.notes[i];
        }
    }
    if (nearest == nullptr || nearest->body == nullptr) {
        return false;
    }
    NoteBody& body = *nearest->body;
    const float values[3] = {v0, v1, kUnsetParameterValue};
    if (createEffectInstance(EffectKey{type, 0, 0}, &body.effects, nullptr, &body.effectCount,
                             &body.effectCapacity, values, -1.0f, -1.0f, -1.0f, true) < 0) {
        return false;
    }
    gCurrentTrack = t;
    return saveDocumentFile(wide.c_str(), -1, true, false, false, t, true);
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--print") {
        return printZel(argv[2]);
    }
    const bool delay = argc == 3 && std::string(argv[1]) == "--delay";
    const bool level = argc == 3 && std::string(argv[1]) == "--level";
    if ((argc != 2 && !delay && !level) || std::getenv("VANTREL_HOME") == nullptr) {
        std::fprintf(stderr, "usage: VANTREL_HOME=<home> view_note_edits_document [--delay | --level] <folder>\n");
        return 2;
    }
    const std::string folder = argv[argc - 1];
    std::vector<float> samples(static_cast<size_t>(kSeconds * kRate), 0.0f);
    for (const Tone& tone : kTones) {
        worker_document::addTone(samples, tone.start, tone.end, tone.hz, 0.3, 4);
    }
    // Analysed by the worker's job run; the default list of Zels holds it with its loop.
    if (!worker_document::makeListedZel(folder, "edits", samples, kLoopStart, kLoopEnd)) {
        return 1;
    }
    if (delay && !addEffect(folder + "/edits.zel", 440.0, kEffectTypeDelay, 8.0f, 3.0f)) {
        std::fprintf(stderr, "could not give the 440 Hz tone its Delay\n");
        return 1;
    }
    if (level && !addEffect(folder + "/edits.zel", 440.0, kEffectTypeLevel, 0.0f, kUnsetParameterValue)) {
        std::fprintf(stderr, "could not give the 440 Hz tone its Level\n");
        return 1;
    }
    gStatusValues.barlines = 1;
    if (writeStatusFile() == 0) {
        std::fprintf(stderr, "could not write the status file\n");
        return 1;
    }
    for (const Tone& tone : kTones) {
        std::printf("note %.3f %.3f %.2f\n", tone.start, tone.end, tone.hz);
    }
    return 0;
}
