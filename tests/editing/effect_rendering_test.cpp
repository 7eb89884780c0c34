// Rendering effects into notes: Delay units, tails, the effects voices get,
// and the notes that voices become.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "document/note_groups.h"
#include "document/undo.h"
#include "editing/effect_rendering.h"
#include "editing/effect_retiming.h"
#include "effect_edit_fixture.h"

namespace {

// The first tests check the pieces that rendering is built on: the length of a Delay unit, the
// tails, and the Level or Shift Pitch derived for one voice. The later ones attach effects to a
// note, select it and call `renderEffectsIntoNotes`, which works on the selection, so `select` has
// to come first. Their results are read from the track's first note list, where voices appear as
// further notes. The base fixture supplies the room for undo points and frees the retiming
// scratch.
class EffectRendering : public EffectEditTest {
protected:
    // This gives ten equal bars from 0, so a length of 3 puts their ends at 3, 6 and so on up to
    // 30 s. The numerator matters as well as the length, since it decides how many beats share a
    // bar.
    void setBars(float length, uint16_t numerator) {
        for (int32_t i = 0; i < 10; ++i) {
            gTracks[track].barEnds[i] = length * static_cast<float>(i + 1);
        }
        gTracks[track].timeSigNumerator = numerator;
    }
    // The start times of the document's notes, ascending.
    std::vector<float> starts() {
        std::vector<float> out;
        const NoteList& list = gTracks[track].noteLists[0];
        for (uint32_t i = 0; i < list.count; ++i) {
            out.push_back(list.notes[i].start);
        }
        // Sorting lets a test compare the times without relying on the order in which rendering
        // adds notes to the list.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(EffectRendering, DelayUnitsAreQuarterBeats) {
    const uint32_t n = tone(1.0f, 2.0f);
    EffectList list;
    // A beat of 0.5 s has four units of 0.125 s, and 2.4 counts as two of them, 0.25 s.
    EXPECT_FLOAT_EQ(effectValueAtNote(&note(track, n), list.add(kEffectTypeDelay, 2.4f, 1.0f)), 0.25f);
    EXPECT_FLOAT_EQ(delayUnitLength(0.3f, 2.0f, track), 0.125f);   // below 0.5: one unit
    setBars(3.0f, 6);
    // In 6/8 a 3 s bar has two beats of 1.5 s, so a unit is 0.375 s and two make 0.75 s.
    EXPECT_FLOAT_EQ(effectValueAtNote(&note(track, n), list.add(kEffectTypeDelay, 2.4f, 1.0f)), 0.75f);
}

TEST_F(EffectRendering, TailsOfReverbAndDelay) {
    EffectList list;
    float reverb = 0.0f;
    float delay = 0.0f;
    effectTailLength(nullptr, track, list.add(kEffectTypeReverb, 0.2f, 3.4f), &reverb, &delay, 2.0f,
                     false, false);
    // The voice count 3.4 is taken as 3, and three voices 0.2 s apart end after 0.6 s.
    EXPECT_FLOAT_EQ(reverb, 0.6f);
    effectTailLength(nullptr, track, list.add(kEffectTypeDelay, 4.0f, 3.0f), &reverb, &delay, 2.0f,
                     false, false);
    // Four units are one beat of 0.5 s, and three echoes make 1.5 s. The call writes only the tail
    // of its own kind, so the Reverb's value from the call before must still be there.
    EXPECT_FLOAT_EQ(delay, 1.5f);
    EXPECT_FLOAT_EQ(reverb, 0.6f);
}

TEST_F(EffectRendering, VoicesGetTheirLevelAndPitch) {
    const uint32_t n = tone(1.0f, 2.0f);
    EffectList sources;
    sources.add(kEffectTypeDelay, 4.0f, 3.0f);
    sources.add(kEffectTypeHarmony, 4.0f, -6.0f);
    const EffectInstance& delay = sources.list[0];
    const EffectInstance& harmony = sources.list[1];
    // A successful call appends the derived effect to the body, which is why the Level is read at
    // index 0 and the Shift Pitch at index 1. Voices count from 0, so this is the second echo.
    ASSERT_TRUE(deriveVoiceEffect(kEffectTypeLevel, &bodyOf(n), delay, 0.0f, 1));
    EXPECT_FLOAT_EQ(bodyOf(n).effects[0].parameters[0].value, -10.0f);
    ASSERT_TRUE(deriveVoiceEffect(kEffectTypeShiftPitch, &bodyOf(n), harmony, 0.0f, 0));
    EXPECT_FLOAT_EQ(bodyOf(n).effects[1].parameters[0].value, 12.0f);
    // An echo has the pitch of its note, so there is no shift to derive and the call reports
    // false.
    EXPECT_FALSE(deriveVoiceEffect(kEffectTypeShiftPitch, &bodyOf(n), delay, 0.0f, 0));
}

TEST_F(EffectRendering, HarmonyAndDelayBecomeFiveNotes) {
    const uint32_t n = tone(1.0f, 1.5f);
    addOwn(n, kEffectTypeHarmony, 4.0f, -6.0f, 0);
    addOwn(n, kEffectTypeHarmony, 1.0f, -6.0f, 1);
    addOwn(n, kEffectTypeDelay, 4.0f, 3.0f);
    select(n);
    renderEffectsIntoNotes();
    const NoteList& list = gTracks[track].noteLists[0];
    // The note, two harmonies and three echoes make six. The harmonies are not echoed in turn, or
    // there would be more.
    ASSERT_EQ(list.count, 6u);
    for (uint32_t i = 0; i < list.count; ++i) {
        ASSERT_NE(list.notes[i].body, nullptr);
        // The effects now exist as notes. Any left on a body would sound a second time.
        EXPECT_EQ(list.notes[i].body->effectCount, 0) << i;
    }
    // The harmonies start with the note, the echoes 0.5 s apart after it.
    const std::vector<float> got = starts();
    const float want[6] = {1.0f, 1.0f, 1.0f, 1.5f, 2.0f, 2.5f};
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_NEAR(got[k], want[k], 1e-4) << k;
    }
    // An octave above and one below the note's 440 Hz.
    std::vector<float> pitches;
    for (uint32_t i = 0; i < list.count; ++i) {
        pitches.push_back(list.notes[i].pitch);
    }
    // The note's 440 Hz is pitch 69, so the octaves are 81 and 57. The search accepts half a
    // semitone either way and ignores the order of the list.
    EXPECT_NE(std::find_if(pitches.begin(), pitches.end(), [](float p) { return std::fabs(p - 81.0f) < 0.5f; }),
              pitches.end());
    EXPECT_NE(std::find_if(pitches.begin(), pitches.end(), [](float p) { return std::fabs(p - 57.0f) < 0.5f; }),
              pitches.end());
}

TEST_F(EffectRendering, WarpTimeStaysWithItsSavedValues) {
    const uint32_t n = tone(1.0f, 1.5f);
    addOwn(n, kEffectTypeLevel, -6.0f);
    addOwn(n, kEffectTypeWarpTime, 1.0f);
    // Warp Time was added second, so it is at index 1 until the Level is rendered away. Its saved
    // value stays at 1 while the working one is changed.
    bodyOf(n).effects[1].parameters[0].value = 0.5f;   // a working value that differs
    select(n);
    renderEffectsIntoNotes();
    const NoteBody& body = *note(track, 0).body;
    // The Level is consumed and Warp Time moves up to index 0. Its working value must match its
    // saved one again, and no frame durations may be left on the body.
    ASSERT_EQ(body.effectCount, 1);
    EXPECT_EQ(body.effects[0].key.type, kEffectTypeWarpTime);
    EXPECT_FLOAT_EQ(body.effects[0].savedParameters[0].value, body.effects[0].parameters[0].value);
    EXPECT_EQ(body.frameDurations, nullptr);
}

TEST_F(EffectRendering, RegionEffectsStayAndAreNotRendered) {
    const uint32_t n = tone(1.0f, 1.5f, 440.0f, 2, 1, 1000);
    addOwn(n, kEffectTypeDelay, 4.0f, 1.0f);
    region(kEffectTypeLevel, -20.0f, 0.0f, 20.0f);
    region(kEffectTypeDelay, 4.0f, 0.0f, 20.0f);
    select(n);
    renderEffectsIntoNotes();
    // One echo of the note's own Delay; the region's Delay is not a note.
    EXPECT_EQ(gTracks[track].noteLists[0].count, 2u);
    EXPECT_EQ(gTracks[track].effectRegionCount, 2);
    // The region's Level was not written into the note (it still acts).
    EXPECT_EQ(amplitudeAt(*note(track, 0).body, 0, 5), 1000);
}

}  // namespace
