// Script shortcuts: parsing and printing shortcut texts ("Ctrl+Shift+K",
// "Alt+F5"), the key combinations the program keeps for itself, and matching
// a key against the scripts' shortcuts. Owns the reserved mark record.
#include "scripteditor/scripteditor_internal.h"

#include <iterator>
#include <string>

namespace {

// Modifier bits are OR-ed into one mask, so Ctrl+Shift is 2 | 4 = 6. Masks are compared for
// equality, never bit by bit, when a key is matched.
constexpr uint32_t kAlt = 1;
constexpr uint32_t kCtrl = 2;
constexpr uint32_t kShift = 4;
constexpr uint32_t kKeyTab = 9;
constexpr uint32_t kKeyF1 = 112;
constexpr uint32_t kFunctionKeyCount = 12;

// Several spellings share a bit: "cmd" and "ctl" both give kCtrl, which prints back as "Ctrl+".
struct ModifierName {
    const char16_t* word;
    uint32_t bit;
};
// Looked for in this order; each is removed once found.
constexpr ModifierName kShortcutModifiers[] = {
    {u"control", kCtrl}, {u"command", kCtrl}, {u"cntrl", kCtrl}, {u"ctrl", kCtrl}, {u"ctl", kCtrl},
    {u"cmd", kCtrl},     {u"shift", kShift},  {u"shft", kShift}, {u"alt", kAlt},
};
constexpr const char16_t* kFunctionKeyNames[kFunctionKeyCount] = {
    u"f1", u"f2", u"f3", u"f4", u"f5", u"f6", u"f7", u"f8", u"f9", u"f10", u"f11", u"f12"};

struct ReservedShortcut {
    uint32_t modifiers;
    const char* keys;   // upper-case letters; '\t' for Tab
};
// The program's own commands keep these.
constexpr ReservedShortcut kReservedShortcuts[] = {
    {kCtrl, "\tACDEGJKNORSVWXYZ"},
    {kCtrl | kShift, "AGSVZ"},
    {kCtrl | kAlt, "AS"},
    {0, "I"},
};

// Only its address matters: it tells a key the program keeps from a script's record and from null.
ScriptRecord gReservedMark{};

bool isAsciiLetterOrDigit(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

uint32_t upperKey(uint32_t key) { return key >= 'a' && key <= 'z' ? key - ('a' - 'A') : key; }

}  // namespace

ScriptRecord* const kReservedShortcutMark = &gReservedMark;

// Cuts each known word out of a working copy, so that what remains holds just the key.
// "Ctrl+Shift+K" sets bits 2 and 4, then the scan finds K. Null or empty text gives key 0;
// modifiers alone give a mask with key 0.
ShortcutKey parseShortcutText(const char16_t* text) {
    ShortcutKey result{0, 0};
    std::u16string rest = text != nullptr ? text : u"";
    for (const ModifierName& modifier : kShortcutModifiers) {
        if (removeWord(rest.data(), modifier.word, false)) {
            result.modifiers |= modifier.bit;
        }
    }
    // Must precede the letter scan, which would otherwise take the T of "tab" as the key.
    if (removeWord(rest.data(), u"tab", false)) {
        result.key = kKeyTab;
    }
    // F12 first, so that F1 never stands for the start of F10 to F12.
    for (uint32_t n = kFunctionKeyCount; n >= 1; --n) {
        if (removeWord(rest.data(), kFunctionKeyNames[n - 1], false)) {
            // F5 gives 112 + 5 - 1 = 116.
            result.key = kKeyF1 + n - 1;
        }
    }
    if (result.key != 0) {
        return result;
    }
    // Runs to the terminator, not to rest.size(): removeWord edits the raw buffer and cannot
    // update the string's length. Plus signs and spaces are skipped.
    for (const char16_t* unit = rest.c_str(); *unit != 0; ++unit) {
        if (isAsciiLetterOrDigit(*unit)) {
            result.key = upperKey(*unit);
            break;
        }
    }
    return result;
}

// The order is fixed as Ctrl, Shift, Alt, however the text was typed: mask 6 with key 75 prints
// "Ctrl+Shift+K".
void formatShortcutText(char16_t* out, size_t count, uint32_t modifiers, uint32_t key) {
    if (count == 0) {
        return;
    }
    // Terminated before the key test, so a script without a shortcut yields an empty string.
    out[0] = 0;
    if (key == 0) {
        return;
    }
    std::u16string text;
    if ((modifiers & kCtrl) != 0) {
        text += u"Ctrl+";
    }
    if ((modifiers & kShift) != 0) {
        text += u"Shift+";
    }
    if ((modifiers & kAlt) != 0) {
        text += u"Alt+";
    }
    if (key == kKeyTab) {
        text += u"TAB";
    } else if (key >= kKeyF1 && key < kKeyF1 + kFunctionKeyCount) {
        // Key 116 gives 116 - 112 + 1 = 5, hence "F5".
        text += u"F" + utf8ToUtf16(std::to_string(key - kKeyF1 + 1));
    } else {
        text += static_cast<char16_t>(key);
    }
    wideCopy(out, count, text.c_str());
}

bool isReservedShortcut(uint32_t key, uint32_t modifiers) {
    key = upperKey(key);
    for (const ReservedShortcut& entry : kReservedShortcuts) {
        if (entry.modifiers != modifiers) {
            continue;
        }
        for (const char* reserved = entry.keys; *reserved != 0; ++reserved) {
            // Tab needs no special case, since '\t' equals kKeyTab.
            if (key == static_cast<uint32_t>(*reserved)) {
                return true;
            }
        }
    }
    return false;
}

// With execute set, the matching script is started or stopped; without it, this is a pure lookup.
ScriptRecord* handleScriptShortcut(uint32_t key, uint32_t modifiers, bool execute, ScriptList* list) {
    if (key == 0) {
        return nullptr;
    }
    key = upperKey(key);
    if (modifiers == kShift) {
        // Shift+1 arrives as the exclamation mark.
        auto symbol = static_cast<int32_t>(key);
        if (unshiftDigitKey(&symbol)) {
            key = static_cast<uint32_t>(symbol);
        }
    }
    if (execute) {
        // Asked before the reserved table, so a toolbar menu can claim a combination found there.
        if (ScriptRecord* owner = script_hooks::matchToolbarMenuShortcut(key, modifiers)) {
            return owner;
        }
    }
    if (isReservedShortcut(key, modifiers)) {
        // A lookup learns that the key is taken; an execution gets null, as if no script owned it.
        return execute ? nullptr : kReservedShortcutMark;
    }
    const ScriptList* searched = list != nullptr ? list : &gScriptList;
    for (ScriptRecord* record = searched->first; record != nullptr; record = record->next) {
        if (record->shortcutKey != key || record->shortcutModifiers != modifiers) {
            continue;
        }
        if (execute) {
            // The shortcut toggles: any state but idle means stop.
            if (record->state != kScriptIdle) {
                (void)stopScript(record, false);
            } else {
                runScript(record);
            }
        }
        // The first match in list order wins; later scripts with the same shortcut are not
        // reached.
        return record;
    }
    return nullptr;
}
