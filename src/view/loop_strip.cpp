// The loop-building strip: layout, hit test, the copy count of a drag, the
// drop that copies the dragged notes into bars of the chosen Zel, and the
// boxes it draws.
#include "view/loop_strip.h"

#include <algorithm>
#include <cmath>

#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_list.h"
#include "editing/pointer_drags.h"
#include "render/frame.h"
#include "view/note_drawing.h"
#include "view/view.h"

bool gLoopStripShown = false;
RenderRect gLoopStripRect{};
int32_t gLoopStripZelRow = -1;
int32_t gLoopCutIndex = -1;
int32_t gLoopDropBar = -1;
int32_t gLoopDropGap = -1;
bool gLoopDragOver = false;
int32_t gLoopDragEnterX = 0;
int32_t gLoopCopies = 0;
int32_t gLoopBarsPerCopy = 1;
LoopStripHooks gLoopStripHooks;

namespace {

constexpr float kPixelsPerSecond = 20.0f;
constexpr int32_t kGapPixels = 20;
constexpr int32_t kMaxCopies = 256;

struct LoopSource {
    float start = 0.0f;
    float first = 0.0f;
    float last = 0.0f;
    int32_t numerator = 4;
    int32_t denominator = 4;
    bool copied = false;
};
LoopSource gSource;

bool inside(const RenderRect& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

float barStart(const TrackRecord& t, int32_t bar) { return bar == 0 ? t.firstBarStart : t.barEnds[bar - 1]; }

float barLength(const TrackRecord& t, int32_t bar) { return t.barEnds[bar] - barStart(t, bar); }

// The x of the first box: the time in the middle of the view lies at the
// view's middle.
int32_t originX(int32_t track) {
    const int32_t width = gViewRect.right - gViewRect.left;
    const float zoom = std::max(gTimeZoom * 32.0f, 1e-3f);
    float middle = static_cast<float>(width / 2) / zoom;
    if (track == gCurrentTrack.load()) {
        middle = (gScrollX + static_cast<float>(width) / 2.0f) / zoom;
    } else if (gLoopStripZelRow >= 0 && gLoopStripZelRow < gZelCount) {
        const ZelEntry& entry = gZelList[gLoopStripZelRow];
        const float scroll = gLoopCutIndex >= 0 && gLoopCutIndex < entry.cutCount ? entry.cuts[gLoopCutIndex].scrollTime
                                                                                  : entry.scrollTime;
        middle += std::max(scroll, 0.0f);
    }
    // Pixels before the middle time: boxes and gaps up to it.
    const TrackRecord& t = gTracks[track];
    float before = 0.0f;
    for (int32_t b = 0; b < t.barCount; ++b) {
        const float end = t.barEnds[b];
        if (end >= middle) {
            before += (middle - barStart(t, b)) * kPixelsPerSecond;
            break;
        }
        before += barLength(t, b) * kPixelsPerSecond + kGapPixels;
    }
    return gViewRect.right / 2 - static_cast<int32_t>(before);
}

}  // namespace

int32_t loopStripTrack() {
    if (gLoopStripZelRow < 0 || gLoopStripZelRow >= gZelCount) {
        return -1;
    }
    const ZelEntry& entry = gZelList[gLoopStripZelRow];
    const int32_t slot = gLoopCutIndex >= 0 && gLoopCutIndex < entry.cutCount ? entry.cuts[gLoopCutIndex].slot : entry.slot;
    return slot >= 0 && slot < kMaxTracks ? slot : -1;
}

bool layoutLoopStrip() {
    const int32_t bottom = gFrameLayout.client.bottom - gAxisBottomMargin - 3;
    gLoopStripRect.left = gViewRect.left;
    gLoopStripRect.right = gViewRect.right;
    gLoopStripRect.bottom = bottom;
    gLoopStripRect.top = gLoopStripShown ? gViewRect.bottom - gAxisBottomMargin + 1 : bottom;
    return true;
}

int32_t loopStripCopiesFor(int32_t dx, int32_t barsPerCopy) {
    const int32_t e = std::max(0, (dx - 32) / 16);
    int32_t copies = kMaxCopies;
    if (e <= 6) {
        copies = e + 1;
    } else if (e <= 10) {
        copies = 2 * e - 6;
    } else if (e <= 14) {
        copies = 4 * e - 28;
    } else if (e <= 18) {
        copies = 8 * e - 88;
    } else if (e <= 22) {
        copies = 16 * e - 240;
    } else if (e <= 26) {
        copies = 32 * e - 608;
    }
    // A copy spans at least one bar.
    return std::min(copies, kMaxCopies / std::max(barsPerCopy, 1));
}

void loopStripHitTest(int32_t x, int32_t y, int32_t* bar, int32_t* gap) {
    *bar = -1;
    *gap = -1;
    const int32_t track = loopStripTrack();
    if (track < 0) {
        if (gLoopStripZelRow < 0 && gLoopDragOver) {
            *gap = 0;
        }
        return;
    }
    if (y < gLoopStripRect.top + 2) {
        return;
    }
    const TrackRecord& t = gTracks[track];
    int32_t left = originX(track);
    for (int32_t b = 0; b < t.barCount; ++b) {
        const int32_t width = static_cast<int32_t>(barLength(t, b) * kPixelsPerSecond + 0.5f);
        if (x < left) {
            *gap = b;
            return;
        }
        if (x < left + width) {
            *bar = b;
            return;
        }
        left += width + kGapPixels;
    }
    *gap = t.barCount;
}

void beginLoopDrag(float selectionStart, float firstTime, float lastTime, int32_t bars, int32_t numerator,
                   int32_t denominator) {
    if (!gLoopStripShown) {
        return;
    }
    gSource.start = selectionStart;
    gSource.first = firstTime;
    gSource.last = lastTime;
    gSource.numerator = numerator;
    gSource.denominator = denominator;
    gLoopBarsPerCopy = std::max(bars, 1);
    gSource.copied = gLoopStripHooks.copySelection != nullptr && gLoopStripHooks.copySelection();
}

bool loopDragOver(int32_t x, int32_t y) {
    if (!gLoopStripShown || (!inside(gLoopStripRect, x, y) && gLoopCopies <= 1)) {
        gLoopDragOver = false;
        gLoopCopies = 0;
        gLoopDropBar = -1;
        gLoopDropGap = -1;
        return false;
    }
    gLoopDragOver = true;
    if (gLoopDropBar < 0 && gLoopDropGap < 0) {
        loopStripHitTest(x, y, &gLoopDropBar, &gLoopDropGap);
        if (gLoopDropBar >= 0 || gLoopDropGap >= 0) {
            gLoopCopies = 1;
            gLoopDragEnterX = x;
        }
    } else if (x > gLoopDragEnterX) {
        gLoopCopies = std::max(1, loopStripCopiesFor(x - gLoopDragEnterX, gLoopBarsPerCopy));
    }
    return gLoopDropBar >= 0 || gLoopDropGap >= 0;
}

bool insertLoopBars(int32_t track, int32_t gap, int32_t h, float u) {
    if (track < 0 || track >= kMaxTracks || h <= 0 || !(u > 0.0f)) {
        return false;
    }
    TrackRecord& t = gTracks[track];
    if (gap < 0 || gap > t.barCount || t.barCount + h > kMaxBarsPerTrack) {
        return false;
    }
    const float at = t.barCount == 0 ? t.firstBarStart : barStart(t, std::min(gap, t.barCount - 1)) +
                                                             (gap == t.barCount ? barLength(t, t.barCount - 1) : 0.0f);
    const float shift = static_cast<float>(h) * u;
    NoteList& list = t.noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        NoteRecord& note = list.notes[i];
        if (note.start >= at - 0.001f) {
            note.start += shift;
            note.end += shift;
            note.baseStart += shift;
            note.baseEnd += shift;
            note.effectiveStart += shift;
            note.effectiveEnd += shift;
            note.sortedStart += shift;
            note.sortedEnd += shift;
        }
    }
    for (int32_t b = t.barCount - 1; b >= gap; --b) {
        t.barEnds[b + h] = t.barEnds[b] + shift;
        t.barValues[b + h] = t.barValues[b];
    }
    for (int32_t k = 0; k < h; ++k) {
        t.barEnds[gap + k] = at + static_cast<float>(k + 1) * u;
        t.barValues[gap + k] = 0.0;
    }
    t.barCount += h;
    return true;
}

bool dropOnLoopStrip() {
    if (!gLoopStripShown || !gLoopDragOver) {
        return false;
    }
    gInteractionState = 0;
    gLoopDragOver = false;
    // Every refusal comes before any note is touched.
    const int32_t track = loopStripTrack();
    const float span = gSource.last - gSource.first;
    const bool ready = gSource.copied && gLoopStripHooks.deleteSelectedNotes != nullptr &&
                       gLoopStripHooks.pasteClipboard != nullptr;
    if (!ready || track < 0 || (gLoopDropBar < 0 && gLoopDropGap < 0) || span <= 0.1f) {
        return false;
    }
    const int32_t copies = std::max(gLoopCopies, 1);
    const int32_t h = copies * std::max(gLoopBarsPerCopy, 1);
    TrackRecord& t = gTracks[track];
    if (gLoopDropGap >= 0 && t.barCount + h > kMaxBarsPerTrack) {
        return false;
    }
    const int32_t previous = gCurrentTrack.load();
    // The dragged notes go back where they were, under one undo point.
    (void)saveUndoPoint(nullptr, false, previous, false, false);
    gLoopStripHooks.deleteSelectedNotes();
    (void)gLoopStripHooks.pasteClipboard(previous, gSource.start, 1.0f);
    invalidateNoteRenders(-1, false);
    if (track != previous) {
        (void)saveUndoPoint(nullptr, false, track, false, false);
    }
    int32_t startBar = gLoopDropBar;
    if (gLoopDropGap >= 0) {
        float u = span / static_cast<float>(std::max(gLoopBarsPerCopy, 1));
        if (t.barCount > 0) {
            const int32_t g = gLoopDropGap;
            const float left = g > 0 ? barLength(t, g - 1) : -1.0f;
            const float right = g < t.barCount ? barLength(t, g) : -1.0f;
            u = left > 0.0f && right > 0.0f ? (left + right) / 2.0f : std::max(left, right);
        }
        if (t.barCount == 0 || t.timeSigNumerator == 0) {
            t.timeSigNumerator = static_cast<uint16_t>(gSource.numerator);
            t.timeSigDenominator = static_cast<uint16_t>(gSource.denominator);
        }
        if (!insertLoopBars(track, gLoopDropGap, h, u)) {
            return false;
        }
        startBar = gLoopDropGap;
    } else {
        while (t.barCount < startBar + h && t.barCount < kMaxBarsPerTrack && t.barCount > 0) {
            t.barEnds[t.barCount] = t.barEnds[t.barCount - 1] + barLength(t, t.barCount - 1);
            ++t.barCount;
        }
    }
    for (int32_t k = 0; k < copies; ++k) {
        const int32_t first = startBar + k * gLoopBarsPerCopy;
        const int32_t last = std::min(first + gLoopBarsPerCopy, t.barCount) - 1;
        if (first >= t.barCount || last < first) {
            break;
        }
        const float target = t.barEnds[last] - barStart(t, first);
        const float ratio = target / span;
        (void)gLoopStripHooks.pasteClipboard(track, barStart(t, first), ratio <= 0.01f ? 1.0f : ratio);
    }
    markDocumentModified(false, track);
    if (track == previous) {
        invalidateNoteRenders(-1, false);
    }
    return true;
}

uint8_t loopStripAlpha() {
    if (gRecording.load() || (gRenderFrameHooks.isAnyMenuOpen != nullptr && gRenderFrameHooks.isAnyMenuOpen()) || gRangeDragActive ||
        (gInteractionState > 1 && gInteractionState != 14 && gInteractionState != 15)) {
        return 32;
    }
    return 160;
}

void drawLoopStripContent(uint32_t* count, int32_t pass) {
    if (!gLoopStripShown || pass != 0) {
        return;
    }
    const uint32_t alpha = static_cast<uint32_t>(loopStripAlpha()) << 24;
    const int32_t track = loopStripTrack();
    if (track >= 0 || gLoopDragOver) {
        (void)fillRectFromRect(count, gLoopStripRect, (track >= 0 ? alpha : 0x80000000u) | 0x1F2877u);
    }
    if (track < 0) {
        return;
    }
    const TrackRecord& t = gTracks[track];
    int32_t left = originX(track);
    const int32_t top = gLoopStripRect.top + 2;
    const int32_t height = gLoopStripRect.bottom - gLoopStripRect.top - 4;
    for (int32_t b = 0; b < t.barCount && left < gLoopStripRect.right; ++b) {
        const int32_t width = static_cast<int32_t>(barLength(t, b) * kPixelsPerSecond + 0.5f);
        const bool filled = gLoopDropBar >= 0 && b >= gLoopDropBar && b < gLoopDropBar + gLoopCopies * gLoopBarsPerCopy;
        if (left + width > gLoopStripRect.left) {
            (void)fillRect(count, static_cast<float>(left), static_cast<float>(top), static_cast<float>(width),
                           static_cast<float>(height), (filled ? 0xC0000000u : alpha) | 0x5C63A6u);
        }
        if (gLoopDropGap == b) {
            (void)fillRect(count, static_cast<float>(left - kGapPixels / 2 - 1), static_cast<float>(top), 3.0f,
                           static_cast<float>(height), 0xFFFFFFFFu);
        }
        left += width + kGapPixels;
    }
}

void installLoopStripHooks() {
    gRenderLayoutHooks.layoutLoopStrip = layoutLoopStrip;
    gRenderFrameHooks.loopStripShown = [] { return gLoopStripShown; };
    gRenderFrameHooks.drawLoopStripContent = drawLoopStripContent;
    gPointerDragHooks.buildLoopFromDrag = dropOnLoopStrip;
}

void resetLoopStrip() {
    gLoopStripShown = false;
    gLoopStripRect = RenderRect{};
    gLoopStripZelRow = -1;
    gLoopCutIndex = -1;
    gLoopDropBar = -1;
    gLoopDropGap = -1;
    gLoopDragOver = false;
    gLoopDragEnterX = 0;
    gLoopCopies = 0;
    gLoopBarsPerCopy = 1;
    gSource = LoopSource{};
    gLoopStripHooks = LoopStripHooks{};
}
