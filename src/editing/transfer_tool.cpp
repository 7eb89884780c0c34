// The Transfer Harmonics tool: its source note, choices and painting.
#include "editing/transfer_tool.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "document/document_hooks.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/note_rebuild.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_hooks.h"
#include "document/zel_list_lock.h"
#include "document/zel_view_state.h"
#include "editing/edit_frames.h"
#include "editing/pointer_drags.h"
#include "platform/platform.h"
#include "utils/utils.h"

// Keeps a private, rebuilt copy of one note and shows its harmonics as strips stacked upward in a
// panel, where they can be chosen or painted. Entering the mode clears the state and takes the
// single selected note as source; setTransferSourceNote builds the copy, the strip scale and the
// panel edges. hoverTransferPanel then picks the strip that a press or drag works on, and painting
// writes to both the copy and the live note. The choices also steer filterTransferBody, which
// silences what is not chosen. State changes happen under CacheLock, taken after the Zel list and
// data locks where those are needed.
TransferToolState gTransferTool{};
TransferToolHooks gTransferToolHooks;

namespace {

constexpr int32_t kShiftKey = 0x10;
constexpr int32_t kControlKey = 0x11;
constexpr int32_t kAltKey = 0x12;
constexpr int32_t kMoveTool = 4;
// Without a timeToX hook, x is time * gTimeZoom * 32 - gScrollX: 2 seconds at zoom 2 with scroll
// 100 lie at 28.
constexpr float kPixelsPerSecondAtZoom1 = 32.0f;

// gRenderCacheMutex, when the program made it.
class CacheLock {
public:
    // These locks nest, as pressTransferPanel holds one while paintTransferPanel takes another, so
    // the mutex has to be recursive.
    CacheLock() {
        if (gRenderCacheMutex != nullptr) {
            gRenderCacheMutex->lock();
        }
    }
    ~CacheLock() {
        if (gRenderCacheMutex != nullptr) {
            gRenderCacheMutex->unlock();
        }
    }
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;
};

bool keyDown(int32_t key) { return uiHost().isKeyDown(key); }

// Declared early because setTransferSourceNote calls it, while its body needs transferPanelSides
// further down.
void updatePanelSides();

void releaseSourceCopy() {
    // The copy owns its body and comes from calloc, hence a separate delete and free. The pointers
    // are cleared so that a second call does nothing. sourceNote is not owned and is only
    // forgotten.
    if (gTransferTool.sourceCopy != nullptr) {
        deleteNoteBody(gTransferTool.sourceCopy->body);
        gTransferTool.sourceCopy->body = nullptr;
        std::free(gTransferTool.sourceCopy);
        gTransferTool.sourceCopy = nullptr;
    }
    gTransferTool.sourceNote = nullptr;
}

void resetState() {
    gTransferTool.hoveredMultiple = -1;
    std::memset(gTransferTool.multipleChosen, 0, sizeof gTransferTool.multipleChosen);
    // With mode 0, the next source set in mode 1 counts as a mode change and switches all choices
    // back on.
    gTransferTool.choiceMode = 0;
    std::memset(gTransferTool.harmonicEnabled, 0, sizeof gTransferTool.harmonicEnabled);
    gTransferTool.choiceAnchor = -1;
    gTransferTool.paintHarmonicIndex = 0;
    releaseSourceCopy();
}

const NoteBody* copyBody() {
    return gTransferTool.sourceCopy != nullptr ? gTransferTool.sourceCopy->body : nullptr;
}

int32_t multipleCountOf(const NoteBody* body) { return std::min<int32_t>(body->harmonicCount, kTransferMultiples); }

float framePeriodOf(const NoteRecord& note) {
    return note.body != nullptr && note.body->framePeriod > 0.0f ? note.body->framePeriod
                                                                 : note.framePeriod(-1);
}

// The single selected note of the current document, nullptr otherwise.
NoteRecord* singleSelectedNote() {
    // The index is checked against the list, so a selection that outlived its note gives nullptr.
    // The result points into the note list and holds only until that list changes.
    const NoteGroupNode* selection = gCurrentSelection;
    const int32_t t = resolveTrack(-1);
    if (selection == nullptr || selection->noteCount != 1 || t < 0 ||
        selection->noteIndices[0] >= gTracks[t].noteLists[0].count) {
        return nullptr;
    }
    return &gTracks[t].noteLists[0].notes[selection->noteIndices[0]];
}

// Gives all strips one common scale, so that their bars can be compared. For each strip it takes
// the highest sum of its layers in any frame, at least 32, and adds a fifth: peaks of 1000 and 400
// give 1200 for both. A body without strips gets 38.4, which keeps later divisions away from zero.
void computeStripScale(const NoteBody* body) {
    float largest = 0.0f;
    const int32_t n = body->frameCount();
    for (int32_t m = 0; m < multipleCountOf(body); ++m) {
        float most = 0.0f;
        if (body->harmonics[m] != nullptr) {
            for (int32_t i = 0; i < n; ++i) {
                float sum = 0.0f;
                for (int32_t k = 0; k < body->layerCounts[m]; ++k) {
                    // Amplitudes lie layer after layer with n frames each: layer 1, frame 5 of 100
                    // frames is entry 105.
                    sum += body->harmonics[m]->amplitudes[static_cast<size_t>(k) * n + i];
                }
                most = std::max(most, sum);
            }
        }
        largest = std::max(largest, std::max(most, 32.0f) * 1.2f);
    }
    if (largest == 0.0f) {
        largest = 32.0f * 1.2f;
    }
    std::fill(std::begin(gTransferTool.stripScale), std::end(gTransferTool.stripScale), largest);
}

}  // namespace

bool transferModeActive() { return gToolMode.load() == kTransferTool; }

bool transferHasSource() { return transferModeActive() && copyBody() != nullptr; }

void clearTransferToolState() {
    CacheLock lock;
    resetState();
}

void enterTransferMode() {
    {
        // The data lock comes before the cache lock here as everywhere in the tool; taking them
        // the other way round could deadlock.
        TrackDataLock data;
        CacheLock lock;
        resetState();
        gToolMode = kTransferTool;
    }
    // The mode has to be set by now, because setTransferSourceNote returns at once in any other
    // mode.
    if (NoteRecord* note = singleSelectedNote()) {
        setTransferSourceNote(note, 1);
    }
    if (gTransferToolHooks.updateViewScrollExtent != nullptr) {
        gTransferToolHooks.updateViewScrollExtent();
    }
}

void leaveTransferMode() {
    // Without this test, a late call would replace whatever other tool is active with the move
    // tool.
    if (!transferModeActive()) {
        return;
    }
    {
        TrackDataLock data;
        CacheLock lock;
        resetState();
        gToolMode = kMoveTool;
    }
    if (gTransferToolHooks.updateViewScrollExtent != nullptr) {
        gTransferToolHooks.updateViewScrollExtent();
    }
    if (gTransferToolHooks.invalidateNoteRenders != nullptr) {
        gTransferToolHooks.invalidateNoteRenders();
    }
}

void setTransferSourceNote(NoteRecord* note, uint8_t choiceMode) {
    if (!transferModeActive()) {
        return;
    }
    CacheLock lock;
    TransferToolState& s = gTransferTool;
    if (note == nullptr && s.sourceCopy == nullptr) {
        return;
    }
    if (s.sourceCopy == nullptr) {
        // The zeroed record has a null body, so the deleteNoteBody call below does not meet a
        // stray pointer on first use.
        s.sourceCopy = static_cast<NoteRecord*>(std::calloc(1, sizeof(NoteRecord)));
        if (s.sourceCopy == nullptr) {
            return;
        }
    }
    deleteNoteBody(s.sourceCopy->body);
    s.sourceCopy->body = nullptr;
    // Clearing the source keeps the empty record for the next note; with its body gone,
    // transferHasSource is false.
    if (note == nullptr) {
        s.sourceNote = nullptr;
        return;
    }
    // The record's own fields only: nothing it points to is shared.
    *s.sourceCopy = *note;
    // The copy's body is deleted with the copy, so a pointer shared with the live note would
    // destroy that note's data.
    s.sourceCopy->body = nullptr;
    s.sourceCopy->notation = nullptr;
    s.sourceCopy->audioGroup = nullptr;
    s.sourceCopy->scriptObject = nullptr;
    s.sourceCopy->undoLink = nullptr;
    // The copy gets a body computed by the rebuild, not the note's stored one. If that fails,
    // whatever was built is deleted and the tool is left without a source.
    NoteBody* sounding = nullptr;
    const int32_t t = resolveTrack(-1);
    if (note->body == nullptr || t < 0 ||
        !rebuildNoteAfterEdit(note->body, &sounding, s.sourceCopy, t, kRebuildTransfer, false, nullptr, 0.0f, 0,
                              -1.0f, -1.0f) ||
        sounding == nullptr) {
        deleteNoteBody(sounding);
        releaseSourceCopy();
        return;
    }
    s.sourceCopy->body = sounding;
    // Painting writes through this pointer, so the source must be set again or cleared when the
    // record moves or goes.
    s.sourceNote = note;
    computeStripScale(sounding);
    int32_t top = 100;
    int32_t bottom = 500;
    if (gTransferToolHooks.panelEdges != nullptr) {
        gTransferToolHooks.panelEdges(&top, &bottom);
    }
    s.panelTop = top;
    s.panelBottom = bottom;
    // The sides are worked out from the copy's times and need its body, so this follows the
    // assignments above.
    updatePanelSides();
    // Choices are reset only when the mode changes. Setting a source again in the same mode, as
    // toggleTransferHarmonic does, keeps them.
    if (choiceMode != s.choiceMode) {
        s.choiceMode = choiceMode;
        std::fill(std::begin(s.multipleChosen), std::end(s.multipleChosen), uint8_t{1});
        s.choiceAnchor = -1;
        std::fill(std::begin(s.harmonicEnabled), std::end(s.harmonicEnabled), uint8_t{1});
    }
}

// A panel from 100 to 500 with 8 strips gives 50 pixels each; without a source the result is 0,
// which callers test before dividing or which leaves them nothing to show.
float transferStripHeight() {
    const NoteBody* body = copyBody();
    const int32_t count = body != nullptr ? multipleCountOf(body) : 0;
    return count > 0 ? static_cast<float>(gTransferTool.panelBottom - gTransferTool.panelTop) / count : 0.0f;
}

// Strip 0 is the lowest. With the bottom at 500, strips of 50 pixels and a scale of 1200, value
// 600 in strip 2 reaches 25 + 100 + 1.5 pixels up, cut to 126, so its top is at 374.
int32_t transferBarTop(int32_t multiple, float value) {
    const float A = transferStripHeight();
    return gTransferTool.panelBottom -
           static_cast<int32_t>(value * A / gTransferTool.stripScale[multiple] + multiple * A + 1.5f);
}

int32_t transferFrameX(int32_t frame) {
    const NoteRecord* note = gTransferTool.sourceCopy;
    const NoteBody* body = copyBody();
    if (note == nullptr || body == nullptr) {
        return 0;
    }
    const int32_t t = resolveTrack(-1);
    const float period = framePeriodOf(*note);
    const int32_t s = period > 0.0f ? static_cast<int32_t>((note->start + 0.0005f) / period) : 0;
    // Only the distance from the body's first frame is stretched: 10 frames of 0.005 seconds at a
    // factor of 2 lie 0.1 seconds after it. firstFrame can take the sum below zero, so it is held
    // at 0 before the unsigned cast.
    const double time = frameTime(static_cast<uint32_t>(std::max(s + body->firstFrame, 0)), t) +
                        static_cast<double>(frame - body->firstFrame) * period * noteStretchFactor(*note, t);
    const double x = gTransferToolHooks.timeToX != nullptr ? gTransferToolHooks.timeToX(time)
                                                           : time * gTimeZoom * kPixelsPerSecondAtZoom1 - gScrollX;
    return static_cast<int32_t>(x + 0.5);
}

// Both sides are 0 without a source. Otherwise the left side stops at the view's edge and the
// right one at drawnRight, when that hook is set.
void transferPanelSides(int32_t* left, int32_t* right) {
    const NoteRecord* note = gTransferTool.sourceCopy;
    *left = 0;
    *right = 0;
    if (note == nullptr || note->body == nullptr) {
        return;
    }
    const auto x = [](double seconds) {
        return gTransferToolHooks.timeToX != nullptr ? gTransferToolHooks.timeToX(seconds)
                                                     : seconds * gTimeZoom * kPixelsPerSecondAtZoom1 - gScrollX;
    };
    *left = std::max(static_cast<int32_t>(x(note->start) + 0.5), 0);
    *right = static_cast<int32_t>(x(note->end) + 0.5);
    if (gTransferToolHooks.drawnRight != nullptr) {
        *right = std::min(*right, gTransferToolHooks.drawnRight());
    }
}

namespace {

// The sides follow the note: brought up to date before the pointer is read.
void updatePanelSides() { transferPanelSides(&gTransferTool.panelLeft, &gTransferTool.panelRight); }

}  // namespace

bool hoverTransferPanel(int32_t x, int32_t y) {
    (void)x;
    CacheLock lock;
    updatePanelSides();
    const NoteBody* body = copyBody();
    if (body == nullptr || gTransferTool.choiceMode != 1) {
        return false;
    }
    const float A = transferStripHeight();
    // Counted upward from the bottom: with the bottom at 500 and 50-pixel strips, y 374 is 126
    // pixels up and falls in strip 2.
    const int32_t m = A > 0.0f ? static_cast<int32_t>((gTransferTool.panelBottom - y) / A) : -1;
    gTransferTool.hoveredMultiple = m >= 0 && m < multipleCountOf(body) ? m : -1;
    // True means that the panel is in use, even when no strip was hit and hoveredMultiple is -1.
    return true;
}

bool pressTransferPanel(int32_t x, int32_t y) {
    // All three locks are taken again inside paintTransferPanel; holding them from here keeps the
    // hovered strip unchanged between the test and its use.
    ZelListLock zelList;   // the press saves an undo point (see paintTransferPanel)
    TrackDataLock data;
    CacheLock lock;
    if (gTransferTool.hoveredMultiple >= 0) {
        paintTransferPanel(x, y, false);
    }
    return true;
}

void paintTransferPanel(int32_t x, int32_t y, bool dragStep) {
    // A press saves an undo point, which writes the Zel list: its lock first.
    std::optional<ZelListLock> zelList;
    if (!dragStep) {
        zelList.emplace();
    }
    TrackDataLock data;
    CacheLock lock;
    TransferToolState& s = gTransferTool;
    const NoteBody* copy = copyBody();
    // The strip comes from the last hover and not from y, so a pointer above its strip still sets
    // values in that strip.
    const int32_t h = s.hoveredMultiple;
    updatePanelSides();
    if (copy == nullptr || s.choiceMode != 1 || h < 0 || h >= multipleCountOf(copy)) {
        return;
    }
    // A press chooses strips unless Alt is held; with Alt it paints, and drag steps paint whatever
    // the keys. Alone it chooses just h, with Ctrl it adds h.
    if (!dragStep && !keyDown(kAltKey)) {
        const bool ctrl = keyDown(kControlKey);
        const bool shift = keyDown(kShiftKey);
        if (!ctrl && !shift) {
            std::fill(std::begin(s.multipleChosen), std::end(s.multipleChosen), uint8_t{0});
            s.multipleChosen[h] = 1;
            s.choiceAnchor = h;
        } else if (ctrl && !shift) {
            s.multipleChosen[h] = 1;
            s.choiceAnchor = h;
        } else if (shift && !ctrl) {
            if (s.choiceAnchor >= 0) {
                // Shift adds the strips from the anchor to h in either direction: anchor 5 and h 2
                // add 4, 3 and 2. Without an anchor it only sets one.
                const int32_t step = h >= s.choiceAnchor ? 1 : -1;
                for (int32_t m = s.choiceAnchor + step; m != h + step; m += step) {
                    s.multipleChosen[m] = 1;
                }
            }
            s.choiceAnchor = h;
        } else {
            std::fill(std::begin(s.multipleChosen), std::end(s.multipleChosen), uint8_t{0});
            // Ctrl and Shift together choose h and its multiples. Strips count from 0, so h 1
            // stands for the second and chooses 1, 3, 5 and so on.
            for (int32_t m = h; m < kTransferMultiples; m += h + 1) {
                s.multipleChosen[m] = 1;
            }
            s.choiceAnchor = h;
        }
        // Choosing neither saves an undo point nor starts a drag.
        return;
    }
    // Painting: the pointer's height over strip h, scaled to the strip.
    const float A = transferStripHeight();
    const float above = static_cast<float>(
        std::max(s.panelBottom - static_cast<int32_t>(h * A + 0.5f) - y, 0));
    // The reverse of transferBarTop: 25 pixels up a 50-pixel strip with scale 1200 give 600. The
    // cap is applied before the cast and keeps the value within what the amplitudes are given
    // below.
    const int32_t v = static_cast<int32_t>(std::min(above / A * s.stripScale[h], 32767.0f) + 0.5f);
    const NoteRecord& note = *s.sourceCopy;
    const int32_t t = resolveTrack(-1);
    const float period = framePeriodOf(note);
    const float stretch = noteStretchFactor(note, t);
    const double perFrame = static_cast<double>(gTimeZoom) * kPixelsPerSecondAtZoom1 * stretch * period;
    int32_t k = copy->firstFrame + (perFrame > 0.0 ? static_cast<int32_t>((x - s.panelLeft) / perFrame) : 0);
    // endFrame is one past the last frame, so a pointer beyond either side paints the nearest
    // frame of the body.
    k = std::clamp(k, copy->firstFrame, copy->endFrame - 1);
    int32_t from = k;
    int32_t previous = v;
    // A press saves the first selected note before any amplitude changes. Drag steps save nothing,
    // so a whole stroke is undone as one.
    if (!dragStep) {
        const NoteGroupNode* selection = gCurrentSelection;
        if (selection != nullptr && selection->noteCount > 0 && t >= 0) {
            NoteIndexSet set{};
            if (initWithOneNote(&set, t, selection->noteIndices[0])) {
                (void)saveUndoPoint(&set, false, t, false, false);
            }
        }
    } else {
        // The last frame is clamped again because the source may have another frame range by now.
        from = std::clamp(s.lastPaintFrame, copy->firstFrame, copy->endFrame - 1);
        previous = s.lastPaintValue;
    }
    // The copy is what the panel shows and the live note is what the edit must reach, so both get
    // the same values.
    NoteBody* bodies[2] = {s.sourceCopy->body, s.sourceNote != nullptr ? s.sourceNote->body : nullptr};
    const int32_t step = k >= from ? 1 : -1;
    for (int32_t i = from; i != k + step; i += step) {
        // A fast drag skips frames, which are filled along a straight line: from frame 10 at 100
        // to frame 14 at 500, frame 12 gets 300. A single frame takes v directly, as the division
        // would be by zero.
        const int32_t value =
            from == k ? v
                      : static_cast<int32_t>((static_cast<double>(std::abs(k - i)) * previous +
                                              static_cast<double>(std::abs(i - from)) * v) /
                                                 std::abs(k - from) +
                                             0.5);
        for (NoteBody* body : bodies) {
            // The live body can differ from the rebuilt copy in layers and frame range, so each is
            // checked by itself.
            if (body == nullptr || h >= body->harmonicCount || body->harmonics[h] == nullptr ||
                s.paintHarmonicIndex >= body->layerCounts[h] || i < body->firstFrame || i >= body->endFrame) {
                continue;
            }
            body->harmonics[h]->amplitudes[static_cast<size_t>(s.paintHarmonicIndex) * body->frameCount() +
                                           (i - body->firstFrame)] =
                static_cast<uint16_t>(std::clamp(value, 0, 32767));
        }
    }
    s.lastPaintFrame = k;
    s.lastPaintValue = static_cast<uint16_t>(v);
    // The drag starts once the first point is stored, since the next step draws its line from
    // there.
    if (!dragStep) {
        beginPointerDrag(10);
    }
}

void toggleTransferHarmonic(uint8_t index) {
    if (gTransferTool.choiceMode != 1 || index >= kTransferLayerIndexes) {
        return;
    }
    {
        CacheLock lock;
        // Switching a harmonic on also makes it the one that painting changes; switching it off
        // leaves the painted one as it is.
        if (gTransferTool.harmonicEnabled[index] != 0) {
            gTransferTool.harmonicEnabled[index] = 0;
        } else {
            gTransferTool.harmonicEnabled[index] = 1;
            gTransferTool.paintHarmonicIndex = index;
        }
    }
    // The copy is rebuilt with the new choice after the block has released the cache lock, which
    // setTransferSourceNote takes itself.
    if (NoteRecord* note = singleSelectedNote()) {
        setTransferSourceNote(note, 1);
    }
    if (gTransferToolHooks.playSelection != nullptr) {
        gTransferToolHooks.playSelection();
    }
}

void filterTransferBody(NoteBody* body, int32_t skip) {
    if (body == nullptr || gTransferTool.choiceMode != 1 || skip != 0) {
        return;
    }
    const int32_t n = body->frameCount();
    for (int32_t m = 0; m < std::min<int32_t>(body->harmonicCount, kTransferMultiples); ++m) {
        if (body->harmonics[m] == nullptr) {
            continue;
        }
        for (int32_t k = 0; k < body->layerCounts[m]; ++k) {
            // A layer survives only if both its strip and its index are chosen: with strip 2 and
            // index 0 alone, only layer 0 of strip 2 remains. Harmonics beyond kTransferMultiples
            // have no strip and are left alone.
            if (gTransferTool.multipleChosen[m] != 0 && gTransferTool.harmonicEnabled[k] != 0) {
                continue;
            }
            std::fill_n(body->harmonics[m]->amplitudes + static_cast<size_t>(k) * n, n, uint16_t{0});
        }
    }
}

void installTransferToolHooks() {
    gDocumentEditingHooks.transferModeActive = transferModeActive;
    // The hook hands over a const note, but painting later writes to it, hence the cast.
    gDocumentEditingHooks.setTransferSourceNote = [](const NoteRecord* note) {
        setTransferSourceNote(const_cast<NoteRecord*>(note), 1);
    };
    gZelEditingHooks.transferHasSource = transferHasSource;
    gZelEditingHooks.setTransferSourceNote = [](const NoteRecord* note) {
        // The mode given with a null note has no effect, because setTransferSourceNote returns
        // before reading it.
        setTransferSourceNote(const_cast<NoteRecord*>(note), note != nullptr ? 1 : 0);
    };
    gNoteEffectHooks.transferModeActive = transferModeActive;
    // The rebuild passes its purpose as the skip flag: the tool's copy is
    // shown whole, unchosen harmonics dimmed rather than silenced.
    gNoteEffectHooks.applyHarmonicTransfer = [](NoteBody* body) { filterTransferBody(body, kRebuildTransfer); };
}

void resetTransferTool() {
    {
        CacheLock lock;
        resetState();
        // Panel edges and the last painted point are not part of resetState, so they are cleared
        // here to bring back the starting values.
        gTransferTool.panelLeft = gTransferTool.panelTop = gTransferTool.panelRight = gTransferTool.panelBottom = 0;
        gTransferTool.lastPaintFrame = 0;
        gTransferTool.lastPaintValue = 0;
    }
    gTransferToolHooks = TransferToolHooks{};
}
