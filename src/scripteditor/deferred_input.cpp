// Input that arrives while a script call runs and is handed on when the
// outermost call closes: window messages held during the Tk root's update
// (one mouse move and one tick per timer kept), and the key presses and
// releases typed in script windows. Owns no globals (the queues are
// gScriptCall's and the interpreter's).
#include "scripteditor/scripteditor_internal.h"

#include <algorithm>
#include <vector>

namespace {

// Key command codes of the script windows' keys.
constexpr int32_t kCommandControlKey = 17;
constexpr int32_t kCommandEscape = 27;
constexpr int32_t kCommandControlLetter = 512;        // + the upper-case letter
constexpr int32_t kCommandControlShiftLetter = 1536;  // + the upper-case letter
constexpr uint32_t kModifierControl = 2;
constexpr uint32_t kModifierShift = 4;

int32_t popFront(DeferredKeyQueue* queue) {
    const int32_t code = queue->codes[0];
    std::copy(queue->codes + 1, queue->codes + queue->count, queue->codes);
    --queue->count;
    return code;
}

// The shortcut a key command code stands for.
ShortcutKey shortcutOfCommand(int32_t code) {
    if (code >= kCommandControlLetter + 'A' && code <= kCommandControlLetter + 'Z') {
        return {kModifierControl, static_cast<uint32_t>(code - kCommandControlLetter)};
    }
    if (code >= kCommandControlShiftLetter + 'A' && code <= kCommandControlShiftLetter + 'Z') {
        return {kModifierControl | kModifierShift, static_cast<uint32_t>(code - kCommandControlShiftLetter)};
    }
    return {0, static_cast<uint32_t>(code)};
}

}  // namespace

bool deferWindowMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam) {
    if (!gScriptCall.tkUpdateRunning || gScriptCall.messages == nullptr) {
        return false;
    }
    DeferredWindowMessage* queued = gScriptCall.messages;
    const DeferredWindowMessage record{window, message, wParam, lParam};
    if (message == kWindowMessageMouseMove || message == kWindowMessageTimer) {
        for (int32_t i = 0; i < gScriptCall.messageCount; ++i) {
            if (queued[i].message == message && (message == kWindowMessageMouseMove || queued[i].wParam == wParam)) {
                queued[i] = record;
                return true;
            }
        }
    }
    if (gScriptCall.messageCount >= kMaxDeferredWindowMessages) {
        return false;
    }
    queued[gScriptCall.messageCount++] = record;
    return true;
}

void replayDeferredMessages() {
    if (gScriptCall.messageCount == 0) {
        return;
    }
    // Taken out first: a message handed on may open and close script calls.
    const std::vector<DeferredWindowMessage> messages(gScriptCall.messages,
                                                      gScriptCall.messages + gScriptCall.messageCount);
    gScriptCall.messageCount = 0;
    bool mouseMoved = false;
    bool viewTimer = false;
    bool otherTimer = false;
    for (const DeferredWindowMessage& message : messages) {
        if (script_hooks::isPopupWindow(message.window)) {
            script_hooks::popupWindowMessage(message);
        } else if (message.message != kWindowMessageMouseMove && message.message != kWindowMessageTimer) {
            script_hooks::mainWindowMessage(message);
        }
        mouseMoved = mouseMoved || message.message == kWindowMessageMouseMove;
        if (message.message == kWindowMessageTimer) {
            // Timer 0 is the view's 10 ms tick; the others belong to drags.
            (message.wParam == 0 ? viewTimer : otherTimer) = true;
        }
    }
    if (mouseMoved) {
        script_hooks::dispatchMotionToScripts();
    }
    if (viewTimer) {
        script_hooks::dispatchTimersToScripts();
    }
    if (otherTimer) {
        script_hooks::dragTimerTick();
    }
}

void replayDeferredKeys() {
    while (gDeferredKeyPresses.count > 0) {
        const int32_t code = popFront(&gDeferredKeyPresses);
        const int32_t modifiers = script_hooks::currentModifiers();
        bool consumed = false;
        if (code == kCommandEscape) {
            consumed = script_hooks::dispatchKeyToScripts(true, kCommandEscape, modifiers, 0);
        } else if (code == kCommandControlKey) {
            consumed = script_hooks::dispatchKeyToScripts(
                true, kCommandControlKey, modifiers | static_cast<int32_t>(kModifierControl), 0);
        }
        if (consumed) {
            continue;
        }
        const ShortcutKey shortcut = shortcutOfCommand(code);
        if (handleScriptShortcut(shortcut.key, shortcut.modifiers, true, nullptr) == nullptr) {
            script_hooks::runEditCommand(code, 0);
        }
    }
    while (gDeferredKeyReleases.count > 0) {
        const int32_t code = popFront(&gDeferredKeyReleases);
        if (code == kCommandControlKey) {
            (void)script_hooks::dispatchKeyToScripts(
                false, kCommandControlKey, script_hooks::currentModifiers() | static_cast<int32_t>(kModifierControl),
                0);
        }
    }
}
