// The menu bar and the popup menus in the shell: the frame's and panels'
// menu hooks filled from ui, and the menus' calls upward into the shell,
// separation and the script manager.
#include "app/app_internal.h"
#include "app/file_dialogs.h"
#include "editing/note_clipboard.h"
#include "editing/note_deletion.h"
#include "scripteditor/scripteditor.h"
#include "separation/separation.h"
#include "ui/menu.h"
#include "ui/popup_menu.h"
#include "ui/script_menus.h"

// Joins the menus to the shell by filling the hook tables that each side calls through. The frame
// and panel hooks carry pointer moves, presses and releases down into the menu bar and the popup
// menus, while the menu hooks carry commands back up to files, notes, separation and scripts.
// installMenuAppHooks is the single entry point and has to run before a menu is used. The button
// hooks share one flag, gLastButtonWasRelease, which the menu bar's hook writes and the popup's
// hook reads, so the menu bar has to be asked first for each button event.
void installMenuAppHooks();

namespace {

// The shell hands the popup menu its presses and releases through one hook;
// the menu bar is always asked first and learns which it is.
bool gLastButtonWasRelease = false;

// Gives 1 while the right button is held without the left, otherwise 3. A release is answered
// before the mouse state is read, because the button that was let go is no longer in that state.
// With both buttons held the answer is 3.
int32_t buttonKindNow(bool release) {
    if (release) {
        return 3;
    }
    const uint32_t buttons = SDL_GetMouseState(nullptr, nullptr);
    return (buttons & SDL_BUTTON_LMASK) == 0 && (buttons & SDL_BUTTON_RMASK) != 0 ? 1 : 3;
}

bool menuBusy() {
    return askHook(gAppFrameHooks.isPlayingWithoutLoop, false) || askHook(gAppFrameHooks.isRecording, false);
}

}  // namespace

void installMenuAppHooks() {
    // Scripted menus: shortcuts of their items and the scripts' shortcut syntax.
    gScriptShellHooks.matchToolbarMenuShortcut = [](uint32_t key, uint32_t modifiers) {
        // A script id of 0 means that no scripted item took the shortcut, and the caller then gets
        // nullptr instead of a script.
        const uint32_t script = runScriptShortcutMenuItem(key, modifiers);
        return script != 0 ? findScriptById(static_cast<int32_t>(script)) : nullptr;
    };
    gScriptMenuHooks.parseShortcut = [](const char16_t* text, uint32_t* key, uint32_t* modifiers) {
        const ShortcutKey parsed = parseShortcutText(text);
        *key = parsed.key;
        *modifiers = parsed.modifiers;
    };
    gAppFrameHooks.menuBarHover = [](int32_t x, int32_t y) { return hoverMenuBar(x, y, menuBusy(), 3); };
    gAppFrameHooks.menuWindowHover = [](int32_t x, int32_t y, int32_t kind) {
        // Kinds other than 0 count as hovered without asking the open menus.
        return kind == 0 ? hoverOpenMenus(x, y, 0) : true;
    };
    gAppFrameHooks.popupMenuHover = [](int32_t x, int32_t y) { return popupPointerMove(x, y, 2); };
    gAppFrameHooks.clearMenuHovers = [] {
        clearMenuHovers();
        return -1;
    };
    gAppFrameHooks.menuOpenOrHovered = [] {
        // An open menu settles the answer, so the titles are searched just when none is open.
        if (isAnyMenuOpen(false)) {
            return true;
        }
        for (int32_t p = 0; p < menuCount(); ++p) {
            if (gMenus[p].titleHovered.load() != 0) {
                return true;
            }
        }
        return false;
    };
    gAppFrameHooks.popupItemHovered = [] { return isPopupMenuOpen() && gPopupHoverItem.load() >= 0; };
    // All bits set in the row argument mean that the menu belongs to no row. installMarkerWiring
    // fills this same hook with a version that passes the marker's row, so whichever of the two
    // runs last is the one in force.
    gAppFrameHooks.buildContextMenu = [](int32_t kind, int32_t x, int32_t y) {
        buildContextMenu(kind, x, y, ~uint64_t{0}, -1);
    };
    gAppPanelHooks.closeMenus = closeMenus;
    gAppPanelHooks.closePopupMenu = closePopupMenu;
    gAppPanelHooks.menuBarMouse = [](int32_t x, int32_t y, bool doubleClick, bool release, int32_t) {
        // Kept for popupMenuClick below, whose hook has no parameter that tells a press from a
        // release.
        gLastButtonWasRelease = release;
        return menuBarMouse(x, y, doubleClick, release, buttonKindNow(release));
    };
    gAppPanelHooks.popupMenuClick = [](int32_t x, int32_t y, int32_t region) {
        return popupMenuClick(x, y, gLastButtonWasRelease, region);
    };
    gAppPanelHooks.runPendingControllerCommand = runPendingTransportCommand;
    gAppPanelHooks.rightClickMenuItem = rightClickMenuItem;

    gMenuHooks.requestClose = requestClose;
    gMenuHooks.saveAllModified = saveAllModified;
    gMenuHooks.noteUserActivity = noteUserActivity;
    gMenuHooks.choosePointerShape = choosePointerShape;
    gMenuHooks.cancelPointerDrag = [] { callHook(gAppViewHooks.endDrag); };
    gMenuHooks.isPointerInMainWindow = isPointerInMainWindow;
    gMenuHooks.showTimeSignatureDialog = showTimeSignatureDialog;
    // The pointer is copied as it stands now. The frame's hook has to be filled before this
    // function runs, and a later change to it does not reach the menus; the same holds for
    // toggleRecording below.
    if (gAppFrameHooks.showOpenFilesDialog != nullptr) {
        gMenuHooks.showOpenFilesDialog = gAppFrameHooks.showOpenFilesDialog;
    }
    if (gAppFrameHooks.toggleRecording != nullptr) {
        gMenuHooks.toggleRecording = gAppFrameHooks.toggleRecording;
    }
    gMenuHooks.saveCurrentZel = [] { (void)saveCurrentZel(); };
    gMenuHooks.showSaveZelAsDialog = [] { (void)showSaveZelAsDialog(); };
    gMenuHooks.showExportDialog = [](int32_t row, bool ofCut) { (void)showExportDialog(row, ofCut); };
    gMenuHooks.clipboardKind = [] { return gClipboardKind; };
    gMenuHooks.splitSelectedNotesAt = [](float time, float end) { (void)splitSelectedNotesAt(time, end); };
    gMenuHooks.isZellingRunning = isZellingRunning;
    gMenuHooks.cancelAllZelling = cancelAllZelling;
    gMenuHooks.runScriptByName = [](const char16_t* name) { return runScriptByName(name, false, -1, false); };
    gMenuHooks.stopScriptByName = [](const char16_t* name) { return stopScriptByName(name, false); };
    gContextMenuHooks.createScript = [] { (void)runScriptsMenuCommand(1001, false, 0); };
    gContextMenuHooks.openScriptEditor = [] { (void)runScriptsMenuCommand(1004, false, 0); };
    gContextMenuHooks.openZelListDialog = [] { (void)showOpenZelListDialog(nullptr); };
}
