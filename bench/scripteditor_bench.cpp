// Speed of running ZelScripts: an empty script from start to stop (the
// module reloaded, the call opened and closed), and one script call that
// changes 5,000 notes of the current Zel through the edit gate, including the
// close's undo archive, sort and refresh. Goal for the 5,000 notes: under 1 s.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "zel_bench_support.h"
#include "document/document.h"
#include "scripteditor/scripteditor.h"
#include "utils/utils.h"

namespace {

constexpr int32_t kNotes = 5000;
int32_t gZelId = kNoZelId;
int32_t gTrack = -1;

// vantrel._bench_edit_note(zel_id, note, pitch): the gate, then frame 0 of
// the note's pitch changes, as an editing method would.
PyObject* benchEditNote(PyObject*, PyObject* args) {
    int zelId = 0;
    int noteIndex = 0;
    double pitch = 0;
    if (!PyArg_ParseTuple(args, "iid", &zelId, &noteIndex, &pitch)) {
        return nullptr;
    }
    if (!beginScriptEdit(zelId, noteIndex, false, false, 1, true)) {
        return nullptr;
    }
    gTracks[gTrack].noteLists[0].notes[noteIndex].body->pitchTrack[0] = static_cast<float>(pitch);
    Py_RETURN_NONE;
}

PyMethodDef kBenchFunctions[] = {
    {"_bench_edit_note", benchEditNote, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

void writeScript(const std::string& name, const std::string& code) {
    char16_t folder[kMaxPath];
    if (!zelScriptsPath(folder, nullptr)) {
        std::abort();
    }
    const std::string path = utf16ToUtf8(folder) + "/" + name;
    std::filesystem::create_directories(path);
    std::ofstream(path + "/run.py") << code;
}

// The program's folders in a temporary home, one current Zel of 5,000 notes
// with bodies, the script manager and the interpreter, and the two scripts.
bool setUpOnce() {
    static const bool ready = [] {
        static bench_support::BenchHome home;
        ::setenv("XDG_CACHE_HOME", (home.folder() + "/cache").c_str(), 1);
        initFolders();
        createDataFolders(false);
        headlessUiHost().echoToStderr = true;
        initNoteGroups();
        installZelListHooks();
        const int32_t row = bench_support::makeCurrentZelWithNotes(kNotes);
        gTrack = gZelList[row].slot;
        gZelId = gZelList[row].id;
        installScriptEditorHooks();
        if (!startScripting()) {
            return false;
        }
        const int32_t state = pyGilEnsure();
        PyObject* module = PyImport_ImportModule("vantrel");
        const bool added = module != nullptr && PyModule_AddFunctions(module, kBenchFunctions) == 0;
        Py_XDECREF(module);
        pyGilRelease(state);
        writeScript("Empty", "def zelscript():\n    pass\n");
        writeScript("FiveThousand", "import vantrel as module\n"
                                    "def zelscript():\n"
                                    "    edit = module._bench_edit_note\n"
                                    "    for note in range(" + std::to_string(kNotes) + "):\n"
                                    "        edit(" + std::to_string(gZelId) + ", note, 300.0 + note % 7)\n");
        loadScriptStore(true, nullptr, nullptr);
        return added && findScriptByName(u"Empty") != nullptr && findScriptByName(u"FiveThousand") != nullptr;
    }();
    return ready;
}

void runEmptyScript(benchmark::State& state) {
    if (!setUpOnce()) {
        state.SkipWithError("the interpreter did not start");
        return;
    }
    ScriptRecord* record = findScriptByName(u"Empty");
    for (auto _ : state) {
        runScript(record);
    }
    if (gScriptErrorReported || record->state != kScriptIdle) {
        state.SkipWithError("the empty script failed");
    }
}
BENCHMARK(runEmptyScript)->Unit(benchmark::kMicrosecond);

void changeFiveThousandNotesInOneCall(benchmark::State& state) {
    if (!setUpOnce()) {
        state.SkipWithError("the interpreter did not start");
        return;
    }
    ScriptRecord* record = findScriptByName(u"FiveThousand");
    for (auto _ : state) {
        runScript(record);
    }
    if (gScriptErrorReported || record->state != kScriptIdle) {
        state.SkipWithError("the script failed");
    }
    state.counters["notes"] = kNotes;
}
BENCHMARK(changeFiveThousandNotesInOneCall)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
