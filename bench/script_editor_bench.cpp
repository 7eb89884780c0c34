// The script editor on a 5,000-line script: one character typed in the middle
// with everything the control does after a key apart from drawing (edit,
// notices, styling, brace and word highlight); the same key in the editor
// window, from the key event to the Text redrawn (goal under 16 ms); jedi's
// answer on it apart; and loading and saving it.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "app_bench_support.h"
#include "bench_support.h"
#include "scripteditor/editor_aids.h"
#include "scripteditor/editor_documents.h"
#include "scripteditor/scripteditor.h"
#include "scripting/scripting.h"
#include "utils/utils.h"

namespace {

constexpr int kScriptLines = 5000;

std::string makeScript() {
    std::string text;
    for (int i = 0; i < kScriptLines; ++i) {
        switch (i % 5) {
            case 0: text += "def step" + std::to_string(i) + "(note, amount=0.5):\n"; break;
            case 1: text += "\t# move the note by the amount\n"; break;
            case 2: text += "\tvalue = note.pitch + amount * " + std::to_string(i) + "\n"; break;
            case 3: text += "\tprint(f\"{value} at {note.start}\", 'done')\n"; break;
            default: text += "\treturn [value, (note, {'a': 1})]\n"; break;
        }
    }
    return text;
}

void typeInTheMiddle(benchmark::State& state) {
    ScriptTextModel model;
    model.setPythonStyling(true);
    model.setKeywords(kPythonKeywords);
    model.setText(makeScript());
    EditorAidsState aids;
    model.onModified = [&aids](const TextModification& m) { recordInsertion(aids, m); };
    const int64_t middle = model.positionFromLine(kScriptLines / 2 + 2) + 10;
    for (auto _ : state) {
        model.gotoPosition(middle);
        model.addText("x");
        autoIndentNewLine(model, 'x');
        convertInsertedIndentation(model, aids);
        highlightBraces(model, aids);
        findInEditor(model, aids, false, 0, false);
        benchmark::DoNotOptimize(model.styles().data());
        state.PauseTiming();
        model.undo();
        state.ResumeTiming();
    }
}
BENCHMARK(typeInTheMiddle)->Unit(benchmark::kMillisecond);

// Runs Python statements in the benchmark's namespace; false on an error.
bool runPython(const std::string& code) {
    static PyObject* globals = nullptr;
    const int32_t lock = pyGilEnsure();
    if (globals == nullptr) {
        globals = PyDict_New();
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    }
    PyObject* result = PyRun_String(code.c_str(), Py_file_input, globals, globals);
    if (result == nullptr) {
        PyErr_Print();
    }
    Py_XDECREF(result);
    pyGilRelease(lock);
    return result != nullptr;
}

// The editor window showing the script, its Text widget as `text` with the
// caret in the middle of a line in the middle; on a private X server when
// there is no display.
bool editorWindowReady() {
    static const bool ready = [] {
        static std::unique_ptr<app_bench::XServer> server;
        if (std::getenv("DISPLAY") == nullptr) {
            server = std::make_unique<app_bench::XServer>();
        }
        static bench_support::BenchHome home;
        ::setenv("XDG_CACHE_HOME", (home.folder() + "/cache").c_str(), 1);
        initFolders();
        createDataFolders(false);
        headlessUiHost().echoToStderr = true;
        installScriptEditorHooks();
        if (!startScripting()) {
            return false;
        }
        char16_t folder[kMaxPath];
        if (!zelScriptsPath(folder, nullptr)) {
            return false;
        }
        const std::string scriptFolder = utf16ToUtf8(folder) + "/Typing";
        std::filesystem::create_directories(scriptFolder);
        std::ofstream(scriptFolder + "/run.py") << makeScript();
        loadScriptStore(true, nullptr, nullptr);
        ScriptRecord* record = findScriptByName(u"Typing");
        if (record == nullptr || gScriptEditorHooks.openScriptInEditor == nullptr) {
            return false;
        }
        gScriptEditorHooks.openScriptInEditor(record);
        runScriptEditorRequests();
        const bool typed = runPython(R"PY(
import tkinter
root = tkinter._default_root
def find_text(widget):
    for child in widget.winfo_children():
        if isinstance(child, tkinter.Text) and child.winfo_toplevel().title().endswith("ZelScript Editor"):
            return child
        found = find_text(child)
        if found is not None:
            return found
    return None
root.update()
text = find_text(root)
text.focus_force()
text.mark_set("insert", "%d.10" % (5000 // 2 + 3))
text.see("insert")
root.update()
text.event_generate('<KeyPress>', keysym='x')
root.update()
assert text.get("insert - 1 chars") == "x", "the key did not reach the text"
text.delete('insert - 1 chars')
root.update()
)PY");
        runScriptEditorRequests();
        return typed;
    }();
    return ready;
}

void typeInTheMiddleOfTheWindow(benchmark::State& state) {
    if (!editorWindowReady()) {
        state.SkipWithError("the editor window did not open");
        return;
    }
    for (auto _ : state) {
        // The key's events and the program's work on them, then the Text's
        // redrawing (Tk draws when idle).
        runPython("text.event_generate('<KeyPress>', keysym='x')\n"
                  "text.event_generate('<KeyRelease>', keysym='x')\n"
                  "root.update()\n");
        runScriptEditorRequests();
        runPython("root.update_idletasks()\n");
        state.PauseTiming();
        runPython("text.delete('insert - 1 chars')\nroot.update()\n");
        runScriptEditorRequests();
        runPython("root.update_idletasks()\n");
        state.ResumeTiming();
    }
}
BENCHMARK(typeInTheMiddleOfTheWindow)->Unit(benchmark::kMillisecond);

// jedi's answer in the middle of the script ("note.pi" typed there), apart
// from the key: the editor asks for it only for Ctrl+Space.
void completionsInTheMiddle(benchmark::State& state) {
    if (!editorWindowReady()) {
        state.SkipWithError("the editor window did not open");
        return;
    }
    std::string text = makeScript();
    size_t middle = 0;
    for (int line = 0; line < kScriptLines / 2 + 3; ++line) {
        middle = text.find('\n', middle) + 1;
    }
    text.insert(middle, "\tnote.pi\n");
    resetAutocompletion();
    for (auto _ : state) {
        AutocompletionAnswer answer{};
        if (!requestAutocompletions(text.c_str(), kScriptLines / 2 + 4, 8, &answer)) {
            state.SkipWithError("no completions");
            return;
        }
        benchmark::DoNotOptimize(answer.completions);
    }
}
BENCHMARK(completionsInTheMiddle)->Unit(benchmark::kMillisecond);

void loadAndSave(benchmark::State& state) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "script_editor_bench";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "run.py").string();
    const std::string script = makeScript();
    for (auto _ : state) {
        FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(script.data(), 1, script.size(), file);
        std::fclose(file);
        ScriptTextModel model;
        EditorDocuments documents(model);
        EditorDocument* document =
            documents.loadEditorDocument(1, std::u16string(path.begin(), path.end()));
        model.addText("#");
        benchmark::DoNotOptimize(documents.saveScript(document, false, false));
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(loadAndSave)->Unit(benchmark::kMillisecond);

}  // namespace
