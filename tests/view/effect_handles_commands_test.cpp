// Copy, Paste and Delete on listed handles, and envelopes that follow a
// layer's level.
#include <gtest/gtest.h>

#include <cmath>

#include "document/layers.h"
#include "document/note_groups.h"
#include "editing/effect_edit_fixture.h"
#include "editing/note_clipboard.h"
#include "editing/selection_ranges.h"
#include "view/effect_handles.h"

namespace {

// Runs the clipboard and delete commands over handles that a test lists itself, then reads the
// result from the envelope of the note's own effect. A test builds tones with an effect, lists
// them through list(), calls the command and looks at the parameter again. The handle list, the
// current effect and both clipboards are globals, so they are reset around the tests. The last
// three tests skip the handles: they hang an item list of layer types on a region's envelope and
// let buildEnvelopeFromLayerLevel fill in the points.
const EffectKey kLevel{kEffectTypeLevel, 0, 0};

class EffectHandleCommands : public EffectEditTest {
protected:
    void SetUp() override {
        EffectEditTest::SetUp();
        resetNoteClipboard();   // a note copied by an earlier test would be pasted
        resetEffectHandles();
        gCurrentEffect = kNoCurrentEffect;
        gHoveredEffect = kNoCurrentEffect;
        // Set after the whole reference was reset, so its other fields keep the values of
        // kNoCurrentEffect and just the effect key is chosen.
        gCurrentEffect.effect = kLevel;
        // The point counts below rest on this period: a 10 s region gives 10 / 0.01 = 1000 points,
        // a 5 s one 500.
        gTracks[track].framePeriod = 0.01;
    }
    void TearDown() override {
        // A copied envelope sits in a global and would otherwise still be there for a later paste.
        clearEnvelope(&gEnvelopeClipboard, true);
        resetNoteClipboard();
        resetEffectHandles();
        gCurrentEffect = kNoCurrentEffect;
        gClipboardKind = 0;
        EffectEditTest::TearDown();
    }
    uint32_t levelNote(float start, float end) {
        const uint32_t n = tone(start, end);
        addOwn(n, kEffectTypeLevel, -6.0f);
        select(n);
        return n;
    }
    // The index is the effect's place in the note's own effect list. A failed assertion in here
    // ends this helper alone, and the calling test goes on.
    void list(uint32_t n, uint32_t index = 0) {
        EffectHandle h = makeEffectHandle(bodyOf(n).effects[index], static_cast<int32_t>(n), 0, index, false);
        // Listed handles share a pointer to the global reference, so a later change to
        // gCurrentEffect reaches handles that are already in the list.
        h.reference = &gCurrentEffect;
        ASSERT_NE(addEffectHandle(h, false, false), nullptr);
    }
    // Null while the parameter has just its constant value. The tests ask again after a command,
    // since a paste or a delete changes whether there is an envelope.
    ParameterEnvelope* envelopeOf(uint32_t n, uint32_t index = 0) {
        return bodyOf(n).effects[index].parameters[0].envelope;
    }
    TestCatalogue catalogue;
};

TEST_F(EffectHandleCommands, CopyNeedsExactlyOneHandlePasteGoesOntoEvery) {
    const uint32_t a = levelNote(1.0f, 2.0f);
    const uint32_t b = levelNote(3.0f, 4.0f);
    const uint32_t c = levelNote(5.0f, 6.0f);
    EffectList::envelope(bodyOf(a).effects[0], 0, {{0.2f, -3.0f}, {0.7f, -9.0f}});
    list(a);
    list(b);
    // Two handles are listed here, so the copy is refused; with a alone in the list the same call
    // succeeds.
    EXPECT_FALSE(copyHandleEnvelope());
    (void)clearEffectHandles(false);
    list(a);
    ASSERT_TRUE(copyHandleEnvelope());
    // Paste goes by this kind, so the test sets it itself to choose the envelope clipboard over
    // the note clipboard.
    gClipboardKind = kRangeKindEnvelope;
    (void)clearEffectHandles(false);
    // The source a is among the targets too, next to b and c, which had no envelope before.
    for (uint32_t n : {a, b, c}) {
        list(n);
    }
    ASSERT_TRUE(pasteHandleEnvelopes());
    for (uint32_t n : {a, b, c}) {
        ASSERT_NE(envelopeOf(n), nullptr);
        ASSERT_EQ(envelopeOf(n)->pointCount, 2u);
        EXPECT_FLOAT_EQ(envelopeOf(n)->points[1].value, -9.0f);
    }
}

TEST_F(EffectHandleCommands, NoteClipboardPastesNothingOntoHandles) {
    const uint32_t a = levelNote(1.0f, 2.0f);
    list(a);
    gClipboardKind = 2;
    // The kind says notes, but SetUp left the note clipboard empty. The result is still true
    // because a handle is listed; it turns false below once the list is empty. So it does not tell
    // whether an envelope changed.
    EXPECT_TRUE(pasteHandleEnvelopes());
    EXPECT_EQ(envelopeOf(a), nullptr);
    (void)clearEffectHandles(false);
    EXPECT_FALSE(pasteHandleEnvelopes());
}

// One copied note gives every listed envelope a point per frame: its level in
// dB for Level, its pitch against its mean for Shift Pitch.
TEST_F(EffectHandleCommands, OneNoteClipboardGivesEachEnvelopeTheNotesCurve) {
    const uint32_t source = tone(0.5f, 0.9f, 440.0f, 8, 1, 1000);
    NoteBody& body = bodyOf(source);
    const int32_t frames = body.frameCount();
    // With five frames or more the raised half starts at frame 2 or later, so point 1, read below,
    // still belongs to the first half.
    ASSERT_GT(frames, 4);
    // The second half an octave higher.
    for (int32_t i = frames / 2; i < frames; ++i) {
        // Pitch, formant and harmonic frequencies are raised together so that the frame describes
        // one pitch: harmonic h goes to 880 * (h + 1), which is 1760 for h = 1.
        body.pitchTrack[i] = 880.0f;
        body.formantTrack[i] = 880.0f;
        for (int32_t h = 0; h < body.harmonicCount; ++h) {
            body.harmonics[h]->frequencies[i] = 880.0f * static_cast<float>(h + 1);
        }
    }
    select(source);
    // 0.5 and 0.4 are the start and the length of the source, which sounds from 0.5 to 0.9 s.
    ASSERT_TRUE(copyToNoteClipboard(2, 0.5f, 0.4f));
    ASSERT_EQ(gNoteClipboard.notes.count, 1u);
    ASSERT_EQ(gClipboardKind, 2);
    const uint32_t level = levelNote(1.0f, 2.0f);
    const uint32_t pitch = tone(3.0f, 4.0f);
    addOwn(pitch, kEffectTypeShiftPitch, 0.0f);
    list(level);
    ASSERT_TRUE(pasteHandleEnvelopes());
    const ParameterEnvelope* e = envelopeOf(level);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->pointCount, static_cast<uint32_t>(frames));
    const float period = bodyOf(level).framePeriod > 0.0f ? body.framePeriod : 0.01f;
    // Point times count from zero and not from the source's place on the track, so the last of n
    // points lies at (n - 1) periods.
    EXPECT_NEAR(e->points[frames - 1].time, period * static_cast<float>(frames - 1), 1e-4f);
    // The 8 and 1000 given to tone() make up the 8000 here: 20 * log10(8000 / 32767) is about
    // -12.25 dB.
    EXPECT_NEAR(e->points[1].value, 20.0f * std::log10(8000.0f / 32767.0f), 0.01f);
    EXPECT_EQ(e->itemCount, 0xFFFF);   // follows no layers

    (void)clearEffectHandles(false);
    // Changed after the Level handle was unlisted, because that handle refers to this same global.
    gCurrentEffect.effect = EffectKey{kEffectTypeShiftPitch, 0, 0};
    list(pitch);
    ASSERT_TRUE(pasteHandleEnvelopes());
    e = envelopeOf(pitch);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->pointCount, static_cast<uint32_t>(frames));
    // 440 to 880 is one octave, so the two halves lie 12 semitones apart whatever the mean is. The
    // signs checked next show that the mean falls between them.
    EXPECT_NEAR(e->points[frames - 1].value - e->points[0].value, 12.0f, 0.01f);
    EXPECT_GT(e->points[frames - 1].value, 0.0f);
    EXPECT_LT(e->points[0].value, 0.0f);
}

TEST_F(EffectHandleCommands, DeleteClearsEnvelopesThenRemovesBothEffectsOfOneNote) {
    const uint32_t n = levelNote(1.0f, 2.0f);
    addOwn(n, kEffectTypeShiftPitch, 2.0f);
    ASSERT_EQ(bodyOf(n).effectCount, 2u);
    // Effect 0 alone gets an envelope; effect 1 keeps its constant value. One envelope among the
    // listed handles is enough to make the first delete spare both effects.
    EffectList::envelope(bodyOf(n).effects[0], 0, {{0.2f, -3.0f}});
    list(n, 0);
    list(n, 1);
    ASSERT_TRUE(deleteHandleEffects());
    EXPECT_EQ(bodyOf(n).effectCount, 2u);
    EXPECT_EQ(envelopeOf(n), nullptr);
    EXPECT_EQ(gEffectHandleCount, 2u);
    // No envelope is left, so this call takes the effects themselves. Both belong to one note:
    // removing index 0 first would move the other effect down to index 0 and leave its handle
    // pointing past the end.
    ASSERT_TRUE(deleteHandleEffects());
    EXPECT_EQ(bodyOf(n).effectCount, 0u);
    EXPECT_EQ(gEffectHandleCount, 0u);
    EXPECT_FALSE(deleteHandleEffects());
}

TEST_F(EffectHandleCommands, EnvelopeFollowsTheLevelOfItsLayersOnly) {
    // A 10 s region over the notes of two layers.
    addNamedLayer(track, 3, u"Piano");
    const uint32_t mine = tone(1.0f, 3.0f);
    const uint32_t other = tone(4.0f, 6.0f);
    // Moves this note to the layer added above, while the first note keeps the type that tone()
    // gave it.
    bodyOf(other).layerTypeSlots[0].type = 3;
    region(kEffectTypeLevel, -3.0f, 0.0f, 10.0f);
    EffectInstance& r = gTracks[track].effectRegions[0];
    // Reserved with zero points, which gives an envelope to hang the item list on before any point
    // exists.
    ASSERT_TRUE(reserveParameterEnvelope(&r.parameters[0], 0));
    ParameterEnvelope* e = r.parameters[0].envelope;
    e->items = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t)));
    // The items are layer types to follow, and itemCount has to agree with the allocation. An
    // envelope that follows no layers has 0xFFFF there instead.
    e->items[0] = bodyOf(mine).layerTypeSlots[0].type;
    e->itemCount = 1;
    ASSERT_TRUE(buildEnvelopeFromLayerLevel(&r, 0));
    ASSERT_EQ(e->pointCount, 1000u);
    // The last point is 999 * 0.01 = 9.99 s, one period before the region's end.
    EXPECT_FLOAT_EQ(e->points[999].time, 9.99f);
    EXPECT_GT(e->points[200].value, 0.0f);    // 2 s: in the first note
    EXPECT_FLOAT_EQ(e->points[500].value, 0.0f);   // 5 s: the other layer's note
    EXPECT_FLOAT_EQ(e->points[800].value, 0.0f);
}

// Two notes of the followed layer sounding together add up: the second is
// measured without the part of the envelope the first one built.
TEST_F(EffectHandleCommands, OverlappingNotesOfTheLayerAddUpWhateverTheirOrder) {
    const uint32_t first = tone(1.0f, 3.0f);
    (void)tone(2.0f, 4.0f);
    region(kEffectTypeLevel, 0.0f, 0.0f, 5.0f);
    EffectInstance& r = gTracks[track].effectRegions[0];
    ASSERT_TRUE(reserveParameterEnvelope(&r.parameters[0], 0));
    ParameterEnvelope* e = r.parameters[0].envelope;
    e->items = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t)));
    e->items[0] = bodyOf(first).layerTypeSlots[0].type;
    e->itemCount = 1;
    ASSERT_TRUE(buildEnvelopeFromLayerLevel(&r, 0));
    ASSERT_EQ(e->pointCount, 500u);
    const float one = e->points[150].value;   // 1.5 s: the first alone
    ASSERT_GT(one, 0.0f);
    // Both tones are made with the same defaults and so have the same level; where they overlap,
    // the envelope values add up to twice the single one.
    EXPECT_NEAR(e->points[250].value, 2.0f * one, 1e-4f);   // 2.5 s: both
    EXPECT_NEAR(e->points[350].value, one, 1e-4f);          // 3.5 s: the second alone
}

TEST_F(EffectHandleCommands, LongEnvelopeStaysBelowTheFilesPointLimit) {
    region(kEffectTypeLevel, -3.0f, 0.0f, 10.0f);
    // One frame per microsecond would ask for 10 million points over the 10 s region.
    gTracks[track].framePeriod = 0.000001;
    EffectInstance& r = gTracks[track].effectRegions[0];
    ASSERT_TRUE(reserveParameterEnvelope(&r.parameters[0], 0));
    ParameterEnvelope* e = r.parameters[0].envelope;
    e->items = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t)));
    e->items[0] = 0;
    e->itemCount = 1;
    ASSERT_TRUE(buildEnvelopeFromLayerLevel(&r, 0));
    EXPECT_LT(e->pointCount, kMaxEnvelopePoints);
    // Together with the check above this leaves one possible count, kMaxEnvelopePoints - 1.
    EXPECT_GT(e->pointCount, kMaxEnvelopePoints - 2);
    // The last point still lies at the region's end, so the points are set wider apart and the
    // envelope is not cut short.
    EXPECT_NEAR(e->points[e->pointCount - 1].time, 10.0f, 0.001f);
}

}  // namespace
