// Instrument sounds as users meet them, on the palettes the build makes
// (target sound_palettes): loading the palettes at start-up, gathering and
// allocating the sources of a note, and the offline render of 60 s of 2,000
// notes playing the multi-sampled "Piano" at amount 100 on 8 threads
// (reported as seconds of audio per second of rendering).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>

#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "bench_support.h"
#include "document/layers.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "editing/editing.h"
#include "editing/effect_catalogue.h"
#include "editing/instrument_sounds.h"
#include "platform/platform.h"
#include "utils/utils.h"

namespace {

// Measures instrument sounds through one shared set-up object, made on first use, which prepares
// the program once and builds the piano document once. The palette benchmark empties the Zel list
// and the catalogue before each load, so it has to run before the two that share the document,
// whose ready flag would not notice; the registration order at the end gives this. Those two then
// read the same notes, one per iteration for gathering and the whole minute for the render.
// Missing palettes end a benchmark with an error message instead of a figure.
constexpr double kSeconds = 60.0;
constexpr int32_t kNotes = 2000;
constexpr int32_t kRate = 44100;

struct Setup {
    // Members are built before the constructor body runs, so the home is in place when initFolders
    // is called.
    bench_support::BenchHome home;
    EffectKey piano{};
    int32_t track = -1;
    bool ready = false;
    Setup() {
        headlessUiHost().echoToStderr = true;
        initFolders();
        createDataFolders(false);
        installEditingHooks();
        installAudioHooks();
        (void)registerBuiltinEffects();
    }
    // The palettes listed and a document of notes playing the piano.
    bool prepareDocument() {
        // ready is set only at the very end, so a call that failed part way starts again from the
        // palettes next time.
        if (ready) {
            return true;
        }
        if (!loadSoundPalettes()) {
            return false;
        }
        for (int32_t i = 0; i < gCatalogueCount; ++i) {
            if (gCatalogue[i].key.type == kEffectTypeSound && compareNoCase(gCatalogue[i].name, u"Piano") == 0) {
                piano = gCatalogue[i].key;
            }
        }
        if (piano.type != kEffectTypeSound) {
            return false;
        }
        const int32_t row = createZel(nullptr, true, true, false);
        if (row < 0) {
            return false;
        }
        track = gZelList[row].slot;
        gCurrentTrack = track;
        EffectParameter amount{};
        amount.value = 100.0f;
        EffectInstance sound{};
        sound.key = piano;
        // The instance only points at amount, so both locals have to live until the last note is
        // created.
        sound.parameters = &amount;
        sound.parameterCount = 1;
        ensureSoundLoaded(sound);
        // Chords of five notes over four octaves, a new one every 0.15 s.
        for (int32_t i = 0; i < kNotes; ++i) {
            // Notes 0 to 4 start at 0 s, 5 to 9 at 0.15 s; the 400th and last chord starts at
            // 59.85 s, just inside the minute rendered. Pitches step by 7 within 40 to 80: 40, 47,
            // 54, 61, 68, and note 6 wraps to 41.
            const float start = static_cast<float>(i / 5) * 0.15f;
            const float pitch = 40.0f + static_cast<float>((i * 7) % 41);
            if (createInstrumentNote(track, start, 0.6f, 0.6f, pitch, nullptr, 0, nullptr, 0, &sound, 1, 2, false,
                                     nullptr, false) == kNoInstrumentNote) {
                return false;
            }
        }
        ready = true;
        return true;
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void loadPalettesAtStart(benchmark::State& state) {
    Setup& s = setup();
    (void)s;
    for (auto _ : state) {
        state.PauseTiming();
        clearZelList();
        // The built-in effects are registered again after the reset, off the clock, so only the
        // loading of the palettes is timed.
        resetCatalogue();
        (void)registerBuiltinEffects();
        state.ResumeTiming();
        if (!loadSoundPalettes()) {
            state.SkipWithError("the palettes are missing: build the sound_palettes target");
            return;
        }
    }
    int32_t sounds = 0;
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        sounds += gCatalogue[i].key.type == kEffectTypeSound ? 1 : 0;
    }
    state.counters["sounds"] = sounds;
    // The palettes' size on disk.
    char16_t folder[kMaxPath];
    double bytes = 0.0;
    for (const char16_t* name : {u"Sound Palettes", u"Loops"}) {
        if (resourcePath(folder, name)) {
            std::error_code error;
            // With an error code passed, a folder that cannot be opened gives an empty loop and
            // adds nothing.
            for (const auto& entry : std::filesystem::directory_iterator(utf16ToUtf8(folder), error)) {
                bytes += static_cast<double>(entry.file_size());
            }
        }
    }
    state.counters["paletteMegabytes"] = bytes / 1048576.0;
}

void gatherAndAllocate(benchmark::State& state) {
    Setup& s = setup();
    if (!s.prepareDocument()) {
        state.SkipWithError("the palettes are missing: build the sound_palettes target");
        return;
    }
    const NoteList& list = gTracks[s.track].noteLists[0];
    uint32_t n = 0;
    int64_t gathered = 0;
    for (auto _ : state) {
        const NoteRecord& note = list.notes[n];
        // Walks the notes in turn and wraps after the last, so the average covers different
        // pitches.
        n = (n + 1) % list.count;
        SoundSource sources[kMaxSoundSources];
        int32_t count = gatherSoundSources(note.body, note, sources, s.track, nullptr, kSoundModeRender);
        uint8_t counts[kMaxHarmonics];
        uint8_t own[kMaxHarmonics];
        benchmark::DoNotOptimize(allocateSourceLayers(note.body, sources, count, counts, own, kSoundModeRender));
        // Added before the sources are freed, since freeSoundSources gets count by address and may
        // change it.
        gathered += count;
        freeSoundSources(sources, &count);
    }
    state.counters["sourcesPerNote"] =
        static_cast<double>(gathered) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

void renderPiano(benchmark::State& state) {
    Setup& s = setup();
    if (!s.prepareDocument()) {
        state.SkipWithError("the palettes are missing: build the sound_palettes target");
        return;
    }
    gLogicalProcessorCount = static_cast<int32_t>(state.range(0));
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!renderRangeToWaveFile(0.0f, static_cast<float>(kSeconds), nullptr, nullptr, state.range(0) == 1, true,
                                   kRate, 2, 16, s.track)) {
            state.SkipWithError("the render failed");
            return;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Seconds of audio per second of work: a render that takes 3 s gives 20.
    state.counters["realTimeFactor"] = kSeconds / seconds;
    state.counters["notes"] = gTracks[s.track].noteLists[0].count;
}

BENCHMARK(loadPalettesAtStart)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(gatherAndAllocate)->Unit(benchmark::kMicrosecond);
BENCHMARK(renderPiano)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
