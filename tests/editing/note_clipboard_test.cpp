// The note clipboard: copies and pastes between Zels, the mended failure
// paths, fit tempo and time gaps.
#include <algorithm>
#include <cmath>

#include "document/audio_groups.h"
#include "document/bars.h"
#include "document/document_internal.h"
#include "document/time_base.h"
#include "editing/note_clipboard.h"
#include "editing/selection_ranges.h"
#include "editing_fixture.h"
#include "note_edits_fixture.h"
#include "test_support.h"

namespace {

// Copies notes or a time range out of one Zel and pastes, places or captures them, checking the
// notes, bars, selection and clipboard that result. Most tests run in the same order: build tones,
// set gCurrentSelection, copy with a range kind, a start and a length, then paste at an absolute
// time. The copy reads the current selection, so that has to be set first, and the start it is
// given becomes time 0 of the copied notes. The result stays in the global gNoteClipboard until
// the next successful copy, with bodies apart from those in the tracks. A range copied whole also
// carries its length, which a paste inserts as time.
class NoteClipboardTest : public NoteEditsTest {};

TEST_F(NoteClipboardTest, NotesCopiedInOneZelArriveInAnotherAfterTheFirstIsClosed) {
    const int32_t a = zel();
    const uint32_t first = tone(a, 1.0f, 1.5f, 440.0f);
    (void)tone(a, 2.0f, 2.4f, 660.0f);
    const uint32_t third = tone(a, 3.0f, 3.5f, 220.0f);
    TestCatalogue catalogue;
    EffectList level;
    // Just the first copied note gets an effect, so the single one counted after the paste shows
    // that effects travel with their own note.
    level.add(kEffectTypeLevel, -6.0f);
    NoteBody* body = note(a, first).body;
    ASSERT_TRUE(addEffectInstances(level.list, level.count, &body->effects, nullptr, &body->effectCount,
                                   &body->effectCapacity, kAddEffectsReplace, false, -1.0f, -1.0f));
    select({first, third});
    {
        // The block gives the track data lock back before the copy runs.
        TrackDataLock lock;
        ASSERT_NE(groupNotes(gCurrentSelection, kAudioGroupFlagBoxed, 0), nullptr);
    }
    // The group is selected as the copy's groups are.
    for (AudioGroup* g = gTracks[a].audioGroups; g != nullptr; g = g->next) {
        g->flags |= kAudioGroupFlagSelected;
    }
    float start = 0.0f;
    float end = 0.0f;
    const int32_t kind = selectedTimeRange(&start, &end, false, nullptr);
    ASSERT_EQ(kind, kRangeKindNotes);
    ASSERT_TRUE(copyToNoteClipboard(kind, start, end - start));
    ASSERT_EQ(gNoteClipboard.notes.count, 2u);
    EXPECT_EQ(gClipboardKind, kRangeKindNotes);

    const int32_t b = zel();
    // The id is taken before the first Zel closes and turned back into a track afterwards, as the
    // track number is not relied on across the removal.
    const int32_t idB = zelIdOfTrack(b);
    removeZel(rows[0], false, false, false, false);
    const int32_t slotB = trackOfZelId(idB, false);
    ASSERT_GE(slotB, 0);
    makeCurrent(slotB);
    (void)tone(slotB, 0.6f, 0.9f, 330.0f);
    // The copy began at 1 s, so the notes from 1 s and 3 s arrive at 5 s and 7 s. With the tone
    // already at 0.6 s that makes three.
    ASSERT_TRUE(pasteNotes(5.0f, 0.0f, false, 0.0f, 0.0f, false));
    ASSERT_EQ(count(slotB), 3u);
    EXPECT_EQ(gCurrentSelection->noteCount, 2u);
    int32_t withEffect = 0;
    for (uint32_t i = 0; i < count(slotB); ++i) {
        const NoteRecord& n = note(slotB, i);
        ASSERT_NE(n.body, nullptr);
        if (n.start >= 5.0f - 0.001f) {
            EXPECT_TRUE(std::fabs(n.start - 5.0f) < 0.002f || std::fabs(n.start - 7.0f) < 0.002f) << n.start;
            EXPECT_NE(n.audioGroupId, 0) << "pasted notes keep a group";
            for (uint32_t c = 0; c < gNoteClipboard.notes.count; ++c) {
                // A body shared with the clipboard would let an edit of the pasted note change
                // what the next paste delivers.
                EXPECT_NE(n.body, gNoteClipboard.notes.notes[c].body);
            }
            withEffect += n.body->effectCount > 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(withEffect, 1);
    // A second paste makes bodies of its own again.
    ASSERT_TRUE(pasteNotes(9.0f, 0.0f, false, 0.0f, 0.0f, false));
    EXPECT_EQ(count(slotB), 5u);
}

TEST_F(NoteClipboardTest, AFailedCopyKeepsThePreviousClipboardAndKind) {
    const int32_t t = zel();
    const uint32_t n = tone(t, 1.0f, 1.5f, 440.0f);
    (void)tone(t, 2.0f, 2.5f, 550.0f);
    select({n});
    ASSERT_TRUE(copyToNoteClipboard(kRangeKindNotes, 1.0f, 0.5f));
    const NoteBody* kept = gNoteClipboard.notes.notes[0].body;
    // This range holds the other note, so a copy that got through would change the kind and the
    // body compared below.
    selectRange(1.5f, 3.0f);
    // With 0 the copy gets no document memory at all; -1 lifts the limit again before anything
    // else needs to allocate.
    failDocumentAllocationsAfter(0);
    EXPECT_FALSE(copyToNoteClipboard(kRangeKindTime, 1.5f, 1.5f));
    failDocumentAllocationsAfter(-1);
    EXPECT_EQ(gClipboardKind, kRangeKindNotes);
    ASSERT_EQ(gNoteClipboard.notes.count, 1u);
    EXPECT_EQ(gNoteClipboard.notes.notes[0].body, kept);
}

TEST_F(NoteClipboardTest, CopyWithNothingSelectedEmptiesTheClipboardAndPasteRefuses) {
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.5f, 440.0f);
    select({0});
    ASSERT_TRUE(copyToNoteClipboard(kRangeKindNotes, 1.0f, 0.5f));
    clearSelection(true, false, false);
    // Clearing the notes is not enough for this case: the times are set to -1 as well, so that
    // neither notes nor a range is left to copy.
    gCurrentSelection->startTime = -1.0f;
    gCurrentSelection->endTime = -1.0f;
    float start = 0.0f;
    float end = 0.0f;
    const int32_t kind = selectedTimeRange(&start, &end, false, nullptr);
    EXPECT_EQ(kind, kRangeKindNothing);
    // Copying nothing counts as a success, unlike a copy that fails for lack of memory, and so it
    // does replace the old contents.
    EXPECT_TRUE(copyToNoteClipboard(kind, start, end - start));
    EXPECT_EQ(gNoteClipboard.notes.count, 0u);
    EXPECT_EQ(gClipboardKind, 0);
    // The selection is left running from 0.5 s to the open end 999999. The note at 1 s lies inside
    // that, yet it is not copied.
    EXPECT_FLOAT_EQ(gCurrentSelection->startTime, 0.5f);
    EXPECT_FLOAT_EQ(gCurrentSelection->endTime, 999999.0f);
    EXPECT_FALSE(pasteNotes(3.0f, 0.0f, false, 0.0f, 0.0f, false));
    EXPECT_EQ(count(t), 1u);
}

TEST_F(NoteClipboardTest, ARefusedPasteChangesNothingAndSaysWhy) {
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.5f, 440.0f);
    select({0});
    ASSERT_TRUE(copyToNoteClipboard(kRangeKindNotes, 1.0f, 0.5f));
    const int32_t frames = gTracks[t].frameCount;
    const std::vector<float> before = starts(t);
    // A fresh host has no boxes, so the one counted below comes from this paste.
    freshUiHost();
    failDocumentAllocationsAfter(0);
    EXPECT_FALSE(pasteNotes(20.0f, 0.0f, false, 0.0f, 0.0f, false));
    failDocumentAllocationsAfter(-1);
    // Starts and frame count are compared with those taken before the call: a paste that runs out
    // of memory may leave neither notes nor added length behind.
    EXPECT_EQ(starts(t), before);
    EXPECT_EQ(gTracks[t].frameCount, frames);
    ASSERT_EQ(headlessUiHost().boxes().size(), 1u);
    EXPECT_NE(headlessUiHost().boxes()[0].text.find(u"memory"), std::u16string::npos);
}

// The paste also writes the Zel's new tempo and duration to the list: it
// takes the list before the track data, so a thread holding the list while
// it waits for the data never waits on it.
TEST_F(NoteClipboardTest, AWholeRangePasteInsertsTimeAndBarLines) {
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.5f, 440.0f);
    (void)tone(t, 5.0f, 5.5f, 330.0f);
    selectRange(0.5f, 2.5f);
    ASSERT_TRUE(copyToNoteClipboard(kRangeKindTime, 0.5f, 2.0f));
    // No layer is selected, so the range counts as whole and its 2 s, one bar here, go into the
    // document with the note.
    EXPECT_EQ(gNoteClipboard.wholeRange, 1);
    ASSERT_EQ(gNoteClipboard.notes.count, 1u);
    const int32_t bars = gTracks[t].barCount;
    bool pasted = false;
    // The helper's result speaks of the two locks; whether the paste itself worked comes out
    // through the captured flag and is checked separately.
    EXPECT_TRUE(otherThreadGetsItWhileWorkWaits(gZelListMutex, gTrackDataMutex, [&] {
        pasted = pasteNotes(4.5f, 0.0f, false, 0.0f, 0.0f, false);
    }));
    ASSERT_TRUE(pasted);
    EXPECT_EQ(count(t), 3u);
    // The note at 5 s moved on by the copied 2 s; one bar line more.
    EXPECT_NEAR(note(t, 2).effectiveStart, 7.0f, 0.011f);
    // The copied note lay 0.5 s into the range, so it lands at 4.5 + 0.5 = 5 s, ahead of the old
    // note that made room for it.
    EXPECT_NEAR(note(t, 1).effectiveStart, 5.0f, 0.011f);
    EXPECT_EQ(gTracks[t].barCount, bars + 1);
}

TEST_F(NoteClipboardTest, FitTempoScalesToTheTargetBarAndIgnoresABarOfNoLength) {
    struct Case {
        float targetBar;
        float expectedLength;
    };
    // The source bar lasts 2 s. A target bar of 4 s doubles the 0.5 s note to 1 s, while a target
    // of 0 gives no usable ratio and leaves it at 0.5 s.
    const Case kCases[] = {{4.0f, 1.0f}, {0.0f, 0.5f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.targetBar);
        const int32_t t = zel();
        (void)tone(t, 1.0f, 1.5f, 440.0f);
        select({0});
        ASSERT_TRUE(copyToNoteClipboard(kRangeKindNotes, 1.0f, 0.5f));
        if (c.targetBar == 0.0f) {
            // A document whose bars have no length (tempo 0).
            for (int32_t i = 0; i < gTracks[t].barCount; ++i) {
                gTracks[t].barEnds[i] = gTracks[t].firstBarStart;
            }
        }
        ASSERT_TRUE(pasteNotes(8.5f, 0.0f, true, c.targetBar, 0.0f, false));
        // The paste at 8.5 s lies behind the source at 1 s, so the last note is the pasted one.
        const NoteRecord& pasted = note(t, count(t) - 1);
        EXPECT_NEAR(pasted.end - pasted.start, c.expectedLength, 0.011f);
        // Both cases share one test body, so the fixture is rebuilt by hand. The closing SetUp
        // pairs with the TearDown that the framework still runs.
        TearDown();
        SetUp();
    }
}

TEST_F(NoteClipboardTest, ATimeGapLengthensTheDocumentWhateverTheClipboardHolds) {
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.5f, 440.0f);
    (void)tone(t, 4.0f, 4.5f, 440.0f);
    select({0});
    ASSERT_TRUE(copyToNoteClipboard(kRangeKindNotes, 1.0f, 0.5f));
    const int32_t frames = gTracks[t].frameCount;
    const int32_t bars = gTracks[t].barCount;
    insertTimeGap(3.0f, 1.0f);
    // 1 s at 0.01 s a frame is 100 frames. The 0.5 s on the clipboard plays no part in it.
    EXPECT_EQ(gTracks[t].frameCount, frames + 100);
    EXPECT_NEAR(note(t, 1).effectiveStart, 5.0f, 0.011f);
    EXPECT_EQ(count(t), 2u);
    // The gap adds no bar line, whereas pasting a whole range does.
    EXPECT_EQ(gTracks[t].barCount, bars);
    // Half a frame or less changes nothing.
    insertTimeGap(3.0f, kPeriod * 0.5f);
    EXPECT_EQ(gTracks[t].frameCount, frames + 100);
}

TEST_F(NoteClipboardTest, ANoteStartingBeforeTheRangeIsClippedToIt) {
    const int32_t t = zel();
    (void)tone(t, 0.98f, 1.5f, 440.0f);   // two frames before the range
    (void)tone(t, 1.9995f, 2.5f, 440.0f);
    selectRange(1.0f, 3.0f);
    ASSERT_TRUE(copyToNoteClipboard(kRangeKindTime, 1.0f, 2.0f));
    ASSERT_EQ(gNoteClipboard.notes.count, 2u);
    // Taken from the range start this note would begin at -0.02 s. Two frames are too far outside,
    // so it is cut and starts at 0.
    EXPECT_FLOAT_EQ(gNoteClipboard.notes.notes[0].effectiveStart, 0.0f);
}

TEST_F(NoteClipboardTest, TimeRangeFramesTruncatesAndClampsTheFirstFrame) {
    (void)zel();
    struct Case {
        float start;
        float length;
        int32_t first;
        int32_t count;
        bool ok;
    };
    // The second case moves the first frame from -10 up to 0 but does not take those ten frames
    // off the count, and it expects 19 where rounding 0.2 s would give 20. The third is refused
    // for its negative length, yet both results are still written.
    const Case kCases[] = {{1.0f, 0.5f, 100, 50, true}, {-0.1f, 0.2f, 0, 19, true},
                           {1.0f, -0.5f, 100, -50, false}};
    for (const Case& c : kCases) {
        // The times are passed by address, so each case hands over copies of its constants.
        float start = c.start;
        float length = c.length;
        int32_t first = -1;
        int32_t frames = -1;
        EXPECT_EQ(timeRangeFrames(&start, &length, &first, &frames), c.ok);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(frames, c.count);
    }
}

TEST_F(NoteClipboardTest, ACaretCopiesFromTheStartOfItsBarToTheEnd) {
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.5f, 440.0f);
    (void)tone(t, 5.0f, 5.5f, 330.0f);
    (void)tone(t, 9.0f, 9.5f, 220.0f);
    // Bar 3 runs from 6.5 to 8.5 s: a caret in it copies from 6.5 s on.
    selectRange(7.0f, 7.0f);
    // The length of 0 makes this a caret copy, which works out its own range and writes it back to
    // the selection.
    ASSERT_TRUE(copyToNoteClipboard(kRangeKindTime, 7.0f, 0.0f));
    EXPECT_FLOAT_EQ(gCurrentSelection->startTime, 6.5f);
    EXPECT_FLOAT_EQ(gCurrentSelection->endTime, 999999.0f);
    ASSERT_EQ(gNoteClipboard.notes.count, 1u);
    // The notes at 1 s and 5 s lie before bar 3 and stay out; 9 - 6.5 leaves 2.5 s for the one
    // that is taken.
    EXPECT_NEAR(gNoteClipboard.notes.notes[0].effectiveStart, 2.5f, 1e-4f);
}

TEST_F(NoteClipboardTest, ARangeCopiedWithALayerSelectedTakesThatLayerAndInsertsNoTime) {
    const int32_t t = zel();
    addNamedLayer(t, 1, u"Bass");
    (void)tone(t, 1.0f, 1.5f, 440.0f);
    const uint32_t bass = tone(t, 1.2f, 1.7f, 110.0f);
    note(t, bass).body->layerTypeSlots[0].type = 1;
    (void)tone(t, 5.0f, 5.5f, 330.0f);
    gTracks[t].layers[1].flags |= kLayerFlagSelected;
    selectRange(0.5f, 2.5f);
    ASSERT_TRUE(copyToNoteClipboard(kRangeKindTime, 0.5f, 2.0f));
    // Two notes start inside the range, but the selected layer narrows the copy to the bass note.
    // Such a partial copy must not move the other layers, so it is not marked as whole.
    EXPECT_EQ(gNoteClipboard.wholeRange, 0);
    ASSERT_EQ(gNoteClipboard.notes.count, 1u);
    EXPECT_EQ(gNoteClipboard.notes.notes[0].body->layerTypeSlots[0].type, 1);
    ASSERT_TRUE(pasteNotes(3.0f, 0.0f, false, 0.0f, 0.0f, false));
    // Nothing later moved.
    float latest = 0.0f;
    for (uint32_t i = 0; i < count(t); ++i) {
        latest = std::max(latest, note(t, i).start);
    }
    // The bass copy lands at 3 + 0.7 = 3.7 s, so the latest start is still that of the old note.
    // Inserted time would have pushed it to 7 s.
    EXPECT_FLOAT_EQ(latest, 5.0f);
}

TEST_F(NoteClipboardTest, ATimeRangePastedIntoItsSourceLeavesACaretAfterIt) {
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.5f, 440.0f);
    selectRange(0.5f, 2.5f);
    ASSERT_TRUE(copyToNoteClipboard(kRangeKindTime, 0.5f, 2.0f));
    ASSERT_TRUE(pasteNotes(4.5f, 0.0f, false, 0.0f, 0.0f, false));
    EXPECT_EQ(gCurrentSelection->noteCount, 0u);
    // The pasted stretch covers 4.5 s to 6.5 s, and start and end of the selection meet behind it.
    EXPECT_NEAR(gCurrentSelection->startTime, 6.5f, 1e-3f);
    EXPECT_FLOAT_EQ(gCurrentSelection->startTime, gCurrentSelection->endTime);
    // Into the source: no audio group of the pasted notes.
    EXPECT_EQ(note(t, 1).audioGroupId, 0);
}

TEST_F(NoteClipboardTest, AnEmptyWholeRangeStillInsertsItsTime) {
    const int32_t t = zel();
    (void)tone(t, 5.0f, 5.5f, 330.0f);
    selectRange(0.5f, 2.5f);   // no note in it
    ASSERT_TRUE(copyToNoteClipboard(kRangeKindTime, 0.5f, 2.0f));
    ASSERT_EQ(gNoteClipboard.notes.count, 0u);
    ASSERT_EQ(gNoteClipboard.wholeRange, 1);
    // An empty clipboard normally makes a paste refuse; here the mark of a whole range is enough,
    // and the note at 5 s moves on by 2 s.
    ASSERT_TRUE(pasteNotes(3.0f, 0.0f, false, 0.0f, 0.0f, false));
    EXPECT_EQ(count(t), 1u);
    EXPECT_NEAR(note(t, 0).effectiveStart, 7.0f, 0.011f);
}

TEST_F(NoteClipboardTest, ANoteStartingWithinAFrameBeforeTheRangeKeepsItsRelativeStart) {
    const int32_t t = zel();
    (void)tone(t, 0.995f, 1.5f, 440.0f);
    selectRange(1.0f, 3.0f);
    ASSERT_TRUE(copyToNoteClipboard(kRangeKindTime, 1.0f, 2.0f));
    ASSERT_EQ(gNoteClipboard.notes.count, 1u);
    // Half a frame before the range is not cut: 0.995 - 1 stays as -0.005 s, so a paste keeps the
    // note's exact offset. Two frames before it would be clipped to 0.
    EXPECT_NEAR(gNoteClipboard.notes.notes[0].effectiveStart, -0.005f, 1e-4f);
}

TEST_F(NoteClipboardTest, AToolsArrayKeepsItsOwnGroupsAndSource) {
    const int32_t a = zel();
    (void)tone(a, 1.0f, 1.5f, 440.0f);
    select({0});
    {
        TrackDataLock lock;
        ASSERT_NE(groupNotes(gCurrentSelection, kAudioGroupFlagBoxed, 0), nullptr);
    }
    gTracks[a].audioGroups->flags |= kAudioGroupFlagSelected;
    ASSERT_TRUE(copyToNoteClipboard(kRangeKindNotes, 1.0f, 0.5f));
    ASSERT_EQ(gNoteClipboard.notes.groupRecordCount, 1);
    const int32_t b = zel();
    (void)tone(b, 2.0f, 2.5f, 330.0f);
    select({0});
    NoteArray tool;
    // The capture fills the array it is given. The group record and source already on the
    // clipboard belong to the other Zel and must neither change nor leak into this array.
    ASSERT_TRUE(captureNotes(2.0f, 0.5f, nullptr, &tool, false, nullptr));
    EXPECT_EQ(tool.count, 1u);
    EXPECT_EQ(tool.groupRecordCount, 0);
    EXPECT_EQ(tool.sourceZelId, zelIdOfTrack(b));
    EXPECT_EQ(gNoteClipboard.notes.groupRecordCount, 1);
    EXPECT_EQ(gNoteClipboard.notes.sourceZelId, zelIdOfTrack(a));
    // The array is the caller's own, so the caller frees it.
    freeNoteArray(&tool);
}

TEST_F(NoteClipboardTest, PastedBodiesAreTheirOwn) {
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.5f, 440.0f);
    select({0});
    ASSERT_TRUE(copyToNoteClipboard(kRangeKindNotes, 1.0f, 0.5f));
    ASSERT_TRUE(pasteNotes(3.0f, 0.0f, false, 0.0f, 0.0f, true));
    ASSERT_TRUE(pasteNotes(5.0f, 0.0f, false, 0.0f, 0.0f, true));
    ASSERT_EQ(count(t), 3u);
    // The value written into one paste must show up neither in the second paste nor on the
    // clipboard, so the copy has to reach down to the harmonics. The check relies on tone() not
    // producing a 7 there itself.
    note(t, 1).body->harmonics[0]->amplitudes[5] = 7;
    EXPECT_NE(note(t, 2).body->harmonics[0]->amplitudes[5], 7);
    EXPECT_NE(gNoteClipboard.notes.notes[0].body->harmonics[0]->amplitudes[5], 7);
    EXPECT_NE(note(t, 1).body->bodyId, note(t, 2).body->bodyId);
}

TEST_F(NoteClipboardTest, ATrimmedPlacementLeavesItsSourceWhole) {
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.5f, 440.0f);
    // The record is copied by value because placing a note adds to the list, but it still points
    // at the same body as note 0.
    const NoteRecord source = note(t, 0);
    const int32_t frames = source.body->frameCount();
    TrackDataLock lock;
    // Placed 0.1 s before bar 0 (at 0.5 s): its first ten frames go.
    (void)placeNote(source, -0.6f, true, t, 1.0, -1, false, 1.0f);
    ASSERT_EQ(count(t), 2u);
    // Trimming the shared body would shorten the source as well; the ten frames of 0.01 s may be
    // missing from the placed note alone.
    EXPECT_EQ(note(t, 0).body->frameCount(), frames);
    EXPECT_EQ(note(t, 1).body->frameCount(), frames - 10);
}

}  // namespace
