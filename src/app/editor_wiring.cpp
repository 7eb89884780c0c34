// The editor's pointer and key input wired into the shell: the main window's
// presses, moves, releases and keys go to the view's handlers, and the view
// reaches the shell's own elements (title bar, hover targets, menus, panels,
// pointer shape) and the scripts through its hooks.
#include "app/app_internal.h"
#include "app/scale_label.h"
#include "editing/pointer_drags.h"
#include "separation/separation.h"
#include "view/editor_input.h"
#include "view/guitar_chord_overlay.h"

namespace {

bool popupMenuShown();

bool overlaysTakePress(int32_t x, int32_t y, bool doubleClick, bool right, int32_t view) {
    // A press on a chord label belongs to the guitar-chord overlay.
    if (view == kEditorView && hitTestGuitarChords(x, y) && clickGuitarChords(doubleClick, right, false)) {
        return true;
    }
    // The ruler's scale label opens the scale menu (once any open menu had the press).
    if (view == kEditorView && !doubleClick && !popupMenuShown() && pressScaleLabel(x, y)) {
        return true;
    }
    return askHook(gAppPanelHooks.menuBarMouse, false, x, y, doubleClick, false, view) ||
           askHook(gAppPanelHooks.popupMenuClick, false, x, y, view) ||
           askHook(gAppPanelHooks.sidePanelsMouse, false, x, y, doubleClick, right, false);
}

// The window's own elements under the pointer take it from the notes; the
// ruler and the loop band above the notes leave it to the editor, which goes
// on there (the shell's hit test answers true for every point it looked at).
bool hoverTarget(int32_t x, int32_t y, int32_t view, bool popupOpen) {
    if (gDrag.dragging) {
        // The shell's hit test rests during a drag; the flags of the press stay.
        return false;
    }
    int32_t clearedMenu = -2;
    (void)clearHoverState(&clearedMenu);
    if (!updateHoverTarget(x, y, view, popupOpen)) {
        return false;
    }
    const FrameHoverState& hover = gFrameHover;
    return popupMenuShown() || hover.horizontalPart != 0 || hover.verticalPart != 0 || hover.caption ||
           hover.menuBar || hover.pitchAxis || hover.bottomStrip || hover.menuStrip || hover.openPrompt ||
           hover.recordPrompt || hover.loopStrip || hover.transferItem >= 0;
}

bool hoverTitleBar(int32_t x, int32_t y, int32_t view) {
    // The caption strip with its buttons belongs to the window, not the editor.
    return view == 3 && hitTestWindowFrame(x, y, view) && y < kFrameMetrics.captionHeight;
}

bool popupMenuShown() {
    return gRenderFrameHooks.isPopupMenuOpen != nullptr && gRenderFrameHooks.isPopupMenuOpen();
}

int32_t clientHeight() { return gMainClientRect.bottom - gMainClientRect.top; }

}  // namespace

void installEditorWiring() {
    installEditorInputHooks();

    gAppViewHooks.dispatchMouseEvent = [](int32_t region, int32_t x, int32_t y, int32_t flags) {
        (void)editMouseButton(PointerEvent{gMainWindow, x, y, static_cast<uint32_t>(flags)}, region);
    };
    gAppViewHooks.armDrag = [](int32_t x, int32_t y, uint32_t message) {
        armPlayOnRelease();
        armDrag(gMainWindow, x, y, message);
    };
    gAppViewHooks.dragMouseMove = [](int32_t x, int32_t y) {
        rememberPointer(gMainWindow, x, y);
        (void)dragMouseMove(gMainWindow, x, y);
    };
    gAppViewHooks.endDrag = [] { endDrag(); };
    gAppViewHooks.dragInProgress = [] { return gDrag.dragging; };
    gAppViewHooks.serviceEvent = &serviceDragTimerEvent;
    gAppViewHooks.finishEditorClick = &finishEditorClick;
    gAppViewHooks.playOnMouseRelease = [] { playSelectionOnRelease(true); };
    gAppViewHooks.updateHoverReadout = [](int32_t x, int32_t y, int32_t region) {
        updateHoverReadout(gMainWindow, x, y, region);
    };
    gAppViewHooks.dispatchKeyCommand = [](int32_t code) { return dispatchKeyCommand(gMainWindow, code); };
    gAppViewHooks.playOnKeyRelease = &onEditorKeyRelease;
    gAppViewHooks.zoomFrequencyAxis = [](int32_t step) { (void)zoomFrequencyAxis(step, -1.0f); };
    gAppViewHooks.scrollViewVertically = [](int32_t delta) { scrollView(delta); };
    gAppFrameHooks.scrollView = [](int32_t pixels) { scrollView(pixels); };
    gAppFrameHooks.selectionBandRunning = [] { return gRangeDragActive.load(); };
    gSeparationHooks.isDragInProgress = &isUserInteracting;

    gEditorInputHooks.overlaysTakePress = &overlaysTakePress;
    installScaleLabel();
    installNotationHandoverHooks();
    gEditorInputHooks.updateHoverTarget = &hoverTarget;
    gEditorInputHooks.hoverTitleBar = &hoverTitleBar;
    gEditorInputHooks.choosePointerShape = [] { choosePointerShape(); };
    gEditorInputHooks.clientHeight = &clientHeight;
    gEditorInputHooks.dispatchMouseToScripts = [](bool press, int32_t button, bool doubleClick, int32_t modifiers) {
        return askHook(gAppScriptingHooks.dispatchMouseToScripts, false, press, button, doubleClick, modifiers);
    };
    gEditorInputHooks.dispatchKeyToScripts = [](bool press, int32_t key, int32_t modifiers, int32_t character) {
        return askHook(gAppScriptingHooks.dispatchKeyToScripts, false, press, key, modifiers, character);
    };
    gEditorInputHooks.closeMenus = [] {
        const bool menu = askHook(gAppPanelHooks.closeMenus, false, true);
        const bool popup = askHook(gAppPanelHooks.closePopupMenu, false);
        return menu || popup;
    };
    gEditorInputHooks.isPlaying = [] { return askHook(gAppAudioHooks.isPlaying, false); };
}
