// The older MDI frame's window procedure (see mdi_frame.h).

#include "legacy/mdi_frame.h"

#include <algorithm>
#include <cstdio>

#include "analysis/timbre_analysis.h"
#include "audio/audio.h"
#include "audio/audio_recording.h"
#include "audio/input_recording.h"
#include "document/frame_edits.h"
#include "document/note_cuts.h"
#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "document/zel_view_state.h"
#include "editing/document_slots.h"
#include "editing/effect_types.h"
#include "editing/note_joins.h"
#include "editing/selection_level_edits.h"
#include "legacy/older_frame.h"
#include "legacy/twain_acquisition.h"
#include "utils/exceptions.h"
#include "utils/utils.h"
#include "view/editor_input.h"
#include "view/view.h"
#include "view/window_placement.h"

// mdiFrameProc switches on the frame constants while the scan messages carry the PM_ values, so a
// mismatch has to stop the build.
static_assert(kFrameTransferDone == PM_XFERDONE && kFrameClosedAcquisition == PM_CLOSEDACQ);

MdiFrameHooks gMdiFrameHooks;
// Numbers up to kLastPlaceholder stand in for windows that do not exist yet; isRealWindow tells
// them from real handles.
MdiChildSlot gMdiChildSlots[kMdiChildSlotCount] = {{1, 1}, {2, 2}, {4, 4}, {0, 3}};
WindowHandle gMdiClient = 0;
WindowHandle gViewFrame = 3;
// Set once the save question is settled, so that a later pass through mayClose does not ask again.
// resetMdiFrame clears it.
bool gSaveQuestionAsked = false;
WindowHandle gHoverWindow = 0;
bool gMenuOpen = false;
// Set by zoomActiveView and cleared by zoomBy and setZoom, so it tells whether the last of these
// zooms was a fit to the view.
bool gZoomFitMode = false;
bool gScanning = false;
// One-shot flag: the next button release is swallowed and clears it, and a button press clears it
// as well.
bool gFrameSkipRelease = false;
// The index is the command id minus 55000, so the size must match the id range tested in
// runCommand.
std::u16string gRecentFiles[10];

namespace {

constexpr WindowHandle kLastPlaceholder = 10;
constexpr float kMaxFrameZoom = 48.0f;
WindowHandle gLastPointerWindow = 0;

// Zero counts as not real too, so this one test covers both a missing window and a placeholder.
bool isRealWindow(WindowHandle window) { return window > kLastPlaceholder; }

void trace(const char* operation, const char* text) { logHook(operation, text); }

// Puts the placeholders back in gMdiChildSlots and gFrameChildWindows together, as both describe
// the same children. The last slot differs: it takes gMainWindow, and its placeholder goes to
// gViewFrame instead of gFrameChildWindows.
void resetChildSlots() {
    static const WindowHandle kPlaceholders[kMdiChildSlotCount] = {1, 2, 4, 3};
    for (int32_t slot = 0; slot < kMdiChildSlotCount - 1; ++slot) {
        gMdiChildSlots[slot] = {kPlaceholders[slot], kPlaceholders[slot]};
        gFrameChildWindows[slot] = kPlaceholders[slot];
    }
    gMdiChildSlots[kMdiChildSlotCount - 1] = {gMainWindow, kPlaceholders[kMdiChildSlotCount - 1]};
    gViewFrame = kPlaceholders[kMdiChildSlotCount - 1];
}

// The closing rules; returns whether the frame may go.
bool mayClose(FrameHost& host) {
    // Also while a finished recording's audio is still being taken in.
    if (gRecording || isRecordingActive(true, false)) {
        host.showMessage(10334);
        return false;
    }
    // Recording and analysis refuse the close outright, before the save question, so the user is
    // not asked about a close that cannot happen.
    if (gAnalysisRunning) {
        host.showMessage(10335);
        return false;
    }
    if (host.programShown() && !gSaveQuestionAsked) {
        const int32_t answer = host.askYesNoCancel(10711, 10706);
        // Returns before the flag is set, so the next attempt to close asks again.
        if (answer == kFrameAnswerCancel) {
            return false;
        }
        if (answer == kFrameAnswerYes) {
            if (isRealWindow(gViewFrame)) {
                host.activateChild(gViewFrame);
            }
            // Saved for real; what could not be saved keeps the frame open
            // and the question due again.
            if (gMdiFrameHooks.saveAllDocuments == nullptr || !gMdiFrameHooks.saveAllDocuments()) {
                return false;
            }
        }
        // Reached after a successful save or the answer No; both settle the question for later
        // calls.
        gSaveQuestionAsked = true;
    }
    // The steps from here on have lasting effects, so they come after the last check that can
    // refuse.
    host.storePlacement();
    host.acceptDrops(false);
    gMdiClient = 0;
    return true;
}

intptr_t measureItem(FrameHost& host, uintptr_t wParam, intptr_t lParam) {
    auto* item = reinterpret_cast<FrameMeasureItem*>(lParam);
    if (item != nullptr) {
        const uint32_t id = item->itemId & 0xFFFFu;
        struct Band {
            uint32_t first;
            uint32_t width;
            uint32_t height;
        };
        // Each band covers 100 item ids with one fixed size: id 53042 falls in the second and gets
        // 23 by 58. Ids outside the bands go to the default procedure.
        for (const Band band : {Band{52000, 25, 27}, Band{53000, 23, 58}, Band{54000, 25, 35}}) {
            if (id >= band.first && id < band.first + 100) {
                item->width = band.width;
                item->height = band.height;
                return 1;
            }
        }
    }
    return host.defaultProc(kFrameMeasureItem, wParam, lParam);
}

void trackHover(FrameHost& host, WindowHandle window) {
    gLastPointerWindow = window;
    // Moving onto a direct child of the first slot's window still counts as hovering over that
    // window, so no leave and enter pair is sent.
    if (window == gHoverWindow ||
        (gHoverWindow == gMdiChildSlots[0].inner && host.parentOf(window) == gHoverWindow)) {
        return;
    }
    // The old window is told of the leave before the new one hears of the enter, and a placeholder
    // gets no leave call.
    if (isRealWindow(gHoverWindow)) {
        host.windowHover(gHoverWindow, false);
    }
    host.windowHover(window, true);
    gHoverWindow = window;
}

void openFiles(FrameHost& host) {
    if (gRecording) {
        return;
    }
    static const struct {
        int32_t stringId;
        const char16_t* pattern;
    } kFilters[] = {{199, u"*.zel; *.mp3; *.cda; *.wav; *.flac; *.ogg; *.oga; *.mid"},
                    {232, u"*.zel"},
                    {901, u"*.cda"},
                    {900, u"*.mp3"},
                    {183, u"*.wav"},
                    {903, u"*.flac"},
                    {62009, u"*.ogg"},
                    {62010, u"*.oga"},
                    {179, u"*.mid"}};
    // The dialog takes a flat list of description and pattern in turn, such as a text ending in \"
    // (*.zel)\" followed by \"*.zel\". The empty string added last marks the end.
    std::vector<std::u16string> filters;
    for (const auto& filter : kFilters) {
        const char16_t* description = resourceString(filter.stringId);
        filters.push_back(std::u16string(description != nullptr ? description : u"") + u" (" + filter.pattern +
                          u")");
        filters.emplace_back(filter.pattern);
    }
    filters.emplace_back();
    const FrameOpenChoice choice = host.chooseFiles(filters, gShellSettings.openFilter, gShellSettings.openFolder);
    if (!choice.ok || choice.paths.empty()) {
        return;
    }
    gShellSettings.openFilter = static_cast<uint8_t>(choice.filterIndex);
    const std::u16string& first = choice.paths.front();
    // Paths are split at forward slashes; a path without one stores an empty folder.
    const size_t slash = first.find_last_of(u'/');
    const std::u16string folder = slash == std::u16string::npos ? std::u16string() : first.substr(0, slash);
    // Strictly less leaves room for the terminating zero. A folder that is too long keeps the one
    // remembered before.
    if (folder.size() < static_cast<size_t>(kMaxPath)) {
        std::copy(folder.begin(), folder.end(), gShellSettings.openFolder);
        gShellSettings.openFolder[folder.size()] = 0;
    }
    for (const std::u16string& path : choice.paths) {
        // Once the queue is full the remaining chosen paths are dropped, while those already
        // queued still open.
        if (gOpenQueueCount >= kOpenQueueSize) {
            break;
        }
        (void)queueFileToOpen(path.c_str(), nullptr, -1, nullptr, -1, 0);
    }
    // Counts the paths chosen, not those queued, and is set before the hook starts working through
    // the queue.
    gOpeningSeveralFiles = choice.paths.size() > 1;
    if (gMdiFrameHooks.processOpenQueue != nullptr) {
        gMdiFrameHooks.processOpenQueue();
    }
}

void openResource(FrameHost& host, const char16_t* name) {
    char16_t path[kMaxPath];
    if (resourcePath(path, name)) {
        host.shellOpen(path);
    }
}

void zoomBy(float factor) {
    const float zoom = gTimeZoom * factor;
    // A result out of range is dropped, not clamped: at zoom 40 a step of 4/3 would give 53.3,
    // above 48, so the zoom stays at 40. Fit mode ends either way.
    if (zoom <= kMaxFrameZoom && zoom >= fitZoomForDocument()) {
        (void)setTimeZoom(zoom, true);
    }
    gZoomFitMode = false;
}

void setZoom(float zoom) {
    gZoomFitMode = false;
    (void)setTimeZoom(zoom, true);
}

// Splits the first note of the selection; further selected notes are left alone.
void splitSelectedNote(int32_t pieces) {
    const NoteGroupNode* selection = gCurrentSelection;
    if (selection == nullptr || selection->noteCount == 0) {
        return;
    }
    (void)splitNote(pieces, -1.0f, static_cast<int32_t>(selection->noteIndices[0]), true, -1, false, true, 0);
}

// A pitch effect's value on the selected notes or those of the selected
// time range, in one edit.
void applySelectionEffect(uint16_t type, float value) {
    (void)setSelectionEffectValue(type, value, kVibratoFirstParameter, false);
}

void stopFromView(FrameHost& host) {
    // Remembered before stopRecording, because the choice below depends on the state when the
    // command arrived.
    const bool wasRecording = gRecording;
    if (wasRecording) {
        (void)stopRecording(true);
    }
    if (isPlaying(false, nullptr, nullptr, nullptr)) {
        // Stopping comes before deselecting: the selection is cleared when neither recording nor
        // playback was under way, so a first stop leaves it intact and a second one clears it.
        stopPlayback(false, false);
    } else if (!wasRecording) {
        clearSelection(true, false, true);
        // Tested after clearSelection, since there may be no selection to reset.
        if (gCurrentSelection != nullptr) {
            gCurrentSelection->startTime = -1.0f;
            gCurrentSelection->endTime = -1.0f;
        }
        host.repaint(gMainWindow);
    }
}

void closeCurrentDocument(FrameHost& host) {
    if (gTrackCount > 1) {
        (void)removeDocumentSlot(gCurrentTrack, true, true, true);
    } else if (host.askYesNo(10662)) {
        // The user has just confirmed, so the save question is marked as settled before the close
        // request goes out; otherwise mayClose could ask a second time.
        gSaveQuestionAsked = true;
        host.sendClose(gViewFrame);
    }
}

// A command; true when the frame answers 0 without the default procedure.
bool runCommand(FrameHost& host, int32_t id) {
    // Taken once, before any command runs. The commands in the last switch and the edit codes
    // depend on it.
    const bool inView = isRealWindow(gViewFrame) && host.activeChild() == gViewFrame;
    // These commands work whichever child is active. Returning false does not mean failure: it
    // lets the default procedure see the message as well.
    switch (id) {
        case 40004:
        case 40005:
            host.tileChildren(id == 40004);
            return false;
        case 40006:
            // Each child is asked by itself, so one that refuses stays open while the loop goes on
            // to the others.
            for (const WindowHandle child : host.ownerlessChildren()) {
                host.restoreChild(child);
                if (host.childAgreesToEnd(child)) {
                    host.destroyChild(child);
                }
            }
            return true;
        case 40012:
            host.sendClose(0);
            return false;
        case 40014:
        case 42048:
            gScanning = false;   // the scan routine does nothing
            return true;
        case 40017:
        case 42271:
            openFiles(host);
            return false;
        case 40028:
            host.cascadeChildren();
            return false;
        case 40039:
            (void)closeMdiChild(host);
            return false;
        case 40081:
            // The dialog is held back just when the view is active during a recording.
            if (!inView || !gRecording) {
                host.timeSignatureDialog();
            }
            return false;
        case 42005: openResource(host, u"ZQW Help.pdf"); return false;
        case 42064: openResource(host, u"ZQW QuickGuide.pdf"); return false;
        case 42310: openResource(host, u"ZQW Help_D.pdf"); return false;
        case 42311: openResource(host, u"ZQW QuickGuide_D.pdf"); return false;
        case 42312: openResource(host, u"ZQW Help_F.pdf"); return false;
        case 42313: openResource(host, u"ZQW QuickGuide_F.pdf"); return false;
        case 42045:
            // A missing or empty resource string opens nothing.
            if (const char16_t* address = resourceString(11002); address != nullptr && *address != 0) {
                host.shellOpen(address);
            }
            return false;
        case 42110:
        case 42111:
            resetDisplayFlags(id == 42110 ? 16 : 32, false);
            statusTextHook(10390);
            return false;
        case 42287:
        case 42288:
            (void)setToolMode(id == 42287 ? 8 : 4, 0);
            statusTextHook(10391);
            return false;
        case 42116: splitSelectedNote(2); return false;
        case 42248: splitSelectedNote(3); return false;
        case 42264: splitSelectedNote(4); return false;
        case 42120:
            (void)startRecording(0, false);
            return false;
        case 42242:
            closeCurrentDocument(host);
            return false;
        case 42164:
            applySelectionEffect(kEffectTypeQuantizePitch, 100.0f);
            return false;
        case 42240:
            (void)removeMarkedSlots();
            return false;
        case 42246:
            (void)newDocumentSlot(gTrackCount > 0 ? gCurrentTrack + 1 : 0, false);
            return false;
        default:
            break;
    }
    // The id selects the entry directly: 55003 opens gRecentFiles[3]. An empty entry is ignored.
    if (id >= 55000 && id <= 55009) {
        const std::u16string& path = gRecentFiles[id - 55000];
        if (!path.empty()) {
            (void)queueFileToOpen(path.c_str(), nullptr, -1, nullptr, -1, 0);
            // Clears what an earlier openFiles with several paths may have left, before the queue
            // is processed.
            gOpeningSeveralFiles = false;
            if (gMdiFrameHooks.processOpenQueue != nullptr) {
                gMdiFrameHooks.processOpenQueue();
            }
        }
        return false;
    }
    // Everything below acts on the view, so with another child active the command does nothing
    // here and passes to the default procedure.
    if (!inView) {
        return false;
    }
    static const struct {
        int32_t id;
        int32_t code;
    } kEditCodes[] = {{42012, 127}, {42013, 577}, {42014, 27},  {57634, 579},
                      {57635, 600}, {57637, 598}, {57643, 602}, {57644, 601}};
    // Translates menu ids into the codes runEditCommand takes, so 57634 runs code 579. A match
    // returns at once and skips the switch below.
    for (const auto& entry : kEditCodes) {
        if (entry.id == id) {
            (void)runEditCommand(entry.code, false);
            return false;
        }
    }
    switch (id) {
        case 42028:
            // One command serves as stop and as play or pause: during a recording it ends the
            // recording and leaves playback alone.
            if (gRecording) {
                (void)stopRecording(true);
            } else {
                togglePlayback(-1.0f, -1.0f, false, nullptr);
            }
            break;
        case 42231:
            if (!gRecording) {
                (void)startPlayback(-1.0f, -1.0f, false, nullptr, false, false, false, false, false, true, 0.0f,
                                    -1);
            }
            break;
        case 42244: stopFromView(host); break;
        // The factors 0.75 and 4/3 are reciprocal, so one step out and one step in return to the
        // same zoom, rounding aside.
        case 42074: zoomBy(0.75f); break;
        case 42075: zoomBy(4.0f / 3.0f); break;
        case 42082: (void)zoomActiveView(host); break;
        case 42083: setZoom(2.0f); break;
        case 42084: setZoom(4.0f); break;
        case 42085: setZoom(8.0f); break;
        case 42139: (void)setSelectionLevelEffect(3.0f, false); break;
        case 42140: (void)setSelectionLevelEffect(-3.0f, false); break;
        case 42141: (void)setSelectionLevelEffect(10.0f, false); break;
        case 42142: (void)setSelectionLevelEffect(-10.0f, false); break;
        case 42165: applySelectionEffect(kEffectTypeFlattenPitch, 100.0f); break;
        case 42317: applySelectionEffect(kEffectTypeVibrato, 0.15f); break;
        case 42318: applySelectionEffect(kEffectTypeSlidePitch, 1.0f); break;
        case 42319: applySelectionEffect(kEffectTypeSlidePitch, -1.0f); break;
        case 42337: clearSelectionInstrument(); break;
        case 42338: (void)assignSelectionToCurrentInstrument(); break;
        case 42134:
            // The notes are cut to the range first and joined afterwards, so the join works on
            // what the cut left.
            if (gCurrentSelection != nullptr) {
                (void)cutGroupNotesToRange(gCurrentSelection, true, true, false, true, nullptr, false);
                (void)joinNotes(gCurrentSelection);
            }
            break;
        default:
            break;
    }
    return false;
}

// wParam carries the handle of the scanned image, which passes to this function along with the
// duty to free it. The answer is 0 even if freeing throws, as the MemException is caught here.
intptr_t transferDone(uintptr_t wParam, intptr_t lParam) {
    char text[128];
    trace("Event_Dispatcher", nullptr);
    std::snprintf(text, sizeof text, "PM_XFERDONE received (wparam = %d, lparam = %d) - Finish scan",
                  static_cast<int>(wParam), static_cast<int>(lParam));
    trace(nullptr, text);
    // The finish-scan step keeps nothing: the image handed over is freed.
    const auto image = static_cast<MemHandle>(wParam);
    if (image != 0) {
        try {
            (void)Mem::Free(image);
        } catch (const MemException&) {
        }
    }
    trace(nullptr, "Exiting");
    return 0;
}

}  // namespace

void reloadCursors() {
    // The arrow is set first, so there is a usable cursor while the hook loads the others, or when
    // no hook is installed.
    uiHost().setCursor(UiCursor::Arrow);
    if (gMdiFrameHooks.loadCursors != nullptr) {
        gMdiFrameHooks.loadCursors();
    }
}

bool closeMdiChild(FrameHost& host) {
    const WindowHandle child = host.activeChild();
    // The child must agree before anything is destroyed. False covers both a refusal and the lack
    // of a real active child, and nothing has changed in either case.
    if (!isRealWindow(child) || !host.childAgreesToEnd(child)) {
        return false;
    }
    host.destroyChild(child);
    destroyFrameChild(child);
    return true;
}

bool zoomActiveView(FrameHost& host) {
    if (!isRealWindow(gViewFrame) || host.activeChild() != gViewFrame) {
        return false;
    }
    const int32_t frames = trackFrameCount(gCurrentTrack);
    // An empty track has no length to fit, and the division below needs a positive frame count.
    if (frames <= 0) {
        return false;
    }
    // The zoom is the width available for 128 frames: 900 wide with 3840 frames gives 30, while
    // 1920 frames would give 60 and is cut to 48.
    float zoom = static_cast<float>(host.viewNoteAreaWidth()) * 128.0f / static_cast<float>(frames);
    // The upper limit is applied last, so it wins if fitZoomForDocument() asks for more.
    zoom = std::min(std::max(zoom, fitZoomForDocument()), kMaxFrameZoom);
    gZoomFitMode = true;
    (void)setTimeZoom(zoom, false);
    return true;
}

// The answer is either a fixed value or that of the default procedure. The meaning of wParam
// depends on the message: a window for pointer moves, a command id in the low 16 bits for commands
// and buttons.
intptr_t mdiFrameProc(FrameHost& host, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
        case kFrameCreate:
            gMdiClient = host.createClient();
            resetChildSlots();
            return 0;
        case kFrameDestroy:
            host.postQuit();
            return 0;
        case kFrameSize:
            host.sizeClientToFrame();
            return 0;
        case kFrameClose:
            // Answering 0 without the default procedure keeps the frame open, because it is the
            // default handling that destroys the window.
            if (!mayClose(host)) {
                return 0;
            }
            return host.defaultProc(message, wParam, lParam);
        case kFrameQueryEndSession:
            // Uses the same checks as a close, but here the answer itself decides: 1 lets the
            // session end and 0 objects.
            return mayClose(host) ? 1 : 0;
        case kFrameMeasureItem:
            return measureItem(host, wParam, lParam);
        case kFrameDisplayChange:
            reloadCursors();
            return 0;
        case kFrameNcMouseMove:
            gLastPointerWindow = static_cast<WindowHandle>(wParam);
            // The pointer is over the frame's own border or caption, so the hovered child is told
            // it was left. Clearing the handle makes the next move inside report an enter again.
            if (isRealWindow(gHoverWindow)) {
                host.windowHover(gHoverWindow, false);
            }
            gHoverWindow = 0;
            return 0;
        case kFrameMouseMove:
            trackHover(host, static_cast<WindowHandle>(wParam));
            return 0;
        case kFrameMenuSelect: {
            const uint32_t flags = static_cast<uint32_t>(wParam >> 16) & 0xFFFFu;
            // Windows reports a closed menu with flags 0xFFFF and a null menu handle. Either one
            // is taken as closed here.
            gMenuOpen = lParam != 0 && flags != 0xFFFFu;
            return host.defaultProc(message, wParam, lParam);
        }
        case kFrameLButtonUp:
        case kFrameRButtonUp:
            // The skipped release runs no command and does not reach the default procedure.
            if (gFrameSkipRelease) {
                gFrameSkipRelease = false;
                return 0;
            }
            [[fallthrough]];
        case kFrameLButtonDown:
        case kFrameLButtonDblClk:
        case kFrameRButtonDown:
        case kFrameRButtonDblClk:
            // Releases that are not skipped share this path with presses. The result of runCommand
            // is ignored, so unlike kFrameCommand the default procedure runs in each case.
            gFrameSkipRelease = false;
            (void)runCommand(host, static_cast<int32_t>(wParam & 0xFFFFu));
            return host.defaultProc(message, wParam, lParam);
        case kFrameCommand:
            // True means fully handled. Just the low 16 bits are the id, as the high word of a
            // command message holds the notification code.
            if (runCommand(host, static_cast<int32_t>(wParam & 0xFFFFu))) {
                return 0;
            }
            return host.defaultProc(message, wParam, lParam);
        case kFrameDropFiles:
            // Here lParam points to a vector of paths, not to a system drop handle, so whoever
            // sends this message must pass that type.
            if (handleDroppedFilesInFrame(reinterpret_cast<const std::vector<std::u16string>*>(lParam))) {
                return 0;
            }
            return host.defaultProc(message, wParam, lParam);
        case kFrameQueryNewPalette:
        case kFramePaletteChanged:
            return 0;   // a true-colour display: no palette entry to realise
        case kFrameMciNotify:
            return 1;   // the program plays through no MCI device
        case kFrameTransferDone:
            return transferDone(wParam, lParam);
        case kFrameClosedAcquisition: {
            char text[128];
            std::snprintf(text, sizeof text, "PM_CLOSEDACQ received (wparam = %d, lparam = %d)",
                          static_cast<int>(wParam), static_cast<int>(lParam));
            trace("Event_Dispatcher", text);
            // The end of the acquisition also ends the scanning state; the transfer message alone
            // does not clear it.
            gScanning = false;
            trace(nullptr, "Exiting");
            return 0;
        }
        default:
            return host.defaultProc(message, wParam, lParam);
    }
}

// Puts windows, flags and recent files back to their starting state, except that the last slot
// takes the current gMainWindow. gMdiFrameHooks is left alone, so installed hooks survive a reset.
void resetMdiFrame() {
    resetChildSlots();
    gMdiChildSlots[kMdiChildSlotCount - 1].inner = gMainWindow;
    gMdiClient = 0;
    gSaveQuestionAsked = false;
    gHoverWindow = 0;
    gLastPointerWindow = 0;
    gMenuOpen = false;
    gZoomFitMode = false;
    gScanning = false;
    gFrameSkipRelease = false;
    for (std::u16string& path : gRecentFiles) {
        path.clear();
    }
}
