// Document lanes: the band, its drawing and its press, and the view's answers
// to the document slots (pointer x, client width, the pivot's scroll).
#include "view/document_lanes.h"

#include <algorithm>
#include <atomic>

#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "editing/document_slots.h"
#include "platform/platform.h"
#include "render/frame.h"
#include "view/view.h"

namespace {

// The band takes at most this part of the note area's height.
constexpr int32_t kBandShare = 3;
// Below this height the band is not worth showing.
constexpr int32_t kMinBandHeight = 48;
// The pitch span a lane's rows show (MIDI numbers, C1 .. C8).
constexpr float kLaneLowPitch = 24.0f;
constexpr float kLaneHighPitch = 108.0f;
// Notes are looked for from this long before the view's left edge (a note
// starting earlier that still sounds there is drawn when it is this short).
constexpr float kLongestNoteLookBack = 30.0f;

constexpr uint32_t kBandColour = 0xE0101418u;
constexpr uint32_t kLaneColour = 0xE01C2230u;
constexpr uint32_t kCurrentLaneColour = 0xE02A3A5Eu;
constexpr uint32_t kRowsColour = 0x14FFFFFFu;
constexpr uint32_t kSeparatorColour = 0xFF46506Au;
constexpr uint32_t kNoteColour = 0xFFB8C8F0u;
constexpr uint32_t kCurrentNoteColour = 0xFFFFD070u;
constexpr uint32_t kNameColour = 0xFFE8ECF4u;

// What the text pass draws, taken by the fill pass while it holds the data.
struct LaneLabel {
    RenderRect box;
    char16_t name[kNameLength];
    bool current;
};
LaneLabel sLabels[kMaxTracks];
// The band's height for the pitch axis, which is laid out without the data.
std::atomic<int32_t> sBandHeight{0};
int32_t sLabelCount = 0;
// The last band drawn, drawn again (with its labels) while the main thread
// holds the list of Zels: the lanes' look-ups read the list, whose storage
// moves as Zels are added.
KeptQuads sLastBand;

int32_t totalLaneHeight() { return laneTop(gTrackCount); }

// The name of the Zel or cut that owns a slot, "" when none.
void slotName(int32_t slot, char16_t* out) {
    out[0] = 0;
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(zelIdOfTrack(slot), &row, &cut);
    if (row < 0 || row >= gZelCount) {
        return;
    }
    const char16_t* name = cut >= 0 && cut < gZelList[row].cutCount ? gZelList[row].cuts[cut].name
                                                                    : zelDisplayName(row);
    if (name == nullptr) {
        return;
    }
    int32_t i = 0;
    for (; i < kNameLength - 1 && name[i] != 0; ++i) {
        out[i] = name[i];
    }
    out[i] = 0;
}

// Moves the lanes' scroll one step towards its target (8 steps per change).
void stepLaneScroll(int32_t viewHeight) {
    if (gLaneScrollSteps > 0) {
        gViewScrollY += (gLaneScrollTarget - gViewScrollY) / gLaneScrollSteps;
        --gLaneScrollSteps;
    }
    gViewScrollY = std::clamp(gViewScrollY, 0, std::max(0, totalLaneHeight() - viewHeight));
}

float pitchRowY(float pitch, int32_t rowsTop, int32_t rowsHeight) {
    const float share = std::clamp((pitch - kLaneLowPitch) / (kLaneHighPitch - kLaneLowPitch), 0.0f, 1.0f);
    return static_cast<float>(rowsTop) + (1.0f - share) * static_cast<float>(rowsHeight - 3);
}

// The lane's notes in the band's time span, as short bars at their pitch.
void drawLaneNotes(uint32_t* count, int32_t slot, const RenderRect& band, int32_t rowsTop, int32_t rowsHeight,
                   bool current) {
    const NoteList& list = gTracks[slot].noteLists[0];
    if (list.notes == nullptr || list.count == 0) {
        return;
    }
    const float first = static_cast<float>(timeAtX(band.left));
    const float last = static_cast<float>(timeAtX(band.right));
    // The list is sorted by effective start.
    const NoteRecord* begin = list.notes;
    const NoteRecord* end = list.notes + list.count;
    const NoteRecord* note = std::lower_bound(begin, end, first - kLongestNoteLookBack,
                                              [](const NoteRecord& n, float t) { return n.effectiveStart < t; });
    const uint32_t colour = current ? kCurrentNoteColour : kNoteColour;
    for (; note != end && note->effectiveStart <= last; ++note) {
        if (note->effectiveEnd < first || note->partCount == 0 || !(note->pitch > 0.0f)) {
            continue;
        }
        const float x0 = std::max(static_cast<float>(band.left), static_cast<float>(timeToX(note->effectiveStart)));
        const float x1 = std::min(static_cast<float>(band.right), static_cast<float>(timeToX(note->effectiveEnd)));
        const float y = pitchRowY(note->pitch, rowsTop, rowsHeight);
        if (y + 3.0f <= static_cast<float>(band.top) || y >= static_cast<float>(band.bottom)) {
            continue;
        }
        if (!fillRect(count, x0, y, std::max(1.0f, x1 - x0), 3.0f, colour)) {
            return;
        }
    }
}

int32_t pointerXAnswer() {
    int32_t x = 0;
    int32_t y = 0;
    viewPointerPosition(&x, &y);
    return x;
}

int32_t clientWidthAnswer() { return gFrameLayout.client.right - gFrameLayout.client.left; }

// The slots keep the time under the pivot: every document shares the zoom,
// so the horizontal scroll stays; the view takes it and draws again.
void pivotViewAnswer(float, float scrollX, int32_t) {
    gScrollX = std::clamp(scrollX, 0.0f, static_cast<float>(std::max(gScrollXMax, 0)));
    redrawMainWindow();
}

}  // namespace

RenderRect documentLaneBand() {
    const RenderRect area = noteAreaRect();
    RenderRect band{area.left, area.bottom, area.right, area.bottom};
    int32_t lanes = 0;
    for (int32_t slot = 0; slot < gTrackCount && lanes < 2; ++slot) {
        lanes += slotHasLane(slot) ? 1 : 0;
    }
    if (lanes < 2 || area.right <= area.left) {
        return band;
    }
    const int32_t height = std::min(totalLaneHeight(), (area.bottom - area.top) / kBandShare);
    if (height >= kMinBandHeight) {
        band.top = area.bottom - height;
    }
    return band;
}

int32_t documentLaneViewHeight() {
    const RenderRect band = documentLaneBand();
    sBandHeight = band.bottom - band.top;
    return band.bottom - band.top;
}

int32_t documentLaneBandHeight() { return sBandHeight.load(); }

int32_t documentLaneAt(int32_t x, int32_t y) {
    const RenderRect band = documentLaneBand();
    if (band.bottom <= band.top || x < band.left || x >= band.right || y < band.top || y >= band.bottom) {
        return -1;
    }
    const int32_t slot = laneAtY(y - band.top + gViewScrollY);
    return slot < gTrackCount ? slot : -1;
}

namespace {

// The band from the document data and the list of Zels, both held.
void drawBand(uint32_t* count) {
    const RenderRect band = documentLaneBand();
    const int32_t view = band.bottom - band.top;
    if (sBandHeight.exchange(view) != view) {
        redrawMainWindow();
    }
    if (view <= 0) {
        return;
    }
    stepLaneScroll(view);
    (void)fillRectFromRect(count, band, kBandColour);
    const int32_t current = gCurrentTrack;
    const float left = static_cast<float>(band.left);
    const float width = static_cast<float>(band.right - band.left);
    int32_t top = band.top - gViewScrollY;
    for (int32_t slot = 0; slot < gTrackCount && top < band.bottom; ++slot) {
        const int32_t height = laneHeight(slot);
        const int32_t bottom = top + height;
        if (height > 0 && bottom > band.top) {
            const int32_t shownTop = std::max(top, band.top);
            const int32_t shownBottom = std::min(bottom, band.bottom);
            const bool isCurrent = slot == current;
            (void)fillRect(count, left, static_cast<float>(shownTop), width, static_cast<float>(shownBottom - shownTop),
                           isCurrent ? kCurrentLaneColour : kLaneColour);
            const int32_t rowsTop = top + gLaneMargin;
            const int32_t rowsHeight = height - 2 * gLaneMargin;
            const int32_t rowsShownTop = std::max(rowsTop, band.top);
            const int32_t rowsShownBottom = std::min(rowsTop + rowsHeight, band.bottom);
            if (rowsShownBottom > rowsShownTop) {
                (void)fillRect(count, left, static_cast<float>(rowsShownTop), width,
                               static_cast<float>(rowsShownBottom - rowsShownTop), kRowsColour);
            }
            drawLaneNotes(count, slot, band, rowsTop, rowsHeight, isCurrent);
            if (bottom - 1 >= band.top && bottom - 1 < band.bottom) {
                (void)fillRect(count, left, static_cast<float>(bottom - 1), width, 1.0f, kSeparatorColour);
            }
            const int32_t nameBottom = std::min(rowsTop, band.bottom);
            if (nameBottom - shownTop >= 8 && sLabelCount < kMaxTracks) {
                LaneLabel& label = sLabels[sLabelCount++];
                label.box = RenderRect{band.left + 8, shownTop, band.right - 8, nameBottom};
                slotName(slot, label.name);
                label.current = isCurrent;
            }
        }
        top = bottom;
    }
    (void)fillRect(count, left, static_cast<float>(band.top), width, 1.0f, kSeparatorColour);
}

}  // namespace

void drawDocumentLanes(uint32_t* count) {
    if (gTrackDataMutex != nullptr && !holdsTrackData()) {
        sLabelCount = 0;
        return;
    }
    if (gZelListMutex != nullptr && !gZelListMutex->tryLockFor(0)) {
        sLastBand.append(count);
        return;
    }
    sLabelCount = 0;
    const uint32_t first = *count;
    drawBand(count);
    if (gZelListMutex != nullptr) {
        gZelListMutex->unlock();
    }
    sLastBand.keep(first, *count);
}

void drawDocumentLaneNames() {
    RenderFont* font = fontByKind(0);
    for (int32_t i = 0; i < sLabelCount; ++i) {
        LaneLabel& label = sLabels[i];
        drawTextScaled(font, label.name[0] != 0 ? label.name : u"(untitled)", &label.box,
                       DT_LEFT | DT_VCENTER | DT_SINGLELINE, label.current ? kCurrentNoteColour : kNameColour);
    }
}

bool pressDocumentLane(int32_t x, int32_t y) {
    int32_t slot = -1;
    {
        // The display thread steps the lanes' scroll under the data lock.
        TrackDataLock lock;
        slot = documentLaneAt(x, y);
    }
    if (slot < 0) {
        return false;
    }
    if (slot != gCurrentTrack) {
        int32_t row = -1;
        int32_t cut = -1;
        findZelById(zelIdOfTrack(slot), &row, &cut);
        if (row >= 0) {
            activateZel(row, cut >= 0 ? cut + 1 : 0, false);
        } else {
            (void)setCurrentDocument(slot, true);
        }
        redrawMainWindow();
    }
    return true;
}

void resetDocumentLanes() {
    sBandHeight = 0;
    sLabelCount = 0;
    sLastBand.clear();
}

void installDocumentLaneHooks() {
    gDocumentSlotHooks.pointerX = pointerXAnswer;
    gDocumentSlotHooks.clientWidth = clientWidthAnswer;
    gDocumentSlotHooks.pivotView = pivotViewAnswer;
    gDocumentSlotHooks.laneViewHeight = documentLaneViewHeight;
    gRenderFrameHooks.drawDocumentLanes = drawDocumentLanes;
    gRenderFrameHooks.drawDocumentLaneNames = drawDocumentLaneNames;
    gRenderFrameHooks.pitchAxisBottomInset = documentLaneBandHeight;
}
