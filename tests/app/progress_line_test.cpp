// The progress line: redraws at most five times a second, values above 100
// wrap, and an update drops only the pending key and mouse input.
#include "app_test_support.h"

namespace {

// The time in milliseconds that the code under test reads. It moves only when a test adds to it,
// so intervals pass without waiting.
int64_t gNow = 0;
int32_t gRedraws = 0;

class ProgressLine : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        gNow = 500000;
        gRedraws = 0;
        setSteadyClockSource([] { return gNow; });
        // Counts the redraws of region 3 only; a redraw of another region adds nothing.
        gAppRenderHooks.redrawRegion = [](bool, bool, int32_t region) { gRedraws += region == 3 ? 1 : 0; };
    }
    void TearDown() override {
        // Ends a line the test left showing, so that the next test starts without one.
        endProgressLine();
        ShellTest::TearDown();
    }
};

}  // namespace

TEST_F(ProgressLine, UpdatesEveryMillisecondRedrawAtMostFiveTimesASecond) {
    SdlSession sdl;
    beginProgressLine(u"Saving", false, false);
    EXPECT_EQ(std::u16string(gProgressLine.text), u"Saving...");
    // Takes the redraws made by the start of the line out of the count.
    gRedraws = 0;
    for (int32_t ms = 0; ms < 1000; ++ms) {
        // The value runs from 0 to 99 and changes every ten milliseconds. A hundred changes with
        // at most five redraws show that time sets the limit, not the change of value.
        setProgressLine(ms / 10, nullptr, false);
        ++gNow;
    }
    // With an interval of 200 ms, redraws at 200, 400, 600 and 800 make four; one more at the very
    // first update makes five.
    EXPECT_LE(gRedraws, 5);
    EXPECT_GE(gRedraws, 4);
}

TEST_F(ProgressLine, ValuesAboveAHundredWrapAndTextsUpdateOnTheirOwnClock) {
    SdlSession sdl;
    beginProgressLine(u"Loading", true, false);
    EXPECT_TRUE(gProgressLine.seeThrough);
    // Moves past the redraw interval, so that the new value is not held back.
    gNow += 1000;
    setProgressLine(150, nullptr, false);
    EXPECT_EQ(progressValue(), 50);
    // A text change takes effect at once; its redraw has its own interval.
    setProgressLine(-1, u"Reading", false);
    EXPECT_EQ(std::u16string(gProgressLine.text), u"Reading...");
    EXPECT_EQ(progressValue(), 50);
    endProgressLine();
    // While no line is shown the value reads -1, and updates do not change it.
    EXPECT_EQ(progressValue(), -1);
    setProgressLine(20, nullptr, false);   // no line shown: nothing
    EXPECT_EQ(progressValue(), -1);
}

TEST_F(ProgressLine, AnUpdateDropsPendingInputButNotTheQuitTimersOrProgramEvents) {
    SdlSession sdl;
    beginProgressLine(u"Working", false, false);
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    SDL_PushEvent(&event);
    event.type = SDL_MOUSEBUTTONDOWN;
    SDL_PushEvent(&event);
    postQuit();
    // Cleared so that nothing of the mouse press is left in the events that follow.
    event = SDL_Event{};
    event.type = gAppEvents.timer;
    SDL_PushEvent(&event);
    // Placed between the timer and the hand-over event, so that the update has to pick by type and
    // cannot just cut the queue at one point.
    event.type = SDL_MOUSEMOTION;
    SDL_PushEvent(&event);
    event.type = gAppEvents.handOver;
    event.user.data1 = nullptr;
    SDL_PushEvent(&event);
    gNow += 1000;
    setProgressLine(10, nullptr, false);
    std::vector<uint32_t> left;
    // SDL_PeepEvents does not pump, so this takes out just what is queued, one event at a time and
    // in order.
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        left.push_back(event.type);
    }
    EXPECT_EQ(left, (std::vector<uint32_t>{gAppEvents.quit, gAppEvents.timer, gAppEvents.handOver}));
}

TEST(PitchRows, TheRowOfANoteSpansToItsNaturalNeighbours) {
    // These tests use no fixture, so the hooks are reset here and again at the end.
    resetAppHooks();
    gAppViewHooks.computePitchAxis = [](PitchAxisGeometry* axis) {
        axis->lowHz = 27.5f;
        axis->height = 1000;
        axis->pixelsPerLogUnit = 100.0f;
    };
    // A y of ten pixels per note number shows which neighbours were taken.
    gAppViewHooks.scaleAxisY = [](int32_t note, int32_t, int32_t, int32_t, int32_t) { return note * 10; };
    // A hundred per note, against ten on the scale axis, shows which of the two sources a result
    // came from.
    gAppViewHooks.midiNoteToY = [](int32_t note, int32_t, float, float) { return note * 100; };
    struct Case {
        const char* name;
        uint8_t note;
        int32_t flags;
        int32_t top;
        int32_t bottom;
    };
    // For note 60 the scale axis takes the naturals 62 and 59, giving 620 and 590. The guides take
    // the semitones 61 and 59, moved inwards to 6097 and 5904. With both flags each edge is the
    // integer mean, 3358 and 3247.
    const Case kCases[] = {
        {"C4 on the scale axis: D above, B below", 60, 0x10, 620, 590},
        {"F#4: G above, E below", 66, 0x10, 670, 640},
        {"E4: F above, D below", 64, 0x10, 650, 620},
        {"frequency guides", 60, 0x20, 6100 - 3, 5900 + 4},
        {"both: halfway", 60, 0x30, (620 + 6097) / 2, (590 + 5904) / 2},
        {"neither", 60, 0x00, 0, 0},
        {"the lowest note has no natural below", 1, 0x10, 20, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gViewSettings.displayFlags = c.flags;
        // Starts at -1, so the case with neither flag passes only if the function writes the zeros
        // itself.
        int32_t top = -1;
        int32_t bottom = -1;
        pitchRowExtent(c.note, &top, &bottom);
        EXPECT_EQ(top, c.top);
        EXPECT_EQ(bottom, c.bottom);
    }
    // 32 is 0x20, the guides alone. Without this the 0x10 of the last case would stay set for
    // later tests.
    gViewSettings.displayFlags = 32;
    resetAppHooks();
}

TEST(PitchRows, StaffPositionsShareTheLetterOfTheirAccidentals) {
    struct Case {
        int32_t note;
        int32_t staff;
        bool natural;
    };
    // An octave is seven positions, so 60 gives 35 and 72 gives 42. Notes 61 and 66 share the
    // position of the natural below them, 63 and 70 that of the natural above.
    const Case kCases[] = {{60, 35, true},  {61, 35, false}, {62, 36, true},  {63, 37, false},
                           {64, 37, true},  {65, 38, true},  {66, 38, false}, {69, 40, true},
                           {70, 41, false}, {71, 41, true},  {72, 42, true},  {59, 34, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(staffPosition(c.note), c.staff);
        EXPECT_EQ(isNaturalNote(c.note), c.natural);
    }
}
