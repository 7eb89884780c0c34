// Time grid, bar handles and ruler: bar lines and beat markers from the
// track's bars and time signature behind the notes, the shade before the
// first bar, the markers and the time ticks; the bar handles over the notes;
// and the ruler above the note area with marker names, time labels, bar
// numbers, the hovered bar's tempo, scale names and the loop symbol.
// Display-refresh thread inside the frame.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/platform.h"
#include "view/note_drawing.h"
#include "view/note_drawing_internal.h"
#include "view/view.h"

// Turns the bars, markers and scales of a track into lines and texts, placed by the scale and
// origin of the given NotesFrame. drawLabel is the gate for the texts: a listed one is refused
// when it would overlap an earlier one, and its rectangle otherwise goes into gRulerLabels. The
// hit tests read the same list, so what they find is what the last drawing recorded. Bars past the
// last one are continued with its length, which lets grid and time labels run on beyond the
// document.
RulerLabel gRulerLabels[kMaxRulerLabels];
// Entries from this index on are leftovers and are not read.
int32_t gRulerLabelCount = 0;

namespace {

// Carries no alpha; faded puts it into the top byte.
constexpr uint32_t kGridColour = 0x456179;
// Lines reach this far below the grid's base line and this far above the axis.
constexpr float kBelowBase = 7.0f;
constexpr float kAboveAxis = 44.0f;
// Symbols of the icon font: the loop, and the arrow after a hovered scale label.
constexpr char16_t kLoopSymbol[] = u"\xF363";

// Zoom thresholds of the grid step and of the bar-number spacing.
constexpr float kZoomSteps[12] = {0.01171875f, 0.0234375f, 0.046875f, 0.09375f, 0.1875f, 0.375f,
                                  0.75f,       1.5f,       3.0f,      6.0f,     12.0f,   30.0f};
// One entry more than kZoomSteps: the last is the step for zooms above the highest threshold.
constexpr float kGridSeconds[13] = {512, 256, 128, 64, 32, 16, 8, 4, 2, 1, 0.5f, 0.2f, 0.1f};
// Pairs with the first nine zoom thresholds; above the ninth, 3.0, drawRuler numbers each bar.
constexpr int32_t kBarNumberEvery[9] = {256, 128, 64, 32, 16, 8, 4, 2, 1};

// Start and end of bar i, continuing past the last bar with its length.
void barSpan(const TrackRecord& track, int32_t i, float* start, float* end) {
    const int32_t n = track.barCount;
    if (n <= 0) {
        *start = *end = 0.0f;
        return;
    }
    auto endOf = [&track](int32_t b) { return track.barEnds[b]; };
    if (i < n) {
        *start = i == 0 ? track.firstBarStart : endOf(i - 1);
        *end = endOf(i);
        return;
    }
    const float lastStart = n == 1 ? track.firstBarStart : endOf(n - 2);
    // The floor keeps continued bars moving forward, which the open-ended loop in drawTimeGrid
    // needs to finish. With ends at 2 and 4, bar 3 spans 6 to 8.
    const float length = std::max(endOf(n - 1) - lastStart, 0.01f);
    *start = endOf(n - 1) + static_cast<float>(i - n) * length;
    *end = *start + length;
}

bool barsShown() { return gStatusValues.barlines != 0 || gStatusValues.beatMarkers != 0; }

float xOf(const NotesFrame& frame, float t) { return t * frame.pixelsPerSecond + frame.originX; }

// Inverse of xOf; pixelsPerSecond must not be 0, which drawRuler checks before it calls.
float timeAtX(const NotesFrame& frame, float x) { return (x - frame.originX) / frame.pixelsPerSecond; }

bool overlapsLabel(const RenderRect& r) {
    for (int32_t i = 0; i < gRulerLabelCount; ++i) {
        const RenderRect& o = gRulerLabels[i].rect;
        // Touching edges do not count as overlap, and labels in separate rows do not block one
        // another.
        if (r.left < o.right && o.left < r.right && r.top < o.bottom && o.top < r.bottom) {
            return true;
        }
    }
    return false;
}

void addLabel(const RenderRect& r, int32_t index, bool scale) {
    // Once the list is full a label is still drawn, but it takes no part in overlap tests or
    // pointer lookups.
    if (gRulerLabelCount < kMaxRulerLabels) {
        gRulerLabels[gRulerLabelCount++] = RulerLabel{r, index, scale};
    }
}

// Draws a text whose left (or centre) stands at x in a row; false when it
// would overlap a listed label (then nothing is drawn).
bool drawLabel(int32_t kind, const char16_t* text, float x, int32_t top, int32_t bottom, uint32_t format,
               uint32_t colour, int32_t index, bool list, bool scale = false) {
    RenderFont* font = fontByKind(kind);
    int32_t width = 0;
    int32_t height = 0;
    measureText(font, text, &width, &height, 0, false);
    // The alignment is worked out here from the measured width, as the draw call below uses
    // DT_LEFT throughout. At x 100 and a width of 40 the left edge is 80 when centred, 60 when
    // right-aligned.
    const auto left = static_cast<int32_t>((format & DT_CENTER) != 0 ? x - static_cast<float>(width) / 2.0f
                                           : (format & DT_RIGHT) != 0  ? x - static_cast<float>(width)
                                                                       : x);
    // At least 1 pixel wide, so an empty text still has a proper rectangle.
    RenderRect r{left, top, left + std::max(width, 1), bottom};
    // A label that is not listed is neither tested nor recorded, so it may cover others and cannot
    // be found by the pointer.
    if (list && overlapsLabel(r)) {
        return false;
    }
    // The draw call gets its own copy, so the listed rectangle stays the measured one.
    RenderRect drawn = r;
    drawTextScaled(font, text, &drawn, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP, colour);
    if (list) {
        addLabel(r, index, scale);
    }
    return true;
}

uint32_t faded(uint32_t rgb, float alpha, float fade) {
    // An alpha of 160 at a fade of 0.5 gives 80. The colour's own top byte is dropped.
    return static_cast<uint32_t>(std::clamp(alpha * fade, 0.0f, 255.0f)) << 24 | (rgb & 0xFFFFFF);
}

void drawTicks(const NotesFrame& frame, int32_t track) {
    // Ticks stand in for the bar grid: a track with bars gets none while bar lines or beat markers
    // are shown.
    if (gStatusValues.timeGuide == 0 || (gTracks[track].barCount > 0 && barsShown())) {
        return;
    }
    const float step = gridStepSeconds(gTimeZoom);
    // Starts on a multiple of the step at or before the view, so ticks keep their times while
    // scrolling. A view from 5.3 with a step of 2 starts at 4.
    const float first = std::floor(frame.viewStart / step) * step;
    const auto top = static_cast<float>(frame.axisTop);
    for (float t = first; t <= frame.viewEnd; t += step) {
        // Rounding plus a half puts the line on the centre of a pixel column, which keeps it sharp
        // and one pixel wide.
        const float x = std::round(xOf(frame, t)) + 0.5f;
        if (x < static_cast<float>(frame.area.left) || x >= static_cast<float>(frame.area.right)) {
            continue;
        }
        drawLine(frame.count, x, top + 4.0f, x, top + 7.0f, 0xA0FFFFFF, 0xA0FFFFFF);
    }
}

}  // namespace

// Returns the bar whose "Set Scale" label lies under the point, or -1. Marker and time labels are
// listed without the scale flag and are passed over.
int32_t rulerScaleLabelAt(int32_t x, int32_t y) {
    const int32_t count = std::min(gRulerLabelCount, kMaxRulerLabels);
    for (int32_t i = 0; i < count; ++i) {
        const RulerLabel& label = gRulerLabels[i];
        if (label.scale && label.index >= 0 && x >= label.rect.left && x < label.rect.right &&
            y >= label.rect.top && y < label.rect.bottom) {
            return label.index;
        }
    }
    return -1;
}

// Looks at x alone. The index is checked against the present marker count because the labels come
// from an earlier drawing and markers may have gone since.
int32_t rulerMarkerLabelAt(int32_t x) {
    const int32_t count = std::min(gRulerLabelCount, kMaxRulerLabels);
    const int32_t track = resolveTrack(-1);
    if (track < 0) {
        return -1;
    }
    for (int32_t i = 0; i < count; ++i) {
        const RulerLabel& label = gRulerLabels[i];
        // The name starts 3 px right of its bar line; the line itself counts.
        if (label.marker && label.index >= 0 && label.index < gTracks[track].markerCount && x >= label.rect.left - 7 &&
            x < label.rect.right) {
            return label.index;
        }
    }
    return -1;
}

// Returns the seconds between ticks for the first threshold that reaches the zoom: 1 falls under
// 1.5 and gives 4 s, and above 30 the step is 0.1 s.
float gridStepSeconds(float zoom) {
    for (size_t i = 0; i < std::size(kZoomSteps); ++i) {
        if (zoom <= kZoomSteps[i]) {
            return kGridSeconds[i];
        }
    }
    return kGridSeconds[std::size(kGridSeconds) - 1];
}

// Has two separate modes: with overNotes it draws just the bar handles, otherwise the lines and
// shade behind the notes. Both need a valid track and a positive scale.
void drawTimeGrid(const NotesFrame& frame, float trackEnd, bool overNotes) {
    (void)trackEnd;
    const int32_t track = resolveTrack(frame.track);
    if (track < 0 || frame.pixelsPerSecond <= 0.0f) {
        return;
    }
    const TrackRecord& record = gTracks[track];
    const bool barlines = gStatusValues.barlines != 0;
    const bool beats = gStatusValues.beatMarkers != 0;
    const auto base = static_cast<float>(frame.axisTop + frame.axisHeight);
    // Works out as axisTop less kAboveAxis; y grows downwards, so top is the smaller value.
    const float top = base - static_cast<float>(frame.axisHeight) - kAboveAxis;
    BeatGridEntry grid[kMaxBeatGridEntries];
    // Without bars the array is left unfilled; the branches that read it ask for bars first.
    const int32_t gridCount = record.barCount > 0 ? buildBeatGrid(grid, kMaxBeatGridEntries, 0.0f, -1) : 0;
    const int32_t hovered = gFrameHover.barLine.load();
    const auto right = static_cast<float>(frame.area.right);
    if (overNotes) {
        // Bar handles, only while the beat grid has subdivisions.
        if (!barlines || gridCount <= 0 || record.barCount <= 0) {
            return;
        }
        for (int32_t i = 0; i < record.barCount; ++i) {
            const float x = xOf(frame, record.barEnds[i]);
            if (x < static_cast<float>(frame.area.left)) {
                continue;
            }
            // Bar ends come in rising order, so nothing further right can be visible.
            if (x >= right) {
                break;
            }
            // A handle is left out where the first listed label reaches past x - 6, so the two do
            // not cover each other.
            if (gRulerLabelCount > 0 && static_cast<float>(gRulerLabels[0].rect.right) > x - 6.0f) {
                continue;
            }
            SDL_Texture* texture = skinTexture(i == hovered ? kSkinBarlineHandleOn : kSkinBarlineHandle);
            if (texture != nullptr && gSprite != nullptr) {
                drawSprite(gSprite, texture, nullptr, gDisplayScaleX, gDisplayScaleY, (x - 16.0f) * gDisplayScaleX,
                           (base + 3.0f) * gDisplayScaleY, i == hovered ? 0xFFFFFFFF : 0x80FFFFFF);
            }
        }
        return;
    }
    // With four or fewer free slots in the vertex buffer the whole grid is skipped for this frame.
    if (*frame.count + 4 >= gVertexCapacity) {
        return;
    }
    if (record.barCount > 0 && barsShown()) {
        // The first visible bar, then every line of every bar up to the right edge.
        int32_t first = 0;
        while (first < record.barCount && record.barEnds[first] < frame.viewStart) {
            ++first;
        }
        const bool onlyBarLine = gridCount <= 0;
        // Has no upper bar limit: barSpan goes on past the last bar, and the loop ends once a bar
        // starts at or beyond the right edge.
        for (int32_t i = first;; ++i) {
            float start = 0.0f;
            float end = 0.0f;
            barSpan(record, i, &start, &end);
            if (xOf(frame, start) >= right) {
                break;
            }
            // Includes the closing entry, which draws the line at the bar's end. The start of bar
            // 0 is no bar's end and gets its own line further down.
            for (int32_t g = 0; g <= gridCount; ++g) {
                const BeatGridEntry& entry = grid[g];
                if (entry.level != 0 && !beats) {
                    continue;
                }
                // Level 0 lines get 192, or 255 when hovered. With bar lines off and beat markers
                // on they are drawn at 128; level 2 gets 96.
                float alpha = entry.level == 0 ? (barlines ? (i == hovered ? 255.0f : 192.0f) : 128.0f)
                              : entry.level == 2 ? 96.0f
                                                 : 128.0f;
                // Thins out crowded bar lines when zoomed out: at zoom 0.5 an alpha of 192 becomes
                // 96, and from 0.25 down it stays at a quarter, 48.
                if (onlyBarLine && gTimeZoom < 1.0f) {
                    alpha *= 1.0f - std::min(1.0f - gTimeZoom, 0.75f);
                }
                const float x = std::round(xOf(frame, start + static_cast<float>(entry.fraction) * (end - start))) + 0.5f;
                if (x < static_cast<float>(frame.area.left)) {
                    continue;
                }
                if (x >= right) {
                    break;
                }
                const uint32_t c = faded(kGridColour, alpha, 1.0f);
                drawLine(frame.count, x, base + kBelowBase, x, top, c, c);
            }
        }
        // Drawn when the first bar's start is in view: a faint line there, and a lighter tint from
        // the area's left edge up to it.
        if (barlines) {
            const float x = std::round(xOf(frame, record.firstBarStart)) + 0.5f;
            if (x >= static_cast<float>(frame.area.left) && x < right) {
                drawLine(frame.count, x, base + kBelowBase, x, top, 0x40FFFFFF, 0x40FFFFFF);
                (void)fillRect(frame.count, static_cast<float>(frame.area.left), top,
                               x - static_cast<float>(frame.area.left), base + kBelowBase - top, 0x20FFFFFF);
            }
        }
    }
    for (int32_t m = 0; m < record.markerCount && record.markers != nullptr; ++m) {
        const Marker& marker = record.markers[m];
        const float x = std::round(xOf(frame, barLineTime(track, marker.position))) + 0.5f;
        // Stopping here relies on the markers being in order of time.
        if (x >= right) {
            break;
        }
        if (x < static_cast<float>(frame.area.left)) {
            continue;
        }
        const uint32_t c = argbOf(static_cast<uint32_t>(marker.colour), 255);
        // Marker lines reach 24 pixels higher than bar lines, up beside the marker's name in the
        // ruler.
        drawLine(frame.count, x, base + kBelowBase, x, top - 24.0f, c, c);
    }
    drawTicks(frame, track);
}

// The drawing order is the priority among listed labels: marker names, the scale at the left, time
// labels, then the "Set Scale" labels. A later one that would overlap is refused by drawLabel. Bar
// numbers and the hovered bar's tempo are not listed, so they are drawn regardless.
void drawRuler(const NotesFrame& frame, float fade) {
    const int32_t track = resolveTrack(frame.track);
    if (track < 0 || gStatusValues.timeGuide == 0 || frame.pixelsPerSecond <= 0.0f) {
        return;
    }
    const TrackRecord& record = gTracks[track];
    if (gFrameHover.scaleItem.load() < 0) {
        gRulerLabelCount = 0;
    }
    const int32_t axisTop = frame.axisTop;
    const auto left = static_cast<float>(frame.area.left);
    const auto right = static_cast<float>(frame.area.right);
    // Marker names.
    for (int32_t m = 0; m < record.markerCount && record.markers != nullptr; ++m) {
        const Marker& marker = record.markers[m];
        const float x = xOf(frame, barLineTime(track, marker.position));
        if (x >= right) {
            break;
        }
        if (x < left) {
            continue;
        }
        if (drawLabel(1, marker.name, x + 3.0f, axisTop - 25, axisTop - 2, DT_LEFT,
                      argbOf(static_cast<uint32_t>(marker.colour), static_cast<uint32_t>(255.0f * fade)), m, true) &&
            gRulerLabelCount > 0) {
            // The label just added is the last in the list; the flag is what rulerMarkerLabelAt
            // looks for.
            gRulerLabels[gRulerLabelCount - 1].marker = true;
        }
    }
    // The scale at the left edge (none until scales are named).
    if (gNoteDrawingHooks.scaleNameAt != nullptr && gToolMode.load() != 64) {
        uint32_t colour = 0xFFFFFF;
        // Asks for the scale 32 pixels inside the view but writes the name at the left edge, so
        // the name changes shortly before a new scale's start reaches that edge.
        const char16_t* name = gNoteDrawingHooks.scaleNameAt(timeAtX(frame, left + 32.0f), &colour);
        if (name != nullptr) {
            (void)drawLabel(2, name, left + 5.0f, axisTop - 42, axisTop - 24, DT_LEFT, faded(colour, 255.0f, fade), 0, true);
        }
    }
    const float step = gridStepSeconds(gTimeZoom);
    // Enough decimals to tell neighbouring labels apart: a step of 4 s needs none, one of 0.5 s
    // needs one.
    const int32_t precision = step < 0.1f ? 2 : step < 1.0f ? 1 : 0;
    char16_t text[64];
    const uint32_t labelColour = faded(0xFFFFFF, 160.0f, fade);
    if (record.barCount > 0 && barsShown()) {
        BeatGridEntry grid[kMaxBeatGridEntries];
        const int32_t gridCount = buildBeatGrid(grid, kMaxBeatGridEntries, 0.0f, -1);
        // A tempo of 0 or less is replaced by 120, which also guards the division below.
        const float tempo = barTempoQuarter(track, 0) > 0.0f ? barTempoQuarter(track, 0) : 120.0f;
        const float f = 30.0f / tempo * gTimeZoom;
        // The closer bars stand, the more are left out. At 120 and a zoom of 1, f is 0.25 and bars
        // 0, 2, 4 and so on are labelled.
        const int32_t barStep = f < 0.0375f ? 16 : f < 0.075f ? 8 : f < 0.15f ? 4 : f < 0.3f ? 2 : 1;
        const float fLine = f / static_cast<float>(gridCount + 1);
        const int32_t lineStep = fLine < 0.0375f ? 16 : fLine < 0.075f ? 8 : fLine < 0.15f ? 4 : fLine < 0.3f ? 2 : 1;
        // Labels go on for at most 64 bars past the last one.
        for (int32_t i = 0; i < record.barCount + 64; ++i) {
            float start = 0.0f;
            float end = 0.0f;
            barSpan(record, i, &start, &end);
            if (xOf(frame, start) >= right) {
                break;
            }
            if (xOf(frame, end) < left || i % barStep != 0) {
                continue;
            }
            // Index -1 stands for the bar's start, which has no entry of its own here. With a line
            // step of 2 and three lines the labels fall on the start and on entry 1.
            for (int32_t g = -1; g < gridCount; g += lineStep) {
                const float t = start + (g < 0 ? 0.0f : static_cast<float>(grid[g].fraction)) * (end - start);
                const float x = xOf(frame, t);
                if (x < left || x >= right) {
                    continue;
                }
                // Beats fall between whole seconds: the bar form keeps one or two decimals.
                formatTimeText(text, t, std::max(precision, 1), false);
                (void)drawLabel(0, text, x, axisTop - 26, axisTop - 4, DT_CENTER, labelColour, -1, true);
                // When bars are left out there is no room for beats, so a bar gets at most one
                // label.
                if (barStep > 1 || lineStep > gridCount) {
                    break;
                }
            }
        }
    } else {
        // Uses the same start and step as drawTicks, so the labels stand over the ticks.
        for (float t = std::floor(frame.viewStart / step) * step; t <= frame.viewEnd; t += step) {
            const float x = xOf(frame, t);
            if (x < left || x >= right) {
                continue;
            }
            formatTimeText(text, t, precision, false);
            (void)drawLabel(0, text, x, axisTop - 26, axisTop - 4, DT_CENTER, labelColour, -1, true);
        }
    }
    // The loop symbol while no loop region is set.
    float loopStart = -1.0f;
    float loopEnd = -1.0f;
    currentLoopRegion(&loopStart, &loopEnd);
    // Both ends below 0 mean that no loop region is set.
    if (loopStart < 0.0f && loopEnd < 0.0f) {
        const float alpha = gFrameHover.loopBand.load() ? 255.0f : 128.0f;
        RenderRect r{static_cast<int32_t>(left), axisTop - 42, frame.area.right - 24, axisTop - 24};
        drawTextScaled(fontByKind(13), kLoopSymbol, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE, faded(0x8AC2F2, alpha, fade));
    }
    // "Set Scale" labels while the pointer is over the bar row of a scale map.
    if (record.scaleMapCount > 0 && gToolMode.load() != 64) {
        drawSetScaleLabels(frame, static_cast<float>(axisTop - 42), fade, 0, record.barCount);
    }
    // Bar numbers, and the tempo of the hovered bar.
    if (gStatusValues.barlines != 0 && record.barCount > 0) {
        int32_t every = 1;
        for (int32_t i = 0; i < 9; ++i) {
            // A zoom of 0.05 falls under 0.09375 and numbers multiples of 32. Above 3.0 nothing
            // matches and the 1 set before stays.
            if (gTimeZoom <= kZoomSteps[i]) {
                every = kBarNumberEvery[i];
                break;
            }
        }
        const float quarterBeat = 60.0f / 120.0f / 4.0f;
        // The number drawn at the end of bar k belongs to the bar that begins there, so the first
        // one is normally 2. When bar 0 starts more than 0.125 s before time 0, it does not count
        // and the first number is 1.
        const int32_t firstNumber = record.firstBarStart >= -quarterBeat ? 2 : 1;
        BeatGridEntry grid[kMaxBeatGridEntries];
        // Bar handles appear under the same condition, so the numbers then move 7 pixels right to
        // make room.
        const bool subdivided = buildBeatGrid(grid, kMaxBeatGridEntries, 0.0f, -1) > 0;
        const int32_t hovered = gFrameHover.barLine.load();
        for (int32_t k = 0; k < record.barCount; ++k) {
            const float x = xOf(frame, record.barEnds[k]);
            if (x >= right) {
                break;
            }
            // Tests the number shown, not k, so the labels read as round multiples such as 8, 16,
            // 24.
            if (x < left || (k + firstNumber) % every != 0) {
                continue;
            }
            formatWide(text, 64, u"%d", k + firstNumber);
            (void)drawLabel(1, text, x + (subdivided ? 7.0f : 0.0f), axisTop - 42, axisTop - 26, DT_LEFT,
                            faded(0xFFFFFF, 160.0f, fade), k, false);
            if (k == hovered) {
                float start = 0.0f;
                float end = 0.0f;
                barSpan(record, k, &start, &end);
                const int32_t n = record.timeSigNumerator != 0 ? record.timeSigNumerator : 4;
                // Numerators from 6 up that divide by 3 are counted in groups of three: 6 gives 2
                // beats, 9 gives 3, while 7 stays 7.
                const float beatsPerBar = n >= 6 && n % 3 == 0 ? static_cast<float>(n) / 3.0f : static_cast<float>(n);
                // Avoids dividing by a bar without length. Four beats in 2 s read as 120, a
                // numerator of 6 in 2 s as 60. The text ends 4 pixels left of the line, inside the
                // bar it describes.
                if (end > start) {
                    (void)drawLabel(1, formatBpm(beatsPerBar * 60.0f / (end - start)), x - 4.0f, axisTop - 42, axisTop - 26,
                                    DT_RIGHT, faded(0xFFFFFF, 255.0f, fade), k, false);
                }
            }
        }
    }
}

// Writes one label at the start of each bar in view and lists it with the bar's index and the
// scale flag. That entry is how rulerScaleLabelAt turns a pointer position back into a bar.
void drawSetScaleLabels(const NotesFrame& frame, float baseY, float fade, int32_t firstBar, int32_t endBar) {
    const int32_t track = resolveTrack(frame.track);
    const int32_t drag = gNoteDrawingHooks.interactionState != nullptr ? gNoteDrawingHooks.interactionState() : 0;
    // Shown while the pointer is on the ruler's bar row or on one of these labels.
    const bool onLabel = gFrameHover.scaleItem.load() >= 0;
    // A hovered label keeps the labels shown; without that test they would vanish as soon as the
    // pointer left the bar row for one of them.
    if (track < 0 || (!gFrameHover.ruler.load() && !onLabel) || gFrameHover.levelSection.load() || drag == 4) {
        return;
    }
    const uint32_t colour = static_cast<uint32_t>(selectedLayersColour(track));
    const int32_t hovered = gFrameHover.scaleItem.load();
    for (int32_t bar = firstBar; bar < endBar; ++bar) {
        float start = 0.0f;
        float end = 0.0f;
        barSpan(gTracks[track], bar, &start, &end);
        const float x = xOf(frame, start);
        if (x >= static_cast<float>(frame.area.right)) {
            break;
        }
        // Bars that start less than 8 pixels inside the left edge get no label.
        if (x < static_cast<float>(frame.area.left) + 8.0f) {
            continue;
        }
        const bool isHovered = hovered == bar;
        // Labels not under the pointer are drawn at 70 percent, an alpha of 178 at full fade.
        const uint32_t c = argbOf(colour, static_cast<uint32_t>(fade * 255.0f * (isHovered ? 1.0f : 0.7f)));
        (void)drawLabel(isHovered ? 5 : 2, isHovered ? u"Set Scale \xF106" : u"Set Scale", x + 8.0f,
                        static_cast<int32_t>(baseY) + 2, static_cast<int32_t>(baseY) + 19, DT_LEFT, c, bar, true, true);
    }
}
