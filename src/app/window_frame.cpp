// The main window's chrome at work: the window states (normal, maximised,
// full screen) and their transitions through the window seam, the frame drag
// (caption moves, edges resize), the hover target under the pointer, the
// presses on the chrome, the pointer shape, and the horizontal thumb drag.
// Owns gSavedNormalRect, gFullScreenRect, gDragStartRect, gWindowSeam,
// gAppFrameHooks and the program's own chrome drags. Main thread.
#include "app/app_internal.h"
#include "editing/pointer_drags.h"

#include <algorithm>
#include <cmath>

// The bounds to come back to from full screen. They are taken from the live window just before it
// leaves the normal state, and replaced at each step of a move or resize.
RenderRect gSavedNormalRect = {};
// The bounds last given to the window by coverDisplay, kept so that isFullScreenPlacement can
// compare against them.
RenderRect gFullScreenRect = {};
RenderRect gDragStartRect = {};
WindowSeam gWindowSeam;
AppFrameHooks gAppFrameHooks;

namespace {

// Stays 0 when the beginPointerDrag hook runs the drags; only the fallback in startPointerDrag
// sets it. The kinds started here are 2 for the horizontal thumb, 4 for the window and 15 for the
// vertical thumb.
int32_t gFrameDragKind = 0;
// A maximised window restored by a caption drag: the drag's offset then.
int32_t gDragShiftX = 0;
int32_t gDragShiftY = 0;
// The scroll position at the press on the thumb, in document pixels; dragScrollThumb adds the
// whole offset to it at each step.
int32_t gScrollDragStart = 0;

int32_t width(const RenderRect& r) { return r.right - r.left; }
int32_t height(const RenderRect& r) { return r.bottom - r.top; }
// The right and bottom sides lie outside, so a point on the border between two adjoining
// rectangles belongs to just one of them.
bool contains(const RenderRect& r, int32_t x, int32_t y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Without the seam's hook the result is an empty rectangle, which storeWindowPlacement refuses to
// store.
RenderRect windowRect() {
    RenderRect r{};
    if (gWindowSeam.windowRect != nullptr) {
        (void)gWindowSeam.windowRect(&r);
    }
    return r;
}

void placeWindow(const RenderRect& r) { callHook(gWindowSeam.placeWindow, r); }
void showWindow(int32_t command) { callHook(gWindowSeam.showWindow, command); }

// The minimum window size at the origin stands in when the seam has no work area to offer, so the
// clamps of a drag still have numbers to work with.
RenderRect workArea() {
    RenderRect r{0, 0, kMinWindowWidth, kMinWindowHeight};
    if (gWindowSeam.workArea != nullptr) {
        (void)gWindowSeam.workArea(&r);
    }
    return r;
}

bool hookTrue(bool (*hook)()) { return hook != nullptr && hook(); }

bool hasDocument() {
    const int32_t track = resolveTrack(-1);
    return track >= 0 && gTrackCount > 0 && trackFrameCount(track) > 0;
}

bool creditsOpen() { return gCreditsShownAt.load() >= 0; }

bool popupMenuOpen() { return hookTrue(gRenderFrameHooks.isPopupMenuOpen); }

// The work area is the starting value, used as it is when no hook names the display under the
// pointer. The rectangle is recorded as well as applied.
void coverDisplay() {
    RenderRect display = workArea();
    if (gWindowSeam.displayNearestPointer != nullptr) {
        (void)gWindowSeam.displayNearestPointer(&display);
    }
    gFullScreenRect = display;
    placeWindow(display);
}

// Without a hook only the horizontal thumb's drag is reported, as 12, one of the values for which
// pointerShapeFor shows the arrow.
int32_t appDragState() {
    return gAppFrameHooks.dragState != nullptr ? gAppFrameHooks.dragState() : (gFrameDragKind == 2 ? 12 : 0);
}

// A hook takes over the drag entirely, including the decision whether it may start. The fallback
// captures the pointer itself, and endFrameDrag must release it.
bool startPointerDrag(int32_t kind) {
    if (gAppFrameHooks.beginPointerDrag != nullptr) {
        return gAppFrameHooks.beginPointerDrag(kind);
    }
    gFrameDragKind = kind;
    callHook(gWindowSeam.capturePointer, true);
    return true;
}

// Zoom 1 is 32 pixels per second, so zoom 2.5 is 80.
float pixelsPerSecond() { return currentTimeZoom() * 32.0f; }

// The time of the frame count, one past the last frame's index, is where the document ends;
// without a track the length is 0.
float documentLength() {
    const int32_t track = resolveTrack(-1);
    return track >= 0 ? static_cast<float>(frameTime(static_cast<uint32_t>(trackFrameCount(track)), track)) : 0.0f;
}

}  // namespace

// The states are 1 normal, 2 maximised and 3 full screen. Only these reach the stored status, so
// another value leaves the last usable state there for restoreWindowState.
void setWindowState(int32_t state) {
    gWindowState = state;
    gFrameWindowState = state;
    if (state >= 1 && state <= 3) {
        gStatusValues.windowState = static_cast<uint32_t>(state);
    }
    gDrawOnMainThread = true;
}

// The live bounds count as normal only in state 1; otherwise the saved ones are written, so that a
// maximised or full-screen size never replaces the normal one. Empty bounds leave the old record
// alone. Only the maximised state is recorded as command 3; full screen is recorded as 1.
void storeWindowPlacement() {
    const RenderRect normal = gWindowState == 1 ? windowRect() : gSavedNormalRect;
    if (width(normal) <= 0 || height(normal) <= 0) {
        return;
    }
    WindowPlacementRecord& placement = gShellSettings.mainWindowPlacement;
    placement.length = kWindowPlacementBytes;
    placement.showCommand = gWindowState == 2 ? 3 : 1;
    placement.normalLeft = normal.left;
    placement.normalTop = normal.top;
    placement.normalRight = normal.right;
    placement.normalBottom = normal.bottom;
}

// Full screen goes back to normal here, not to maximised, and needs its saved bounds placed first
// because coverDisplay had overwritten them. The normal bounds are saved before the window is
// maximised, while windowRect still returns them.
void toggleMaximised(bool) {
    switch (gWindowState) {
        case 1:
            gSavedNormalRect = windowRect();
            showWindow(kShowMaximised);
            setWindowState(2);
            break;
        case 2:
            showWindow(kShowRestore);
            setWindowState(1);
            break;
        case 3:
            placeWindow(gSavedNormalRect);
            showWindow(kShowRestore);
            setWindowState(1);
            break;
        default:
            showWindow(kShowMaximised);
            setWindowState(2);
            break;
    }
    storeWindowPlacement();
}

// With the flag set the display is covered whatever the state, and neither the normal bounds nor
// the placement is stored. Without it the call toggles: full screen is entered from normal or
// maximised, but is always left for maximised.
void toggleFullScreen(bool flag) {
    if (flag) {
        coverDisplay();
        setWindowState(3);
        return;
    }
    switch (gWindowState) {
        case 1:
            gSavedNormalRect = windowRect();
            coverDisplay();
            setWindowState(3);
            break;
        case 2:
            // The saved normal bounds are left alone here: the live ones belong to the maximised
            // window and would spoil them.
            showWindow(kShowRestore);
            coverDisplay();
            setWindowState(3);
            break;
        case 3:
            placeWindow(gSavedNormalRect);
            showWindow(kShowMaximised);
            setWindowState(2);
            break;
        default:
            break;
    }
    storeWindowPlacement();
}

void restoreWindowState() {
    // Read before setWindowState(1), which overwrites the stored value with 1; the other way round
    // the window would always come back normal.
    const uint32_t stored = gStatusValues.windowState;
    setWindowState(1);
    if (stored == 2) {
        showWindow(kShowMaximised);
        setWindowState(2);
    } else if (stored == 3) {
        toggleFullScreen(true);
    }
}

// Compares the real bounds with those last set by coverDisplay and ignores gWindowState, so it
// notices a window that has been moved or resized since.
bool isFullScreenPlacement() {
    const RenderRect r = windowRect();
    return r.left == gFullScreenRect.left && r.top == gFullScreenRect.top && r.right == gFullScreenRect.right &&
           r.bottom == gFullScreenRect.bottom;
}

// The bounds at the press are the base for the whole drag. Which kind of drag it is, a move or a
// resize, is not stored; dragWindowFrame reads that from the hover flags.
void beginWindowDrag() {
    gDragStartRect = windowRect();
    gDragShiftX = 0;
    gDragShiftY = 0;
    (void)startPointerDrag(4);
}

// The offsets count from the press and not from the previous step. With a left side of 100 at the
// start, offsets of 30 and then 50 place it at 130 and then 150, so rounding or clamping at one
// step does not carry into the next.
void dragWindowFrame(int32_t dx, int32_t dy) {
    const RenderRect area = workArea();
    const bool edges[4] = {gFrameHover.edges[kEdgeLeft].load(), gFrameHover.edges[kEdgeRight].load(),
                           gFrameHover.edges[kEdgeTop].load(), gFrameHover.edges[kEdgeBottom].load()};
    const bool anyEdge = edges[0] || edges[1] || edges[2] || edges[3];
    // An edge wins over the caption where both are hovered, so the press resizes and does not
    // move.
    if (gFrameHover.caption.load() && !anyEdge) {
        if (gWindowState == 2 || gWindowState == 3) {
            // Restored first; the pointer keeps its offset from the restored window.
            toggleMaximised(false);
            // The restored window becomes the new base, and the offset so far is subtracted from
            // later ones. If the restore happens at an offset of 12, an offset of 20 then moves
            // the window by 8, without a jump at the restore.
            gDragStartRect = windowRect();
            gDragShiftX = dx;
            gDragShiftY = dy;
        }
        RenderRect r = gDragStartRect;
        // Only the right and bottom sides of the work area limit the move: at least
        // kWorkAreaMargin of the window's left and top parts stays inside them. The size is always
        // that of the base.
        const int32_t left = std::min(r.left + dx - gDragShiftX, area.right - kWorkAreaMargin);
        const int32_t top = std::min(r.top + dy - gDragShiftY, area.bottom - kWorkAreaMargin);
        r = RenderRect{left, top, left + width(gDragStartRect), top + height(gDragStartRect)};
        placeWindow(r);
        gSavedNormalRect = r;
        storeWindowPlacement();
        return;
    }
    if (!anyEdge) {
        return;
    }
    // Each hovered edge moves from its place at the press while the opposite one stays still, and
    // a corner moves two. The minimum size is enforced on the moving edge, so shrinking too far
    // stops the edge instead of pushing the window along.
    const RenderRect s = gDragStartRect;
    RenderRect r = s;
    // The left and top edges have a second limit, as they could otherwise be dragged beyond the
    // far side of the work area; moving right or bottom outwards has none.
    if (edges[kEdgeLeft]) {
        r.left = std::min({s.left + dx, s.right - kMinWindowWidth, area.right - kWorkAreaMargin});
    }
    if (edges[kEdgeRight]) {
        r.right = std::max(s.right + dx, s.left + kMinWindowWidth);
    }
    if (edges[kEdgeTop]) {
        r.top = std::min({s.top + dy, s.bottom - kMinWindowHeight, area.bottom - kWorkAreaMargin});
    }
    if (edges[kEdgeBottom]) {
        r.bottom = std::max(s.bottom + dy, s.top + kMinWindowHeight);
    }
    placeWindow(r);
    gSavedNormalRect = r;
    storeWindowPlacement();
    gDrawOnMainThread = true;
    redrawRegion(false, false, 3);
}

// A release with the pointer exactly on the work area's top row snaps the window. A top-edge drag
// stretches it to the work area's full height and keeps its width and its normal state; a caption
// drag maximises it. The drag is ended in either case, and also when nothing snaps.
void finishWindowDrag() {
    const bool caption = gFrameHover.caption.load();
    const bool top = gFrameHover.edges[kEdgeTop].load();
    int32_t x = 0;
    int32_t y = 0;
    if ((caption || top) && gWindowSeam.pointerPosition != nullptr && gWindowSeam.pointerPosition(&x, &y)) {
        const RenderRect area = workArea();
        if (y == area.top) {
            if (top) {
                RenderRect r = windowRect();
                r.top = area.top;
                r.bottom = area.bottom;
                placeWindow(r);
                gSavedNormalRect = r;
                storeWindowPlacement();
            } else if (gWindowState == 1) {
                toggleMaximised(false);
            }
        }
    }
    endFrameDrag();
}

int32_t frameDragKind() { return gFrameDragKind; }

// The capture is released only if the fallback took it, so calling this again, or with no drag
// running, is harmless.
void endFrameDrag() {
    if (gFrameDragKind != 0) {
        callHook(gWindowSeam.capturePointer, false);
    }
    gFrameDragKind = 0;
}

// True means the point belongs to the frame or that the window has no layout to test yet. Edge and
// button flags are only ever set here and not cleared, so clearHoverState has to run before the
// next test.
bool hitTestWindowFrame(int32_t x, int32_t y, int32_t windowKind) {
    if (windowKind != 3) {
        return false;
    }
    if (gWindowState == 0 || !gFrameLayout.done) {
        return true;
    }
    const FrameLayout& layout = gFrameLayout;
    if (gCompositionOff) {
        bool any = false;
        // The loop goes on after a hit because two borders can hold the same point; both flags
        // together make a corner, which resizes two ways and gets a diagonal pointer. The top has
        // its own rectangle for hits, separate from its border.
        for (int32_t edge = 0; edge < 4; ++edge) {
            const RenderRect& r = edge == kEdgeTop ? layout.topBorderHit : layout.borders[edge];
            if (width(r) > 0 && height(r) > 0 && contains(r, x, y)) {
                gFrameHover.edges[edge] = true;
                any = true;
            }
        }
        if (any) {
            return true;
        }
    }
    if (x < layout.caption.left || x >= layout.caption.right || y >= layout.caption.bottom) {
        return false;
    }
    // A point above the caption's top still counts as the frame, but clears the caption flag, so a
    // press there does not move the window.
    gFrameHover.caption = y >= layout.caption.top;
    for (int32_t button = 0; button < 4; ++button) {
        if (contains(layout.buttons[button], x, y)) {
            gFrameHover.buttons[button] = true;
        }
    }
    return true;
}

// The tests run from what lies on top to what lies beneath, and the first match returns, so their
// order decides who gets an overlapping point. onMainWindowButton later acts on the flags left
// here and does no hit test of its own for them.
bool updateHoverTarget(int32_t x, int32_t y, int32_t windowKind, bool) {
    if (windowKind == 2) {
        return askHook(gAppFrameHooks.popupMenuHover, true, x, y);
    }
    if (popupMenuOpen()) {
        return true;
    }
    if (windowKind != 3) {
        return askHook(gAppFrameHooks.menuWindowHover, true, x, y, windowKind);
    }
    gFrameHover.pointerX = x;
    gFrameHover.pointerY = y;
    // While something is dragged the hover flags stay as they were at the press. A window drag
    // reads its edges from them at each step, and would change its kind if the pointer's new place
    // were tested.
    if (askHook(gAppViewHooks.dragInProgress, false) || gFrameDragKind != 0 ||
        hookTrue(gAppFrameHooks.selectionBandRunning)) {
        return false;
    }
    if (creditsOpen()) {
        return true;
    }
    if (askHook(gAppFrameHooks.menuBarHover, false, x, y)) {
        gFrameHover.menuBar = true;
        return true;
    }
    const FrameLayout& layout = gFrameLayout;
    const bool zelLoaded = currentZelRow() >= 0;
    const bool document = hasDocument();
    if (zelLoaded) {
        if (!hookTrue(gAppFrameHooks.isRecording) && !hookTrue(gAppFrameHooks.isPlayingWithoutLoop) &&
            askHook(gAppFrameHooks.loopStripHover, false, x, y)) {
            gFrameHover.loopStrip = true;
            return true;
        }
        if (contains(layout.horizontalTrack, x, y)) {
            const RenderRect& thumb = layout.horizontalThumb;
            // 1 is the thumb, 2 the track before it and 3 the track after it. A press turns 1 into
            // a drag and the other two into a page of scrolling; the vertical bar uses the same
            // numbers.
            gFrameHover.horizontalPart = x < thumb.left ? 2 : (x < thumb.right ? 1 : 3);
            return true;
        }
        if (contains(layout.verticalTrack, x, y)) {
            const RenderRect& thumb = layout.verticalThumb;
            gFrameHover.verticalPart = y < thumb.top ? 2 : (y < thumb.bottom ? 1 : 3);
            return true;
        }
    }
    const float pps = pixelsPerSecond();
    // The notes start at the pitch axis's right side, so the scroll is added and that side
    // subtracted before dividing. With the axis ending at 50, a scroll of 640 and 32 pixels per
    // second, x = 209 gives 800 / 32 = 25 seconds. Points before the start give 0, as does a zoom
    // of 0.
    const float noteLeft = static_cast<float>(gPitchAxisRect.right);
    const float time =
        pps > 0.0f ? std::max(0.0f, (static_cast<float>(x) + currentScrollPixels() - noteLeft + 1.0f) / pps) : 0.0f;
    const int32_t stripTop = gMainClientRect.bottom - kBottomStripHeight;
    const int32_t stripBottom = gMainClientRect.bottom + kBottomStripOverhang;
    if (document && y >= stripTop && y < stripBottom) {
        gFrameHover.bottomStrip = true;
        bool itemOrBar = false;
        const int32_t rowTop = stripTop + layout.borderWidth - 2;
        if (y >= rowTop && y < rowTop + 14) {
            const int32_t item = askHook(gAppFrameHooks.scaleItemAt, -1, x, y);
            if (item >= 0) {
                gFrameHover.scaleItem = item;
                itemOrBar = true;
            } else if (hookTrue(gAppFrameHooks.beatGridShown)) {
                const int32_t track = resolveTrack(-1);
                for (int32_t line = 0; line <= gTracks[track].barCount; ++line) {
                    const float lineTime = barLineTime(track, static_cast<float>(line));
                    // The signed distance from pointer to line in pixels. At 32 pixels per second
                    // and a pointer at 10 s, a line at 10.125 s is 4 away and is hit, while one at
                    // 10.25 s is 8 away and is not. If several lines are in reach, the lowest
                    // index wins.
                    const float lineX = (lineTime - time) * pps;
                    if (lineTime >= 0.0f && lineX >= -7.0f && lineX <= 6.0f) {
                        gFrameHover.barLine = line;
                        callHook(gAppFrameHooks.setBarLineReadout, lineTime);
                        itemOrBar = true;
                        break;
                    }
                }
            }
        }
        // This flag comes in addition to the others: the same point can also be the ruler or a bar
        // line.
        if (y >= stripTop + 12 && y < layout.horizontalTrack.top) {
            gFrameHover.levelSection = true;
        }
        if (!itemOrBar) {
            gFrameHover.ruler = true;
            gFrameHover.pointerTime = time;
        }
        choosePointerShape();
        return true;
    }
    const RenderRect& view = layout.editorView;
    if (document && x >= view.left && x < view.right) {
        // A "Set Scale" label of the ruler: a press opens the scale menu for its bar.
        if (y >= layout.noteAreaTop - 42 && y < layout.noteAreaTop) {
            // Labels are looked for over the full 42 pixels above the notes, before that height is
            // split into the loop band's upper 18 and the ruler's lower 24. Tested later, a label
            // would lose to either of them.
            const int32_t bar = askHook(gAppFrameHooks.scaleItemAt, -1, x, y);
            if (bar >= 0) {
                gFrameHover.scaleItem = bar;
                gFrameHover.ruler = true;
                gFrameHover.pointerTime = time;
                choosePointerShape();
                return true;
            }
        }
        if (y >= layout.noteAreaTop - 24 && y < layout.noteAreaTop) {
            gFrameHover.ruler = true;
            gFrameHover.pointerTime = time;
            gFrameHover.markerItem = askHook(gAppFrameHooks.markerItemAt, -1, x);
            choosePointerShape();
            return true;
        }
        if (y >= layout.noteAreaTop - 42 && y < layout.noteAreaTop - 24) {
            gFrameHover.loopBand = true;
            const int32_t row = currentZelRow();
            // A negative loop start means that the row has no loop; the band is then hovered
            // without any handle.
            if (row >= 0 && gZelList != nullptr && gZelList[row].loopStart >= 0.0f) {
                const float scroll = currentScrollPixels();
                const float visibleLeft = static_cast<float>(view.left + 4);
                const float visibleRight = static_cast<float>(layout.verticalTrack.left);
                // Ends outside the view are clamped to its sides, so a loop reaching beyond the
                // view can still be grabbed at the border.
                const auto xOf = [&](float t) {
                    return std::clamp(noteLeft + t * pps - scroll, visibleLeft, visibleRight);
                };
                const float startX = xOf(gZelList[row].loopStart);
                const float endX = xOf(gZelList[row].loopEnd);
                const auto fx = static_cast<float>(x);
                // The end is tested before the start, so on a loop only a few pixels wide, where
                // both are within 7 pixels, the end is taken and the loop can be pulled longer.
                if (std::abs(fx - endX) <= 7.0f) {
                    gFrameHover.loopEnd = true;
                } else if (std::abs(fx - startX) <= 7.0f) {
                    gFrameHover.loopStart = true;
                } else if (fx > startX && fx < endX) {
                    gFrameHover.loopWhole = true;
                }
            }
            choosePointerShape();
            return true;
        }
    }
    // With an axis of 12 pixels or less, a 32-pixel strip at the client's left side takes its
    // place, from one pixel outside it.
    const bool axisShown = gPitchAxisRect.right - gPitchAxisRect.left > 12;
    const int32_t axisLeft = axisShown ? gPitchAxisRect.left : gMainClientRect.left - 1;
    const int32_t axisRight = axisShown ? gPitchAxisRect.right : gMainClientRect.left + 31;
    if (x >= axisLeft && x < axisRight && y >= layout.noteAreaTop && y < stripTop) {
        gFrameHover.pitchAxis = true;
        float pitch = 0.0f;
        if (gAppFrameHooks.pitchAtY != nullptr) {
            pitch = gAppFrameHooks.pitchAtY(static_cast<float>(y));
        } else {
            // Without the hook the pitch comes from a straight line through the heights of pitches
            // 0 and 1. If these are 400 and 390, y = 350 gives (350 - 400) / -10 = 5. Equal
            // heights give 0 instead of a division by zero.
            const float y0 = pitchToY(0.0f);
            const float y1 = pitchToY(1.0f);
            pitch = y1 != y0 ? (static_cast<float>(y) - y0) / (y1 - y0) : 0.0f;
        }
        gFrameHover.pointerPitch = pitch;
        return true;
    }
    if (hookTrue(gAppFrameHooks.learnMode)) {
        return true;
    }
    // The prompts only set their flags and do not return, so the tests below still run for the
    // same point.
    if (!document) {
        RenderRect open;
        RenderRect record;
        promptRect(&open, false);
        recordPromptRect(&record, false);
        gFrameHover.openPrompt = contains(open, x, y);
        gFrameHover.recordPrompt = contains(record, x, y);
    }
    if (askHook(gAppFrameHooks.transferHover, false, x, y)) {
        return true;
    }
    const int32_t stripHeight = layout.menuStripHeight;
    if (y >= layout.noteAreaTop - stripHeight - 42 && y < layout.noteAreaTop - 42) {
        gFrameHover.menuStrip = true;
        choosePointerShape();
        return true;
    }
    // Reached only when nothing above claimed the point.
    gFrameHover.menuHoverStamp = clockCentiseconds();
    callHook(gAppFrameHooks.clearMenuHoverMark);
    return true;
}

bool clearHoverState(int32_t* clearedMenu) {
    // Asked before the clearing, since the clearing depends on the answer and the caller receives
    // it too.
    const bool popupOpen = popupMenuOpen();
    clearFrameHover(popupOpen);
    // The menus' own hovers are cleared only for a caller that passes a place for the result; -2
    // is the answer without a hook.
    if (clearedMenu != nullptr) {
        *clearedMenu = askHook(gAppFrameHooks.clearMenuHovers, -2);
    }
    return popupOpen;
}

// True means that the press is used up, false that the caller should go on with it. The chrome is
// chosen by the hover flags, so these must already describe this point. The order matters: credits
// and menus come first, and the editor gets only what is left.
bool onMainWindowButton(int32_t x, int32_t y, bool doubleClick, bool right, int32_t windowKind) {
    if (windowKind == 3 && creditsOpen()) {
        gCreditsShownAt = -1;
        return true;
    }
    if (askHook(gAppPanelHooks.menuBarMouse, false, x, y, doubleClick, false, windowKind)) {
        return true;
    }
    if (askHook(gAppPanelHooks.popupMenuClick, false, x, y, windowKind)) {
        uiHost().releasePointerCapture();
        endFrameDrag();
        return true;
    }
    if (windowKind != 3) {
        return false;
    }
    // A press that closes an open menu also forgets the hovered scale label and then goes on to
    // the tests below. Pressing a label while its menu is open therefore closes the menu and does
    // not open it again.
    if (askHook(gAppPanelHooks.closePopupMenu, false)) {
        gFrameHover.scaleItem = -1;
    } else if (gFrameHover.scaleItem.load() >= 0) {
        callHook(gAppFrameHooks.buildContextMenu, 17, x - 18, y + 31);
        return true;
    }
    // A left press on a marker is used up here as well, although only the right one opens a menu.
    if (gFrameHover.markerItem.load() >= 0) {
        if (right) {
            callHook(gAppFrameHooks.buildContextMenu, 16, x - 18, y);
        }
        return true;
    }
    if (right && gFrameHover.ruler.load()) {
        const float time = gFrameHover.pointerTime.load();
        const float snapped = gAppFrameHooks.snapTimeToGrid != nullptr ? gAppFrameHooks.snapTimeToGrid(time) : time;
        // The selection shrinks to a single moment before the menu is built, so the menu's
        // commands find the clicked time there, snapped to the grid if a hook does that.
        if (gCurrentSelection != nullptr) {
            gCurrentSelection->startTime = snapped;
            gCurrentSelection->endTime = snapped;
        }
        callHook(gAppFrameHooks.buildContextMenu, 15, x, y);
        return true;
    }
    if (askHook(gAppPanelHooks.sidePanelsMouse, false, x, y, doubleClick, right, false)) {
        if (gInteractionState == kDragPanelItem) {
            callHook(gAppViewHooks.armDrag, x, y, 0x201);   // the pointer moves a panel item from here
        }
        return true;
    }
    // Beyond this point the chrome reacts to the left button alone.
    if (right) {
        return false;
    }
    if (gFrameHover.caption.load()) {
        if (gFrameHover.buttons[kButtonClose].load()) {
            (void)requestClose();
        } else if (gFrameHover.buttons[kButtonFullScreen].load()) {
            toggleFullScreen(false);
        } else if (gFrameHover.buttons[kButtonMaximise].load()) {
            toggleMaximised(false);
        } else if (gFrameHover.buttons[kButtonMinimise].load()) {
            showWindow(kShowMinimised);
        } else if (gCompositionOff) {
            // A plain caption press moves the window only with gCompositionOff set; otherwise it
            // is used up without effect here. The buttons come first because they lie within the
            // caption.
            if (doubleClick) {
                toggleMaximised(false);
            } else {
                beginWindowDrag();
            }
        }
        return true;
    }
    for (int32_t edge = 0; edge < 4; ++edge) {
        // A double click does not start a resize and falls through to the tests below.
        if (gFrameHover.edges[edge].load() && !doubleClick) {
            beginWindowDrag();
            return true;
        }
    }
    const int32_t horizontal = gFrameHover.horizontalPart.load();
    // The scroll and zoom transitions are handled before beginScrollThumbDrag, which fixes the
    // drag's start from the scroll and zoom it finds. A transition still running would move the
    // view away from that start.
    if (horizontal == 1) {
        resetScrollTransition();
        stepZoomTransition(true);
        beginScrollThumbDrag();
        (void)startPointerDrag(2);
        return true;
    }
    if (horizontal == 2 || horizontal == 3) {
        stepScrollTransition(true);
        const RenderRect area = noteAreaRect();
        // A page is the width of the note area, and at least 1 so that a collapsed area still
        // scrolls.
        const float page = static_cast<float>(std::max(1, area.right - area.left));
        startScrollTransition(currentScrollPixels() + (horizontal == 2 ? -page : page), false, false, false);
        return true;
    }
    const int32_t vertical = gFrameHover.verticalPart.load();
    if (vertical == 1) {
        (void)startPointerDrag(15);
        return true;
    }
    if (vertical == 2 || vertical == 3) {
        const RenderRect area = noteAreaRect();
        const int32_t page = std::max(1, area.bottom - area.top);
        callHook(gAppFrameHooks.scrollView, vertical == 2 ? -page : page);
        return true;
    }
    if (gFrameHover.loopStrip.load()) {
        return askHook(gAppFrameHooks.loopStripPress, false, x, y, doubleClick);
    }
    if (!hasDocument() && !hookTrue(gAppFrameHooks.learnMode)) {
        if (gFrameHover.openPrompt.load()) {
            callHook(gAppFrameHooks.showOpenFilesDialog);
            return true;
        }
        if (gFrameHover.recordPrompt.load()) {
            callHook(gAppFrameHooks.toggleRecording);
            return true;
        }
    }
    if (gFrameHover.transferItem.load() >= 0) {
        return askHook(gAppFrameHooks.transferPress, false);
    }
    // A current Zel that is not loaded yet swallows the press, so nothing below can work on it.
    // Without the hook it counts as loaded.
    if (currentZelRow() >= 0 && !askHook(gAppFrameHooks.currentZelLoaded, true)) {
        return true;
    }
    if (gFrameHover.pitchAxis.load()) {
        return false;
    }
    // Presses on the loop's handles or the ruler skip the playback refresh. All presses that get
    // here return false and so pass on to the caller.
    const bool loopHandle =
        gFrameHover.loopStart.load() || gFrameHover.loopEnd.load() || gFrameHover.loopWhole.load();
    if (!loopHandle && !gFrameHover.ruler.load()) {
        callHook(gAppFrameHooks.refreshPlaybackAfterChange, true);
    }
    return false;
}

bool isPointerInMainWindow() {
    SDL_Window* window = mainSdlWindow();
    // The null check is needed for the comparison too: SDL reports null when no window has the
    // focus, and that would equal a main window that does not exist.
    return window != nullptr && SDL_GetMouseFocus() == window;
}

// The first match wins, from menus down to the current tool. A choice with change unset tells
// choosePointerShape to leave the cursor as it is, for places where other code sets it.
PointerChoice pointerShapeFor() {
    const auto pick = [](UiCursor cursor) { return PointerChoice{true, cursor}; };
    const FrameHoverState& h = gFrameHover;
    if (hookTrue(gAppFrameHooks.menuOpenOrHovered) || hookTrue(gAppFrameHooks.popupItemHovered) || creditsOpen()) {
        return pick(UiCursor::Arrow);
    }
    const bool start = h.loopStart.load();
    const bool end = h.loopEnd.load();
    const bool whole = h.loopWhole.load();
    if ((start || end || whole) && !h.loopBand.load()) {
        return PointerChoice{false, UiCursor::Arrow};
    }
    if (whole) {
        return pick(UiCursor::SizeWE);
    }
    const int32_t row = currentZelRow();
    // The end shows the handle only while it lies after the start; with a loop of no length it
    // falls to the band's shape below. The start shows the handle in both cases.
    const bool validLoop = row >= 0 && gZelList != nullptr && gZelList[row].loopEnd > gZelList[row].loopStart;
    if (start || (end && validLoop)) {
        return pick(UiCursor::LoopHandle);
    }
    if (end || h.loopBand.load()) {
        return pick(UiCursor::LoopBand);
    }
    const int32_t panels = askHook(gAppFrameHooks.sidePanelsPointer, -1);
    // The hook answers with a number, so the range is checked before the cast; -1 means that the
    // panels have no wish.
    if (panels >= 0 && panels < kUiCursorCount) {
        return pick(static_cast<UiCursor>(panels));
    }
    // Without a document the axis does not return here and gets the arrow further down.
    if (h.pitchAxis.load() && hasDocument()) {
        return pick(UiCursor::PitchAxis);
    }
    if (h.ruler.load()) {
        return pick(UiCursor::Ruler);
    }
    if (h.menuStrip.load()) {
        return pick(UiCursor::Arrow);
    }
    const int32_t handle = askHook(gAppFrameHooks.effectHandleKind, 0);
    if (handle == 1 || handle == 2) {
        return pick(UiCursor::SizeNS);
    }
    if (handle == 3 || handle == 4) {
        return pick(UiCursor::SizeWE);
    }
    if (handle != 0) {
        return pick(UiCursor::Arrow);
    }
    const int32_t drag = appDragState();
    if (h.horizontalPart.load() != 0 || h.verticalPart.load() != 0 || drag == 12 || drag == 15 || drag == 31 ||
        drag == 32 || drag == 33 || hookTrue(gAppFrameHooks.menuBarExtraArea) || h.pitchAxis.load() ||
        h.loopStrip.load()) {
        return pick(UiCursor::Arrow);
    }
    const bool left = h.edges[kEdgeLeft].load();
    const bool right = h.edges[kEdgeRight].load();
    const bool top = h.edges[kEdgeTop].load();
    const bool bottom = h.edges[kEdgeBottom].load();
    // Corners have to come before the single edges, which would otherwise match first and show a
    // one-way arrow.
    if ((left && top) || (right && bottom)) {
        return pick(UiCursor::SizeNWSE);
    }
    if ((left && bottom) || (right && top)) {
        return pick(UiCursor::SizeNESW);
    }
    if (left || right) {
        return pick(UiCursor::SizeWE);
    }
    if (top || bottom) {
        return pick(UiCursor::SizeNS);
    }
    bool button = false;
    for (const auto& b : h.buttons) {
        button = button || b.load();
    }
    if (h.caption.load() || button) {
        return pick(UiCursor::Arrow);
    }
    // The strip is an arrow only away from its bar lines; a hovered line goes on to the sideways
    // arrow below. With no current row the tools have nothing to act on, so the arrow ends the
    // search.
    if ((h.bottomStrip.load() && h.barLine.load() < 0) || row < 0) {
        return pick(UiCursor::Arrow);
    }
    if (hookTrue(gAppFrameHooks.scriptHoldsView) && !h.bottomStrip.load() && !h.loopBand.load()) {
        const int32_t chosen = askHook(gAppFrameHooks.scriptPointer, -1);
        // A number outside the known cursors, including the hook's -1, falls back to the general
        // script pointer.
        return pick(chosen >= 0 && chosen < kUiCursorCount ? static_cast<UiCursor>(chosen) : UiCursor::ScriptPointer);
    }
    if (hookTrue(gAppFrameHooks.pendingCommand)) {
        return pick(UiCursor::PendingCommand);
    }
    if (h.barLine.load() >= 0 || hookTrue(gAppFrameHooks.horizontalDragHandle)) {
        return pick(UiCursor::SizeWE);
    }
    switch (gToolMode.load()) {
        case 8: return pick(UiCursor::DrawPitch);
        case 64: return pick(UiCursor::FrequencyTool);
        case 128: return pick(UiCursor::JoinTool);
        case 256: return pick(UiCursor::SplitTool);
        case 4:
            // Over a tool's handle the cursor is left unchanged.
            return hookTrue(gAppFrameHooks.toolHandleHovered) ? PointerChoice{false, UiCursor::Arrow}
                                                                : pick(UiCursor::Arrow);
        case 1024: return pick(UiCursor::Arrow);
        default: return PointerChoice{false, UiCursor::Arrow};
    }
}

void choosePointerShape() {
    const PointerChoice choice = pointerShapeFor();
    if (choice.change) {
        uiHost().setCursor(choice.cursor);
    }
}

// From a scale of 1.5 on the second number of a pair is used: the ruler gives 578 at 1.25 and 584
// at 1.5. PendingCommand has one resource for all scales, and 0 marks a shape without a resource
// here.
int32_t pointerResource(UiCursor cursor, float scale) {
    const bool large = scale >= 1.5f;
    const auto pair = [large](int32_t small, int32_t big) { return large ? big : small; };
    switch (cursor) {
        case UiCursor::PendingCommand: return 148;
        case UiCursor::ScriptPointer: return pair(571, 583);
        case UiCursor::Ruler: return pair(578, 584);
        case UiCursor::PitchAxis: return pair(579, 585);
        case UiCursor::DrawPitch: return pair(662, 661);
        case UiCursor::FrequencyTool: return pair(664, 663);
        case UiCursor::JoinTool: return pair(668, 667);
        case UiCursor::SplitTool: return pair(666, 665);
        case UiCursor::LoopHandle: return pair(682, 681);
        case UiCursor::LoopBand: return pair(684, 683);
        default: return 0;
    }
}

// The start is fixed in pixels at the current zoom: a stored scroll of 10 seconds at 80 pixels per
// second gives 800. Without a current Zel it is worked back from the scroll on screen, with a
// divisor of at least 1.
void beginScrollThumbDrag() {
    const int32_t row = currentZelRow();
    const float seconds = row >= 0 ? zelScrollTime(row, -1) : currentScrollPixels() / std::max(1.0f, pixelsPerSecond());
    gScrollDragStart = static_cast<int32_t>(std::max(0.0f, seconds) * pixelsPerSecond());
}

// The display lock is taken first and the render cache lock inside it; code that needs both must
// keep this order or risk a deadlock. Either mutex may be null, and its lock is then skipped.
void dragScrollThumb(int32_t dx, bool documentPixels) {
    if (gDisplayMutex != nullptr) {
        gDisplayMutex->lock();
    }
    resetScrollTransition();
    const float lengthPixels = documentLength() * pixelsPerSecond();
    const int32_t trackWidth = width(gFrameLayout.horizontalTrack) - 4;
    // A thumb's offset is scaled by document length over track width. On a track 504 wide, 500
    // after the margin, a document of 5000 pixels moves by 100 for a drag of 10. An offset already
    // in document pixels is used as it is.
    const float offset = documentPixels ? static_cast<float>(dx)
                                        : std::round(static_cast<float>(dx) * lengthPixels /
                                                     static_cast<float>(std::max(1, trackWidth)));
    float position = std::min(static_cast<float>(gScrollDragStart) + offset, lengthPixels);
    // Catches negative positions as well as fractions of the first pixel, so a drag to the far
    // left ends at exactly 0.
    if (position < 1.0f) {
        position = 0.0f;
    }
    storeZelScrollTime(position);
    if (gRenderCacheMutex != nullptr) {
        gRenderCacheMutex->lock();
    }
    gScrollX = position;
    if (gRenderCacheMutex != nullptr) {
        gRenderCacheMutex->unlock();
    }
    if (gDisplayMutex != nullptr) {
        gDisplayMutex->unlock();
    }
    // Called after both locks are released, so the wake-up does not run while this thread holds
    // them.
    noteUserActivity(false);
}

// A negative end time means that there is no selection. With onlyOutside the view stays still if
// the whole selection is already shown, and scrolls if even one end is out of sight.
void scrollToSelection(bool onlyOutside) {
    const NoteGroupNode* selection = gCurrentSelection;
    if (selection == nullptr || selection->endTime < 0.0f) {
        return;
    }
    float shownStart = 0.0f;
    float shownEnd = 0.0f;
    shownTimeRange(&shownStart, &shownEnd);
    if (!onlyOutside || selection->startTime < shownStart || selection->endTime > shownEnd) {
        startScrollTransition(std::max(0.0f, selection->startTime) * pixelsPerSecond(), false, false, true);
    }
}

void onWindowActivated(bool mainWindow) {
    // Activation of any other window leaves the cursor alone.
    if (mainWindow) {
        uiHost().setCursor(UiCursor::Arrow);
    }
}
