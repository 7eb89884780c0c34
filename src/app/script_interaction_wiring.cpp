// The running scripts wired into the shell: the window procedures' events go
// to the scripts' bindings and shortcuts, the main loop pumps the Tk root and
// keeps the script windows above, the layout re-anchors them, and the held
// back messages replay into the window procedures.
#include "app/script_interaction_wiring.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "document/track_store.h"
#include "document/zel_hooks.h"
#include "editing/editing_hooks.h"
#include "render/frame.h"
#include "render/render.h"
#include "scripteditor/scripteditor.h"
#include "ui/menu.h"
#include "ui/panels.h"
#include "ui/popup_menu.h"
#include "ui/script_menus.h"
#include "ui/zelscripts_menu.h"
#include "view/editor_input.h"

// SDL's window-manager header brings Xlib, whose macros go last.
#include <SDL.h>
#include <SDL_syswm.h>

namespace {

unsigned long mainX11Window() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    SDL_Window* window = mainSdlWindow();
    if (window != nullptr && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        return static_cast<unsigned long>(info.info.x11.window);
    }
    return 0;
}

void windowOrigin(int32_t* x, int32_t* y) {
    int left = 0;
    int top = 0;
    if (SDL_Window* window = mainSdlWindow()) {
        SDL_GetWindowPosition(window, &left, &top);
    }
    *x = left;
    *y = top;
}

ScriptRect onScreen(const RenderRect& r) {
    int32_t x = 0;
    int32_t y = 0;
    windowOrigin(&x, &y);
    return ScriptRect{r.left + x, r.top + y, r.right + x, r.bottom + y};
}

// The note area right of the pitch axis, in device pixels on the screen.
ScriptRect noteArea() {
    RenderRect r = gFrameLayout.editorView;
    r.left = std::max(r.left, gPitchAxisRect.right);
    const auto scaled = [](int32_t v, float s) { return static_cast<int32_t>(std::lround(static_cast<float>(v) * s)); };
    return onScreen(RenderRect{scaled(r.left, gDisplayScaleX), scaled(r.top, gDisplayScaleY),
                               scaled(r.right, gDisplayScaleX), scaled(r.bottom, gDisplayScaleY)});
}

ScriptRect mainWindowOnScreen() {
    int32_t x = 0;
    int32_t y = 0;
    windowOrigin(&x, &y);
    int w = 0;
    int h = 0;
    if (SDL_Window* window = mainSdlWindow()) {
        SDL_GetWindowSize(window, &w, &h);
    }
    return ScriptRect{x, y, x + w, y + h};
}

// The band starts below the menu bar, across the note area.
ScriptRect toolbarBand() {
    RenderRect strip{};
    menuStripRect(&strip, true);
    const ScriptRect area = noteArea();
    return ScriptRect{area.left, onScreen(strip).top, area.right, mainWindowOnScreen().bottom};
}

// The download (1002) and forum (1003) pages come from the settings; an
// address that is not http(s) counts as unset.
const char16_t* scriptPageAddress(int32_t command) {
    static std::u16string pages[2];
    if (command != kZelScriptsDownloads && command != kZelScriptsForum) {
        return nullptr;
    }
    std::u16string& page = pages[command - kZelScriptsDownloads];
    SettingsSection section = openSettingsSection(u"Global settings", true);
    const char16_t* value = section != 0 ? readSettingString(section, command == kZelScriptsDownloads
                                                                          ? u"ZelScript download address"
                                                                          : u"ZelScript forum address",
                                                             nullptr)
                                         : nullptr;
    page = value != nullptr ? value : u"";
    if (page.rfind(u"https://", 0) != 0 && page.rfind(u"http://", 0) != 0) {
        page.clear();
    }
    return page.empty() ? nullptr : page.c_str();
}

// The listed scripts for the menu bar's ZelScripts menu.
void listMenuScripts(std::vector<ZelScriptsMenuRow>* rows) {
    for (const ScriptRecord* record = gScriptList.first; record != nullptr; record = record->next) {
        if (!isScriptListed(record)) {
            continue;
        }
        ZelScriptsMenuRow row;
        row.text = record->name;
        row.command = kZelScriptsMenuScriptBase + static_cast<int32_t>(record->id);
        char16_t shortcut[kMenuShortcutLength];
        if (scriptShortcutText(row.command, shortcut, std::size(shortcut))) {
            row.shortcut = shortcut;
        }
        rows->push_back(std::move(row));
    }
}

// The toolbar band takes the strip below the menu bar: a new height lays the
// window out again, which moves the note area down (or up) by it.
void setToolbarStrip(int32_t bandHeight) {
    static int32_t shown = 0;
    if (bandHeight == shown) {
        return;
    }
    shown = bandHeight;
    gDrawOnMainThread = true;
    markBackgroundDirty();
    requestFrame();
}

// The scripts' toolbar menus that changed go to the menu bar (applied by its
// idle job); a stopped script's menu, or an empty one, is taken away.
void postChangedToolbarMenus() {
    for (ScriptRecord* record = gScriptList.first; record != nullptr; record = record->next) {
        ScriptToolbarMenu& menu = record->toolbarMenu;
        if (menu.changed == 0) {
            continue;
        }
        menu.changed = 0;
        if (record->state != kScriptRunning || menu.items == nullptr || menu.itemCount == 0) {
            removeScriptMenu(record->id);
            continue;
        }
        ScriptMenuDefinition definition;
        definition.scriptId = record->id;
        definition.scriptName = record->name;
        definition.selectionMode = menu.type == kToolbarMenuSelectMode;
        for (uint16_t i = 0; i < menu.itemCount; ++i) {
            const ToolbarMenuItem& item = menu.items[i];
            definition.items.push_back(ScriptMenuItemDefinition{item.id - kToolbarMenuIdBase, item.text,
                                                                item.imageFile, item.shortcut, item.helpText});
            // select_toolbar_menu_item's choice survives the menu's new post.
            if (menu.selected >= 0 && item.id == menu.selected && definition.selectedItem < 0) {
                definition.selectedItem = i;
            }
        }
        postScriptMenu(definition);
    }
}

// A toolbar item's icon on the device of render context 3 (the main window), 0 or 2.
bool loadMenuIcon(const char16_t* path, int32_t context, void** texture) {
    SDL_Texture* made = nullptr;
    runOnRenderThread([&] {
        const RenderContext* target = renderContextByIndex(context);
        SDL_Renderer* device = target != nullptr && target->device != nullptr ? target->device : nullptr;
        if (device == nullptr && context == kMainRenderContext) {
            device = gRenderDevice;
        }
        if (device != nullptr && !createTextureFromFile(path, &made, device)) {
            made = nullptr;
        }
    });
    *texture = made;
    return made != nullptr;
}

void releaseMenuIcon(void* texture) {
    runOnRenderThread([texture] { SDL_DestroyTexture(static_cast<SDL_Texture*>(texture)); });
}

void pointerInView(int32_t* note, double* time, double* pitch) {
    *note = gHoverNote;
    *time = static_cast<double>(gFrameHover.pointerTime.load());
    *pitch = static_cast<double>(gFrameHover.pointerPitch.load());
}

}  // namespace

void installScriptInteractionWiring() {
    installScriptInteraction();
    installTkWindowBackend(mainX11Window);
    gScriptWindowBackend.dockingArea = noteArea;
    gScriptWindowBackend.mainWindowRect = mainWindowOnScreen;
    gScriptWindowBackend.bandRect = toolbarBand;
    gScriptWindowBackend.scaleX = [] { return gDisplayScaleX; };
    gScriptWindowBackend.scaleY = [] { return gDisplayScaleY; };
    gScriptWindowBackend.setViewTopMargin = setToolbarStrip;
    gRenderFrameHooks.menuStripHeight = scriptToolbarBandHeight;

    gScriptShellHooks.pointerInView = pointerInView;
    gScriptShellHooks.cancelPointerDrag = [] { (void)cancelDragCapture(); };
    gScriptShellHooks.closeMenus = [] { (void)askHook(gAppPanelHooks.closeMenus, false, false); };
    gScriptShellHooks.noteUserActivity = [] { noteUserActivity(false); };
    gScriptShellHooks.runEditCommand = [](int32_t code, int32_t) {
        (void)askHook(gAppViewHooks.dispatchKeyCommand, false, code);
    };
    gScriptShellHooks.mainWindowMessage = [](const DeferredWindowMessage& message) {
        replayMainWindowMessage(message.message, static_cast<int64_t>(message.wParam), message.lParam);
    };
    gScriptShellHooks.currentModifiers = [] { return modifierKeyState(); };
    // Files a script queued with zel_file are zelled when its call closes.
    gScriptShellHooks.startZelling = [] {
        if (gAppSeparationHooks.startZelling != nullptr) {
            gAppSeparationHooks.startZelling();
        }
    };

    gAppScriptingHooks.scriptRunning = [] { return gScriptCall.depth > 0; };
    gAppScriptingHooks.deferScriptEvent = [](uint32_t message, int64_t wParam, int64_t lParam) {
        return deferWindowMessage(0, message, static_cast<uint64_t>(wParam), lParam);
    };
    gAppScriptingHooks.dispatchKeyToScripts = dispatchKeyToScripts;
    gAppScriptingHooks.dispatchMouseToScripts = [](bool press, int32_t button, bool doubleClick, int32_t modifiers) {
        return dispatchMouseToScripts(press, button, doubleClick ? 1 : 0, modifiers);
    };
    gAppScriptingHooks.runScriptTimerBindings = dispatchTimersToScripts;
    gAppScriptingHooks.runScriptMouseMoveBindings = dispatchMotionToScripts;
    gAppScriptingHooks.handleScriptShortcut = [](int32_t key, int32_t modifiers, bool press) {
        if (press && handleScriptEditorMainWindowKey(static_cast<uint32_t>(key), static_cast<uint32_t>(modifiers))) {
            return true;
        }
        return press && handleScriptShortcut(static_cast<uint32_t>(key), static_cast<uint32_t>(modifiers), true,
                                             nullptr) != nullptr;
    };
    gAppScriptingHooks.updateTkRoot = pumpTkEvents;
    gAppScriptingHooks.deferScriptRestarts = deferScriptRestarts;
    gAppScriptingHooks.runDeferredScriptRestarts = runDeferredScriptRestarts;
    gAppScriptingHooks.scriptsNeedTimer = scriptsNeedTimer;
    gAppScriptingHooks.scriptEditorShown = scriptEditorShown;
    gAppScriptingHooks.closeScriptEditor = closeScriptEditor;
    gAppScriptingHooks.keepScriptWindowsAbove = [](bool onlyRaise) { keepScriptWindowsOnTop(onlyRaise); };
    // Every layout of the window also lays the toolbar band out again (the
    // menus' idle job), so the strip follows the toolbars shown.
    gAppScriptingHooks.reanchorScriptWindows = [] {
        placeAllScriptWindows();
        gDockedScriptLayoutPending = true;
    };
    gScriptMenuHooks.layoutDockedScriptWindows = layoutToolbarWindows;

    // The scripts' toolbar menus in the menu bar; a chosen item (or its
    // shortcut) goes back to the script's callback.
    gScriptShellHooks.requestMenuBarRebuild = postChangedToolbarMenus;
    gScriptMenuHooks.callToolbarMenuCallback = [](uint32_t scriptId, int32_t selection) {
        const ScriptRecord* record = findScriptById(static_cast<int32_t>(scriptId));
        if (record != nullptr && record->state == kScriptRunning && record->toolbarMenu.callback != nullptr) {
            callScriptCallback(static_cast<int32_t>(scriptId), record->toolbarMenu.callback,
                               static_cast<uint32_t>(selection));
        }
    };
    gScriptMenuHooks.showScriptWindows = [](uint32_t scriptId, bool show) {
        if (const ScriptRecord* record = findScriptById(static_cast<int32_t>(scriptId))) {
            showScriptWindows(record->name, show);
        }
    };
    gScriptMenuHooks.restackWindows = [] { keepScriptWindowsOnTop(false); };
    gAppScriptingHooks.restackWindows = [](bool scriptWindows) {
        if (scriptWindows) {
            keepScriptWindowsOnTop(false);
        }
    };
    gZelScriptingHooks.dispatchUndoToScripts = dispatchUndoToScripts;

    // The tools: the Harmonic Editor after edits (its pending refresh on the
    // 10 ms tick), the Sound Palette when Zels or cuts go.
    gAppScriptingHooks.runScriptTimerBindings = [] {
        dispatchTimersToScripts();
        harmonicEditorTimerTick();
    };
    gZelScriptingHooks.refreshHarmonicEditor = [] { (void)refreshHarmonicEditor(); };
    gEditingHooks.refreshHarmonicEditor = [] { (void)refreshHarmonicEditor(); };
    gMenuHooks.refreshHarmonicEditor = [] { (void)refreshHarmonicEditor(); };
    gZelScriptingHooks.validateSoundPaletteSelection = [] { (void)validateSoundPaletteSelection(); };

    // Packages: the shipped ones at start, the ones the user opens.
    gScriptEditorHooks.importScriptPackage = [](const char16_t* path, bool quiet) {
        (void)importScriptPackage(path, quiet);
    };
    gAppScriptingHooks.importScriptPackage = [](const char16_t* path) { return importScriptPackage(path, false); };
    gScriptEditorHooks.openWithDesktop = [](const char16_t* target) { (void)shellOpen(target); };

    // The menus' script commands: the Sonoforge toolbar follows its mode,
    // the tempo commands start Change Tempo afresh.
    gMenuHooks.showScriptWindows = showScriptWindows;
    gMenuHooks.runChangeTempoScript = runChangeTempoScript;
    gScriptWindowHooks.sonoforgeModeOn = [] { return gSonoforgeShown.load() != 0; };

    // The menu bar's ZelScripts menu.
    gScriptEditorHooks.scriptWebAddress = scriptPageAddress;
    gScriptMenuHooks.loadIcon = loadMenuIcon;
    gScriptMenuHooks.releaseIcon = releaseMenuIcon;
    gZelScriptsMenuHooks.listScripts = listMenuScripts;
    gZelScriptsMenuHooks.runCommand = runScriptsMenuCommand;
    gZelScriptsMenuHooks.isItemRunning = isScriptMenuItemRunning;
    gZelScriptsMenuHooks.hasWebAddress = [](int32_t command) { return scriptPageAddress(command) != nullptr; };
    installScriptsPanelWiring();
}

void installScriptsPanelWiring() {
    ScriptsPanelHooks panel;
    panel.openContextMenu = [] {
        int32_t x = 0;
        int32_t y = 0;
        getMousePosition(&x, &y, nullptr);
        buildContextMenu(8, x, -y, kNoRowKey, -1);
    };
    panel.openScriptEditor = [] { (void)runScriptsMenuCommand(1004, false, 0); };
    installScriptsPanel(panel);
}
