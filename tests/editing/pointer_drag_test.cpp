// Pointer drags: their start by kind, the snapshot of the selection, the end
// of the loop drags, and the pitch axis's zoom and scroll at their limits.
#include <cmath>

#include "document/undo.h"
#include "document/zel_view_state.h"
#include "editing_fixture.h"

namespace {

class PointerDrags : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        resetPointerDrags();
        resetPointerDragHooks();
        gPointerDragHooks.pointerPosition = [](int32_t* x, int32_t* y) {
            *x = 120;
            *y = -40;
        };
        gPointerDragHooks.windowOrigin = [](int32_t* left, int32_t* top) {
            *left = 1000;
            *top = 500;
        };
        setUndoFreeSpaceSource([](uint64_t* bytes) {
            *bytes = uint64_t{1} << 40;
            return true;
        });
    }
    void TearDown() override {
        resetPointerDrags();
        resetPointerDragHooks();
        setUndoFreeSpaceSource(nullptr);
        EditingTest::TearDown();
    }
    // The allowed pitch range 21..4434 Hz and a shown window inside it.
    static void pitchWindow(float lowPitch, float highPitch) {
        gPitchAxisLowFrequency = 21.0f;
        gPitchAxisHighFrequency = 4434.0f;
        gViewLowestPitch = pitchOfFrequency(21.0f);
        gViewHighestPitch = pitchOfFrequency(4434.0f);
        gVisibleLowPitch = lowPitch;
        gVisibleHighPitch = highPitch;
        gVisibleLowFrequency = frequencyOfPitch(lowPitch);
        gVisibleHighFrequency = frequencyOfPitch(highPitch);
    }
};

TEST_F(PointerDrags, EachKindStartsItsStateAndRecordsThePointer) {
    struct Case {
        int32_t kind;
        int32_t state;
        int32_t startX;
        int32_t startY;
    };
    const Case kCases[] = {
        {0, 10, 0, 0},    {1, 11, 0, 0},    {2, 12, 120, 0},   {4, 14, 1120, 540},
        {5, 15, 120, 0},  {10, 20, 120, -40}, {15, 31, 0, -40},  {16, 32, 120, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.kind);
        resetPointerDrags();
        gDragCancelled = true;
        beginPointerDrag(c.kind);
        EXPECT_EQ(gInteractionState.load(), c.state);
        EXPECT_FALSE(gDragCancelled.load());
        EXPECT_EQ(gDragStartX, c.startX);
        EXPECT_EQ(gDragStartY, c.startY);
    }
    EXPECT_EQ(gDragStartYNegated, 0);
    resetPointerDrags();
    beginPointerDrag(3);
    EXPECT_EQ(gInteractionState.load(), 0);
    beginPointerDrag(15);
    EXPECT_EQ(gDragStartYNegated, 40);
}

TEST_F(PointerDrags, TheSnapshotCopiesTheSelectionAndRefusesDuringAnotherDrag) {
    const uint32_t a = tone(1.0f, 1.5f, 220.0f);
    const uint32_t b = tone(2.0f, 2.5f, 330.0f);
    selectNote(a, nullptr, nullptr, false, true, false, false, false);
    selectNote(b, nullptr, nullptr, false, true, false, false, false);
    const int32_t points = undoHistoryOf(track)->count;
    ASSERT_TRUE(snapshotSelectionForDrag(false, false, false, false, false, false));
    EXPECT_EQ(undoHistoryOf(track)->count, points + 1);
    EXPECT_TRUE(gDragSavedUndoPoint);
    ASSERT_EQ(gDragSnapshotCount, 2);
    EXPECT_EQ(gDragStartNotes[0].start, 1.0f);
    EXPECT_EQ(gDragBaseNotes[1].start, 2.0f);
    ASSERT_NE(gDragBaseBodies[1], nullptr);
    EXPECT_NE(gDragBaseBodies[1], gTracks[track].noteLists[0].notes[b].body);
    // The copy's frames are the document's: its start is the note's frame.
    EXPECT_EQ(gDragBaseBodies[1]->firstFrame,
              static_cast<int32_t>((2.0 + 0.0005) / gTracks[track].framePeriod));
    // A reset-only snapshot saves no point and copies nothing.
    ASSERT_TRUE(snapshotSelectionForDrag(false, false, false, true, false, false));
    EXPECT_EQ(gDragSnapshotCount, 0);
    gInteractionState = 1;
    EXPECT_FALSE(snapshotSelectionForDrag(false, true, false, false, false, false));
    EXPECT_TRUE(snapshotSelectionForDrag(false, true, false, false, true, false));
}

// The steps of a move drag re-sort the notes while fewer than 1,024 are
// selected; from 1,024 on the drag's end does.
TEST_F(PointerDrags, AMoveOfAtLeast1024NotesIsSortedAtItsEnd) {
    for (const uint32_t count : {1023u, 1024u}) {
        SCOPED_TRACE(count);
        gTracks[track].noteLists[0].count = 0;
        clearSelection(true, false, false);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t n = tone(0.01f * static_cast<float>(i), 0.01f * static_cast<float>(i) + 0.5f, 220.0f);
            selectNote(n, nullptr, nullptr, false, true, false, false, false);
        }
        // The first note moved past the second, as a step leaves them.
        NoteRecord& first = gTracks[track].noteLists[0].notes[0];
        first.start = first.baseStart = first.effectiveStart = first.sortedStart = 0.015f;
        gInteractionState = 1;
        finishPointerDrag();
        const NoteRecord* notes = gTracks[track].noteLists[0].notes;
        EXPECT_EQ(notes[0].start < notes[1].start, count >= 1024);
    }
}

TEST_F(PointerDrags, ALoopDragCancelledPutsTheRegionBackAndAnEmptyOneIsCleared) {
    setCurrentLoopRegion(1.0f, 3.0f, 0);
    gLoopAtDragStart[0] = 1.0f;
    gLoopAtDragStart[1] = 3.0f;
    gInteractionState = 26;
    setCurrentLoopRegion(1.0f, 5.0f, 0);
    gDragCancelled = true;
    finishPointerDrag();
    float start = 0.0f;
    float end = 0.0f;
    currentLoopRegion(&start, &end);
    EXPECT_EQ(start, 1.0f);
    EXPECT_EQ(end, 3.0f);
    EXPECT_EQ(gInteractionState.load(), 0);

    gDragCancelled = false;
    gInteractionState = 25;
    setCurrentLoopRegion(2.0f, 2.0005f, 0);
    finishPointerDrag();
    currentLoopRegion(&start, &end);
    EXPECT_LT(end, 0.0f);
}

TEST_F(PointerDrags, ThePitchAxisZoomsWithinItsLimits) {
    gToolMode = 4;
    const float full = pitchOfFrequency(4434.0f) - pitchOfFrequency(21.0f);
    pitchWindow(pitchOfFrequency(21.0f), pitchOfFrequency(4434.0f));
    EXPECT_FALSE(zoomFrequencyAxis(1, 60.0f));   // zoom factor 1: nothing further out
    ASSERT_TRUE(zoomFrequencyAxis(-4, 60.0f));    // factor 2
    EXPECT_NEAR(gVisibleHighPitch - gVisibleLowPitch, full / 2.0f, 1e-3f);
    EXPECT_NEAR(frequencyOfPitch(gVisibleLowPitch), gVisibleLowFrequency, 1e-2f);
    // The pivot keeps its place: 60 stays at the same fraction.
    EXPECT_TRUE(gPitchAxisChanged.load());

    // The unpitched axis is linear in Hz, at most 8 times.
    gToolMode = 64;
    gPitchAxisLowFrequency = 0.0f;
    gPitchAxisHighFrequency = 8000.0f;
    gVisibleLowFrequency = 0.0f;
    gVisibleHighFrequency = 8000.0f / 7.99f;
    EXPECT_FALSE(zoomFrequencyAxis(-1, 40.0f));
    gVisibleHighFrequency = 8000.0f / 7.9f;
    ASSERT_TRUE(zoomFrequencyAxis(-1, 40.0f));
    EXPECT_NEAR(gVisibleHighFrequency - gVisibleLowFrequency, 1000.0f, 0.01f);
}

TEST_F(PointerDrags, ScrollingStopsAtTheAllowedEnds) {
    gToolMode = 4;
    pitchWindow(pitchOfFrequency(21.0f), 70.0f);
    const float high = gVisibleHighPitch;
    scrollView(-50);
    EXPECT_EQ(gVisibleHighPitch, high);   // already at the low end
    scrollView(40);
    EXPECT_GT(gVisibleHighPitch, high);
    scrollView(100000);
    EXPECT_FLOAT_EQ(gVisibleHighPitch, gViewHighestPitch);
    EXPECT_NEAR(gVisibleHighPitch - gVisibleLowPitch, 70.0f - pitchOfFrequency(21.0f), 1e-3f);
}

TEST_F(PointerDrags, InteractionNeedsACurrentZel) {
    gInteractionState = 1;
    EXPECT_TRUE(isUserInteracting());
    gInteractionState = 0;
    EXPECT_FALSE(isUserInteracting());
    gPointerDragHooks.pointerHeld = [] { return true; };
    EXPECT_TRUE(isUserInteracting());
    gCurrentTrack = -1;
    EXPECT_FALSE(isUserInteracting());
    gToolMode = 4;
    EXPECT_TRUE(isMoveToolActive());
    gToolMode = 8;
    EXPECT_FALSE(isMoveToolActive());
}

}  // namespace

// A note's end edge dragged out to three times its length: at the drag's end
// its body gets frames of its new length; a note stretched by less keeps its
// frames; an instrument note's frames follow its length whatever the stretch.
TEST_F(PointerDrags, AnEdgeDragStretchingANoteFarResamplesItsBodyAtItsEnd) {
    const struct {
        const char* name;
        float end;            // the end edge dropped here (the note starts at 1 s)
        uint16_t bodyFlags;
        int32_t frameFactor;  // frames afterwards / frames before
    } cases[] = {{"three times as long", 2.5f, 0, 3},
                 {"a quarter longer", 1.625f, 0, 1},
                 {"an instrument note twice as long", 2.0f, kBodyFlagInstrument, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gTracks[track].noteLists[0].count = 0;
        clearSelection(true, false, false);
        const uint32_t n = tone(1.0f, 1.5f, 220.0f);
        selectNote(n, nullptr, nullptr, false, true, false, false, false);
        ASSERT_TRUE(snapshotSelectionForDrag(false, false, false, false, false, false));
        NoteRecord& note = gTracks[track].noteLists[0].notes[n];
        note.body->flags |= c.bodyFlags;
        const int32_t before = note.body->frameCount();
        note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = c.end;
        gInteractionState = kDragNoteEndEdge;
        finishPointerDrag();
        EXPECT_EQ(gTracks[track].noteLists[0].notes[n].body->frameCount(), before * c.frameFactor);
    }
}
