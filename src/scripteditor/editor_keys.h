// The script editor's keyboard rules: which keys the editor takes for its
// own commands, which reach the text and which are discarded. Keys come as
// Tk key symbols with Tk's state bits. Main thread only.
#pragma once

#include <cstdint>
#include <string_view>

// Tk state bits.
constexpr uint32_t kTkShift = 0x1;
constexpr uint32_t kTkControl = 0x4;
constexpr uint32_t kTkAlt = 0x8;

enum class EditorFocus { kText, kTreeOrFrame, kElsewhere };

struct EditorKeyEvent {
    std::string_view keysym;   // "Tab", "r", "F3", "BackSpace" ...
    uint32_t state;            // kTk* bits
    bool press;                // false: release
    bool repeat;               // a held key's repeated press
};

struct EditorKeyContext {
    EditorFocus focus = EditorFocus::kText;
    bool descriptionVisible = false;
    bool listOpen = false;
    bool scriptShown = false;       // the text shows a file of an existing script
    bool scriptLocked = false;
    bool templateActive = false;
};

// What the editor does with a key (bits), and whether the key stops there.
constexpr uint32_t kKeyScrollDescriptionDown = 0x0001;
constexpr uint32_t kKeyScrollDescriptionUp = 0x0002;
constexpr uint32_t kKeyCancelHover = 0x0004;
constexpr uint32_t kKeyShowLastLeft = 0x0008;
constexpr uint32_t kKeyFind = 0x0010;
constexpr uint32_t kKeyRunOrStop = 0x0020;
constexpr uint32_t kKeySave = 0x0040;
constexpr uint32_t kKeyClearErrorMarks = 0x0080;
constexpr uint32_t kKeyClearFindHighlights = 0x0100;
constexpr uint32_t kKeyNextField = 0x0200;        // handled only when the move succeeded
constexpr uint32_t kKeyPreviousField = 0x0400;    // likewise
constexpr uint32_t kKeyEndTemplate = 0x0800;
constexpr uint32_t kKeyFindNext = 0x1000;
constexpr uint32_t kKeyFindPrevious = 0x2000;

struct EditorKeyResult {
    uint32_t actions = 0;    // kKey* bits
    bool handled = false;    // the key goes no further (not to the text)
};

EditorKeyResult routeEditorKey(const EditorKeyEvent& key, const EditorKeyContext& context);
