// The editor control's model: undo and save point, read-only, positions over
// multi-byte characters, the tokenizer, braces, words and searching.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scripteditor/script_text_model.h"

namespace {

// Drives the script text model without a control around it: each test fills a model, edits or
// queries it and compares the text, positions or events that come back. Recorder turns the model's
// callbacks into one list of strings, so the order between save point, read-only and modification
// events is checked along with their content. load gives a test an unmodified start with an empty
// history, and attaching a Recorder after it keeps the loading out of the list.
struct Recorder {
    std::vector<std::string> events;
    void attach(ScriptTextModel& model) {
        model.onSavePointReached = [this] { events.push_back("reached"); };
        model.onSavePointLeft = [this] { events.push_back("left"); };
        model.onModifyAttemptReadOnly = [this] { events.push_back("readonly"); };
        model.onModified = [this](const TextModification& m) {
            // The fields are type, position, length and change in line count: typing a newline at
            // 6 gives "insert 6 1 1", undoing it "delete 6 1 -1".
            events.push_back((m.type == kModInsertText ? "insert " : "delete ") + std::to_string(m.position) + " " +
                             std::to_string(m.length) + " " + std::to_string(m.linesAdded));
        };
    }
};

// Loads text the way the editor does: collection off, then a clean history.
void load(ScriptTextModel& model, std::string_view text) {
    // Collection goes off before setText and on again after it, so the load leaves no step that
    // undo could take back.
    model.setUndoCollection(false);
    model.setText(text);
    model.setUndoCollection(true);
    model.emptyUndoBuffer();
    model.setSavePoint();
}

}  // namespace

TEST(ScriptTextModel, UndoBackToTheSavedTextReachesTheSavePoint) {
    ScriptTextModel model;
    load(model, "x = 1\n");
    Recorder recorder;
    recorder.attach(model);
    EXPECT_FALSE(model.isModified());
    EXPECT_FALSE(model.canUndo());   // loading is not undoable

    model.gotoPosition(5);
    model.addText("2");
    EXPECT_TRUE(model.isModified());
    model.addText("\n");
    model.undo();
    EXPECT_EQ(model.text(), "x = 12\n");
    EXPECT_TRUE(model.isModified());
    model.undo();
    EXPECT_EQ(model.text(), "x = 1\n");
    EXPECT_FALSE(model.isModified());
    model.redo();
    EXPECT_TRUE(model.isModified());
    // The modification notice comes before the save point event it causes, on undo and redo as
    // well as on typing. The second insert logs no "left" because the text had already left the
    // save point.
    const std::vector<std::string> expected = {"insert 5 1 0", "left",    "insert 6 1 1", "delete 6 1 -1",
                                               "delete 5 1 0", "reached", "insert 5 1 0", "left"};
    EXPECT_EQ(recorder.events, expected);
}

// The save point is a place in the undo history, here after the step that adds b. Undoing and then
// typing c replaces that step, so one step in now holds "ac" and not the saved "ab". The model
// must give the save point up; going by the step count alone would confuse the two.
TEST(ScriptTextModel, EditingAfterUndoPastTheSavePointMakesItUnreachable) {
    ScriptTextModel model;
    load(model, "a");
    model.gotoPosition(1);
    model.addText("b");
    model.setSavePoint();   // saved "ab"
    model.undo();           // "a", modified
    model.addText("c");     // the saved state is gone from the history
    model.undo();
    EXPECT_EQ(model.text(), "a");
    EXPECT_TRUE(model.isModified());
}

// The insert makes "1abc", in which position 2 is the b. The inner end must not close the group:
// one undo takes back both edits and leaves nothing more to undo.
TEST(ScriptTextModel, GroupedActionsUndoAsOne) {
    ScriptTextModel model;
    load(model, "abc");
    model.beginUndoAction();
    model.insertText(0, "1");
    model.beginUndoAction();
    model.deleteRange(2, 1);
    model.endUndoAction();
    model.endUndoAction();
    EXPECT_EQ(model.text(), "1ac");
    model.undo();
    EXPECT_EQ(model.text(), "abc");
    EXPECT_FALSE(model.canUndo());
}

TEST(ScriptTextModel, ReadOnlyRefusesEveryChangeAndSaysSo) {
    ScriptTextModel model;
    load(model, "keep");
    Recorder recorder;
    recorder.attach(model);
    model.setReadOnly(true);
    model.selectAll();
    EXPECT_FALSE(model.insertText(0, "x"));
    EXPECT_FALSE(model.deleteRange(0, 1));
    EXPECT_FALSE(model.addText("y"));
    model.cut();
    model.paste();
    EXPECT_EQ(model.text(), "keep");
    EXPECT_EQ(recorder.events, (std::vector<std::string>(5, "readonly")));
    model.copy();   // reading is allowed
    model.setReadOnly(false);
    model.gotoPosition(4);
    model.paste();
    EXPECT_EQ(model.text(), "keepkeep");
}

TEST(ScriptTextModel, NoticesHonourTheMask) {
    ScriptTextModel model;
    Recorder recorder;
    recorder.attach(model);
    // The mask limits modification notices only. The insert also leaves the save point, and with
    // this callback still set its "left" would join the list.
    model.onSavePointLeft = nullptr;
    model.setModificationMask(kModDeleteText);
    model.insertText(0, "ab\ncd");
    model.deleteRange(1, 3);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"delete 1 3 -1"}));
}

TEST(ScriptTextModel, PositionsStepOverWholeCharacters) {
    ScriptTextModel model;
    // "a", "é" (2 bytes), the 4-byte G clef, CRLF, "b"
    load(model, "a\xC3\xA9\xF0\x9D\x84\x9E\r\nb");
    // Byte offsets where a character starts, 10 being the end of the text. The step from 7 to 9
    // takes CRLF as one character, which is also why only five are counted.
    const std::vector<int64_t> forward = {0, 1, 3, 7, 9, 10};
    for (size_t i = 0; i + 1 < forward.size(); ++i) {
        EXPECT_EQ(model.positionAfter(forward[i]), forward[i + 1]) << i;
        EXPECT_EQ(model.positionBefore(forward[i + 1]), forward[i]) << i;
    }
    EXPECT_EQ(model.countCharacters(0, model.length()), 5);
    EXPECT_EQ(model.lineCount(), 2);
    EXPECT_EQ(model.lineEndPosition(0), 7);
    EXPECT_EQ(model.positionFromLine(1), 9);
    EXPECT_EQ(model.lineFromPosition(8), 0);
    // Backspace after the clef removes all four bytes.
    model.gotoPosition(7);
    model.deleteBack();
    EXPECT_EQ(model.text(), "a\xC3\xA9\r\nb");
}

TEST(ScriptTextModel, AnyBytesLoadUnchanged) {
    ScriptTextModel model;
    static const char kBytes[] = "a\0b\xFF\xC3\r c\rd\x80\xF0\x9D";
    const std::string bytes(kBytes, sizeof(kBytes) - 1);
    load(model, bytes);
    EXPECT_EQ(model.text(), bytes);
    EXPECT_EQ(model.lineCount(), 3);   // a lone CR ends a line
    // Stray lead and continuation bytes form no whole character. positionAfter must still move
    // ahead on them and positionBefore return to the same start, or stepping back and forth would
    // drift.
    for (int64_t p = 0; p < model.length(); p = model.positionAfter(p)) {
        EXPECT_GT(model.positionAfter(p), p);
        EXPECT_EQ(model.positionBefore(model.positionAfter(p)), p);
    }
}

// createDocument gives the caller a reference; setDocument takes one for the control and drops the
// one on the document shown before. Without the added reference, showing the second document would
// free the first.
TEST(ScriptTextModel, DocumentsAreCountedAndKeepTheirText) {
    ScriptTextModel model;
    ScriptTextDocument* first = model.createDocument();
    model.setDocument(first);
    model.releaseDocument(first);   // the control's reference keeps it
    model.setText("one");
    ScriptTextDocument* second = model.createDocument();
    model.addRefDocument(model.document());   // keep the first while the second shows
    model.setDocument(second);
    model.setText("two");
    model.setDocument(first);
    EXPECT_EQ(model.text(), "one");
    model.releaseDocument(first);
    model.setDocument(second);
    EXPECT_EQ(model.text(), "two");
    model.releaseDocument(second);
}

TEST(ScriptTextModel, IndicatorsFollowEditsAndAnnotationsTheirLines) {
    ScriptTextModel model;
    load(model, "one\ntwo\nthree\n");
    model.setIndicatorCurrent(14);
    model.indicatorFillRange(4, 3);   // "two"
    model.annotationSetText(2, "error");
    model.insertText(0, "zero\n");
    EXPECT_EQ(model.indicatorValueAt(14, 8), 0);
    EXPECT_EQ(model.indicatorValueAt(14, 9), 1);
    EXPECT_EQ(model.indicatorValueAt(14, 11), 1);
    EXPECT_EQ(model.indicatorValueAt(14, 12), 0);
    EXPECT_EQ(model.annotationText(3), "error");
    EXPECT_EQ(model.annotationText(2), "");
    model.indicatorClearRange(10, 1);
    ASSERT_EQ(model.indicatorRuns(14).size(), 2u);
    model.deleteRange(0, 5);
    EXPECT_EQ(model.annotationText(2), "error");
}

// Each byte gets one style, so an expected string is as long as its text. In f'a{x}' the braces
// become operators and x an identifier, then the closing quote takes up the f-string style again.
TEST(ScriptTextModel, TokenizerStylesPython) {
    struct Case {
        const char* text;
        const char* styles;   // one digit/letter per byte: style in base 36
    };
    // 0 default 1 comment 2 number 3 string 4 character 5 keyword 6 ''' 7 """
    // 8 class name 9 def name a operator b identifier c comment block
    // d open string e word2 f decorator g f-string h f-char i f''' j f"""
    const Case kCases[] = {
        {"def f(x):", "55509abaa"},
        {"class K:", "5555508a"},
        {"@dec\nx", "ffff0b"},
        {"# c\n## b", "1110cccc"},
        {"s = 'a'", "b0a0444"},
        {"x = \"a", "b0a0dd"},
        {"'''a\nb'''", "666666666"},
        {"\"\"\"q\"\"\"", "7777777"},
        {"f'a{x}'", "hhhabah"},
        {"f\"{y}b\"", "ggabagg"},
        {"f'''{z}'''", "iiiiabaiii"},
        {"rb'\\'", "ddddd"},   // a backslash escapes the quote even in a raw string
        {"1.5e-3 + 0x1F", "2222220a02222"},
        {"None and print", "55550555055555"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        std::vector<uint8_t> styles;
        stylePythonText(c.text, kPythonKeywords, styles);
        std::string got;
        // The literal has characters for styles 0 to 19; a higher style would need it extended.
        for (uint8_t s : styles) got += "0123456789abcdefghij"[s];
        EXPECT_EQ(got, c.styles);
    }
}

// Brackets pair up only within the same style, so Python styling has to be on. By counting alone,
// the bracket at 1 would close at the string's ")" at 6 and not at 13.
TEST(ScriptTextModel, BraceMatchSkipsBracketsInStrings) {
    ScriptTextModel model;
    model.setPythonStyling(true);
    model.setKeywords(kPythonKeywords);
    load(model, "f(a, \")\", [b])");
    EXPECT_EQ(model.braceMatch(1), 13);
    EXPECT_EQ(model.braceMatch(13), 1);
    EXPECT_EQ(model.braceMatch(10), 12);
    EXPECT_EQ(model.braceMatch(6), -1);   // the string's ")" has no partner among strings
    EXPECT_EQ(model.braceMatch(0), -1);
}

TEST(ScriptTextModel, WholeWordSearchSkipsLongerIdentifiers) {
    ScriptTextModel model;
    load(model, "pan panning Pan pan_x pan");
    model.setSearchFlags(kFindMatchCase | kFindWholeWord);
    std::vector<int64_t> found;
    model.setTargetRange(0, model.length());
    while (model.searchInTarget("pan") >= 0) {
        found.push_back(model.targetStart());
        // A match narrows the target to itself, so the next search starts from its end. After the
        // match at 22 the range is 25 to 25, where nothing is found and the loop ends.
        model.setTargetRange(model.targetEnd(), model.length());
    }
    EXPECT_EQ(found, (std::vector<int64_t>{0, 22}));
    model.setSearchFlags(kFindWholeWord);
    model.setTargetRange(model.length(), 0);   // backwards, any case
    EXPECT_EQ(model.searchInTarget("PAN"), 22);
    model.gotoPosition(1);
    model.searchAnchor();
    EXPECT_EQ(model.searchNext(kFindWholeWord, "pan"), 12);
    EXPECT_EQ(model.selectionEnd(), 15);
    model.searchAnchor();
    EXPECT_EQ(model.searchPrevious(kFindMatchCase | kFindWholeWord, "pan"), 0);
}

TEST(ScriptTextModel, WordEdgesFollowCharacterClasses) {
    ScriptTextModel model;
    load(model, "x = vantrel.pann(1)");
    EXPECT_EQ(model.wordStartPosition(14, true), 12);
    EXPECT_EQ(model.wordEndPosition(14, true), 16);
    EXPECT_EQ(model.wordStartPosition(4, true), 4);
    EXPECT_EQ(model.wordEndPosition(2, false), 3);   // the run of "="
}
