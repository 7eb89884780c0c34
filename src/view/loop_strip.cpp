// The loop-building strip: layout, hit test, the copy count of a drag, the
// drop that copies the dragged notes into bars of the chosen Zel, and the
// boxes it draws.
#include "view/loop_strip.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "document/track_store.h"
#include "audio/audio.h"
#include "document/bars.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/undo.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "editing/note_clipboard.h"
#include "editing/note_deletion.h"
#include "editing/pointer_drags.h"
#include "render/frame.h"
#include "render/skin_images.h"
#include "view/editor_input.h"
#include "view/editor_input_internal.h"
#include "view/note_drawing.h"
#include "view/view.h"

// A drag of notes passes through here in three steps: beginLoopDragFromSelection records their
// times and takes a copy, loopDragOver fixes the target bar or gap and counts the copies, and
// dropOnLoopStrip puts the notes back and pastes the copies. The target and the count live in
// globals that the drawing also reads, so the strip shows what a drop would do. Hit test and
// drawing both place the boxes from originX with the same widths and must stay in step. Copying,
// deleting and pasting go through gLoopStripHooks, so without installLoopStripHooks a drop is
// refused.
bool gLoopStripShown = false;
RenderRect gLoopStripRect{};
// The row in gZelList the strip shows. -1 means nothing is chosen, and a drop then creates a new
// Zel.
std::atomic<int32_t> gLoopStripZelRow{-1};
// -1, or an index outside the entry's cuts, means the Zel itself rather than one of its cuts.
int32_t gLoopCutIndex = -1;
// The target is either a bar, whose contents the copies are added to, or a gap, where new bars are
// inserted. The hit test sets at most one of the two, and -1 means not this one.
std::atomic<int32_t> gLoopDropBar{-1};
std::atomic<int32_t> gLoopDropGap{-1};
std::atomic<bool> gLoopDragOver{false};
// The pointer's x when the target was fixed; the distance to the right of it sets the number of
// copies.
int32_t gLoopDragEnterX = 0;
int32_t gLoopCopies = 0;
int32_t gLoopBarsPerCopy = 1;
LoopStripHooks gLoopStripHooks;

namespace {

// The strip has its own fixed scale, independent of the editor's zoom: a bar of 2 s is 40 pixels
// wide and the next one begins 20 pixels further on.
constexpr float kPixelsPerSecond = 20.0f;
constexpr int32_t kGapPixels = 20;
constexpr int32_t kMaxCopies = 256;

// What a drag remembers about its notes until the drop. start is where the selection begins, while
// first and last are the extent of the notes themselves, so start may lie before first.
struct LoopSource {
    float start = 0.0f;
    float first = 0.0f;
    float last = 0.0f;
    int32_t numerator = 4;
    int32_t denominator = 4;
    // Without a successful copy the drop must not go ahead, since it deletes the dragged notes and
    // restores them from that copy.
    bool copied = false;
};
LoopSource gSource;

constexpr char16_t kHintFirst[] = u"Drag notes here to build loops for a new Zel, or another by first clicking";
constexpr char16_t kHintSecond[] = u" in ZelList";
constexpr int32_t kHintIconSize = 16;
// The hint's parts measured by the layout: widths and height.
std::atomic<int32_t> sHintFirstWidth{0};
std::atomic<int32_t> sHintSecondWidth{0};
// The pointer's y at its last move (client pixels), for the strip's opacity.
std::atomic<int32_t> sPointerY{-100000};
// A strip drag: the pointer's x and the chosen Zel's scroll time at its press.
int32_t sDragPressX = 0;
float sDragScrollTime = 0.0f;

RenderFont* stripFont() { return fontByKind(0); }

// Left of the hint: its parts and the icon centred in the strip.
int32_t hintLeft() {
    // The widths are those of the last layout with the strip shown, so layoutLoopStrip has to run
    // before the hint is drawn or placed.
    const int32_t width = sHintFirstWidth + kHintIconSize + sHintSecondWidth;
    return (gLoopStripRect.left + gLoopStripRect.right - width) / 2;
}

// The chosen Zel's or cut's stored scroll time.
float* chosenScrollTime() {
    if (gLoopStripZelRow < 0 || gLoopStripZelRow >= gZelCount) {
        return nullptr;
    }
    ZelEntry& entry = gZelList[gLoopStripZelRow];
    return gLoopCutIndex >= 0 && gLoopCutIndex < entry.cutCount ? &entry.cuts[gLoopCutIndex].scrollTime
                                                                : &entry.scrollTime;
}

const char16_t* chosenName() {
    if (gLoopStripZelRow < 0 || gLoopStripZelRow >= gZelCount) {
        return u"";
    }
    const ZelEntry& entry = gZelList[gLoopStripZelRow];
    return gLoopCutIndex >= 0 && gLoopCutIndex < entry.cutCount ? entry.cuts[gLoopCutIndex].name : entry.name;
}

// Widens each character by itself, which is correct only for plain ASCII such as the numbers and
// fixed texts drawn here.
std::u16string asciiText(const char* text) { return std::u16string(text, text + std::strlen(text)); }

bool inside(const RenderRect& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Only the ends are stored, so a bar starts where the one before it ends, and bar 0 at
// firstBarStart. With bars of 2 s from 0, bar 2 starts at barEnds[1] = 4.
float barStart(const TrackRecord& t, int32_t bar) { return bar == 0 ? t.firstBarStart : t.barEnds[bar - 1]; }

float barLength(const TrackRecord& t, int32_t bar) { return t.barEnds[bar] - barStart(t, bar); }

// The x of the first box: the time in the middle of the view lies at the
// view's middle.
int32_t originX(int32_t track) {
    // Moving the origin, not the boxes, scrolls the strip: the result may lie far left of the
    // view, and callers skip what falls outside.
    const int32_t width = gViewRect.right - gViewRect.left;
    // Editor pixels per second; the lower bound keeps the divisions below away from zero.
    const float zoom = std::max(gTimeZoom * 32.0f, 1e-3f);
    float middle = static_cast<float>(width / 2) / zoom;
    // The current track uses the live scroll position in pixels. Any other uses the scroll time
    // stored with its Zel or cut, which is in seconds and is taken as 0 when negative.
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
    // With bars of 2 s from time 0 and the middle at 5 s, two bars with their gaps give 120 pixels
    // and the remaining second 20, so the origin lies 140 pixels left of the middle. A middle
    // before the first bar gives a negative amount and moves the boxes right.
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

// The one place that turns the chosen row and cut into a track. -1 covers no row, a row no longer
// in the list and a slot outside the tracks, so callers may index gTracks once the result is not
// negative.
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
    // A hidden strip gets its top equal to its bottom, so it has no height and inside() finds no
    // point in it.
    gLoopStripRect.top = gLoopStripShown ? gViewRect.bottom - gAxisBottomMargin + 1 : bottom;
    if (gLoopStripShown) {
        RenderFont* font = stripFont();
        int32_t first = 0;
        int32_t second = 0;
        int32_t height = 0;
        // Without a font the widths are stored as 0, and the hint shrinks to its icon.
        if (font != nullptr) {
            measureText(font, kHintFirst, &first, &height, 0, false);
            measureText(font, kHintSecond, &second, &height, 0, false);
        }
        sHintFirstWidth = first;
        sHintSecondWidth = second;
    }
    return true;
}

int32_t loopStripCopiesFor(int32_t dx, int32_t barsPerCopy) {
    // The first 47 pixels give one copy and each further 16 pixels make one step. The increase per
    // step starts at 1 and doubles every four steps from e = 7 on: 100 pixels give e = 4 and 5
    // copies, 200 pixels give e = 10 and 14 copies.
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

// Sets at most one of the outputs and leaves both at -1 when the point is on neither.
void loopStripHitTest(int32_t x, int32_t y, int32_t* bar, int32_t* gap) {
    *bar = -1;
    *gap = -1;
    const int32_t track = loopStripTrack();
    if (track < 0) {
        // With no Zel chosen there are no boxes, so a drag over the strip counts as the first gap
        // of the Zel the drop will create.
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
        // The boxes are walked from left to right, so an x before this box that no earlier one
        // claimed lies in the gap before it. With the origin at 100 and bars of 40 pixels, 139 is
        // bar 0, 140 to 159 is gap 1 and 160 is bar 1.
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

// Does nothing while the strip is hidden, so no copy of the notes is made for an ordinary drag.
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
    // Must stay last: the hook copies the time from gSource.start to gSource.last, so those have
    // to be stored first.
    gSource.copied = gLoopStripHooks.copySelection != nullptr && gLoopStripHooks.copySelection();
}

bool loopDragOver(int32_t x, int32_t y) {
    sPointerY = y;
    // Once there is more than one copy, the pointer may leave the strip without losing the target.
    // Before that, leaving it resets the target and the count.
    if (!gLoopStripShown || (!inside(gLoopStripRect, x, y) && gLoopCopies <= 1)) {
        gLoopDragOver = false;
        gLoopCopies = 0;
        gLoopDropBar = -1;
        gLoopDropGap = -1;
        return false;
    }
    gLoopDragOver = true;
    // The target is looked up only until one is found. After that, moving the pointer changes the
    // count and not the place, although it passes over other boxes.
    if (gLoopDropBar < 0 && gLoopDropGap < 0) {
        int32_t bar = -1;
        int32_t gap = -1;
        loopStripHitTest(x, y, &bar, &gap);
        gLoopDropBar = bar;
        gLoopDropGap = gap;
        if (gLoopDropBar >= 0 || gLoopDropGap >= 0) {
            gLoopCopies = 1;
            gLoopDragEnterX = x;
        }
    } else if (x > gLoopDragEnterX) {
        gLoopCopies = std::max(1, loopStripCopiesFor(x - gLoopDragEnterX, gLoopBarsPerCopy));
    }
    return gLoopDropBar >= 0 || gLoopDropGap >= 0;
}

// Inserts h empty bars of u seconds before bar gap and moves everything after them; gap may equal
// barCount to append. The arguments are checked before any change, so false means the track is
// untouched.
bool insertLoopBars(int32_t track, int32_t gap, int32_t h, float u) {
    if (track < 0 || track >= kMaxTracks || h <= 0 || !(u > 0.0f)) {
        return false;
    }
    TrackRecord& t = gTracks[track];
    if (gap < 0 || gap > t.barCount || t.barCount + h > kMaxBarsPerTrack) {
        return false;
    }
    // An empty track takes the new bars from firstBarStart; appending starts at the end of the
    // last bar, which is its start plus its length.
    const float at = t.barCount == 0 ? t.firstBarStart : barStart(t, std::min(gap, t.barCount - 1)) +
                                                             (gap == t.barCount ? barLength(t, t.barCount - 1) : 0.0f);
    const float shift = static_cast<float>(h) * u;
    NoteList& list = t.noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        NoteRecord& note = list.notes[i];
        // The millisecond of tolerance takes along a note that starts on the bar line but was
        // rounded slightly below it. A note that began earlier stays put, even if it sounds across
        // the line.
        if (note.start >= at - 0.001f) {
            // All pairs of times move by the same amount, so the original, effective and sorted
            // times of a note keep their distances.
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
    // Runs from the last bar down, because going up would overwrite ends not yet moved. With ends
    // 2, 4, 6, two new bars of 2 s at gap 1 move 4 and 6 to 8 and 10, and the loop below fills in
    // 4 and 6.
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

// False means the drop was not completed. Once past the refusals, the order is: undo point,
// dragged notes restored, bars made ready, copies pasted.
bool dropOnLoopStrip() {
    if (!gLoopStripShown || !gLoopDragOver) {
        return false;
    }
    // The drag ends here even if the drop is refused below.
    gInteractionState = 0;
    gLoopDragOver = false;
    // Every refusal comes before any note is touched.
    int32_t track = loopStripTrack();
    // The extent of the notes, not of the selection. It is the divisor of the stretch ratio later
    // on, so very short extents are refused.
    const float span = gSource.last - gSource.first;
    const bool ready = gSource.copied && gLoopStripHooks.deleteSelectedNotes != nullptr &&
                       gLoopStripHooks.pasteClipboard != nullptr;
    if (!ready || (gLoopDropBar < 0 && gLoopDropGap < 0) || span <= 0.1f) {
        return false;
    }
    if (track < 0 && gLoopStripZelRow < 0) {
        // Nothing chosen: the notes build a new Zel from its first gap.
        const int32_t row = createZel(nullptr, false, true, false);
        if (row < 0) {
            return false;
        }
        // From here on the new Zel is the chosen one, so the strip shows it after the drop.
        gLoopStripZelRow = row;
        gLoopCutIndex = -1;
        gLoopDropBar = -1;
        gLoopDropGap = 0;
        track = loopStripTrack();
    }
    if (track < 0) {
        return false;
    }
    const int32_t copies = std::max(gLoopCopies, 1);
    const int32_t h = copies * std::max(gLoopBarsPerCopy, 1);
    TrackRecord& t = gTracks[track];
    // insertLoopBars checks this as well, but only after the dragged notes have been deleted and
    // put back, so the limit is tested here first.
    if (gLoopDropGap >= 0 && t.barCount + h > kMaxBarsPerTrack) {
        return false;
    }
    // The track the notes came from; it can differ from the strip's track, which need not be the
    // current one.
    const int32_t previous = gCurrentTrack.load();
    // The dragged notes go back where they were, under one undo point.
    (void)saveUndoPoint(nullptr, false, previous, false, false);
    // The notes may have been moved by the drag, so they are deleted and the copy is pasted at the
    // selection's old start without stretching.
    gLoopStripHooks.deleteSelectedNotes();
    (void)gLoopStripHooks.pasteClipboard(previous, gSource.start, 1.0f);
    refreshAllNoteRenders(true);
    // Each undo point is for one track. When the notes are dropped into the track they came from,
    // the point above covers the copies as well.
    if (track != previous) {
        (void)saveUndoPoint(nullptr, false, track, false, false);
    }
    int32_t startBar = gLoopDropBar;
    if (gLoopDropGap >= 0) {
        // In an empty track the notes set the bar length: 4 s of notes over 2 bars give bars of 2
        // s.
        float u = span / static_cast<float>(std::max(gLoopBarsPerCopy, 1));
        if (t.barCount > 0) {
            const int32_t g = gLoopDropGap;
            const float left = g > 0 ? barLength(t, g - 1) : -1.0f;
            const float right = g < t.barCount ? barLength(t, g) : -1.0f;
            // Between two bars the new ones take the average, so 2 s and 3 s give 2.5 s. At either
            // end one side is -1 and the maximum picks the bar that exists.
            u = left > 0.0f && right > 0.0f ? (left + right) / 2.0f : std::max(left, right);
        }
        // Only a track without bars or without a time signature takes over that of the dragged
        // notes.
        if (t.barCount == 0 || t.timeSigNumerator == 0) {
            t.timeSigNumerator = static_cast<uint16_t>(gSource.numerator);
            t.timeSigDenominator = static_cast<uint16_t>(gSource.denominator);
        }
        if (!insertLoopBars(track, gLoopDropGap, h, u)) {
            return false;
        }
        startBar = gLoopDropGap;
    } else {
        // Dropping on a bar adds bars at the end only as far as the copies need them, each as long
        // as the last one: four copies of one bar from bar 2 in a track of 4 bars add two.
        while (t.barCount < startBar + h && t.barCount < kMaxBarsPerTrack && t.barCount > 0) {
            t.barEnds[t.barCount] = t.barEnds[t.barCount - 1] + barLength(t, t.barCount - 1);
            ++t.barCount;
        }
    }
    for (int32_t k = 0; k < copies; ++k) {
        const int32_t first = startBar + k * gLoopBarsPerCopy;
        // At the bar limit the last copy may get fewer bars than it spans, and it is then squeezed
        // into those that are left.
        const int32_t last = std::min(first + gLoopBarsPerCopy, t.barCount) - 1;
        if (first >= t.barCount || last < first) {
            break;
        }
        const float target = t.barEnds[last] - barStart(t, first);
        // The stretch makes the notes fill their bars: 3.8 s of notes in 4 s of bars give about
        // 1.05. A ratio near zero or below would collapse them, so they are then pasted at their
        // own length.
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
    // Keeps the strip faint while something else has the user's attention; interaction states 0,
    // 1, 14 and 15 do not count as such.
    if (gRecording.load() || isPlayingWithoutLoop() ||
        (gRenderFrameHooks.isAnyMenuOpen != nullptr && gRenderFrameHooks.isAnyMenuOpen()) || gRangeDragActive ||
        (gInteractionState > 1 && gInteractionState != 14 && gInteractionState != 15)) {
        return 32;
    }
    if (loopStripTrack() >= 0) {
        return 160;
    }
    // Nothing chosen: the strip fades as the pointer leaves it.
    const int32_t y = sPointerY.load();
    int32_t alpha = 160;
    if (y < gLoopStripRect.top) {
        // Opacity falls by 8 per pixel above the strip and by 32 per pixel below it, so the
        // minimum of 32 is reached after 16 pixels above but 4 below. The cap of 100 keeps the
        // product small for the far-off starting value of sPointerY.
        alpha -= 8 * std::min(gLoopStripRect.top - y, 100);
    } else if (y >= gLoopStripRect.bottom) {
        alpha -= 32 * std::min(y - gLoopStripRect.bottom + 1, 100);
    }
    return static_cast<uint8_t>(std::max(alpha, 32));
}

// True from the second copy on, the same condition under which loopDragOver lets the pointer leave
// the strip.
bool loopStripHasItems() { return gLoopCopies > 1; }

void beginLoopDragFromSelection() {
    const NoteGroupNode* selection = gCurrentSelection;
    const int32_t t = resolveTrack(-1);
    if (!gLoopStripShown || selection == nullptr || t < 0) {
        return;
    }
    const TrackRecord& track = gTracks[t];
    const NoteList& list = track.noteLists[0];
    // Starting from the infinities, a selection without valid notes leaves last below first and is
    // refused by the check after the loop.
    float first = INFINITY;
    float last = -INFINITY;
    for (uint32_t i = 0; i < selection->noteCount; ++i) {
        const uint32_t n = selection->noteIndices[i];
        if (n < list.count) {
            first = std::min(first, list.notes[n].start);
            last = std::max(last, list.notes[n].end);
        }
    }
    if (!(last > first)) {
        return;
    }
    // The bars the notes span; a negative first bar counts from bar 0.
    int32_t firstBar = 0;
    // A note ending exactly on a bar line does not count into the next bar. With bars of 2 s from
    // 0, notes from 2 to 6 s give firstBar 1 and lastBar 2, so two bars.
    int32_t lastBar = 0;
    for (int32_t b = 0; b < track.barCount; ++b) {
        if (track.barEnds[b] <= first) {
            firstBar = b + 1;
        }
        if (track.barEnds[b] < last) {
            lastBar = b + 1;
        }
    }
    if (track.barCount > 0 && first < track.firstBarStart) {
        firstBar = 0;
    }
    // Notes past the last bar are counted to that bar. The difference can then drop to 0 or less,
    // and beginLoopDrag raises it to 1.
    lastBar = std::min(lastBar, std::max(track.barCount - 1, 0));
    // A negative selection start means no time range, so the copy begins at the first note.
    const float start = selection->startTime >= 0.0f ? selection->startTime : first;
    beginLoopDrag(start, first, last, lastBar - firstBar + 1, track.timeSigNumerator != 0 ? track.timeSigNumerator : 4,
                  track.timeSigDenominator != 0 ? track.timeSigDenominator : 4);
}

// A double click opens the chosen Zel or cut and centres the bar that was hit; a single press
// starts scrolling the strip.
bool clickLoopStrip(int32_t x, int32_t y, bool doubleClick) {
    (void)y;
    const int32_t track = loopStripTrack();
    if (track < 0) {
        return true;
    }
    if (doubleClick) {
        // Read before activateZel, which may change the strip's state while it switches.
        const int32_t bar = gLoopDropBar;
        // The argument counts the Zel itself as 0 and its cuts from 1, hence the index plus one.
        activateZel(gLoopStripZelRow, gLoopCutIndex + 1, false);
        if (bar >= 0 && bar < gTracks[track].barCount && track == gCurrentTrack.load()) {
            // The bar's middle to the middle of the view.
            const TrackRecord& t = gTracks[track];
            const float middle = barStart(t, bar) + barLength(t, bar) / 2.0f;
            const float zoom = gTimeZoom * 32.0f;
            // The scroll position is in pixels: at a zoom of 1, a bar whose middle is at 10 s lies
            // at 320, and a view 200 pixels wide scrolls to 220.
            const float target = std::max(0.0f, middle * zoom - static_cast<float>(gViewRect.right - gViewRect.left) / 2.0f);
            if (gZelAppHooks.startScrollTransition != nullptr) {
                gZelAppHooks.startScrollTransition(target);
            } else {
                gScrollX = target;
            }
        }
        return true;
    }
    uint8_t currentPlays = 0;
    if (track == gCurrentTrack.load() && isPlaying(false, &currentPlays, nullptr, nullptr) && currentPlays != 0) {
        stopPlayback(false, false);
    }
    const float* scroll = chosenScrollTime();
    sDragScrollTime = scroll != nullptr ? std::max(*scroll, 0.0f) : 0.0f;
    if (track == gCurrentTrack.load()) {
        // For the current track the live position replaces the stored one, so the drag starts from
        // what is on screen.
        sDragScrollTime = gScrollX / std::max(gTimeZoom * 32.0f, 1e-3f);
    }
    sDragPressX = x;
    // The press position and scroll time have to be stored before this, since dragLoopStrip
    // measures from them.
    beginPointerDrag(5);
    return true;
}

void dragLoopStrip(int32_t x) {
    const int32_t track = loopStripTrack();
    float* scroll = chosenScrollTime();
    if (track < 0 || scroll == nullptr) {
        return;
    }
    const float end = static_cast<float>(std::max(trackEndTime(track), 0.0));
    // Measured from the press and not from the last move, so rounding does not add up and a drag
    // past the limit returns exactly. Dragging 40 pixels to the right goes 2 s back in time.
    const float time = std::clamp(sDragScrollTime - static_cast<float>(x - sDragPressX) / kPixelsPerSecond, 0.0f, end);
    *scroll = time;
    // Only the current track is also shown in the editor, so only then does the editor scroll
    // along.
    if (track == gCurrentTrack.load()) {
        gScrollX = time * gTimeZoom * 32.0f;
        storeZelScrollTime(gScrollX);
    }
    editor_input::redrawView();
}

void drawLoopStripContent(uint32_t* count, int32_t pass) {
    if (!gLoopStripShown || pass != 0) {
        return;
    }
    // The opacity goes into the top byte of the colour, with the red, green and blue bytes added
    // below it.
    const uint32_t alpha = static_cast<uint32_t>(loopStripAlpha()) << 24;
    const int32_t track = loopStripTrack();
    if (track >= 0 || gLoopDragOver) {
        (void)fillRectFromRect(count, gLoopStripRect, (track >= 0 ? alpha : 0x80000000u) | 0x1F2877u);
    }
    if (track < 0) {
        if (!gLoopDragOver && skinTexture(kSkinMixesPane) != nullptr) {
            // The icon goes into the space drawLoopStripTexts leaves between the two parts of the
            // hint, so both must use the same left edge and icon size.
            const int32_t left = hintLeft() + sHintFirstWidth;
            const int32_t top = (gLoopStripRect.top + gLoopStripRect.bottom - kHintIconSize) / 2;
            drawSpriteAt(skinTexture(kSkinMixesPane),
                         RenderRect{left, top, left + kHintIconSize, top + kHintIconSize}, loopStripAlpha(), false);
        }
        return;
    }
    const TrackRecord& t = gTracks[track];
    int32_t left = originX(track);
    const int32_t top = gLoopStripRect.top + 2;
    const int32_t height = gLoopStripRect.bottom - gLoopStripRect.top - 4;
    for (int32_t b = 0; b < t.barCount && left < gLoopStripRect.right; ++b) {
        const int32_t width = static_cast<int32_t>(barLength(t, b) * kPixelsPerSecond + 0.5f);
        // Marks the bars a drop would fill: from bar 2, three copies of two bars cover bars 2 to
        // 7. Gap targets have no filled bars and get a white line instead.
        const bool filled = gLoopDropBar >= 0 && b >= gLoopDropBar && b < gLoopDropBar + gLoopCopies * gLoopBarsPerCopy;
        // Boxes left of the strip are not drawn, but left still advances past them so the later
        // ones keep their places.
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

void drawLoopStripTexts() {
    if (!gLoopStripShown || gLoopStripRect.bottom <= gLoopStripRect.top) {
        return;
    }
    RenderFont* font = stripFont();
    const uint32_t colour = static_cast<uint32_t>(loopStripAlpha()) << 24 | 0xFFFFFFu;
    const int32_t track = loopStripTrack();
    const int32_t top = gLoopStripRect.top;
    const int32_t bottom = gLoopStripRect.bottom;
    if (track < 0) {
        if (!gLoopDragOver) {
            const int32_t left = hintLeft();
            RenderRect first{left, top, left + sHintFirstWidth, bottom};
            drawTextScaled(font, kHintFirst, &first, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP, colour);
            const int32_t second = left + sHintFirstWidth + kHintIconSize;
            RenderRect rest{second, top, second + sHintSecondWidth, bottom};
            drawTextScaled(font, kHintSecond, &rest, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP, colour);
        }
    } else {
        const TrackRecord& t = gTracks[track];
        const int32_t origin = originX(track);
        int32_t left = origin;
        for (int32_t b = 0; b < t.barCount && left < gLoopStripRect.right; ++b) {
            const int32_t width = static_cast<int32_t>(barLength(t, b) * kPixelsPerSecond + 0.5f);
            // The same width and visibility rule as for the boxes, so each number lands in its own
            // box.
            if (left + width > gLoopStripRect.left) {
                char number[16];
                std::snprintf(number, sizeof number, "%d", b + 1);
                RenderRect box{left, top, left + width, bottom};
                drawTextScaled(font, asciiText(number).c_str(), &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE, colour);
            }
            left += width + kGapPixels;
        }
        // The name left of the boxes when it fits there, else at the strip's left.
        const char16_t* name = chosenName();
        int32_t w = 0;
        int32_t h = 0;
        if (font != nullptr) {
            measureText(font, name, &w, &h, 0, false);
        }
        // The name ends one gap before the first box. Once scrolling leaves no room there, it
        // stays 4 pixels from the strip's left edge.
        const int32_t nameLeft = origin - kGapPixels - w >= gLoopStripRect.left ? origin - kGapPixels - w
                                                                                 : gLoopStripRect.left + 4;
        RenderRect nameRect{nameLeft, top, nameLeft + w, bottom};
        drawTextScaled(font, name, &nameRect, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP, colour);
    }
    if (gLoopDragOver && (gLoopDropBar >= 0 || gLoopDropGap >= 0)) {
        char text[64];
        if (gLoopCopies > 1) {
            std::snprintf(text, sizeof text, "Copy to %d bars", gLoopCopies * std::max(gLoopBarsPerCopy, 1));
        } else {
            std::snprintf(text, sizeof text, "Copy to multiple bars by going right");
        }
        // Placed beside the point where the drag entered, not at the pointer, so the text stays
        // still while the count changes.
        const int32_t left = std::clamp(gLoopDragEnterX + 12, gLoopStripRect.left, gLoopStripRect.right - 8);
        RenderRect rect{left, top, gLoopStripRect.right, bottom};
        drawTextScaled(font, asciiText(text).c_str(), &rect, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP,
                       0xFFFFFFFFu);
    }
}

namespace {

// The strip's own copy of the dragged notes.
NoteArray sStripNotes;

bool copyStripSelection() {
    TrackDataLock lock;
    // Runs from the selection's start, so silence before the first note is part of the copy. No
    // length or no notes gives false, and the drop is later refused.
    const float length = gSource.last - gSource.start;
    return length > 0.0f && captureNotes(gSource.start, length, nullptr, &sStripNotes, false, nullptr) &&
           sStripNotes.count > 0;
}

void deleteStripSelection() {
    TrackDataLock lock;
    (void)deleteSelectedNotes(nullptr);
}

// The strip's notes into a track: it is the current track while they go in.
bool pasteStripNotes(int32_t track, float time, float stretch) {
    if (track < 0 || track >= kMaxTracks || sStripNotes.count == 0) {
        return false;
    }
    TrackDataLock lock;
    // insertNoteArray takes no track argument, so the current track is switched for the call. It
    // is put back whether or not the insert succeeds, and the lock is held throughout.
    const int32_t previous = gCurrentTrack.exchange(track);
    const bool pasted = insertNoteArray(time, true, stretch, &sStripNotes, false);
    gCurrentTrack = previous;
    return pasted;
}

}  // namespace

// Connects the strip to the layout, the drawing and the end of a pointer drag. It has to run
// before the first drag, or no notes are copied.
void installLoopStripHooks() {
    gLoopStripHooks.copySelection = copyStripSelection;
    gLoopStripHooks.deleteSelectedNotes = deleteStripSelection;
    gLoopStripHooks.pasteClipboard = pasteStripNotes;
    gRenderLayoutHooks.layoutLoopStrip = layoutLoopStrip;
    gRenderFrameHooks.loopStripShown = [] { return gLoopStripShown; };
    gRenderFrameHooks.drawLoopStripContent = drawLoopStripContent;
    gRenderFrameHooks.drawLoopStrip = drawLoopStripTexts;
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
    sPointerY = -100000;
    sDragPressX = 0;
    sDragScrollTime = 0.0f;
    // Removes the strip's own hooks, while those set on the render and pointer drag code stay. A
    // drop is refused until installLoopStripHooks has run again.
    gLoopStripHooks = LoopStripHooks{};
    freeNoteArray(&sStripNotes);
}
