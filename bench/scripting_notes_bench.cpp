// Speed of notes for scripts: reading note.start with 100 Zels listed (goal:
// under 1 us an access), walking 100,000 notes of a Zel (goal: under 0.2 s),
// the edit of the end-to-end check on 10,000 notes of 20 frames and 8
// harmonics in one call (goal: under 1 s), deleting a group of 10,000 of
// 100,000 notes each held as a Note (goal: under 0.5 s), and the entries the
// Zel's note map keeps after ten walks (counter "map_entries").
#include <chrono>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "scripting_bench_zels.h"

namespace {

using scripting_bench::makeZels;
using scripting_bench::namesWithApp;
using scripting_bench::runTimed;
using scripting_bench::startOnce;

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
