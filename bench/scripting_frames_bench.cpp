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

#include "scripting_bench_zels.h"

namespace {

using scripting_bench::makeZels;
using scripting_bench::namesWithApp;
using scripting_bench::runTimed;
using scripting_bench::startOnce;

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
