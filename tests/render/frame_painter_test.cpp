// The frame painter: the status line and level readout for each state, the
// wrapped play position, the frequency guides, the progress line's quiet
// first second, a layout the main thread asked for left to its draw, the
// empty window's prompts, the notes under a see-through progress line, and
// frames drawn on the display thread while the main thread reads and changes
// the view.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frame_fixture.h"
#include "render_fixture.h"

namespace {

// Checks the painter's text and number helpers by calling them directly, and whole frames by
// drawing them into a harness window. The painter asks for application state through
// gRenderFrameHooks, so a test sets one of these variables or installs its own hook, then calls
// the function and compares. FramePainterTest's SetUp puts variables and hooks into a quiet state
// and makes a layout; FrameDrawTest adds the renderer. A refused frame shows as gMainFramesDrawn
// standing still.
HoverReadout gReadout{};
bool gReadoutActive = false;
bool gAnalysis = false;
bool gRecordingNow = false;
ProgressSnapshot gProgress{};

// Fills the readout even when it returns false. The status test relies on this: firstText is still
// KEY while the time range must show, so the painter has to go by the return value.
bool readoutHook(HoverReadout* out) {
    *out = gReadout;
    return gReadoutActive;
}
bool analysisHook(float* fraction) {
    *fraction = 0.42f;
    return gAnalysis;
}
bool progressHook(ProgressSnapshot* out) {
    *out = gProgress;
    return true;
}

std::u16string status() {
    char16_t text[512];
    statusLineText(text, 512);
    return text;
}

std::u16string timeOf(float seconds) {
    char16_t text[64];
    formatTimeText(text, seconds, 2, false);
    return text;
}

}  // namespace

class FramePainterTest : public FrameTest {
protected:
    // These globals and hooks outlive a test, so they are set again here; a gAnalysis left true,
    // say, would change the next test's status line.
    void SetUp() override {
        FrameTest::SetUp();
        gReadout = HoverReadout{u"KEY", nullptr, nullptr, nullptr, nullptr, false, -1, -1, 0, false};
        gReadoutActive = false;
        gAnalysis = false;
        gRecordingNow = false;
        gProgress = ProgressSnapshot{-1, 0, -1, false, {}};
        gRenderFrameHooks.readout = readoutHook;
        gRenderFrameHooks.analysisRunning = analysisHook;
        gRenderFrameHooks.isRecording = [] { return gRecordingNow; };
        gRenderFrameHooks.readProgressLine = progressHook;
        ASSERT_TRUE(layoutWindowFrameForSize(1280, 800));
    }
};

TEST_F(FramePainterTest, StatusLineFollowsItsRules) {
    EXPECT_EQ(status(), u"");   // no document
    makeDocument(60.0);
    makeZel(2.0f, 5.0f);
    setShownTimeRange(1.5f, 11.25f);
    const std::u16string range = timeOf(1.5f) + u" to " + timeOf(11.25f);
    EXPECT_EQ(status(), range);   // the readout is inactive

    gReadoutActive = true;
    gReadout.firstText = u"Vocals";
    // A horizontal wheel turn 100 ms ago makes the time range win over the active readout; at 600
    // ms it no longer does. The limit lies between the two.
    gLastHorizontalWheel = clockMilliseconds() - 100;
    EXPECT_EQ(status(), range);
    gLastHorizontalWheel = clockMilliseconds() - 600;

    // A recent vertical wheel turn shows the vertical range instead: hertz in tool mode 64, note
    // names in mode 4, where pitch 60 reads C4 and 81 reads A5.
    gLastVerticalWheel = clockMilliseconds() - 100;
    gToolMode = 64;
    gViewLowFreq = 440.0f;
    gViewHighFreq = 1500.0f;
    EXPECT_EQ(status(), u"Displaying 440.0 Hz to 1500 Hz");
    gToolMode = 4;
    gViewLowPitch = 60.0f;
    gViewHighPitch = 81.0f;
    EXPECT_EQ(status(), u"Displaying C4 to A5");
    gLastVerticalWheel = clockMilliseconds() - 600;

    // Running analysis outranks the text Vocals, which is still set: the hook's 0.42 becomes 42 %.
    // With recording on as well and a second text present, the two texts replace the percentage.
    gAnalysis = true;
    EXPECT_EQ(status(), u"Opening 42 %");
    gRecordingNow = true;
    gReadout.secondText = u"2:00";
    EXPECT_EQ(status(), u"Opening Vocals of 2:00");
    gAnalysis = false;
    gRecordingNow = false;

    EXPECT_EQ(status(), u"Note Vocals to 2:00");
    gReadout.objectKind = 2;
    EXPECT_EQ(status(), u"Unpitched Vocals to 2:00");
    gReadout.secondText = nullptr;

    gTracks[0].firstBarStart = 0.75f;
    gFrameHover.barLine = 0;
    EXPECT_EQ(status(), u"Barline " + timeOf(0.75f));
    gFrameHover.barLine = -1;

    // The selection's times come from the group node linked here; the readout just says that one
    // is in progress. Tool mode 64 adds the node's frequencies, mode 4 does not.
    GroupSet groups;
    NoteGroupNode* selection = groups.make({});
    groups.link({selection});
    selection->startTime = 3.0f;
    selection->endTime = 4.5f;
    selection->lowFrequency = 100.0f;
    selection->highFrequency = 800.0f;
    gReadout.selectionInProgress = true;
    EXPECT_EQ(status(), u"Selection " + timeOf(3.0f) + u" to " + timeOf(4.5f));
    gToolMode = 64;
    EXPECT_EQ(status(), u"Selection " + timeOf(3.0f) + u" to " + timeOf(4.5f) + u" (100 to 800 Hz)");
    gToolMode = 4;
    gReadout.selectionInProgress = false;

    EXPECT_EQ(status(), u"Vocals");

    // The loop hover has to win over Vocals, which is still set. The loop is the 2 to 5 s given to
    // makeZel; an end 0.0005 s after the start reads as Play From.
    gFrameHover.loopStart = true;
    EXPECT_EQ(status(), u"Loop " + timeOf(2.0f) + u" to " + timeOf(5.0f));
    gZelList[0].loopEnd = 2.0005f;
    EXPECT_EQ(status(), u"Play From " + timeOf(2.0f));
    gReadout.firstText = nullptr;
    gZelList[0].loopStart = -1.0f;
    EXPECT_EQ(status(), u"");
}

TEST_F(FramePainterTest, LevelReadoutOfAnUnpitchedNote) {
    gReadoutActive = true;
    gReadout.pitchText = u"C4";
    gReadout.objectKind = 2;
    struct Case {
        int32_t level;
        const char16_t* text;
    };
    // Levels are relative to 32767: 16384 is about half, and 20 * log10(0.5) is -6.0 dB. Zero has
    // no finite logarithm and reads -193.0 dB, while -1 drops the bracket altogether.
    for (const Case& c : {Case{0, u"C4 (-193.0 dB)"}, Case{32767, u"C4 (0.0 dB)"}, Case{16384, u"C4 (-6.0 dB)"},
                          Case{-1, u"C4"}}) {
        gReadout.level = c.level;
        char16_t text[256];
        levelReadoutText(text, 256);
        EXPECT_EQ(std::u16string(text), c.text) << c.level;
    }
}

TEST_F(FramePainterTest, PlayPositionWrapsIntoTheLoopAndMovesTheTransportStart) {
    static float movedTo = -1.0f;
    static bool underMutex = false;
    gRenderFrameHooks.setTransportStartTime = [](float seconds) {
        movedTo = seconds;
        underMutex = gOutputDeviceMutex->ownedByCurrentThread();
    };
    // The loop is 3 s long, so 7.3 wraps to 7.3 - 3 = 4.3. The transport start moves to the loop's
    // start, not to the wrapped position.
    EXPECT_FLOAT_EQ(wrapPlayPosition(7.3f, 2.0f, 5.0f), 4.3f);
    EXPECT_FLOAT_EQ(movedTo, 2.0f);
    EXPECT_TRUE(underMutex);
    EXPECT_FLOAT_EQ(wrapPlayPosition(5.5f, 2.0f, 5.0f), 2.5f);
    movedTo = -1.0f;
    EXPECT_FLOAT_EQ(wrapPlayPosition(4.0f, 2.0f, 5.0f), 4.0f);   // inside: unchanged
    EXPECT_FLOAT_EQ(movedTo, -1.0f);
}

TEST_F(FramePainterTest, FrequencyGuidesTwoHundredHertzApart) {
    GuideLine lines[256];
    // Below 200 Hz each line is half the next, from 100 down to 6.25; from 200 up they are 200
    // apart. The upper bound is left out, so 2800 is the last under 3000.
    const int32_t n = frequencyGuides(0.0f, 3000.0f, true, true, lines, 256);
    std::vector<float> below;
    std::vector<float> strongAbove;
    for (int32_t i = 0; i < n; ++i) {
        if (lines[i].hz < 200.0f) {
            below.push_back(lines[i].hz);
            EXPECT_TRUE(lines[i].strong) << lines[i].hz;
        } else if (lines[i].strong) {
            strongAbove.push_back(lines[i].hz);
        }
        if (i > 0 && lines[i].hz >= 200.0f) {
            EXPECT_FLOAT_EQ(lines[i].hz - lines[i - 1].hz, lines[i - 1].hz < 200.0f ? 100.0f : 200.0f);
        }
    }
    EXPECT_EQ(below, (std::vector<float>{6.25f, 12.5f, 25.0f, 50.0f, 100.0f}));
    EXPECT_EQ(strongAbove, (std::vector<float>{1000.0f, 2000.0f}));
    EXPECT_FLOAT_EQ(lines[n - 1].hz, 2800.0f);
    // Only the lines inside the range; without the option none is strong.
    const int32_t inside = frequencyGuides(40.0f, 3000.0f, true, false, lines, 256);
    EXPECT_FLOAT_EQ(lines[0].hz, 50.0f);
    for (int32_t i = 0; i < inside; ++i) {
        EXPECT_FALSE(lines[i].strong);
    }
    // Without snapping the step is 1000 Hz.
    const int32_t plain = frequencyGuides(20.0f, 5000.0f, false, false, lines, 256);
    EXPECT_EQ(plain, 9);   // 31.25, 62.5, 125, 250, 500, 1000, 2000, 3000, 4000
}

class FrameDrawTest : public FramePainterTest {
protected:
    void SetUp() override {
        FramePainterTest::SetUp();
        ASSERT_TRUE(createRenderer(harness.window));
        ASSERT_TRUE(layoutWindowFrame());
    }
    RenderHarness harness;
};

TEST_F(FrameDrawTest, NothingIsDrawnInAProgressLinesFirstSecond) {
    // The start time is in centiseconds while advance takes milliseconds: 990 makes 99
    // centiseconds, still inside the quiet second, and 20 more makes 101, past it.
    gProgress = ProgressSnapshot{10, clockCentiseconds(), -1, false, {}};
    const int64_t before = gMainFramesDrawn.load();
    drawRegionIfAllowed(false, false, kMainRenderContext);
    EXPECT_EQ(gMainFramesDrawn.load(), before);
    advance(990);
    drawRegionIfAllowed(false, false, kMainRenderContext);
    EXPECT_EQ(gMainFramesDrawn.load(), before);
    advance(20);
    drawRegionIfAllowed(false, false, kMainRenderContext);
    EXPECT_EQ(gMainFramesDrawn.load(), before + 1);
    EXPECT_GT(progressAlpha(clockCentiseconds()), 0.0f);
}

// A layout the main thread asked for (a resize, a new toolbar band) is made
// in the main thread's draw, which waits for it: a frame the display thread
// draws on its own meanwhile leaves it, as the main thread reads the layout's
// rectangles without the display mutex.
TEST_F(FrameDrawTest, TheDisplayThreadsOwnFrameLeavesAnAskedForLayoutToTheMainThread) {
    static int32_t layouts = 0;
    layouts = 0;
    const RenderLayoutHooks saved = gRenderLayoutHooks;
    gRenderLayoutHooks.layoutWindowFrame = [] {
        ++layouts;
        return layoutWindowFrame();
    };
    // Asked for after the display thread looked (here from its last look at
    // the notes before painting): its frame is drawn on the old layout.
    static int32_t busyLooks = 0;
    busyLooks = 0;
    // The first look leaves the flag down; the second raises it, as if a resize had come in
    // between. Returning false both times lets the frame go on.
    gRenderFrameHooks.notesBusy = [] {
        if (busyLooks++ > 0) {
            gDrawOnMainThread = true;
        }
        return false;
    };
    const int64_t before = gMainFramesDrawn.load();
    // The second argument marks the display thread's own frame. The test passes it from its own
    // thread, which lets it order the steps exactly.
    drawRegionIfAllowed(false, true, kMainRenderContext);
    EXPECT_EQ(layouts, 0);
    EXPECT_EQ(gMainFramesDrawn.load(), before + 1);
    EXPECT_TRUE(gDrawOnMainThread.load());
    gRenderFrameHooks.notesBusy = nullptr;

    // With the flag already up before the call, such a frame is refused outright and the flag
    // stays up for the main thread.
    drawRegionIfAllowed(false, true, kMainRenderContext);
    EXPECT_EQ(layouts, 0);
    EXPECT_EQ(gMainFramesDrawn.load(), before + 1);
    EXPECT_TRUE(gDrawOnMainThread.load());
    drawRegionIfAllowed(false, false, kMainRenderContext);
    EXPECT_EQ(layouts, 1);
    EXPECT_EQ(gMainFramesDrawn.load(), before + 2);
    EXPECT_FALSE(gDrawOnMainThread.load());
    gRenderLayoutHooks = saved;
}

TEST_F(FrameDrawTest, WithoutADocumentBothPromptsShowAndTheStatusLineIsEmpty) {
    setDrawRecording(true);
    drawRegionIfAllowed(false, false, kMainRenderContext);
    setDrawRecording(false);
    bool open = false;
    bool record = false;
    for (const RecordedDraw& draw : recordedDraws()) {
        open = open || (draw.kind == RecordedDraw::Sprite && draw.texture == gSkinTextures[kSkinOpenDrop]);
        record = record || (draw.kind == RecordedDraw::Sprite && draw.texture == gSkinTextures[kSkinRecordLarge]);
        if (draw.kind == RecordedDraw::Text) {
            EXPECT_EQ(draw.text.find(u" to "), std::u16string::npos);
        }
    }
    EXPECT_TRUE(open);
    EXPECT_TRUE(record);
    int width = 0;
    int height = 0;
    const std::vector<uint32_t> p = harness.pixels(nullptr, &width, &height);
    RenderHarness::snapshot(p, width, height, "frame_empty");
    EXPECT_EQ(p[static_cast<size_t>(10) * static_cast<size_t>(width) + 100] & 0xFFFFFF, 0x06141Eu);   // the dark top
}

TEST_F(FrameDrawTest, SeeThroughProgressDrawsNotesOnlyWithTheDocumentLock) {
    static int32_t notePasses = 0;
    notePasses = 0;
    gRenderFrameHooks.drawNotes = [](uint32_t*, int32_t, int32_t, int32_t) { ++notePasses; };
    makeDocument(30.0);
    makeZel();
    // Started 500 centiseconds ago, well past the first second, so the quiet start cannot be what
    // keeps the notes out.
    gProgress = ProgressSnapshot{40, clockCentiseconds() - 500, -1, true, {}};
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    // Another thread must hold the document for the lock to be refused here. It lets go after the
    // first draw returns, so a painter that waited for the lock instead of skipping the notes
    // would hang.
    std::thread owner([&] {
        gTrackDataMutex->lock();
        held = true;
        while (!release) {
            std::this_thread::yield();
        }
        gTrackDataMutex->unlock();
    });
    while (!held) {
        std::this_thread::yield();
    }
    drawRegionIfAllowed(false, false, kMainRenderContext);
    EXPECT_EQ(notePasses, 0);   // another thread owns the document: left out
    release = true;
    owner.join();
    gTrackDataMutex->lock();    // the progress line's owner draws
    drawRegionIfAllowed(false, false, kMainRenderContext);
    gTrackDataMutex->unlock();
    EXPECT_EQ(notePasses, 2);
}

TEST_F(FrameDrawTest, DisplayThreadFramesLeaveTheDocumentsAlone) {
    makeDocument(120.0);
    makeZel(1.0f, 9.0f);
    // SetUp made the renderer on this thread; it has to go before the display thread makes its
    // own.
    releaseRenderer();
    gRenderFrameHooks.transportState = [](TransportState* out, bool) {
        *out = TransportState{true, true, false, 0};   // playing: frames as fast as they come
        return true;
    };
    gRenderFrameHooks.playPosition = [](float* seconds, int32_t* at) {
        *seconds = 3.0f;
        *at = clockMilliseconds();
        return true;
    };
    // Hashes the raw bytes of the document fields and the Zel entry, mixing each byte into the
    // running sum, so that a write by the display thread shows as a mismatch.
    const auto checksum = [] {
        uint64_t sum = 1469598103934665603ull;
        const auto add = [&sum](const void* data, size_t size) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            for (size_t i = 0; i < size; ++i) {
                sum = (sum ^ bytes[i]) * 1099511628211ull;
            }
        };
        add(&gTracks[0].frameCount, sizeof(gTracks[0].frameCount));
        add(&gTracks[0].framePeriod, sizeof(gTracks[0].framePeriod));
        add(gTracks[0].barEnds, sizeof(gTracks[0].barEnds));
        add(&gZelList[0], sizeof(ZelEntry));
        return sum;
    };
    // Nothing in this test calls advance, so time has to pass by itself for the transitions to
    // run.
    setSteadyClockSource(nullptr);
    // Transitions the frames step: their Zel writes go to the main thread.
    startScrollTransition(900.0f, false, false, true);
    startZoomTransition(6.0f, false, -99999.0f);
    // Taken after both transitions were started, so that anything their start writes on this
    // thread is not counted against the display thread.
    const uint64_t before = checksum();
    ASSERT_TRUE(createRendererOnDisplayThread(harness.window));
    // Frames as fast as they are drawn, not at the display's refresh.
    runOnRenderThread([] { (void)SDL_RenderSetVSync(gRenderDevice, 0); });
    ASSERT_TRUE(startDisplayThread());
    const int64_t first = gMainFramesDrawn.load();
    int32_t moves = 0;
    // A display thread that stalls ends the loop after 60 s and fails the frame count below
    // instead of hanging the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (gMainFramesDrawn.load() < first + 1000 && std::chrono::steady_clock::now() < deadline) {
        EXPECT_EQ(checksum(), before);
        // Pointer moves and view changes of the main thread between frames.
        gFrameHover.pointerX = 100 + moves % 200;
        gFrameHover.horizontalPart = moves % 3;
        stampUserActivity(false);
        EXPECT_GE(currentScrollPixels(), 0.0f);
        ++moves;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stopDisplayThread();
    EXPECT_GE(gMainFramesDrawn.load(), first + 1000);
    EXPECT_EQ(checksum(), before);
    EXPECT_FALSE(isDisplayThreadRunning());
    EXPECT_EQ(gRenderDevice, nullptr);   // released on the thread, before it was joined
}
