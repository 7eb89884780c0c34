// Parsing of the event sequences scripts bind (Tk's syntax: "<Control-Button-1>",
// "<KeyRelease-Escape>", "<Timer-250>", a single character): the event-name,
// modifier and button tables, the key names of the generated X11 table, and
// the whole-word removal both parsers use. Owns no globals.
#include "scripteditor/scripteditor_internal.h"

#include <cstring>
#include <iterator>

#include <unicode/uchar.h>

namespace {

// Turns an event sequence into an EventDescriptor by cutting recognised words out of the caller's
// buffer and reading what is left. parseEventDescriptor takes out modifier words first, then one
// event name, and the kind found decides whether the rest is searched for a key name, a button
// number or timer digits. The buffer comes back changed, so a caller that still needs the sequence
// must pass a copy. Both removeWord versions and the key and button lookups share findWholeWord. A
// kind still 0 at the end means the sequence was not understood.
struct EventName {
    const char* name;
    // No row uses kind 0, so parseEventDescriptor can keep 0 for "no event name found".
    int32_t kind;
};
// Searched in this order; several names map to one kind.
constexpr EventName kEventNames[] = {
    {"All", 1},            {"Activate", 2},      {"ButtonPress", 3},  {"ButtonRelease", 4},
    {"Button", 3},         {"CirculateRequest", 6}, {"Circulate", 5}, {"Colormap", 7},
    {"ConfigureRequest", 9}, {"Configure", 8},   {"Create", 10},      {"Deactivate", 11},
    {"Destroy", 12},       {"Enter", 13},        {"Expose", 14},      {"FocusIn", 15},
    {"FocusOut", 16},      {"Gravity", 17},      {"KeyPress", 18},    {"KeyRelease", 19},
    {"Key", 18},           {"Leave", 20},        {"MapRequest", 22},  {"Map", 21},
    {"Motion", 23},        {"MouseWheel", 24},   {"Property", 25},    {"Reparent", 26},
    {"ResizeRequest", 27}, {"Unmap", 28},        {"Visibility", 29},  {"Timer", 30},
    {"ControlEnded", 31},  {"Undo", 33},
};

// A word with None is still cut out of the text and uses up one of the modifier rounds, but leaves
// nothing in the descriptor.
enum class ModifierEffect { None, Bits, Clicks };
struct ModifierWord {
    const char* word;
    ModifierEffect effect;
    // Clicks are those after the first: Double is 1, Triple 2, and a sequence without such a word
    // keeps 0.
    int32_t value;   // modifier bits or click count
};
// Searched in this order; Mod1 and Command stand for Ctrl as on the Mac.
constexpr ModifierWord kModifierWords[] = {
    {"Control", ModifierEffect::Bits, kScriptModifierControl},
    {"Cntrl", ModifierEffect::Bits, kScriptModifierControl},
    {"Ctrl", ModifierEffect::Bits, kScriptModifierControl},
    {"Ctl", ModifierEffect::Bits, kScriptModifierControl},
    {"Alt", ModifierEffect::Bits, kScriptModifierAlt},
    {"Shift", ModifierEffect::Bits, kScriptModifierShift},
    {"Shft", ModifierEffect::Bits, kScriptModifierShift},
    {"Lock", ModifierEffect::None, 0},
    {"Extended", ModifierEffect::None, 0},
    {"Button1", ModifierEffect::None, 0},
    {"B1", ModifierEffect::None, 0},
    {"Button2", ModifierEffect::None, 0},
    {"B2", ModifierEffect::None, 0},
    {"Button3", ModifierEffect::None, 0},
    {"B3", ModifierEffect::None, 0},
    {"Button4", ModifierEffect::None, 0},
    {"B4", ModifierEffect::None, 0},
    {"Button5", ModifierEffect::None, 0},
    {"B5", ModifierEffect::None, 0},
    {"Mod1", ModifierEffect::Bits, kScriptModifierControl},
    {"M1", ModifierEffect::Bits, kScriptModifierControl},
    {"Command", ModifierEffect::Bits, kScriptModifierControl},
    {"Cmd", ModifierEffect::Bits, kScriptModifierControl},
    {"Mod2", ModifierEffect::None, 0},
    {"M2", ModifierEffect::None, 0},
    {"Option", ModifierEffect::None, 0},
    {"Mod3", ModifierEffect::None, 0},
    {"M3", ModifierEffect::None, 0},
    {"Mod4", ModifierEffect::None, 0},
    {"M4", ModifierEffect::None, 0},
    {"Mod5", ModifierEffect::None, 0},
    {"M5", ModifierEffect::None, 0},
    {"Meta", ModifierEffect::None, 0},
    {"Double", ModifierEffect::Clicks, 1},
    {"Triple", ModifierEffect::Clicks, 2},
    {"Quadruple", ModifierEffect::Clicks, 3},
};
// A sequence names at most three modifier words; more are not looked for.
constexpr int32_t kMaxModifierWords = 3;

constexpr const char* kButtonNames[] = {"1", "2", "3", "4", "5"};

// Letters, digits and the units of other scripts' characters join words.
bool isNarrowWordUnit(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u >= 0x80;
}

// ASCII goes through the narrow test so that both versions split words alike there. A surrogate
// half is not alphanumeric, so a character outside the basic plane ends a word.
bool isWideWordUnit(char16_t c) {
    if (c < 0x80) {
        return isNarrowWordUnit(static_cast<char>(c));
    }
    return u_isalnum(c) != 0;
}

// Changes A to Z and nothing else, so letters beyond ASCII must match exactly even in a search
// that ignores case.
template <typename Unit>
Unit lowerAscii(Unit c) {
    return c >= 'A' && c <= 'Z' ? static_cast<Unit>(c - 'A' + 'a') : c;
}

// The first whole-word occurrence of word in text, or -1.
template <typename Unit, typename IsWordUnit>
ptrdiff_t findWholeWord(const Unit* text, size_t textLength, const Unit* word, size_t wordLength,
                        bool caseSensitive, IsWordUnit isWordUnit) {
    // An empty word would otherwise match without covering any text, and removeWord would report a
    // removal that changed nothing.
    if (wordLength == 0 || wordLength > textLength) {
        return -1;
    }
    for (size_t at = 0; at + wordLength <= textLength; ++at) {
        bool same = true;
        for (size_t i = 0; i < wordLength && same; ++i) {
            same = caseSensitive ? text[at + i] == word[i] : lowerAscii(text[at + i]) == lowerAscii(word[i]);
        }
        // The ends of the text count as word borders. "Control" at index 1 of "<Control-Button-1>"
        // stands between "<" and "-" and is accepted; "Key" in "<KeyPress>" is refused because of
        // the "P" after it.
        if (same && (at == 0 || !isWordUnit(text[at - 1])) &&
            (at + wordLength == textLength || !isWordUnit(text[at + wordLength]))) {
            return static_cast<ptrdiff_t>(at);
        }
    }
    return -1;
}

bool hasWholeWord(const char* text, const char* word) {
    return findWholeWord(text, std::strlen(text), word, std::strlen(word), true, isNarrowWordUnit) >= 0;
}

}  // namespace

bool removeWord(char* text, const char* word, bool caseSensitive) {
    const size_t textLength = std::strlen(text);
    const size_t wordLength = std::strlen(word);
    const ptrdiff_t at = findWholeWord(text, textLength, word, wordLength, caseSensitive, isNarrowWordUnit);
    if (at < 0) {
        return false;
    }
    // The ranges overlap, hence memmove, and the extra 1 carries the terminating zero along.
    // Removing "Control" from the 18 characters of "<Control-Button-1>" moves 11 bytes and leaves
    // "<-Button-1>"; the separators stay, so the neighbours do not join into a new word.
    std::memmove(text + at, text + at + static_cast<ptrdiff_t>(wordLength),
                 textLength - static_cast<size_t>(at) - wordLength + 1);
    return true;
}

bool removeWord(char16_t* text, const char16_t* word, bool caseSensitive) {
    const size_t textLength = wideLength(text);
    const size_t wordLength = wideLength(word);
    const ptrdiff_t at = findWholeWord(text, textLength, word, wordLength, caseSensitive, isWideWordUnit);
    if (at < 0) {
        return false;
    }
    std::copy(text + at + static_cast<ptrdiff_t>(wordLength), text + textLength + 1, text + at);
    return true;
}

EventDescriptor parseEventDescriptor(char* text) {
    EventDescriptor result{};
    if (text == nullptr) {
        return result;
    }
    const size_t length = std::strlen(text);
    // A lone printable character skips the modifier and event tables and is looked up as a key
    // under kind 0.
    const bool singleCharacter = length == 1 && text[0] >= 0x20 && text[0] <= 0x7E && text[0] != '<' && text[0] != '>';
    if (!singleCharacter) {
        if (length < 3 || text[0] != '<' || text[length - 1] != '>') {
            return result;
        }
        // Each round restarts at the top of the table, so words are taken in table order, not as
        // written. Bits add up, while a later click word replaces an earlier one:
        // "<Triple-Double-Button-1>" takes Double first and ends with 2.
        for (int32_t found = 0; found < kMaxModifierWords; ++found) {
            const ModifierWord* match = nullptr;
            for (const ModifierWord& entry : kModifierWords) {
                if (removeWord(text, entry.word, false)) {
                    match = &entry;
                    break;
                }
            }
            if (match == nullptr) {
                break;
            }
            if (match->effect == ModifierEffect::Bits) {
                result.modifiers |= match->value;
            } else if (match->effect == ModifierEffect::Clicks) {
                result.clickCount = static_cast<uint8_t>(match->value);
            }
        }
        for (const EventName& entry : kEventNames) {
            if (removeWord(text, entry.name, false)) {
                result.kind = entry.kind;
                break;
            }
        }
    }
    switch (result.kind) {
    // Without an event name the rest may still name a key: "<Control-a>" leaves "<-a>" and becomes
    // a key press with Control set. Button numbers are not tried here.
    case 0:
    case kEventKindKeyPress:
    case kEventKindKeyRelease:
        for (int32_t i = 0; i < kKeyNameCount; ++i) {
            if (hasWholeWord(text, kKeyNames[i].name)) {
                int32_t keysym = kKeyNames[i].keysym;
                if (keysym >= 'A' && keysym <= 'Z') {
                    keysym += 'a' - 'A';   // letters are bound in lower case
                }
                result.detail = keysym;
                if (result.kind == 0) {
                    result.kind = kEventKindKeyPress;
                }
                break;
            }
        }
        break;
    case kEventKindButtonPress:
    case kEventKindButtonRelease:
        for (size_t i = 0; i < std::size(kButtonNames); ++i) {
            if (hasWholeWord(text, kButtonNames[i])) {
                result.detail = static_cast<int32_t>(i) + 1;
                break;
            }
        }
        break;
    case kEventKindTimer: {
        const char* digits = text;
        while (*digits != 0 && (*digits < '0' || *digits > '9')) {
            ++digits;
        }
        int64_t interval = 0;
        // Testing interval before multiplying keeps the result within int64_t, at most INT32_MAX *
        // 10 + 9. Longer runs of digits end as INT32_MAX, and no digits give 0.
        for (; *digits >= '0' && *digits <= '9' && interval <= INT32_MAX; ++digits) {
            interval = interval * 10 + (*digits - '0');
        }
        result.detail = static_cast<int32_t>(interval > INT32_MAX ? INT32_MAX : interval);
        // This overwrites modifier bits collected above, so "<Control-Timer-250>" ends up like
        // "<Timer-250>".
        result.modifiers = scriptClockMilliseconds();   // the last call: now
        break;
    }
    default:
        break;
    }
    return result;
}
