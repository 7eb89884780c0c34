// Instrument notes made for keys and dropped samples, their frames fitted
// to their length, and the built-in sounds of layers.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "document/frame_edits.h"
#include "document/layers.h"
#include "document/time_base.h"
#include "editing/instrument_sounds.h"
#include "instrument_sounds_fixture.h"

namespace {

// Creates instrument notes from sounds and pitches, fits their frames to a length, and gives
// layers their sounds. Samples are put into a palette cut first, then sound() computes the cut's
// id and returns a key, which soundList wraps in the effect list handed to createInstrumentNote.
// LayerSounds skips the samples and enters named sounds in the catalogue directly. The allowed
// pitch limits are globals, so tests that change them save them and put them back.
class InstrumentNotes : public SoundsTest {
protected:
    // One instance of the key at amount 100 in a list of the test.
    EffectList& soundList(EffectKey key) {
        EffectList& list = lists.emplace_back();
        const float values[3] = {100.0f, kUnsetParameterValue, kUnsetParameterValue};
        EXPECT_GE(createEffectInstance(key, &list.list, &list.layers, &list.count, &list.capacity,
                                       values, -1.0f, -1.0f, -1.0f, true),
                  0);
        return list;
    }
    // Without a list the call gets a null pointer and a count of 0. The default listIndex of 2
    // adds no layer effects; the layer test passes 0 to get the layer's defaults.
    uint32_t create(float start, float minimum, float requested, float pitch, uint8_t* took,
                    const EffectList* list, int32_t listIndex = 2, bool sorted = true,
                    uint16_t layer = 0) {
        return createInstrumentNote(track, start, minimum, requested, pitch, took, layer,
                                    list != nullptr ? list->list : nullptr,
                                    list != nullptr ? list->count : 0, nullptr, 0, listIndex,
                                    sorted, nullptr, false);
    }
    // A deque, because soundList returns references into it and adding at the end leaves earlier
    // ones valid; a vector could move its elements.
    std::deque<EffectList> lists;
};

// Pitch number of a frequency: 69 at 440 Hz and 12 per octave, so 220 Hz gives 57.
float pitchOf(float hz) { return 69.0f + 12.0f * std::log2(hz / 440.0f); }

TEST_F(InstrumentNotes, TheNoteTakesASoundsOwnPitchUnlessItIsMultiSampled) {
    const int32_t oneShot = cut(u"Cowbell");
    sample(oneShot, 0.0f, 0.4f, 330.0f);
    const int32_t drum = cut(u"Snare");
    sample(drum, 0.0f, 0.3f, 200.0f, 1000, 2, 1, true);
    const int32_t multi = cut(u"Piano");
    sample(multi, 0.0f, 1.0f, 220.0f);
    sample(multi, 1.0f, 3.0f, 440.0f);
    const EffectKey cowbell = sound(oneShot, u"Cowbell");
    const EffectKey snare = sound(drum, u"Snare");
    const EffectKey piano = sound(multi, u"Piano");

    struct Case {
        const char* name;
        const EffectKey* key;   // nullptr: no sound
        float pitch;
        float requested;
        float notePitch;
        float length;
        uint8_t took;
    };
    // The cowbell and snare samples last 0.4 and 0.3 s, so the minimum of 0.5 s decides. The piano
    // has samples at two pitches: it keeps the requested pitch 60 and takes the requested length,
    // or its longest sample's 2 s when 0 is requested.
    const Case cases[] = {
        {"one-shot", &cowbell, 50.0f, 0.0f, pitchOf(330.0f), 0.5f, 1},
        {"drum", &snare, 40.0f, 0.0f, pitchOf(200.0f), 0.5f, 1},
        // The longest sample lasts 2 s (the track to 3 s): asked for 1.5 s, or not.
        {"multi-sampled", &piano, 60.0f, 1.5f, 60.0f, 1.5f, 0},
        {"multi-sampled, no request", &piano, 60.0f, 0.0f, 60.0f, 2.0f, 0},
        {"above the range", nullptr, 120.0f, 0.0f, 96.0f, 0.5f, 0},
        {"below the range", nullptr, 3.0f, 0.0f, 25.0f, 0.5f, 0},
    };
    // The allowed range at start-up (a Zel made by the fixture widened it).
    const float low = gDocLowPitch;
    const float high = gDocHighPitch;
    // Fixed limits make the two range cases exact: 120 ends at 96 and 3 at 25, the outermost whole
    // pitches strictly inside 24 and 97.
    gDocLowPitch = 24.0f;
    gDocHighPitch = 97.0f;
    float start = 1.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither 0 nor 1, so a call that failed to write the flag would show.
        uint8_t took = 9;
        const uint32_t n = create(start, 0.5f, c.requested, c.pitch, &took,
                                  c.key != nullptr ? &soundList(*c.key) : nullptr);
        ASSERT_NE(n, kNoInstrumentNote);
        const NoteRecord& record = note(track, n);
        EXPECT_EQ(took, c.took);
        EXPECT_NEAR(record.pitch, c.notePitch, 0.01f);
        // Pitch 9 is 13.75 Hz; for pitch 69 this gives 13.75 x 2^5 = 440 Hz.
        EXPECT_NEAR(record.frequency, 13.75f * std::exp2((record.pitch - 9.0f) / 12.0f), 0.01f);
        EXPECT_NEAR(record.end - record.start, c.length, 0.02f);
        ASSERT_NE(record.body, nullptr);
        // Bit 0x800 is expected on all these notes, bit 0x100 only where the sound's own pitch was
        // taken.
        EXPECT_EQ(record.body->flags & 0x900, c.took != 0 ? 0x900 : 0x800);
        EXPECT_NEAR(record.body->pitchTrack[0], record.frequency, 0.01f);
        EXPECT_EQ(record.body->harmonicCount, 1);
        EXPECT_EQ(record.body->layerCounts[0], 1);
        EXPECT_EQ(amplitudeAt(*record.body, 0, 0), kInstrumentLevel);
        EXPECT_EQ(record.body->effectCount, c.key != nullptr ? 1 : 0);
        // The longest note lasts 2 s, so notes 4 s apart never overlap.
        start += 4.0f;
    }    gDocLowPitch = low;
    gDocHighPitch = high;
}

// The clamp follows the documents' allowed range, which an activated Zel
// widens to 21..4,434 Hz (pitches 16.3..109.1).
TEST_F(InstrumentNotes, KeysAreClampedToTheCurrentAllowedPitchRange) {
    const float low = gDocLowPitch;
    const float high = gDocHighPitch;
    gDocLowPitch = pitchOf(21.0f);
    gDocHighPitch = pitchOf(4434.0f);
    struct Case {
        float pitch;
        float expected;
    };
    float start = 1.0f;
    // The lower limit is about 16.33, so 3 is raised to 17, the next whole pitch; the upper one is
    // just under 109, so 120 comes down to 108. Pitches 100 and 20 lie inside and pass unchanged.
    for (const Case c : {Case{120.0f, 108.0f}, Case{100.0f, 100.0f}, Case{20.0f, 20.0f}, Case{3.0f, 17.0f}}) {
        SCOPED_TRACE(c.pitch);
        const uint32_t n = create(start, 0.5f, 0.0f, c.pitch, nullptr, nullptr);
        ASSERT_NE(n, kNoInstrumentNote);
        EXPECT_NEAR(note(track, n).pitch, c.expected, 0.01f);
        start += 1.0f;
    }
    gDocLowPitch = low;
    gDocHighPitch = high;
}

TEST_F(InstrumentNotes, ASortedInsertGoesBeforeTheFirstNoteStartingAsLate) {
    tone(1.0f, 1.5f);
    tone(2.0f, 2.5f);
    tone(3.0f, 3.5f);
    // Starts are 1, 2 and 3, so a note at 2.0 goes in at index 1 and pushes the equal one to index
    // 2. The missing instrument flag there proves that it is the older tone.
    EXPECT_EQ(create(2.0f, 0.5f, 0.0f, 60.0f, nullptr, nullptr), 1u);
    EXPECT_NEAR(note(track, 2).start, 2.0f, 1e-6f);
    EXPECT_EQ(note(track, 2).body->flags & kBodyFlagInstrument, 0);
    // Later than all four notes, so it goes to the end.
    EXPECT_EQ(create(9.0f, 0.5f, 0.0f, 60.0f, nullptr, nullptr), 4u);
    // With sorted off the note is appended at index 5 although it starts at 1.0.
    EXPECT_EQ(create(1.0f, 0.5f, 0.0f, 60.0f, nullptr, nullptr, 2, false), 5u);
}

TEST_F(InstrumentNotes, StretchedFramesCarryTheLevelAndTheFirstFramesFrequencies) {
    const uint32_t n = create(1.0f, 0.1f, 0.0f, 69.0f, nullptr, nullptr);
    NoteRecord& record = note(track, n);
    const float period = record.body->framePeriod;
    const int32_t ten = record.body->frameCount();
    ASSERT_GT(ten, 0);
    // One and a half times the present length: 10 frames would become 15.
    record.end = record.start + 1.5f * static_cast<float>(ten) * period;
    ASSERT_TRUE(fitInstrumentNoteFrames(record, period, track));
    const int32_t fifteen = record.body->frameCount();
    // Half a frame rounds up: 9 frames would give 13.5 and so 14.
    EXPECT_EQ(fifteen, (ten * 3 + 1) / 2);
    for (int32_t f = ten; f < fifteen; ++f) {
        EXPECT_EQ(amplitudeAt(*record.body, 0, f), kInstrumentLevel) << f;
        EXPECT_FLOAT_EQ(record.body->pitchTrack[f], 440.0f) << f;
        EXPECT_FLOAT_EQ(frequencyRef(*record.body, 0, f), record.body->harmonics[0]->frequencies[0]);
    }
    // The end is set from the whole number of frames, which can differ from the length asked for,
    // and effectiveEnd must follow it.
    EXPECT_NEAR(record.end - record.start, static_cast<float>(fifteen) * period, 1e-5f);
    EXPECT_NEAR(record.effectiveEnd, record.end, 1e-5f);
    // Shrinking drops frames.
    record.end = record.start + 3.0f * period;
    ASSERT_TRUE(fitInstrumentNoteFrames(record, period, track));
    EXPECT_EQ(record.body->frameCount(), 3);
}

TEST_F(InstrumentNotes, WithoutASoundOfItsOwnTheNoteTakesItsLayersDefaults) {
    const int32_t slot = cut(u"Organ");
    sample(slot, 0.0f, 0.5f, 440.0f);
    const EffectKey organ = sound(slot, u"Organ");
    addNamedLayer(track, 3, u"Keys");
    LayerEntry* layer = layerSlotById(3, track);
    ASSERT_NE(layer, nullptr);
    ASSERT_TRUE(setLayerEffectValue3(layer, organ, false, 100.0f, kUnsetParameterValue,
                                     kUnsetParameterValue, true, false));
    // List index 0 and layer 3 let the layer's organ through, since the note brings no effect list
    // of its own.
    const uint32_t n = create(1.0f, 0.5f, 0.0f, 64.0f, nullptr, nullptr, 0, true, 3);
    ASSERT_NE(n, kNoInstrumentNote);
    const NoteBody& body = *note(track, n).body;
    ASSERT_EQ(body.effectCount, 1);
    EXPECT_EQ(body.effects[0].key.type, kEffectTypeSound);
    EXPECT_EQ(soundIdOfKey(body.effects[0].key), soundIdOfKey(organ));
    // No layer list: nothing is added.
    EXPECT_EQ(note(track, create(3.0f, 0.5f, 0.0f, 64.0f, nullptr, nullptr, 2, true, 3)).body->effectCount, 0);
}

// Fills the catalogue with five named sounds that have no samples behind them. Their keys are kept
// in that order, and the tests refer to them by index.
class LayerSounds : public SoundsTest {
protected:
    void SetUp() override {
        SoundsTest::SetUp();
        uint64_t id = 0x1000;
        for (const char16_t* name : {u"Tubular Bells", u"Piano", u"Hi Hat - Closed", u"Tom", u"Bass"}) {
            keys.push_back(catalogue->sound(++id, gZelList[palette].id, name));
        }
    }
    // The sound ids of the layer's first list.
    static std::vector<uint64_t> soundsOf(const LayerEntry& layer) {
        std::vector<uint64_t> ids;
        for (uint16_t i = 0; i < layer.effectCount; ++i) {
            ids.push_back(soundIdOfKey(layer.effects[i].key));
        }
        return ids;
    }
    std::vector<EffectKey> keys;
};

// The type counts before the name: a type 3 layer called "Keys" gets "Piano", index 1. "Bass
// Guitar" has no sound of that exact name and ends at "Bass", index 4.
TEST_F(LayerSounds, ALayerGetsTheSoundNamedForItsKindOrTheNearestName) {
    struct Case {
        uint16_t type;
        const char16_t* name;
        size_t sound;   // index into keys
    };
    // Type 3 is "Piano"; type 33 "Tubular Bells"; no character of "zzzz"
    // matches anywhere: the shortest name, "Tom".
    for (const Case& c : {Case{3, u"Keys", 1}, Case{33, u"Bells", 0}, Case{12, u"zzzz", 3},
                          Case{13, u"Bass Guitar", 4}}) {
        SCOPED_TRACE(c.type);
        addNamedLayer(track, c.type, c.name);
        LayerEntry* layer = layerSlotById(c.type, track);
        ASSERT_NE(layer, nullptr);
        // This is more than a question: a layer without a sound is given one here, which the
        // checks below rely on.
        EXPECT_TRUE(layerHasInstrumentSound(layer, false));
        EXPECT_EQ(soundsOf(*layer), std::vector<uint64_t>{soundIdOfKey(keys[c.sound])});
        ASSERT_EQ(layer->effectCount, 1);
        EXPECT_FLOAT_EQ(layer->effects[0].parameters[0].value, 100.0f);
    }
    LayerEntry& metronome = gTracks[track].metronomeLayer;
    // The metronome layer is not made through addNamedLayer, so its id is set by hand before a
    // sound is assigned. It gets the closed hi-hat, index 2.
    metronome.id = kMetronomeLayerId;
    EXPECT_TRUE(assignLayerKindSound(&metronome, true, false));
    EXPECT_EQ(soundsOf(metronome), std::vector<uint64_t>{soundIdOfKey(keys[2])});
}

TEST_F(LayerSounds, ALayerWithASoundInAComboKeepsItAndNoCatalogueMeansNoSound) {
    // The piano sits inside the combo, next to a level effect, so the layer's own list holds no
    // direct sound entry.
    const EffectKey combo = catalogue->combo(7, {{kEffectTypeLevel, -3.0f}, {kEffectTypeSound, 100.0f, 0.0f, keys[1].id}});
    addNamedLayer(track, 3, u"Keys");
    LayerEntry* layer = layerSlotById(3, track);
    ASSERT_TRUE(setLayerEffectValue3(layer, combo, false, 100.0f, kUnsetParameterValue,
                                     kUnsetParameterValue, true, false));
    EXPECT_TRUE(layerHasInstrumentSound(layer, false));
    // Still one entry: the sound inside the combo was found, so no second one was added.
    ASSERT_EQ(layer->effectCount, 1);
    EXPECT_EQ(layer->effects[0].key.type, kEffectTypeCombo);
    // Without sounds in the catalogue a layer stays without one.
    addNamedLayer(track, 4, u"Guitar");
    // The guitar layer was added while sounds were still available and yet ends with none, because
    // adding a layer does not assign a sound by itself.
    catalogue.reset();
    LayerEntry* bare = layerSlotById(4, track);
    EXPECT_FALSE(layerHasInstrumentSound(bare, false));
    EXPECT_EQ(bare->effectCount, 0);
}

}  // namespace
