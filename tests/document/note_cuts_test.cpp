// Note cuts: splitting the notes that cross a time (or only counting and
// collecting them), and cutting a group's members to its time range, with
// the outside pieces deleted or left out of the group.
#include <algorithm>
#include <cmath>
#include <vector>

#include "document/effect_instances.h"
#include "document/note_body.h"
#include "document/note_cuts.h"
#include "document/note_groups.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "groups_fixture.h"

namespace {

class NoteCuts : public GroupsTest {
protected:
    // A current track with layer 0 and notes with bodies over the spans.
    int32_t trackWithBodies(std::initializer_list<std::pair<float, float>> spans) {
        const int32_t t = addTrack();
        addNamedLayer(t, 0, u"Other");
        for (const auto& span : spans) {
            appendNoteWithBody(t, span.first, span.second);
        }
        return t;
    }
    std::vector<std::pair<float, float>> spans(int32_t t) {
        std::vector<std::pair<float, float>> out;
        const NoteList& list = gTracks[t].noteLists[0];
        for (uint32_t i = 0; i < list.count; ++i) {
            out.emplace_back(list.notes[i].start, list.notes[i].end);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    float period(int32_t t) { return static_cast<float>(gTracks[t].framePeriod); }
};

TEST_F(NoteCuts, NotesCrossingATimeAreSplitThereAndTheOthersLeftAlone) {
    const int32_t t = trackWithBodies({{0.0f, 2.0f}, {1.0f, 3.0f}});
    const float p = period(t);
    // A note that ends within a frame after the time is not cut.
    const float almost = note(t, 1).end - 0.5f * p;
    EXPECT_TRUE(splitNotesAtTime(almost, t, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(gTracks[t].noteLists[0].count, 2u);

    EXPECT_TRUE(splitNotesAtTime(1.5f, t, nullptr, 0, nullptr, nullptr));
    const NoteList& list = gTracks[t].noteLists[0];
    ASSERT_EQ(list.count, 4u);
    // The notes keep their first pieces; the second pieces are appended.
    for (uint32_t i : {0u, 1u}) {
        EXPECT_NEAR(list.notes[i].end, 1.5f, p);
        EXPECT_EQ(list.notes[i].body->frameCount(),
                  static_cast<int32_t>(std::lround((list.notes[i].end - list.notes[i].start) / p)));
    }
    for (uint32_t i : {2u, 3u}) {
        EXPECT_NEAR(list.notes[i].start, 1.5f, p);
    }
    EXPECT_TRUE(splitNotesAtTime(-1.0f, t, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(list.count, 4u);
}

TEST_F(NoteCuts, CountingChangesNothing) {
    const int32_t t = trackWithBodies({{0.0f, 2.0f}, {1.0f, 3.0f}, {2.5f, 3.0f}});
    uint32_t count = 0;
    EXPECT_TRUE(splitNotesAtTime(1.5f, t, nullptr, 1, &count, nullptr));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(gTracks[t].noteLists[0].count, 3u);
}

TEST_F(NoteCuts, ASplitPieceFollowsTheNoteIntoItsGroupAndTheSelection) {
    const int32_t t = trackWithBodies({{0.0f, 2.0f}, {3.0f, 4.0f}});
    ASSERT_TRUE(selectNote(0, nullptr, nullptr, false, false, false, false, false));
    LooseGroups groups;
    NoteGroupNode* group = groups.make({0, 1});
    ASSERT_TRUE(splitNotesAtTime(1.0f, t, group, 0, nullptr, nullptr));
    EXPECT_EQ(indicesOf(group), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(indicesOf(gCurrentSelection), (std::vector<uint32_t>{0, 2}));
}

TEST_F(NoteCuts, ANoteWithATimeEffectIsNotSplit) {
    const int32_t t = trackWithBodies({{0.0f, 2.0f}});
    NoteBody& body = *note(t, 0).body;
    ASSERT_TRUE(growEffectInstanceList(&body.effects, nullptr, 0, &body.effectCapacity, 1));
    body.effects[0].key = EffectKey{18, 0, 0};
    ASSERT_TRUE(allocEffectParameters(&body.effects[0], 1));
    body.effectCount = 1;
    EXPECT_TRUE(splitNotesAtTime(1.0f, t, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(gTracks[t].noteLists[0].count, 1u);
}

TEST_F(NoteCuts, ASplitOfAStretchedNoteFallsWhereTheUserSeesTheTime) {
    // The note sounds from 0 to 4 s (stretched twice by time effects); its
    // own frames cover 0 to 2 s. A split at 2 s of effective time cuts the
    // own timeline at 1 s.
    const int32_t t = trackWithBodies({{0.0f, 2.0f}});
    note(t, 0).effectiveEnd = 4.0f;
    ASSERT_TRUE(splitNotesAtTime(2.0f, t, nullptr, 0, nullptr, nullptr));
    ASSERT_EQ(gTracks[t].noteLists[0].count, 2u);
    EXPECT_NEAR(note(t, 0).end, 1.0f, period(t));
    EXPECT_NEAR(note(t, 0).effectiveEnd, 2.0f, 2.0f * period(t));
    EXPECT_NEAR(note(t, 1).effectiveStart, 2.0f, 2.0f * period(t));
    EXPECT_EQ(note(t, 1).effectiveEnd, 4.0f);
}

TEST_F(NoteCuts, CuttingToTheRangeDeletesOrReleasesTheOutsidePieces) {
    struct Case {
        const char* name;
        bool deleteOutside;
        uint32_t notes;      // in the document after the cut
        uint32_t selected;   // notes in the selection after the cut
    };
    // A note reaching from 0.5 s into the range 1..3 s.
    const Case cases[] = {
        // The selected note was deleted; the inside piece is the group's only.
        {"deleting", true, 1, 0},
        {"releasing", false, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t t = trackWithBodies({{0.5f, 2.0f}});
        const float p = period(t);
        clearSelection(false, false, false);
        ASSERT_TRUE(selectNote(0, nullptr, nullptr, false, false, false, false, false));
        // The group is not linked in the group list: the cut keeps it in step itself.
        NoteGroupNode* group = newNoteGroup(static_cast<int16_t>(t), 4, false);
        ASSERT_NE(group, nullptr);
        group->noteIndices[group->noteCount++] = 0;
        group->startTime = 1.0f;
        group->endTime = 3.0f;
        ASSERT_TRUE(cutGroupNotesToRange(group, true, true, c.deleteOutside, true, nullptr, true));
        EXPECT_EQ(gTracks[t].noteLists[0].count, c.notes);
        ASSERT_EQ(group->noteCount, 1u);
        const NoteRecord& inside = note(t, group->noteIndices[0]);
        EXPECT_NEAR(inside.start, 1.0f, p);
        EXPECT_NEAR(inside.end, 2.0f, p);
        EXPECT_EQ(gCurrentSelection->noteCount, c.selected);
        freeNoteGroup(group);
    }
}

// A group with a frequency band: a note sounding at harmonics 100..600 Hz is
// silenced outside 250..450 Hz; released, its outside harmonics go on in a
// copy. A note sounding only inside the band is left alone.
TEST_F(NoteCuts, CuttingToABandSilencesTheHarmonicsOutsideIt) {
    struct Case {
        const char* name;
        bool deleteOutside;
        int32_t sounding;   // the harmonics the note sounds at (bits)
        uint32_t notes;     // in the document after the cut
    };
    const Case cases[] = {
        {"deleting", true, 0x3f, 1},
        {"releasing", false, 0x3f, 2},
        {"inside only", false, 0x0c, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t t = addTrack();
        addNamedLayer(t, 0, u"Other");
        const uint32_t n = appendNoteWithBody(t, 1.0f, 2.0f, 100.0f);
        NoteBody& body = *note(t, n).body;
        for (int32_t h = 0; h < 6; ++h) {
            std::fill_n(body.harmonics[h]->amplitudes, body.frameCount(),
                        static_cast<uint16_t>((c.sounding >> h) & 1 ? 1000 : 0));
        }
        NoteGroupNode* group = newNoteGroup(static_cast<int16_t>(t), 4, false);
        ASSERT_NE(group, nullptr);
        group->noteIndices[group->noteCount++] = n;
        group->startTime = 0.0f;
        group->endTime = 3.0f;
        group->lowFrequency = 250.0f;
        group->highFrequency = 450.0f;
        ASSERT_TRUE(cutGroupNotesToRange(group, true, true, c.deleteOutside, false, nullptr, true));
        ASSERT_EQ(gTracks[t].noteLists[0].count, c.notes);
        const NoteBody& kept = *note(t, group->noteIndices[0]).body;
        EXPECT_FALSE(kept.hasSoundBelowHarmonic(2));
        EXPECT_TRUE(kept.hasSoundFromHarmonic(2));
        EXPECT_FALSE(kept.hasSoundFromHarmonic(4));
        if (c.notes == 2) {
            const NoteBody& copy = *note(t, group->noteIndices[0] == 0 ? 1 : 0).body;
            EXPECT_TRUE(copy.hasSoundBelowHarmonic(2));
            EXPECT_TRUE(copy.hasSoundFromHarmonic(4));
            for (const int32_t h : {2, 3}) {
                EXPECT_EQ(copy.harmonics[h]->amplitudes[0], 0) << h;
            }
        }
        freeNoteGroup(group);
    }
}

TEST_F(NoteCuts, CuttingTheSelectionAtBothEdgesKeepsTheMiddle) {
    const int32_t t = trackWithBodies({{0.0f, 4.0f}});
    const float p = period(t);
    ASSERT_TRUE(selectNote(0, nullptr, nullptr, false, false, false, false, false));
    gCurrentSelection->startTime = 1.0f;
    gCurrentSelection->endTime = 3.0f;
    ASSERT_TRUE(cutGroupNotesToRange(nullptr, true, true, true, true, nullptr, true));
    ASSERT_EQ(gTracks[t].noteLists[0].count, 1u);
    EXPECT_NEAR(note(t, 0).start, 1.0f, p);
    EXPECT_NEAR(note(t, 0).end, 3.0f, p);
    EXPECT_EQ(indicesOf(gCurrentSelection), (std::vector<uint32_t>{0}));
}

TEST_F(NoteCuts, CollectingACutChangesNothing) {
    const int32_t t = trackWithBodies({{0.5f, 2.0f}, {1.2f, 1.8f}, {2.5f, 4.0f}});
    for (uint32_t n : {0u, 1u, 2u}) {
        ASSERT_TRUE(selectNote(n, nullptr, nullptr, false, false, false, false, false));
    }
    gCurrentSelection->startTime = 1.0f;
    gCurrentSelection->endTime = 3.0f;
    NoteIndexSet set{};
    ASSERT_TRUE(initNoteIndexSet(&set, 4));
    ASSERT_TRUE(cutGroupNotesToRange(nullptr, true, true, true, true, &set, true));
    EXPECT_EQ(gTracks[t].noteLists[0].count, 3u);
    EXPECT_EQ(gCurrentSelection->noteCount, 3u);
    freeNoteIndexSet(&set);
}

TEST_F(NoteCuts, AGroupWithoutRangeOrNotesNeedsNothing) {
    trackWithBodies({{0.5f, 2.0f}});
    LooseGroups groups;
    NoteGroupNode* empty = groups.make({});
    empty->startTime = 1.0f;
    empty->endTime = 2.0f;
    EXPECT_TRUE(cutGroupNotesToRange(empty, true, true, true, true, nullptr, true));
    NoteGroupNode* unset = groups.make({0});
    EXPECT_TRUE(cutGroupNotesToRange(unset, true, true, true, true, nullptr, true));
    EXPECT_EQ(note(gCurrentTrack, 0).start, 0.5f);
}

}  // namespace
