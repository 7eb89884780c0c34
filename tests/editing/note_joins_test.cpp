// Joining notes: sets per kind and layer, the seam of a split tone joined
// again, overlaps, stretch mismatches and the mended failure paths.
#include <cmath>

#include "document/group_edits.h"
#include "editing/note_deletion.h"
#include "editing/note_joins.h"
#include "note_edits_fixture.h"

namespace {

// Joins notes through both entry points and checks the notes and frames that result. joinNotes()
// takes a group built by hand, as a script would, while joinSelectedNotes() works on the selection
// and also reports to the user. Members are first divided into sets that may be joined, and each
// set becomes a new note, so tests check the note count as well as the returned index. Cases that
// need a clean document call TearDown() and SetUp() themselves, ending on SetUp() so that the
// framework's own TearDown() has something to close.
class NoteJoinsTest : public NoteEditsTest {
protected:
    // An unpitched note of four single-value harmonics at value hz.
    uint32_t drum(int32_t t, float start, float end, float hz) {
        const uint32_t index = appendNote(t, start, end, hz);
        NoteRecord& record = note(t, index);
        NoteBody shape{};
        shape.harmonicCount = 4;
        std::fill(shape.layerCounts, shape.layerCounts + 4, uint8_t{1});
        // With this flag pitch and frequencies have just entry 0, while amplitudes are still
        // written for every frame.
        shape.flags = kBodyFlagSingleValue;
        EXPECT_TRUE(record.createBody(0, &shape, t, nullptr, kPeriod));
        NoteBody* body = record.body;
        body->pitchTrack[0] = hz;
        for (int32_t h = 0; h < 4; ++h) {
            body->harmonics[h]->frequencies[0] = hz * static_cast<float>(h + 1);
            for (int32_t i = 0; i < body->frameCount(); ++i) {
                body->harmonics[h]->amplitudes[i] = 2000;
            }
        }
        return index;
    }

    NoteGroupNode* group(int32_t t, std::initializer_list<uint32_t> indices) {
        NoteGroupNode* g = appendNoteGroup(static_cast<int16_t>(t), 0, false);
        g->zelId = zelIdOfTrack(t);
        for (uint32_t n : indices) {
            // Members are stored in the order given, unsorted, which lets a test pass them out of
            // time order.
            g->noteIndices[g->noteCount++] = n;
        }
        return g;
    }
};

TEST_F(NoteJoinsTest, AGroupOfOneGivesItsNoteAndAnEmptyGroupFails) {
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.5f, 440.0f);
    const uint32_t n = tone(t, 2.0f, 2.5f, 440.0f);
    // A single member needs no join: its own index 1 comes back and both notes stay.
    EXPECT_EQ(joinNotes(group(t, {n})), static_cast<int32_t>(n));
    EXPECT_EQ(count(t), 2u);
    EXPECT_EQ(joinNotes(group(t, {})), kJoinNoDocument);
}

TEST_F(NoteJoinsTest, NotesOfDifferentFramePeriodsAreNotJoined) {
    const int32_t t = zel();
    const uint32_t a = tone(t, 1.0f, 1.5f, 440.0f);
    const uint32_t b = appendNote(t, 1.5f, 2.0f, 440.0f);
    // A period of 12.5 ms against the 10 ms of the first note stands for a stretched note; frames
    // of different lengths cannot share one body.
    ASSERT_TRUE(note(t, b).createBody(0, nullptr, t, nullptr, 0.0125f));
    EXPECT_EQ(joinNotes(group(t, {a, b})), kJoinStretchMismatch);
    EXPECT_EQ(count(t), 2u);
    select({a, b});
    EXPECT_EQ(joinSelectedNotes(false), kJoinStretchMismatch);
    // Exactly one box after both calls: the group join returned its code silently, and the
    // selection join was the one that told the user.
    ASSERT_EQ(headlessUiHost().boxes().size(), 1u);
    EXPECT_EQ(headlessUiHost().boxes()[0].text,
              u"To join notes, they either need to be all unstretched, or all stretched by the same amount.");
}

TEST_F(NoteJoinsTest, ThreeNotesWithGapsBecomeOneWhosePhasesRunOnThroughTheGaps) {
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.3f, 440.0f);
    (void)tone(t, 1.5f, 1.8f, 440.0f);
    (void)tone(t, 2.0f, 2.3f, 440.0f);
    const int32_t joined = joinNotes(group(t, {0, 1, 2}));
    ASSERT_EQ(count(t), 1u);
    ASSERT_EQ(joined, 0);
    const NoteRecord& n = note(t, 0);
    EXPECT_NEAR(n.start, 1.0f, 1e-4f);
    EXPECT_NEAR(n.end, 2.3f, 1e-4f);
    const NoteBody* body = n.body;
    // From 1.0 to 2.3 s at 10 ms per frame is 130 frames, gaps included.
    ASSERT_EQ(body->frameCount(), 130);
    // A gap frame: the pitch before it, silent, the phase continued one frame.
    const int32_t gap = 40;
    EXPECT_FLOAT_EQ(body->pitchTrack[gap], 440.0f);
    EXPECT_EQ(body->harmonics[0]->amplitudes[gap], 0);
    // 440 Hz advances 4.4 turns in 10 ms; after whole turns are dropped, 0.4 of a turn or about
    // 2.513 rad remains between the two frames.
    const double step = 2.0 * M_PI * 440.0 * kPeriod;
    const double before = (body->harmonics[0]->phasePairs[gap - 1] & 0xFFFF) / 10000.0;
    const double after = (body->harmonics[0]->phasePairs[gap] & 0xFFFF) / 10000.0;
    EXPECT_NEAR(std::remainder(after - before - step, 2.0 * M_PI), 0.0, 0.001);
}

TEST_F(NoteJoinsTest, TheViewsCurrentNoteMovesOntoTheJoinedNote) {
    struct Case {
        int32_t current;    // the view's current note before the join
        int32_t expected;   // after
    };
    // Notes 1 and 2 of four are joined: the joined note follows note 3,
    // which moves down to index 1.
    for (const Case& c : {Case{1, 2}, Case{2, -1}, Case{3, 1}}) {
        // A new Zel per case makes the note indices start from 0 again.
        const int32_t t = zel();
        (void)tone(t, 0.5f, 0.8f, 330.0f);
        (void)tone(t, 1.0f, 1.3f, 440.0f);
        (void)tone(t, 1.3f, 1.6f, 440.0f);
        (void)tone(t, 2.0f, 2.3f, 220.0f);
        gHoverNote = c.current;
        // Note 2 is the second member and vanishes in the join, so a view index that names it must
        // be cleared and not left to point at the joined note that now has index 2.
        gSecondaryNote = 2;
        const int32_t joined = joinNotes(group(t, {1, 2}));
        ASSERT_EQ(joined, 2);
        EXPECT_EQ(gHoverNote, c.expected) << c.current;
        if (c.current == 1) {
            EXPECT_EQ(gSecondaryNote, -1);
        }
    }
    // The view's note indices are globals and would otherwise carry over into later tests.
    gHoverNote = -1;
    gSecondaryNote = -1;
}

TEST_F(NoteJoinsTest, ASplitToneJoinedAgainHasTheFramesOfTheUnsplitTone) {
    const int32_t t = zel();
    (void)tone(t, 0.5f, 1.5f, 440.0f);
    NoteBody* original = nullptr;
    // The copy is taken before the split because the split and the join replace the body; the test
    // owns it and deletes it at the end.
    ASSERT_TRUE(duplicateNoteBody(note(t, 0).body, &original, false, false, false, 0, nullptr, false,
                                  -1.0f, -1.0f, false));
    select({0});
    // Cuts the 100 frames at their middle, so the seam lies between frames 49 and 50.
    ASSERT_TRUE(splitSelectedNotesAt(1.0f, 1.0f));
    ASSERT_EQ(count(t), 2u);
    select({0, 1});
    ASSERT_GE(joinSelectedNotes(false), 0);
    ASSERT_EQ(count(t), 1u);
    const NoteBody* joined = note(t, 0).body;
    ASSERT_EQ(joined->frameCount(), original->frameCount());
    for (int32_t h = 0; h < 4; ++h) {
        for (int32_t i = 0; i < original->frameCount(); ++i) {
            // Amplitudes and phases are compared exactly, since the join should copy the frames on
            // both sides of the seam and not recompute them.
            ASSERT_EQ(joined->harmonics[h]->amplitudes[i], original->harmonics[h]->amplitudes[i]) << h << " " << i;
            ASSERT_EQ(joined->harmonics[h]->phasePairs[i], original->harmonics[h]->phasePairs[i]) << h << " " << i;
            ASSERT_FLOAT_EQ(joined->harmonics[h]->frequencies[i], original->harmonics[h]->frequencies[i]);
        }
    }
    deleteNoteBody(original);
}

TEST_F(NoteJoinsTest, KindsAndValuesFormSetsOfTheirOwn) {
    struct Case {
        const char* name;
        int32_t drums;        // drums at 100 Hz, then one at 200 Hz when 3
        bool pitched;
        uint32_t expected;
    };
    // Three drums at 100, 100 and 200 Hz leave two notes, as the equal pair joins and the third
    // stays apart. A tone and a drum also leave two, because pitched and unpitched bodies never
    // share a set.
    const Case kCases[] = {{"two drums", 3, false, 2}, {"pitched and unpitched", 1, true, 2}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int32_t t = zel();
        std::vector<uint32_t> members;
        if (c.pitched) {
            members.push_back(tone(t, 1.0f, 1.5f, 440.0f));
        }
        for (int32_t i = 0; i < c.drums; ++i) {
            members.push_back(drum(t, 2.0f + i * 0.5f, 2.3f + i * 0.5f, i == 2 ? 200.0f : 100.0f));
        }
        NoteGroupNode* g = appendNoteGroup(static_cast<int16_t>(t), 0, false);
        g->zelId = zelIdOfTrack(t);
        for (uint32_t n : members) {
            g->noteIndices[g->noteCount++] = n;
        }
        EXPECT_GE(joinNotes(g), 0);
        EXPECT_EQ(count(t), c.expected);
        TearDown();
        SetUp();
    }
}

TEST_F(NoteJoinsTest, OverlappingLoudHarmonicsSaturateInsteadOfWrapping) {
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.5f, 440.0f, 40000);
    (void)tone(t, 1.0f, 1.5f, 440.0f, 30000);
    ASSERT_GE(joinNotes(group(t, {0, 1})), 0);
    ASSERT_EQ(count(t), 1u);
    const NoteBody* body = note(t, 0).body;
    // 40000 + 30000 = 70000 exceeds 16 bits; wrapping would give 4464, a near-silent frame where
    // the loudest belongs.
    EXPECT_EQ(body->harmonics[0]->amplitudes[10], 65535);
    // Overlapping members: the formant follows the frequency.
    EXPECT_FLOAT_EQ(body->formantTrack[10], body->pitchTrack[10]);
}

TEST_F(NoteJoinsTest, AMemberOrderOfAScriptLosesNoFrame) {
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.3f, 440.0f);
    (void)tone(t, 1.3f, 1.6f, 440.0f);
    // The later note comes first in the group. The joined note must still start at 1.0 s and hold
    // 30 + 30 frames, so its span cannot be taken from the first and last members.
    ASSERT_GE(joinNotes(group(t, {1, 0})), 0);
    ASSERT_EQ(count(t), 1u);
    EXPECT_NEAR(note(t, 0).start, 1.0f, 1e-4f);
    EXPECT_EQ(note(t, 0).body->frameCount(), 60);
}

TEST_F(NoteJoinsTest, ABodyThatCannotBeMadeLeavesNoNoteBehind) {
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.3f, 440.0f);
    (void)tone(t, 1.3f, 1.6f, 440.0f);
    select({0, 1});
    // Set after the notes and the selection exist, so that the join's own allocations are the ones
    // to fail.
    failDocumentAllocationsAfter(0);
    const int32_t result = joinSelectedNotes(false);
    // Switched off before the checks, so nothing after the join meets a failed allocation.
    failDocumentAllocationsAfter(-1);
    EXPECT_LT(result, 0);
    EXPECT_EQ(count(t), 2u);
    for (uint32_t i = 0; i < count(t); ++i) {
        // The old notes must keep their bodies, which means they may not be given up until the new
        // body has been made.
        EXPECT_NE(note(t, i).body, nullptr);
    }
}

TEST_F(NoteJoinsTest, LayersJoinApartInteractivelyAndTogetherForAScript) {
    struct Case {
        bool interactive;
        uint32_t expected;
    };
    for (const Case& c : {Case{true, 2}, Case{false, 1}}) {
        SCOPED_TRACE(c.interactive);
        const int32_t t = zel();
        addNamedLayer(t, 1, u"Bass");
        (void)tone(t, 1.0f, 1.3f, 440.0f);
        (void)tone(t, 1.3f, 1.6f, 440.0f);
        const uint32_t other = tone(t, 1.6f, 2.6f, 440.0f);
        // Moves the third note to layer 1; the two before it stay on layer 0.
        note(t, other).body->layerTypeSlots[0].type = 1;
        if (c.interactive) {
            select({0, 1, 2});
            ASSERT_GE(joinSelectedNotes(false), 0);
        } else {
            ASSERT_GE(joinNotes(group(t, {0, 1, 2})), 0);
            // The layer with the most frames x level: the bass note's 100 frames.
            EXPECT_EQ(note(t, 0).body->layerTypeSlots[0].type, 1);
        }
        EXPECT_EQ(count(t), c.expected);
        TearDown();
        SetUp();
    }
}

TEST_F(NoteJoinsTest, ALoneMemberIsRebuiltAsANewNote) {
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.5f, 440.0f);
    const uint32_t drumNote = drum(t, 2.0f, 2.2f, 100.0f);
    // A tone and a drum form two sets of one member, unlike a group of one, whose note is returned
    // as it is.
    const int32_t joined = joinNotes(group(t, {0, drumNote}));
    ASSERT_EQ(count(t), 2u);
    ASSERT_GE(joined, 0);
    // Both became new notes over the same spans.
    EXPECT_NEAR(note(t, 0).start, 1.0f, 1e-4f);
    EXPECT_NEAR(note(t, 0).end, 1.5f, 1e-4f);
    EXPECT_NEAR(note(t, 1).start, 2.0f, 1e-4f);
    EXPECT_NEAR(note(t, 1).end, 2.2f, 1e-4f);
}

TEST_F(NoteJoinsTest, SixtyFiveThousandNotesJoinInOnePass) {
    const int32_t t = zel(60);
    constexpr uint32_t kNotes = 65535;
    ASSERT_TRUE(reserveNotes(static_cast<uint32_t>(t), 0, kNotes));
    NoteBody shape{};
    shape.harmonicCount = 1;
    shape.layerCounts[0] = 1;
    // Room for all members is asked for here because the loop writes noteIndices directly and does
    // not grow it.
    NoteGroupNode* g = appendNoteGroup(static_cast<int16_t>(t), kNotes, false);
    g->zelId = zelIdOfTrack(t);
    for (uint32_t i = 0; i < kNotes; ++i) {
        // The end of a note and the start of the next come from the same expression, so they are
        // the same float and rounding opens no gap or overlap.
        const uint32_t n = appendNote(t, 0.5f + 0.01f * static_cast<float>(i), 0.5f + 0.01f * static_cast<float>(i + 1), 440.0f);
        ASSERT_TRUE(note(t, n).createBody(0, &shape, t, nullptr, kPeriod));
        g->noteIndices[g->noteCount++] = n;
    }
    ASSERT_GE(joinNotes(g), 0);
    ASSERT_EQ(count(t), 1u);
    // One frame per note, so a lost or doubled frame at any of the seams would show in the total.
    EXPECT_EQ(note(t, 0).body->frameCount(), static_cast<int32_t>(kNotes));
}

}  // namespace
