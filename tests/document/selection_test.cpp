// The selection: selecting, deselecting, toggling, clearing, selecting all and
// the selection tests, with and without audio groups.
#include "document/audio_groups.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/track_store.h"
#include "groups_fixture.h"

namespace {

// Each test builds a small track, runs the selection calls and checks what they leave in
// gCurrentSelection, in the marks on notes and audio groups, and in a few globals. Notes from
// trackWithNotes last 0.5, so a start of 2.0 means an end of 2.5. The list of selected notes, the
// time range and the marks are separate state that can disagree, and several tests set one by hand
// to see which of them a call consults. Steps within a test build on each other, so their order
// matters.
constexpr int32_t kAlt = 0x12;

class Selection : public GroupsTest {};

TEST_F(Selection, SelectingWidensTheRangeAndMarksTheNote) {
    // The second note starts before the first, so selecting both has to lower the start and keep
    // the end: 2.0 to 2.5 joined with 1.0 to 1.5 gives 1.0 to 2.5.
    const int32_t t = trackWithNotes({2.0f, 1.0f, 3.0f});
    EXPECT_TRUE(selectNote(0, nullptr, nullptr, false, false, false, false, false));
    EXPECT_TRUE(selectNote(1, nullptr, nullptr, false, true, false, false, false));
    EXPECT_EQ(selected(), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(gCurrentSelection->startTime, 1.0f);
    EXPECT_EQ(gCurrentSelection->endTime, 2.5f);
    EXPECT_NE(note(t, 1).flags & kNoteFlagSelected, 0);
    EXPECT_TRUE(gSelectionChanged);

    // A caller's pair is widened instead of the selection's range.
    float start = -1.0f;
    float end = -1.0f;
    EXPECT_TRUE(selectNote(2, &start, &end, false, false, false, false, false));
    EXPECT_EQ(start, 3.0f);
    EXPECT_EQ(end, 3.5f);
    EXPECT_EQ(gCurrentSelection->endTime, 2.5f);
}

TEST_F(Selection, SelectingRefusesDuplicatesMissingAndInactiveNotes) {
    const int32_t t = trackWithNotes({0.0f, 1.0f});
    ASSERT_TRUE(selectNote(0, nullptr, nullptr, false, false, false, false, false));
    EXPECT_FALSE(selectNote(0, nullptr, nullptr, false, false, false, false, false));
    EXPECT_FALSE(selectNote(2, nullptr, nullptr, false, false, false, false, false));
    // The test by flag looks at the note's mark, not at the list.
    note(t, 1).flags |= kNoteFlagSelected;
    EXPECT_FALSE(selectNote(1, nullptr, nullptr, false, false, false, true, false));
    // Removes the mark so that the next refusal can come only from the layer being off.
    note(t, 1).flags &= ~kNoteFlagSelected;
    gTracks[t].layers[0].flags |= kLayerFlagOff;
    EXPECT_FALSE(selectNote(1, nullptr, nullptr, false, false, false, false, false));
    EXPECT_TRUE(selectNote(1, nullptr, nullptr, false, false, false, false, true));   // no filter
    // Skipping the test lets a duplicate in.
    EXPECT_TRUE(selectNote(0, nullptr, nullptr, false, false, true, false, true));
    EXPECT_EQ(selected(), (std::vector<uint32_t>{0, 1, 0}));
}

TEST_F(Selection, ASelectedNoteOfAGroupBringsTheWholeGroupUnlessAltIsDown) {
    const int32_t t = trackWithNotes({0.0f, 1.0f, 2.0f, 3.0f});
    // Group 1 names group 2 as its parent, and group 2 lists group 1 as a member next to note 0.
    // Selecting note 2 therefore has to climb to the outer group and come down again to find notes
    // 0 and 1; note 3 is in neither.
    makeAudioGroup(t, 1, {1, 2}, 2);
    makeAudioGroup(t, 2, {0, nested(1)});
    EXPECT_TRUE(selectNote(2, nullptr, nullptr, true, true, false, false, false));
    EXPECT_EQ(selected(), (std::vector<uint32_t>{0, 1, 2}));   // the nested group's too
    EXPECT_EQ(gCurrentSelection->startTime, 0.0f);
    EXPECT_EQ(gCurrentSelection->endTime, 2.5f);
    for (const AudioGroup* g = gTracks[t].audioGroups; g != nullptr; g = g->next) {
        EXPECT_NE(g->flags & kAudioGroupFlagSelected, 0) << g->id;
    }

    // Clearing leaves the notes' own marks set. Note 2 can still be selected again below, because
    // the call is not asked to test by mark.
    clearSelection(true, false, false);
    freshUiHost().keysDown = {kAlt};
    EXPECT_TRUE(selectNote(2, nullptr, nullptr, true, true, false, false, false));
    EXPECT_EQ(selected(), (std::vector<uint32_t>{2}));
}

TEST_F(Selection, TogglingASelectedNoteRemovesItsGroupUnlessAltIsDown) {
    const int32_t t = trackWithNotes({0.0f, 1.0f, 2.0f});
    makeAudioGroup(t, 1, {0, 1});
    toggleNoteSelection(0);
    EXPECT_EQ(selected(), (std::vector<uint32_t>{0, 1}));
    toggleNoteSelection(2);
    EXPECT_EQ(selected(), (std::vector<uint32_t>{0, 1, 2}));
    // Note 1 takes note 0 out with it, and note 2, which is in no group, stays.
    toggleNoteSelection(1);
    EXPECT_EQ(selected(), (std::vector<uint32_t>{2}));
    EXPECT_EQ(gTracks[t].audioGroups->flags & kAudioGroupFlagSelected, 0);

    // Without Alt this brings back both notes of the group; with Alt the next call removes note 1
    // alone. The result is in note order although 2 was selected first.
    toggleNoteSelection(0);
    freshUiHost().keysDown = {kAlt};
    toggleNoteSelection(1);
    EXPECT_EQ(selected(), (std::vector<uint32_t>{0, 2}));
}

TEST_F(Selection, DeselectingTheLastNoteUnsetsTheRange) {
    trackWithNotes({4.0f, 5.0f});
    ASSERT_TRUE(selectNote(1, nullptr, nullptr, false, false, false, false, false));
    // Note 0 was not selected, so the call reports false and the selection is left for the next
    // line to empty.
    EXPECT_FALSE(deselectNote(0, false));
    EXPECT_TRUE(deselectNote(1, false));
    EXPECT_EQ(gCurrentSelection->noteCount, 0u);
    EXPECT_EQ(gCurrentSelection->startTime, -1.0f);
    EXPECT_EQ(gCurrentSelection->endTime, -1.0f);
}

TEST_F(Selection, ClearingCollapsesTheRangeOnlyWhenAsked) {
    const int32_t t = trackWithNotes({4.0f});
    makeAudioGroup(t, 1, {0}, 0, kAudioGroupFlagSelected);
    struct Case {
        const char* name;
        bool collapse;
        float wantEnd;
        uint8_t wantShown;
    };
    // Collapsing moves the end onto the start, 9.0 to 4.0, and hides the time selection. Keeping
    // leaves both alone.
    const Case kCases[] = {
        {"collapse", true, 4.0f, 0},
        {"keep", false, 9.0f, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(selectNote(0, nullptr, nullptr, false, false, true, false, false));
        // Set after selecting, which works on the range itself. An end of 9.0 cannot come from the
        // note, which ends at 4.5.
        gCurrentSelection->startTime = 4.0f;
        gCurrentSelection->endTime = 9.0f;
        gTimeSelectionShown = 1;
        gSelectionRangeFromNotes = 1;
        clearSelection(c.collapse, false, false);
        EXPECT_EQ(gCurrentSelection->noteCount, 0u);
        EXPECT_EQ(gCurrentSelection->startTime, 4.0f);
        EXPECT_EQ(gCurrentSelection->endTime, c.wantEnd);
        EXPECT_EQ(gTimeSelectionShown, c.wantShown);
        EXPECT_EQ(gSelectionRangeFromNotes, 0);
        EXPECT_EQ(gTracks[t].audioGroups->flags & kAudioGroupFlagSelected, 0);
        EXPECT_NE(note(t, 0).flags & kNoteFlagSelected, 0);   // flags are left alone
    }
}

TEST_F(Selection, SelectAllOffersEveryNoteOrOneKind) {
    const int32_t t = addTrack();
    addNamedLayer(t, 0, u"Other");
    appendNoteWithBody(t, 0.0f, 1.0f);
    const uint32_t unpitched = appendNoteWithBody(t, 1.0f, 2.0f);
    // This body flag is what makes a note count as unpitched.
    note(t, unpitched).body->flags |= kBodyFlagSingleValue;
    appendNote(t, 2.0f, 3.0f);   // without body: pitched
    struct Case {
        const char* name;
        bool filter;
        bool unpitchedKind;
        std::vector<uint32_t> want;
    };
    // The last row gets the unpitched note with the filter off, so the second argument works
    // without the first. Each call replaces the selection: the 0 and 2 of the second row are gone
    // in the third.
    const Case kCases[] = {
        {"all", false, false, {0, 1, 2}},
        {"pitched", true, false, {0, 2}},
        {"unpitched", false, true, {1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        selectAllNotes(c.filter, c.unpitchedKind);
        EXPECT_EQ(selected(), c.want);
    }
}

TEST_F(Selection, TheSelectionTestFollowsTheModeAndTheTrack) {
    const int32_t t = trackWithNotes({1.0f, 2.0f, 3.0f});
    const int32_t other = trackWithNotes({1.0f});
    // selectNote takes no track, so the current one decides whose note 1 is selected.
    gCurrentTrack = t;
    ASSERT_TRUE(selectNote(1, nullptr, nullptr, false, false, false, false, false));
    EXPECT_TRUE(isNoteSelected(1, nullptr));
    EXPECT_FALSE(isCurrentNotePartSelected(1, -1, nullptr));   // a negative part
    EXPECT_FALSE(isTrackNoteSelected(t, -1, nullptr));
    EXPECT_FALSE(isNotePartSelected(other, 1, 0, nullptr));
    int32_t position = 0;
    EXPECT_TRUE(isNotePartSelected(t, 1, 0, &position));
    // The selection holds a single note, so this position is not a zero-based index into it.
    EXPECT_EQ(position, 1);

    // A time range across the marked tracks.
    gCrossTrackSelection = 1;
    gCurrentSelection->startTime = 1.5f;
    gCurrentSelection->endTime = 3.0f;
    // Note 0 ends at 1.5, exactly where the range begins, and touching is not enough. Note 1, from
    // 2.0 to 2.5, lies inside.
    EXPECT_FALSE(isNotePartSelected(t, 0, 0, nullptr));
    EXPECT_TRUE(isNotePartSelected(t, 1, 0, nullptr));
    EXPECT_FALSE(isNotePartSelected(t, 2, 0, nullptr));   // starts at the end
    // With no track marked, track t took part; once another track is marked, an unmarked one is
    // left out.
    gTrackSlotByte[other] = 1;
    EXPECT_FALSE(isNotePartSelected(t, 1, 0, nullptr));   // an unmarked track
    gTrackSlotByte[other] = 0;
    gCurrentSelection->endTime = 1.5f;
    EXPECT_FALSE(isNotePartSelected(t, 1, 0, nullptr));   // an empty range

    // Back to the list of selected notes, so the pointer test below is not answered by the empty
    // time range.
    gCrossTrackSelection = 0;
    int32_t noteIndex = 7;
    int32_t part = 7;
    findNotePart(t, &note(t, 2), &noteIndex, &part);
    EXPECT_EQ(noteIndex, 2);
    EXPECT_EQ(part, 0);
    EXPECT_TRUE(isPartPointerSelected(t, &note(t, 1), nullptr));
    // The address of a local stands for a pointer to no note of the track. Both outputs are set to
    // -1 and do not keep the 2 and 0 found before.
    findNotePart(t, &noteIndex, &noteIndex, &part);
    EXPECT_EQ(noteIndex, -1);
    EXPECT_EQ(part, -1);
}

TEST_F(Selection, SelectingTheNotesOfALayerGoesThroughTheSelection) {
    const int32_t t = addTrack();
    addNamedLayer(t, 0, u"Other");
    addNamedLayer(t, 5, u"Bass");
    for (float start : {0.0f, 1.0f, 2.0f}) {
        const uint32_t i = appendNoteWithBody(t, start, start + 0.5f);
        // The type in the first slot ties a note to its layer. The 5 passed below is that type,
        // not the layer's position, which is second.
        note(t, i).body->layerTypeSlots[0].type = i == 1 ? 5 : 0;
    }
    selectNotesOfLayer(5, false);
    EXPECT_EQ(selected(), (std::vector<uint32_t>{1}));
    EXPECT_EQ(gCurrentSelection->startTime, 1.0f);
}

}  // namespace
