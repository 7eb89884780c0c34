// The editor's editing aids: automatic indentation, pasted indentation,
// brace highlighting and find.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scripteditor/editor_aids.h"

namespace {

// A model set up as a loaded script; "|" in the text marks the caret.
void loadWithCaret(ScriptTextModel& model, std::string text) {
    // Only the first "|" is taken out, so its index before the erase is also the caret's position
    // afterwards; with no marker the caret goes to 0.
    const size_t caret = text.find('|');
    if (caret != std::string::npos) text.erase(caret, 1);
    model.setPythonStyling(true);
    model.setKeywords(kPythonKeywords);
    // Undo collection is off while the text goes in and the buffer is emptied afterwards, so the
    // test starts with no undo history from the load.
    model.setUndoCollection(false);
    model.setText(text);
    model.setUndoCollection(true);
    model.emptyUndoBuffer();
    model.setSavePoint();
    model.gotoPosition(caret == std::string::npos ? 0 : static_cast<int64_t>(caret));
}

}  // namespace

TEST(EditorAids, EnterIndentsByTheLineBefore) {
    struct Case {
        const char* before;   // the text, "|" where Enter is pressed
        const char* after;
    };
    // An open bracket and a trailing colon each add one level, so "if f(a,:" gets two tabs. A
    // colon in a comment or an unclosed string adds none, and a second backslash continuation
    // keeps the indentation of the first. The case indented with four spaces gets four more, not a
    // tab.
    const Case kCases[] = {
        {"\tif x:|", "\tif x:\n\t\t"},
        {"f(a,|", "f(a,\n\t"},
        {"\tf(a)|", "\tf(a)\n\t"},
        {"x = 1 + \\|", "x = 1 + \\\n\t"},
        {"x = 1 + \\\n\t2 + \\|", "x = 1 + \\\n\t2 + \\\n\t"},
        {"if f(a,:|", "if f(a,:\n\t\t"},
        {"\t# note:|", "\t# note:\n\t"},
        {"\ts = 'a:|", "\ts = 'a:\n\t"},
        {"    if x:|", "    if x:\n        "},
        {"x = [1, (2)]|", "x = [1, (2)]\n"},
        {"|", "\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.before);
        ScriptTextModel model;
        loadWithCaret(model, c.before);
        // The newline has to be in the text first, since autoIndentNewLine only adds the
        // indentation after it.
        model.addText("\n");
        autoIndentNewLine(model, '\n');
        EXPECT_EQ(model.text(), c.after);
        // The marker ends every case's text, so a caret placed after the new indentation is also
        // at the end of the document.
        EXPECT_EQ(model.caret(), model.length());
    }
}

TEST(EditorAids, PastedLinesConvertOnlyTheirLeadingIndentation) {
    struct Case {
        const char* file;     // "|" where the text is pasted
        const char* pasted;
        const char* result;
    };
    // In the tab-indented file, four leading spaces become one tab and eight become two, while the
    // four inside 'a    b' stay. A file indented with spaces, or an empty one, leaves the paste as
    // it is, and so does a paste inside a string.
    const Case kCases[] = {
        {"def f():\n\tx = 1\n|", "    if x:\n        s = 'a    b'\n", "def f():\n\tx = 1\n\tif x:\n\t\ts = 'a    b'\n"},
        {"def f():\n    x = 1\n|", "    y = 2\n", "def f():\n    x = 1\n    y = 2\n"},
        {"|", "    y = 2\n", "    y = 2\n"},
        {"\tx = 1\n\ty = '|'", "a    \nb", "\tx = 1\n\ty = 'a    \nb'"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pasted);
        ScriptTextModel model;
        loadWithCaret(model, c.file);
        EditorAidsState state;
        // Hooked up after the load, so that only the paste is recorded and later converted.
        model.onModified = [&state](const TextModification& m) { recordInsertion(state, m); };
        model.addText(c.pasted);
        convertInsertedIndentation(model, state);
        EXPECT_EQ(model.text(), c.result);
    }
}

TEST(EditorAids, UnmatchedOpeningBracketIsMarkedBad) {
    ScriptTextModel model;
    EditorAidsState state;
    loadWithCaret(model, "x = f(|");
    highlightBraces(model, state);
    EXPECT_EQ(state.braceFirst, 5);
    EXPECT_TRUE(state.braceBad);

    // The model and state are reused from here on, so each highlight must replace the previous
    // result, including the bad mark.
    loadWithCaret(model, "x = f(a, [1|], ')')");
    highlightBraces(model, state);
    EXPECT_EQ(state.braceFirst, 11);   // the "]" at the caret
    EXPECT_EQ(state.braceSecond, 9);
    EXPECT_EQ(state.braceLightBackground, kBraceAtCaretBackground);

    // The caret at 9 touches no bracket, so the enclosing pair is marked: "(" at 5 and the last
    // ")" at 12, skipping the quoted one at 10.
    loadWithCaret(model, "x = f(a, |')')");
    highlightBraces(model, state);
    EXPECT_EQ(state.braceFirst, 5);    // the string's ")" closes nothing
    EXPECT_EQ(state.braceSecond, 12);
    EXPECT_FALSE(state.braceBad);
}

TEST(EditorAids, CodePositionsExcludeCommentsAndStrings) {
    ScriptTextModel model;
    loadWithCaret(model, "a = 'x' # c\nb = \"{y\"");
    // Position 7 is the space between the closing quote and the "#", which counts as code again;
    // 17 is the "{" in the second string.
    const std::vector<std::pair<int64_t, bool>> kCases = {{2, true}, {5, false}, {7, true}, {10, false}, {14, true},
                                                          {17, false}};
    for (const auto& [position, code] : kCases) EXPECT_EQ(isCodePosition(model, position), code) << position;
    EXPECT_TRUE(isInsideString("f('a"));
    EXPECT_FALSE(isInsideString("f'{x"));   // inside an f-string's expression
    EXPECT_FALSE(isInsideString("# it's"));
}

TEST(EditorAids, FindHighlightsWholeWordsThenMovesAndBeepsOncePerWrap) {
    ScriptTextModel model;
    EditorAidsState state;
    int32_t beeps = 0;
    state.beep = [&beeps] { ++beeps; };
    loadWithCaret(model, "pa|n = panning(pan)\npan_x = pan");
    findInEditor(model, state, true, 1, false);
    EXPECT_EQ(model.selectionStart(), 0);   // the word is selected, nothing moved
    EXPECT_EQ(model.selectionEnd(), 3);
    std::vector<int64_t> starts;
    // The "pan" at 6 in "panning" and at 19 in "pan_x" are left out because they are parts of
    // longer words.
    for (const IndicatorRun& run : model.indicatorRuns(kFindIndicator)) starts.push_back(run.start);
    EXPECT_EQ(starts, (std::vector<int64_t>{0, 14, 27}));

    findInEditor(model, state, true, 1, false);
    EXPECT_EQ(model.selectionStart(), 14);
    findInEditor(model, state, true, 1, true);   // F3
    EXPECT_EQ(model.selectionStart(), 27);
    EXPECT_EQ(beeps, 0);
    findInEditor(model, state, true, 1, true);   // past the end: wraps
    EXPECT_EQ(model.selectionStart(), 0);
    EXPECT_EQ(beeps, 1);
    // Stepping back from the match at 0 passes the start and lands on the last match, 27.
    findInEditor(model, state, true, -1, true);  // Shift+F3 wraps back, no second beep
    EXPECT_EQ(model.selectionStart(), 27);
    EXPECT_EQ(beeps, 1);
    findInEditor(model, state, true, 1, false);  // a new Find may beep again
    EXPECT_EQ(model.selectionStart(), 0);
    EXPECT_EQ(beeps, 2);
}

TEST(EditorAids, FindOfAMissingWordKeepsTheSelection) {
    ScriptTextModel model;
    EditorAidsState state;
    loadWithCaret(model, "alpha beta");
    findInEditor(model, state, true, 1, true);   // no find text yet
    EXPECT_EQ(model.caret(), 0);
    model.setSelection(6, 10);
    findInEditor(model, state, true, 1, false);
    // No beep handler is set in this test, so the wrap also has to work without one.
    findInEditor(model, state, true, 1, false);   // the only match: wraps onto itself
    EXPECT_EQ(model.selectionStart(), 6);
    EXPECT_EQ(model.selectionEnd(), 10);
}
