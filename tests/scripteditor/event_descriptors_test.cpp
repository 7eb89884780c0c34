// Event sequences as scripts bind them, the whole-word rule both parsers use,
// and the generated key-name table.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "scripteditor/scripteditor.h"

namespace {

// The parser takes a pointer to writable characters, so the literal is copied into a string of its
// own first.
EventDescriptor parse(const char* sequence) {
    std::string text = sequence;
    return parseEventDescriptor(text.data());
}

// Returns the first entry with exactly this name. The table starts at keysym 32 and ascends, so -1
// cannot be mistaken for an entry.
int32_t keysymOf(const char* name) {
    for (int32_t i = 0; i < kKeyNameCount; ++i) {
        if (std::strcmp(kKeyNames[i].name, name) == 0) {
            return kKeyNames[i].keysym;
        }
    }
    return -1;
}

// Several names may share one keysym, so the order of the table decides which of them is returned.
const char* firstNameOf(int32_t keysym) {
    for (int32_t i = 0; i < kKeyNameCount; ++i) {
        if (kKeyNames[i].keysym == keysym) {
            return kKeyNames[i].name;
        }
    }
    return "";
}

}  // namespace

TEST(EventDescriptors, SequencesParseAsTkWouldBindThem) {
    struct Case {
        const char* sequence;
        int32_t kind;
        // A sum of bits: Alt is 1, Control and Command are both 2, Shift is 4. Control with Shift
        // gives 2 + 4 = 6, and all three give 7.
        int32_t modifiers;
        // For keys this is the keysym, such as 97 for a, and for buttons the button's number. It
        // is 0 where the sequence names neither, as in <Triple-Button>.
        int32_t detail;
        // Counts the clicks beyond the first: 0 for a single click, 1 for Double, 2 for Triple.
        uint8_t clickCount;
    };
    const Case kCases[] = {
        {"<Control-Shift-KeyPress-a>", 18, 6, 97, 0},
        {"<Double-Button-1>", 3, 0, 1, 1},
        {"a", 18, 0, 97, 0},
        {"<KeyPress-A>", 18, 0, 97, 0},   // letters are bound in lower case
        {"<KeyRelease-Escape>", 19, 0, 0xFF1B, 0},
        {"<Key-F5>", 18, 0, 0xFFC2, 0},
        {"<Key-L1>", 18, 0, 0xFFC8, 0},   // F11 by its X11 name
        {"<Alt-Key-Return>", 18, 1, 0xFF0D, 0},
        {"<Command-ButtonRelease-3>", 4, 2, 3, 0},
        {"<Triple-Button>", 3, 0, 0, 2},
        {"<ButtonPress-1>", 3, 0, 1, 0},
        {"<Motion>", 23, 0, 0, 0},
        {"<Undo>", 33, 0, 0, 0},
        {"<ControlEnded>", 31, 0, 0, 0},
        {"<All>", 1, 0, 0, 0},
        {"<Escape>", 18, 0, 0xFF1B, 0},    // a key name alone is a key press
        {"<Lock-Mod2-Shift-Key-b>", 18, 4, 98, 0},
        // Only the first three modifier words in table order count; the
        // click count is not among them.
        {"<Control-Alt-Shift-Double-Button-1>", 3, 7, 1, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.sequence);
        const EventDescriptor event = parse(c.sequence);
        EXPECT_EQ(event.kind, c.kind);
        EXPECT_EQ(event.modifiers, c.modifiers);
        EXPECT_EQ(event.detail, c.detail);
        EXPECT_EQ(event.clickCount, c.clickCount);
    }
}

TEST(EventDescriptors, UnknownOrMalformedSequencesAreNotRecognised) {
    // Kind 0 marks a sequence that was not recognised. A single character without brackets is a
    // key, but "ab" is too long for that and the character 1 names no key. A modifier alone, as in
    // <Control>, is no event either.
    for (const char* sequence : {"<Foo>", "", "<>", "ab", "<Key", "Key>", "<", ">", "<Control>", "\x01"}) {
        SCOPED_TRACE(sequence);
        EXPECT_EQ(parse(sequence).kind, 0);
    }
}

TEST(EventDescriptors, ATimerKeepsItsIntervalAndStartsItsClockNow) {
    // The clock is read before and after parsing, so the start time can be checked as lying
    // between the two without knowing its exact value.
    const int32_t before = clockMilliseconds();
    const EventDescriptor event = parse("<Timer-250>");
    const int32_t after = clockMilliseconds();
    EXPECT_EQ(event.kind, 30);
    EXPECT_EQ(event.detail, 250);
    // For a timer, modifiers holds the clock's reading at parsing and not a set of modifier bits,
    // while detail holds the interval.
    EXPECT_GE(event.modifiers, before);
    EXPECT_LE(event.modifiers, after);
}

// A match counts only if no letter or digit touches it on either side. Just the word itself is cut
// out, so the separators around it stay: "<Control-a>" becomes "<-a>".
TEST(EventDescriptors, RemoveWordTakesOnlyWholeWords) {
    struct Case {
        const char* text;
        const char* word;
        bool caseSensitive;
        bool found;
        const char* after;
    };
    const Case kCases[] = {
        {"<Control-a>", "control", false, true, "<-a>"},
        {"<Control-a>", "control", true, false, "<Control-a>"},
        {"<ButtonPress-1>", "Button", false, false, "<ButtonPress-1>"},   // followed by a letter
        {"<F10>", "F1", true, false, "<F10>"},                           // followed by a digit
        {"<B1-Motion>", "B1", true, true, "<-Motion>"},
        {"<xB1>", "B1", true, false, "<xB1>"},                           // preceded by a letter
        {"Shift Shift", "Shift", true, true, " Shift"},                  // once
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.word);
        // removeWord edits the characters in place, so each row works on its own copy.
        std::string text = c.text;
        EXPECT_EQ(removeWord(text.data(), c.word, c.caseSensitive), c.found);
        // removeWord gets only a pointer, so the string keeps its old size after a cut. Reading it
        // as a C string stops at the moved terminator.
        EXPECT_STREQ(text.c_str(), c.after);
    }
    std::u16string wide = u"Ctrl+\u00e9alt+Alt";   // a non-ASCII letter joins the word
    // The first "alt" follows an accented letter and is part of a longer word, so the search has
    // to go on past it to the "Alt" at the end, which matches because case is ignored.
    EXPECT_TRUE(removeWord(wide.data(), u"alt", false));
    EXPECT_EQ(std::u16string(wide.c_str()), u"Ctrl+\u00e9alt+");
}

TEST(KeyNames, TheTableRunsFromSpaceToDeleteWithTheNamedSections) {
    ASSERT_GT(kKeyNameCount, 0);
    EXPECT_STREQ(kKeyNames[0].name, "space");
    EXPECT_EQ(kKeyNames[0].keysym, 32);
    EXPECT_STREQ(kKeyNames[kKeyNameCount - 1].name, "Delete");
    EXPECT_EQ(kKeyNames[kKeyNameCount - 1].keysym, 65535);
    for (int32_t i = 1; i < kKeyNameCount; ++i) {
        // Equal neighbours are allowed because one keysym can have several names, but a lower
        // value after a higher one is not.
        EXPECT_LE(kKeyNames[i - 1].keysym, kKeyNames[i].keysym) << kKeyNames[i].name;
    }
    // Latin-1 to 4, Kana and Arabic, and the keys the program names itself.
    struct Anchor {
        const char* name;
        int32_t keysym;
    };
    const Anchor kAnchors[] = {{"a", 0x61},          {"ydiaeresis", 0xFF},   {"Aogonek", 0x1A1},
                               {"Hstroke", 0x2A1},   {"kra", 0x3A2},         {"kana_A", 0x4B1},
                               {"Arabic_alef", 0x5C7}, {"Escape", 0xFF1B},    {"Control_L", 0xFFE3},
                               {"KP_Divide", 0xFFAF}, {"Num_Lock", 0xFF7F}};
    for (const Anchor& anchor : kAnchors) {
        EXPECT_EQ(keysymOf(anchor.name), anchor.keysym) << anchor.name;
    }
    // F11 and F12 carry their X11 alias names.
    EXPECT_STREQ(firstNameOf(0xFFC8), "L1");
    // The alias must stand ahead of any other name with the same keysym, since firstNameOf stops
    // at the first match.
    EXPECT_STREQ(firstNameOf(0xFFC9), "L2");
    // The aliases do not extend to the start of the function keys: F1 is at 0xFFBE and keeps its
    // own name, while F11, ten places on at 0xFFC8, is found as L1.
    EXPECT_STREQ(firstNameOf(0xFFBE), "F1");
}
