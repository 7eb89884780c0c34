// The transcription judged on real recordings: two-hand pieces of ours (8
// bars of 4/4; the first at 100 beats per minute, the right hand in
// quarters, eighths, a dotted quarter and halves above C5, the left hand in
// halves and quarters below C3; the second at 112 with held halves, dotted
// halves and whole notes in both hands) are written as MIDI, rendered by
// fluidsynth's piano, analysed by the zeller worker into a ".zel", given
// bars from the MIDI's tempo and transcribed. Each MIDI note is matched by
// pitch and onset (60 ms) to a note of the document; the program prints how
// many lie on their hand's staff and how many have the MIDI's written value
// (ties summed, dots counted), for the notes as found and moved 30 ms
// earlier and later. The first piece's right hand is also played alone,
// and a short melody over one held bass note.
// Besides the note list as found, the same run is judged with the found
// notes that match no written note excluded, with the matched notes' ends
// set to when they were released, with both, and last with their starts set
// to when they were struck too: what the transcription gives from a note
// list that is right in those respects.
// Exits 1 when a figure of the first piece with quiet notes excluded is
// below 90 %.
//   transcription_piano [list]   (ZELT_LIST_NOTES=1 also lists every note)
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
#include "document/note_sort.h"
#include "notation/notation.h"
#include "notation/transcription.h"
#include "separation/separation.h"

extern char** environ;

namespace {

constexpr uint32_t kPianoKind = 4;

struct Written {
    int32_t pitch;
    double startBeat;
    double beats;
    int32_t hand;   // 0 right, 1 left
};

// Bar by bar: (pitch, beats).
using Bars = std::vector<std::vector<std::pair<int32_t, double>>>;

struct PieceSpec {
    const char* name;
    double tempo;
    Bars right;
    Bars left;

    int32_t barCount() const { return static_cast<int32_t>(right.size()); }

    std::vector<Written> notes() const {
        std::vector<Written> out;
        for (int32_t hand = 0; hand < 2; ++hand) {
            const Bars& bars = hand == 0 ? right : left;
            for (size_t b = 0; b < bars.size(); ++b) {
                double beat = 4.0 * static_cast<double>(b);
                for (const auto& [pitch, beats] : bars[b]) {
                    out.push_back({pitch, beat, beats, hand});
                    beat += beats;
                }
            }
        }
        return out;
    }
};

std::vector<PieceSpec> pieces() {
    const Bars firstRight = {
        {{76, 1}, {79, 1}, {81, 0.5}, {79, 0.5}, {77, 1}},
        {{76, 1.5}, {74, 0.5}, {72, 2}},
        {{74, 0.5}, {76, 0.5}, {77, 0.5}, {79, 0.5}, {81, 1}, {79, 1}},
        {{77, 2}, {76, 2}},
        {{79, 1}, {81, 0.5}, {83, 0.5}, {84, 1.5}, {81, 0.5}},
        {{79, 1}, {77, 1}, {76, 2}},
        {{74, 0.5}, {76, 0.5}, {77, 1}, {76, 1.5}, {74, 0.5}},
        {{76, 2}, {72, 2}},
    };
    return {
        {"quarters and eighths at 100",
         100.0,
         firstRight,
         {
             {{36, 2}, {43, 2}}, {{41, 1}, {43, 1}, {36, 2}}, {{43, 2}, {41, 1}, {40, 1}}, {{38, 2}, {43, 2}},
             {{36, 2}, {40, 1}, {41, 1}}, {{43, 2}, {36, 2}}, {{41, 1}, {43, 1}, {45, 2}}, {{43, 2}, {36, 2}},
         }},
        {"held notes at 112",
         112.0,
         {
             {{72, 2}, {76, 2}},
             {{79, 3}, {77, 1}},
             {{76, 1}, {74, 1}, {72, 2}},
             {{74, 4}},
             {{76, 1.5}, {77, 0.5}, {79, 2}},
             {{81, 2}, {79, 1}, {77, 1}},
             {{76, 2}, {74, 1}, {76, 1}},
             {{72, 4}},
         },
         {
             {{36, 4}}, {{43, 2}, {41, 2}}, {{45, 4}}, {{43, 4}},
             {{36, 2}, {40, 2}}, {{41, 4}}, {{43, 2}, {38, 2}}, {{36, 4}},
         }},
        // The first piece's right hand alone: how the same melody comes out
        // when no bass sounds under it.
        {"the first piece's right hand alone", 100.0, firstRight, Bars(firstRight.size())},
        // Two bars: E5, E5, G5 and C5 over a held G2 (each found whole when
        // played alone).
        {"a melody over one held bass note", 100.0, {{{76, 2}, {76, 2}}, {{79, 2}, {72, 2}}}, {{{43, 4}}, {{43, 4}}}},
    };
}

// How the found note list is given to the transcription.
enum class Feed {
    asFound,         // every note found
    quietExcluded,   // notes far quieter than the piece's excluded, as a user would
    extrasExcluded,  // found notes that match no written note excluded
    endsAsPlayed,    // every note found, the matched notes ending when they were released
    extrasExcludedEndsAsPlayed,   // both of the two before
    asPlayed,        // and the matched notes also start when they were struck
};

const char* feedTitle(Feed feed) {
    switch (feed) {
    case Feed::asFound: return "Every note found:";
    case Feed::quietExcluded: return "Quiet notes excluded from notation:";
    case Feed::extrasExcluded: return "Found notes that match no written note excluded:";
    case Feed::endsAsPlayed: return "Every note found, the matched notes' ends as played:";
    case Feed::extrasExcludedEndsAsPlayed: return "Notes that match none excluded, the matched notes' ends as played:";
    case Feed::asPlayed: return "Those excluded, and the matched notes' starts and ends as played:";
    }
    return "";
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

// The found note that best matches a written note (same pitch, onset within
// 60 ms), or -1.
int32_t matchOf(const NoteList& list, const Written& w, double onset) {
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
    return best;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

// How far the found notes' starts and ends lie from when the matched notes
// were struck and released, per hand, and how loud the notes that match
// nothing are against those that match.
void printNoteListErrors(const NoteList& list, const std::vector<Written>& notes, double beatSeconds) {
    std::vector<bool> matched(list.count, false);
    for (int32_t hand = 0; hand < 2; ++hand) {
        std::vector<double> starts;
        std::vector<double> ends;
        for (const Written& w : notes) {
            const double onset = instrument_renders::kLeadInSeconds + w.startBeat * beatSeconds;
            const int32_t i = matchOf(list, w, onset);
            if (i < 0 || w.hand != hand) {
                continue;
            }
            matched[static_cast<size_t>(i)] = true;
            starts.push_back(list.notes[i].effectiveStart - onset);
            ends.push_back(list.notes[i].effectiveEnd - (onset + 0.9 * w.beats * beatSeconds));
        }
        if (starts.empty()) {
            continue;
        }
        std::printf("  %s hand, found against played (s, 10/50/90 %%): starts %+.3f %+.3f %+.3f, ends %+.3f %+.3f "
                    "%+.3f\n",
                    hand == 0 ? "right" : "left", percentile(starts, 0.1), percentile(starts, 0.5),
                    percentile(starts, 0.9), percentile(ends, 0.1), percentile(ends, 0.5), percentile(ends, 0.9));
    }
    std::vector<double> kept;
    std::vector<double> extra;
    for (uint32_t i = 0; i < list.count; ++i) {
        (matched[i] ? kept : extra).push_back(list.notes[i].level);
    }
    std::printf("  levels (10/50/90 %%): matched notes %.0f %.0f %.0f; %zu notes matching none %.0f %.0f %.0f\n",
                percentile(kept, 0.1), percentile(kept, 0.5), percentile(kept, 0.9), extra.size(),
                percentile(extra, 0.1), percentile(extra, 0.5), percentile(extra, 0.9));
}

void setTimes(NoteRecord& n, float start, float end) {
    n.start = n.effectiveStart = n.baseStart = start;
    n.end = n.effectiveEnd = n.baseEnd = end;
}

Figures judge(const std::string& document, const PieceSpec& spec, double shift, Feed feed, bool listMisses) {
    Figures figures;
    const std::vector<Written> notes = spec.notes();
    const int32_t t = openDocumentFile(utf8ToUtf16(document).c_str(), -1, false, true, false, true, -1, -1, false,
                                       false, false, false);
    if (t < 0) {
        return figures;
    }
    gCurrentTrack = t;
    TrackRecord& track = gTracks[t];
    const double beatSeconds = 60.0 / spec.tempo;
    const double barSeconds = 4 * beatSeconds;
    track.timeSigNumerator = 4;
    track.timeSigDenominator = 4;
    track.firstBarStart = static_cast<float>(instrument_renders::kLeadInSeconds);
    track.barCount = spec.barCount() + 1;   // one more for the last release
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
    const auto playedOnset = [&](const Written& w) {
        return instrument_renders::kLeadInSeconds + w.startBeat * beatSeconds + shift;
    };
    if (feed == Feed::quietExcluded) {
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
    } else if (feed != Feed::asFound) {
        std::vector<bool> matched(list.count, false);
        for (const Written& w : notes) {
            const double onset = playedOnset(w);
            const int32_t i = matchOf(list, w, onset);
            if (i < 0) {
                continue;
            }
            matched[static_cast<size_t>(i)] = true;
            NoteRecord& n = list.notes[i];
            const double end = onset + 0.9 * w.beats * beatSeconds;
            if (feed == Feed::endsAsPlayed || feed == Feed::extrasExcludedEndsAsPlayed) {
                setTimes(n, n.effectiveStart, static_cast<float>(end));
            } else if (feed == Feed::asPlayed) {
                setTimes(n, static_cast<float>(onset), static_cast<float>(end));
            }
        }
        for (uint32_t i = 0; i < list.count && feed != Feed::endsAsPlayed; ++i) {
            if (!matched[i]) {
                list.notes[i].notationItemCount = -1;
            }
        }
        sortTrackNotes(t, 0, true);
    }
    if (feed == Feed::asFound && shift == 0.0) {
        printNoteListErrors(list, notes, beatSeconds);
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
            std::printf("    %3u pitch %5.1f found %.3f-%.3f notated %.3f-%.3f staff %d voice %d level %d%s\n", i,
                        n.pitch, n.effectiveStart, n.effectiveEnd, n.sortedStart, n.sortedEnd, n.setMarks[kStaffMark],
                        n.setMarks[kVoiceMark], n.level, n.notationItemCount < 0 ? " excluded" : "");
        }
    }
    for (const Written& w : notes) {
        const double onset = playedOnset(w);
        const int32_t best = matchOf(list, w, onset);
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
    int failures = 0;
    int pieceIndex = 0;
    for (const PieceSpec& spec : pieces()) {
        const std::vector<Written> notes = spec.notes();
        instrument_renders::Piece rendered(spec.tempo);
        rendered.program(0, 0);
        rendered.program(1, 0);
        for (const Written& w : notes) {
            // Played a little detached, as a pianist would.
            rendered.note(static_cast<uint8_t>(w.hand), w.pitch, w.startBeat, w.beats * 0.9, w.hand == 0 ? 92 : 80);
        }
        const std::string stem = home.folder() + "/piano" + std::to_string(pieceIndex);
        const std::string wave = stem + ".wav";
        const std::string document = stem + ".zel";
        if (!instrument_renders::renderPiece(rendered, wave) || !analyse(wave, document)) {
            std::fprintf(stderr, "the piece could not be rendered and analysed\n");
            return 1;
        }
        std::printf("Piece %d, %s (%zu notes):\n", pieceIndex + 1, spec.name, notes.size());
        for (const Feed feed :
             {Feed::asFound, Feed::quietExcluded, Feed::extrasExcluded, Feed::endsAsPlayed,
              Feed::extrasExcludedEndsAsPlayed, Feed::asPlayed}) {
            std::printf("%s\n", feedTitle(feed));
            for (const double shift : {0.0, -0.03, 0.03}) {
                const Figures f = judge(document, spec, shift, feed, argc > 1);
                const double total = static_cast<double>(notes.size());
                std::printf("  shift %+3.0f ms: %d staves, %d of %zu notes matched, %.1f %% on their staff, %.1f %% "
                            "with their written value\n",
                            shift * 1000, f.staves, f.matched, notes.size(), 100.0 * f.onStaff / total,
                            100.0 * f.rightValue / total);
                if (pieceIndex == 0 && feed == Feed::quietExcluded &&
                    (f.staves != 2 || f.onStaff < 0.9 * total || f.rightValue < 0.9 * total)) {
                    ++failures;
                }
            }
        }
        ++pieceIndex;
    }
    return failures == 0 ? 0 : 1;
}
