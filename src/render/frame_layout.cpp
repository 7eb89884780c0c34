// The layout of the main window's own chrome: borders, caption strip and its
// four buttons, the strip below the menu bar, the editor view, pitch axis,
// scroll tracks and thumbs, prompts, credits and the recording box; and the
// hover state the painter reads.
// Owns gFrameLayout, gMainClientRect, gPitchAxisRect, gFrameHover and the
// shown time range.
#include <algorithm>
#include <cmath>

#include "render/frame.h"

// Derives the main window's rectangles from one logical width and height and keeps them in shared
// globals that the painter reads. layoutWindowFrame measures the renderer or window, divides by
// the display scale and hands over to layoutWindowFrameForSize, which works inwards: borders,
// caption buttons, vertical bands, editor view, scroll tracks, pitch axis, thumbs. That order
// matters, because later steps read what earlier ones stored in gFrameLayout, gMainClientRect and
// gPitchAxisRect. Hooks can replace the view, the pitch mapping and the strip height; a null hook
// selects the built-in rule. The painter feeds the shown times back through setShownTimeRange,
// which places the horizontal thumb.
std::atomic<int32_t> gFrameWindowState{1};
std::atomic<bool> gFrameCompositionOff{false};
FrameLayout gFrameLayout = {};
RenderRect gMainClientRect = {};
RenderRect gPitchAxisRect = {};
// Starts true so that the first main frame lays out the pitch axis; drawFrameRegion takes the
// request by exchanging it for false.
std::atomic<bool> gPitchAxisRefresh{true};
// Centisecond clock at which the credits appeared, the origin of their fade-in; negative while
// they are hidden.
std::atomic<int32_t> gCreditsShownAt{-1};
FrameHoverState gFrameHover;
RenderFrameHooks gRenderFrameHooks;

namespace {

constexpr int32_t kBorderNormal = 5;
constexpr int32_t kBorderMaximised = 8;
constexpr int32_t kEditorViewInset = 4;
constexpr int32_t kThumbInset = 2;
// Together with the next offset this makes the horizontal track 18 high: from 22 to 4 above the
// strip's bottom.
constexpr int32_t kTrackTopAboveStripBottom = 22;
constexpr int32_t kTrackBottomAboveStripBottom = 4;
constexpr int32_t kPromptOffsetX = 80;
// Full ranges of the view until it is built (MIDI pitches and Hz).
constexpr float kFullLowPitch = 24.0f;
constexpr float kFullHighPitch = 97.0f;
constexpr float kFullLowHz = 33.0f;
constexpr float kFullHighHz = 2217.0f;
constexpr float kLowestPitchHz = 13.75f;  // MIDI 9

// Seconds. Both ends are 0 when the painter finds no document length to show.
std::atomic<float> gShownStart{0.0f};
std::atomic<float> gShownEnd{0.0f};

RenderRect rect(int32_t left, int32_t top, int32_t right, int32_t bottom) { return {left, top, right, bottom}; }

// Passing -1 asks for the current document; callers take a negative result as none.
int32_t documentTrack() { return resolveTrack(-1); }

int32_t toolMode() { return gToolMode.load(); }

// Without a hook the axis counts as shown.
bool pitchAxisShown() {
    return gRenderFrameHooks.pitchAxisShown == nullptr || gRenderFrameHooks.pitchAxisShown();
}

// A hidden axis still leaves a margin of 12. The two 64s below are unrelated: one is the tool mode
// whose axis is labelled in Hz, the other a width.
int32_t pitchAxisWidth() {
    if (!pitchAxisShown()) {
        return 12;
    }
    return toolMode() == 64 ? 64 : 42;
}

void displayedPitchRange(float* low, float* high) {
    *low = gViewLowPitch;
    *high = gViewHighPitch;
    // The negated comparison also catches NaN. Equal limits must not get through, since pitchToY
    // divides by their difference.
    if (!(*high > *low)) {
        *low = kFullLowPitch;
        *high = kFullHighPitch;
    }
}

void displayedFrequencyRange(float* low, float* high) {
    *low = gViewLowFreq;
    *high = gViewHighFreq;
    if (!(*high > *low) || !(*low > 0.0f)) {
        *low = kFullLowHz;
        *high = kFullHighHz;
    }
}

}  // namespace

// With the range 24 to 97 over an area from y 70 to 800, a semitone is 10 high, so pitch 60 lands
// at 800 - 360 = 440. Pitches outside the range are not clamped and land beyond the area, which
// layoutPitchAxis relies on.
float pitchToY(float pitch) {
    if (gRenderFrameHooks.pitchToY != nullptr) {
        return gRenderFrameHooks.pitchToY(pitch);
    }
    // The displayed pitch range over the note area, logarithmic in frequency
    // (which is linear in pitch).
    float low = 0.0f;
    float high = 0.0f;
    displayedPitchRange(&low, &high);
    const float bottom = static_cast<float>(gMainClientRect.bottom - kBottomStripHeight);
    const float top = static_cast<float>(gFrameLayout.noteAreaTop);
    return bottom - (pitch - low) / (high - low) * (bottom - top);
}

// Valid once the pitch axis and the vertical track are laid out, as they give its left and right
// edges.
RenderRect noteAreaRect() {
    return rect(gPitchAxisRect.right, gFrameLayout.noteAreaTop, gFrameLayout.verticalTrack.left,
                gMainClientRect.bottom - kBottomStripHeight);
}

void shownTimeRange(float* start, float* end) {
    *start = gShownStart.load();
    *end = gShownEnd.load();
}

void setShownTimeRange(float start, float end) {
    gShownStart = start;
    gShownEnd = end;
}

bool layoutWindowFrameForSize(int32_t width, int32_t height) {
    const int32_t state = gFrameWindowState.load();
    // State 0 leaves the previous rectangles in place and still reports success.
    if (state == 0) {
        return true;
    }
    FrameLayout& layout = gFrameLayout;
    layout.client = rect(0, 0, width, height);
    const bool compositionOn = !gFrameCompositionOff.load();
    // State 1 has its border with or without composition; state 2 has one only with composition
    // on, and other states have none.
    const int32_t b = state == 1 ? kBorderNormal : (state == 2 && compositionOn ? kBorderMaximised : 0);
    layout.borderWidth = b;
    // The side borders run the full height and the other two the full width, so each corner
    // belongs to two rectangles.
    layout.borders[kEdgeLeft] = rect(0, 0, b, height);
    layout.borders[kEdgeRight] = rect(width - b, 0, width, height);
    layout.borders[kEdgeTop] = rect(0, 0, width, b);
    layout.borders[kEdgeBottom] = rect(0, height - b, width, height);
    layout.caption = rect(0, 0, width, kCaptionHeight);

    int32_t right = width;
    int32_t top = 0;
    // With composition on, state 2 moves the buttons 5 left and 2 down, while state 3 lifts them 6
    // so that they begin above the client's top edge.
    if (compositionOn && state == 2) {
        right -= 5;
        top += 2;
    } else if (compositionOn && state == 3) {
        top -= 6;
    }
    // Goes from the close button leftwards, which needs kButtonClose to be the highest index and
    // kButtonMinimise the lowest. In a composed state 2 at width 1920, close ends at 1915 and its
    // neighbour one button width before that.
    for (int32_t button = kButtonClose; button >= kButtonMinimise; --button) {
        layout.buttons[button] = rect(right - kCaptionButtonWidth, top, right, top + kCaptionButtonHeight);
        right -= kCaptionButtonWidth;
    }
    // Cut off at the leftmost button so that the border's hit strip does not run over the buttons.
    layout.topBorderHit = layout.borders[kEdgeTop];
    layout.topBorderHit.right = layout.buttons[kButtonMinimise].left;

    layout.menuBarBottom = kMenuBarTop + kMenuBarHeight;
    layout.menuStripHeight =
        gRenderFrameHooks.menuStripHeight != nullptr ? std::max(0, gRenderFrameHooks.menuStripHeight()) : 0;
    layout.noteAreaTop = layout.menuBarBottom + layout.menuStripHeight + kNoteAreaTopGap;
    // Has to be set before the default view, the tracks and pitchToY, which measure from it.
    gMainClientRect = rect(b, b, width - b, height - b);
    // The hook writes straight into the stored view; if it returns false, the default overwrites
    // whatever it left there.
    if (gRenderFrameHooks.editorViewRect == nullptr || !gRenderFrameHooks.editorViewRect(&layout.editorView)) {
        layout.editorView = rect(gMainClientRect.left + kEditorViewInset, layout.menuBarBottom,
                                 gMainClientRect.right - kEditorViewInset, gMainClientRect.bottom);
    }
    layoutScrollBars();
    (void)layoutPitchAxis();
    // Follows layoutScrollBars because each thumb is fitted into its track.
    layoutScrollThumbs();
    (void)layoutCreditsRect();
    (void)layoutRecordingBox();
    layout.done = true;
    // The scroll limit follows the new width of the note area.
    if (gRenderFrameHooks.updateViewScrollExtent != nullptr) {
        gRenderFrameHooks.updateViewScrollExtent();
    }
    return true;
}

bool layoutWindowFrame() {
    int width = 0;
    int height = 0;
    // The renderer's output size is preferred to the window's. With neither present both sizes
    // stay 0 and a layout of 0 by 0 is computed.
    if (gRenderDevice != nullptr) {
        (void)SDL_GetRendererOutputSize(gRenderDevice, &width, &height);
    } else if (gRenderWindow != nullptr) {
        SDL_GetWindowSize(gRenderWindow, &width, &height);
    }
    // Device pixels to logical units, truncated: 1921 at scale 1.5 gives 1280. A scale that is not
    // positive counts as 1, which avoids a division by zero.
    const auto logical = [](int value, float scale) {
        return static_cast<int32_t>(static_cast<float>(value) / (scale > 0.0f ? scale : 1.0f));
    };
    return layoutWindowFrameForSize(logical(width, gDisplayScaleX), logical(height, gDisplayScaleY));
}

// Pitches 111 and 19 lie outside the fallback range 24 to 97, so the axis reaches past the note
// area at both ends. At 10 per semitone with pitch 24 at y 800, top is -70 + 4 = -66 and bottom
// 850 + 9 = 859.
bool layoutPitchAxis() {
    layoutPitchAxisX();
    gPitchAxisRect.top = static_cast<int32_t>(pitchToY(111.0f)) + 4;
    gPitchAxisRect.bottom = static_cast<int32_t>(pitchToY(19.0f)) + 9;
    return true;
}

// The horizontal edges depend on the view and the tool mode but not on the pitch mapping, so they
// can be refreshed alone.
void layoutPitchAxisX() {
    gPitchAxisRect.left = gFrameLayout.editorView.left;
    gPitchAxisRect.right = gPitchAxisRect.left + pitchAxisWidth();
}

bool layoutCreditsRect() {
    const RenderRect& c = gMainClientRect;
    // Midpoint of the client less half the box. In a client narrower than the box, it overhangs on
    // both sides.
    const int32_t left = (c.left + c.right - kCreditsWidth) / 2;
    const int32_t top = (c.top + c.bottom - kCreditsHeight) / 2;
    gFrameLayout.credits = rect(left, top, left + kCreditsWidth, top + kCreditsHeight);
    return true;
}

bool layoutRecordingBox() {
    const int32_t left = gFrameLayout.editorView.left + pitchAxisWidth();
    const int32_t y = gMainClientRect.bottom - 85;
    gFrameLayout.recordingBox = rect(left + 12, y, left + 92, y);
    return true;
}

void layoutScrollBars() {
    FrameLayout& layout = gFrameLayout;
    const RenderRect& view = layout.editorView;
    // The tracks are measured from below the client's bottom edge, by the strip's overhang.
    const int32_t stripBottom = gMainClientRect.bottom + kBottomStripOverhang;
    layout.horizontalTrack = rect(view.left, stripBottom - kTrackTopAboveStripBottom, view.right - kScrollBarSize,
                                  stripBottom - kTrackBottomAboveStripBottom);
    // The vertical track takes the column that the horizontal one leaves free at the right, and
    // starts under the menu strip, above the note area's top.
    layout.verticalTrack = rect(view.right - kScrollBarSize, layout.menuBarBottom + layout.menuStripHeight, view.right,
                                stripBottom);
    const auto inset = [](const RenderRect& r) {
        return rect(r.left + kThumbInset, r.top + kThumbInset, r.right - kThumbInset, r.bottom - kThumbInset);
    };
    layout.horizontalThumbArea = inset(layout.horizontalTrack);
    layout.verticalThumbArea = inset(layout.verticalTrack);
}

// Maps a frame span onto the track less 2 at each end. For a track from 0 to 1004 with 10000
// frames, frames 2500 to 5000 give 252 to 502, provided kMinThumbLength is at most 250.
RenderRect horizontalThumbFor(const RenderRect& track, int32_t frames, int32_t first, int32_t last) {
    const int32_t l = track.left;
    const int32_t h = track.right;
    // 64 bits wide, so that a frame number times the track length cannot overflow.
    const int64_t m = h - l - 4;
    // At least 1, so an empty document does not divide by zero.
    const int64_t n = std::max(1, frames);
    int32_t left = l + static_cast<int32_t>(std::min<int64_t>(h - kMinThumbLength, first * m / n)) + 2;
    int32_t right = std::max(l + static_cast<int32_t>(last * m / n) + 2, left + kMinThumbLength);
    // A thumb stretched to its minimum may pass the right end; it is moved back by the excess and
    // keeps its length.
    if (right > h - 2) {
        left -= right - (h - 2);
        right = h - 2;
    }
    return rect(left, track.top + kThumbInset, right, track.bottom - kThumbInset);
}

// The low value sits at the bottom. For a track from 0 to 1004 and the range 24 to 97, showing 24
// to 60.5 gives offsets 0 and 500, so the thumb runs from 502 to 1002, provided kMinThumbLength is
// at most 500.
RenderRect verticalThumbFor(const RenderRect& track, float lo, float hi, float a, float b) {
    const int32_t u = track.top;
    const int32_t t = track.bottom;
    const float w = static_cast<float>(t - u - 4);
    const float span = hi - lo > 0.0f ? hi - lo : 1.0f;
    const auto offset = [&](float v) {
        return std::min(t - kMinThumbLength, static_cast<int32_t>(w * (v - lo) / span));
    };
    int32_t bottom = t - offset(a) - 2;
    int32_t top = std::min(t - offset(b) - 2, bottom - kMinThumbLength);
    // Past the top end the thumb moves down as a whole, keeping its length.
    if (top < u + 2) {
        bottom += u + 2 - top;
        top = u + 2;
    }
    return rect(track.left + kThumbInset, top, track.right - kThumbInset, bottom);
}

// Reads the document's frames; the painter calls it while it holds the track-data lock.
void layoutScrollThumbs() {
    FrameLayout& layout = gFrameLayout;
    // Cleared first, so that no old thumb stays behind when the document is gone or empty.
    layout.horizontalThumb = {};
    const int32_t track = documentTrack();
    if (track >= 0 && trackFrameCount(track) > 0) {
        const double length = frameTime(static_cast<uint32_t>(trackFrameCount(track)), track);
        const double period = frameTime(1, track);
        int32_t first = 0;
        int32_t last = 0;
        int32_t frames = 0;
        if (period > 0.0) {
            // Counted in units of the first frame's length, the same scale in which first and last
            // are computed below.
            frames = static_cast<int32_t>(length / period + 0.5);
            float start = 0.0f;
            float end = 0.0f;
            shownTimeRange(&start, &end);
            // The half millisecond keeps a time just under a frame boundary from dropping to the
            // frame before. With 10 ms frames, 2.0 s gives frame 200, less the margin of 16 is
            // 184. drawMainFirstPhase uses the same margin for the notes.
            first = std::max(0, std::min(frames, static_cast<int32_t>((start + 0.0005) / period) - 16));
            last = std::max(0, std::min(frames, static_cast<int32_t>((end + 0.0005) / period) + 16));
        }
        layout.horizontalThumb = horizontalThumbFor(layout.horizontalTrack, frames, first, last);
    }
    float lo = kFullLowPitch;
    float hi = kFullHighPitch;
    float a = 0.0f;
    float b = 0.0f;
    // In mode 64 the thumb is placed linearly in Hz, unlike frequencyY, which is logarithmic.
    if (toolMode() == 64) {
        lo = kFullLowHz;
        hi = kFullHighHz;
        displayedFrequencyRange(&a, &b);
    } else {
        displayedPitchRange(&a, &b);
    }
    layout.verticalThumb = verticalThumbFor(layout.verticalTrack, lo, hi, a, b);
}

// Compares the frequency limits in either tool mode, with 1 Hz of tolerance: a view from 33.5 to
// 2216.5 Hz still counts as full.
bool verticalThumbShown() {
    float a = 0.0f;
    float b = 0.0f;
    displayedFrequencyRange(&a, &b);
    return a > kFullLowHz + 1.0f || b < kFullHighHz - 1.0f;
}

namespace {

void promptCentre(int32_t* x, int32_t* y) {
    const RenderRect& view = gFrameLayout.editorView;
    *x = (view.left + view.right) / 2 + kPromptOffsetX;
    *y = (gFrameLayout.menuBarBottom + gFrameLayout.menuStripHeight + gMainClientRect.bottom - kBottomStripHeight) /
         2;
}

}  // namespace

// The large prompt is 256 by 128 and the small one 150 by 75, both hung from the same corner at x
// - 93, y - 37.
void promptRect(RenderRect* out, bool large) {
    int32_t x = 0;
    int32_t y = 0;
    promptCentre(&x, &y);
    *out = large ? rect(x - 93, y - 37, x + 163, y + 91) : rect(x - 93, y - 37, x + 57, y + 38);
}

// Sits to the left of the open prompt. The large form is 128 square and overlaps the large open
// prompt by 48; the small one is 65 wide and leaves a gap of 15.
void recordPromptRect(RenderRect* out, bool large) {
    int32_t x = 0;
    int32_t y = 0;
    promptCentre(&x, &y);
    if (large) {
        RenderRect prompt;
        promptRect(&prompt, true);
        *out = rect(prompt.left - 80, prompt.top, prompt.left + 48, prompt.bottom);
    } else {
        *out = rect(x - 173, y - 37, x - 108, y + 38);
    }
}

void menuStripRect(RenderRect* out, bool screen) {
    const FrameLayout& layout = gFrameLayout;
    *out = rect(layout.client.left, layout.menuBarBottom, layout.client.right,
                layout.menuBarBottom + layout.menuStripHeight);
    // Screen coordinates are the scaled edges added to the window's position, which is taken as 0,
    // 0 when there is no window.
    if (screen) {
        int x = 0;
        int y = 0;
        if (gRenderWindow != nullptr) {
            SDL_GetWindowPosition(gRenderWindow, &x, &y);
        }
        const auto scaled = [](int32_t v, float s) { return static_cast<int32_t>(std::lround(v * s)); };
        *out = rect(x + scaled(out->left, gDisplayScaleX), y + scaled(out->top, gDisplayScaleY),
                    x + scaled(out->right, gDisplayScaleX), y + scaled(out->bottom, gDisplayScaleY));
    }
}

// Both edges move right by the axis width, so the panel keeps the view's width and reaches past
// its right edge. Unless unscaled is set, the result is in device pixels.
void sidePanelRect(RenderRect* out, bool unscaled) {
    const int32_t shift = gPitchAxisRect.right - gPitchAxisRect.left;
    RenderRect r = gFrameLayout.editorView;
    r.left += shift;
    r.right += shift;
    if (!unscaled) {
        const auto scaled = [](int32_t v, float s) { return static_cast<int32_t>(std::lround(v * s)); };
        r = rect(scaled(r.left, gDisplayScaleX), scaled(r.top, gDisplayScaleY), scaled(r.right, gDisplayScaleX),
                 scaled(r.bottom, gDisplayScaleY));
    }
    *out = r;
}

void copyMainClientRect(RenderRect* out) { *out = gMainClientRect; }

// Indices go to -1 and flags to false. The pointer position and the pressed button stay as they
// are; resetFrameState clears those separately.
void clearFrameHover(bool keepScaleItem) {
    FrameHoverState& h = gFrameHover;
    h.horizontalPart = 0;
    h.verticalPart = 0;
    for (auto& edge : h.edges) {
        edge = false;
    }
    h.caption = false;
    for (auto& button : h.buttons) {
        button = false;
    }
    h.pitchAxis = false;
    h.bottomStrip = false;
    h.levelSection = false;
    h.ruler = false;
    if (!keepScaleItem) {
        h.scaleItem = -1;
    }
    h.barLine = -1;
    h.markerItem = -1;
    h.loopBand = false;
    h.loopStart = false;
    h.loopEnd = false;
    h.loopWhole = false;
    h.menuStrip = false;
    h.openPrompt = false;
    h.recordPrompt = false;
    h.loopStrip = false;
    h.transferItem = -1;
    h.menuBar = false;
}

TransportState frameTransportState(bool countPending) {
    TransportState state{false, false, false, 0};
    // When the hook fails, anything it had already written is dropped for an idle state.
    if (gRenderFrameHooks.transportState != nullptr && !gRenderFrameHooks.transportState(&state, countPending)) {
        state = TransportState{false, false, false, 0};
    }
    return state;
}

// Puts back the starting values, which must agree with those at the definitions. The hooks are
// dropped as well, so they have to be installed again afterwards.
void resetFrameState() {
    gFrameWindowState = 1;
    gFrameCompositionOff = false;
    gFrameLayout = FrameLayout{};
    gMainClientRect = {};
    gPitchAxisRect = {};
    gPitchAxisRefresh = true;
    gCreditsShownAt = -1;
    clearFrameHover(false);
    gFrameHover.pointerX = 0;
    gFrameHover.pointerY = 0;
    gFrameHover.buttonPressed = false;
    gRenderFrameHooks = RenderFrameHooks{};
    gRenderCacheHooks = RenderCacheHooks{};
    setShownTimeRange(0.0f, 0.0f);
    gDrawOnMainThread = false;
    gDrawInProgress = false;
    gLastActivityTime = 0;
    gLastFrameTime = 0;
    gMainFramesDrawn = 0;
    gDisplayedPlayPosition = 2147483647;
    // Far enough in the past that the status line does not take it for a recent wheel turn.
    gLastHorizontalWheel = -1000000000;
    gLastVerticalWheel = -1000000000;
    gScrollTransition = ScrollTransition{-1.0f, -1.0f, -1, 50};
    gZoomTransition = ZoomTransition{-1.0f, -1.0f, -1, 50, 0.0f};
    setPaceSleep(nullptr);
}
