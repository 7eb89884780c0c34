// The older multiple-document frame: its window procedure over a FrameHost
// (the windowing it needs), dispatching the frame's menu commands to the
// editing, playback and document services. Nothing in this program makes
// the frame; reloadCursors is the one member the program calls.
// Uses: view (edit commands, zoom), audio (playback, recording), document,
// editing (note splits, joins, document slots), older_frame (drops).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "utils/mem.h"

// Messages of the frame (the older frame's numbering).
enum : uint32_t {
    kFrameCreate = 0x0001,
    kFrameDestroy = 0x0002,
    kFrameSize = 0x0005,
    kFrameClose = 0x0010,
    kFrameQueryEndSession = 0x0011,
    kFrameMeasureItem = 0x002C,
    kFrameDisplayChange = 0x007E,
    kFrameNcMouseMove = 0x00A0,
    kFrameCommand = 0x0111,
    kFrameMenuSelect = 0x011F,
    kFrameMouseMove = 0x0200,
    kFrameLButtonDown = 0x0201,
    kFrameLButtonUp = 0x0202,
    kFrameLButtonDblClk = 0x0203,
    kFrameRButtonDown = 0x0204,
    kFrameRButtonUp = 0x0205,
    kFrameRButtonDblClk = 0x0206,
    kFrameDropFiles = 0x0233,
    kFrameQueryNewPalette = 0x030F,
    kFramePaletteChanged = 0x0311,
    kFrameMciNotify = 953,
    kFrameTransferDone = 0x8000,     // an acquired image: wParam its Mem block, lParam its information
    kFrameClosedAcquisition = 0x8001,
};

// The answers of FrameHost::askYesNoCancel.
constexpr int32_t kFrameAnswerYes = 6;
constexpr int32_t kFrameAnswerNo = 7;
constexpr int32_t kFrameAnswerCancel = 2;

// The size an owner-drawn menu item asks for (WM_MEASUREITEM).
struct FrameMeasureItem {
    uint32_t itemId = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The open dialog starts with the filter and folder of gShellSettings
// ("Open Filter", "Open Directory") and keeps them.
// The files chosen in the frame's open dialog: full paths; the filter index
// the user left the dialog with.
struct FrameOpenChoice {
    bool ok = false;
    int32_t filterIndex = 1;
    std::vector<std::u16string> paths;
};

// The windowing the frame stands on.
class FrameHost {
public:
    virtual ~FrameHost() = default;
    // The MDI client over the frame's whole client area; 0 when it failed.
    virtual WindowHandle createClient() = 0;
    virtual void sizeClientToFrame() = 0;
    virtual WindowHandle activeChild() = 0;
    virtual void activateChild(WindowHandle child) = 0;
    virtual void tileChildren(bool horizontal) = 0;
    virtual void cascadeChildren() = 0;
    // The child windows that have no owner.
    virtual std::vector<WindowHandle> ownerlessChildren() = 0;
    virtual void restoreChild(WindowHandle child) = 0;
    // Asks a child whether it may end (its WM_QUERYENDSESSION).
    virtual bool childAgreesToEnd(WindowHandle child) = 0;
    virtual void destroyChild(WindowHandle child) = 0;
    // Sends the close message to a window (the frame: 0).
    virtual void sendClose(WindowHandle window) = 0;
    virtual void postQuit() = 0;
    virtual bool programShown() = 0;
    virtual WindowHandle parentOf(WindowHandle window) = 0;
    virtual int32_t askYesNoCancel(int32_t textId, int32_t captionId) = 0;
    virtual bool askYesNo(int32_t textId) = 0;
    virtual void showMessage(int32_t textId) = 0;
    virtual void storePlacement() = 0;   // the frame's placement as "Main window position"
    virtual void acceptDrops(bool accept) = 0;
    // The width left to the notes in the view frame: its client width less
    // the pitch axis and the strips and panels beside the notes.
    virtual int32_t viewNoteAreaWidth() = 0;
    virtual void repaint(WindowHandle window) = 0;
    // Opens a document or web address with the desktop ("open").
    virtual void shellOpen(const std::u16string& pathOrAddress) = 0;
    virtual FrameOpenChoice chooseFiles(const std::vector<std::u16string>& filters, int32_t filterIndex,
                                        const std::u16string& folder) = 0;
    virtual void timeSignatureDialog() = 0;
    // The pointer entered (true) or left a window.
    virtual void windowHover(WindowHandle window, bool entered) = 0;
    virtual intptr_t defaultProc(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};

// What the program installs. Defaults: no save (a Yes on closing keeps the
// frame open), no open queue run, no pointers to load.
struct MdiFrameHooks {
    bool (*saveAllDocuments)() = nullptr;   // false: something stayed unsaved
    void (*processOpenQueue)() = nullptr;
    void (*loadCursors)() = nullptr;
};
extern MdiFrameHooks gMdiFrameHooks;

// One MDI child slot: the inner window and its child frame (placeholders 1,
// 2, 4 and 3 for slots one to four until they exist; handles of 10 or less
// are placeholders).
struct MdiChildSlot {
    WindowHandle inner;
    WindowHandle frame;
};
constexpr int32_t kMdiChildSlotCount = 4;
extern MdiChildSlot gMdiChildSlots[kMdiChildSlotCount];

extern WindowHandle gMdiClient;
extern WindowHandle gViewFrame;   // the editor view's child frame (slot four)
extern bool gSaveQuestionAsked;
extern WindowHandle gHoverWindow;
extern bool gMenuOpen;
extern bool gZoomFitMode;
extern bool gScanning;
extern bool gFrameSkipRelease;                  // the next button release is swallowed
extern std::u16string gRecentFiles[10];

intptr_t mdiFrameProc(FrameHost& host, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Closes the active child when it agrees; true when it went.
bool closeMdiChild(FrameHost& host);
// Zooms the active view to fit its document; false when the view is not the
// active child or nothing is open.
bool zoomActiveView(FrameHost& host);

// Sets the arrow and loads every pointer shape again (start-up, display change).
void reloadCursors();

// Frame state to its start values (tests).
void resetMdiFrame();
