// The editor frame's title and the error marks of a failed script.
#include <string>

#include <gtest/gtest.h>

#include "scripteditor/editor_aids.h"
#include "scripteditor/editor_window.h"

// The title is built as script, backslash, file name, an asterisk if modified, the state in
// brackets, then the editor's name. Only the last part of the path appears, and an idle script
// adds no state. A missing script leaves out its name but keeps the backslash, as in "\lib.py".
TEST(EditorWindow, TitleNamesScriptFileAndState) {
    struct Case {
        const char16_t* script;
        const char16_t* path;
        bool modified;
        EditorScriptState state;
        const char16_t* title;
    };
    const Case kCases[] = {
        {u"", u"", false, EditorScriptState::kIdle, u"ZelScript Editor"},
        {u"Pan", u"/s/Pan/run.py", false, EditorScriptState::kIdle, u"Pan\\run.py - ZelScript Editor"},
        {u"Pan", u"/s/Pan/run.py", true, EditorScriptState::kRunning, u"Pan\\run.py* (Running) - ZelScript Editor"},
        {u"Pan", u"/s/Pan/lib.py", false, EditorScriptState::kMissing,
         u"\\lib.py (ZelScript not found) - ZelScript Editor"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(formatEditorTitle(c.script, c.path, c.modified, c.state), c.title);
    }
    const std::u16string longName(300, u'n');
    const std::u16string title = formatEditorTitle(longName, u"/s/run.py", false, EditorScriptState::kIdle);
    // The 300-character name alone fills the limit, so the cut title is just the start of that
    // name, without the file name or the editor's name.
    EXPECT_EQ(title.size(), kMaxEditorTitle);
    EXPECT_EQ(title, longName.substr(0, kMaxEditorTitle));
}

TEST(EditorWindow, ErrorLinesAreClampedToTheText) {
    struct Case {
        int64_t lineIndex;
        // Counted from the start of the line. A negative column sets the annotation but no mark.
        int64_t column;
        int64_t line;          // the annotated line
        int64_t markStart;     // -1: no mark
        int64_t markEnd;
    };
    // Lines start at 0, 6, 12 ("a = 1\nb = 2\nc = \xC3\xA9\xC3\xA9").
    const Case kCases[] = {
        {0, 0, 0, 0, 2},
        {-5, -1, 0, -1, -1},
        {2, 4, 2, 16, 20},   // two characters of two bytes each
        {2, 9, 2, 20, 20},   // a column past the end marks nothing
        {9, 0, 2, 12, 14},   // beyond the last line: the last line
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.lineIndex);
        // Annotations and marks belong to the model, so each row needs a new one for the counts of
        // 1 below to hold.
        ScriptTextModel model;
        model.setText("a = 1\nb = 2\nc = \xC3\xA9\xC3\xA9");
        // The return value is the line after clamping, and the annotation sits on that same line:
        // -5 gives 0, and 9 gives 2, the last line.
        EXPECT_EQ(markScriptError(model, c.lineIndex, c.column, "NameError: x"), c.line);
        EXPECT_EQ(model.annotationText(c.line), "NameError: x");
        EXPECT_EQ(model.annotations().size(), 1u);
        const auto& runs = model.indicatorRuns(kErrorIndicator);
        // An empty range such as 20 to 20 must leave no run at all, just like a case without a
        // mark.
        if (c.markStart < 0 || c.markStart == c.markEnd) {
            EXPECT_TRUE(runs.empty());
        } else {
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(runs[0].start, c.markStart);
            EXPECT_EQ(runs[0].end, c.markEnd);
        }
    }
    EXPECT_EQ(firstLineForError(1), 0);
    // The first line lies three above the given one, 10 - 3 = 7. For 1 the result would be -2 and
    // is held at 0.
    EXPECT_EQ(firstLineForError(10), 7);
}

TEST(EditorWindow, OnlyTheTextWhoseBytesOrStylesChangedIsRestyled) {
    // The styles of the tokenizer for each text, the range from the old text
    // to the new one.
    const auto stylesOf = [](const std::string& text) {
        // Styling and keywords are set before the text, and each text gets its own model, so the
        // styles depend on that text alone.
        ScriptTextModel model;
        model.setPythonStyling(true);
        model.setKeywords(kPythonKeywords);
        model.setText(text);
        return model.styles();
    };
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        int64_t start;
        int64_t end;
    };
    // The ranges are byte positions in the new text, the end not included. For the letter typed,
    // "ab" matches from the front and "c = 1" onward from the back, which leaves 2 to 3. Equal
    // start and end mean nothing is left to restyle, as after the deleted line. For the changed
    // accent only byte 6 differs, but the range widens to 5 to 7 to hold the whole character.
    const Case kCases[] = {
        {"a letter typed inside a name", "abc = 1\nx = 2\n", "abXc = 1\nx = 2\n", 2, 3},
        {"the same style as the neighbours still counts", "x = 12\n", "x = 132\n", 5, 6},
        {"an unclosed quote restyles its own line", "a = 1\nb = 'q'\n", "a = '1\nb = 'q'\n", 4, 6},
        {"a triple quote restyles to the end", "a = 1\nb = 2\n", "a = \"\"\"1\nb = 2\n", 4, 15},
        {"a deleted line", "a = 1\nb = 2\nc = 3\n", "a = 1\nc = 3\n", 6, 6},
        {"a character of two bytes is whole", "s = '\xC3\xA9'\n", "s = '\xC3\xA8'\n", 5, 7},
        {"nothing changed", "x = 1\n", "x = 1\n", 6, 6},
        {"nothing shown before", "", "x = 1\n", 0, 6},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // An empty text stands for an editor that has shown nothing yet, so it gets no styles and
        // the whole new text, 0 to 6, is returned.
        const std::vector<uint8_t> before = c.before.empty() ? std::vector<uint8_t>() : stylesOf(c.before);
        const auto [start, end] = restyledRange(c.before, before, c.after, stylesOf(c.after));
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
    }
}
