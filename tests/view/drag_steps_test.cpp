// Steps of the editor's drags: a bar line lands on the strongest note onset
// near where it was dropped, unless Alt is held, and never comes closer than
// 0.3 s to the bar before it; a move of many notes refreshes the drawings.
#include <algorithm>
#include <cmath>

#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "editing/pointer_drags.h"
#include "view/editor_input.h"
#include "view/note_drawing.h"
#include "analysis/rhythm.h"
#include "analysis/timbre_analysis.h"
#include "document/document_hooks.h"
#include "view_axes_fixture.h"

namespace {

class DragSteps : public ViewAxesTest {
protected:
    void SetUp() override {
        ViewAxesTest::SetUp();
        const int32_t row = newZel();
        track = gZelList[row].slot;
        gCurrentTrack = track;
        gCurrentZelRow = row;
        TrackRecord& record = gTracks[track];
        record.waveFormat = WaveFormatRecord{1, 1, 44100, 88200, 2, 16, 0};
        setupTrackTimeBase(track, true, 0);
        record.frameCount = static_cast<uint32_t>(8.0 / record.framePeriod);
        record.firstBarStart = 0.0f;
        record.barEnds[0] = 2.0f;
        record.barEnds[1] = 4.0f;
        record.barCount = 2;
    }
    void TearDown() override {
        gInteractionState = 0;
        headlessUiHost().keysDown.clear();
        ViewAxesTest::TearDown();
    }

    // A loud short hit at `at` seconds: a strong onset there.
    void hit(double at) {
        ASSERT_TRUE(reserveNotes(static_cast<uint32_t>(track), 0, 1));
        NoteList& list = gTracks[track].noteLists[0];
        NoteRecord& note = list.notes[list.count];
        note.reset(1);
        note.start = note.baseStart = note.effectiveStart = note.sortedStart = static_cast<float>(at);
        note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = static_cast<float>(at + 0.15);
        note.frequency = 220.0f;
        note.level = 20000;
        ++list.count;
        ASSERT_TRUE(note.createBody(0, nullptr, track, nullptr, 0.0f));
        NoteBody& body = *note.body;
        for (int32_t f = 0; f < body.frameCount(); ++f) {
            body.pitchTrack[f] = 220.0f;
            const double fall = std::exp(-20.0 * f * body.framePeriod);
            for (int32_t h = 0; h < body.harmonicCount; ++h) {
                const float level = h < 3 ? 20000.0f / static_cast<float>(1 << h) : 0.0f;
                body.harmonics[h]->amplitudes[f] = static_cast<uint16_t>(std::clamp(level * fall, 0.0, 65535.0));
                body.harmonics[h]->frequencies[f] = 220.0f * static_cast<float>(h + 1);
            }
        }
        note.updatePitchFields(0, track);
    }

    // The first bar line, pressed at its time, dragged by `seconds`.
    float dragFirstBarBy(float seconds) {
        gInteractionState = kDragBarLine;
        gDraggedBar = 0;
        gBarTimeAtPress = gTracks[track].barEnds[0];
        gPressOffsetX = 600;
        resetDragAnchors();
        const float pixels = seconds * gTimeZoom * 32.0f;
        rememberPointer(0, kLeftEdge + gPressOffsetX + static_cast<int32_t>(std::lround(pixels)), -500);
        dragMoveHandler();
        return gTracks[track].barEnds[0];
    }

    int32_t track = -1;
};

}  // namespace

TEST_F(DragSteps, TheLineLandsOnTheNearestStrongOnsetUnlessAltIsHeld) {
    hit(1.5);
    // Dropped 0.09 s after the hit: the onset takes it (to within a frame).
    const auto frame = static_cast<float>(gTracks[track].framePeriod);
    EXPECT_NEAR(dragFirstBarBy(1.59375f - 2.0f), 1.5f, 1.5f * frame);
    // With Alt held it stays on the frame where it was dropped.
    gTracks[track].barEnds[0] = 2.0f;
    headlessUiHost().keysDown = {0x12};
    EXPECT_NEAR(dragFirstBarBy(1.59375f - 2.0f), 1.59375f, 1e-4f);
}

TEST_F(DragSteps, TheLineKeepsTheShortestBarLength) {
    EXPECT_NEAR(dragFirstBarBy(-1.9f), 0.3001f, 1e-4f);
}

TEST_F(DragSteps, AMoveInTimeOfMoreNotesThanTheRefreshTakesKeepsAndPlacesTheirRenders) {
    // Past 256 selected notes a refresh would drop every render: a move in
    // time places each render at its note's new start instead, and asks for
    // the notes to be looked at anew (the chord overlay).
    for (int32_t i = 0; i < 300; ++i) {
        hit(0.5 + 0.01 * i);
        ASSERT_TRUE(selectNote(static_cast<uint32_t>(i), nullptr, nullptr, false, true, false, false, false));
    }
    NoteRecord& first = gTracks[track].noteLists[0].notes[0];
    for (uint32_t i = 0; i < 300; ++i) {
        NoteRecord& note = gTracks[track].noteLists[0].notes[i];
        ASSERT_NE(buildRenderEntry(&note, note.body, nullptr, false, -1, nullptr, track), nullptr);
    }
    const int32_t firstFrameBefore = findNoteRender(first, 0)->firstFrame;
    ASSERT_TRUE(snapshotSelectionForDrag(false, true, false, false, false, false));
    gInteractionState = kDragMoveNotes;
    gPressOffsetX = 600;
    gPressOffsetY = 1220;   // the row of the pointer below: no vertical travel
    resetDragAnchors();
    gNotesRestyled = false;
    rememberPointer(0, kLeftEdge + gPressOffsetX + 40, -500);
    dragMoveHandler();
    EXPECT_GT(first.start, 0.5f);   // the step moved them
    EXPECT_TRUE(gNotesRestyled.load());
    EXPECT_EQ(gNoteRenderCount, 300);
    const NoteRender* moved = findNoteRender(first, 0);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->firstFrame - firstFrameBefore,
              static_cast<int32_t>((first.effectiveStart + 0.0005) / gTracks[track].framePeriod) -
                  static_cast<int32_t>((0.5f + 0.0005) / gTracks[track].framePeriod));
    EXPECT_EQ(moved->endTime, first.effectiveEnd);
    resetNoteRenderCache();
}

TEST_F(DragSteps, TheBarsAfterAMovedLineFollowItUnlessKept) {
    // A hit every 0.6 s: bars of 2 s do not fit them, detected bars do.
    for (int32_t i = 0; i < 13; ++i) {
        hit(0.6 * i);
    }
    gTracks[track].barEnds[2] = 6.0f;
    gTracks[track].barEnds[3] = 8.0f;
    gTracks[track].barCount = 4;
    const DocumentGroupHooks saved = gDocumentGroupHooks;
    installTimbreAndBarDocumentHooks();   // the program's bar detection
    gPointerDragHooks.finishBarDrag = &finishBarLineDrag;   // as the editor installs it
    headlessUiHost().keysDown = {0x12};   // Alt: the line stays where it is dropped
    struct Case {
        uint8_t keep;
        bool followsTheLine;
    };
    for (const Case c : {Case{1, false}, Case{0, true}}) {
        SCOPED_TRACE(c.keep);
        TrackRecord& record = gTracks[track];
        record.barEnds[0] = 2.0f;
        record.barEnds[1] = 4.0f;
        record.barEnds[2] = 6.0f;
        record.barEnds[3] = 8.0f;
        record.barCount = 4;
        gKeepFollowingBars = c.keep;
        EXPECT_NEAR(dragFirstBarBy(-0.2f), 1.8f, 0.01f);
        const bool moved = record.barEnds[1] != 4.0f;
        EXPECT_EQ(moved, c.followsTheLine);
        finishPointerDrag();
        EXPECT_NEAR(record.barEnds[0], 1.8f, 0.01f);
        EXPECT_EQ(record.barEnds[1] != 4.0f, c.followsTheLine);
        EXPECT_EQ(gOnsetEnvelopeCache.values, nullptr);
        EXPECT_EQ(gInteractionState, 0);
        for (int32_t b = 1; b < record.barCount; ++b) {
            EXPECT_GT(record.barEnds[b] - record.barEnds[b - 1], 0.3f) << b;
        }
        EXPECT_GE(record.barEnds[record.barCount - 1], 7.2f);   // the bars still cover the notes
    }
    gKeepFollowingBars = 0;
    gDocumentGroupHooks = saved;
    gPointerDragHooks.finishBarDrag = nullptr;
}
