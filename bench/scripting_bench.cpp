// Speed of the embedded interpreter's seams: the start of scripting (once per
// process, jedi's warm-up included), a function of the module vantrel called
// from Python (goal: under 1 us per call), and a timer handler call with the
// Event it builds.
#include <chrono>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "bench_support.h"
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
    PyRef setUp(PyRun_String("import vantrel\nview = vantrel.View()\ndef on_timer(event):\n    return event.pointer_time\n",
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

}  // namespace
