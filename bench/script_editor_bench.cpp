// The script editor on a 5,000-line script: one character typed in the middle
// with everything the control does after a key apart from drawing (edit,
// notices, styling, brace and word highlight), and loading and saving it.
#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "scripteditor/editor_aids.h"
#include "scripteditor/editor_documents.h"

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
