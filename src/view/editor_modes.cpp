// Editor modes and the window title: the playback mode, the pointer tool,
// the pitch-axis display flags, the main window's title and the focus hooks.
// Owns gLayoutChanged. Main thread.

#include <algorithm>
#include <cmath>

#include <SDL.h>

#include "document/document_hooks.h"
#include "document/track_store.h"
#include "document/zel_hooks.h"
#include "view/view.h"
#include "view/window_placement.h"

// Switches the playback mode, the tool and the axis flags, and updates the pointer shape
// afterwards. View work goes through hooks that may be null, and some helpers then do a simpler
// version themselves. A tool change leaves the transfer tool first, then swaps gToolMode, and
// recomputes the visible pitch range when the unpitched tool is entered or left.
std::atomic<bool> gLayoutChanged{false};

namespace {

// Window handles up to this are not windows (the shell's convention).
constexpr WindowHandle kLastPseudoHandle = 10;

bool mainWindowExists() { return gMainWindow > kLastPseudoHandle; }

void setArrowCursor() { uiHost().setCursor(UiCursor::Arrow); }

void choosePointerShape() {
    if (gViewHooks.choosePointerShape != nullptr) {
        gViewHooks.choosePointerShape();
    }
}

// An installed hook takes over the whole job. Without it, the tool falls back to kToolMove here,
// so the exchange in setToolMode then sees the move tool as the old one.
void leaveTransferMode() {
    if (gViewHooks.leaveTransferMode != nullptr) {
        gViewHooks.leaveTransferMode();
        return;
    }
    if (gToolMode.load() == kToolTransfer) {
        if (gDocumentEditingHooks.resetTransfer != nullptr) {
            gDocumentEditingHooks.resetTransfer(false);
        }
        gToolMode = kToolMove;
        gLayoutChanged = true;
        if (gViewHooks.invalidateNoteRenders != nullptr) {
            gViewHooks.invalidateNoteRenders(-1, false);
        }
    }
}

float pitchOfHz(float hz) {
    // Twelve steps per doubling with 440 Hz at 69: 440 * 32 / 440 is 32, five doublings, so 60 +
    // 9. The frequency must be above zero for a finite result.
    return static_cast<float>(12.0 * std::log10(double{hz} * 32.0 / 440.0) / std::log10(2.0) + 9.0);
}

}  // namespace

void setPlaybackMode(int32_t mode, bool quiet) {
    if (quiet) {
        return;
    }
    const int32_t track = gCurrentTrack;
    // Mode 2 is lowered to 1 on a track flagged kTrackFlagLinkWithoutFrames; the range test keeps
    // a missing current track from being indexed.
    if (mode == 2 && track >= 0 && track < gTrackCount &&
        (gTracks[track].trackFlags & kTrackFlagLinkWithoutFrames) != 0) {
        mode = 1;
    }
    if (!mainWindowExists() || mode == gPlaybackMode) {
        gPlaybackMode = mode;
    } else {
        gPlaybackModeAsked = mode;
        gPlaybackMode |= mode;
    }
    const bool active = gZelAudioHooks.isPlaybackActive != nullptr && gZelAudioHooks.isPlaybackActive();
    if (!active && gZelAudioHooks.pauseAtCurrentPosition != nullptr) {
        gZelAudioHooks.pauseAtCurrentPosition();
    }
    restoreViewPointer();
}

int32_t setToolMode(int32_t mode, int32_t) {
    if (mode != kToolTransfer) {
        leaveTransferMode();
    }
    const int32_t old = gToolMode.exchange(mode);
    // True when exactly one of the old and new tools is the unpitched one. Going from move to
    // transfer, for instance, keeps the frequency range and the renders.
    if ((old == kToolUnpitched) != (mode == kToolUnpitched)) {
        setAnalysisFrequencyRange(gCurrentTrack, false);
        float lowHz = 0.0f;
        float highHz = 0.0f;
        zelFrequencyRange(&lowHz, &highHz, -1, -1);
        gViewLowFreq = lowHz;
        gViewHighFreq = highHz;
        gViewLowPitch = pitchOfHz(lowHz);
        gViewHighPitch = pitchOfHz(highHz);
        if (gViewHooks.invalidateNoteRenders != nullptr) {
            gViewHooks.invalidateNoteRenders(-1, false);
        } else if (gZelViewHooks.invalidateNoteRenders != nullptr) {
            gZelViewHooks.invalidateNoteRenders(-1);
        }
        gLayoutChanged = true;
        gPitchAxisRefresh = true;
    }
    choosePointerShape();
    return 0;
}

void resetDisplayFlags(int32_t, bool quiet) {
    if (quiet) {
        return;
    }
    if (mainWindowExists() && gDisplayFlags != kDisplayLogAxis) {
        gDisplayFlags |= kDisplayLogAxis;
    } else {
        gDisplayFlags = kDisplayLogAxis;
    }
}

const char16_t* mainWindowTitleText() {
    // The buffer is shared by all calls, so a returned title is overwritten by the next one.
    static char16_t text[256];
    formatWide(text, 256, u"%s", programTitle());
    return text;
}

void updateMainWindowTitle(const char16_t*) { setWindowTitle(gMainWindow, mainWindowTitleText()); }

void viewPointerPosition(int32_t* x, int32_t* y) {
    if (gViewHooks.pointerPosition != nullptr) {
        gViewHooks.pointerPosition(x, y);
        return;
    }
    // Mouse pixels are divided by the display scale, so 300 at scale 2 becomes 150. The floor of
    // 0.01 keeps a zero scale from dividing by zero.
    int px = 0;
    int py = 0;
    SDL_GetMouseState(&px, &py);
    *x = static_cast<int32_t>(px / std::max(gDisplayScaleX, 0.01f));
    *y = static_cast<int32_t>(py / std::max(gDisplayScaleY, 0.01f));
}

void restoreViewPointer() {
    // Reading and clearing in one exchange lets a pending arrow be used once; the next call picks
    // the shape by the usual rule.
    if (gArrowPending.exchange(0) != 0) {
        setArrowCursor();
    } else {
        choosePointerShape();
    }
}

void onEditorFocusGained() { setArrowCursor(); }

void onEditorFocusLost() { setArrowCursor(); }
