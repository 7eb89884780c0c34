// The editor's keyboard rules. Ctrl with a letter reaches the text only for
// the editing letters; the program's other Ctrl shortcuts must not act while
// the user types, so they are discarded here.
#include "scripteditor/editor_keys.h"

#include <cctype>
#include <cstring>

namespace {

bool isLetterKey(std::string_view keysym) { return keysym.size() == 1 && std::isalpha(static_cast<unsigned char>(keysym[0])); }

char upperLetter(std::string_view keysym) { return static_cast<char>(std::toupper(static_cast<unsigned char>(keysym[0]))); }

// Letters whose Ctrl combination the text handles itself (undo, redo, copy,
// cut, paste, select all and the control's own line commands).
constexpr char kLettersForText[] = "ACDIJLMTUVXYZ";

}  // namespace

EditorKeyResult routeEditorKey(const EditorKeyEvent& key, const EditorKeyContext& context) {
    EditorKeyResult result;
    const bool fresh = key.press && !key.repeat;
    const bool controlDown = (key.state & kTkControl) != 0;
    const bool onlyControl = (key.state & (kTkControl | kTkShift | kTkAlt)) == kTkControl;
    const std::string_view k = key.keysym;

    if (context.focus != EditorFocus::kElsewhere && context.descriptionVisible && !context.listOpen &&
        (k == "Down" || k == "Up")) {
        if (key.press) result.actions |= k == "Down" ? kKeyScrollDescriptionDown : kKeyScrollDescriptionUp;
        result.handled = true;
        return result;
    }
    const bool controlR = fresh && controlDown && isLetterKey(k) && upperLetter(k) == 'R';
    if (context.focus != EditorFocus::kText && !controlR) return result;
    if (fresh) result.actions |= kKeyCancelHover;

    if (onlyControl && context.scriptShown) {
        const bool letter = isLetterKey(k);
        if (k == "Tab" || k == "KP_0" || k == "KP_Insert") {
            if (fresh) result.actions |= kKeyShowLastLeft;
            result.handled = true;
            return result;
        }
        if (letter && (upperLetter(k) == 'F' || upperLetter(k) == 'R' || upperLetter(k) == 'S')) {
            if (fresh) {
                if (upperLetter(k) == 'F') result.actions |= kKeyFind;
                if (upperLetter(k) == 'R') result.actions |= kKeyRunOrStop;
                if (upperLetter(k) == 'S' && !context.scriptLocked) result.actions |= kKeySave;
            }
            result.handled = true;
            return result;
        }
    }
    if (!onlyControl && !controlDown) {
        const bool shift = (key.state & kTkShift) != 0;
        if (k == "BackSpace") {
            if (fresh) result.actions |= kKeyClearErrorMarks;
            return result;
        }
        const bool tab = k == "Tab" || k == "ISO_Left_Tab";
        if (tab && context.templateActive) {
            if (fresh) result.actions |= shift ? kKeyPreviousField : kKeyNextField;
            result.handled = true;
            return result;
        }
        if (k == "Escape" || tab) {
            // Without a template, Tab is taken as Escape.
            if (fresh) result.actions |= kKeyClearErrorMarks | kKeyClearFindHighlights;
            if (context.templateActive) {
                if (fresh) result.actions |= kKeyEndTemplate;
                result.handled = true;
            }
            return result;
        }
        if (k == "F3") {
            if (key.press) result.actions |= shift ? kKeyFindPrevious : kKeyFindNext;
            return result;
        }
        return result;
    }
    if (controlDown) {
        // Ctrl with anything but the text's own letters is discarded.
        result.handled = !isLetterKey(k) || std::strchr(kLettersForText, upperLetter(k)) == nullptr;
    }
    return result;
}
