// Speed of the embedded interpreter's seams: the start of scripting (once per
// process, jedi's warm-up included), a function of the module vantrel called
// from Python (goal: under 1 us per call), a timer handler call with the
// Event it builds, reading a Zel's name and start with 100 Zels listed (goal:
// under 1 us an access), walking the lists of 400 Zels, and the upkeep of
// 10,000 live Note objects when the notes are reordered.
#include <chrono>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "document/document_hooks.h"
#include "document/note_groups.h"
#include "document/track_store.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"
#include "scripting/scripting_internal.h"

namespace {

// The program's folders in the benchmark's home; jedi's cache there too.
bench_support::BenchHome& home() {
    static bench_support::BenchHome folder;
    static const bool prepared = [] {
        ::setenv("XDG_CACHE_HOME", (folder.folder() + "/cache").c_str(), 1);
        initFolders();
        createDataFolders(false);
        headlessUiHost().echoToStderr = true;
        return true;
    }();
    (void)prepared;
    return folder;
}

// The interpreter starts once per process; the first benchmark that needs it
// starts it (the start benchmark itself when it runs).
bool startOnce(double* seconds = nullptr) {
    static double startSeconds = -1.0;
    static bool started = false;
    if (startSeconds < 0) {
        (void)home();
        const auto begin = std::chrono::steady_clock::now();
        started = startScripting();
        startSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    if (seconds != nullptr) {
        *seconds = startSeconds;
    }
    return started;
}

void startScriptingWallTime(benchmark::State& state) {
    for (auto _ : state) {
        double seconds = 0;
        if (!startOnce(&seconds)) {
            state.SkipWithError("the interpreter did not start");
            return;
        }
        state.SetIterationTime(seconds);
    }
}
// One start per process: a single manual measurement.
BENCHMARK(startScriptingWallTime)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void moduleFunctionCalledFromPython(benchmark::State& state) {
    if (!startOnce()) {
        state.SkipWithError("the interpreter did not start");
        return;
    }
    constexpr int kCallsPerRun = 1000;
    InterpreterLock lock;
    PyRef names(PyDict_New());
    PyDict_SetItemString(names.get(), "__builtins__", PyEval_GetBuiltins());
    PyRef setUp(PyRun_String("import vantrel\ncall = vantrel.pixel_scale\ncalls = range(1000)\n", Py_file_input,
                             names.get(), names.get()));
    PyRef loop(Py_CompileString("for _ in calls:\n    call()\n", "<bench>", Py_file_input));
    if (!setUp || !loop) {
        state.SkipWithError("the benchmark's code did not compile");
        return;
    }
    for (auto _ : state) {
        PyRef done(PyEval_EvalCode(loop.get(), names.get(), names.get()));
        benchmark::DoNotOptimize(done.get());
    }
    state.counters["call"] = benchmark::Counter(static_cast<double>(state.iterations()) * kCallsPerRun,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(moduleFunctionCalledFromPython);

void timerHandlerCallWithItsEvent(benchmark::State& state) {
    if (!startOnce()) {
        state.SkipWithError("the interpreter did not start");
        return;
    }
    InterpreterLock lock;
    PyRef names(PyDict_New());
    PyDict_SetItemString(names.get(), "__builtins__", PyEval_GetBuiltins());
    PyRef setUp(PyRun_String("import vantrel\nview = vantrel.View(0)\ndef on_timer(event):\n    return event.pointer_time\n",
                             Py_file_input, names.get(), names.get()));
    PyObject* handler = setUp ? PyDict_GetItemString(names.get(), "on_timer") : nullptr;
    PyObject* view = setUp ? PyDict_GetItemString(names.get(), "view") : nullptr;
    if (handler == nullptr || view == nullptr) {
        state.SkipWithError("the handler did not compile");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(callTimerHandler(handler, view, 5, 0, 0, 1.5, 60.0));
    }
}
BENCHMARK(timerHandlerCallWithItsEvent);

// A list of count blank Zels, the first of them selected every other one.
void makeZels(int32_t count) {
    resetZelListState();
    resetTrackStore();
    initNoteGroups();
    resetZelListHooks();
    installZelListHooks();
    installZelScriptingNotifications();
    for (int32_t i = 0; i < count; ++i) {
        const int32_t row = createZel(nullptr, false, false, false);
        if (row >= 0 && i % 2 == 0) {
            gZelList[row].flags |= kZelFlagSelected;
        }
    }
}

// Names for Python with the application object as app.
PyRef namesWithApp() {
    PyRef names(PyDict_New());
    PyDict_SetItemString(names.get(), "__builtins__", PyEval_GetBuiltins());
    PyDict_SetItemString(names.get(), "app", gApplicationObject);
    return names;
}

void zelNameAndStartOfAResolvedZel(benchmark::State& state) {
    if (!startOnce()) {
        state.SkipWithError("the interpreter did not start");
        return;
    }
    makeZels(100);
    constexpr int kReadsPerRun = 2000;   // 1000 of each
    InterpreterLock lock;
    PyRef names = namesWithApp();
    PyRef setUp(PyRun_String("zel = list(app.zellist.zels)[-1]\nzel.start\nreads = range(1000)\n",
                             Py_file_input, names.get(), names.get()));
    PyRef loop(Py_CompileString("for _ in reads:\n    zel.name\n    zel.start\n", "<bench>", Py_file_input));
    if (!setUp || !loop) {
        PyErr_Clear();
        state.SkipWithError("the Zel could not be read");
        return;
    }
    for (auto _ : state) {
        PyRef done(PyEval_EvalCode(loop.get(), names.get(), names.get()));
        benchmark::DoNotOptimize(done.get());
    }
    state.counters["access"] = benchmark::Counter(static_cast<double>(state.iterations()) * kReadsPerRun,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(zelNameAndStartOfAResolvedZel);

void walkingTheListsOf400Zels(benchmark::State& state) {
    if (!startOnce()) {
        state.SkipWithError("the interpreter did not start");
        return;
    }
    makeZels(400);
    InterpreterLock lock;
    PyRef names = namesWithApp();
    PyRef loop(Py_CompileString(state.range(0) == 0 ? "for zel in app.zellist.zels:\n    pass\n"
                                                    : "for zel in app.zellist.selected_zels:\n    pass\n",
                                "<bench>", Py_file_input));
    for (auto _ : state) {
        PyRef done(PyEval_EvalCode(loop.get(), names.get(), names.get()));
        if (!done) {
            PyErr_Clear();
            state.SkipWithError("the walk failed");
            return;
        }
    }
}
// 0: zels, 1: selected_zels (200 of the 400).
BENCHMARK(walkingTheListsOf400Zels)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void rebuildingTheNoteMapOf10000Notes(benchmark::State& state) {
    if (!startOnce()) {
        state.SkipWithError("the interpreter did not start");
        return;
    }
    makeZels(1);
    constexpr int32_t kNotes = 10000;
    InterpreterLock lock;
    PyRef names = namesWithApp();
    PyRef zel(PyRun_String("list(app.zellist.zels)[0]", Py_eval_input, names.get(), names.get()));
    if (!zel) {
        PyErr_Clear();
        state.SkipWithError("no Zel");
        return;
    }
    std::vector<PyRef> notes;
    for (int32_t i = 0; i < kNotes; ++i) {
        notes.emplace_back(makeZelNote(zel.get(), i));
    }
    // A reversal each time: every child moves.
    std::vector<int32_t> table(kNotes);
    for (int32_t i = 0; i < kNotes; ++i) {
        table[static_cast<size_t>(i)] = kNotes - 1 - i;
    }
    const int32_t id = gZelList[0].id;
    for (auto _ : state) {
        gDocumentScriptingHooks.remapScriptNoteIndexes(id, table.data(), kNotes);
    }
    notes.clear();
}
BENCHMARK(rebuildingTheNoteMapOf10000Notes)->Unit(benchmark::kMicrosecond);

}  // namespace
