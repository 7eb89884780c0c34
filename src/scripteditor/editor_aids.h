// The script editor's editing aids on its text model: code-or-not tests,
// automatic indentation, conversion of pasted indentation to tabs, brace
// highlighting, the word at the caret and find with wrap-around.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "scripteditor/script_text_model.h"

// Background of the highlighted brace: on the bracket at the caret, and
// around an enclosing one.
constexpr uint32_t kBraceAtCaretBackground = 0x505050;
constexpr uint32_t kEnclosingBraceBackground = 0x000000;
// Indentation stops growing once it is this long (the control's line limit
// leaves room for the rest of the line).
constexpr size_t kMaxAutoIndent = 993;

struct EditorAidsState {
    // Find: the text of the last explicit find (none until the first).
    std::string findText;
    bool hasFindText = false;
    std::string searchText;    // the text of the last highlighting pass
    bool wrapBeeped = false;
    // The last insertion that added lines, for the indentation conversion.
    int64_t pendingPosition = 0;
    int64_t pendingLength = 0;
    int64_t pendingLinesAdded = 0;
    // Brace highlight: two positions (a match), one (unmatched, red) or none.
    int64_t braceFirst = -1;
    int64_t braceSecond = -1;
    bool braceBad = false;
    uint32_t braceLightBackground = kEnclosingBraceBackground;
    // The system beep; nothing by default (tests count calls).
    std::function<void()> beep;
};

// True when the end of the text lies inside a string literal (quotes counted
// without escapes; a "{" after an open quote counts as code of an f-string).
bool isInsideString(std::string_view text);
// True when the position is in neither a comment nor a string.
bool isCodePosition(const ScriptTextModel& model, int64_t position);
// The matching bracket when it lies in code, else -1.
int64_t matchingBrace(const ScriptTextModel& model, int64_t position);

// On every added character; indents the new line after a line feed.
void autoIndentNewLine(ScriptTextModel& model, char character);
// Remembers an insertion that added lines (the control's insert notice).
void recordInsertion(EditorAidsState& state, const TextModification& modification);
// After such an insertion into a file indented with tabs, turns each group of
// four spaces of the inserted lines' leading indentation into a tab. Strings
// and code after the indentation are never changed.
void convertInsertedIndentation(ScriptTextModel& model, EditorAidsState& state);
// Finds the bracket to highlight from the caret (into state.brace*).
void highlightBraces(const ScriptTextModel& model, EditorAidsState& state);
// Widens [start, end) at the caret to the identifier around it.
void extendToWord(const ScriptTextModel& model, int64_t& start, int64_t& end);
// direction 1 forward, -1 backward, 0 highlight the word at the caret only.
void findInEditor(ScriptTextModel& model, EditorAidsState& state, bool selectWord, int32_t direction, bool useFindText);

// Indicators of the editor.
constexpr int32_t kErrorIndicator = 8;
constexpr int32_t kOccurrenceIndicator = 9;
constexpr int32_t kRequiredParameterIndicator = 10;
constexpr int32_t kOptionalParameterIndicator = 11;
constexpr int32_t kMissingValueIndicator = 12;
constexpr int32_t kDescribedIdentifierIndicator = 13;
constexpr int32_t kFindIndicator = 14;
