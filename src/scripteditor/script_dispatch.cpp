// The dispatch of the editor view's events to the handlers running scripts
// bound: mouse buttons, keys, pointer motion, the 10 ms timer, undo and the
// end of the view control. Each handler runs inside a script call of its
// script. Owns the script clock's test override. Main thread.
#include "scripteditor/scripteditor_internal.h"

#include <cstring>

#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_list.h"

namespace {

// Null means the real clock. resetScriptCallState does not touch it, so a test that sets a clock
// has to remove it again itself.
int32_t (*gClockOverride)() = nullptr;

// Virtual key -> X keycode and the keysym of a key without character.
struct VirtualKeyRow {
    int32_t virtualKey;
    int32_t keycode;
    int32_t keysym;
};
// Searched from the top in both directions, so row order matters for a keysym listed twice: 0xFFE1
// stands in rows 16 and 160, and dispatchTkKeyToScripts gets 16 because that row comes first.
// Virtual keys are unique here.
constexpr VirtualKeyRow kVirtualKeys[] = {
    {3, 110, 0xFF69},   {8, 22, 0xFF08},    {9, 23, 0xFF09},    {13, 36, 0xFF0D},   {16, 50, 0xFFE1},
    {160, 50, 0xFFE1},  {161, 62, 0xFFE2},  {17, 37, 0xFFE3},   {162, 37, 0xFFE3},  {163, 109, 0xFFE4},
    {18, 64, 0xFFE9},   {164, 64, 0xFFE9},  {165, 113, 0xFFEA}, {19, 110, 0xFF13},  {20, 66, 0xFFE5},
    {27, 9, 0xFF1B},    {33, 99, 0xFF55},   {34, 105, 0xFF56},  {35, 103, 0xFF57},  {36, 97, 0xFF50},
    {37, 100, 0xFF51},  {38, 98, 0xFF52},   {39, 102, 0xFF53},  {40, 104, 0xFF54},  {42, 111, 0xFF61},
    {43, 111, 0xFF62},  {45, 106, 0xFF63},  {46, 107, 0xFFFF},  {96, 90, 0xFFB0},   {97, 87, 0xFFB1},
    {98, 88, 0xFFB2},   {99, 89, 0xFFB3},   {100, 83, 0xFFB4},  {101, 84, 0xFFB5},  {102, 85, 0xFFB6},
    {103, 79, 0xFFB7},  {104, 80, 0xFFB8},  {105, 81, 0xFFB9},  {106, 63, 0xFFAA},  {107, 86, 0xFFAB},
    {109, 82, 0xFFAD},  {110, 91, 0xFFAE},  {111, 112, 0xFFAF}, {112, 67, 0xFFBE},  {113, 68, 0xFFBF},
    {114, 69, 0xFFC0},  {115, 70, 0xFFC1},  {116, 71, 0xFFC2},  {117, 72, 0xFFC3},  {118, 73, 0xFFC4},
    {119, 74, 0xFFC5},  {120, 75, 0xFFC6},  {121, 76, 0xFFC7},  {122, 77, 0xFFC8},  {123, 96, 0xFFC9},
    {144, 77, 0xFF7F},  {145, 78, 0xFF14},
};

constexpr int32_t kKeysymEscape = 0xFF1B;
constexpr int32_t kVirtualKeyEscape = 27;

// Null for a key outside the table, such as a letter; translateKeyEvent then uses the virtual key
// itself as the keycode.
const VirtualKeyRow* virtualKeyRow(int32_t virtualKey) {
    for (const VirtualKeyRow& row : kVirtualKeys) {
        if (row.virtualKey == virtualKey) {
            return &row;
        }
    }
    return nullptr;
}

// Compares addresses only and never reads through binding, so it may be asked about a binding that
// a handler has already removed. The record itself must still be alive.
bool bindingStillListed(const ScriptRecord* record, const ScriptBinding* binding) {
    for (const ScriptBinding* b = record->bindings; b != nullptr; b = b->next) {
        if (b == binding) {
            return true;
        }
    }
    return false;
}

bool holdsControl(const ScriptRecord* record) {
    return gScriptViewController == static_cast<int32_t>(record->id);
}

// Where the pointer is in the view, for button, motion and timer events.
struct PointerFacts {
    int32_t zelId;
    int32_t slot;
    int32_t note;
    double time;
    double pitch;
};

// Taken once per event, before the first handler runs, so the handlers of one event all get the
// same position. The note starts at -1 and time and pitch at 0 in case the hook leaves them unset.
PointerFacts pointerFacts() {
    PointerFacts facts{currentZelId(), gCurrentTrack.load(), -1, 0.0, 0.0};
    script_hooks::pointerInView(&facts.note, &facts.time, &facts.pitch);
    return facts;
}

// Visits the bindings of kind in every running script, calling call(record,
// binding) inside a script call of the record. call answers the handler's
// result; visit(result) whether to go on with the script's next binding.
// Leaves a script whose binding went away or that stopped running.
template <typename Matches, typename Call, typename After>
void visitBindings(Matches matches, Call call, After after) {
    for (ScriptRecord* record = gScriptList.first; record != nullptr;) {
        // Read before a handler runs, as the fallback for when the record is gone afterwards and
        // its own next field can no longer be read.
        ScriptRecord* nextRecord = record->next;
        if (record->state != kScriptRunning) {
            record = nextRecord;
            continue;
        }
        // Copied because the record may not outlive the handler; the id is then the means to ask
        // whether it is still listed.
        const uint32_t id = record->id;
        for (ScriptBinding* binding = record->bindings; binding != nullptr;) {
            // The match is tested outside a script call, so a script without a matching binding
            // costs no selection save and no clearing of marks.
            if (!matches(*record, *binding)) {
                binding = binding->next;
                continue;
            }
            // Also takes the Python GIL; the returned state must go to the matching
            // leaveScriptContext, which releases the GIL before it does anything else. A skipped
            // leave would keep both the GIL and the call depth.
            const int32_t lockState = enterScriptContext(record, nullptr, true);
            const int32_t result = call(*record, *binding);
            // If this is the outermost close it applies the changes, may run other scripts'
            // handlers and may start a queued script. The checks on the record therefore have to
            // come after it, not straight after the handler.
            leaveScriptContext(record, lockState, true, false, false, true);
            // The handler may have stopped its script, unbound itself or
            // reloaded the store.
            if (findScriptById(static_cast<int32_t>(id)) != record || record->state != kScriptRunning ||
                !after(*record, result) || !bindingStillListed(record, binding)) {
                // Ends this script's turn only; the next running script still gets the event. The
                // tests before it run in a needed order: the record is confirmed as listed before
                // its state is read, and the result is passed on before the binding is looked up,
                // so a handler that unbinds itself still has its result counted.
                break;
            }
            binding = binding->next;
        }
        // The record list may have changed under the handler: carry on from
        // the record's own successor when it is still listed.
        record = findScriptById(static_cast<int32_t>(id)) == record ? record->next : nextRecord;
    }
}

}  // namespace

int32_t scriptClockMilliseconds() { return gClockOverride != nullptr ? gClockOverride() : clockMilliseconds(); }

// Passing nullptr brings back the real clock.
void setScriptClockForTests(int32_t (*clock)()) { gClockOverride = clock; }

// Works out what a handler sees as keycode, character and keysym. The character decides the keysym
// when there is one, otherwise the table does. Enter with virtual key 13 and character 13 counts
// as having no character and gets keycode 36 and keysym 0xFF0D from its row.
TranslatedKey translateKeyEvent(int32_t virtualKey, int32_t modifiers, int32_t character) {
    TranslatedKey key{};
    const VirtualKeyRow* row = virtualKeyRow(virtualKey);
    key.keycode = row != nullptr ? row->keycode : virtualKey;
    // Control codes and negative values count as no character, so keys such as Tab and Backspace
    // take their keysym from the table.
    if (character < 32) {
        character = 0;
    }
    if (character != 0) {
        key.character[0] = static_cast<char>(character & 0xFF);
        if ((modifiers & kScriptModifierControl) != 0) {
            // With Control held the keysym follows the key, not the character, and letters become
            // lower case: virtual key 65 gives 97.
            key.keysym = virtualKey >= 'A' && virtualKey <= 'Z' ? virtualKey + 32 : virtualKey;
        } else {
            key.keysym = character;
            // Shift+A reports character 'A' but keysym 97, so a letter binding matches with or
            // without Shift and the modifiers tell the two apart. A capital typed without Shift
            // keeps keysym 65.
            if ((modifiers & kScriptModifierShift) != 0 && character >= 'A' && character <= 'Z') {
                key.keysym = character + 32;
            }
        }
    } else {
        key.keysym = row != nullptr ? row->keysym : 0;
    }
    // Stays an empty string, not null, when no name is listed for the keysym.
    key.keysymName = "";
    for (int32_t i = 0; i < kKeyNameCount; ++i) {
        if (kKeyNames[i].keysym == key.keysym) {
            key.keysymName = kKeyNames[i].name;
            break;
        }
    }
    return key;
}

// Turns a Tk keysym back into a virtual key and character, then takes the ordinary key path,
// always as a press. Keysym 97 with Shift becomes virtual key 65 and character 65, which
// translateKeyEvent turns into keysym 97 again.
bool dispatchTkKeyToScripts(int32_t keysym, int32_t modifiers) {
    int32_t virtualKey = 0;
    int32_t character = 0;
    if (keysym >= 'a' && keysym <= 'z') {
        virtualKey = keysym - 32;
        character = (modifiers & kScriptModifierShift) != 0 ? keysym - 32 : keysym;
    } else if (keysym >= 32 && keysym < 127) {
        virtualKey = keysym;
        character = keysym;
    } else {
        for (const VirtualKeyRow& row : kVirtualKeys) {
            if (row.keysym == keysym) {
                virtualKey = row.virtualKey;
                break;
            }
        }
    }
    // A keysym that is neither printable ASCII nor in the table reaches no script and is reported
    // as not consumed.
    if (virtualKey == 0) {
        return false;
    }
    if ((modifiers & kScriptModifierControl) != 0) {
        character = 0;
    }
    return dispatchKeyToScripts(true, virtualKey, modifiers, character);
}

bool scriptHasFocusedWindow(const ScriptRecord* record) {
    for (const ScriptWindow* window = record->windows; window != nullptr; window = window->next) {
        if (window->object != nullptr && windowHasFocus(window->object)) {
            return true;
        }
    }
    return false;
}

// True when a script holding the view control handled the event and did not pass it on. Handlers
// of other scripts are called too, but their results count for nothing.
bool dispatchMouseToScripts(bool isPress, int32_t button, int32_t clickCount, int32_t modifiers) {
    script_hooks::noteUserActivity();
    const PointerFacts facts = pointerFacts();
    bool consumed = false;
    visitBindings(
        [&](const ScriptRecord&, const ScriptBinding& b) {
            // The click count matters for presses only. Modifiers must be equal, not merely
            // included, and a detail of 0 accepts any button.
            const bool kindMatches = isPress ? b.kind == kEventKindButtonPress && b.clickCount == clickCount
                                             : b.kind == kEventKindButtonRelease;
            return kindMatches && b.modifiers == modifiers && (b.detail == 0 || b.detail == button);
        },
        [&](const ScriptRecord& record, const ScriptBinding& b) {
            auto* call = isPress ? callButtonPressHandler : callButtonReleaseHandler;
            return call(b.handler, b.view, button, facts.zelId, facts.slot, facts.note, facts.time, facts.pitch,
                        holdsControl(&record));
        },
        [&](const ScriptRecord& record, int32_t result) {
            // Tested after the handler has run, so a script that takes the control inside this
            // very handler can already consume the event.
            if (!holdsControl(&record)) {
                return true;   // without the control a handler cannot consume
            }
            consumed = consumed || result != kHandlerPassOn;
            return result != kHandlerBreak;
        });
    return consumed;
}

bool dispatchKeyToScripts(bool isPress, int32_t virtualKey, int32_t modifiers, int32_t character) {
    script_hooks::noteUserActivity();
    const TranslatedKey key = translateKeyEvent(virtualKey, modifiers, character);
    // The press of a modifier key counts as made with that modifier: Left Shift arriving with
    // modifiers 0 matches a binding that asks for Shift. Done after the translation, so the keysym
    // is not affected; releases keep the modifiers they came with.
    if (isPress && key.character[0] == 0) {
        if (key.keysym == 0xFFE1 || key.keysym == 0xFFE2) {
            modifiers |= kScriptModifierShift;
        } else if (key.keysym == 0xFFE3 || key.keysym == 0xFFE4) {
            modifiers |= kScriptModifierControl;
        } else if (key.keysym == 0xFFE9 || key.keysym == 0xFFEA) {
            modifiers |= kScriptModifierAlt;
        }
    }
    // A plain Escape press goes to every running script with a matching binding; other keys need a
    // focused window of the script.
    const bool anyScript = isPress && key.keysym == kKeysymEscape && modifiers == 0;
    bool consumed = false;
    // Remembers the focus answer for the script being visited, so its windows are searched once
    // and not again for each binding.
    const ScriptRecord* focusChecked = nullptr;
    bool focused = false;
    visitBindings(
        [&](const ScriptRecord& record, const ScriptBinding& b) {
            // A press needs equal modifiers. A release bound to a keysym ignores them, so letting
            // go of Shift first does not lose it; a release without a keysym needs a nonzero,
            // equal modifier set.
            const bool kindMatches =
                isPress ? b.kind == kEventKindKeyPress && b.modifiers == modifiers
                        : b.kind == kEventKindKeyRelease && (b.detail != 0 || (b.modifiers != 0 && b.modifiers == modifiers));
            if (!kindMatches || (b.detail != 0 && b.detail != key.keysym)) {
                return false;
            }
            if (anyScript) {
                return true;
            }
            if (focusChecked != &record) {
                focusChecked = &record;
                focused = scriptHasFocusedWindow(&record);
            }
            return focused;
        },
        [&](const ScriptRecord& record, const ScriptBinding& b) {
            auto* call = isPress ? callKeyPressHandler : callKeyReleaseHandler;
            return call(b.handler, b.view, key.character, key.keycode, key.keysymName, key.keysym, modifiers,
                        holdsControl(&record));
        },
        [&](const ScriptRecord&, int32_t result) {
            // Unlike mouse events, a key can be consumed without holding the view control.
            consumed = consumed || result != kHandlerPassOn;
            if (result != kHandlerBreak) {
                return true;
            }
            if (virtualKey == kVirtualKeyEscape) {
                script_hooks::cancelPointerDrag();
                // Undoes only when the open session has saved its own undo point; otherwise the
                // newest point would belong to an earlier edit. The handler's script call is
                // already closed here.
                if (script_hooks::sessionZelId() >= 0 && script_hooks::sessionUndoSaved() && canUndo()) {
                    undoLastEdit(false);
                }
            }
            return false;
        });
    return consumed;
}

// Nothing is reported back: a break only keeps the script's later motion bindings from running.
void dispatchMotionToScripts() {
    const PointerFacts facts = pointerFacts();
    visitBindings([](const ScriptRecord&, const ScriptBinding& b) { return b.kind == kEventKindMotion; },
                  [&](const ScriptRecord& record, const ScriptBinding& b) {
                      return callMotionHandler(b.handler, b.view, facts.zelId, facts.slot, facts.note, facts.time,
                                               facts.pitch, holdsControl(&record));
                  },
                  [](const ScriptRecord&, int32_t result) { return result != kHandlerBreak; });
}

void dispatchTimersToScripts() {
    // Read once for the whole pass, so time spent in one handler does not make further timers due.
    const int32_t now = scriptClockMilliseconds();
    bool any = false;
    for (const ScriptRecord* record = gScriptList.first; record != nullptr && !any; record = record->next) {
        if (record->state != kScriptRunning) {
            continue;
        }
        for (const ScriptBinding* b = record->bindings; b != nullptr; b = b->next) {
            // A timer binding keeps its last firing time in modifiers and its interval in detail.
            // Last fired at 1000 with interval 50, it is due at 1050 and not at 1049.
            if (b->kind == kEventKindTimer && now - b->modifiers >= b->detail) {
                any = true;
                break;
            }
        }
    }
    if (!any) {
        return;   // the common case: nothing due, no pointer facts needed
    }
    const PointerFacts facts = pointerFacts();
    visitBindings(
        [&](const ScriptRecord&, const ScriptBinding& b) {
            return b.kind == kEventKindTimer && now - b.modifiers >= b.detail;
        },
        [&](const ScriptRecord&, ScriptBinding& b) {
            // Stored before the handler runs, so a dispatch nested in it does not fire the same
            // timer again. Counting restarts from now, so late ticks are not made up: an interval
            // of 50 fired at 1057 is next due at 1107.
            b.modifiers = now;
            return callTimerHandler(b.handler, b.view, facts.zelId, facts.slot, facts.note, facts.time, facts.pitch);
        },
        [](const ScriptRecord&, int32_t) { return true; });
}

void dispatchUndoToScripts() {
    visitBindings([](const ScriptRecord&, const ScriptBinding& b) { return b.kind == kEventKindUndo; },
                  [](const ScriptRecord&, const ScriptBinding& b) { return callUndoHandler(b.handler, b.view); },
                  [](const ScriptRecord&, int32_t result) { return result != kHandlerBreak; });
}

// Gives the view control to the current script; true only when it changed hands. The previous
// holder is just marked here, and its end handlers run at the outermost close, outside the taking
// script's code.
bool takeScriptViewControl() {
    const ScriptRecord* current = currentScript();
    if (current == nullptr) {
        return false;
    }
    const int32_t id = static_cast<int32_t>(current->id);
    if (gScriptViewController == id) {
        return false;
    }
    if (gScriptViewController >= 0) {
        ScriptRecord* holder = findScriptById(gScriptViewController);
        gScriptViewController = -1;
        script_hooks::endNoteEdits();
        script_hooks::choosePointerShape();
        if (holder != nullptr && holder->state == kScriptRunning) {
            // In this state visitBindings skips the script until resumeAndStartScripts sets it
            // running again.
            holder->state = kScriptControlLost;
        }
    }
    gScriptViewController = id;
    script_hooks::choosePointerShape();
    // Needed even if no note changed: the outermost close calls resumeAndStartScripts only for a
    // changed call, and without it the previous holder would stay in the lost state.
    gScriptCall.callChangedState = true;
    return true;
}

// With scriptId -1 it ends the control of whoever holds it. With an id it only notifies that
// script and leaves the controller alone, since another script may hold the control by then. False
// only when -1 finds no holder.
bool endScriptViewControl(bool onlyMark, int32_t scriptId) {
    if (scriptId == -1 && gScriptViewController < 0) {
        return false;
    }
    ScriptRecord* record = findScriptById(scriptId == -1 ? gScriptViewController : scriptId);
    if (scriptId == -1) {
        gScriptViewController = -1;
        script_hooks::endNoteEdits();
        script_hooks::choosePointerShape();
    }
    if (record == nullptr) {
        return true;
    }
    if (record->state == kScriptRunning) {
        // Leaves the handlers to resumeAndStartScripts, which sets the state back to running
        // before it calls here again, because only a running script gets them.
        if (onlyMark) {
            record->state = kScriptControlLost;
            return true;
        }
        const uint32_t id = record->id;
        for (ScriptBinding* binding = record->bindings; binding != nullptr;) {
            if (binding->kind != kEventKindControlEnded) {
                binding = binding->next;
                continue;
            }
            const int32_t lockState = enterScriptContext(record, nullptr, true);
            const int32_t result = callControlEndedHandler(binding->handler, binding->view);
            leaveScriptContext(record, lockState, true, false, false, true);
            if (findScriptById(static_cast<int32_t>(id)) != record || record->state != kScriptRunning ||
                result == kHandlerBreak || !bindingStillListed(record, binding)) {
                break;
            }
            binding = binding->next;
        }
        // A handler may have removed the record, so it is looked up again before it is used.
        if (findScriptById(static_cast<int32_t>(id)) == record) {
            stopScriptIfIdle(record);
        }
        return true;
    }
    // A script that is not running gets no handlers; it is only checked for being idle, and not
    // even that when just marking.
    if (!onlyMark) {
        stopScriptIfIdle(record);
    }
    return true;
}
