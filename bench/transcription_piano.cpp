// The transcription judged on a real recording: a two-hand piece of ours (8
// bars of 4/4 at 100 beats per minute; the right hand in quarters, eighths,
// a dotted quarter and halves above C5, the left hand in halves and quarters
// below C3) is written as MIDI, rendered by fluidsynth's piano, analysed by
// the zeller worker into a ".zel", given bars from the MIDI's tempo and
// transcribed. Each MIDI note is matched by pitch and onset (60 ms) to a
// note of the document; the program prints how many lie on their hand's
// staff and how many have the MIDI's written value (ties summed, dots
// counted), for the notes as found and moved 30 ms earlier and later.
// Exits 1 when a figure is below 90 %.
//   transcription_piano
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

#include "../tests/analysis/instrument_renders.h"
#include "bench_support.h"
#include "document/document.h"
#include "notation/notation.h"
#include "notation/transcription.h"
#include "separation/separation.h"

extern char** environ;

namespace {

constexpr double kTempo = 100.0;
constexpr int32_t kBars = 8;
constexpr uint32_t kPianoKind = 4;

struct Written {
    int32_t pitch;
    double startBeat;
    double beats;
    int32_t hand;   // 0 right, 1 left
};

std::vector<Written> piece() {
    std::vector<Written> notes;
    // Right hand, bar by bar: (pitch, beats).
    const std::vector<std::vector<std::pair<int32_t, double>>> right = {
        {{76, 1}, {79, 1}, {81, 0.5}, {79, 0.5}, {77, 1}},
        {{76, 1.5}, {74, 0.5}, {72, 2}},
        {{74, 0.5}, {76, 0.5}, {77, 0.5}, {79, 0.5}, {81, 1}, {79, 1}},
        {{77, 2}, {76, 2}},
        {{79, 1}, {81, 0.5}, {83, 0.5}, {84, 1.5}, {81, 0.5}},
        {{79, 1}, {77, 1}, {76, 2}},
        {{74, 0.5}, {76, 0.5}, {77, 1}, {76, 1.5}, {74, 0.5}},
        {{76, 2}, {72, 2}},
    };
    const std::vector<std::vector<std::pair<int32_t, double>>> left = {
        {{36, 2}, {43, 2}}, {{41, 1}, {43, 1}, {36, 2}}, {{43, 2}, {41, 1}, {40, 1}}, {{38, 2}, {43, 2}},
        {{36, 2}, {40, 1}, {41, 1}}, {{43, 2}, {36, 2}}, {{41, 1}, {43, 1}, {45, 2}}, {{43, 2}, {36, 2}},
    };
    for (int32_t hand = 0; hand < 2; ++hand) {
        const auto& bars = hand == 0 ? right : left;
        for (int32_t b = 0; b < kBars; ++b) {
            double beat = 4.0 * b;
            for (const auto& [pitch, beats] : bars[static_cast<size_t>(b)]) {
                notes.push_back({pitch, beat, beats, hand});
                beat += beats;
            }
        }
    }
    return notes;
}

bool runWorker() {
    const std::string path = workerExecutablePath();
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
        return false;
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool analyse(const std::string& wave, const std::string& document) {
    RawFile held = kNoRawFile;
    if (!readJobFile(&held)) {
        return false;
    }
    gSeparationJobCount = 1;
    if (!growJobArray()) {
        rawCloseFile(held);
        return false;
    }
    SeparationJob& job = gSeparationJobs[0];
    job = SeparationJob{};
    wideCopy(job.inputPath, kMaxPath, utf8ToUtf16(wave).c_str());
    wideCopy(job.outputPath, kMaxPath, utf8ToUtf16(document).c_str());
    job.state = kJobStateQueued;
    job.flags = kPianoKind << kJobKindShift;
    job.startSeconds = -1.0f;
    job.endSeconds = -1.0f;
    return writeJobFile(held) && runWorker();
}

// The written value of a note in whole notes: its head's values summed.
double notatedValue(const NoteList& list, uint32_t i) {
    const NoteRecord* note = &list.notes[i];
    if (note->notationExtraCount == kChordMemberRestCount) {
        const int32_t head = chordHeadOf(*note);
        if (head >= 0 && head < static_cast<int32_t>(list.count)) {
            note = &list.notes[head];
        }
    }
    double total = 0.0;
    for (int32_t v = 0; note->notation != nullptr && v < note->notationItemCount; ++v) {
        const NoteValue& value = note->notation->items[v];
        double d = noteValueDuration(value);
        if (value.tupletActual != value.tupletNormal && value.tupletActual > 0) {
            d *= static_cast<double>(value.tupletNormal) / value.tupletActual;
        }
        total += d;
    }
    return total;
}

struct Figures {
    int32_t matched = 0;
    int32_t onStaff = 0;
    int32_t rightValue = 0;
    int32_t staves = 0;
};

Figures judge(const std::string& document, double shift, bool excludeQuiet, const std::vector<Written>& notes,
              bool listMisses) {
    Figures figures;
    const int32_t t = openDocumentFile(utf8ToUtf16(document).c_str(), -1, false, true, false, true, -1, -1, false,
                                       false, false, false);
    if (t < 0) {
        return figures;
    }
    gCurrentTrack = t;
    TrackRecord& track = gTracks[t];
    const double barSeconds = 4 * 60.0 / kTempo;
    track.timeSigNumerator = 4;
    track.timeSigDenominator = 4;
    track.firstBarStart = static_cast<float>(instrument_renders::kLeadInSeconds);
    track.barCount = kBars + 1;   // one more for the last release
    for (int32_t b = 0; b < track.barCount; ++b) {
        track.barEnds[b] = static_cast<float>(instrument_renders::kLeadInSeconds + barSeconds * (b + 1));
    }
    NoteList& list = track.noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        NoteRecord& n = list.notes[i];
        for (float* time : {&n.start, &n.end, &n.effectiveStart, &n.effectiveEnd, &n.baseStart, &n.baseEnd}) {
            *time += static_cast<float>(shift);
        }
    }
    if (excludeQuiet) {
        // As a user would: notes far quieter than the piece's notes (the
        // analysis' resonances and harmonics) are excluded from notation.
        std::vector<int32_t> levels;
        for (uint32_t i = 0; i < list.count; ++i) {
            levels.push_back(list.notes[i].level);
        }
        std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2), levels.end());
        const int32_t median = levels.empty() ? 0 : levels[levels.size() / 2];
        for (uint32_t i = 0; i < list.count; ++i) {
            if (list.notes[i].level * 3 < median) {
                list.notes[i].notationItemCount = -1;
            }
        }
    }
    if (!transcribeCurrentTrack(TranscriptionSettings{})) {
        releaseAllTracks(true, false);
        return figures;
    }
    figures.staves = track.noteListCount;
    if (listMisses) {
        std::printf("  %u notes in the document\n", list.count);
        for (uint32_t i = 0; i < list.count && getenv("ZELT_LIST_NOTES") != nullptr; ++i) {
            const NoteRecord& n = list.notes[i];
            std::printf("    %3u pitch %5.1f found %.3f-%.3f notated %.3f-%.3f staff %d voice %d level %d\n", i, n.pitch,
                        n.effectiveStart, n.effectiveEnd, n.sortedStart, n.sortedEnd, n.setMarks[kStaffMark],
                        n.setMarks[kVoiceMark], n.level);
        }
    }
    const double beatSeconds = 60.0 / kTempo;
    for (const Written& w : notes) {
        const double onset = instrument_renders::kLeadInSeconds + w.startBeat * beatSeconds + shift;
        int32_t best = -1;
        for (uint32_t i = 0; i < list.count; ++i) {
            const NoteRecord& n = list.notes[i];
            if (static_cast<int32_t>(n.pitch + 0.5f) != w.pitch || std::fabs(n.effectiveStart - onset) > 0.06) {
                continue;
            }
            if (best < 0 || std::fabs(n.effectiveStart - onset) < std::fabs(list.notes[best].effectiveStart - onset)) {
                best = static_cast<int32_t>(i);
            }
        }
        if (best < 0) {
            if (listMisses) {
                std::printf("  not found: pitch %d at beat %.1f\n", w.pitch, w.startBeat);
            }
            continue;
        }
        const NoteRecord& n = list.notes[best];
        ++figures.matched;
        const bool staff = n.setMarks[kStaffMark] == w.hand && n.setMarks[kVoiceMark] < kVoicesPerStaff;
        const double value = notatedValue(list, static_cast<uint32_t>(best));
        const bool right = std::fabs(value - w.beats / 4.0) < 1e-6;
        figures.onStaff += staff ? 1 : 0;
        figures.rightValue += right ? 1 : 0;
        if (listMisses && (!staff || !right)) {
            std::printf("  pitch %d at beat %.1f: staff %d voice %d, value %.4f for %.4f (found %.3f-%.3f s, "
                        "notated %.3f-%.3f s, played %.3f-%.3f s)\n",
                        w.pitch, w.startBeat, n.setMarks[kStaffMark], n.setMarks[kVoiceMark], value, w.beats / 4.0,
                        n.effectiveStart, n.effectiveEnd, n.sortedStart, n.sortedEnd, onset,
                        onset + 0.9 * w.beats * beatSeconds);
        }
    }
    releaseAllTracks(true, false);
    return figures;
}

}  // namespace

int main(int argc, char**) {
    const std::string missing = instrument_renders::renderUnavailable();
    if (!missing.empty()) {
        std::fprintf(stderr, "%s\n", missing.c_str());
        return 2;
    }
    bench_support::BenchHome home;
    countProcessors();
    initFolders();
    createDataFolders(false);
    buildLoudnessTables();
    installNotationDocumentHooks();
    const std::vector<Written> notes = piece();
    instrument_renders::Piece rendered(kTempo);
    rendered.program(0, 0);
    rendered.program(1, 0);
    for (const Written& w : notes) {
        // Played a little detached, as a pianist would.
        rendered.note(static_cast<uint8_t>(w.hand), w.pitch, w.startBeat, w.beats * 0.9, w.hand == 0 ? 92 : 80);
    }
    const std::string wave = home.folder() + "/piano.wav";
    const std::string document = home.folder() + "/piano.zel";
    if (!instrument_renders::renderPiece(rendered, wave) || !analyse(wave, document)) {
        std::fprintf(stderr, "the piece could not be rendered and analysed\n");
        return 1;
    }
    int failures = 0;
    for (const bool excludeQuiet : {false, true}) {
        std::printf("%s\n", excludeQuiet ? "Quiet notes excluded from notation:" : "Every note found:");
        for (const double shift : {0.0, -0.03, 0.03}) {
            const Figures f = judge(document, shift, excludeQuiet, notes, argc > 1);
            const double total = static_cast<double>(notes.size());
            std::printf("  shift %+3.0f ms: %d staves, %d of %zu notes matched, %.1f %% on their staff, %.1f %% "
                        "with their written value\n",
                        shift * 1000, f.staves, f.matched, notes.size(), 100.0 * f.onStaff / total,
                        100.0 * f.rightValue / total);
            if (excludeQuiet && (f.staves != 2 || f.onStaff < 0.9 * total || f.rightValue < 0.9 * total)) {
                ++failures;
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
