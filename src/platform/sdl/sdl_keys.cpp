// Virtual-key codes of SDL keys and the editor's key command codes of virtual
// keys, and the asynchronous key state: the modifiers and Escape from the X
// server's keymap under X11 (so they are known before any window has the
// focus, as at start-up), the rest from SDL.
#include "platform/sdl/platform_sdl.h"
#include "platform/sdl/platform_sdl_internal.h"

#include <X11/keysym.h>

namespace {

// Translates between SDL key codes, Windows virtual keys and the editor's command codes, by
// arithmetic where codes run consecutively and by linear search in small constant tables
// elsewhere. Both directions of the SDL translation and forEachSdlKey read the same pair table, so
// its order matters as well as its contents. A key state query tries the X server's keymap first
// and turns to SDL only when that gives no answer. The X connection and its tried flag are kept
// between calls without a lock, so code that reaches them must stay on the main thread.
struct KeyPair {
    SDL_Keycode key;
    int32_t virtualKey;
};

// Keys whose code is not their upper-case ASCII. Letters and digits are.
constexpr KeyPair kKeyTable[] = {
    {SDLK_BACKSPACE, 8},    {SDLK_TAB, 9},          {SDLK_CLEAR, 12},      {SDLK_RETURN, 13},
    {SDLK_KP_ENTER, 13},    {SDLK_LSHIFT, 16},      {SDLK_RSHIFT, 16},     {SDLK_LCTRL, 17},
    {SDLK_RCTRL, 17},       {SDLK_LALT, 18},        {SDLK_RALT, 18},       {SDLK_PAUSE, 19},
    {SDLK_CAPSLOCK, 20},    {SDLK_ESCAPE, 27},      {SDLK_SPACE, 32},      {SDLK_PAGEUP, 33},
    {SDLK_PAGEDOWN, 34},    {SDLK_END, 35},         {SDLK_HOME, 36},       {SDLK_LEFT, 37},
    {SDLK_UP, 38},          {SDLK_RIGHT, 39},       {SDLK_DOWN, 40},       {SDLK_SELECT, 41},
    {SDLK_EXECUTE, 43},     {SDLK_PRINTSCREEN, 44}, {SDLK_INSERT, 45},     {SDLK_DELETE, 46},
    {SDLK_HELP, 47},        {SDLK_LGUI, 91},        {SDLK_RGUI, 92},       {SDLK_APPLICATION, 93},
    {SDLK_KP_0, 96},        {SDLK_KP_1, 97},        {SDLK_KP_2, 98},       {SDLK_KP_3, 99},
    {SDLK_KP_4, 100},       {SDLK_KP_5, 101},       {SDLK_KP_6, 102},      {SDLK_KP_7, 103},
    {SDLK_KP_8, 104},       {SDLK_KP_9, 105},       {SDLK_KP_MULTIPLY, 106}, {SDLK_KP_PLUS, 107},
    {SDLK_KP_MINUS, 109},   {SDLK_KP_PERIOD, 110},  {SDLK_KP_DIVIDE, 111}, {SDLK_NUMLOCKCLEAR, 144},
    {SDLK_SCROLLLOCK, 145}, {SDLK_SEMICOLON, 186},  {SDLK_EQUALS, 187},    {SDLK_COMMA, 188},
    {SDLK_MINUS, 189},      {SDLK_PERIOD, 190},     {SDLK_SLASH, 191},     {SDLK_BACKQUOTE, 192},
    {SDLK_LEFTBRACKET, 219}, {SDLK_BACKSLASH, 220}, {SDLK_RIGHTBRACKET, 221}, {SDLK_QUOTE, 222},
};
// F1..F24 are 112..135.
constexpr int32_t kVirtualKeyF1 = 112;
constexpr int32_t kFunctionKeyCount = 24;
// The left and right variants of Shift, Ctrl and Alt.
constexpr int32_t kVirtualKeyLeftShift = 160;
constexpr int32_t kVirtualKeyRightAlt = 165;

// Index 0 is F1 and 23 is F24; callers keep to that range, since nothing is checked here. SDL
// numbers F1..F12 and F13..F24 as two separate runs, so one addition cannot span both: index 12
// starts the second run at SDLK_F13 + 0.
SDL_Keycode functionKey(int32_t index) {
    return index < 12 ? static_cast<SDL_Keycode>(SDLK_F1 + index)
                      : static_cast<SDL_Keycode>(SDLK_F13 + (index - 12));
}

// The X keysyms that hold a virtual key down; 0-terminated.
struct ModifierKeysyms {
    int32_t virtualKey;
    KeySym keysyms[3];
};
constexpr ModifierKeysyms kModifierKeysyms[] = {
    {16, {XK_Shift_L, XK_Shift_R, 0}},   {17, {XK_Control_L, XK_Control_R, 0}},
    {18, {XK_Alt_L, XK_Alt_R, 0}},       {27, {XK_Escape, 0, 0}},
    {160, {XK_Shift_L, 0, 0}},           {161, {XK_Shift_R, 0, 0}},
    {162, {XK_Control_L, 0, 0}},         {163, {XK_Control_R, 0, 0}},
    {164, {XK_Alt_L, 0, 0}},             {165, {XK_Alt_R, 0, 0}},
};

Display* gXDisplay = nullptr;
// Set by the first attempt even if it fails, so an unreachable server is not tried again on every
// key query; closeSdlXDisplay clears it.
bool gXDisplayTried = false;

// nullopt when the key is not one the X server is asked about.
std::optional<bool> xKeyDown(int32_t virtualKey) {
    const ModifierKeysyms* entry = nullptr;
    for (const ModifierKeysyms& candidate : kModifierKeysyms) {
        if (candidate.virtualKey == virtualKey) {
            entry = &candidate;
        }
    }
    // A key missing from the table never causes the connection to be opened.
    Display* display = entry != nullptr ? sdlXDisplay() : nullptr;
    if (display == nullptr) {
        return std::nullopt;
    }
    char keys[32] = {};
    XQueryKeymap(display, keys);
    for (const KeySym keysym : entry->keysyms) {
        if (keysym == 0) {
            break;
        }
        const KeyCode code = XKeysymToKeycode(display, keysym);
        // The keymap holds one bit per keycode, eight to a byte: keycode 50 is byte 6, bit 2.
        // Keycode 0 means the current layout has no key for this keysym, so its bit must not be
        // read.
        if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0) {
            return true;
        }
    }
    // A definite "up", unlike nullopt: asyncKeyDown returns it without asking SDL.
    return false;
}

}  // namespace

Display* sdlXDisplay() {
    const char* driver = SDL_GetCurrentVideoDriver();
    // SDL reports no driver while its video part is not running. This test comes before the cached
    // connection is looked at, so a connection left open is not handed out then.
    if (driver == nullptr || std::string_view(driver) != "x11") {
        return nullptr;
    }
    if (!gXDisplayTried) {
        gXDisplayTried = true;
        gXDisplay = XOpenDisplay(nullptr);
    }
    return gXDisplay;
}

void closeSdlXDisplay() {
    if (gXDisplay != nullptr) {
        XCloseDisplay(gXDisplay);
    }
    gXDisplay = nullptr;
    gXDisplayTried = false;
}

// The ranges are tried before the table, which holds no letters, digits or function keys. SDL's
// letter codes are lower-case ASCII, so SDLK_c gives 'A' + 2 = 67.
int32_t virtualKeyOfSdlKey(SDL_Keycode key) {
    if (key >= SDLK_a && key <= SDLK_z) {
        return 'A' + (key - SDLK_a);
    }
    if (key >= SDLK_0 && key <= SDLK_9) {
        return key;
    }
    for (int32_t i = 0; i < kFunctionKeyCount; ++i) {
        if (key == functionKey(i)) {
            return kVirtualKeyF1 + i;
        }
    }
    for (const KeyPair& pair : kKeyTable) {
        if (pair.key == key) {
            return pair.virtualKey;
        }
    }
    return 0;
}

// The reverse is not one to one: SDLK_RSHIFT becomes 16, and 16 comes back as SDLK_LSHIFT. Only
// 160..165 can name a right-hand modifier.
SDL_Keycode sdlKeyOfVirtualKey(int32_t virtualKey) {
    if (virtualKey >= 'A' && virtualKey <= 'Z') {
        return SDLK_a + (virtualKey - 'A');
    }
    if (virtualKey >= '0' && virtualKey <= '9') {
        return virtualKey;
    }
    if (virtualKey >= kVirtualKeyF1 && virtualKey < kVirtualKeyF1 + kFunctionKeyCount) {
        return functionKey(virtualKey - kVirtualKeyF1);
    }
    if (virtualKey >= kVirtualKeyLeftShift && virtualKey <= kVirtualKeyRightAlt) {
        // Indexed by distance from 160, so the order must stay left then right for Shift, Ctrl and
        // Alt: 163 picks SDLK_RCTRL.
        constexpr SDL_Keycode kSides[] = {SDLK_LSHIFT, SDLK_RSHIFT, SDLK_LCTRL,
                                          SDLK_RCTRL,  SDLK_LALT,   SDLK_RALT};
        return kSides[virtualKey - kVirtualKeyLeftShift];
    }
    // The first match wins, so table order decides between keys sharing a code: 13 gives
    // SDLK_RETURN because it stands before SDLK_KP_ENTER.
    for (const KeyPair& pair : kKeyTable) {
        if (pair.virtualKey == virtualKey) {
            return pair.key;
        }
    }
    return SDLK_UNKNOWN;
}

// Calls visit directly, so it must not be nullptr. Both Shift keys arrive with 16; the sided codes
// 160..165 are not reported.
void forEachSdlKey(void (*visit)(SDL_Keycode key, int32_t virtualKey)) {
    for (int32_t i = 0; i < 26; ++i) {
        visit(SDLK_a + i, 'A' + i);
    }
    for (int32_t i = 0; i < 10; ++i) {
        visit(SDLK_0 + i, '0' + i);
    }
    for (int32_t i = 0; i < kFunctionKeyCount; ++i) {
        visit(functionKey(i), kVirtualKeyF1 + i);
    }
    for (const KeyPair& pair : kKeyTable) {
        visit(pair.key, pair.virtualKey);
    }
}

namespace {

// Command codes: the key's code with modifier offsets. Letters and digits
// take all three; the navigation and function keys have codes of their own
// (385 and up) with smaller Shift and Ctrl offsets, so that a plain key and
// its modified forms never meet a letter's code.
constexpr int32_t kCommandCtrl = 0x200;
constexpr int32_t kCommandShift = 0x400;
constexpr int32_t kCommandAlt = 0x800;
constexpr int32_t kNavigationShift = 16;
constexpr int32_t kNavigationCtrl = 32;
constexpr int32_t kHomeCommand = 30;
constexpr int32_t kCtrlHomeCommand = 62;
constexpr int32_t kDeleteCommand = 127;
constexpr int32_t kFirstNavigationCommand = 385;
constexpr int32_t kLastNavigationCommand = 461;
// Codes 97..111 (the keypad's) are read as the letters 65..79.
constexpr int32_t kKeypadFirst = 97;
constexpr int32_t kKeypadLast = 111;
constexpr int32_t kKeypadToLetter = 32;

struct NavigationKey {
    int32_t virtualKey;
    int32_t command;
};
constexpr NavigationKey kNavigationKeys[] = {
    {9, 394},   {33, 415},  {34, 414},  {35, 395},  {37, 396},  {38, 399},  {39, 397},
    {40, 398},  {45, 461},  {112, 385}, {113, 386}, {114, 387}, {115, 388}, {116, 389},
    {117, 390}, {118, 391}, {119, 392}, {120, 393}, {121, 458}, {122, 459}, {123, 460},
};

// The offsets add up: F1 (385) with Shift and Ctrl gives 385 + 16 + 32 = 433, and Alt adds a
// further 2048.
int32_t withNavigationModifiers(int32_t code, int32_t modifiers) {
    return code + ((modifiers & kKeyModifierShift) != 0 ? kNavigationShift : 0) +
           ((modifiers & kKeyModifierCtrl) != 0 ? kNavigationCtrl : 0) +
           ((modifiers & kKeyModifierAlt) != 0 ? kCommandAlt : 0);
}

}  // namespace

int32_t keyCommandCode(int32_t virtualKey, int32_t modifiers) {
    const bool alt = (modifiers & kKeyModifierAlt) != 0;
    // Shift and Ctrl are dropped for Delete; only Alt changes its code.
    if (virtualKey == 46) {
        return kDeleteCommand + (alt ? kCommandAlt : 0);
    }
    // Accepts the virtual key 36 or the command code 30 itself. Ctrl selects a different code
    // instead of adding an offset, and Shift and Alt have no effect.
    if (virtualKey == 36 || virtualKey == kHomeCommand) {
        return (modifiers & kKeyModifierCtrl) != 0 ? kCtrlHomeCommand : kHomeCommand;
    }
    for (const NavigationKey& key : kNavigationKeys) {
        if (key.virtualKey == virtualKey) {
            return withNavigationModifiers(key.command, modifiers);
        }
    }
    if (virtualKey >= kFirstNavigationCommand && virtualKey <= kLastNavigationCommand) {
        return withNavigationModifiers(virtualKey, modifiers);
    }
    int32_t code = virtualKey;
    // Must precede the letter test below, so that a shifted code takes the letter offsets: 97 with
    // Ctrl becomes 65 + 512 = 577. Code 96 is outside the range and stays as it is.
    if (code >= kKeypadFirst && code <= kKeypadLast) {
        code -= kKeypadToLetter;
    }
    if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z')) {
        return code + ((modifiers & kKeyModifierCtrl) != 0 ? kCommandCtrl : 0) +
               ((modifiers & kKeyModifierShift) != 0 ? kCommandShift : 0) + (alt ? kCommandAlt : 0);
    }
    // Whatever is left keeps its own number and loses Shift and Ctrl: Backspace with Alt is 8 +
    // 2048 = 2056, with Ctrl still 8.
    return code + (alt ? kCommandAlt : 0);
}

bool asyncKeyDown(int32_t virtualKey) {
    // Tests whether there is an answer, not whether the key is down; a key the X server reports as
    // up returns false here.
    if (const std::optional<bool> down = xKeyDown(virtualKey)) {
        return *down;
    }
    const SDL_Keymod modifiers = SDL_GetModState();
    // The generic modifiers are answered from SDL's modifier state, which covers both sides; the
    // lookup below would find only the left key.
    switch (virtualKey) {
        case 16: return (modifiers & KMOD_SHIFT) != 0;
        case 17: return (modifiers & KMOD_CTRL) != 0;
        case 18: return (modifiers & KMOD_ALT) != 0;
        default: break;
    }
    const SDL_Keycode key = sdlKeyOfVirtualKey(virtualKey);
    if (key == SDLK_UNKNOWN) {
        return false;
    }
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    // SDL's state array is indexed by scancode, the key's position, so the key code is first
    // mapped through the current layout. Scancode 0 means no such key, which the test below rules
    // out along with indexes past the array.
    const SDL_Scancode code = SDL_GetScancodeFromKey(key);
    return state != nullptr && code > 0 && code < count && state[code] != 0;
}
