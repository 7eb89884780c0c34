// The editor's keyboard rules as a table.
#include <string>

#include <gtest/gtest.h>

#include "scripteditor/editor_keys.h"

// Each row gives one key event and the exact result of routeEditorKey. The actions are a set of
// bits compared as a whole, so a surplus action fails as surely as a lacking one.
TEST(EditorKeys, KeysReachTheTextOrTheEditorsCommands) {
    struct Case {
        const char* keysym;
        uint32_t state;
        bool press;
        EditorFocus focus;
        bool templateActive;
        uint32_t actions;
        // Independent of the actions. F3 searches and BackSpace clears the error marks, yet both
        // are left unhandled and go on to the text. Ctrl+O is handled with no command of its own,
        // which discards it.
        bool handled;
    };
    const EditorFocus text = EditorFocus::kText;
    const EditorFocus elsewhere = EditorFocus::kElsewhere;
    // Each press with the focus in the text carries kKeyCancelHover here. With the focus
    // elsewhere, Ctrl+R still runs or stops the script, while Ctrl+S and plain letters give no
    // action and stay unhandled. The release of Escape has no action but is handled, so it is
    // withheld like its press.
    const Case kCases[] = {
        // Ctrl+Home, End, arrows and Backspace do nothing.
        {"Home", kTkControl, true, text, false, kKeyCancelHover, true},
        {"End", kTkControl, true, text, false, kKeyCancelHover, true},
        {"Left", kTkControl, true, text, false, kKeyCancelHover, true},
        {"Down", kTkControl | kTkShift, true, text, false, kKeyCancelHover, true},
        {"BackSpace", kTkControl, true, text, false, kKeyCancelHover, true},
        // Editing letters reach the text, with Shift too.
        {"z", kTkControl, true, text, false, kKeyCancelHover, false},
        {"y", kTkControl, true, text, false, kKeyCancelHover, false},
        {"c", kTkControl, true, text, false, kKeyCancelHover, false},
        {"x", kTkControl, true, text, false, kKeyCancelHover, false},
        {"V", kTkControl | kTkShift, true, text, false, kKeyCancelHover, false},
        {"a", kTkControl, true, text, false, kKeyCancelHover, false},
        // The program's other shortcuts are discarded while typing.
        {"o", kTkControl, true, text, false, kKeyCancelHover, true},
        {"q", kTkControl | kTkAlt, true, text, false, kKeyCancelHover, true},
        // The editor's own commands.
        {"r", kTkControl, true, text, false, kKeyCancelHover | kKeyRunOrStop, true},
        {"r", kTkControl, true, elsewhere, false, kKeyCancelHover | kKeyRunOrStop, true},
        {"s", kTkControl, true, elsewhere, false, 0, false},
        {"s", kTkControl, true, text, false, kKeyCancelHover | kKeySave, true},
        {"f", kTkControl, true, text, false, kKeyCancelHover | kKeyFind, true},
        {"Tab", kTkControl, true, text, false, kKeyCancelHover | kKeyShowLastLeft, true},
        {"F3", 0, true, text, false, kKeyCancelHover | kKeyFindNext, false},
        {"F3", kTkShift, true, text, false, kKeyCancelHover | kKeyFindPrevious, false},
        {"BackSpace", 0, true, text, false, kKeyCancelHover | kKeyClearErrorMarks, false},
        // Tab and Escape with and without an argument template.
        {"Tab", 0, true, text, true, kKeyCancelHover | kKeyNextField, true},
        {"ISO_Left_Tab", kTkShift, true, text, true, kKeyCancelHover | kKeyPreviousField, true},
        {"Tab", 0, true, text, false, kKeyCancelHover | kKeyClearErrorMarks | kKeyClearFindHighlights, false},
        {"Escape", 0, true, text, true,
         kKeyCancelHover | kKeyClearErrorMarks | kKeyClearFindHighlights | kKeyEndTemplate, true},
        {"Escape", 0, false, text, true, 0, true},
        {"a", 0, true, text, false, kKeyCancelHover, false},
        {"a", 0, true, elsewhere, false, 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.keysym) + " state " + std::to_string(c.state) + (c.press ? " press" : " release"));
        // A new context for each row keeps the focus and template state of one row from leaking
        // into the next. Fields not set below keep their defaults.
        EditorKeyContext context;
        context.focus = c.focus;
        context.scriptShown = true;
        context.templateActive = c.templateActive;
        const EditorKeyResult result = routeEditorKey({c.keysym, c.state, c.press, false}, context);
        EXPECT_EQ(result.actions, c.actions);
        EXPECT_EQ(result.handled, c.handled);
    }
}

TEST(EditorKeys, ALockedScriptIsNotSavedAndADescriptionScrolls) {
    EditorKeyContext context;
    context.scriptShown = true;
    context.scriptLocked = true;
    // The table has Ctrl+S in the text give kKeyCancelHover | kKeySave. The lock takes away only
    // the save bit.
    EXPECT_EQ(routeEditorKey({"s", kTkControl, true, false}, context).actions, kKeyCancelHover);
    // The same context is used from here on, so the script is still shown and locked while the
    // description is added.
    context.descriptionVisible = true;
    const EditorKeyResult down = routeEditorKey({"Down", 0, true, false}, context);
    // The scroll is the only action: kKeyCancelHover is absent, unlike for the presses in the
    // table above.
    EXPECT_EQ(down.actions, kKeyScrollDescriptionDown);
    EXPECT_TRUE(down.handled);
    context.listOpen = true;   // the list takes the arrows
    // The description is still visible, so this also fixes the precedence: an open list wins over
    // scrolling, and the key is passed on.
    EXPECT_FALSE(routeEditorKey({"Down", 0, true, false}, context).handled);
}
