// The editor frame's title and error marks.
#include "scripteditor/editor_window.h"

#include <algorithm>

#include "scripteditor/editor_aids.h"

namespace {

// Lines shown above an error line when the editor scrolls to it.
constexpr int64_t kErrorContextLines = 3;
// Characters the error indicator covers from the error column.
constexpr int64_t kErrorMarkCharacters = 2;

}  // namespace

std::u16string formatEditorTitle(const std::u16string& scriptName, const std::u16string& filePath, bool anyModified,
                                 EditorScriptState state) {
    if (filePath.empty()) return kEditorTitle;
    const size_t slash = filePath.find_last_of(u'/');
    const std::u16string fileName = slash == std::u16string::npos ? filePath : filePath.substr(slash + 1);
    std::u16string title = state == EditorScriptState::kMissing ? std::u16string() : scriptName;
    title += u'\\';
    title += fileName;
    if (anyModified) title += u'*';
    if (state == EditorScriptState::kRunning) title += u" (Running)";
    if (state == EditorScriptState::kMissing) title += u" (ZelScript not found)";
    title += u" - ";
    title += kEditorTitle;
    if (title.size() > kMaxEditorTitle) title.resize(kMaxEditorTitle);
    return title;
}

int64_t markScriptError(ScriptTextModel& model, int64_t lineIndex, int64_t columnIndex, std::string_view message) {
    // Any line index the interpreter reports lands on a line of the text.
    const int64_t line = std::clamp<int64_t>(lineIndex, 0, model.lineCount() - 1);
    model.annotationSetText(line, message);
    if (columnIndex >= 0) {
        const int64_t lineStart = model.positionFromLine(line);
        const int64_t start = std::min(lineStart + columnIndex, model.lineEndPosition(line));
        int64_t end = start;
        for (int64_t i = 0; i < kErrorMarkCharacters; ++i) end = model.positionAfter(end);
        model.setIndicatorCurrent(kErrorIndicator);
        model.indicatorFillRange(start, end - start);
    }
    return line;
}

int64_t firstLineForError(int64_t lineIndex) { return std::max<int64_t>(lineIndex - kErrorContextLines, 0); }

// The part of the text whose bytes or styles changed since the view's tags
// were last set: [start, end) of the text now, whole characters.
std::pair<int64_t, int64_t> restyledRange(const std::string& oldText, const std::vector<uint8_t>& oldStyles,
                                          const std::string& text, const std::vector<uint8_t>& styles) {
    const size_t length = std::min(text.size(), styles.size());
    if (oldText.empty() || oldStyles.size() != oldText.size()) {
        return {0, static_cast<int64_t>(length)};
    }
    const size_t common = std::min(length, oldText.size());
    size_t start = 0;
    while (start < common && text[start] == oldText[start] && styles[start] == oldStyles[start]) {
        ++start;
    }
    size_t end = length;
    size_t oldEnd = oldText.size();
    while (end > start && oldEnd > start && text[end - 1] == oldText[oldEnd - 1] &&
           styles[end - 1] == oldStyles[oldEnd - 1]) {
        --end;
        --oldEnd;
    }
    const auto continuation = [&text](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    while (start > 0 && start < length && continuation(start)) {
        --start;
    }
    while (end < length && continuation(end)) {
        ++end;
    }
    return {static_cast<int64_t>(start), static_cast<int64_t>(end)};
}
