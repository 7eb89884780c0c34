// Standard MIDI Files as users wait for them: a 10-minute Zel of 100,000
// notes in 8 pitched layers and a drum layer exported in the performance
// form and notes only, and the file imported again as a new Zel. Reports the
// seconds of each and the peak memory the export adds beyond the document.
// Goals: export under 5 s (performance) and 3 s (notes only) on one core,
// under 64 MiB beyond the document; import under 3 s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <cmath>
#include <string>

#include "audio/audio.h"
#include "bench_support.h"
#include "document/document.h"
#include "zel_bench_support.h"

namespace {

// Builds one large document in memory, then times writing it as a MIDI file in two forms and
// reading such a file back. The three benchmarks share a single Setup, created on first use before
// any timed loop, and they write to the same path in its folder. The memory figure is the
// process's peak less the peak noted when the document was complete, so whatever ran earlier in
// the process counts towards it.
constexpr int32_t kNotes = 100000;
constexpr int32_t kDrumNotes = 10000;
constexpr double kSeconds = 600.0;
constexpr int32_t kLayers = 8;
constexpr uint16_t kFirstLayer = 200;
constexpr uint16_t kDrumLayer = 32;

struct Setup {
    bench_support::BenchHome home;
    int32_t track = -1;
    std::string file;
    int64_t documentPeakKb = 0;

    Setup() {
        initFolders();
        createDataFolders(false);
        headlessUiHost().echoToStderr = true;
        installAudioHooks();
        const int32_t row = bench_support::makeCurrentZelWithNotes(0);
        track = gZelList[row].slot;
        TrackRecord& record = gTracks[track];
        record.framePeriod = 512.0 / 44100.0;
        record.timeSigNumerator = 4;
        record.timeSigDenominator = 4;
        // Bars last two seconds, which in 4/4 is 120 beats a minute: 300 bars ending at 2, 4 and
        // so on up to 600 seconds.
        record.barCount = static_cast<int32_t>(kSeconds / 2.0);
        for (int32_t k = 0; k < record.barCount; ++k) {
            record.barEnds[k] = 2.0f * static_cast<float>(k + 1);
        }
        const char16_t* names[kLayers] = {u"Piano", u"Bass",  u"Violin", u"Cello",
                                          u"Flute", u"Guitar", u"Trumpet", u"Organ"};
        for (int32_t k = 0; k < kLayers; ++k) {
            wideCopy(gLayerTypes[kFirstLayer + k].name, kNameLength, names[k]);
            (void)addLayerOfType(static_cast<uint16_t>(kFirstLayer + k), false, track, -1, false);
        }
        wideCopy(gLayerTypes[kDrumLayer].name, kNameLength, u"Drums");
        (void)addLayerOfType(kDrumLayer, false, track, -1, false);
        // The flag sits on this track's layer slot, so the layer has to be added before it can be
        // looked up.
        layerSlotById(kDrumLayer, track)->flags |= kLayerFlagPercussion;

        TrackDataLock lock;
        // Room for all notes is reserved at once because the loop below writes at
        // list.notes[list.count] without growing the list.
        if (!reserveNotes(static_cast<uint32_t>(track), 0, kNotes)) {
            std::abort();
        }
        NoteList& list = record.noteLists[0];
        const int32_t pitched = kNotes - kDrumNotes;
        // The first 90,000 notes are pitched and the last 10,000 are drums. Each group starts
        // again at time zero, so the list holds two runs in time order, not one.
        for (int32_t i = 0; i < kNotes; ++i) {
            const bool drum = i >= pitched;
            const int32_t k = drum ? i - pitched : i;
            const int32_t count = drum ? kDrumNotes : pitched;
            NoteRecord& note = list.notes[list.count];
            note.reset(1);
            // Starts are spread evenly over the ten minutes: a pitched note about every 6.7 ms, a
            // drum hit every 60 ms.
            const auto start = static_cast<float>(kSeconds * k / count);
            const float length = drum ? 0.08f : 0.2f + 0.1f * static_cast<float>(k % 3);
            note.start = note.baseStart = note.effectiveStart = note.sortedStart = start;
            note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = std::min(start + length, 599.9f);
            const int32_t layer = drum ? -1 : k % kLayers;
            // Notes go round the eight layers in turn, and each layer climbs twelve semitones from
            // its own base before starting over. Note 19 falls in layer 3 with 19 / 8 = 2, giving
            // 36 + 15 + 2 = 53. Pitched notes stay within 36 to 82.
            const double pitch = drum ? 36.0 : 36.0 + layer * 5 + (k / kLayers) % 12;
            // Equal temperament, with pitch 69 at 440 Hz and twelve steps to the octave.
            note.frequency = static_cast<float>(440.0 * std::pow(2.0, (pitch - 69.0) / 12.0));
            note.pitch = static_cast<float>(pitch);
            note.level = 4000;
            // A template for createBody: four harmonics with one layer each. Drum notes differ
            // only in their flags.
            NoteBody layout{};
            layout.harmonicCount = 4;
            for (int32_t h = 0; h < 4; ++h) {
                layout.layerCounts[h] = 1;
            }
            layout.flags = drum ? static_cast<uint16_t>(kBodyFlagSingleValue | kBodyFlagExpanded) : 0;
            if (!note.createBody(0, &layout, track, nullptr, 0.0f)) {
                std::abort();
            }
            // The type ties the note to one of the layers added above, and can be set only once
            // createBody has made the body.
            note.body->layerTypeSlots[0].type = drum ? kDrumLayer : static_cast<uint16_t>(kFirstLayer + layer);
            // Raised last, so the count takes in a note only after its body and layer are set.
            ++list.count;
        }
        file = home.folder() + "/song.mid";
        // Taken after the last note, so the cost of building the document is part of the baseline.
        documentPeakKb = bench_support::statusKilobytes("VmHWM:");
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void exportFile(benchmark::State& state, bool performance) {
    Setup& s = setup();
    double seconds = 0.0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        // An import leaves another track current, so the export selects its own again.
        gCurrentTrack = s.track;
        if (!writeMidiFile(utf8ToUtf16(s.file).c_str(), performance, -1.0f, -1.0f, nullptr, s.track)) {
            state.SkipWithError("the export failed");
            return;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    state.counters["seconds"] = seconds;
    // A high-water mark doesn't fall when memory is freed. An export that stays below the peak
    // reached during setup therefore reports 0.
    state.counters["peak_MiB_beyond_document"] =
        static_cast<double>(bench_support::statusKilobytes("VmHWM:") - s.documentPeakKb) / 1024.0;
    state.counters["file_KiB"] = static_cast<double>(std::filesystem::file_size(s.file)) / 1024.0;
}

void BM_ExportNotesOnly(benchmark::State& state) { exportFile(state, false); }
void BM_ExportPerformance(benchmark::State& state) { exportFile(state, true); }

void BM_Import(benchmark::State& state) {
    Setup& s = setup();
    gCurrentTrack = s.track;
    // Written outside the timed loop, so the import has its file even when the export benchmarks
    // are filtered out.
    if (!writeMidiFile(utf8ToUtf16(s.file).c_str(), true, -1.0f, -1.0f, nullptr, s.track)) {
        state.SkipWithError("the export failed");
        return;
    }
    // Answers that the current Zel was saved without saving anything, which keeps that work out of
    // the import's time.
    gMidiFileHooks.saveCurrentZel = [] { return true; };
    double seconds = 0.0;
    uint32_t notes = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        if (!openMidiFile(utf8ToUtf16(s.file).c_str())) {
            state.SkipWithError("the import failed");
            return;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        // Read from the track that is current after the import, for comparison with the 100,000
        // notes written.
        notes = gTracks[gCurrentTrack].noteLists[0].count;
    }
    state.counters["seconds"] = seconds;
    state.counters["notes"] = notes;
}

}  // namespace

// Notes only first: the peak figure then covers the lighter export alone.
BENCHMARK(BM_ExportNotesOnly)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ExportPerformance)->Iterations(1)->Unit(benchmark::kSecond);
// Kept after the exports: the imported document would raise the process peak that their memory
// figures are taken from.
BENCHMARK(BM_Import)->Iterations(1)->Unit(benchmark::kSecond);
