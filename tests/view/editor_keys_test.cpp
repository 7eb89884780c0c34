// Key command codes: the table from SDL keys to virtual keys and back, and
// the command code of a virtual key with the modifiers held.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/sdl/platform_sdl.h"
#include "view/editor_input.h"

namespace {

struct Pair {
    SDL_Keycode key;
    int32_t virtualKey;
};
std::vector<Pair> gPairs;

TEST(EditorKeys, EveryTableEntryRoundTripsSdlToVirtualKeyToSdl) {
    gPairs.clear();
    forEachSdlKey([](SDL_Keycode key, int32_t virtualKey) { gPairs.push_back({key, virtualKey}); });
    ASSERT_GT(gPairs.size(), 100u);
    std::set<int32_t> seen;
    for (const Pair& pair : gPairs) {
        SCOPED_TRACE(SDL_GetKeyName(pair.key));
        EXPECT_EQ(virtualKeyOfSdlKey(pair.key), pair.virtualKey);
        // A virtual key reached by two SDL keys (Enter and the keypad's,
        // left and right modifiers) goes back to the first of them.
        const SDL_Keycode back = sdlKeyOfVirtualKey(pair.virtualKey);
        EXPECT_NE(back, SDLK_UNKNOWN);
        EXPECT_EQ(virtualKeyOfSdlKey(back), pair.virtualKey);
        if (seen.insert(pair.virtualKey).second) {
            EXPECT_EQ(back, pair.key);
        }
    }
}

TEST(EditorKeys, CommandCodesFollowTheModifierRules) {
    constexpr int32_t kAlt = kKeyModifierAlt;
    constexpr int32_t kCtrl = kKeyModifierCtrl;
    constexpr int32_t kShift = kKeyModifierShift;
    struct Case {
        const char* name;
        int32_t virtualKey;
        int32_t modifiers;
        int32_t code;
    };
    const Case kCases[] = {
        {"Ctrl+Home is 62, even with Alt", 36, kCtrl | kAlt, 62},
        {"Home", 36, kShift, 30},
        {"Shift+Ctrl+F1", 112, kShift | kCtrl, 433},
        {"Alt+Delete", 46, kAlt, 2175},
        {"Delete with Ctrl stays 127", 46, kCtrl, 127},
        {"Shift+A", 'A', kShift, 0x441},
        {"Ctrl+Z", 'Z', kCtrl, 602},
        {"Ctrl+Shift+Z", 'Z', kCtrl | kShift, 1626},
        {"Ctrl+Alt+A", 'A', kCtrl | kAlt, 2625},
        {"the keypad's 97 reads as A", 97, 0, 65},
        {"Shift+Down is Page Down", 40, kShift, 414},
        {"Page Down", 34, 0, 414},
        {"Shift+Up is Page Up", 38, kShift, 415},
        {"Alt+Ctrl+Right", 39, kAlt | kCtrl, 2477},
        {"Shift+Tab", 9, kShift, 410},
        {"Ctrl+Tab", 9, kCtrl, 426},
        {"F12", 123, 0, 460},
        {"Escape with Shift", 27, kShift, 27},
        {"Alt+Space", 32, kAlt, 2080},
        {"a code already a command", 396, kCtrl, 428},
        {"digit with Ctrl", '1', kCtrl, 561},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keyCommandCode(c.virtualKey, c.modifiers), c.code);
    }
}

}  // namespace
