// The script editor frame's logic apart from its Tk view: the title and the
// error marks of a failed script. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scripteditor/script_text_model.h"

// The frame's title holds at most this many characters.
constexpr size_t kMaxEditorTitle = 255;
constexpr char16_t kEditorTitle[] = u"ZelScript Editor";

enum class EditorScriptState { kMissing, kIdle, kRunning };

// "<script>\<file> - ZelScript Editor" with "*" when a file of the script has
// unsaved changes and " (Running)" or " (ZelScript not found)"; "ZelScript
// Editor" without a script file (empty path). Cut to kMaxEditorTitle.
std::u16string formatEditorTitle(const std::u16string& scriptName, const std::u16string& filePath, bool anyModified,
                                 EditorScriptState state);

// Annotates the failing line with the message and marks two characters at the
// column (columnIndex < 0: none) with the error indicator. The line index is
// clamped to the text's lines. Returns the line used.
int64_t markScriptError(ScriptTextModel& model, int64_t lineIndex, int64_t columnIndex, std::string_view message);
// The first visible line that shows the error line with some context above.
int64_t firstLineForError(int64_t lineIndex);
// The part of the text whose bytes or styles differ from those the view's
// style tags were last set for: [start, end) of the text now, whole UTF-8
// characters. Everything when there were none.
std::pair<int64_t, int64_t> restyledRange(const std::string& oldText, const std::vector<uint8_t>& oldStyles,
                                          const std::string& text, const std::vector<uint8_t>& styles);
