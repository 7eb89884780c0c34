// Snapping the selected time range to the loop region and the beat grid,
// keeping the selection aside, panning the view, note levels and the
// worker-thread count.
#include <cmath>

#include "document/status_file.h"
#include "view_axes_fixture.h"

namespace {

// Checks operations that change the selection, the view or a note in place, and the choice of the
// analysis thread count. The snapping tests build a Zel with known bar ends, write a time range
// into gCurrentSelection, set the switches and call snapSelectionToGrid(), which reads all of it
// from globals and moves the range's ends. The fixture therefore sets the snapping switches before
// each test and puts them back afterwards. The thread count depends only on processor numbers and
// flags and needs no fixture.
class SelectionSnapping : public ViewAxesTest {
protected:
    void SetUp() override {
        ViewAxesTest::SetUp();
        gStatusValues.barlines = 1;
        gStatusValues.beatMarkers = 0;
        gViewSettings.snapToBeatMarkers = true;
    }
    void TearDown() override {
        freshUiHost();
        gStatusValues.barlines = 0;
        gStatusValues.beatMarkers = 0;
        gViewSettings.snapToBeatMarkers = false;
        ViewAxesTest::TearDown();
    }

    // The current Zel, its track with 4/4 bars ending at the given times.
    int32_t zelWithBars(std::initializer_list<float> ends, float firstBarStart = 0.0f) {
        const int32_t row = newZel();
        activateZel(row, 0, false);
        const int32_t t = gCurrentTrack;
        EXPECT_GE(t, 0);
        int32_t i = 0;
        for (float end : ends) {
            gTracks[t].barEnds[i++] = end;
        }
        gTracks[t].barCount = i;
        gTracks[t].firstBarStart = firstBarStart;
        gTracks[t].timeSigNumerator = 4;
        gTracks[t].timeSigDenominator = 4;
        return t;
    }

    // Starts from a fresh host, so a key held in an earlier case does not carry over.
    static void holdAlt(bool held) {
        HeadlessUiHost& host = freshUiHost();
        host.keysDown.clear();
        if (held) {
            host.keysDown.push_back(kVirtualKeyAlt);
        }
    }
};

// One range before and after snapping, with the switches that decide whether its ends may move.
// The two ends are judged separately, so often only one of them changes.
struct SnapCase {
    const char* name;
    float start, end;          // the range before
    bool alt;
    bool notesSelected;
    bool snapSetting;          // gViewSettings.snapToBeatMarkers
    bool beatMarkers;
    float loopStart, loopEnd;  // -1: no loop region
    float wantStart, wantEnd;
};

TEST_F(SelectionSnapping, RangeEndsSnapToTheLoopAndTheGrid) {
    // The bars end at 2 and 4 s. With beat markers each bar is split into four beats of 0.5 s, so
    // 2.53 goes to 2.5. Past the last bar the grid goes on in its length of 2 s, so 8.04 goes to
    // 8. At 100 s both ends meet on one line and the range becomes a cursor. Alt reverses the snap
    // setting while no notes are selected.
    const SnapCase cases[] = {
        {"a bar line 0.05 s away at zoom 4 snaps", 0.5f, 2.05f, false, false, true, false, -1, -1, 0.5f, 2.0f},
        {"Alt without notes stops the snap", 0.5f, 2.05f, true, false, true, false, -1, -1, 0.5f, 2.05f},
        {"snapping off with Alt snaps", 0.5f, 2.05f, true, false, false, false, -1, -1, 0.5f, 2.0f},
        {"snapping off without Alt does not", 0.5f, 2.05f, false, false, false, false, -1, -1, 0.5f, 2.05f},
        {"Alt with notes selected stops after the loop region", 0.5f, 2.05f, true, true, true, false, -1, -1, 0.5f, 2.05f},
        {"beyond the tolerance nothing moves", 0.5f, 2.15f, false, false, true, false, -1, -1, 0.5f, 2.15f},
        {"the loop start wins over the grid", 0.5f, 2.05f, false, false, true, false, 2.08f, 3.0f, 0.5f, 2.08f},
        {"both ends to the loop", 1.03f, 2.98f, false, false, true, false, 1.0f, 3.0f, 1.0f, 3.0f},
        {"only bar lines without beat markers", 0.5f, 2.53f, false, false, true, false, -1, -1, 0.5f, 2.53f},
        {"beat lines with beat markers", 0.47f, 2.53f, false, false, true, true, -1, -1, 0.5f, 2.5f},
        {"past the last bar in bars of its length", 0.5f, 8.04f, false, false, true, false, -1, -1, 0.5f, 8.0f},
        {"far past the last bar", 99.97f, 100.02f, false, false, true, false, -1, -1, 100.0f, 100.0f},
    };
    for (const SnapCase& c : cases) {
        SCOPED_TRACE(c.name);
        zelWithBars({2.0f, 4.0f});
        if (c.loopEnd >= 0.0f) {
            setCurrentLoopRegion(c.loopStart, c.loopEnd, 0);
        }
        ASSERT_NE(gCurrentSelection, nullptr);
        // Selected notes change what Alt does, so each case starts with none and adds one only
        // when it asks for it.
        gCurrentSelection->noteCount = 0;
        if (c.notesSelected) {
            appendNote(gCurrentTrack, 0.0f, 1.0f);
            gCurrentSelection->noteIndices[0] = 0;
            gCurrentSelection->noteCount = 1;
        }
        gCurrentSelection->startTime = c.start;
        gCurrentSelection->endTime = c.end;
        gViewSettings.snapToBeatMarkers = c.snapSetting;
        gStatusValues.barlines = 1;   // the list's reset clears the status values
        gStatusValues.beatMarkers = c.beatMarkers ? 1 : 0;
        holdAlt(c.alt);
        // The tolerance shown by the cases belongs to this zoom: 0.05 s is near enough and 0.15 s
        // is not.
        gTimeZoom = 4.0f;
        snapSelectionToGrid();
        EXPECT_NEAR(gCurrentSelection->startTime, c.wantStart, 1e-4f);
        EXPECT_NEAR(gCurrentSelection->endTime, c.wantEnd, 1e-4f);
        // Drops the Zel and its loop region, which would otherwise attract the ends in the next
        // case.
        resetZelListState();
    }
}

TEST_F(SelectionSnapping, StartSnapsForwardToBarZero) {
    // Bar 0 begins at 0.5 s, not at 0. The start at 0.45 moves forward to it, while 1.3 is too far
    // from both 0.5 and 2.5 to move.
    zelWithBars({2.5f, 4.5f}, 0.5f);
    gCurrentSelection->noteCount = 0;
    gCurrentSelection->startTime = 0.45f;
    gCurrentSelection->endTime = 1.3f;
    snapSelectionToGrid();
    EXPECT_FLOAT_EQ(gCurrentSelection->startTime, 0.5f);
    EXPECT_FLOAT_EQ(gCurrentSelection->endTime, 1.3f);
}

TEST_F(SelectionSnapping, SavedNotesComeBackAndNoCopyEmptiesTheSelection) {
    GroupSet groups;
    NoteGroupNode* selection = groups.make({1, 3});
    groups.link({selection});
    saveSelectionNotes(true);
    // Overwrites the live selection after the save, so only a real copy can bring back 1 and 3.
    selection->noteIndices[0] = 7;
    selection->noteCount = 1;
    restoreSelectionNotes();
    EXPECT_EQ(indicesOf(selection), (std::vector<uint32_t>{1, 3}));
    // Saving with false leaves an empty set behind, and restoring it clears the notes instead of
    // leaving them as they are.
    saveSelectionNotes(false);
    restoreSelectionNotes();
    EXPECT_EQ(selection->noteCount, 0u);
    selection->startTime = 1.0f;
    selection->endTime = 2.0f;
    saveSelectionRange(true);
    EXPECT_EQ(gSavedRangeStart, 1.0f);
    EXPECT_EQ(gSavedRangeEnd, 2.0f);
    saveSelectionRange(false);
    // -1 marks that no range is saved.
    EXPECT_EQ(gSavedRangeStart, -1.0f);
}

TEST_F(SelectionSnapping, PanningFollowsThePointerNeverBelowZeroAndKeepsItInTheNoteArea) {
    trackWithAudio(100.0);
    gScrollX = 50.0f;
    AxesTestPointer::x = 600;
    AxesTestPointer::y = 500;
    // Notes the pointer's position as the start of the pan, so it must come after the pointer is
    // placed and before the first step.
    beginViewPan();
    EXPECT_TRUE(gViewPanActive);
    AxesTestPointer::x = 500;   // the content follows the pointer to the left
    panViewStep();
    EXPECT_EQ(gScrollX, 150.0f);
    AxesTestPointer::x = 900;   // 400 to the right would pass 0
    // 150 - 400 would be -250, which is held at 0.
    panViewStep();
    EXPECT_EQ(gScrollX, 0.0f);
    const RenderRect area = noteAreaRect();
    AxesTestPointer::x = area.right + 50;
    AxesTestPointer::y = area.top - 20;
    // The pointer is outside on two sides at once, and a single warp puts it 2 pixels inside both
    // edges.
    panViewStep();
    EXPECT_EQ(AxesTestPointer::warps, 1);
    EXPECT_EQ(AxesTestPointer::x, area.right - 2);
    EXPECT_EQ(AxesTestPointer::y, area.top + 2);
    panViewEnd();
    EXPECT_FALSE(gViewPanActive);
}

TEST_F(SelectionSnapping, NoteLevelPercentScalesTheAmplitudesAndTreatsNegativeAsSilence) {
    struct Case {
        float percent;
        double factor;
    };
    // Each halving of the percentage lowers the level by 10 dB: 50 percent gives a factor of
    // 10^-0.5, about 0.316, and 25 percent gives 10^-1. At 50 percent an amplitude of 20000
    // becomes about 6325. Negative values and NaN have no usable logarithm and give silence.
    const Case cases[] = {
        {100.0f, 1.0},
        {50.0f, std::pow(10.0, -0.5)},   // 10 dB lower
        {25.0f, 0.1},
        {0.0f, 0.0},
        {-5.0f, 0.0},
        {std::nanf(""), 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        const int32_t t = addTrack();
        const uint32_t index = appendNoteWithBody(t, 0.0f, 0.5f, 440.0f, 32767);
        NoteBody* body = note(t, index).body;
        ASSERT_NE(body, nullptr);
        ASSERT_GT(body->frameCount(), 0);
        // Known amplitudes in three harmonics make the factor readable from the result and show
        // that more than the first harmonic is scaled.
        for (int32_t h = 0; h < 3; ++h) {
            for (int32_t i = 0; i < body->frameCount(); ++i) {
                body->harmonics[h]->amplitudes[i] = 20000;
            }
        }
        gCurrentTrack = t;
        setNoteLevelPercent(static_cast<int32_t>(index), c.percent);
        // The level is cut to a whole number, not rounded: at 50 percent 10361.8 becomes 10361.
        EXPECT_EQ(note(t, index).level, static_cast<int32_t>(32767.0 * c.factor));
        for (int32_t h = 0; h < 3; ++h) {
            EXPECT_NEAR(body->harmonics[h]->amplitudes[0], 20000.0 * c.factor, 1.0);
        }
    }
}

TEST_F(SelectionSnapping, SemitonesBetweenFrequencies) {
    // The sign follows the order of the arguments: positive when the first frequency is the higher
    // one.
    EXPECT_NEAR(semitonesBetween(880.0f, 440.0f), 12.0f, 1e-4f);
    EXPECT_NEAR(semitonesBetween(440.0f, 466.16376f), -1.0f, 1e-4f);
}

TEST(WorkerThreads, CountFromLogicalAndPhysicalCores) {
    struct Case {
        int32_t logical, physical;
        bool atMostTwo, keepFree, scaled;
        uint32_t threads;
    };
    // With no flag set the logical count is used as it is. atMostTwo is an upper limit and does
    // not raise a single processor to two, whereas keepFree still gives two threads there. scaled
    // can exceed the number of processors, as 6 cores give 9 threads.
    const Case cases[] = {
        {8, 4, false, false, false, 8},
        {8, 4, false, true, false, 3},
        {8, 4, false, false, true, 4},
        {8, 4, true, false, false, 2},
        {4, 4, false, true, false, 2},
        {1, 1, false, true, false, 2},
        {16, 8, false, true, false, 6},
        {6, 6, false, false, true, 9},
        {1, 1, true, false, false, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(analysisThreadCountFor(c.logical, c.physical, c.atMostTwo, c.keepFree, c.scaled), c.threads)
            << c.logical << "/" << c.physical << " two " << c.atMostTwo << " free " << c.keepFree << " scaled "
            << c.scaled;
    }
    const int32_t logical = gLogicalProcessorCount;
    const int32_t physical = gProcessorCoreCount;
    // The view's own function reads the counts from these globals. With 8 and 4 it must agree with
    // the second row of the table, and the machine's values are put back for the tests that
    // follow.
    gLogicalProcessorCount = 8;
    gProcessorCoreCount = 4;
    EXPECT_EQ(viewAnalysisThreadCount(false, true, false), 3);
    gLogicalProcessorCount = logical;
    gProcessorCoreCount = physical;
}

}  // namespace
