// Audio groups in the editor: whole-group selection, locked layers, picking
// boxes by position, show and hide, and the drawing marks.
#include "document/audio_groups.h"
#include "document/document_hooks.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/track_store.h"
#include "groups_fixture.h"

namespace {

// Checks how audio groups behave under the editor's selecting, clicking, hovering, hiding and
// drawing. Tests build a track of one-second notes, link groups over it by hand, call one editor
// function and then read the flags left on groups and notes. Two links matter throughout: a
// group's member list leads down to notes and nested groups, and its parent id leads up to the
// top-level group. Selection, hover and the clicked mark are global state, so tests that act
// several times reset them between steps.
constexpr int32_t kControl = 0x11;
constexpr uint16_t kLayerA = 5;
constexpr uint16_t kLayerB = 6;
constexpr uint16_t kBoxed = kAudioGroupFlagBoxed;
constexpr uint16_t kSelected = kAudioGroupFlagSelected;

// Counts calls of the undo hook. It lives outside the test because the lambda put into the hook
// captures nothing, and the test zeroes it before use.
int32_t gUndoPoints = 0;

class AudioGroupsEditor : public GroupsTest {
protected:
    // A track with layers 0, A and B and notes with bodies of the given layers.
    int32_t layeredTrack(std::initializer_list<uint16_t> layers) {
        const int32_t t = addTrack();
        addNamedLayer(t, 0, u"Other");
        addNamedLayer(t, kLayerA, u"Guitar");
        addNamedLayer(t, kLayerB, u"Bass");
        float start = 0.0f;
        // Notes lie end to end, so note i covers the second from i to i + 1 and a time in a test
        // tells which note is there.
        for (uint16_t layer : layers) {
            const uint32_t i = appendNoteWithBody(t, start, start + 1.0f);
            note(t, i).body->layerTypeSlots[0].type = layer;
            note(t, i).effectiveEnd = start + 1.0f;   // not rounded to whole frames
            start += 1.0f;
        }
        return t;
    }

    // Sets only the layer's flag and leaves selected groups alone. It hides the global function of
    // the same name inside the fixture, so a test that wants the panel's behaviour must write
    // ::selectLayer.
    void selectLayer(int32_t t, uint16_t id) {
        layerSlotById(id, t)->flags |= kLayerFlagSelected;
    }

    void makeUnpitched(int32_t t, uint32_t i) { note(t, i).body->flags |= kBodyFlagSingleValue; }

    // A boxed group spanning [start, end) x [low, high).
    AudioGroup* box(int32_t t, int32_t id, std::initializer_list<uint32_t> members, float start,
                    float end, uint16_t flags = kBoxed) {
        // The bounds are written directly and not computed from the members, so picking tests can
        // rely on pitches 60 to 72 whatever the notes hold.
        AudioGroup* group = makeAudioGroup(t, id, members, 0, flags);
        group->effectiveStart = start;
        group->effectiveEnd = end;
        group->lowPitch = 60.0f;
        group->highPitch = 72.0f;
        return group;
    }
};

TEST_F(AudioGroupsEditor, ANoteBringsItsWholeTopLevelGroupIncludingNestedOnes) {
    const int32_t t = layeredTrack({0, 0, 0, 0});
    makeAudioGroup(t, 1, {2, 3});
    makeAudioGroup(t, 2, {0, nested(1)});
    // The nested entry in group 2 only leads down. The climb from note 3 through group 1 to group
    // 2 needs this parent id as well.
    findAudioGroup(gTracks[t], 1)->parent = 2;
    float start = -1.0f;
    float end = -1.0f;
    EXPECT_TRUE(addGroupedNotes(3, &start, &end, t, nullptr, false, false));
    // Note 3 leads to group 1, then up to group 2, whose members are note 0 and group 1 with notes
    // 2 and 3. Note 1 is in neither and stays out.
    EXPECT_EQ(selected(), (std::vector<uint32_t>{0, 2, 3}));
    EXPECT_EQ(start, 0.0f);
    EXPECT_EQ(end, 4.0f);
    EXPECT_TRUE(audioGroupAncestorFlagged(gTracks[t], 1));
    EXPECT_TRUE(audioGroupParentFlagged(gTracks[t], findAudioGroup(gTracks[t], 1)));
    // Group 2 has no parent, so the answer is false even though the group itself is selected.
    EXPECT_FALSE(audioGroupParentFlagged(gTracks[t], findAudioGroup(gTracks[t], 2)));

    // Deselecting one note's group takes the whole top-level group out.
    ASSERT_TRUE(selectNote(1, nullptr, nullptr, false, false, false, false, false));
    deselectAudioGroupOfNote(t, 2);
    EXPECT_EQ(selected(), (std::vector<uint32_t>{1}));
    EXPECT_FALSE(audioGroupAncestorFlagged(gTracks[t], 1));
}

TEST_F(AudioGroupsEditor, LockedNotesStayOutAndTheirGroupsCannotBePicked) {
    const int32_t t = layeredTrack({kLayerA, kLayerB, kLayerA});
    AudioGroup* group = box(t, 1, {0, 1, 2}, 0.0f, 3.0f);
    selectLayer(t, kLayerA);
    // Once a layer is selected, notes of other layers count as locked. Note 1 on layer B therefore
    // locks the whole group, and the point in the middle of its box finds nothing.
    EXPECT_TRUE(groupHasLockedNote(t, group));
    EXPECT_TRUE(groupIdHasLockedNote(t, 1));
    bool nearStart = false;
    bool nearEnd = false;
    EXPECT_EQ(audioGroupAt(1.5f, 65.0f, &nearStart, &nearEnd), 0);

    // With the fourth and fifth arguments true, a note brings its group along. Picking by note is
    // looser than picking the box: the unlocked members 0 and 2 are taken and only note 1 is left
    // out.
    EXPECT_TRUE(selectNote(0, nullptr, nullptr, true, true, false, false, false));
    EXPECT_EQ(selected(), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(note(t, 1).flags & kNoteFlagSelected, 0);

    // One locked member is enough for the whole group to be let go, including the notes that are
    // not locked.
    deselectLockedAudioGroups(t);
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(group->flags & kSelected, 0);
}

// Clicking a layer in the layers panel deselects a selected group that now
// holds a note of a layer left out, also a plain (unboxed) one.
TEST_F(AudioGroupsEditor, SelectingALayerDeselectsGroupsWithNotesOfOtherLayers) {
    const int32_t t = layeredTrack({kLayerA, kLayerB, kLayerA});
    gCurrentTrack = t;
    AudioGroup* group = makeAudioGroup(t, 1, {0, 1}, 0, 0);
    EXPECT_TRUE(selectNote(0, nullptr, nullptr, true, true, false, false, false));
    // No layer is selected yet, so neither note is locked and the group can be selected whole.
    // Without this state the deselection below would prove nothing.
    ASSERT_EQ(selected(), (std::vector<uint32_t>{0, 1}));
    ASSERT_NE(group->flags & kSelected, 0);
    ::selectLayer(kLayerA, false, true);
    EXPECT_EQ(group->flags & kSelected, 0);
    EXPECT_TRUE(selected().empty());
}

// The rule depends on the group's flags. A boxed group without the unpitched flag does not follow
// an unpitched member, while an unpitched box or a plain group brings all three notes.
TEST_F(AudioGroupsEditor, AnUnpitchedNoteInAPitchedBoxIsPickedAlone) {
    struct Case {
        const char* name;
        uint16_t flags;
        std::vector<uint32_t> want;
    };
    const Case kCases[] = {
        {"pitched box", kBoxed, {1}},
        {"unpitched box", kBoxed | kAudioGroupFlagUnpitched, {0, 1, 2}},
        {"plain group", 0, {0, 1, 2}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int32_t t = layeredTrack({0, 0, 0});
        makeUnpitched(t, 1);
        note(t, 1).body->eventId = 3;
        makeAudioGroup(t, 1, {0, 1, 2}, 0, c.flags);
        // The editor's note pass marks direct members of plain groups.
        markPlainGroupNotes(t);
        // Each case builds its own track, but the selection is shared, so it is emptied before the
        // pick.
        clearSelection(true, false, false);
        EXPECT_TRUE(selectNote(1, nullptr, nullptr, true, true, false, false, false));
        EXPECT_EQ(selected(), c.want);
    }
}

TEST_F(AudioGroupsEditor, AStaleGroupIdIsDroppedAndTheNoteAddedAlone) {
    const int32_t t = layeredTrack({0, 0});
    note(t, 1).audioGroupId = 42;
    float start = -1.0f;
    float end = -1.0f;
    EXPECT_FALSE(addGroupedNotes(1, &start, &end, t, nullptr, false, false));
    EXPECT_EQ(selected(), (std::vector<uint32_t>{1}));
    // No group 42 exists, so the lookup fails and also clears the id on the note. The false result
    // means that no group was added, not that the note was refused.
    EXPECT_EQ(note(t, 1).audioGroupId, 0);
    EXPECT_NE(note(t, 1).flags & kNoteFlagSelected, 0);
    EXPECT_EQ(start, 1.0f);
}

TEST_F(AudioGroupsEditor, BoxesArePickedWithEightPixelEdges) {
    const int32_t t = layeredTrack({0, 0, 0});
    box(t, 1, {0, 1}, 0.0f, 2.0f);
    makeAudioGroup(t, 2, {2});   // not boxed: never picked
    findAudioGroup(gTracks[t], 2)->effectiveEnd = 3.0f;
    // Zoom 4: 128 pixels a second, so 5 pixels are 0.0390625 s.
    constexpr float kFivePixels = 5.0f / 128.0f;
    struct Case {
        const char* name;
        float time;
        float pitch;
        int32_t id;
        bool nearStart;
        bool nearEnd;
    };
    // Eight pixels are 8 / 128 = 0.0625 s, so 0.039 s from either end counts as an edge and the
    // middle does not. The upper pitch is exclusive: 72 is already outside. At 2.5 s only group 2
    // could match, and it has no box.
    const Case kCases[] = {
        {"near the start", kFivePixels, 65.0f, 1, true, false},
        {"near the end", 2.0f - kFivePixels, 65.0f, 1, false, true},
        {"middle", 1.0f, 65.0f, 1, false, false},
        {"above the box", 1.0f, 72.0f, 0, false, false},
        {"after the box", 2.5f, 65.0f, 0, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that an edge reported earlier cannot pass for this one.
        bool nearStart = false;
        bool nearEnd = false;
        EXPECT_EQ(audioGroupAt(c.time, c.pitch, &nearStart, &nearEnd), c.id);
        EXPECT_EQ(nearStart, c.nearStart);
        EXPECT_EQ(nearEnd, c.nearEnd);
    }
    // Touching a box is enough: the rectangle starts at 1.5 s, yet box 1, from 0 to 2 s, is
    // selected with both notes. Note 2 also lies in the rectangle but stays out, as its group has
    // no box.
    selectAudioGroupsInRect(1.5f, 5.0f, 0.0f, 100.0f);
    EXPECT_EQ(selected(), (std::vector<uint32_t>{0, 1}));
    EXPECT_TRUE(isAudioGroupBoxedAndSelected(1));
    EXPECT_FALSE(isAudioGroupBoxedAndSelected(2));
}

TEST_F(AudioGroupsEditor, TheEditorsMarginsDecideTheResizingEdges) {
    const int32_t t = layeredTrack({0, 0});
    box(t, 1, {0, 1}, 0.0f, 2.0f);
    // An editor whose edges are 16 pixels wide: at zoom 4, 10 pixels lie inside them.
    gDocumentViewHooks.groupHitMargins = [](const AudioGroup*, int32_t* horizontal, int32_t* vertical) {
        *horizontal = 16;
        *vertical = 0;
    };
    // Ten pixels are 0.078 s, beyond the usual 8 pixel edge of 0.0625 s but inside the hook's 16
    // pixels, 0.125 s. The near flags can therefore only come from the hook's margins.
    constexpr float kTenPixels = 10.0f / 128.0f;
    bool nearStart = false;
    bool nearEnd = false;
    EXPECT_EQ(audioGroupAt(kTenPixels, 65.0f, &nearStart, &nearEnd), 1);
    EXPECT_TRUE(nearStart);
    EXPECT_FALSE(nearEnd);
    // The first call left this true. It must be false again to show that the second call does not
    // report the start.
    nearStart = false;
    EXPECT_EQ(audioGroupAt(2.0f - kTenPixels, 65.0f, &nearStart, &nearEnd), 1);
    EXPECT_FALSE(nearStart);
    EXPECT_TRUE(nearEnd);
}

TEST_F(AudioGroupsEditor, ClickingABoxReplacesTheSelectionUnlessControlIsHeld) {
    const int32_t t = layeredTrack({0, 0, 0});
    box(t, 1, {0, 1}, 0.0f, 2.0f);
    ASSERT_TRUE(selectNote(2, nullptr, nullptr, false, false, false, false, false));
    clickAudioGroup(1);
    EXPECT_EQ(selected(), (std::vector<uint32_t>{0, 1}));
    EXPECT_TRUE(gAudioGroupClicked);

    clearSelection(true, false, false);
    ASSERT_TRUE(selectNote(2, nullptr, nullptr, false, false, false, false, false));
    // With the key reported as down, the click adds the box's notes to note 2 instead of replacing
    // it.
    freshUiHost().keysDown = {kControl};
    clickAudioGroup(1);
    EXPECT_EQ(selected(), (std::vector<uint32_t>{0, 1, 2}));

    // The earlier clicks set this, so it is cleared to show that a click on an unknown id leaves
    // it alone.
    gAudioGroupClicked = false;
    clickAudioGroup(7);   // no such group
    EXPECT_FALSE(gAudioGroupClicked);
}

TEST_F(AudioGroupsEditor, ShowingAndHidingActsOnTheSelectedBoxes) {
    gDocumentStoreHooks.saveUndoPoint = [] { return ++gUndoPoints > 0; };
    gUndoPoints = 0;
    const int32_t t = layeredTrack({0, 0, 0});
    AudioGroup* hidden = box(t, 1, {0}, 0.0f, 1.0f, kBoxed | kSelected | kAudioGroupFlagHidden);
    AudioGroup* shown = box(t, 2, {1}, 1.0f, 2.0f, kBoxed | kSelected);
    AudioGroup* other = box(t, 3, {2}, 2.0f, 3.0f, kBoxed);
    // Two boxes carry the selected flag, but that is not enough without a selected note. The
    // toggle then changes nothing and saves no undo point.
    EXPECT_FALSE(hasGroupedAudio());   // the selection has no notes
    toggleGroupedAudioHidden();
    EXPECT_EQ(gUndoPoints, 0);

    ASSERT_TRUE(selectNote(0, nullptr, nullptr, false, false, false, false, false));
    EXPECT_TRUE(hasGroupedAudio());
    EXPECT_TRUE(groupedAudioHidden());
    toggleGroupedAudioHidden();   // one is hidden: both are shown
    EXPECT_EQ(hidden->flags & kAudioGroupFlagHidden, 0);
    EXPECT_EQ(shown->flags & kAudioGroupFlagHidden, 0);
    // The choice is false after a toggle that shows and true after one that hides. One toggle
    // saves one undo point, however many groups it changes.
    EXPECT_FALSE(gGroupedAudioShownChoice);
    EXPECT_EQ(gUndoPoints, 1);
    toggleGroupedAudioHidden();
    EXPECT_NE(hidden->flags & kAudioGroupFlagHidden, 0);
    EXPECT_NE(shown->flags & kAudioGroupFlagHidden, 0);
    EXPECT_EQ(other->flags & kAudioGroupFlagHidden, 0);
    EXPECT_TRUE(gGroupedAudioShownChoice);
}

TEST_F(AudioGroupsEditor, DrawingMarksFollowTheKindOfGroup) {
    const int32_t t = layeredTrack({0, 0, 0, 0, 0});
    makeAudioGroup(t, 1, {1});
    makeAudioGroup(t, 2, {0, nested(1)}, 0, kBoxed | kAudioGroupFlagHidden);
    findAudioGroup(gTracks[t], 1)->parent = 2;
    makeAudioGroup(t, 3, {2, 3});
    // Index 99 is beyond the five notes, so the marking passes have to skip it.
    makeAudioGroup(t, 4, {4, 99}, 0, kBoxed);
    markCollapsedGroupNotes(t);
    markPlainGroupNotes(t);
    const int32_t kHidden = kNoteFlagHidden;
    const int32_t kPlain = kNoteFlagGroupedB;
    // Note 0 is hidden by the collapsed box 2. Note 1 is hidden through the nested group 1 and
    // also marked plain, because group 1 itself has no box. Notes 2 and 3 are in plain group 3,
    // and note 4 is in a box that is shown.
    const int32_t want[] = {kHidden, kHidden | kPlain, kPlain, kPlain, 0};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(note(t, i).flags & (kHidden | kPlain), want[i]) << i;
    }
}

TEST_F(AudioGroupsEditor, TheHoveredNoteLightsItsTopLevelGroup) {
    const int32_t t = layeredTrack({0, 0, 0, 0});
    AudioGroup* inner = makeAudioGroup(t, 1, {1});
    AudioGroup* outer = makeAudioGroup(t, 2, {0, nested(1)});
    inner->parent = 2;
    AudioGroup* stranger = makeAudioGroup(t, 3, {3});
    gHoverNote = 1;
    markHoveredAudioGroup();
    EXPECT_NE(outer->flags & kAudioGroupFlagHover, 0);
    // The climb goes up to the outer group, and the light then reaches down again, so the nested
    // group and note 0 are marked too.
    EXPECT_NE(inner->flags & kAudioGroupFlagHover, 0);
    EXPECT_EQ(stranger->flags & kAudioGroupFlagHover, 0);
    EXPECT_NE(note(t, 0).flags & kNoteFlagGroupedA, 0);
    EXPECT_NE(note(t, 1).flags & kNoteFlagGroupedA, 0);
    EXPECT_EQ(note(t, 3).flags & kNoteFlagGroupedA, 0);

    // A group under the pointer wins over the hovered note.
    gHoveredAudioGroup = 3;
    markHoveredAudioGroup();
    EXPECT_NE(stranger->flags & kAudioGroupFlagHover, 0);
    // A group under the pointer gets the hover flag itself, but its notes are not marked as they
    // are for a hovered note.
    EXPECT_EQ(note(t, 3).flags & kNoteFlagGroupedA, 0);

    // An unpitched hovered note in a pitched box lights nothing.
    gHoveredAudioGroup = 0;
    const int32_t u = layeredTrack({0, 0});
    makeUnpitched(u, 0);
    AudioGroup* pitchedBox = makeAudioGroup(u, 1, {0, 1}, 0, kBoxed);
    gHoverNote = 0;
    markHoveredAudioGroup();
    // This matches selection: such a note would be picked alone, so lighting the box would promise
    // more than a click selects.
    EXPECT_EQ(pitchedBox->flags & kAudioGroupFlagHover, 0);
}

}  // namespace
