// Merging the grouped unpitched notes of a document after it is read.
#include <cmath>

#include "analysis_test_support.h"

using namespace analysis_test;

namespace {

// A percussion layer type of the tests.
constexpr uint16_t kDrumType = 31;

// Checks how grouped unpitched notes are folded into single notes after reading. Notes are
// appended with addNote, tied together with group, and then mergeGroupedUnpitchedNotes rewrites
// note list 0 of the track. Indices from addNote hold only until that call, because merging
// removes and sorts notes; the tests therefore look at list positions afterwards. The group nodes
// stay with the fixture until tear-down.
class UnpitchedMerge : public AnalysisFixture {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        gTracks[track].waveFormat = WaveFormatRecord{1, 1, 44100, 88200, 2, 16, 0};
        setupTrackTimeBase(track, true, 0);
        wideCopy(gLayerTypes[kDrumType].name, kNameLength, u"Kick Drum");
        gLayerTypes[kDrumType].flags = kLayerFlagPercussion;
    }
    void TearDown() override {
        // The index array comes from malloc and the node from new, so each is released by its own
        // counterpart.
        for (NoteGroupNode* node : nodes) {
            std::free(node->noteIndices);
            delete node;
        }
        resetLayerTypes();
        AnalysisFixture::TearDown();
    }
    // An unpitched note whose loudest component is at hz (pitch-source
    // flags as asked).
    uint32_t addNote(float start, float end, float hz, uint16_t amplitude, bool pitchSource) {
        EXPECT_TRUE(reserveNotes(static_cast<uint32_t>(track), 0, 1));
        NoteList& list = gTracks[track].noteLists[0];
        NoteRecord& note = list.notes[list.count];
        note.reset(1);
        note.start = note.baseStart = note.effectiveStart = note.sortedStart = start;
        note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = end;
        EXPECT_TRUE(note.createBody(0, nullptr, track, nullptr, 0.0f));
        NoteBody* body = note.body;
        EXPECT_TRUE(body->resize(-1, 255, nullptr, 0.0f, 1));
        body->flags |= pitchSource ? kBodyFlagExpanded : 0;
        body->layerTypeSlots[0].type = kDrumType;
        const int32_t n = body->frameCount();
        for (int32_t f = 0; f < n; ++f) {
            body->harmonics[2]->amplitudes[f] = amplitude;
        }
        // The component's frequency is written in frame 0 only; the amplitude is written in each
        // frame.
        body->harmonics[2]->frequencies[0] = hz;
        return list.count++;
    }
    int32_t group(std::initializer_list<uint32_t> notes) {
        auto* node = new NoteGroupNode{};
        // There is room for eight indices and the loop below does not check it, so a test may pass
        // at most eight notes.
        node->noteCapacity = 8;
        node->noteIndices = static_cast<uint32_t*>(std::malloc(8 * sizeof(uint32_t)));
        for (uint32_t n : notes) {
            node->noteIndices[node->noteCount++] = n;
        }
        node->startTime = node->endTime = -1.0f;
        node->trackIndex = static_cast<int16_t>(track);
        // The node is stored before grouping, so tear-down frees it even when no group is made.
        nodes.push_back(node);
        AudioGroup* made = groupNotes(node, 0, 0);
        EXPECT_NE(made, nullptr);
        // On failure this gives 0, the same value that a note outside any group carries.
        return made != nullptr ? made->id : 0;
    }
    const NoteList& notes() { return gTracks[track].noteLists[0]; }

    std::vector<NoteGroupNode*> nodes;
};

TEST_F(UnpitchedMerge, AGroupBecomesOneNoteAtTheCOfItsLoudestComponent) {
    struct Case {
        const char* name;
        float loudestPitch;
        bool pitchSource;
        float mergedPitch;
    };
    // The pitch falls to the C at or below it: 50.2 lies between 48 and 60 and gives 48. For 110
    // that would be 108, but the result stops at 96. Without the flags it is 24 whatever the
    // frequency.
    const Case cases[] = {
        {"pitch 50.2 gives C3", 50.2f, true, 48.0f},
        {"pitch 110 gives C7", 110.0f, true, 96.0f},
        {"members without the pitch-source flags give C1", 50.2f, false, 24.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one track, so each starts with an empty list to have its merged note at
        // index 0.
        gTracks[track].noteLists[0].count = 0;
        const float hz = frequencyOfPitch(c.loudestPitch);
        const uint32_t a = addNote(0.10f, 0.30f, hz, 1000, c.pitchSource);
        // The quieter member lies at 300 Hz, about pitch 62.4, whose C is 60. No case expects 60,
        // so picking the wrong member would show.
        const uint32_t b = addNote(0.20f, 0.50f, 300.0f, 200, c.pitchSource);
        group({a, b});
        mergeGroupedUnpitchedNotes(track);
        ASSERT_EQ(notes().count, 1u);
        const NoteRecord& merged = notes().notes[0];
        EXPECT_NEAR(merged.pitch, c.mergedPitch, 0.01f);
        // The merged note runs from the earliest start to the latest end of its members, 0.10 to
        // 0.50 s.
        EXPECT_NEAR(merged.start, 0.10f, 0.012f);
        EXPECT_NEAR(merged.end, 0.50f, 0.012f);
        EXPECT_EQ(merged.audioGroupId, 0);
        EXPECT_EQ(merged.body->layerCounts[2], 2);   // both members' components
        EXPECT_EQ(gTracks[track].audioGroups, nullptr);
        deleteNote(0, track, -1, false, true);
    }
}

TEST_F(UnpitchedMerge, ANoteWhoseGroupIsGoneLosesItsGroupIdAndStays) {
    const uint32_t a = addNote(0.10f, 0.30f, 150.0f, 1000, true);
    const uint32_t b = addNote(0.20f, 0.50f, 300.0f, 200, true);
    const int32_t id = group({a, b});
    removeAudioGroup(gTracks[track], id);
    // The id is put back by hand after the group is removed, so the note points to a group that no
    // longer exists.
    gTracks[track].noteLists[0].notes[a].audioGroupId = id;   // a stale reference
    mergeGroupedUnpitchedNotes(track);
    // Without a group there is nothing to merge: both notes stay, and the first keeps its own end
    // at 0.30 s.
    ASSERT_EQ(notes().count, 2u);
    EXPECT_EQ(notes().notes[0].audioGroupId, 0);
    EXPECT_NEAR(notes().notes[0].end, 0.30f, 0.012f);
}

TEST_F(UnpitchedMerge, TheListEndsSortedWithoutMarkedNotes) {
    // Added first although it starts last. The merged note begins at 0.10 s, so it can only come
    // first if the list is sorted again.
    const uint32_t late = addNote(1.00f, 1.20f, 150.0f, 1000, true);
    const uint32_t a = addNote(0.40f, 0.60f, 150.0f, 1000, true);
    const uint32_t b = addNote(0.10f, 0.30f, 300.0f, 200, true);
    group({a, b});
    (void)late;
    mergeGroupedUnpitchedNotes(track);
    ASSERT_EQ(notes().count, 2u);
    for (uint32_t i = 0; i < notes().count; ++i) {
        // A set flag here would mean that a note marked during the merge was left in the list.
        EXPECT_EQ(notes().notes[i].flags & kNoteFlagAnalysis, 0);
    }
    EXPECT_LT(notes().notes[0].effectiveStart, notes().notes[1].effectiveStart);
    EXPECT_NEAR(notes().notes[0].start, 0.10f, 0.012f);
}

}  // namespace
