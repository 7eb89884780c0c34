// Speed of the running scripts' share of the main loop: the timer dispatch
// of 8 running scripts with 16 bindings each, when none is due (goal under
// 20 us) and when 8 empty handlers are due (under 200 us); one idle pass (the
// Tk pump and keeping 16 docked windows on top) when nothing changed (under
// 1 ms); and the import of a 64 MiB package (throughput; peak memory is the
// process's high-water mark, printed as a counter).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "document/document.h"
#include "scripteditor/scripteditor.h"
#include "utils/utils.h"

namespace {

int32_t gNow = 1000;
int32_t benchClock() { return gNow; }

std::string scriptsFolder() {
    char16_t folder[kMaxPath];
    if (!zelScriptsPath(folder, nullptr)) {
        std::abort();
    }
    return utf16ToUtf8(folder);
}

void writeScript(const std::string& name, const std::string& code) {
    const std::string path = scriptsFolder() + "/" + name;
    std::filesystem::create_directories(path);
    std::ofstream(path + "/run.py") << code;
}

// Eight running scripts, each with 16 timer bindings (15 of 60 s, one of
// 100 ms) and two docked stand-in windows; the window operations on a fake
// screen (the real ones need a display).
bool setUpOnce() {
    static const bool ready = [] {
        static bench_support::BenchHome home;
        ::setenv("XDG_CACHE_HOME", (home.folder() + "/cache").c_str(), 1);
        initFolders();
        createDataFolders(false);
        headlessUiHost().echoToStderr = true;
        initNoteGroups();
        installZelListHooks();
        installScriptEditorHooks();
        installScriptInteraction();
        gScriptWindowHooks = ScriptWindowHooks{};
        setScriptClockForTests(benchClock);
        static ScriptRect screen[64];
        gScriptWindowBackend.frameRect = [](const ScriptWindow& w, ScriptRect* out) {
            *out = screen[w.order % 64];
            return true;
        };
        gScriptWindowBackend.moveTo = [](ScriptWindow& w, int32_t x, int32_t y) {
            ScriptRect& r = screen[w.order % 64];
            r = ScriptRect{x, y, x + r.width(), y + r.height()};
        };
        gScriptWindowBackend.attach = [](ScriptWindow&) { return true; };
        gScriptWindowBackend.dockingArea = [] { return ScriptRect{100, 100, 1500, 900}; };
        for (ScriptRect& r : screen) {
            r = ScriptRect{0, 0, 200, 120};
        }
        if (!startScripting()) {
            return false;
        }
        std::string bindings;
        for (int32_t i = 0; i < 15; ++i) {
            bindings += "    zelt.current_view.bind('<Timer-60000>', tick)\n";
        }
        const std::string code =
            "def tick(event):\n    pass\n"
            "def zelscript():\n" +
            bindings +
            "    zelt.current_view.bind('<Timer-100>', tick)\n";
        for (int32_t s = 0; s < 8; ++s) {
            writeScript("Timers " + std::to_string(s), code);
        }
        loadScriptStore(true, nullptr, nullptr);
        for (ScriptRecord* r = gScriptList.first; r != nullptr; r = r->next) {
            runScript(r);
            // Two docked windows each keep it running.
            for (int32_t w = 0; w < 2; ++w) {
                const int32_t state = pyGilEnsure();
                PyObject* globals = PyDict_New();
                PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
                PyObject* stand = PyRun_String(
                    "type('Stand', (), {'deiconify': lambda s: None, 'withdraw': lambda s: None, "
                    "'destroy': lambda s: None})()",
                    Py_eval_input, globals, globals);
                Py_DECREF(globals);
                pyGilRelease(state);
                const int32_t lock = enterScriptContext(r, nullptr, true);
                addScriptWindow(1, w == 0 ? "NE" : "SW", false, stand);
                leaveScriptContext(r, lock, true, false, false, true);
            }
        }
        keepScriptWindowsOnTop(true);
        int32_t docked = 0;
        for (const ScriptRecord* r = gScriptList.first; r != nullptr; r = r->next) {
            for (const ScriptWindow* w = r->windows; w != nullptr; w = w->next) {
                docked += (w->flags & kScriptWindowAttached) != 0 && w->object != nullptr ? 1 : 0;
            }
        }
        return docked == 16;
    }();
    return ready;
}

void BM_TimersNoneDue(benchmark::State& state) {
    if (!setUpOnce()) {
        state.SkipWithError("scripting did not start or the windows did not dock");
        return;
    }
    for (auto _ : state) {
        dispatchTimersToScripts();   // the clock stands still: nothing is due
    }
}
BENCHMARK(BM_TimersNoneDue)->Unit(benchmark::kMicrosecond);

void BM_TimersEightDue(benchmark::State& state) {
    if (!setUpOnce()) {
        state.SkipWithError("scripting did not start or the windows did not dock");
        return;
    }
    for (auto _ : state) {
        gNow += 100;   // the 100 ms binding of each script is due
        dispatchTimersToScripts();
    }
}
BENCHMARK(BM_TimersEightDue)->Unit(benchmark::kMicrosecond);

// Nothing moved: the backend says so, as the X server's silence does.
void BM_IdlePassSixteenWindows(benchmark::State& state) {
    if (!setUpOnce()) {
        state.SkipWithError("scripting did not start or the windows did not dock");
        return;
    }
    gScriptWindowBackend.screenChanged = [](int32_t) { return false; };
    for (auto _ : state) {
        pumpTkEvents();
        keepScriptWindowsOnTop(false);
    }
}
BENCHMARK(BM_IdlePassSixteenWindows)->Unit(benchmark::kMicrosecond);

// Something moved: every window's frame is read and its sides checked.
void BM_IdlePassSixteenWindowsAfterAMove(benchmark::State& state) {
    if (!setUpOnce()) {
        state.SkipWithError("scripting did not start or the windows did not dock");
        return;
    }
    gScriptWindowBackend.screenChanged = nullptr;
    for (auto _ : state) {
        pumpTkEvents();
        keepScriptWindowsOnTop(false);
    }
}
BENCHMARK(BM_IdlePassSixteenWindowsAfterAMove)->Unit(benchmark::kMicrosecond);

void BM_Import64MiBPackage(benchmark::State& state) {
    if (!setUpOnce()) {
        state.SkipWithError("scripting did not start or the windows did not dock");
        return;
    }
    const std::string source = scriptsFolder() + "/../Big Source";
    std::filesystem::create_directories(source);
    {
        std::ofstream big(source + "/data.bin", std::ios::binary);
        std::string block(1 << 20, 'z');
        for (int32_t i = 0; i < 64; ++i) {
            big.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        std::ofstream(source + "/run.py") << "def zelscript():\n    pass\n";
    }
    const std::string package = scriptsFolder() + "/../Big.zelscript";
    if (!writeScriptPackage(utf8ToUtf16(source).c_str(), u"Big", u"1", utf8ToUtf16(package).c_str())) {
        state.SkipWithError("the package could not be written");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(scriptsFolder() + "/Big");
        state.ResumeTiming();
        if (!importScriptPackage(utf8ToUtf16(package).c_str(), true)) {
            state.SkipWithError("the import failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * (int64_t{64} << 20));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_Import64MiBPackage)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
