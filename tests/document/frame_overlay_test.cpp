// Overlaying a span of one note body's frames onto another body.
#include <cstdlib>
#include <cstring>

#include "document/effect_instances.h"
#include "document/frame_edits.h"
#include "edits_fixture.h"

namespace {

// Source frame s lands on target frame s + offset. Overlays count in frames of each body, so it
// doesn't matter that the source note starts at 2 s.
class FrameOverlay : public EditsTest {
protected:
    // Target: 1 s at 200 Hz (100 frames); source: 0.5 s at 300 Hz (50 frames)
    // whose first harmonic has a second layer.
    void SetUp() override {
        EditsTest::SetUp();
        t = editTrack();
        addNote(t, 0.0f, 1.0f, 0.01f, 200.0f);
        addNote(t, 2.0f, 2.5f, 0.01f, 300.0f);
        NoteBody* body = source().body;
        ASSERT_EQ(body->addHarmonicLayer(0, 0.01f), 1);
        for (int32_t j = 0; j < body->frameCount(); ++j) {
            // Layers lie one after another in the arrays: frame j of the second layer is at
            // frameCount() + j, here 50 + j. addNote never writes the amplitude 777, so copied
            // frames can be recognised.
            body->harmonics[0]->amplitudes[body->frameCount() + j] = 777;
            body->harmonics[0]->pannings[body->frameCount() + j] = 55;
        }
    }
    NoteRecord& target() { return note(t, 0); }
    NoteRecord& source() { return note(t, 1); }
    int32_t t = -1;
};

TEST_F(FrameOverlay, CopiesTheSpanAtTheOffsetAndTakesTheLargerLayout) {
    const NoteBody* from = source().body;
    const uint32_t sourcePair = from->harmonics[1]->phasePairs[12];
    // Source frames 10 to 19 land on target frames 40 to 49. The phase pair of frame 12 must turn
    // up unchanged at 42, copied rather than computed anew.
    ASSERT_EQ(overlayNoteFrames(target(), 0, source(), 0, 10, 20, 30), 10);
    const NoteBody* to = target().body;
    const int32_t n = to->frameCount();
    ASSERT_EQ(n, 100);
    EXPECT_EQ(to->layerCounts[0], 2);
    for (int32_t j = 0; j < n; ++j) {
        SCOPED_TRACE(j);
        const bool copied = j >= 40 && j < 50;
        EXPECT_FLOAT_EQ(to->pitchTrack[j], copied ? 300.0f : 200.0f);
        EXPECT_FLOAT_EQ(to->harmonics[1]->frequencies[j], copied ? 600.0f : 400.0f);
        // The added layer sounds only where the source's second layer was copied.
        EXPECT_EQ(to->harmonics[0]->amplitudes[n + j], copied ? 777 : 0);
    }
    EXPECT_EQ(to->harmonics[1]->phasePairs[42], sourcePair);
}

TEST_F(FrameOverlay, LayersAndFramesTheSourceLacksAreCleared) {
    // The target gets a layer the source lacks; the span runs 5 frames past
    // the source's 50.
    ASSERT_EQ(target().body->addHarmonicLayer(2, 0.01f), 1);
    // The result also counts the 5 frames past the source's end, since they are written as
    // cleared. Frames 45 to 49 lack just the extra layer, whose phase pairs become 0xFFFF; frames
    // 50 to 54 lack everything, and their phase pairs become 0.
    ASSERT_EQ(overlayNoteFrames(target(), 0, source(), 0, 45, 55, 0), 10);
    const NoteBody* to = target().body;
    const int32_t n = to->frameCount();
    const HarmonicArrays& third = *to->harmonics[2];
    for (int32_t j = 45; j < 50; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(third.amplitudes[n + j], 0);
        EXPECT_EQ(third.phasePairs[n + j], 0xFFFFu);
        EXPECT_EQ(third.frequencies[n + j], 0.0f);
        EXPECT_EQ(third.pannings[n + j], 0);
        EXPECT_FLOAT_EQ(to->pitchTrack[j], 300.0f);
    }
    for (int32_t j = 50; j < 55; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(to->pitchTrack[j], 0.0f);
        EXPECT_EQ(to->harmonics[0]->amplitudes[j], 0);
        EXPECT_EQ(to->harmonics[0]->phasePairs[j], 0u);
        EXPECT_EQ(to->harmonics[0]->frequencies[j], 0.0f);
    }
    EXPECT_FLOAT_EQ(to->pitchTrack[55], 200.0f);
}

TEST_F(FrameOverlay, SpansOutsideTheTargetAndBadArgumentsCopyLessOrNothing) {
    struct Case {
        const char* name;
        int32_t targetPart;
        int32_t sourcePart;
        int32_t first;
        int32_t end;
        int32_t offset;
        int32_t expected;
    };
    // At offset 90 the frames would land on 90 to 119, of which 10 fit; at -25 they would land on
    // -25 to 4, of which 5 fit. A first frame of -1 refuses the whole span instead of being
    // clipped to 0.
    const Case kCases[] = {
        {"span clipped at the target's end", 0, 0, 0, 30, 90, 10},
        {"span clipped at the target's start", 0, 0, 0, 30, -25, 5},
        {"span wholly after the target", 0, 0, 0, 10, 100, 0},
        {"empty span", 0, 0, 10, 10, 0, 0},
        {"negative first frame", 0, 0, -1, 10, 0, 0},
        {"target part 1 has no body", 1, 0, 0, 10, 0, 0},
        {"source part 1 has no body", 0, 1, 0, 10, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const float before = target().body->pitchTrack[0];
        EXPECT_EQ(overlayNoteFrames(target(), c.targetPart, source(), c.sourcePart, c.first, c.end,
                                    c.offset),
                  c.expected);
        if (c.expected == 0) {
            // The source has two layers here, so a count still at 1 shows that the target isn't
            // enlarged for a span that copies nothing.
            EXPECT_EQ(target().body->layerCounts[0], 1);
            EXPECT_EQ(target().body->pitchTrack[0], before);
        }
        TearDown();
        SetUp();
    }
}

TEST_F(FrameOverlay, ASingleValueTargetIsExpandedToFrames) {
    ASSERT_TRUE(target().body->resize(-1, 255, nullptr, 0.01f, 1));
    ASSERT_TRUE(target().body->isSingleValue());
    ASSERT_EQ(overlayNoteFrames(target(), 0, source(), 0, 0, 10, 50), 10);
    const NoteBody* to = target().body;
    EXPECT_FALSE(to->isSingleValue());
    // The frames beside both edges of the span 50 to 59 show that the expansion filled the rest
    // with the old single value.
    for (int32_t j : {0, 49, 60, 99}) {
        EXPECT_FLOAT_EQ(to->pitchTrack[j], 200.0f) << j;
    }
    for (int32_t j : {50, 59}) {
        EXPECT_FLOAT_EQ(to->pitchTrack[j], 300.0f) << j;
        EXPECT_FLOAT_EQ(to->harmonics[1]->frequencies[j], 600.0f) << j;
    }
}

TEST_F(FrameOverlay, InharmonicityIsWeightedByTheSpansAmplitudesAndFlagsAreJoined) {
    NoteBody* to = target().body;
    NoteBody* from = source().body;
    to->inharmonicity = 0.001f;
    from->inharmonicity = 0.003f;
    to->flags |= kBodyFlagEdited;
    from->flags |= kBodyFlagInstrument;
    // Silence the target's span: the source's value alone counts.
    for (int32_t h = 0; h < to->harmonicCount; ++h) {
        for (int32_t j = 0; j < 10; ++j) {
            to->harmonics[h]->amplitudes[j] = 0;
        }
    }
    // The weights must be taken before the frames are copied: the target is still silent, so the
    // result is 0.003. Taken afterwards, both sides would weigh the same and give 0.002.
    ASSERT_EQ(overlayNoteFrames(target(), 0, source(), 0, 0, 10, 0), 10);
    EXPECT_FLOAT_EQ(to->inharmonicity, 0.003f);
    EXPECT_EQ(to->flags & (kBodyFlagEdited | kBodyFlagInstrument),
              kBodyFlagEdited | kBodyFlagInstrument);
    // Equal amplitudes on both sides: the plain mean.
    to->inharmonicity = 0.001f;
    // The first overlay left the source's frames in the target, so both sides now weigh the same:
    // (0.001 + 0.003) / 2 = 0.002.
    ASSERT_EQ(overlayNoteFrames(target(), 0, source(), 0, 0, 10, 0), 10);
    EXPECT_FLOAT_EQ(to->inharmonicity, 0.002f);
}

TEST_F(FrameOverlay, TheSourcesEffectsReplaceTheTargetsAndAFailedCopyChangesNothing) {
    source().body->effects = static_cast<EffectInstance*>(std::calloc(1, sizeof(EffectInstance)));
    source().body->effects[0].key.type = 7;
    source().body->effectCount = 1;
    source().body->effectCapacity = 1;
    gDocumentEditingHooks.copyNoteEffects = [](const NoteBody* from, NoteBody* to, float, float) {
        to->effects = static_cast<EffectInstance*>(std::calloc(from->effectCount, sizeof(EffectInstance)));
        // A plain byte copy will do because the zeroed source instance has null parameter arrays;
        // with real ones both bodies would point to the same memory.
        std::memcpy(to->effects, from->effects, from->effectCount * sizeof(EffectInstance));
        to->effectCount = to->effectCapacity = from->effectCount;
        return true;
    };
    ASSERT_EQ(overlayNoteFrames(target(), 0, source(), 0, 0, 10, 0), 10);
    ASSERT_EQ(target().body->effectCount, 1);
    EXPECT_EQ(target().body->effects[0].key.type, 7);

    gDocumentEditingHooks.copyNoteEffects = [](const NoteBody*, NoteBody*, float, float) {
        return false;
    };
    const float before = target().body->pitchTrack[20];
    // The effects have to be copied before frames are written, or frame 20 would already read 300.
    // The span avoids frames 0 to 9, which hold 300 since the first overlay and would hide a wrong
    // copy.
    EXPECT_EQ(overlayNoteFrames(target(), 0, source(), 0, 20, 30, 0), -1);
    EXPECT_EQ(target().body->pitchTrack[20], before);
    EXPECT_EQ(target().body->effectCount, 1);
}

}  // namespace
