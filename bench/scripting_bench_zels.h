// Shared by the scripting benchmarks of notes and frames: the program's
// folders, the interpreter started once, a Zel list of generated notes and a
// timed loop of Python code. Header-only.
#pragma once

#include <cstdint>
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

namespace scripting_bench {

inline bench_support::BenchHome& home() {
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

inline bool startOnce() {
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
inline void makeZels(int32_t count, uint32_t notes, int32_t frames, int32_t harmonics, int32_t layers = 1) {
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

inline PyRef namesWithApp() {
    PyRef names(PyDict_New());
    PyDict_SetItemString(names.get(), "__builtins__", PyEval_GetBuiltins());
    PyDict_SetItemString(names.get(), "app", gApplicationObject);
    PyRef done(PyRun_String("import vantrel\nzel = list(app.zellist.zels)[-1]\n", Py_file_input, names.get(),
                            names.get()));
    return names;
}

// Runs code once per iteration, timed by the benchmark; false with the error skipped.
inline bool runTimed(benchmark::State& state, PyObject* names, const char* setUp, const char* code) {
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

}  // namespace scripting_bench
