// Time axis: seconds to pixels and back, horizontal zoom, fitting, scrolling
// a time into view, keeping the document's end in view, the beat grid of a
// bar and the level-meter colour ramp. Owns no globals (the state is
// gTimeZoom, gScrollX, gScrollXMax). Main thread.

#include <algorithm>
#include <cmath>

#include "document/bars.h"
#include "document/document_hooks.h"
#include "document/track_store.h"
#include "document/zel_hooks.h"
#include "editing/beat_grid_snap.h"
#include "view/view.h"

namespace {

// Ties seconds to window pixels by one linear rule: the left edge plus seconds times gTimeZoom and
// kPixelsPerSecondAtZoom, less gScrollX. Zooming, fitting and scrolling solve that rule for the
// zoom or the scroll that puts a chosen time at a chosen pixel. A new zoom must be in gTimeZoom
// before the scroll limit is worked out, because scrollExtent reads it. The beat grid is kept in
// fractions of a bar, so one set of entries serves bars of different lengths.
constexpr int32_t kScrollMarginA = 16;
constexpr int32_t kScrollMarginB = 8;
constexpr int32_t kEdgeGap = 6;
constexpr int32_t kRightInset = 18;
// Keeps a very short document from being blown up to the full width.
constexpr float kMaxFitZoom = 4.0f;
constexpr float kFitZoomWithoutBars = 0.1f;

// Length of the track's audio in seconds: its frames times the frame period.
double audioLength(int32_t track) {
    return track >= 0 ? trackFrameCount(track) * gTracks[track].framePeriod : 0.0;
}

int32_t windowWidth() { return gMainClientRect.right - gMainClientRect.left; }

// Animated move of the view (the shell's transition; without it a jump).
void scrollTo(float pixels) {
    if (gZelAppHooks.startScrollTransition != nullptr) {
        gZelAppHooks.startScrollTransition(pixels);
    } else {
        gScrollX = pixels;
    }
}

// Start and end of a bar of the current track (bar 0 starts at firstBarStart).
bool barBounds(int32_t track, int32_t bar, double* start, double* end) {
    // Fails without touching the outputs for a bar outside the track; bars are not continued past
    // the last one here.
    if (track < 0 || bar < 0 || bar >= gTracks[track].barCount) {
        return false;
    }
    const TrackRecord& t = gTracks[track];
    *start = bar == 0 ? t.firstBarStart : t.barEnds[bar - 1];
    *end = t.barEnds[bar];
    return true;
}

// Turns the time into a fraction of the bar, shifts it by offset and returns the first entry
// beyond it. The result is count when nothing lies beyond or the bar is unknown or has no length;
// in a grid from buildBeatGrid that is the closing entry.
int32_t gridIndexPast(float time, int32_t bar, const BeatGridEntry* entries, int32_t count,
                      double offset) {
    double start = 0.0;
    double end = 0.0;
    if (!barBounds(resolveTrack(-1), bar, &start, &end) || end <= start) {
        return count;
    }
    const double fraction = (time - start) / (end - start) + offset;
    for (int32_t i = 0; i < count; ++i) {
        if (entries[i].fraction > fraction) {
            return i;
        }
    }
    return count;
}

}  // namespace

int32_t viewLeftEdge() {
    if (gDocumentPanelHooks.viewLeftEdge != nullptr) {
        return gDocumentPanelHooks.viewLeftEdge();
    }
    // The editor's left plus the pitch-axis margin the layout keeps.
    return std::max(gPitchAxisRect.right, gViewRect.left);
}

// setTimeZoom subtracts the window's width from this value, so the view width added here is what
// leaves the audio's end room to scroll leftwards.
int32_t scrollExtent() {
    const double length = audioLength(resolveTrack(-1));
    return viewLeftEdge() + static_cast<int32_t>(std::lround(length * gTimeZoom * kPixelsPerSecondAtZoom)) +
           kScrollMarginA + kScrollMarginB +
           static_cast<int32_t>(std::lround((gViewRect.right - gViewRect.left) * gDisplayScaleX));
}

double timeToX(double seconds) {
    return viewLeftEdge() + seconds * gTimeZoom * kPixelsPerSecondAtZoom - gScrollX;
}

double timeAtX(double x) {
    const double pixelsPerSecond = double{gTimeZoom} * kPixelsPerSecondAtZoom;
    // Inverse of timeToX; a zoom of 0 yields time 0 instead of a division by zero.
    return pixelsPerSecond > 0.0 ? (x - viewLeftEdge() + gScrollX) / pixelsPerSecond : 0.0;
}

bool setTimeZoom(double zoom, bool keepCentre) {
    // The negated test also rejects a value that is not a number. The upper bound keeps the
    // conversion to the float gTimeZoom finite.
    if (!(zoom > 0.0) || !std::isfinite(zoom) || zoom > 3.4e38) {
        return false;
    }
    int32_t anchor = (gMainClientRect.left + gMainClientRect.right) / 2;
    if (!keepCentre) {
        int32_t y = 0;
        viewPointerPosition(&anchor, &y);
    }
    const int32_t a = anchor - viewLeftEdge();
    const double oldPixelsPerSecond = double{gTimeZoom} * kPixelsPerSecondAtZoom;
    // The time under the anchor has to be read with the old zoom, before gTimeZoom is overwritten.
    const double anchorTime = oldPixelsPerSecond > 0.0 ? (a + double{gScrollX}) / oldPixelsPerSecond : 0.0;
    gTimeZoom = static_cast<float>(zoom);
    storeZelZoom(-1, -1, gTimeZoom);
    // The scroll that keeps the anchor's time under the same pixel. Going from 100 to 200 pixels
    // per second with a at 300 and a scroll of 100, the time is 4 s and the new scroll 800 - 300 =
    // 500.
    const double shifted = std::trunc(zoom * kPixelsPerSecondAtZoom * anchorTime) - a;
    const double offset = std::max(0.0, shifted);
    // Uses the new zoom through scrollExtent, so it must follow the assignment above.
    const int32_t greatest = std::max(0, scrollExtent() - windowWidth());
    gScrollX = static_cast<float>(std::min(offset, static_cast<double>(greatest)));
    if (gDocumentAppHooks.updateViewScrollExtent != nullptr) {
        gDocumentAppHooks.updateViewScrollExtent();
    }
    updateMainWindowTitle(nullptr);
    return true;
}

float fitZoomForDocument() {
    const int32_t track = resolveTrack(-1);
    if (track < 0 || gTracks[track].barCount <= 0) {
        return kFitZoomWithoutBars;
    }
    const float lastEnd = gTracks[track].barEnds[gTracks[track].barCount - 1];
    // Guards the division below: a last bar that ends at or before time 0 gets the fallback zoom.
    if (!(lastEnd > 0.0f)) {
        return kFitZoomWithoutBars;
    }
    const RenderRect area = noteAreaRect();
    const float width = static_cast<float>(area.right - area.left);
    return std::min(width / (lastEnd * kPixelsPerSecondAtZoom), kMaxFitZoom);
}

// With follow the time is placed near the left edge, as for a moving position; otherwise it is
// centred. Negative times are ignored, and an end time of exactly -1 stands for the end of the
// track.
void scrollTimeIntoView(bool follow, float time, float endTime, bool force, bool wideMargin) {
    if (time < 0.0f) {
        return;
    }
    const int32_t track = resolveTrack(-1);
    if (endTime == -1.0f) {
        endTime = track >= 0 ? static_cast<float>(trackEndTime(track)) : 0.0f;
    }
    const int32_t left = viewLeftEdge();
    const int32_t visible = noteAreaRect().right - kRightInset - left;
    // Measured from the start of the content, not of the window, so it compares directly with the
    // scroll position.
    const int32_t p = static_cast<int32_t>(time * gTimeZoom * kPixelsPerSecondAtZoom);
    const int32_t e = static_cast<int32_t>(endTime * gTimeZoom * kPixelsPerSecondAtZoom + left);
    const int32_t scroll = static_cast<int32_t>(std::lround(gScrollX));
    int32_t target = 0;
    int32_t right = 0;
    if (follow) {
        const int32_t drawn = gViewRect.right - kRightInset - left;
        // Leaves an eighth of the width before the time. The wide margin scrolls a quarter of the
        // width early: with 800 pixels and a scroll of 0, the limit is 594 instead of 788, and a
        // time at 600 scrolls to 500.
        target = std::max(0, p - drawn / 8);
        right = scroll + drawn - (wideMargin ? drawn / 4 : kEdgeGap) - kEdgeGap;
    } else {
        int32_t centred = p - visible / 2 + kEdgeGap;
        centred = std::max(centred, 0);
        // Keeps the end time from moving further left than 15/16 of the visible width; e includes
        // the left edge, which is taken off again here.
        target = std::min(centred, std::max(0, e - 15 * visible / 16 - left));
        target = std::min(target, gScrollXMax);
        // Without follow the limit is the middle of the view, so a time in the right half already
        // causes a scroll.
        right = scroll + visible / 2 - kEdgeGap;
    }
    if (!force) {
        if (gScrollX + kEdgeGap <= p && p <= right) {
            return;
        }
        if (p > right) {
            scrollTo(static_cast<float>(target));
            return;
        }
    }
    // A time left of the view is brought to kEdgeGap pixels from the left edge. A forced call goes
    // straight here and does not use the target above.
    if (p < gScrollX + kEdgeGap || force) {
        scrollTo(static_cast<float>(std::min(std::max(0, p - kEdgeGap), gScrollXMax)));
    }
}

void clampScrollToDocumentEnd() {
    const int32_t track = resolveTrack(-1);
    if (track < 0 || gTracks[track].barCount <= 0) {
        return;
    }
    const float lastEnd = gTracks[track].barEnds[gTracks[track].barCount - 1];
    const double x = timeToX(lastEnd);
    // Empty pixels right of the last bar's end. With the area's right side at 1000 and the end at
    // 900, a scroll of 250 becomes 150.
    const double gap = noteAreaRect().right - x;
    if (gap > 0.0) {
        gScrollX = static_cast<float>(std::max(0.0, gScrollX - gap));
        storeZelScrollTime(gScrollX);
    }
}

// Fills the lines of one bar as fractions and returns their number without the closing entry. A
// count of -1 picks the density from the zoom, and a zoomQuarter of 0 then means the current zoom.
int32_t buildBeatGrid(BeatGridEntry* entries, int32_t capacity, float zoomQuarter, int32_t count) {
    if (entries == nullptr || capacity <= 0) {
        return 0;
    }
    const int32_t track = resolveTrack(-1);
    const int32_t numerator = gTracks[track >= 0 ? track : 0].timeSigNumerator;
    if (count == -1 && zoomQuarter == 0.0f) {
        zoomQuarter = gTimeZoom * 0.25f;
    }
    int32_t n = 0;
    auto add = [&](double fraction, uint8_t level) {
        // Surplus lines are dropped to keep one slot for the closing entry.
        if (n < capacity - 1) {
            entries[n++] = BeatGridEntry{fraction, level};
        }
    };
    const bool odd = numerator % 2 != 0;
    const bool none = numerator == 0 || (count <= 0 && count != -1) ||
                      (count == -1 && zoomQuarter <= (odd ? 0.125f : 0.0625f));
    if (!none) {
        int32_t subdivisions = count;
        if (count == -1) {
            subdivisions = zoomQuarter > 11.999f  ? 16
                           : zoomQuarter > 5.999f ? 8
                           : zoomQuarter > 2.999f ? 4
                           : zoomQuarter > 1.499f ? 2
                                                  : 1;
        }
        // Takes every second line in the band just above that limit; odd numerators have already
        // been left without lines there.
        const int32_t step = count == -1 && zoomQuarter <= 0.125f ? 2 : 1;
        forEachBeatGridLine(numerator, subdivisions, step, add);
    }
    // Written but not counted. Loops that run to and including the returned number depend on it as
    // the bar's end line.
    entries[n] = BeatGridEntry{1.0, 0};
    return n;
}

// The two offsets differ for a time that sits on a line. With lines at 0.25 and 0.5 of the bar and
// a time at 0.25, this one finds 0.5 and gridIndexAtOrAfter finds 0.25.
int32_t gridIndexAfter(float time, int32_t bar, const BeatGridEntry* entries, int32_t count) {
    return gridIndexPast(time, bar, entries, count, 0.001);
}

int32_t gridIndexAtOrAfter(float time, int32_t bar, const BeatGridEntry* entries, int32_t count) {
    return gridIndexPast(time, bar, entries, count, -0.001);
}

int32_t barAtTime(float time) {
    const int32_t track = resolveTrack(-1);
    if (track < 0) {
        return -1;
    }
    const TrackRecord& t = gTracks[track];
    // Looks 1 ms ahead, so a time on a bar's end belongs to the next bar: with ends at 2 and 4,
    // time 2 gives bar 1.
    const float probe = time + 0.001f;
    if (probe < t.firstBarStart) {
        return -1;
    }
    for (int32_t i = 0; i < t.barCount; ++i) {
        if (t.barEnds[i] > probe) {
            return i;
        }
    }
    // Times past the end give the last bar; a track without bars gives -1.
    return t.barCount - 1;
}

bool isNoteWellInView(int32_t note) {
    const int32_t track = resolveTrack(-1);
    if (track < 0 || note < 0 || static_cast<uint32_t>(note) >= gTracks[track].noteLists[0].count ||
        !(gTimeZoom > 0.0f)) {
        return false;
    }
    const NoteRecord& record = gTracks[track].noteLists[0].notes[note];
    float start = 0.0f;
    float end = 0.0f;
    shownTimeRange(&start, &end);
    // In seconds, but the same distance in pixels at each zoom.
    const float margin = 1.0f / gTimeZoom;
    return end > record.effectiveEnd + margin && start <= record.effectiveStart - margin;
}

int32_t levelMeterColour(float level, bool altScale) {
    if (level == 0.0f) {
        return 0;
    }
    struct Rgb {
        int32_t r, g, b;
    };
    constexpr Rgb kLow{82, 182, 154};
    constexpr Rgb kMiddle{255, 184, 153};
    constexpr Rgb kHigh{255, 32, 48};
    constexpr float kBlend = 0.09f;
    // The other scale lowers both thresholds, so the middle and high colours come at lower levels.
    const float green = altScale ? 0.6598f : 0.8122f;
    const float red = altScale ? 0.8122f : 1.0f;
    // Red goes into the lowest byte and blue into the third.
    auto pack = [](const Rgb& c) { return c.r | (c.g << 8) | (c.b << 16); };
    auto blend = [&](const Rgb& from, const Rgb& to, float d) {
        auto mix = [d](int32_t a, int32_t b) {
            return static_cast<int32_t>((1.0f - d) * static_cast<float>(a) + d * static_cast<float>(b));
        };
        return pack(Rgb{mix(from.r, to.r), mix(from.g, to.g), mix(from.b, to.b)});
    };
    if (level < green - kBlend) {
        return pack(kLow);
    }
    if (level < green) {
        // The weight runs from 0 to 1 over the 0.09 below the threshold. On the normal scale
        // 0.7672 lies halfway between 0.7222 and 0.8122 and gives a red of about 168.
        return blend(kLow, kMiddle, 1.0f - (green - level) / kBlend);
    }
    if (level < red - kBlend) {
        return pack(kMiddle);
    }
    if (level < red) {
        return blend(kMiddle, kHigh, 1.0f - (red - level) / kBlend);
    }
    return pack(kHigh);
}

void redrawMainWindow() {
    if (gViewHooks.redrawMainWindow != nullptr) {
        gViewHooks.redrawMainWindow();
    } else if (gZelAppHooks.refreshWindow != nullptr) {
        gZelAppHooks.refreshWindow();
    }
}

void noteEditNotify() {}

void clearEditFlag() {}

bool viewLayoutHook(int32_t) { return true; }
