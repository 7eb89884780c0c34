// The main window's input: keys as virtual-key codes to the scripts and the
// edit-view commands, text as characters, the pointer and its buttons as the
// Windows mouse messages the editor and the menus take, the wheel (120 per
// notch) for zoom and scroll, and timer 0. Coordinates handed on are logical
// pixels (device pixels divided by the display scale, rounded).
// Owns the remembered key and character and the pointer's last position.
#include "app/app_internal.h"
#include "app/script_interaction_wiring.h"

#include <algorithm>
#include <cmath>
#include <iterator>

// Events come in from SDL through the mainWindow functions, become virtual-key codes, Windows
// message numbers and logical coordinates, and then pass along a chain of takers where the first
// to accept ends the handling. While a script runs, deferToScript can queue an event instead, and
// replayMainWindowMessage later feeds it to the same keyDown, keyUp and leftRelease helpers. A
// plain key press and its text are separate events joined by shared state: keyDown stores the key
// and clears the character, and the text event that follows supplies the character. Drags of the
// chrome likewise depend on the press position saved before the chrome sees the press.
static_assert(kModifierAlt == kKeyModifierAlt && kModifierCtrl == kKeyModifierCtrl && kModifierShift == kKeyModifierShift);

namespace {

constexpr uint32_t kMessageKeyDown = 0x0100;
constexpr uint32_t kMessageKeyUp = 0x0101;
constexpr uint32_t kMessageChar = 0x0102;
constexpr uint32_t kMessageMouseMove = 0x0200;
constexpr int32_t kVirtualKeyEscape = 27;
// The computer keyboard's note keys A to F end their note on release; the
// note number is the key code plus this.
constexpr int32_t kKeyboardNoteFirst = 'A';
constexpr int32_t kKeyboardNoteLast = 'F';
// Key code 65 for A gives note 69, and 70 for F gives note 74.
constexpr int32_t kKeyboardNoteOffset = 4;
// A wheel notch, and the panel rows a notch scrolls.
constexpr int32_t kWheelNotch = 120;
constexpr int32_t kPanelRowsPerNotch = 3;
// This is the reciprocal of the zoom-in factor, so a notch out followed by a notch in returns to
// the starting zoom, apart from float rounding and the limits.
constexpr float kZoomOutFactor = 0.9090909f;
constexpr float kZoomInFactor = 1.1f;
constexpr float kMaxBarZoomFloor = 4.0f;
constexpr float kBarZoomFraction = 0.03125f;

// Keys offered to the scripts without a character.
struct KeyRange {
    int32_t first;
    int32_t last;
};
// Both ends of a range are included, so {33, 40} covers 33 through 40. A key listed here goes to
// the scripts at key-down with character 0; an unlisted key without modifiers reaches them through
// its text event.
constexpr KeyRange kNonCharacterKeys[] = {{3, 3},   {8, 9},     {13, 13},   {16, 20},   {27, 27},
                                          {33, 40}, {42, 43},   {45, 46},   {96, 107},  {109, 123},
                                          {144, 145}, {160, 165}};

// Kept from key-down so that the text event, which carries no key code, can report the key
// together with its character.
int32_t gLastKey = 0;
// Zero from a key-down until text arrives; the key release hands it to the scripts.
char16_t gLastCharacter = 0;
int32_t gPointerX = 0;   // logical pixels of the main window
int32_t gPointerY = 0;
bool gPointerInWindow = false;
// Where the press of the chrome's own drag was: logical and screen pixels.
int32_t gPressX = 0;
int32_t gPressScreenX = 0;
int32_t gPressScreenY = 0;

// Without a position provider the result is 0, 0 rather than an uninitialised value.
void screenPointer(int32_t* x, int32_t* y) {
    *x = 0;
    *y = 0;
    if (gWindowSeam.pointerPosition != nullptr) {
        (void)gWindowSeam.pointerPosition(x, y);
    }
}

// The pointer over the chrome: hover flags, then the pointer shape.
void hoverChrome(int32_t x, int32_t y) {
    // Clearing comes before the two hit tests, or a target the pointer has just left could keep
    // its hover state. The menu it reports as cleared is not needed here.
    int32_t clearedMenu = -2;
    (void)clearHoverState(&clearedMenu);
    (void)updateHoverTarget(x, y, 3, false);
    (void)hitTestWindowFrame(x, y, 3);
    if (gAppViewHooks.choosePointerShape != nullptr) {
        gAppViewHooks.choosePointerShape();
    } else {
        choosePointerShape();
    }
}

// The chrome's own drags (horizontal thumb, window frame) follow the pointer.
bool followFrameDrag(int32_t x) {
    // True means the move belongs to a drag and the caller must do nothing more with it. Both
    // distances are measured from the press, not from the previous move, so a skipped move event
    // loses no distance.
    switch (frameDragKind()) {
        case 2:
            dragScrollThumb(x - gPressX, false);
            return true;
        case 4: {
            // The window itself moves during this drag, so coordinates relative to it would shift
            // with the drag; screen positions do not.
            int32_t sx = 0;
            int32_t sy = 0;
            screenPointer(&sx, &sy);
            dragWindowFrame(sx - gPressScreenX, sy - gPressScreenY);
            return true;
        }
        default:
            return false;
    }
}

bool isNonCharacterKey(int32_t key) {
    return std::any_of(std::begin(kNonCharacterKeys), std::end(kNonCharacterKeys),
                       [key](const KeyRange& range) { return key >= range.first && key <= range.last; });
}

// Halves round away from zero: device 151 at scale 1.5 is 100.67 and becomes 101. The scale must
// not be zero.
int32_t logical(int32_t device, float scale) { return static_cast<int32_t>(std::lround(device / scale)); }

bool scriptRunning() { return askHook(gAppScriptingHooks.scriptRunning, false); }

// While a script's code runs its messages wait for it; false when the queue
// took nothing (none runs, or it is full: the message is handled at once).
bool deferToScript(uint32_t message, int64_t wParam, int64_t lParam) {
    // The queue is asked only while a script runs. On true the caller has to stop, because the
    // message comes back through replayMainWindowMessage and would otherwise be handled twice.
    return scriptRunning() && askHook(gAppScriptingHooks.deferScriptEvent, false, message, wParam, lParam);
}

// x takes the low 16 bits and y the next 16. The unsigned casts stop a negative x from spilling
// into y: (-2, 5) packs to 0x5FFFE, and the replay's signed casts restore -2 and 5. Coordinates
// outside -32768 to 32767 do not survive.
int64_t packPoint(int32_t x, int32_t y) {
    return static_cast<int64_t>(static_cast<uint16_t>(x)) | static_cast<int64_t>(static_cast<uint16_t>(y)) << 16;
}

void endDrag() { callHook(gAppViewHooks.endDrag); }

// Keys with Alt are settled before the script queue is tried, so they act at once even while a
// script runs, and they leave the remembered key and character alone.
void keyDown(int32_t virtualKey, int32_t modifiers, bool repeat) {
    if ((modifiers & kModifierAlt) != 0) {
        // Alt alone refreshes the readout; Alt with a key is a command.
        if (virtualKey == 18) {
            // Holding Alt down repeats the key event; one refresh per press is enough.
            if (!repeat) {
                callHook(gAppViewHooks.updateHoverReadout, gPointerX, gPointerY, 3);
            }
            return;
        }
        (void)askHook(gAppViewHooks.dispatchKeyCommand, false, translateVirtualKey(virtualKey, modifiers));
        return;
    }
    if (deferToScript(kMessageKeyDown, virtualKey, 0)) {
        return;
    }
    // A shortcut that is taken here returns before the key is remembered, so the previous key
    // stays in gLastKey.
    if (askHook(gAppScriptingHooks.handleScriptShortcut, false, virtualKey, modifiers, true)) {
        return;
    }
    gLastKey = virtualKey;
    gLastCharacter = 0;
    // Which path reports a key to the scripts depends on the modifiers. Shift with A is sent here
    // with 65 as both key and character, and mainWindowText then stays silent. A alone is not sent
    // here: it goes to the key commands now, and to the scripts when its text arrives.
    bool taken = false;
    if (isNonCharacterKey(virtualKey)) {
        taken = askHook(gAppScriptingHooks.dispatchKeyToScripts, false, true, virtualKey, modifiers, 0);
    } else if (modifiers != 0) {
        taken = askHook(gAppScriptingHooks.dispatchKeyToScripts, false, true, gLastKey, modifiers, virtualKey);
    }
    if (!taken) {
        (void)askHook(gAppViewHooks.dispatchKeyCommand, false, translateVirtualKey(virtualKey, modifiers));
    }
}

void keyUp(int32_t virtualKey, int32_t modifiers) {
    // The note range is tested on the translated code, not the raw key. It comes before the script
    // queue so that a sounding note ends on release even while a script runs.
    const int32_t code = translateVirtualKey(virtualKey, modifiers);
    if (code >= kKeyboardNoteFirst && code <= kKeyboardNoteLast) {
        callHook(gAppAudioHooks.onKeyboardNoteOff, code + kKeyboardNoteOffset);
        return;
    }
    if (deferToScript(kMessageKeyUp, virtualKey, 0)) {
        return;
    }
    // The second false marks a release. Playback on key release happens only when the scripts
    // decline the key.
    if (askHook(gAppScriptingHooks.dispatchKeyToScripts, false, false, virtualKey, modifiers,
                static_cast<int32_t>(gLastCharacter))) {
        return;
    }
    callHook(gAppViewHooks.playOnKeyRelease);
}

void leftRelease(int32_t x, int32_t y) {
    // The capture is released first because each path below may return early.
    SDL_CaptureMouse(SDL_FALSE);
    // The takers are asked in order and the first to accept stops the rest. A release they take
    // ends the drag without finishing an editor click or starting playback.
    if (askHook(gAppPanelHooks.menuBarMouse, false, x, y, false, true, 3) ||
        askHook(gAppPanelHooks.popupMenuClick, false, x, y, 3) ||
        askHook(gAppPanelHooks.sidePanelsMouse, false, x, y, false, false, true)) {
        endDrag();
        return;
    }
    callHook(gAppViewHooks.finishEditorClick, x, y);
    endDrag();
    callHook(gAppViewHooks.playOnMouseRelease);
}

// The lower limit of the time zoom: a document's bars fill at least a
// fraction of the note area.
float minimumTimeZoom() {
    // The zoom is the note area's width divided by the end of the last bar, times 1/32, capped at
    // 4. A width of 1280 with the last bar ending at 20 gives 2; with the end at 5 it would be 8
    // and is cut to 4, so a short document can still be zoomed out.
    const int32_t track = resolveTrack(-1);
    if (track < 0 || gTracks[track].barCount <= 0) {
        return kMinTimeZoomWithoutBars;
    }
    const float lastBarEnd = gTracks[track].barEnds[gTracks[track].barCount - 1];
    int width = 0;
    int height = 0;
    if (SDL_Window* window = mainSdlWindow()) {
        SDL_GetWindowSize(window, &width, &height);
    }
    const int32_t noteArea = askHook(gAppViewHooks.noteAreaWidth, logical(width, gDisplayScaleX));
    // Written as a negated comparison so that NaN is caught along with zero and negative ends,
    // before the division.
    if (!(lastBarEnd > 0.0f)) {
        return kMinTimeZoomWithoutBars;
    }
    return std::min(kMaxBarZoomFloor, static_cast<float>(noteArea) / lastBarEnd * kBarZoomFraction);
}

}  // namespace

int32_t translateVirtualKey(int32_t virtualKey, int32_t modifiers) {
    // An installed hook replaces the built-in translation entirely.
    if (gAppViewHooks.translateVirtualKey != nullptr) {
        return gAppViewHooks.translateVirtualKey(virtualKey, modifiers);
    }
    return keyCommandCode(virtualKey, modifiers);
}

int32_t modifiersOf(uint16_t sdlModifiers) {
    // Each SDL mask covers the left and right key. Lock keys such as Caps Lock are dropped, so a
    // result of 0 still means no modifier while they are on.
    return ((sdlModifiers & KMOD_ALT) != 0 ? kModifierAlt : 0) | ((sdlModifiers & KMOD_CTRL) != 0 ? kModifierCtrl : 0) |
           ((sdlModifiers & KMOD_SHIFT) != 0 ? kModifierShift : 0);
}

int32_t modifierKeyState() {
    // Reads the keys as they are now, for callers that have no event to take modifiers from; 18,
    // 17 and 16 are the virtual keys for Alt, Ctrl and Shift.
    return (isKeyDown(18) ? kModifierAlt : 0) | (isKeyDown(17) ? kModifierCtrl : 0) |
           (isKeyDown(16) ? kModifierShift : 0);
}

bool isKeyDown(int32_t virtualKey) { return uiHost().isKeyDown(virtualKey); }

bool isEscapePressed() {
    if (!isKeyDown(kVirtualKeyEscape)) {
        return false;
    }
    SDL_Window* window = mainSdlWindow();
    // Escape held while another window has the input focus does not count. With no main window the
    // key state alone decides.
    return window == nullptr || (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

int32_t mouseButtonOfMessage(uint32_t message) {
    // The numbers follow SDL's order: 1 left, 2 middle, 3 right. Zero means the message is not a
    // button message.
    switch (message) {
        case kMessageLeftDown:
        case kMessageLeftUp:
        case kMessageLeftDoubleClick: return 1;
        case kMessageRightDown:
        case kMessageRightUp:
        case kMessageRightDoubleClick: return 3;
        case kMessageMiddleDown:
        case kMessageMiddleUp:
        case kMessageMiddleDoubleClick: return 2;
        default: return 0;
    }
}

bool isDoubleClickMessage(uint32_t message) {
    return message == kMessageLeftDoubleClick || message == kMessageRightDoubleClick ||
           message == kMessageMiddleDoubleClick;
}

uint32_t mouseMessageOf(const SDL_MouseButtonEvent& event) {
    const bool press = event.state == SDL_PRESSED;
    // Every second click of a series is a double click (the main window's
    // class asks for them).
    const bool doubleClick = press && event.clicks >= 2 && event.clicks % 2 == 0;
    uint32_t base = 0;
    switch (event.button) {
        case SDL_BUTTON_LEFT: base = kMessageLeftDown; break;
        case SDL_BUTTON_RIGHT: base = kMessageRightDown; break;
        case SDL_BUTTON_MIDDLE: base = kMessageMiddleDown; break;
        default: return 0;
    }
    // Windows numbers each button's release one above its press and its double click two above, so
    // left gives 0x0201, 0x0202 and 0x0203. A third quick click is a plain press again and a
    // fourth another double click.
    return doubleClick ? base + 2 : press ? base : base + 1;
}

int32_t mouseEventFlags(uint32_t message, int32_t modifiers) {
    // Alt changes the result only for a left double click. A right double click gets the same
    // flags as a single right press.
    switch (message) {
        case kMessageLeftDown: return 1024;
        case kMessageLeftDoubleClick: return (modifiers & kModifierAlt) != 0 ? 1 : 4;
        case kMessageRightDown:
        case kMessageRightDoubleClick: return 1026;
        case kMessageMiddleDown: return 256;
        default: return 0;
    }
}

void mainWindowTimer() {
    // The pointer left without a leave event (another window took it).
    if (gPointerInWindow) {
        SDL_Window* focus = SDL_GetMouseFocus();
        if (focus != nullptr && focus != mainSdlWindow()) {
            gPointerInWindow = false;
        }
    }
    // Timer bindings are skipped, not queued, while a script runs; the posted view writes below
    // are applied on every tick regardless.
    if (!scriptRunning()) {
        callHook(gAppScriptingHooks.runScriptTimerBindings);
    }
    applyPostedViewWrites();
}

void mainWindowKey(const SDL_KeyboardEvent& event) {
    const int32_t virtualKey = virtualKeyOfSdlKey(event.keysym.sym);
    // Zero means the SDL key has no virtual-key code, and the event is dropped.
    if (virtualKey == 0) {
        return;
    }
    const int32_t modifiers = modifiersOf(event.keysym.mod);
    if (event.state == SDL_PRESSED) {
        keyDown(virtualKey, modifiers, event.repeat != 0);
    } else {
        keyUp(virtualKey, modifiers);
    }
}

void mainWindowText(const SDL_TextInputEvent& event) {
    // The text is handled one UTF-16 unit at a time, so a character outside the basic plane
    // arrives as two surrogates. Each unit is deferred on its own, hence continue rather than
    // return.
    for (const char16_t character : utf8ToUtf16(event.text)) {
        if (deferToScript(kMessageChar, character, 0)) {
            continue;
        }
        gLastCharacter = character;
        // With a modifier held, keyDown has already offered the key to the scripts, and sending it
        // here would report it twice. The character is still remembered for the release.
        if (modifiersOf(SDL_GetModState()) == 0) {
            (void)askHook(gAppScriptingHooks.dispatchKeyToScripts, false, true, gLastKey, 0,
                          static_cast<int32_t>(character));
        }
    }
}

void mainWindowMouseMove(const SDL_MouseMotionEvent& event) {
    gPointerInWindow = true;
    // The position is stored before the drag check, so it stays current during a drag for the Alt
    // readout and the zoom.
    gPointerX = logical(event.x, gDisplayScaleX);
    gPointerY = logical(event.y, gDisplayScaleY);
    noteUserActivity(false);
    if (followFrameDrag(gPointerX)) {
        return;
    }
    callHook(gAppViewHooks.dragMouseMove, gPointerX, gPointerY);
    // The readout takes an x that includes the scroll offset, while the chrome is tested with the
    // x inside the window.
    const auto scroll = static_cast<int32_t>(std::lround(currentScrollPixels()));
    callHook(gAppViewHooks.updateHoverReadout, gPointerX + scroll, gPointerY, 3);
    hoverChrome(gPointerX, gPointerY);
    if (!deferToScript(kMessageMouseMove, 0, packPoint(gPointerX, gPointerY))) {
        callHook(gAppScriptingHooks.runScriptMouseMoveBindings);
    }
}

void mainWindowMouseButton(const SDL_MouseButtonEvent& event) {
    const uint32_t message = mouseMessageOf(event);
    if (message == 0) {
        return;
    }
    noteUserActivity(false);
    const bool release = message == kMessageLeftUp || message == kMessageRightUp || message == kMessageMiddleUp;
    // The release of whichever button ends a frame drag, and it goes no further as a click. The
    // window drag is finished first, while the drag kind still reads 4.
    if (release && frameDragKind() != 0) {
        if (frameDragKind() == 4) {
            finishWindowDrag();
        }
        endFrameDrag();
        return;
    }
    if (release && askHook(gAppViewHooks.dragInProgress, false)) {
        endDrag();
        return;
    }
    const int32_t x = logical(event.x, gDisplayScaleX);
    const int32_t y = logical(event.y, gDisplayScaleY);
    const int32_t modifiers = modifiersOf(SDL_GetModState());
    // Middle presses are left out, so they bypass the chrome.
    const bool press = message == kMessageLeftDown || message == kMessageLeftDoubleClick ||
                       message == kMessageRightDown || message == kMessageRightDoubleClick;
    if (press && !scriptRunning()) {
        // The hover state is brought to the press position, and the press point is saved, before
        // the chrome handles the button: a drag started there is measured from these values by
        // followFrameDrag.
        hoverChrome(x, y);
        gPressX = x;
        screenPointer(&gPressScreenX, &gPressScreenY);
        const bool right = message == kMessageRightDown || message == kMessageRightDoubleClick;
        if (onMainWindowButton(x, y, isDoubleClickMessage(message), right, 3)) {
            return;
        }
    }
    if (deferToScript(message, 0, packPoint(x, y))) {
        // The drag ends now even though the release itself waits; otherwise it would go on
        // following the pointer until the script is done.
        if (message == kMessageLeftUp) {
            endDrag();
        }
        return;
    }
    if (message == kMessageLeftUp &&
        askHook(gAppScriptingHooks.dispatchMouseToScripts, false, false, mouseButtonOfMessage(message),
                isDoubleClickMessage(message), modifiers)) {
        endDrag();
        return;
    }
    switch (message) {
        case kMessageLeftDown:
            // Arming does not take the press; it still goes on to the editor below.
            callHook(gAppViewHooks.armDrag, x, y, message);
            break;
        case kMessageLeftUp:
            leftRelease(x, y);
            return;
        case kMessageLeftDoubleClick:
            if (askHook(gAppPanelHooks.menuBarMouse, false, x, y, true, false, 3)) {
                endDrag();
                return;
            }
            break;
        case kMessageRightDown:
        case kMessageRightDoubleClick:
        case kMessageMiddleDown:
            break;
        default:
            return;   // right and middle releases, the middle double click
    }
    // The editor takes y negated: a point 40 pixels down is passed as -40. The replay does the
    // same.
    callHook(gAppViewHooks.dispatchMouseEvent, 3, x, -y, mouseEventFlags(message, modifiers));
}

void mainWindowWheel(const SDL_MouseWheelEvent& event) {
    // SDL reports reversed values when the system's scroll direction is flipped; negating them
    // gives every device the same sign here.
    const float notches = event.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.preciseY : event.preciseY;
    // Precise wheels send fractions of a notch: 0.25 becomes 30. A movement that rounds to 0 is
    // ignored.
    const auto delta = static_cast<int32_t>(std::lround(notches * kWheelNotch));
    if (delta != 0) {
        handleMouseWheel(delta, modifiersOf(SDL_GetModState()));
    }
}

void mainWindowPointerLeft() {
    gPointerInWindow = false;
    callHook(gAppViewHooks.updateHoverReadout, -1, -1, 3);
}

void handleMouseWheel(int32_t delta, int32_t modifiers) {
    noteUserActivity(false);
    // Together the two tests mean that Shift is held, with or without Ctrl. This picks which of
    // the two wheel timestamps is updated.
    const bool vertical = (modifiers & (kModifierCtrl | kModifierShift)) == kModifierShift ||
                          (modifiers & (kModifierCtrl | kModifierShift)) == (kModifierCtrl | kModifierShift);
    (vertical ? gLastVerticalWheel : gLastHorizontalWheel) = clockMilliseconds();
    const bool ctrl = (modifiers & kModifierCtrl) != 0;
    const bool shift = (modifiers & kModifierShift) != 0;
    if (ctrl && !shift) {
        // One step per notch: away from the user zooms out, towards zooms in.
        const float factor = delta > 0 ? kZoomOutFactor : delta < 0 ? kZoomInFactor : 1.0f;
        // Anything below one notch still counts as a full step, and remainders are dropped: 30
        // gives 1 step and 300 gives 2. Two steps out multiply the zoom by about 0.83.
        const int32_t notches = std::max(1, std::abs(delta) / kWheelNotch);
        float target = gTimeZoom;
        for (int32_t i = 0; i < notches; ++i) {
            target *= factor;
        }
        // The lower limit is applied last, so it wins if it exceeds the maximum.
        target = std::max(std::min(target, kMaxTimeZoom), minimumTimeZoom());
        if (target != gTimeZoom) {
            if (gAppViewHooks.startZoomTransition != nullptr) {
                gAppViewHooks.startZoomTransition(target, gPointerX);
            } else {
                // Without a transition the zoom changes at once, and the scroll extent is updated
                // after it from the new value.
                gTimeZoom = target;
                updateViewScrollExtent();
            }
        }
        return;
    }
    if (ctrl && shift) {
        // One step per event here, however large the delta.
        callHook(gAppViewHooks.zoomFrequencyAxis, delta > 0 ? 1 : -1);
        return;
    }
    if (shift) {
        callHook(gAppViewHooks.scrollViewVertically, -delta);
        return;
    }
    // Computed in double so that small deltas keep their fraction until rounding: 120 gives -3
    // rows, 40 gives -1, and 30 gives -0.75, which rounds to -1.
    const int32_t rows = static_cast<int32_t>(std::lround(static_cast<double>(delta) * -kPanelRowsPerNotch / kWheelNotch));
    if (askHook(gAppPanelHooks.sidePanelsWheel, false, rows)) {
        return;
    }
    callHook(gZelAppHooks.resetScrollTransition);
    // A negative extent is raised to 0, since std::clamp needs its lower bound not to exceed the
    // upper one.
    const float limit = static_cast<float>(std::max(0, gScrollXMax));
    const float current = currentScrollPixels();
    // The wheel delta is used as a distance in logical pixels: one notch at scale 1.5 moves the
    // view by 180 device pixels, stopping at either end.
    const float target = std::clamp(current + delta * gDisplayScaleX, 0.0f, limit);
    if (target == current) {
        return;
    }
    callHook(gZelAppHooks.stepScrollTransition, true);
    if (gZelAppHooks.startScrollTransition != nullptr) {
        gZelAppHooks.startScrollTransition(target);
    } else {
        gScrollX = target;
    }
}

void replayMainWindowMessage(uint32_t message, int64_t wParam, int64_t lParam) {
    // A queued message carries no modifiers, so those held at the time of the replay are used.
    const int32_t modifiers = modifierKeyState();
    const auto x = static_cast<int32_t>(static_cast<int16_t>(lParam & 0xFFFF));
    const auto y = static_cast<int32_t>(static_cast<int16_t>((lParam >> 16) & 0xFFFF));
    switch (message) {
        // Key messages pass through deferToScript again, so replaying one while a script runs can
        // put it back in the queue.
        case kMessageKeyDown: keyDown(static_cast<int32_t>(wParam), modifiers, false); return;
        case kMessageKeyUp: keyUp(static_cast<int32_t>(wParam), modifiers); return;
        case kMessageChar:
            gLastCharacter = static_cast<char16_t>(wParam);
            if (modifiers == 0) {
                (void)askHook(gAppScriptingHooks.dispatchKeyToScripts, false, true, gLastKey, 0,
                              static_cast<int32_t>(wParam));
            }
            return;
        case kMessageLeftUp:
            // Scripts get the first chance at the release, as in mainWindowMouseButton; the drag
            // ends on either path.
            if (!askHook(gAppScriptingHooks.dispatchMouseToScripts, false, false, mouseButtonOfMessage(message),
                         isDoubleClickMessage(message), modifiers)) {
                leftRelease(x, y);
            } else {
                endDrag();
            }
            return;
        case kMessageLeftDown:
            // Only a single left press arms a drag; the other presses below go straight to the
            // editor.
            callHook(gAppViewHooks.armDrag, x, y, message);
            callHook(gAppViewHooks.dispatchMouseEvent, 3, x, -y, mouseEventFlags(message, modifiers));
            return;
        case kMessageLeftDoubleClick:
        case kMessageRightDown:
        case kMessageRightDoubleClick:
        case kMessageMiddleDown:
            callHook(gAppViewHooks.dispatchMouseEvent, 3, x, -y, mouseEventFlags(message, modifiers));
            return;
        default: return;
    }
}
