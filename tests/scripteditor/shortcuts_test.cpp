// Shortcut texts, the reserved combinations and matching keys against the
// scripts' shortcuts (the test mode headers use).
#include <string>

#include <gtest/gtest.h>

#include "scripteditor/scripteditor.h"

namespace {

// std::size passes the capacity in characters, not bytes. Returning a string copies the text out
// of the local buffer up to its terminator.
std::u16string format(uint32_t modifiers, uint32_t key) {
    char16_t text[64];
    formatShortcutText(text, std::size(text), modifiers, key);
    return text;
}

}  // namespace

TEST(Shortcuts, TextsParseAndPrintBack) {
    struct Case {
        const char16_t* text;
        uint32_t modifiers;
        uint32_t key;
        const char16_t* printed;
    };
    // Modifiers are a sum of Alt 1, Ctrl 2 and Shift 4, so Ctrl+Shift is 6. Function keys count up
    // from F1 at 112, which makes F5 116 and F12 123. Parsing accepts other spellings, case and
    // separators, while printing has one form; without a key, as in "Ctrl+", it prints nothing.
    const Case kCases[] = {
        {u"Ctrl+Shift+K", 6, 'K', u"Ctrl+Shift+K"},
        {u"Alt+F5", 1, 116, u"Alt+F5"},
        {u"shift-tab", 4, 9, u"Shift+TAB"},
        {u"control + f12", 2, 123, u"Ctrl+F12"},
        {u"Cmd+Shft+1", 6, '1', u"Ctrl+Shift+1"},
        {u"F1", 0, 112, u"F1"},
        {u"F10", 0, 121, u"F10"},   // never F1 followed by a zero
        {u"ctrl+q", 2, 'Q', u"Ctrl+Q"},
        {u"Ctrl+", 2, 0, u""},
        {u"", 0, 0, u""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(utf16ToUtf8(c.text));
        const ShortcutKey shortcut = parseShortcutText(c.text);
        EXPECT_EQ(shortcut.modifiers, c.modifiers);
        EXPECT_EQ(shortcut.key, c.key);
        EXPECT_EQ(format(shortcut.modifiers, shortcut.key), std::u16string(c.printed));
    }
}

TEST(Shortcuts, TheProgramKeepsItsOwnCombinations) {
    struct Case {
        const char* name;
        uint32_t modifiers;
        uint32_t key;
        bool reserved;
    };
    const Case kCases[] = {
        {"Ctrl+S", 2, 'S', true},     {"Ctrl+s lower case", 2, 's', true}, {"Ctrl+Shift+S", 6, 'S', true},
        {"Ctrl+Alt+S", 3, 'S', true}, {"I", 0, 'I', true},                 {"Ctrl+Tab", 2, 9, true},
        {"Ctrl+I", 2, 'I', false},    {"Ctrl+Shift+K", 6, 'K', false},     {"Shift+I", 4, 'I', false},
        {"Ctrl+K", 2, 'K', true},     {"Alt+S", 1, 'S', false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The key comes before the modifiers here, the reverse of format() above.
        EXPECT_EQ(isReservedShortcut(c.key, c.modifiers), c.reserved);
    }
}

TEST(Shortcuts, TestingAKeyFindsItsScriptOrTheReservedMark) {
    // The records are linked by hand in both directions, so matching is tested without the store,
    // script files or an interpreter.
    ScriptRecord first{};
    ScriptRecord second{};
    first.shortcutModifiers = 4;
    first.shortcutKey = '1';
    second.shortcutModifiers = 2;
    second.shortcutKey = 'I';
    first.next = &second;
    second.previous = &first;
    ScriptList list{&first, &second};

    EXPECT_EQ(handleScriptShortcut('!', 4, false, &list), &first);   // Shift+1 typed as '!'
    EXPECT_EQ(handleScriptShortcut('i', 2, false, &list), &second);
    // When only testing, a reserved key gives a mark that is neither a script nor null, so the
    // caller can tell "reserved" from "unused".
    EXPECT_EQ(handleScriptShortcut('I', 0, false, &list), kReservedShortcutMark);
    EXPECT_EQ(handleScriptShortcut('S', 6, false, &list), kReservedShortcutMark);
    // Modifiers must match exactly: the second script wants Ctrl alone (2), so Ctrl+Shift (6)
    // finds nothing, and the combination is not reserved either.
    EXPECT_EQ(handleScriptShortcut('I', 6, false, &list), nullptr);
    EXPECT_EQ(handleScriptShortcut(0, 2, false, &list), nullptr);
    // Executing, a reserved key is left to the program's own command.
    EXPECT_EQ(handleScriptShortcut('I', 0, true, &list), nullptr);
}
