// Makes the documents of the scale and chord checks under Xvfb, analysed by
// the separation worker's own job run:
//   chords <folder>: a nylon guitar (General MIDI program 24, rendered by
//     fluidsynth) strumming C, Am, F, G, a bar each at 90 beats a minute,
//     on the one layer, renamed "Guitar" and selected; "Guitar Chords" on.
//     Prints the bars ("bar <start> <end> <chord>").
//   drag <folder>: an E4 tone with a C major entry from the start; semitone
//     guides and snapping on. Prints the note.
//   --print <zel>: the notes of a saved Zel ("note <start> <end> <pitch>")
//     and its key candidates ("keys <opening> <closing>").
// Usage: VANTREL_HOME=<home> view_scales_chords_document chords|drag <folder>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/instrument_renders.h"
#include "document/document_file.h"
#include "document/layers.h"
#include "document/status_file.h"
#include "editing/scale_hooks.h"
#include "editing/scale_map.h"
#include "worker_document.h"

namespace {

constexpr double kTempo = 90.0;
struct Chord {
    const char* name;
    int32_t notes[6];   // low string first, 0 = not played
};
constexpr Chord kProgression[] = {
    {"C", {0, 48, 52, 55, 60, 64}},
    {"Am", {0, 45, 52, 57, 60, 64}},
    {"F", {41, 48, 53, 57, 60, 65}},
    {"G", {43, 47, 50, 55, 59, 67}},
};

bool listZel(const std::string& zel, const std::string& name) {
    createProgramMutexes();
    gZelCount = 1;
    if (!resizeZelList()) {
        return false;
    }
    initZelEntry(0);
    wideCopy(gZelList[0].path, kMaxPath, utf8ToUtf16(zel).c_str());
    wideCopy(gZelList[0].name, kNameLength, utf8ToUtf16(name).c_str());
    gZelList[0].state = kZelStateDone;
    gCurrentZelRow = -1;
    return saveZelList(nullptr, 0, false) != 0;
}

// Opens the Zel, lets change() work on it and saves it again.
template <typename Change>
bool rework(const std::string& zel, Change change) {
    const std::u16string wide = utf8ToUtf16(zel);
    const int32_t t = openDocumentFile(wide.c_str(), -1, false, false, false, false, -1, -1, false, false, false, false);
    if (t < 0) {
        return false;
    }
    gCurrentTrack = t;
    change(t);
    return saveDocumentFile(wide.c_str(), -1, true, false, false, t, true);
}

int makeChords(const std::string& folder) {
    instrument_renders::Piece piece(kTempo);
    piece.program(0, 24);
    for (int32_t bar = 0; bar < 4; ++bar) {
        for (int32_t beat = 0; beat < 4; ++beat) {
            int32_t string = 0;
            for (const int32_t note : kProgression[bar].notes) {
                if (note != 0) {
                    piece.note(0, note, bar * 4.0 + beat + 0.02 * string, 0.95 - 0.02 * string, beat == 0 ? 100 : 84);
                    ++string;
                }
            }
        }
    }
    const std::string wave = folder + "/chords.wav";
    const std::string zel = folder + "/chords.zel";
    if (!instrument_renders::renderPiece(piece, wave)) {
        std::fprintf(stderr, "fluidsynth could not render the progression\n");
        return 1;
    }
    initFolders();
    createDataFolders(false);
    if (!worker_document::analyse(wave, zel, worker_document::kKindOther)) {
        return 1;
    }
    const double bar = 4.0 * 60.0 / kTempo;
    const double lead = instrument_renders::kLeadInSeconds;
    const bool saved = rework(zel, [&](int32_t t) {
        TrackRecord& track = gTracks[t];
        // The progression's bars (the lead-in as bar 0), whatever the rhythm found.
        track.firstBarStart = 0.0f;
        track.barEnds[0] = static_cast<float>(lead);
        for (int32_t b = 1; b <= 6; ++b) {
            track.barEnds[b] = static_cast<float>(lead + b * bar);
        }
        track.barCount = 7;
        track.timeSigNumerator = 4;
        track.timeSigDenominator = 4;
        for (int32_t i = 0; i < track.layerCount; ++i) {
            track.layers[i].flags &= ~kLayerFlagSelected;
        }
        if (track.layerCount > 0) {
            wideCopy(track.layers[0].name, kNameLength, u"Guitar");
            track.layers[0].flags |= kLayerFlagSelected;
        }
    });
    if (!saved || !listZel(zel, "chords")) {
        std::fprintf(stderr, "could not save the document\n");
        return 1;
    }
    gStatusValues.guitarChords = 1;
    gStatusValues.barlines = 1;
    if (writeStatusFile() == 0) {
        return 1;
    }
    for (int32_t b = 0; b < 4; ++b) {
        std::printf("bar %.3f %.3f %s\n", lead + b * bar, lead + (b + 1) * bar, kProgression[b].name);
    }
    return 0;
}

int makeDrag(const std::string& folder) {
    std::vector<float> samples(static_cast<size_t>(6.0 * worker_document::kRate), 0.0f);
    worker_document::addTone(samples, 1.0, 4.0, 329.6276, 0.3, 4);
    const std::string wave = folder + "/drag.wav";
    const std::string zel = folder + "/drag.zel";
    if (!worker_document::writeWave(wave, samples)) {
        return 1;
    }
    initFolders();
    createDataFolders(false);
    if (!worker_document::analyse(wave, zel, worker_document::kKindSingleNotes)) {
        return 1;
    }
    const bool saved = rework(zel, [](int32_t t) {
        TrackRecord& track = gTracks[t];
        if (track.barCount == 0) {
            track.firstBarStart = 0.0f;
            for (int32_t b = 0; b < 3; ++b) {
                track.barEnds[b] = 2.0f * static_cast<float>(b + 1);
            }
            track.barCount = 3;
        }
        (void)insertScaleMapEntry(-1, 1, 0, t);
    });
    if (!saved || !listZel(zel, "drag")) {
        std::fprintf(stderr, "could not save the document\n");
        return 1;
    }
    gStatusValues.semitoneGuides = 1;
    gStatusValues.timeGuide = 1;
    if (writeStatusFile() == 0) {
        return 1;
    }
    std::printf("note 1.000 4.000 64\n");
    return 0;
}

int printZel(const char* path) {
    initFolders();
    createProgramMutexes();
    const std::u16string wide = utf8ToUtf16(path);
    const int32_t t = openDocumentFile(wide.c_str(), -1, false, false, false, false, -1, -1, false, false, false, false);
    if (t < 0) {
        std::fprintf(stderr, "could not read %s\n", path);
        return 1;
    }
    const NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        std::printf("note %.3f %.3f %.2f\n", list.notes[i].start, list.notes[i].end, list.notes[i].pitch);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--print") {
        return printZel(argv[2]);
    }
    if (argc != 3 || std::getenv("VANTREL_HOME") == nullptr) {
        std::fprintf(stderr, "usage: VANTREL_HOME=<home> view_scales_chords_document chords|drag <folder>\n");
        return 2;
    }
    installScaleHooks();
    const std::string mode = argv[1];
    return mode == "chords" ? makeChords(argv[2]) : mode == "drag" ? makeDrag(argv[2]) : 2;
}
