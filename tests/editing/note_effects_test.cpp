// The effects of a note: which regions and groups reach it, the passes
// with and without an instrument, unpitched notes, the harmonic-profile
// sub-pass, phases realigned after the pitch moved, and the tests the note
// rebuild asks.
#include <cmath>
#include <numbers>
#include <thread>

#include "document/audio_groups.h"
#include "document/track_locks.h"
#include "editing/editing_internal.h"
#include "editing_fixture.h"

namespace {

// Checks which effects reach a note and what they do to its body. gatheredValues() asks the
// collector for the region and group effects of a note and reduces them to their first parameter,
// so a test can name its regions by value. applyOwn() takes the other path and runs the body's own
// effect list through one pass, changing the body in place. The remaining tests put yes or no
// questions to the functions that look for pitch and formant effects.
class NoteEffects : public EditingTest {
protected:
    std::vector<float> gatheredValues(uint32_t n) {
        // The collector allocates the array and the caller owns it; it starts null so that freeing
        // it is also right when nothing was gathered.
        EffectInstance* gathered = nullptr;
        const int32_t count =
            collectRegionEffectsForNote(&bodyOf(n), note(track, n), track, &gathered, true, true);
        std::vector<float> values;
        for (int32_t i = 0; i < count; ++i) {
            values.push_back(effectValue(gathered[i], 0));
        }
        std::free(gathered);
        return values;
    }
    // A note whose body holds one value for all frames (unpitched).
    uint32_t unpitched(float start, float end) {
        NoteBody layout{};
        layout.flags = kBodyFlagSingleValue;
        layout.harmonicCount = 2;
        layout.layerCounts[0] = layout.layerCounts[1] = 1;
        const uint32_t n = appendNote(track, start, end, 300.0f);
        EXPECT_TRUE(note(track, n).createBody(0, &layout, track, nullptr, 0.0f));
        NoteBody& body = bodyOf(n);
        body.flags |= kBodyFlagEdited;
        // The pitch track has a single value here, so index 0 is the one to write; amplitudes
        // still have one entry per frame, as the loop below shows.
        body.pitchTrack[0] = 300.0f;
        for (int32_t h = 0; h < 2; ++h) {
            for (int32_t i = 0; i < body.frameCount(); ++i) {
                amplitudeRef(body, h, i) = 1000;
            }
        }
        return n;
    }
    void applyOwn(uint32_t n, const NoteEffectPass& pass) {
        NoteBody& body = bodyOf(n);
        applyNoteEffectList(&body, note(track, n), track, body.effects, body.effectCount, pass);
    }
};

TEST_F(NoteEffects, RegionsReachTheNotesTheyOverlapOnTheirLayers) {
    // The note sounds from 1 s for 100 frames of 10 ms.
    const uint32_t n = tone(1.0f, 2.0f, 440.0f, 2, 1, 1000, 0.01f);
    region(kEffectTypeLevel, 1.0f, 0.0f, 1.0f);     // ends at the note's start: not gathered
    region(kEffectTypeLevel, 2.0f, 0.5f, 1.5f);
    region(kEffectTypeLevel, 3.0f, 1.2f, 4.0f, {7});    // another layer
    region(kEffectTypeLevel, 4.0f, 1.4f, 4.0f, {0, 7});
    region(kEffectTypeLevel, 5.0f, 2.0f, 4.0f);     // starts at the note's end: ends the walk
    region(kEffectTypeLevel, 6.0f, -1.0f, -1.0f);   // not placed: reaches every note
    // Sorts the first five entries by start and leaves the unplaced one last. The walk stops at
    // the region starting at 2.0 s before it gets there, which is why 6.0 is missing below. Of the
    // others, 0.5 to 1.5 s overlaps the note, and 1.4 to 4.0 s counts because its layers include 0
    // as well as 7.
    std::sort(gTracks[track].effectRegions, gTracks[track].effectRegions + 5,
              [](const EffectInstance& a, const EffectInstance& b) { return a.start < b.start; });
    EXPECT_EQ(gatheredValues(n), (std::vector<float>{2.0f, 4.0f}));
}

TEST_F(NoteEffects, AnUnplacedRegionIsPlacedOnEachNoteItReaches) {
    const uint32_t n = tone(1.0f, 2.0f, 440.0f, 2, 1, 1000, 0.01f);
    region(kEffectTypeLevel, 6.0f, -1.0f, -1.0f);
    // With no later region in front of it to end the walk, the same unplaced region is now
    // gathered.
    EXPECT_EQ(gatheredValues(n), (std::vector<float>{6.0f}));
}

TEST_F(NoteEffects, AStaleGroupIdIsSkippedByRenderThreadsAndClearedOnTheMainThread) {
    const uint32_t n = tone(1.0f, 2.0f);
    // No audio group with id 33 is made in this test, so the id points at nothing.
    note(track, n).audioGroupId = 33;
    std::thread render([&] { EXPECT_TRUE(gatheredValues(n).empty()); });
    // Joined before the id is read, so the check cannot race with the render thread.
    render.join();
    EXPECT_EQ(note(track, n).audioGroupId, 33);
    {
        // On the main thread the lookup runs under the track data lock and may write the note, so
        // the stale id becomes 0. The block releases the lock before the check.
        TrackDataLock lock;
        EXPECT_TRUE(gatheredValues(n).empty());
    }
    EXPECT_EQ(note(track, n).audioGroupId, 0);
}

TEST_F(NoteEffects, AnUnpitchedNoteTakesLevelButNotShiftPitch) {
    const uint32_t n = unpitched(1.0f, 1.5f);
    addOwn(n, kEffectTypeLevel, 6.0f);
    addOwn(n, kEffectTypeShiftPitch, 12.0f, 0.0f);
    applyOwn(n, NoteEffectPass{});
    EXPECT_EQ(bodyOf(n).pitchTrack[0], 300.0f);
    // 6 dB is a factor of 10^0.3, so 1000 becomes about 1995, while the shift of 12 leaves the 300
    // Hz untouched.
    EXPECT_NEAR(amplitudeAt(bodyOf(n), 0, 2), 1000 * std::pow(10.0, 6.0 / 20.0), 1.0);
}

TEST_F(NoteEffects, HarmonicProfileEffectsActOnceInThePassThatShapesTheFinalSound) {
    // Fundamental Level -50 %: the fundamental's compressed value halves,
    // its amplitude becomes 1000 x 0.5^(1 / 0.602) = 316.
    const double halved = 1000.0 * std::pow(0.5, kProfileExpansion);
    // Static because the hook is a lambda without captures and needs somewhere to leave what it
    // saw.
    static uint16_t gAtRender = 0;
    gEditingHooks.renderInstrumentSounds = [](NoteBody* body, const NoteRecord&, int32_t,
                                              const SoundSource*, int32_t, uint8_t*, const float*,
                                              bool, int32_t, int32_t, int32_t, int32_t) {
        gAtRender = amplitudeAt(*body, 0, 5);
    };
    struct Case {
        const char* name;
        bool instrument;
        int32_t step;
        uint16_t atRender;
        double after;
    };
    // The profile must act after an instrument has rendered: the hook still sees 1000, and 316
    // appears afterwards. Without an instrument the hook is not called, so the recorded value
    // stays 0 and the profile acts directly. A frame step of 2 leaves the profile out and the
    // amplitude at 1000.
    const Case cases[] = {
        {"without instrument", false, 1, 0, halved},
        {"with instrument", true, 1, 1000, halved},
        {"preview step", false, 2, 0, 1000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gAtRender = 0;
        const uint32_t n = tone(1.0f, 1.5f, 440.0f, 3);
        addOwn(n, kEffectTypeFundamentalLevel, -50.0f);
        NoteEffectPass pass;
        pass.frameStep = c.step;
        if (c.instrument) {
            // The address of the pass merely makes the pointer non-null and must not be
            // dereferenced; the hook above leaves that parameter unnamed and unread.
            pass.sources = reinterpret_cast<const SoundSource*>(&pass);
            pass.sourceCount = 1;
        }
        applyOwn(n, pass);
        EXPECT_EQ(gAtRender, c.atRender);
        EXPECT_NEAR(amplitudeAt(bodyOf(n), 0, 5), c.after, 1.0);
        // The second harmonic has to stay at 1000, as the effect is for the fundamental alone.
        EXPECT_EQ(amplitudeAt(bodyOf(n), 1, 5), 1000);
    }
}

TEST_F(NoteEffects, PhasesFollowTheShiftedPitchWhenRephased) {
    const uint32_t n = tone(1.0f, 2.0f, 220.0f, 2);
    // Twelve semitones double 220 Hz to 440 Hz, the frequency the phase step below is computed
    // from.
    addOwn(n, kEffectTypeShiftPitch, 12.0f, 0.0f);
    NoteEffectPass pass;
    pass.rephase = true;
    bool rephased = false;
    // The pass reports through this pointer whether it realigned the phases; the variable must
    // outlive the call.
    pass.rephased = &rephased;
    applyOwn(n, pass);
    EXPECT_TRUE(rephased);
    const NoteBody& body = bodyOf(n);
    ASSERT_NE(body.preEffectCopy, nullptr);
    // Each frame of the fundamental now advances by a frame of 440 Hz.
    const auto left = [&](int32_t i) {
        // The low 16 bits of a phase pair hold the left phase in units of 1/10000 rad, so a full
        // turn of about 62832 fits.
        return static_cast<double>(body.harmonics[0]->phasePairs[i] & 0xFFFFu) / 10000.0;
    };
    const double step = 2.0 * std::numbers::pi * 440.0 * body.framePeriod;
    for (int32_t i = 5; i < 10; ++i) {
        // Stored phases are wrapped, so the difference is folded to within half a turn of zero
        // before it is compared. The tolerance of 1e-3 rad leaves room for the 1e-4 rad resolution
        // of the two stored values.
        const double advance = std::remainder(left(i + 1) - left(i) - step, 2.0 * std::numbers::pi);
        EXPECT_NEAR(advance, 0.0, 1e-3) << i;
    }
}

TEST_F(NoteEffects, TheListIsOnlyReadAndUnplacedInstancesCoverTheWholeNote) {
    const uint32_t n = tone(1.0f, 2.0f, 440.0f, 2);
    addOwn(n, kEffectTypeLevel, 6.0f);
    applyOwn(n, NoteEffectPass{});
    // The start of -1 marks the instance as unplaced. It must survive the pass, or a later pass
    // would find the effect tied to the old span of the note.
    EXPECT_EQ(bodyOf(n).effects[0].start, -1.0f);
    const int32_t last = bodyOf(n).frameCount() - 1;
    // The last frame is sampled because a span that came out too short would miss it first.
    EXPECT_NEAR(amplitudeAt(bodyOf(n), 0, last), 1000 * std::pow(10.0, 6.0 / 20.0), 1.0);
}

TEST_F(NoteEffects, TheRebuildAsksWhetherAPitchCurveEffectActs) {
    const uint32_t n = tone(1.0f, 2.0f, 440.0f, 2, 1, 1000, 0.01f);
    NoteRecord& record = note(track, n);
    EXPECT_FALSE(hasActivePitchCurveEffect(record.body, record, false, track));
    // The region runs from 0 to 5 s and so also covers the unpitched note made later at 3.0 s;
    // that note still answers false, which shows that its kind decides and not the region's reach.
    region(kEffectTypeVibrato, 1.0f, 0.0f, 5.0f);
    EXPECT_TRUE(hasActivePitchCurveEffect(record.body, record, false, track));
    EXPECT_TRUE(noteHasPitchOrFormantEffect(record.body, record, track));
    EXPECT_FALSE(noteHasQuantizePitch(record.body, record, track));
    const uint32_t flat = unpitched(3.0f, 3.5f);
    EXPECT_FALSE(hasActivePitchCurveEffect(&bodyOf(flat), note(track, flat), false, track));
}

TEST_F(NoteEffects, ADocumentThatSnapsToTheScaleAlwaysHasAPitchCurveEffect) {
    const uint32_t n = tone(1.0f, 2.0f);
    // The track flag alone turns both answers to true; neither the note nor the track is given an
    // effect here.
    gTracks[track].trackFlags |= kTrackFlagAutoPitchToScale;
    EXPECT_TRUE(hasActivePitchCurveEffect(&bodyOf(n), note(track, n), false, track));
    EXPECT_TRUE(noteHasPitchOrFormantEffect(&bodyOf(n), note(track, n), track));
}

TEST_F(NoteEffects, ListsAreSearchedThroughTheirCombos) {
    TestCatalogue catalogue;
    const EffectKey combo = catalogue.combo(1, {{kEffectTypeLevel, 1.0f}, {kEffectTypeWarpTime, 1.0f}});
    EffectList list;
    list.add(kEffectTypeLevel, 1.0f);
    // The list itself holds Level and Combo. Warp Time can be found only by following the combo id
    // into the catalogue, and Gate is in neither place.
    list.add(kEffectTypeCombo, 100.0f, kUnsetParameterValue, -1.0f, -1.0f, combo.id);
    EXPECT_TRUE(effectListContainsType(list.list, list.count, kEffectTypeWarpTime));
    EXPECT_FALSE(effectListContainsType(list.list, list.count, kEffectTypeGate));
}

}  // namespace
