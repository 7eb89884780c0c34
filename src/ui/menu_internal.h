// Shared between the menu bar's files; not for other areas.
#pragma once

#include <cstdint>

#include "document/zel_list.h"
#include "ui/menu.h"
#include "utils/utils.h"

inline void copyWide(char16_t* out, int32_t count, const char16_t* text) {
    (void)wideCopy(out, static_cast<size_t>(count), text != nullptr ? text : u"");
}
// Non-zero while the renderer runs a layout step for a thread that holds
// gDisplayMutex (its job runs on the display thread): the lock is then
// already held on our behalf and must not be taken again. Per thread; kept
// in menu_bar.cpp and reached through these calls only (an extern
// thread_local read elsewhere trips the sanitizer's null check once the
// linker relaxes its address computation).
bool displayLockAssumed();
// A layout step on this thread begins (true) or ends (false).
void assumeDisplayLock(bool begin);

// gDisplayMutex for the menus' changes, unless it is held on our behalf.
class MenuDisplayLock {
public:
    MenuDisplayLock() : mAssumed(displayLockAssumed()), mTaken(!mAssumed && lockDisplayMutex(-1) == 0) {}
    ~MenuDisplayLock() {
        if (mTaken) {
            unlockDisplayMutex();
        }
    }
    MenuDisplayLock(const MenuDisplayLock&) = delete;
    MenuDisplayLock& operator=(const MenuDisplayLock&) = delete;
    bool held() const { return mTaken || mAssumed; }

private:
    bool mAssumed;
    bool mTaken;
};

inline int32_t compareWideNoCase(const char16_t* a, const char16_t* b) { return compareNoCase(a, b); }

// What a scripted menu brings to the bar (the layers issue fills it).
struct ScriptMenuInfo {
    bool noSelection;
    bool changed;
    int32_t selected;   // with changed: the item the script selected, -1 none
};
// Rows of scripted menu k into rows (at most max); returns the row count.
using ScriptMenuSource = int32_t (*)(int32_t k, MenuDefinitionRow* rows, int32_t max, ScriptMenuInfo* info);
extern ScriptMenuSource gScriptMenuSource;

// The room buildMenuBar left for the read-outs beside the transport (the
// Parts' positions where the bar is wide enough; on a narrow bar the titles'
// insides and the gaps shrink first, then the read-outs give way, and the
// value fields only when nothing else fits). Written under gDisplayMutex.
struct MenuBarRoom {
    int32_t leftEnd;      // right of the last title left of the transport
    int32_t fieldsLeft;   // left of the leftmost value field shown (else the bar's right)
    int32_t gap;          // between neighbours
    int32_t titleSqueeze; // pixels taken from each side of a title's inside (0 normally)
    int32_t meterPitch;   // the record meter's band pitch: 5, less on a narrow bar, 0 none
};
extern MenuBarRoom gMenuBarRoom;
constexpr int32_t kMeterBandCount = 30;
constexpr int32_t kMeterBandPitch = 5;
// Whether the play time fits left of the rewind button (its rectangle's left).
bool playTimeFits(int32_t readoutLeft);
// The right edge a read-out right of the record button may reach.
int32_t readoutRightLimit();

bool menuHasIcon(const MenuRecord& menu, int32_t item);
bool isSonoforgeMenu(const MenuRecord& menu);
RenderFont* valueFieldFont(bool hover);
bool recordingRuns();
bool learnActive();
// A file or web address through the shell hook.
bool openWithShell(const char16_t* target);

