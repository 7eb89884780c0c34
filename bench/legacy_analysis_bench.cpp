// The older analysis routines: ear-clipping triangulation of a 1,000-point
// outline, the phase vocoder over 4,096 bins, the chord steps that need no
// document (ordering, inheritance, roots, contexts, progressions) over the
// candidates of a 10-minute piece with a chord a bar, the whole chord chain
// and its candidates over a document of 10,000 notes, and the harmonic level
// shaping of a 3-minute piano track.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "document/document.h"
#include "editing/editing_hooks.h"
#include "legacy/chord_functions.h"
#include "legacy/companions.h"
#include "legacy/geometry.h"
#include "legacy/layer_shaping.h"
#include "legacy/spectral_estimation.h"
#include "platform/platform.h"
#include "zel_bench_support.h"

namespace {

// A star-shaped (concave) outline of n points.
Polygon starOutline(int32_t n) {
    Polygon outline;
    for (int32_t i = 0; i < n; ++i) {
        const double a = 6.283185307179586 * i / n;
        const double r = i % 2 == 0 ? 100.0 : 70.0;
        outline.push_back({static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a))});
    }
    return outline;
}

void triangulateOutline(benchmark::State& state) {
    const Polygon outline = starOutline(1000);
    std::vector<GeometryPoint> out;
    for (auto _ : state) {
        out.clear();
        benchmark::DoNotOptimize(triangulatePolygon(outline, out));
    }
    state.counters["triangles"] = static_cast<double>(out.size() / 3);
}
BENCHMARK(triangulateOutline)->Unit(benchmark::kMillisecond);

void phaseVocoder(benchmark::State& state) {
    const int32_t n = 4096;
    std::vector<float> phases(n), previous(n), out(n);
    for (int32_t i = 0; i < n; ++i) {
        phases[i] = static_cast<float>(std::fmod(i * 0.37, 6.28));
        previous[i] = static_cast<float>(std::fmod(i * 0.11, 6.28));
    }
    for (auto _ : state) {
        phaseVocoderFrequencies(n, phases.data(), previous.data(), out.data(), 4, 10.77);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(phaseVocoder)->Unit(benchmark::kMicrosecond);

// Ten minutes of chords at a bar each (90 bpm): about 225 bars, each with the
// candidates the build makes for four notes (segments and whole notes).
void chordSteps(benchmark::State& state) {
    const uint8_t roots[] = {0, 9, 5, 7};
    const uint8_t qualities[] = {0x2, 0x4, 0x2, 0x3};
    const uint16_t sets[] = {0x91, 0x211, 0x221, 0x4A0};
    const float bar = 4.0f * 60.0f / 90.0f;
    const int32_t bars = static_cast<int32_t>(600.0f / bar);
    for (auto _ : state) {
        state.PauseTiming();
        gChordCandidates.clear();
        for (int32_t b = 0; b < bars; ++b) {
            for (int32_t k = 0; k < 40; ++k) {
                ChordCandidate c{};
                c.start = b * bar + 0.05f * k;
                c.end = c.start + bar / 2.0f;
                c.quality = k % 10 == 9 ? 0 : qualities[b % 4];
                c.rootMember = 0;
                c.pitchClasses = k % 10 == 9 ? static_cast<uint16_t>(sets[b % 4] | 0x800) : sets[b % 4];
                c.root = roots[b % 4];
                c.keyMode = 1;
                appendChordCandidate(c);
            }
        }
        state.ResumeTiming();
        const std::vector<int32_t> order = orderChordsByStart();
        inheritNeighbourChords(order);
        assignChordRoots();
        for (size_t x = 0; x < order.size(); ++x) {
            ChordCandidate& c = gChordCandidates[order[x]];
            if (c.quality == 0) {
                continue;
            }
            buildChordContext(order, static_cast<int32_t>(x));
            int32_t major = 0, minor = 0;
            bool ownMajor = false, ownMinor = false;
            countForeignChords(c.context, c.ownSlot, 0, &major, &minor, &ownMajor, &ownMinor);
            setChordFunctionFlags(order[x]);
        }
        for (int32_t index : order) {
            detectProgression(index);
        }
    }
    state.counters["candidates"] = static_cast<double>(gChordCandidates.size());
    state.counters["list MB"] =
        static_cast<double>(gChordCandidates.capacity() * sizeof(ChordCandidate)) / (1024.0 * 1024.0);
}
BENCHMARK(chordSteps)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Documents
// ---------------------------------------------------------------------------

constexpr float kFramePeriod = 512.0f / 44100.0f;

// A new current Zel at 44.1 kHz with frames of 512 samples and a Piano layer;
// its slot.
int32_t newPianoZel(float seconds) {
    static bool ready = false;
    if (!ready) {
        initFolders();
        createDataFolders(false);
        createProgramMutexes();
        installZelListHooks();
        installEditingHooks();
        ready = true;
    }
    const int32_t row = bench_support::makeCurrentZel();
    const int32_t t = gZelList[row].slot;
    TrackRecord& track = gTracks[t];
    track.waveFormat = WaveFormatRecord{1, 1, 44100, 88200, 2, 16, 0};
    setupTrackTimeBase(t, true, 0);
    track.framePeriod = kFramePeriod;
    track.frameCount = static_cast<int32_t>(seconds / kFramePeriod) + 2;
    wideCopy(gLayerTypes[3].name, kNameLength, u"Piano");
    gLayerTypes[3].size = 6;
    (void)addLayerOfType(3, false, t, -1, true);
    return t;
}

// A piano note: 24 harmonics falling 6 dB an octave and decaying with time,
// on the Piano layer.
void pianoNote(int32_t t, float start, float end, int32_t pitch, int32_t level) {
    NoteList& list = gTracks[t].noteLists[0];
    if (!reserveNotes(static_cast<uint32_t>(t), 0, 1)) {
        std::abort();
    }
    NoteRecord& note = list.notes[list.count];
    note.reset(1);
    note.start = note.baseStart = note.effectiveStart = note.sortedStart = start;
    note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = end;
    const float hz = 440.0f * std::pow(2.0f, static_cast<float>(pitch - 69) / 12.0f);
    note.frequency = hz;
    note.pitch = static_cast<float>(pitch);
    note.level = static_cast<int16_t>(level);
    NoteBody layout{};
    layout.harmonicCount = 24;
    for (int32_t h = 0; h < 24; ++h) {
        layout.layerCounts[h] = 1;
    }
    if (!note.createBody(0, &layout, t, nullptr, kFramePeriod)) {
        std::abort();
    }
    NoteBody& body = *note.body;
    body.layerTypeSlots[0].type = 3;
    const int32_t frames = body.frameCount();
    for (int32_t f = 0; f < frames; ++f) {
        body.pitchTrack[f] = hz;
        const float decay = std::exp(-2.0f * static_cast<float>(f) * kFramePeriod);
        for (int32_t h = 0; h < 24; ++h) {
            // Every fifth multiple stands out: the profile fit has work to do.
            const float stand = h % 5 == 4 ? 3.0f : 1.0f;
            body.harmonics[h]->amplitudes[f] =
                static_cast<uint16_t>(std::min(65535.0f, 12000.0f * stand * decay / static_cast<float>(h + 1)));
            body.harmonics[h]->frequencies[f] = hz * static_cast<float>(h + 1);
        }
    }
    ++list.count;
}

// Ten minutes at 90 bpm, a chord a bar: the chord's four notes held the bar
// and 40 sixteenth-note-triplet arpeggio notes over its tones, about 10,000
// notes in all.
int32_t chordDocument() {
    const float bar = 4.0f * 60.0f / 90.0f;
    const int32_t bars = static_cast<int32_t>(600.0f / bar);
    const int32_t t = newPianoZel(600.0f);
    const int32_t chords[4][4] = {{48, 60, 64, 67}, {45, 57, 60, 64}, {41, 60, 65, 69}, {43, 59, 62, 67}};
    TrackDataLock lock;
    for (int32_t b = 0; b < bars; ++b) {
        const float start = static_cast<float>(b) * bar;
        for (const int32_t pitch : chords[b % 4]) {
            pianoNote(t, start, start + bar - 0.05f, pitch, 1000);
        }
        for (int32_t k = 0; k < 40; ++k) {
            const float at = start + static_cast<float>(k) * bar / 40.0f;
            pianoNote(t, at, at + bar / 40.0f, chords[b % 4][1 + k % 3] + 12, 800);
        }
    }
    return t;
}

void chordCandidates(benchmark::State& state) {
    const int32_t t = chordDocument();
    for (auto _ : state) {
        gChordCandidates.clear();
        buildChordCandidates(orderNotesByDuration());
    }
    state.counters["notes"] = static_cast<double>(gTracks[t].noteLists[0].count);
    state.counters["candidates"] = static_cast<double>(gChordCandidates.size());
    state.counters["list MB"] =
        static_cast<double>(gChordCandidates.capacity() * sizeof(ChordCandidate)) / (1024.0 * 1024.0);
}
BENCHMARK(chordCandidates)->Unit(benchmark::kMillisecond);

// The chain from emptied lists: note order, candidates, classes, start order,
// inheritance, roots, functions.
void chordChain(benchmark::State& state) {
    const int32_t t = chordDocument();
    for (auto _ : state) {
        gChordCandidates.clear();
        buildChordCandidates(orderNotesByDuration());
        classifyChords();
        const std::vector<int32_t> order = orderChordsByStart();
        inheritNeighbourChords(order);
        assignChordRoots();
        analyseChordFunctions(order);
    }
    state.counters["notes"] = static_cast<double>(gTracks[t].noteLists[0].count);
    state.counters["candidates"] = static_cast<double>(gChordCandidates.size());
    state.counters["list MB"] =
        static_cast<double>(gChordCandidates.capacity() * sizeof(ChordCandidate)) / (1024.0 * 1024.0);
}
BENCHMARK(chordChain)->Unit(benchmark::kMillisecond);

// Three minutes of piano, three-note chords every half second, each held
// 1.5 s, shaped over the whole track keeping what is taken. Each run shapes a
// fresh document.
void shapePianoTrack(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const int32_t t = newPianoZel(180.0f);
        {
            TrackDataLock lock;
            const int32_t chords[3][3] = {{60, 64, 67}, {57, 60, 64}, {55, 59, 62}};
            for (int32_t i = 0; i < 360; ++i) {
                const float start = 0.5f * static_cast<float>(i);
                for (const int32_t pitch : chords[i % 3]) {
                    pianoNote(t, start, std::min(start + 1.5f, 179.9f), pitch, 1000);
                }
            }
        }
        clearCompanionLinks();
        state.ResumeTiming();
        if (!refineLayerHarmonics(nullptr, true)) {
            state.SkipWithError("the shaping refused the track");
            break;
        }
        state.PauseTiming();
        state.counters["notes"] = static_cast<double>(gTracks[t].noteLists[0].count);
        state.counters["window MB"] = static_cast<double>(lastShapingWindowBytes()) / (1024.0 * 1024.0);
        state.ResumeTiming();
    }
}
BENCHMARK(shapePianoTrack)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
