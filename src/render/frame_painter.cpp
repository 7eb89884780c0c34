// One frame of a region: the main window's flat shapes into the vertex batch
// (guides, notes through the view, progress box, keyboard, top bands, scroll
// bars, caption hover), then the clear, the batch, particles, sprites (prompts,
// credits, caption icons, border) and texts (title, labels, status line, level
// readout, progress and credits texts) in their fixed order, and the present.
// Popup regions draw through the menu side's hooks.
// Owns the play position shown, the wheel stamps and the frame's key colours.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/batch_lines.h"
#include "render/frame.h"
#include "render/render_internal.h"

// Draws and presents one frame of the main window or a popup. drawFrameRegion deals with a lost
// device, then for the main window runs drawMainFirstPhase, which advances transitions and the
// play position and collects shapes in the vertex batch; the second phase clears, draws the batch,
// and lays sprites and texts over it. Several document reads only try the lock, and while an edit
// holds it the value kept from an earlier frame stands. Null hooks are skipped or replaced by a
// default. The zel list lock taken in the first phase is held until releaseZelList near the end.
std::atomic<int32_t> gDisplayedPlayPosition{2147483647};
std::atomic<int32_t> gLastHorizontalWheel{-1000000000};
std::atomic<int32_t> gLastVerticalWheel{-1000000000};

namespace {

constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kGreenScreen = 0xFF00B140;
// Colours whose top byte is zero get their opacity from the code that draws them.
constexpr uint32_t kThumbColour = 0x00D0D0D0;
constexpr uint32_t kButtonHover = 0x004B4B4B;
constexpr uint32_t kCloseHover = 0x00C00024;
constexpr uint32_t kProgressBar = 0x0052B69A;
constexpr uint32_t kGuideStrong = 0x80456179;
constexpr uint32_t kGuideWeak = 0x40456179;
constexpr uint32_t kPitchGuideWeak = 0x50456179;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr int32_t kNoPosition = 2147483647;
// Milliseconds after a wheel turn during which the status line shows the visible range.
constexpr int32_t kWheelReadout = 500;
// Centiseconds a progress line must have run before it is drawn, so work done within a second
// shows nothing.
constexpr int32_t kProgressQuiet = 100;
constexpr float kLnLowestPitch = 2.6210388f;   // ln 13.75 (MIDI 9)
constexpr float kLn2 = 0.6931472f;
// Size of the guide arrays on the stack, and the capacity passed to frequencyGuides.
constexpr int32_t kMaxGuides = 256;

// Cleared in each main frame before the hooks add to it, then read by both keyboard passes.
KeyColourSum gKeyColourSums[kKeyCount];
// This frame's shape pass could read the panels (display thread). When it
// could not, the image and text passes are left out too.
bool gPanelsRead = false;
// The play position of the previous frame as reported, and the clock then.
float gPreviousReported = -1.0f;
int32_t gPreviousClock = 0;
// Compared with the shown range in the next frame, to tell whether the play line was in view.
float gPreviousShownPosition = -1.0f;

template <typename Hook, typename... Arguments>
void call(Hook hook, Arguments... arguments) {
    if (hook != nullptr) {
        hook(arguments...);
    }
}

// A missing hook answers no.
bool ask(bool (*hook)()) { return hook != nullptr && hook(); }

// Runs read under a try of the track-data lock, which the analysis and edits
// hold while they change the document; false (nothing read, the caller's
// last frame's answer standing) while one holds it.
template <typename Read>
bool readDocumentIfFree(Read read) {
    // Does not wait. A null mutex counts as free.
    if (gTrackDataMutex != nullptr && !gTrackDataMutex->tryLockFor(0)) {
        return false;
    }
    read();
    if (gTrackDataMutex != nullptr) {
        gTrackDataMutex->unlock();
    }
    return true;
}

int32_t dragState() { return gRenderFrameHooks.dragState != nullptr ? gRenderFrameHooks.dragState() : 0; }

bool pitchAxisShown() {
    return gRenderFrameHooks.pitchAxisShown == nullptr || gRenderFrameHooks.pitchAxisShown();
}

// The time of the frame after the last one is the document's end.
float documentLength(int32_t track) {
    return track >= 0 ? static_cast<float>(frameTime(static_cast<uint32_t>(trackFrameCount(track)), track)) : 0.0f;
}

// The frame's reading of the current document's length (the analysis adds
// frames under the track-data lock).
float shownDocumentLength() {
    // Stays 0 until a first read succeeds.
    static float length = 0.0f;
    (void)readDocumentIfFree([] { length = documentLength(resolveTrack(-1)); });
    return length;
}

// Leaves value at -1 when there is no line, which callers test long after this returns. A hook
// that succeeds with a negative value also counts as no line.
bool readProgress(ProgressSnapshot* progress) {
    progress->value = -1;
    if (gRenderFrameHooks.readProgressLine == nullptr) {
        return false;
    }
    if (gProgressLineMutex != nullptr) {
        gProgressLineMutex->lock();
    }
    const bool read = gRenderFrameHooks.readProgressLine(progress);
    if (gProgressLineMutex != nullptr) {
        gProgressLineMutex->unlock();
    }
    if (!read) {
        progress->value = -1;
    }
    return progress->value >= 0;
}

// Filled with nulls and -1 first, so the fields can be tested even when no hook answers.
bool readoutOf(HoverReadout* readout) {
    *readout = HoverReadout{nullptr, nullptr, nullptr, nullptr, nullptr, false, -1, -1, 0, false};
    return gRenderFrameHooks.readout != nullptr && gRenderFrameHooks.readout(readout);
}

bool isSet(const char16_t* text) { return text != nullptr && text[0] != 0; }

const char16_t* orEmpty(const char16_t* text) { return text != nullptr ? text : u""; }

void timeText(char16_t* out, float seconds) { formatTimeText(out, seconds, 2, false); }

void noteNameOf(int32_t pitch, char16_t* out, int32_t count) {
    if (gRenderFrameHooks.noteName != nullptr) {
        gRenderFrameHooks.noteName(pitch, out, count);
        return;
    }
    static const char16_t* const kNames[12] = {u"C", u"C#", u"D", u"D#", u"E", u"F",
                                               u"F#", u"G", u"G#", u"A", u"A#", u"B"};
    // Pitch 60 gives index 0 and octave 60 / 12 - 1 = 4, so C4. Adding 12 before the second
    // remainder keeps the index within 0 to 11 for negative pitches.
    formatWide(out, static_cast<size_t>(count), u"%s%d", kNames[((pitch % 12) + 12) % 12],
               pitch / 12 - 1);
}

// A negative start or end means that no loop is set. Both outputs may have been written even when
// the result is false.
bool loopRange(float* start, float* end) {
    const int32_t row = currentZelRow();
    if (row < 0 || gZelList == nullptr) {
        return false;
    }
    *start = gZelList[row].loopStart;
    *end = gZelList[row].loopEnd;
    return *start >= 0.0f && *end >= 0.0f;
}

bool loopHandleHovered() {
    return gFrameHover.loopStart.load() || gFrameHover.loopEnd.load() || gFrameHover.loopWhole.load();
}

void hzText(char16_t* out, float hz) {
    // One decimal below 1000: 440 reads "440.0 Hz" and 1500 reads "1500 Hz".
    formatWide(out, 32, hz < 1000.0f ? u"%.1f Hz" : u"%.0f Hz", static_cast<double>(hz));
}

void drawStretched(SDL_Texture* texture, const RenderRect& r, uint32_t colour) {
    int width = 0;
    int height = 0;
    // An unreadable or empty texture is left out, which also keeps the divisions below from a zero
    // size.
    if (texture == nullptr || SDL_QueryTexture(texture, nullptr, nullptr, &width, &height) != 0 || width <= 0 ||
        height <= 0) {
        return;
    }
    // The factor goes from texture pixels to device pixels: a rectangle 200 wide at display scale
    // 1.5 stretches a texture 100 wide by 3.
    const float sx = static_cast<float>(r.right - r.left) * gDisplayScaleX / static_cast<float>(width);
    const float sy = static_cast<float>(r.bottom - r.top) * gDisplayScaleY / static_cast<float>(height);
    drawSprite(gSprite, texture, nullptr, sx, sy, static_cast<float>(r.left) * gDisplayScaleX,
               static_cast<float>(r.top) * gDisplayScaleY, colour);
}

float pitchLineY(float pitch, float lowLog, float scale) {
    const float bottom = static_cast<float>(gMainClientRect.bottom - kBottomStripHeight);
    // The pitch becomes the natural log of its frequency, and its distance from the bottom is
    // rounded to a whole pixel so that lines do not fall between rows.
    return bottom - std::floor((kLnLowestPitch + (pitch - 9.0f) / 12.0f * kLn2 - lowLog) * scale + 0.5f);
}

// The default pitch axis: the displayed pitch range over the note area.
// The client's bottom as the keyboard and the pitch lines take it: above
// the document lanes when they show.
int32_t keyboardClientBottom() {
    const int32_t inset =
        gRenderFrameHooks.pitchAxisBottomInset != nullptr ? gRenderFrameHooks.pitchAxisBottomInset() : 0;
    // A negative inset is ignored, so it cannot push the keyboard below the client.
    return gMainClientRect.bottom - std::max(inset, 0);
}

// Gives the log frequency of the lowest pitch shown and the pixels per unit of natural log. For 24
// to 97 over 730 pixels, 73 / 12 octaves make about 4.217 units, so scale is about 173 and an
// octave is 120 pixels.
void axisGeometry(float* lowLog, float* scale) {
    float low = gViewLowPitch;
    float high = gViewHighPitch;
    if (!(high > low)) {
        low = 24.0f;
        high = 97.0f;
    }
    const float bottom = static_cast<float>(keyboardClientBottom() - kBottomStripHeight);
    const float top = static_cast<float>(gFrameLayout.noteAreaTop);
    *lowLog = kLnLowestPitch + (low - 9.0f) / 12.0f * kLn2;
    *scale = (bottom - top) / ((high - low) / 12.0f * kLn2);
}

// Logarithmic placement, for positive hz: in a view from 100 to 10000 Hz, 1000 Hz lies halfway up.
float frequencyY(float hz) {
    if (gRenderFrameHooks.frequencyToY != nullptr) {
        return gRenderFrameHooks.frequencyToY(hz);
    }
    float low = gViewLowFreq;
    float high = gViewHighFreq;
    // A low limit of zero or less would break the logarithm and the division, so it selects the
    // full range too.
    if (!(high > low) || !(low > 0.0f)) {
        low = 33.0f;
        high = 2217.0f;
    }
    const float bottom = static_cast<float>(gMainClientRect.bottom - kBottomStripHeight);
    const float top = static_cast<float>(gFrameLayout.noteAreaTop);
    return bottom - std::log(hz / low) / std::log(high / low) * (bottom - top);
}

void displayedHz(float* low, float* high) {
    *low = gViewLowFreq;
    *high = gViewHighFreq;
    if (!(*high > *low) || !(*low > 0.0f)) {
        *low = 33.0f;
        *high = 2217.0f;
    }
}

// Snapping shows a line for each allowed pitch or frequency step; guides alone thin out the pitch
// lines and mark the main ones.
void drawGuides(uint32_t* count, const RenderRect& area) {
    const bool snapping = ask(gRenderFrameHooks.pitchSnapping);
    const bool guides = ask(gRenderFrameHooks.pitchGuides);
    if (!snapping && !guides) {
        return;
    }
    const auto left = static_cast<float>(area.left);
    const auto width = static_cast<float>(area.right - area.left);
    if (gToolMode.load() == 64) {
        float low = 0.0f;
        float high = 0.0f;
        displayedHz(&low, &high);
        GuideLine lines[kMaxGuides];
        const int32_t n = frequencyGuides(low, high, snapping, guides, lines, kMaxGuides);
        for (int32_t i = 0; i < n; ++i) {
            const float y = frequencyY(lines[i].hz);
            drawLine(count, left, y, left + width, y, lines[i].strong ? kGuideStrong : kGuideWeak,
                     lines[i].strong ? kGuideStrong : kGuideWeak);
        }
        return;
    }
    float lowLog = 0.0f;
    float scale = 0.0f;
    axisGeometry(&lowLog, &scale);
    // A bit mask with pitch class 0 in the lowest bit; without a hook all twelve classes are
    // allowed.
    const int32_t classes =
        gRenderFrameHooks.guidePitchClasses != nullptr ? gRenderFrameHooks.guidePitchClasses(0.0f) : 0xFFF;
    int32_t firstClass = -1;
    // Finds the lowest allowed class. An empty mask leaves -1, and the loop below then skips all
    // pitches.
    for (int32_t c = 0; c < 12 && firstClass < 0; ++c) {
        if ((classes >> c & 1) != 0) {
            firstClass = c;
        }
    }
    for (int32_t pitch = 24; pitch <= 97; ++pitch) {
        const int32_t pitchClass = pitch % 12;
        // With guides alone just the first class remains: the full mask leaves 24, 36 and so on up
        // to 96.
        if ((classes >> pitchClass & 1) == 0 || (!snapping && pitchClass != firstClass)) {
            continue;
        }
        // The first class stands out only when guides are on; with snapping alone the lines share
        // one weak colour.
        const uint32_t colour = pitchClass == firstClass && guides ? kGuideStrong : kPitchGuideWeak;
        const float y = pitchLineY(static_cast<float>(pitch), lowLog, scale);
        drawLine(count, left, y, left + width, y, colour, colour);
    }
}

// Step 3 of the first phase: the position the frame shows (seconds), or -1.
float playPositionOfFrame(const TransportState& transport, int32_t frameStart) {
    float position = -1.0f;
    int32_t reportedAt = 0;
    if (!transport.playing || gRenderFrameHooks.playPosition == nullptr ||
        !gRenderFrameHooks.playPosition(&position, &reportedAt)) {
        // Also taken when the hook has no position, so a stale one does not stay on display.
        gDisplayedPlayPosition = kNoPosition;
        return -1.0f;
    }
    const float reported = position;
    const int32_t sinceReport = frameStart - reportedAt;
    // Adds the time since the report: 2.00 s reported 16 ms ago becomes 2.016 s. A report older
    // than 100 ms, or one stamped after the frame began, is not extended.
    if (sinceReport >= 0 && sinceReport <= 100) {
        position += static_cast<float>(sinceReport) / 1000.0f;
    }
    // When the same value is reported again, the position runs on from the clock at which it was
    // first seen. Without this the line would stand still between reports.
    if (reported == gPreviousReported) {
        position = reported + static_cast<float>(frameStart - gPreviousClock) / 1000.0f;
    } else {
        gPreviousReported = reported;
        gPreviousClock = frameStart;
    }
    float loopStart = 0.0f;
    float loopEnd = 0.0f;
    const float startTime =
        gRenderFrameHooks.transportStartTime != nullptr ? gRenderFrameHooks.transportStartTime() : 0.0f;
    // Wraps only a loop longer than 1 ms, and only if playback began before its end; playing from
    // behind the loop is not pulled back into it.
    if (ask(gRenderFrameHooks.loopRangeOn) && !transport.looping && loopRange(&loopStart, &loopEnd) &&
        loopEnd > loopStart + 0.001f && startTime < loopEnd - 0.001f && position > loopEnd) {
        position = wrapPlayPosition(position, loopStart, loopEnd);
    }
    const float rangeEnd = gRenderFrameHooks.playbackRangeEnd != nullptr ? gRenderFrameHooks.playbackRangeEnd()
                                                                         : shownDocumentLength();
    // The displayed value is in hundredths and stops at the range's end, while the position
    // returned is not capped.
    const auto hundredths = static_cast<int32_t>(position * 100.0f);
    gDisplayedPlayPosition = std::min(hundredths, static_cast<int32_t>(rangeEnd * 100.0f));
    return position;
}

void followPlayPosition(const TransportState& transport, float position) {
    if (position < 0.0f || !transport.playsCurrent) {
        gPreviousShownPosition = position;
        // Remembering the position here too keeps the next frame's comparison current.
        return;
    }
    float shownStart = 0.0f;
    float shownEnd = 0.0f;
    shownTimeRange(&shownStart, &shownEnd);
    const bool stopsAtLoopEnd = ask(gRenderFrameHooks.stopsAtLoopEnd);
    // After a stop the previous position is -1, so this is -0.99 and lies before a shown start of
    // 0. The first frame of playback therefore does not count as having been in view.
    const float previous = gPreviousShownPosition + 0.01f;
    const bool wasShown = previous >= shownStart && previous <= shownEnd;
    const int32_t drag = dragState();
    // Follows only a line that was in view, so scrolling away from it holds, unless playback stops
    // at the loop end. Dragging the horizontal thumb (state 12) or a running transition would work
    // against the scroll, so both suspend it.
    if ((wasShown || stopsAtLoopEnd) && drag != 12 && drag != 28 && !isScrollTransitionRunning() &&
        gRenderFrameHooks.scrollTimeIntoView != nullptr) {
        const float rangeEnd = gRenderFrameHooks.playbackRangeEnd != nullptr
                                   ? gRenderFrameHooks.playbackRangeEnd()
                                   : shownDocumentLength();
        gRenderFrameHooks.scrollTimeIntoView(position + 0.01f, rangeEnd + 0.01f, !transport.looping && !stopsAtLoopEnd);
    }
    gPreviousShownPosition = position;
}

// Whether no document is shown (the open and record prompts): read under
// the track-data lock, which edits of the count hold; while one does, the
// last frame's answer stands.
bool noDocumentShown() {
    // True until the first successful read, so an empty window can show its prompts from the
    // start.
    static bool noDocument = true;
    (void)readDocumentIfFree([] {
        const int32_t track = resolveTrack(-1);
        noDocument = track < 0 || gTrackCount <= 0 || trackFrameCount(track) <= 0;
    });
    return noDocument;
}

// Step 8: whether the notes are drawn, and whether gTrackDataMutex was taken.
bool takeDocumentLock(bool* locked) {
    *locked = false;
    ProgressSnapshot progress{};
    // An opaque progress line hides the notes, so the lock is not even tried then.
    if (readProgress(&progress)) {
        if (!progress.seeThrough) {
            return false;
        }
        // Under a see-through line only with the lock: its owner's thread
        // has it at once, any other thread leaves the notes out.
        *locked = gTrackDataMutex == nullptr || gTrackDataMutex->tryLockFor(0);
        return *locked;
    }
    if (gTrackDataMutex == nullptr) {
        *locked = false;
        return true;
    }
    const int32_t start = clockMilliseconds();
    for (;;) {
        // Waits in slices of 100 ms, so that a progress line starting meanwhile is noticed, and
        // gives up after more than a second. On success the lock stays held; drawMainFirstPhase
        // releases it after the thumbs.
        if (gTrackDataMutex->tryLockFor(100)) {
            *locked = true;
            return true;
        }
        if (clockMilliseconds() - start > 1000 || readProgress(&progress)) {
            return false;
        }
    }
}

// The box takes the middle fifth of the view's height, at half the opacity of the bar.
void drawProgressShapes(uint32_t* count, const ProgressSnapshot& progress, float alpha) {
    const RenderRect& view = gFrameLayout.editorView;
    const int32_t height = view.bottom - view.top;
    const RenderRect box{gPitchAxisRect.right, view.top + height * 2 / 5, gFrameLayout.verticalTrack.left,
                         view.top + height * 3 / 5};
    (void)fillRoundedRect(count, box, static_cast<uint32_t>(alpha * 128.0f) << 24, 6, 15);
    const int32_t centre = (gPitchAxisRect.right + gFrameLayout.verticalTrack.left) / 2;
    const int32_t middle = (gMainClientRect.top + gMainClientRect.bottom) / 2;
    const RenderRect bar{centre - 140, middle - 12, centre + 140, middle + 12};
    // The full fill is 280 - 6 = 274 wide, so a value of 50 gives 137.
    const int32_t filled = (bar.right - bar.left - 6) * progress.value / 100;
    const RenderRect fill{bar.left + 1, middle - 11, bar.left + 1 + filled, middle + 11};
    (void)fillRoundedRect(count, fill, static_cast<uint32_t>(alpha * 255.0f) << 24 | kProgressBar, 6, 15);
}

// Keeps the highlight back while the current document plays, a panel or menu is in use, a
// selection is being made or the credits show. The pointer is checked across the track only; its
// place along it comes from the stored part, where 1 is taken as the thumb.
bool thumbHovered(bool horizontal) {
    const TransportState transport = frameTransportState(false);
    const int32_t drag = dragState();
    HoverReadout readout{};
    (void)readoutOf(&readout);
    const int32_t px = gFrameHover.pointerX.load();
    const int32_t py = gFrameHover.pointerY.load();
    const RenderRect& track = horizontal ? gFrameLayout.horizontalTrack : gFrameLayout.verticalTrack;
    const bool within = horizontal ? (py >= track.top && py < track.bottom) : (px >= track.left && px < track.right);
    const int32_t part = horizontal ? gFrameHover.horizontalPart.load() : gFrameHover.verticalPart.load();
    return !(transport.playsCurrent && !transport.looping) && (drag == 0 || drag == 14) &&
           !readout.selectionInProgress && !ask(gRenderFrameHooks.isPanelInteractionActive) &&
           gCreditsShownAt.load() < 0 && !ask(gRenderFrameHooks.isAnyMenuOpen) && within && part == 1;
}

// The horizontal thumb is shown for a document with a length, and its marks
// are read from the document, both under its lock: while an edit holds it,
// the last frame's answer and marks stand.
bool gThumbShown = false;
KeptQuads gScrollBarMarks;

void drawScrollBars(uint32_t* count) {
    const FrameLayout& layout = gFrameLayout;
    (void)fillRoundedRect(count, layout.horizontalTrack, kBlack, 7, 15);
    // Tried without waiting, and kept until the marks are drawn, because they read the document as
    // well.
    const bool held = gTrackDataMutex == nullptr || gTrackDataMutex->tryLockFor(0);
    if (held) {
        gThumbShown = documentLength(resolveTrack(-1)) > 0.0f;
    }
    if (gThumbShown) {
        // State 12 keeps the thumb bright while it is dragged, even when the pointer leaves the
        // track.
        const bool strong = dragState() == 12 || thumbHovered(true);
        (void)fillRoundedRect(count, layout.horizontalThumb, (strong ? 0xFFu : 0x80u) << 24 | kThumbColour, 7, 15);
        if (held) {
            const uint32_t first = *count;
            call(gRenderFrameHooks.drawScrollBarMarks, count);
            // Stores the quads the hook has just added, for the append below in frames where the
            // document is busy.
            gScrollBarMarks.keep(first, *count);
        } else {
            gScrollBarMarks.append(count);
        }
    }
    if (held && gTrackDataMutex != nullptr) {
        gTrackDataMutex->unlock();
    }
    (void)fillRectFromRect(count, layout.verticalTrack, kBlack);
    if (verticalThumbShown()) {
        const bool strong = dragState() == 31 || thumbHovered(false);
        (void)fillRoundedRect(count, layout.verticalThumb, (strong ? 0xFFu : 0x80u) << 24 | kThumbColour, 7, 15);
    }
    for (int32_t button = 0; button < 4; ++button) {
        if (!gFrameHover.buttons[button].load()) {
            continue;
        }
        // Pressing makes the hover fill more transparent; without the hover nothing is drawn.
        const uint32_t alpha = gFrameHover.buttonPressed.load() ? 176u : 255u;
        (void)fillRectFromRect(count, layout.buttons[button],
                               alpha << 24 | (button == kButtonClose ? kCloseHover : kButtonHover));
    }
}

// Comes after the notes and the keyboard, so it covers whatever of them reaches above the note
// area.
void drawTopBands(uint32_t* count) {
    const FrameLayout& layout = gFrameLayout;
    const auto width = static_cast<float>(layout.client.right - layout.client.left);
    (void)fillRect(count, static_cast<float>(layout.client.left), 0.0f, width,
                   static_cast<float>(layout.menuBarBottom), kDarkBackground);
    const float trackLeft = static_cast<float>(layout.verticalTrack.left);
    if (layout.menuStripHeight > 0) {
        (void)fillRect(count, static_cast<float>(gMainClientRect.left), static_cast<float>(layout.menuBarBottom),
                       trackLeft - static_cast<float>(gMainClientRect.left),
                       static_cast<float>(layout.menuStripHeight), kBlack);
    }
    // Begins one unit left of the view.
    const float left = static_cast<float>(layout.editorView.left - 1);
    (void)fillRect(count, left, static_cast<float>(layout.menuBarBottom + layout.menuStripHeight), trackLeft - left,
                   static_cast<float>(kNoteAreaTopGap), kBlack);
}

void drawChromeSprites(int32_t now) {
    const FrameLayout& layout = gFrameLayout;
    const int32_t shownAt = gCreditsShownAt.load();
    if (shownAt >= 0) {
        // Fades in over about 0.2 s and stops at 0.95: 10 centiseconds give 0.5, and 19 or more
        // give 0.95.
        const float alpha = std::min(0.95f, static_cast<float>(now - shownAt) / 20.0f);
        // The lower limit matters when the stamp is later than this frame's clock, which would
        // make the fade negative.
        drawSpriteAt(skinTexture(kSkinVanTrelCredits), layout.credits,
                     static_cast<uint8_t>(std::max(0.0f, alpha) * 255.0f), false);
    }
    const int32_t state = gFrameWindowState.load();
    drawSpriteAt(skinTexture(kSkinMinimize), layout.buttons[kButtonMinimise], 255, false);
    // The icon shows what a click leads to: maximise from state 1, restore from the others.
    drawSpriteAt(skinTexture(state == 1 ? kSkinMaximize : kSkinRestore), layout.buttons[kButtonMaximise], 255,
                 false);
    drawSpriteAt(skinTexture(state == 3 ? kSkinMaximize : kSkinFullScreen), layout.buttons[kButtonFullScreen], 255,
                 false);
    drawSpriteAt(skinTexture(kSkinCloseWindow), layout.buttons[kButtonClose], 255, false);
    if (layout.borderWidth > 0 && (state == 1 || (state == 2 && !gFrameCompositionOff.load()))) {
        for (int32_t edge = 0; edge < 4; ++edge) {
            RenderRect r = layout.borders[edge];
            if (edge == kEdgeRight && gFrameHover.buttons[kButtonClose].load()) {
                // The right border starts below a hovered close button, since it would otherwise
                // be painted over the button's hover fill.
                r.top = std::max(r.top, layout.buttons[kButtonClose].bottom);
            }
            drawStretched(skinTexture(kSkinWindowBorder), r, kWhite);
        }
    }
}

void drawFrequencyLabels() {
    if (gToolMode.load() != 64 || !pitchAxisShown()) {
        return;
    }
    float low = 0.0f;
    float high = 0.0f;
    displayedHz(&low, &high);
    GuideLine lines[kMaxGuides];
    // Passes true for the guides option, so the main labels are brighter even when guide lines are
    // switched off.
    const int32_t n = frequencyGuides(low, high, ask(gRenderFrameHooks.pitchSnapping), true, lines, kMaxGuides);
    for (int32_t i = 0; i < n; ++i) {
        // A true answer from the hook leaves this label out.
        if (gRenderFrameHooks.viewDrawHook != nullptr && gRenderFrameHooks.viewDrawHook(lines[i].hz)) {
            continue;
        }
        char16_t text[32];
        // 500 reads "500Hz" and 1500 reads "1.5kHz".
        if (lines[i].hz < 1000.0f) {
            formatWide(text, 32, u"%.0fHz", static_cast<double>(lines[i].hz));
        } else {
            formatWide(text, 32, u"%.1fkHz", static_cast<double>(lines[i].hz / 1000.0f));
        }
        const auto y = static_cast<int32_t>(frequencyY(lines[i].hz));
        RenderRect box{gPitchAxisRect.left, y - 8, gPitchAxisRect.right - 18, y + 8};
        drawTextScaled(uiFont(2), text, &box, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP,
                       (lines[i].strong ? 0xA0u : 0x64u) << 24 | 0xFFFFFF);
    }
}

void drawStatusTexts() {
    const RenderRect area = noteAreaRect();
    RenderRect box{area.left + 1, gFrameLayout.horizontalTrack.top, area.right, gMainClientRect.bottom + 1};
    // The line reads the document (its length, bars and selection) under the
    // track-data lock, which the analysis and edits hold while they change it;
    // while one does, the last frame's line stands.
    static char16_t status[512] = {};
    (void)readDocumentIfFree([] { statusLineText(status, 512); });
    if (status[0] != 0) {
        RenderRect r = box;
        drawOutlinedText(gMenuFont, status, &r, DT_BOTTOM | DT_SINGLELINE | DT_LEFT, kWhite, 0);
    }
    char16_t level[256];
    levelReadoutText(level, 256);
    if (level[0] != 0) {
        // Begins 208 to the right of the status line on the same strip, so the two do not start on
        // top of each other.
        RenderRect r{box.left + 208, box.top, box.right, box.bottom};
        drawOutlinedText(gMenuFont, level, &r, DT_VCENTER | DT_SINGLELINE | DT_LEFT, kWhite, 0);
    }
}

void drawProgressText(const ProgressSnapshot& progress, float alpha) {
    const int32_t middle = (gMainClientRect.top + gMainClientRect.bottom) / 2;
    // The 40 units directly above the bar drawn by drawProgressShapes, whose top edge is also
    // middle - 12.
    RenderRect box{gPitchAxisRect.right, middle - 52, gFrameLayout.verticalTrack.left, middle - 12};
    drawOutlinedText(uiFont(15), progress.text, &box, DT_CENTER | DT_TOP | DT_SINGLELINE,
                     static_cast<uint32_t>(alpha * 255.0f) << 24 | 0xFFFFFF, 0);
}

void drawCreditsTexts(int32_t now) {
    const int32_t shownAt = gCreditsShownAt.load();
    if (shownAt < 0) {
        return;
    }
    static const char16_t* const kLines[] = {
        u"Zelt - an editor of the notes inside recordings",
        u"Zelt uses these components and names, with thanks:",
        u"MP3 technology, licensed from its patent holders",
        u"LAME MP3 encoder and mpg123 MP3 decoder",
        u"libsndfile audio file library",
        u"FFmpeg multimedia packaging and conversion tools",
        u"GCC run-time library exception",
        u"Python interpreter",
        u"Tcl/Tk",
        u"Jedi and Parso code completion for Python",
        u"Scintilla and Lexilla",
        u"FLAC",
        u"Pillow imaging library",
        u"PyTorch",
        u"Vocal separation models",
        u"Demucs",
        u"libsamplerate resampler",
        u"ARA is a trademark of Celemony Software GmbH",
        u"VST and ASIO are trademarks of Steinberg Media Technologies GmbH",
    };
    // The same fade as the credits picture in drawChromeSprites; the two must agree or text and
    // picture would appear apart.
    const float alpha = std::max(0.0f, std::min(0.95f, static_cast<float>(now - shownAt) / 20.0f));
    const uint32_t colour = static_cast<uint32_t>(alpha * 255.0f) << 24 | 0xFFFFFF;
    const RenderRect& c = gFrameLayout.credits;
    int32_t y = c.top + 110;
    for (size_t i = 0; i < std::size(kLines); ++i) {
        RenderRect box{c.left + 32, y, c.right - 20, c.bottom};
        drawTextScaled(uiFont(1), kLines[i], &box, DT_LEFT | DT_TOP | DT_SINGLELINE, colour);
        // The heading is followed by a wider gap: lines start at 110, 130 and 145 below the top,
        // and the last of the 19 at 385.
        y += i == 0 ? 20 : 15;
    }
}

bool zelAndDocumentCurrent() { return currentZelRow() >= 0 && resolveTrack(-1) >= 0 && gTrackCount > 0; }

// Calls append to the batch in paint order, so moving one changes what covers what. The outputs
// carry the list lock's state, the progress line and its opacity into the second phase.
void drawMainFirstPhase(uint32_t* count, const TransportState& transport, int32_t frameStart, int32_t nowCs,
                        bool* zelListTaken, ProgressSnapshot* progress, float* progressAlphaOut) {
    call(gRenderFrameHooks.computePitchAxis);
    {
        if (gRenderCacheMutex != nullptr) {
            // Held while the transitions move the view, as it is again while the notes are drawn.
            gRenderCacheMutex->lock();
        }
        stepScrollTransition(false);
        stepZoomTransition(false);
        if (gRenderCacheMutex != nullptr) {
            gRenderCacheMutex->unlock();
        }
    }
    advanceParticles(gMainClientRect);

    const float position = playPositionOfFrame(transport, frameStart);
    // Runs before the range is set below, so it still compares with the range of the previous
    // frame.
    followPlayPosition(transport, position);

    const int32_t track = resolveTrack(-1);
    const float length = shownDocumentLength();
    // Pixels per second. At zoom 2 this is 64, so a scroll of 640 starts at 10 s and an area 1280
    // wide shows 20 s.
    const float pps = gTimeZoom * 32.0f;
    int32_t firstFrame = 0;
    int32_t lastFrame = 0;
    // A document narrower than one pixel is treated like none, with an empty range.
    if (length * pps >= 1.0f && pps > 0.0f) {
        const float start = gScrollX / pps;
        const float end = start + static_cast<float>(gFrameLayout.verticalTrack.left - gPitchAxisRect.right) / pps;
        setShownTimeRange(start, end);
        const double period = frameTime(1, track);
        if (period > 0.0) {
            const auto frames = static_cast<int32_t>(length / period + 0.5);
            // Sixteen extra frames on each side, clamped to the document, so the hooks get a
            // little more than what is visible.
            firstFrame = std::clamp(static_cast<int32_t>((start + 0.0005) / period) - 16, 0, frames);
            lastFrame = std::clamp(static_cast<int32_t>((end + 0.0005) / period) + 16, 0, frames);
        }
    } else {
        setShownTimeRange(0.0f, 0.0f);
    }

    std::memset(gKeyColourSums, 0, sizeof(gKeyColourSums));
    const RenderRect area = noteAreaRect();
    if (track >= 0 && gTrackCount > 0) {
        drawGuides(count, area);
    }

    bool locked = false;
    // When locked is set, the track-data lock is held from here until the thumbs are laid out.
    const bool notes = takeDocumentLock(&locked);
    call(gRenderFrameHooks.resetFrameNoteCount);
    const bool learn = ask(gRenderFrameHooks.learnMode);
    // Taken after the track-data lock and released before it.
    if (gRenderCacheMutex != nullptr) {
        gRenderCacheMutex->lock();
    }
    if (notes && zelAndDocumentCurrent()) {
        // In learn mode the keys are not coloured from the notes; addLearnKeyColours below still
        // adds its own.
        if (!learn) {
            call(gRenderFrameHooks.fillKeyColours, gKeyColourSums);
        }
        call(gRenderFrameHooks.drawRegionHook, firstFrame, lastFrame);
        // Unmarking comes before the two note passes and dropping unused bitmaps after them. In
        // another order, bitmaps this frame needs could be dropped.
        call(gRenderFrameHooks.unmarkNoteBitmaps);
        call(gRenderFrameHooks.drawBarGrid, count, 1);
        call(gRenderFrameHooks.drawNotes, count, 1, firstFrame, lastFrame);
        call(gRenderFrameHooks.renderNoteBitmaps, firstFrame, lastFrame);
        call(gRenderFrameHooks.drawNotes, count, 0, firstFrame, lastFrame);
        call(gRenderFrameHooks.drawTransferOverlay, count);
        call(gRenderFrameHooks.dropUnusedNoteBitmaps, transport.playsCurrent, transport.looping);
        call(gRenderFrameHooks.drawSelection, count);
    } else {
        (void)fillRect(count, static_cast<float>(gMainClientRect.left),
                       static_cast<float>(gMainClientRect.bottom - kBottomStripHeight),
                       static_cast<float>(gFrameLayout.verticalTrack.left - gMainClientRect.left),
                       static_cast<float>(kBottomStripHeight + kBottomStripOverhang), kDarkBackground);
    }
    call(gRenderFrameHooks.addLearnKeyColours, gKeyColourSums);
    const bool follows = ask(gRenderFrameHooks.isRecording) || (transport.playsCurrent && !transport.looping);
    const bool progressShown = readProgress(progress);
    // A see-through line leaves the notes and lanes visible beneath it.
    const bool notesHidden = progressShown && !progress->seeThrough;
    // The strip is left out while recording or while the current document plays.
    if (ask(gRenderFrameHooks.loopStripShown) && !notesHidden && !follows) {
        call(gRenderFrameHooks.drawLoopStripContent, count, 1);
    }
    if (!notesHidden) {
        call(gRenderFrameHooks.drawDocumentLanes, count);
    }
    if (gRenderCacheMutex != nullptr) {
        gRenderCacheMutex->unlock();
    }
    // The thumbs are laid out from the document under its lock; while an
    // edit holds it, the last layout stands.
    if (locked || gTrackDataMutex == nullptr || gTrackDataMutex->tryLockFor(0)) {
        layoutScrollThumbs();
        if (gTrackDataMutex != nullptr) {
            gTrackDataMutex->unlock();
        }
    }

    // A backdrop for the frequency labels, half opaque when there is no document. It ends 16 short
    // of the axis's right edge.
    if (gToolMode.load() == 64 && pitchAxisShown()) {
        (void)fillRect(count, static_cast<float>(gPitchAxisRect.left), static_cast<float>(gFrameLayout.noteAreaTop),
                       static_cast<float>(gPitchAxisRect.right - 16 - gPitchAxisRect.left),
                       static_cast<float>(area.bottom - gFrameLayout.noteAreaTop),
                       (track >= 0 ? 0xFFu : 0x80u) << 24 | (kDarkBackground & 0xFFFFFF));
    }
    call(gRenderFrameHooks.drawInputPrompt, count, 1);

    *progressAlphaOut = progressAlpha(nowCs);
    if (*progressAlphaOut > 0.0f) {
        drawProgressShapes(count, *progress, *progressAlphaOut);
    }

    *zelListTaken = gZelListMutex == nullptr || gZelListMutex->tryLockFor(500);
    // The flag outlives this function because the loop region and ruler texts need the list again
    // later. Any path out of drawFrameRegion after this point has to go through releaseZelList.
    if (*zelListTaken) {
        call(gRenderFrameHooks.drawLoopRegion, count, 1);
    }
    if (pitchAxisShown() && gToolMode.load() != 64) {
        float lowLog = 0.0f;
        float scale = 0.0f;
        axisGeometry(&lowLog, &scale);
        drawKeyboard(count, keyboardClientBottom(), lowLog, scale, gKeyColourSums, gFrameLayout.editorView,
                     255, 1);
    }
    drawTopBands(count);
    // Marks where the panels' vertices begin, so the layer calls can tell them from the shapes
    // before.
    const uint32_t panelsFirst = *count;
    // The answer is kept in a global, because the image and text passes must be left out in the
    // same frame when it is false.
    gPanelsRead = gRenderFrameHooks.drawSidePanels == nullptr || gRenderFrameHooks.drawSidePanels(count, 1);
    if (gPanelsRead) {
        (void)preparePanelLayer(panelsFirst, count);
    } else {
        // Another thread holds the panels: the last drawn ones stand.
        (void)keepPanelLayer(panelsFirst, count);
    }
}

// Unlocks only what this frame took; the lock attempt may have timed out.
void releaseZelList(bool taken) {
    if (taken && gZelListMutex != nullptr) {
        gZelListMutex->unlock();
    }
}

}  // namespace

const char16_t* programTitle() {
    static const char16_t kTitle[256] = u"Zelt";
    return kTitle;
}

// Relative to 16-bit full scale: 32767 gives 0 dB and 16384 about -6 dB. Zero and below get a
// fixed floor, as the logarithm has no finite value there.
float levelDecibels(int32_t level) {
    return level <= 0 ? -193.0f : 20.0f * std::log10(static_cast<float>(level) / 32767.0f);
}

float wrapPlayPosition(float position, float loopStart, float loopEnd) {
    const float length = loopEnd - loopStart;
    // A loop of 1 ms or less cannot be wrapped sensibly, and the negated test sends NaN the same
    // way.
    if (!(length > 0.001f) || position <= loopEnd) {
        return position;
    }
    // The remainder also handles several passes: for a loop from 2 to 6, 7.5 gives 3.5 and 12.5
    // gives 4.5.
    const float wrapped = loopStart + std::fmod(position - loopEnd, length);
    if (gRenderFrameHooks.setTransportStartTime != nullptr) {
        if (gOutputDeviceMutex != nullptr) {
            gOutputDeviceMutex->lock();
        }
        // Wrapping is more than arithmetic: it also moves the transport's start to the loop start,
        // under the output device lock.
        gRenderFrameHooks.setTransportStartTime(loopStart);
        if (gOutputDeviceMutex != nullptr) {
            gOutputDeviceMutex->unlock();
        }
    }
    return std::round(wrapped * 100.0f) / 100.0f;
}

// Lists fractions of the step first and then its multiples. With step 1000 these are 31.25, 62.5,
// 125, 250, 500, 1000, 2000 and so on, cut to the range and to capacity.
int32_t frequencyGuides(float lowHz, float highHz, bool snapping, bool guidesOption, GuideLine* out,
                        int32_t capacity) {
    int32_t step = 1000;
    if (snapping) {
        const float span = highHz - lowHz;
        // Narrower views get finer steps: a span of 1200 Hz uses 100 and one of 5000 uses 500.
        step = span < 1500.0f ? 100 : span < 4000.0f ? 200 : span < 10000.0f ? 500 : 1000;
    }
    int32_t n = 0;
    // Negative counters stand for the fractions, which is why counting starts five steps below
    // zero.
    for (int64_t counter = -5LL * step; static_cast<float>(counter) < highHz && n < capacity; counter += step) {
        const int64_t index = counter / step;
        float hz = 0.0f;
        if (index <= -2) {
            hz = static_cast<float>(step) / static_cast<float>(1 << -index);  // -5: /32 .. -2: /4
        } else if (index == -1) {
            // Skipped because half a step is already supplied by index 0.
            continue;
        } else if (index == 0) {
            hz = static_cast<float>(step) / 2.0f;
        } else {
            hz = static_cast<float>(counter);
        }
        if (hz < lowHz || hz > highHz) {
            continue;
        }
        // With the option on, the fractions and the multiples of 1000 are strong: at step 200,
        // 1000 is strong and 1200 weak.
        out[n++] = GuideLine{hz, guidesOption && (counter <= 0 || counter % 1000 == 0)};
    }
    return n;
}

float progressAlpha(int32_t nowCentiseconds) {
    ProgressSnapshot progress{};
    // Nothing is shown in the first second, so short work does not flash a box.
    if (!readProgress(&progress) || nowCentiseconds - progress.startTime <= kProgressQuiet) {
        return 0.0f;
    }
    float a = 0.0f;
    if (progress.value < 50) {
        // Rises over 20 centiseconds once the quiet time is over: 115 after the start gives 0.75.
        // The floor at the end means that the box appears at half opacity, not from zero.
        a = std::min(1.0f, static_cast<float>(nowCentiseconds - progress.startTime - kProgressQuiet) / 20.0f);
    } else {
        int32_t t50 = progress.timeAt50;
        // The first frame at 50 percent or more stamps the time, which later frames read back from
        // the line.
        if (t50 < 0) {
            t50 = nowCentiseconds;
            call(gRenderFrameHooks.markProgressAt50, t50);
        }
        // Estimates the time left from the first half's pace and fades over the last 20
        // centiseconds of it. If the first half took 500, value 98 leaves 20 and gives 1.0, while
        // 99 gives 0.5.
        a = std::min(1.0f, static_cast<float>(100 - progress.value) *
                               (static_cast<float>(t50 - progress.startTime) / 20.0f) * 0.02f);
    }
    // A shown line does not fade below this floor; a see-through one may get fainter.
    return std::max(a, progress.seeThrough ? 0.2f : 0.5f);
}

// The first case that applies writes the line and returns, so their order is the priority. The
// text stays empty when none applies. drawStatusTexts calls this under the track-data lock.
void statusLineText(char16_t* out, int32_t count) {
    const auto size = static_cast<size_t>(count);
    out[0] = 0;
    const int32_t track = resolveTrack(-1);
    if (track < 0 || gTrackCount <= 0 || documentLength(track) <= 0.0f) {
        return;
    }
    HoverReadout readout{};
    const bool active = readoutOf(&readout) && isSet(readout.keyText);
    const int32_t now = clockMilliseconds();
    const int32_t drag = dragState();
    char16_t a[64];
    char16_t b[64];
    // The visible time range is the fallback without a hover readout, and takes over while the
    // horizontal thumb is dragged or just after a wheel turn.
    if (!active || drag == 12 || now - gLastHorizontalWheel.load() < kWheelReadout) {
        float start = 0.0f;
        float end = 0.0f;
        shownTimeRange(&start, &end);
        timeText(a, start);
        timeText(b, end);
        formatWide(out, size, u"%s to %s", a, b);
        return;
    }
    // State 31 is a drag of the vertical thumb; drawScrollBars uses the same number.
    if (drag == 31 || now - gLastVerticalWheel.load() < kWheelReadout) {
        if (gToolMode.load() == 64) {
            float low = 0.0f;
            float high = 0.0f;
            displayedHz(&low, &high);
            hzText(a, low);
            hzText(b, high);
        } else {
            // Truncated to a whole pitch: 60.9 is still named as 60.
            noteNameOf(static_cast<int32_t>(gViewLowPitch), a, 64);
            noteNameOf(static_cast<int32_t>(gViewHighPitch), b, 64);
        }
        formatWide(out, size, u"Displaying %s to %s", a, b);
        return;
    }
    float fraction = 0.0f;
    if (gRenderFrameHooks.analysisRunning != nullptr && gRenderFrameHooks.analysisRunning(&fraction)) {
        if (!ask(gRenderFrameHooks.isRecording)) {
            formatWide(out, size, u"Opening %d %%", static_cast<int32_t>(std::lround(fraction * 100.0f)));
        } else {
            formatWide(out, size, u"Opening %s of %s", orEmpty(readout.firstText), orEmpty(readout.secondText));
        }
        return;
    }
    // A hovered loop handle holds back the note, selection and plain texts so that the loop text
    // at the end is reached. The analysis and bar line texts still come first.
    const bool handle = loopHandleHovered();
    if (isSet(readout.secondText) && !handle && !readout.selectionInProgress) {
        formatWide(out, size, readout.objectKind == 2 ? u"Unpitched %s to %s" : u"Note %s to %s",
                   orEmpty(readout.firstText), readout.secondText);
        return;
    }
    const int32_t bar = gFrameHover.barLine.load();
    if (bar >= 0) {
        timeText(a, barLineTime(track, static_cast<float>(bar)));
        formatWide(out, size, u"Barline %s", a);
        return;
    }
    if (!handle && readout.selectionInProgress) {
        const NoteGroupNode* selection = gCurrentSelection;
        // With no selection object the times read as 0.
        const float start = selection != nullptr ? selection->startTime : 0.0f;
        const float end = selection != nullptr ? selection->endTime : 0.0f;
        timeText(a, start);
        timeText(b, end);
        if (gToolMode.load() == 64 && selection != nullptr) {
            formatWide(out, size, u"Selection %s to %s (%.0f to %.0f Hz)", a, b,
                       static_cast<double>(selection->lowFrequency), static_cast<double>(selection->highFrequency));
        } else {
            formatWide(out, size, u"Selection %s to %s", a, b);
        }
        return;
    }
    if (!handle && isSet(readout.firstText)) {
        // The text goes through a fixed format, so a percent sign in it is not taken as a
        // directive.
        formatWide(out, size, u"%s", readout.firstText);
        return;
    }
    float loopStart = 0.0f;
    float loopEnd = 0.0f;
    if (handle && loopRange(&loopStart, &loopEnd)) {
        timeText(a, loopStart);
        // A loop of 1 ms or less is shown as a starting point rather than a range.
        if (loopEnd > loopStart + 0.001f) {
            timeText(b, loopEnd);
            formatWide(out, size, u"Loop %s to %s", a, b);
        } else {
            formatWide(out, size, u"Play From %s", a);
        }
    }
}

void levelReadoutText(char16_t* out, int32_t count) {
    const auto size = static_cast<size_t>(count);
    out[0] = 0;
    const TransportState transport = frameTransportState(false);
    const int32_t drag = dragState();
    HoverReadout readout{};
    // Stays empty while the document plays, in drags other than 0, 1 and 6, and in mode 64 while a
    // selection is made, since the status line then gives the frequencies.
    if (!readoutOf(&readout) || (transport.playing && !transport.looping) ||
        !(drag == 0 || drag == 1 || drag == 6) || (gToolMode.load() == 64 && readout.selectionInProgress) ||
        !isSet(readout.pitchText)) {
        return;
    }
    if (readout.objectKind == 2) {
        // A negative level means none was measured, so the decibels are left out.
        if (readout.level >= 0) {
            formatWide(out, size, u"%s (%.1f dB)", readout.pitchText,
                       static_cast<double>(levelDecibels(readout.level)));
        } else {
            formatWide(out, size, u"%s", readout.pitchText);
        }
        return;
    }
    formatWide(out, size, u"%s", readout.pitchText);
}

// Draws a whole frame for one render context. The paths that leave early for a popup select the
// main context again, because it is expected to be current between frames.
void drawFrameRegion(SDL_Window*, const RenderRect& clip, int32_t region, bool layOut) {
    selectRenderContext(region);
    if (gRenderDevice == nullptr || gDrawingStopped.load()) {
        selectRenderContext(kMainRenderContext);
        return;
    }
    const bool main = region == kMainRenderContext;
    if (main && layOut) {
        // A failed reset gives up the frame before anything is drawn.
        if (resetRendererAndLayout(true) != 0) {
            return;
        }
    }
    if (gDeviceLost.load()) {
        // Only the main region tries to recover the device; popups wait until it has.
        if (!main) {
            selectRenderContext(kMainRenderContext);
            return;
        }
        const int32_t level = testCooperativeLevel();
        if (level == kRenderErrorDeviceLost) {
            // A short pause keeps a caller that retries at once from spinning while the device is
            // away.
            SDL_Delay(5);
            return;
        }
        if (level == kRenderErrorNotReset) {
            (void)resetRendererAndLayout(true);
            return;
        }
        if (level != kRenderOk) {
            return;
        }
        gDeviceLost = false;
    }
    // The exchange takes the request exactly once; one made after this point waits for the next
    // frame.
    if (main && gPitchAxisRefresh.exchange(false)) {
        (void)layoutPitchAxis();
    }
    // Both clocks are read once, so that the parts of a frame agree: milliseconds for the play
    // position, centiseconds for fades.
    const int32_t frameStart = clockMilliseconds();
    gFrameStartTime = frameStart;
    const int32_t nowCs = clockCentiseconds();
    (void)clip;
    const TransportState transport = frameTransportState(true);

    uint32_t count = 0;
    bool zelListTaken = false;
    ProgressSnapshot progress{};
    // Popups do not fill this in, and -1 makes the later tests see no progress line.
    progress.value = -1;
    float alpha = 0.0f;
    if (main) {
        // Kept note drawings go into the batch as lines when our rasteriser draws it.
        clearBatchLines();
        allowBatchLines(true);
        drawMainFirstPhase(&count, transport, frameStart, nowCs, &zelListTaken, &progress, &alpha);
        allowBatchLines(false);
    }
    call(gRenderFrameHooks.updateMenuItems);
    if (main) {
        // Skipped when the list lock timed out, as the hook would read the list without it.
        if (zelListTaken) {
            call(gRenderFrameHooks.drawLoopRegion, &count, 0);
        }
        drawScrollBars(&count);
        call(gRenderFrameHooks.drawMenuBar, &count, region, 1);
        // Without a buffer there is nothing to draw into, but the list lock still has to be given
        // back.
        if (gVertexBuffer == nullptr) {
            clearBatchLines();
            releaseZelList(zelListTaken);
            return;
        }
    }

    // Second phase.
    const uint32_t clear = ask(gRenderFrameHooks.greenScreen) ? kGreenScreen : kBlack;
    if (main) {
        // The batch lies under everything that follows: the panel layer, the particles, then
        // sprites and texts.
        clearAndDrawVertexBatch(clear, count);
        drawPanelLayer();
        drawParticles(gMainClientRect.bottom);
    } else {
        clearRenderTarget(clear);
    }
    (void)beginSprite(gSprite);
    const bool noDocument = noDocumentShown();
    const bool notesHidden = progress.value >= 0 && !progress.seeThrough;
    if (main) {
        if (gBackgroundTextureMutex != nullptr) {
            // Held from fetching the texture until it is drawn, so that it cannot be exchanged in
            // between under the same lock.
            gBackgroundTextureMutex->lock();
        }
        SDL_Texture* background = currentBackgroundTexture();
        if (background != nullptr) {
            const RenderRect& view = gFrameLayout.editorView;
            // Painted over the batch, so it is kept at a quarter of full opacity to let the notes
            // show through.
            drawStretched(background,
                          RenderRect{view.left, view.top + 21, view.right - 18,
                                     gMainClientRect.bottom - kBottomStripHeight - 2},
                          0x40FFFFFF);
        }
        if (gBackgroundTextureMutex != nullptr) {
            gBackgroundTextureMutex->unlock();
        }
        // The prompts show only in an idle, empty window. Each is half opaque until the pointer is
        // over it.
        if (noDocument && progress.value < 0 && !ask(gRenderFrameHooks.learnMode)) {
            RenderRect prompt;
            promptRect(&prompt, true);
            drawSpriteAt(skinTexture(kSkinOpenDrop), prompt, gFrameHover.openPrompt.load() ? 255 : 128, false);
            RenderRect record;
            recordPromptRect(&record, true);
            drawSpriteAt(skinTexture(kSkinRecordLarge), record, gFrameHover.recordPrompt.load() ? 255 : 128, false);
        }
        if (!notesHidden && zelAndDocumentCurrent()) {
            call(gRenderFrameHooks.drawBarGrid, &count, 0);
        }
        if (ask(gRenderFrameHooks.loopStripShown)) {
            call(gRenderFrameHooks.drawLoopStripContent, &count, 0);
        }
        // With the panel layer in use the panels' images are not drawn here, nor their texts in
        // pass 2 further down.
        if (!panelLayerInUse() && gPanelsRead) {
            call(gRenderFrameHooks.drawSidePanels, &count, 0);
        }
    }
    call(gRenderFrameHooks.drawMenuBar, &count, region, 0);
    if (main) {
        drawChromeSprites(nowCs);
    } else {
        call(gRenderFrameHooks.drawPopupWindow, region);
    }
    endSprite(gSprite);

    if (main) {
        call(gRenderFrameHooks.drawEffectHandles);
        call(gRenderFrameHooks.drawGuitarChords);
        RenderRect title{gMainClientRect.left + 2, gFrameLayout.borderWidth - 2, gMainClientRect.right,
                         kMenuBarTop - 8};
        drawTextScaled(gMenuBoldFont, programTitle(), &title, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOCLIP, kWhite);
        drawFrequencyLabels();
        if (!notesHidden) {
            if (ask(gRenderFrameHooks.loopStripShown)) {
                call(gRenderFrameHooks.drawLoopStrip);
            }
            call(gRenderFrameHooks.drawDocumentLaneNames);
            // The ruler texts depend on the list, so they need the lock as well as a current row.
            if (zelListTaken && currentZelRow() >= 0) {
                call(gRenderFrameHooks.drawRulerTexts);
            }
        }
        call(gRenderFrameHooks.drawInteractiveHelp, nowCs);
    }
    call(gRenderFrameHooks.drawMenus, region);
    if (main) {
        if (!panelLayerInUse() && gPanelsRead) {
            call(gRenderFrameHooks.drawSidePanels, &count, 2);
        }
        // The keyboard's second pass, over the sprites. The geometry is computed again from the
        // current view limits.
        if (pitchAxisShown() && gToolMode.load() != 64) {
            float lowLog = 0.0f;
            float scale = 0.0f;
            axisGeometry(&lowLog, &scale);
            drawKeyboard(&count, keyboardClientBottom(), lowLog, scale, gKeyColourSums, gFrameLayout.editorView,
                         255, 2);
        }
        drawStatusTexts();
        call(gRenderFrameHooks.drawInputPrompt, &count, 2);
        call(gRenderFrameHooks.drawLearnedKeyMarks);
        // The same waiting time as in progressAlpha, so the text does not appear before its box.
        if (progress.value >= 0 && nowCs - progress.startTime > kProgressQuiet) {
            drawProgressText(progress, alpha);
        }
        drawCreditsTexts(nowCs);
    } else {
        call(gRenderFrameHooks.drawPopupWindowTexts, region);
    }
    // Given back before presenting, so that waiting on the display does not keep others from the
    // list.
    releaseZelList(zelListTaken);
    if (main) {
        // A loss noticed here is handled at the start of the next main frame.
        if (presentFrame() == kRenderErrorDeviceLost) {
            gDeviceLost = true;
        }
        gFrameDrawnSinceReset = true;
        // Counts main frames only; popups do not add to it.
        ++gMainFramesDrawn;
    } else {
        SDL_RenderPresent(gRenderDevice);
    }
    selectRenderContext(kMainRenderContext);
}
