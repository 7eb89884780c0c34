// Speed of bars, slice ranges and harmonics for scripts: reading bar.start
// (goal: under 1 us an access), harmonic.volume.amplitude over 100 frames
// (goal: under 2 us), counting the notes of each of 500 bars of 100,000 notes
// (goal: under 0.5 s), halving harmonic 3 of 10,000 notes of 100 frames, 8
// multiples of 2 layers in one call, the close included (goal: under 0.5 s),
// reading the volume of each of 3,000 slices in a loop (goal: under 0.1 s)
// and the DB volume table of 3,000 frames of 48 multiples of 4 layers (goal:
// under 50 ms).
#include <chrono>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "document/bars.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"
#include "scripting/scripting_internal.h"

namespace {

bench_support::BenchHome& home() {
    static bench_support::BenchHome folder;
    static const bool prepared = [] {
        ::setenv("XDG_CACHE_HOME", (folder.folder() + "/cache").c_str(), 1);
        initFolders();
        createDataFolders(false);
        return true;
    }();
    (void)prepared;
    return folder;
}

bool startOnce() {
    static const bool started = [] {
        (void)home();
        if (!startScripting()) {
            return false;
        }
        // The edit gate of a running script, without a script manager.
        ScriptManagerHooks manager;
        manager.beginScriptEdit = [](int32_t, int32_t, bool, bool, int32_t, bool) { return true; };
        setScriptManagerHooks(manager);
        return true;
    }();
    return started;
}

// count - 1 blank Zels and a last one with notes notes 0.01 s apart, each
// with a body of frames frames and harmonics harmonics of layers layers.
void makeZels(int32_t count, uint32_t notes, int32_t frames, int32_t harmonics, int32_t layers = 1) {
    resetZelListState();
    resetTrackStore();
    initNoteGroups();
    resetZelListHooks();
    installZelListHooks();
    installZelScriptingNotifications();
    int32_t row = -1;
    for (int32_t i = 0; i < count; ++i) {
        row = createZel(nullptr, false, false, false);
    }
    const int32_t t = gZelList[row].slot;
    gTracks[t].framePeriod = 0.01;
    TrackDataLock lock;
    if (!reserveNotes(static_cast<uint32_t>(t), 0, notes)) {
        std::abort();
    }
    NoteBody shape{};
    shape.harmonicCount = static_cast<uint8_t>(harmonics);
    for (int32_t h = 0; h < harmonics; ++h) {
        shape.layerCounts[h] = static_cast<uint8_t>(layers);
    }
    NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t i = 0; i < notes; ++i) {
        NoteRecord& note = list.notes[list.count];
        note.reset(1);
        note.start = note.baseStart = note.effectiveStart = note.sortedStart = 0.01f * static_cast<float>(i);
        note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = note.start + 0.01f * static_cast<float>(frames);
        note.frequency = 220.0f;
        note.pitch = 57.0f;
        if (!note.createBody(0, &shape, t, nullptr, 0.01f)) {
            std::abort();
        }
        for (int32_t h = 0; h < note.body->harmonicCount; ++h) {
            const int32_t values = note.body->frameCount() * note.body->layerCounts[h];
            for (int32_t v = 0; v < values; ++v) {
                note.body->harmonics[h]->amplitudes[v] = 1000;
            }
        }
        ++list.count;
    }
    extendBarsToTime(-1, static_cast<uint16_t>(t));
}

PyRef namesWithApp() {
    PyRef names(PyDict_New());
    PyDict_SetItemString(names.get(), "__builtins__", PyEval_GetBuiltins());
    PyDict_SetItemString(names.get(), "app", gApplicationObject);
    PyRef done(PyRun_String("import vantrel\nzel = list(app.zellist.zels)[-1]\n", Py_file_input, names.get(),
                            names.get()));
    return names;
}

// Runs code once per iteration, timed by the benchmark; false with the error skipped.
bool runTimed(benchmark::State& state, PyObject* names, const char* setUp, const char* code) {
    PyRef prepared(PyRun_String(setUp, Py_file_input, names, names));
    PyRef loop(Py_CompileString(code, "<bench>", Py_file_input));
    if (!prepared || !loop) {
        PyErr_Print();
        state.SkipWithError("the benchmark's code failed");
        return false;
    }
    for (auto _ : state) {
        PyRef result(PyEval_EvalCode(loop.get(), names, names));
        if (!result) {
            PyErr_Print();
            state.SkipWithError("the benchmark's code failed");
            return false;
        }
    }
    return true;
}

void barStart(benchmark::State& state) {
    if (!startOnce()) {
        state.SkipWithError("the interpreter did not start");
        return;
    }
    makeZels(1, 1000, 1, 1);
    InterpreterLock lock;
    PyRef names = namesWithApp();
    if (runTimed(state, names.get(), "bar = zel.bar(2)\nreads = range(1000)\n", "for _ in reads:\n    bar.start\n")) {
        state.SetItemsProcessed(state.iterations() * 1000);
    }
}
BENCHMARK(barStart)->Unit(benchmark::kMicrosecond);

void harmonicVolumeOver100Frames(benchmark::State& state) {
    if (!startOnce()) {
        state.SkipWithError("the interpreter did not start");
        return;
    }
    makeZels(1, 1, 100, 8);
    InterpreterLock lock;
    PyRef names = namesWithApp();
    if (runTimed(state, names.get(), "h = vantrel.Note(zel, 0).slices.harmonic(3)\nreads = range(1000)\n",
                 "for _ in reads:\n    h.volume.amplitude\n")) {
        state.SetItemsProcessed(state.iterations() * 1000);
    }
}
BENCHMARK(harmonicVolumeOver100Frames)->Unit(benchmark::kMicrosecond);

void notesOf500Bars(benchmark::State& state) {
    if (!startOnce()) {
        state.SkipWithError("the interpreter did not start");
        return;
    }
    makeZels(1, 100000, 1, 1);
    InterpreterLock lock;
    PyRef names = namesWithApp();
    if (runTimed(state, names.get(), "", "for b in zel.bars:\n    len(b.notes)\n")) {
        state.counters["bars"] = static_cast<double>(gTracks[gZelList[0].slot].barCount);
    }
}
BENCHMARK(notesOf500Bars)->Iterations(3)->Unit(benchmark::kMillisecond);

void halvingHarmonic3Of10000Notes(benchmark::State& state) {
    if (!startOnce()) {
        state.SkipWithError("the interpreter did not start");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        makeZels(1, 10000, 100, 8, 2);
        InterpreterLock lock;
        PyRef names = namesWithApp();
        PyRef code(Py_CompileString("for n in zel.notes:\n"
                                    "    h = n.slices.harmonic(3)\n"
                                    "    h.volume = vantrel.amplitude(h.volume.amplitude / 2)\n",
                                    "<bench>", Py_file_input));
        state.ResumeTiming();
        PyRef result(PyEval_EvalCode(code.get(), names.get(), names.get()));
        if (!result) {
            PyErr_Print();
            state.SkipWithError("the edit failed");
            return;
        }
        names.reset();
        // The close is part of the run.
        resetZelListState();
        resetTrackStore();
    }
}
BENCHMARK(halvingHarmonic3Of10000Notes)->Iterations(3)->Unit(benchmark::kMillisecond);

void slicesOf3000Frames(benchmark::State& state) {
    if (!startOnce()) {
        state.SkipWithError("the interpreter did not start");
        return;
    }
    makeZels(1, 1, 3000, 8);
    InterpreterLock lock;
    PyRef names = namesWithApp();
    runTimed(state, names.get(), "n = vantrel.Note(zel, 0)\n", "for s in n.slices:\n    s.volume.amplitude\n");
}
BENCHMARK(slicesOf3000Frames)->Unit(benchmark::kMillisecond);

void volumeTableOf3000Frames(benchmark::State& state) {
    if (!startOnce()) {
        state.SkipWithError("the interpreter did not start");
        return;
    }
    makeZels(1, 1, 3000, 48, 4);
    InterpreterLock lock;
    PyRef names = namesWithApp();
    runTimed(state, names.get(), "s = vantrel.Note(zel, 0).slices\n", "s.volume_table(1)\n");
}
BENCHMARK(volumeTableOf3000Frames)->Unit(benchmark::kMillisecond);

}  // namespace
