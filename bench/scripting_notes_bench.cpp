// Speed of notes for scripts: reading note.start with 100 Zels listed (goal:
// under 1 us an access), walking 100,000 notes of a Zel (goal: under 0.2 s),
// the edit of the end-to-end check on 10,000 notes of 20 frames and 8
// harmonics in one call (goal: under 1 s), deleting a group of 10,000 of
// 100,000 notes each held as a Note (goal: under 0.5 s), and the entries the
// Zel's note map keeps after ten walks (counter "map_entries").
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
// with a body of frames frames and harmonics harmonics (one layer each).
void makeZels(int32_t count, uint32_t notes, int32_t frames, int32_t harmonics) {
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
        shape.layerCounts[h] = 1;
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
            for (int32_t f = 0; f < note.body->frameCount(); ++f) {
                note.body->harmonics[h]->amplitudes[f] = 1000;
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

void noteStartOf100000Notes(benchmark::State& state) {
    if (!startOnce()) {
        state.SkipWithError("the interpreter did not start");
        return;
    }
    makeZels(100, 100000, 1, 1);
    InterpreterLock lock;
    PyRef names = namesWithApp();
    if (runTimed(state, names.get(), "note = vantrel.Note(zel, 99999)\nreads = range(1000)\n",
                 "for _ in reads:\n    note.start\n")) {
        state.SetItemsProcessed(state.iterations() * 1000);
    }
}
BENCHMARK(noteStartOf100000Notes)->Unit(benchmark::kMicrosecond);

void walkingTheNotesOfAZel(benchmark::State& state) {
    if (!startOnce()) {
        state.SkipWithError("the interpreter did not start");
        return;
    }
    makeZels(1, 100000, 1, 1);
    InterpreterLock lock;
    PyRef names = namesWithApp();
    if (runTimed(state, names.get(), "", "for n in zel.notes:\n    n.start\n")) {
        // Ten walks done at least: what the note map keeps of them.
        PyRef zel(PyDict_GetItemString(names.get(), "zel"));
        Py_XINCREF(zel.get());
        ChildObjectMap* map = reinterpret_cast<ZelObject*>(zel.get())->noteMap;
        state.counters["map_entries"] = map != nullptr ? static_cast<double>(map->size()) : 0.0;
    }
}
BENCHMARK(walkingTheNotesOfAZel)->Iterations(10)->Unit(benchmark::kMillisecond);

void semitoneUpAnd6dBDownOf10000Notes(benchmark::State& state) {
    if (!startOnce()) {
        state.SkipWithError("the interpreter did not start");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        makeZels(1, 10000, 20, 8);
        InterpreterLock lock;
        PyRef names = namesWithApp();
        PyRef code(Py_CompileString("for n in zel.notes:\n"
                                    "    n.pitch = vantrel.midi_number(n.pitch.midi_number + 1)\n"
                                    "    n.adjust_volume(by=-6)\n",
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
BENCHMARK(semitoneUpAnd6dBDownOf10000Notes)->Iterations(3)->Unit(benchmark::kMillisecond);

void deletingAGroupOf10000HeldNotes(benchmark::State& state) {
    if (!startOnce()) {
        state.SkipWithError("the interpreter did not start");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        makeZels(1, 100000, 1, 1);
        InterpreterLock lock;
        PyRef names = namesWithApp();
        PyRef setUp(PyRun_String("g = zel.note_group(0, 100)\nheld = list(g)\n", Py_file_input, names.get(),
                                 names.get()));
        PyRef code(Py_CompileString("g.delete()\n", "<bench>", Py_file_input));
        if (!setUp || !code) {
            PyErr_Print();
            state.SkipWithError("the group could not be made");
            return;
        }
        state.ResumeTiming();
        PyRef result(PyEval_EvalCode(code.get(), names.get(), names.get()));
        state.PauseTiming();
        if (!result) {
            PyErr_Print();
            state.SkipWithError("the delete failed");
            return;
        }
        names.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(deletingAGroupOf10000HeldNotes)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
