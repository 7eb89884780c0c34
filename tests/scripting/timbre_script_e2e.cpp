// The end-to-end check of a timbre moved between notes by a ZelScript, two
// halves around a run of zelt.
//   make <folder>: one Zel analysed by the worker's job run from a flute A4
//     (General MIDI 73) held 3 s and, after it, a trumpet C5 (General MIDI
//     56) held 2 s, rendered by fluidsynth; the default list holding it, the
//     ZelScript "Flute Trumpet" and a status file naming it running, so that
//     zelt starts it again. The script takes the longest note near each
//     pitch, exports the Zel as 16-bit WAV (<folder>/before.wav), mixes the
//     flute's timbre into the trumpet as SliceRange.mix_in does it (mix 9,
//     this_volume -200 dB), exports <folder>/after.wav and writes
//     <folder>/done.txt with both notes' starts and ends.
//   check <folder>: prints "notes <n>" and, per note, its start, frequency
//     and summed amplitudes of the Zel's saved document.
//   levels <folder> <offset>: prints the levels in dB of harmonics 1-6 of
//     the flute's note in the saved document, relative to the first: the
//     power of every sub-array, averaged over the frames within 0.7 s of
//     <offset> seconds into the note.
// VANTREL_HOME roots the program's folders.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/instrument_renders.h"
#include "running_script.h"
#include "worker_document.h"

namespace {

const char* const kScript =
    "\"\"\"\nDescription: Gives the trumpet the flute's timbre\n\"\"\"\n"
    "OUT = %s\n"
    "def longest(notes, hz):\n"
    "    near = [n for n in notes if abs(n.pitch.frequency - hz) < hz * 0.03]\n"
    "    return max(near, key=lambda n: n.end - n.start) if near else None\n"
    "def zelscript():\n"
    "    zel = list(zelt.zellist.zels)[0]\n"
    "    zelt.current_view.zel = zel\n"
    "    notes = list(zel.notes)\n"
    "    flute = longest(notes, 440.0)\n"
    "    trumpet = longest(notes, 523.25)\n"
    "    before = zel.export(OUT + '/before', 100)\n"
    "    length = trumpet.end - trumpet.start\n"
    "    trumpet.slices.mix_in(slice_range=flute.slices, mix=9, this_volume=-200)\n"
    "    after = zel.export(OUT + '/after', 100)\n"
    "    with open(OUT + '/done.txt', 'w') as done:\n"
    "        done.write('%%s %%s %%.4f %%.4f %%.4f %%.4f %%.4f\\n' %% (before, after, flute.start, flute.end,\n"
    "                   trumpet.start, trumpet.end, length))\n";

int make(const std::string& folder) {
    instrument_renders::Piece piece(60.0);
    piece.program(0, 73);
    piece.program(1, 56);
    piece.note(0, 69, 0.0, 3.0, 100);
    piece.note(1, 72, 3.5, 2.0, 100);
    if (!instrument_renders::renderPiece(piece, folder + "/pair.wav", true)) {
        std::fprintf(stderr, "fluidsynth could not render the pair\n");
        return 1;
    }
    initFolders();
    createDataFolders(false);
    if (!worker_document::analyse(folder + "/pair.wav", folder + "/Pair.zel", worker_document::kKindSingleNotes)) {
        return 1;
    }
    createProgramMutexes();
    gZelCount = 1;
    if (!resizeZelList()) {
        return 1;
    }
    initZelEntry(0);
    wideCopy(gZelList[0].path, kMaxPath, utf8ToUtf16(folder + "/Pair.zel").c_str());
    wideCopy(gZelList[0].name, kNameLength, u"Pair");
    gZelList[0].state = kZelStateDone;
    gCurrentZelRow = 0;
    if (saveZelList(nullptr, 0, false) == 0) {
        std::fprintf(stderr, "could not write the list of Zels\n");
        return 1;
    }
    return running_script::install(u"Flute Trumpet", kScript, folder) ? 0 : 1;
}

int check(const std::string& folder) {
    initFolders();
    createProgramMutexes();
    initNoteGroups();
    if (openDocumentFile(utf8ToUtf16(folder + "/Pair.zel").c_str(), -1, false, false, false, false, -1, -1, false,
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
        std::printf("%.4f %.4f %.3f %llu", static_cast<double>(note.start), static_cast<double>(note.end),
                    static_cast<double>(note.frequency), static_cast<unsigned long long>(sum));
        // Mean level of harmonics 1-6 over the note.
        if (const NoteBody* body = note.body) {
            for (int32_t h = 0; h < 6 && h < body->harmonicCount; ++h) {
                uint64_t level = 0;
                for (int64_t v = 0; v < static_cast<int64_t>(body->layerCounts[h]) * body->frameCount(); ++v) {
                    level += body->harmonics[h]->amplitudes[v];
                }
                std::printf(" %llu", static_cast<unsigned long long>(level / std::max(body->frameCount(), 1)));
            }
        }
        std::printf("\n");
    }
    return 0;
}

int levels(const std::string& folder, double offset) {
    initFolders();
    createProgramMutexes();
    initNoteGroups();
    if (openDocumentFile(utf8ToUtf16(folder + "/Pair.zel").c_str(), -1, false, false, false, false, -1, -1, false,
                         false, false, false) < 0) {
        std::fprintf(stderr, "the Zel could not be read\n");
        return 1;
    }
    const NoteList& list = gTracks[0].noteLists[0];
    const NoteRecord* flute = nullptr;
    for (uint32_t i = 0; i < list.count; ++i) {
        const NoteRecord& n = list.notes[i];
        if (n.body != nullptr && std::fabs(n.frequency - 440.0f) < 440.0f * 0.03f &&
            (flute == nullptr || n.end - n.start > flute->end - flute->start)) {
            flute = &n;
        }
    }
    if (flute == nullptr || flute->body->framePeriod <= 0.0f) {
        std::fprintf(stderr, "no flute note\n");
        return 1;
    }
    const NoteBody* body = flute->body;
    const int32_t frames = body->frameCount();
    const double period = body->framePeriod;
    const auto from = std::max(static_cast<int32_t>((offset - 0.7) / period + 0.5), 0);
    const auto to = std::min(static_cast<int32_t>((offset + 0.7) / period + 0.5), frames);
    double first = 0.0;
    for (int32_t m = 0; m < 6 && m < body->harmonicCount; ++m) {
        double power = 0.0;
        for (int32_t k = 0; k < body->layerCounts[m]; ++k) {
            for (int32_t f = from; f < to; ++f) {
                const double a = body->harmonics[m]->amplitudes[static_cast<int64_t>(k) * frames + f];
                power += a * a;
            }
        }
        const double db = 10.0 * std::log10(power / std::max(to - from, 1) + 1e-9);
        first = m == 0 ? db : first;
        std::printf("%s%.3f", m == 0 ? "" : " ", db - first);
    }
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::getenv("VANTREL_HOME") == nullptr) {
        std::fprintf(stderr, "usage: VANTREL_HOME=<home> scripting_timbre_script_e2e make|check|levels <folder> "
                             "[<offset>]\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "levels" && argc == 4) {
        return levels(argv[2], std::atof(argv[3]));
    }
    return mode == "make" ? make(argv[2]) : mode == "check" ? check(argv[2]) : 2;
}
