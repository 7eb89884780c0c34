// Timbre classification of single notes: the windows a body is described
// by, the measures of attack, vibrato and pitch wobble, the candidates a
// note gets from the taught timbres and the plausibility limits of the types,
// and the whole run on many notes with one thread and with sixteen.
#include <cmath>
#include <vector>

#include "timbre_test_support.h"

using namespace timbre_test;

namespace {

// Every test here works on notes synthesised by toneNote and calls either the classifier or one of
// its helpers directly. Where a match is wanted, teach must run before classify: it puts a taught
// note into the global store, and classify then writes its candidates into the layer type slots of
// the note's own body. SetUp first adds a layer for each type, so a candidate of any type has a
// layer on the track. Notes stay in the track's first list as a test adds more, which the run over
// many notes has to allow for.
class TimbreClassification : public TimbreFixture {
protected:
    void SetUp() override {
        TimbreFixture::SetUp();
        for (uint16_t type = 0; type < kMaxTimbreTypes; ++type) {
            (void)addLayerOfType(type, false, track, -1, true);
        }
    }
    // Teaches a note of the tone as the layer type into the global store.
    void teach(const Tone& tone, uint16_t layerType) {
        // teachTimbre takes no type argument, so the type travels in slot 0 of the body and has to
        // be set before the call. A failed ASSERT leaves only this helper; the calling test goes
        // on.
        const uint32_t index = toneNote(tone);
        body(index).layerTypeSlots[0].type = layerType;
        TimbreStore store = newGlobalTimbreStore();
        ASSERT_GT(teachTimbre(&body(index), kBestTimbreLevel, note(index).start, &store, u"Taught", track), 0);
    }
    // The returned pointer leads into the body itself, so classifying the same body again changes
    // what it shows.
    const LayerTypeSlot* classify(uint32_t index) {
        classifyTimbre(&body(index), -1, track, nullptr);
        return body(index).layerTypeSlots;
    }
};

// A piano-like tone: many inharmonic partials, a sharp attack and a decay.
Tone pianoLike(double hz) {
    Tone t;
    t.hz = hz;
    // The weakest level, 300, is above a 64th of the loudest (9000 / 64 = 140.6), so no partial is
    // dropped from the top.
    t.levels = {9000, 7000, 5000, 4000, 2500, 1800, 1200, 800, 500, 300};
    t.attackSeconds = 0.005;
    t.decayPerSecond = 2.0;
    t.inharmonicity = 0.0004f;
    return t;
}

// A flute-like tone: a strong fundamental, weak upper harmonics, a slow
// attack and a light vibrato.
Tone fluteLike(double hz) {
    Tone t;
    t.hz = hz;
    // The last level only just counts: 150 against the limit of 9000 / 64 = 140.6. A lower value
    // would leave three harmonics.
    t.levels = {9000, 1800, 500, 150};
    t.attackSeconds = 0.12;
    t.vibratoSemitones = 0.12;
    t.vibratoHz = 5.0;
    return t;
}

TEST_F(TimbreClassification, AWindowIsDescribedByItsHarmonicsAndPitch) {
    Tone tone;
    tone.hz = 220.0;
    tone.levels = {8000, 4000, 2000, 100};
    const uint32_t index = toneNote(tone);
    TimbreDescription d{};
    int32_t start = 10;
    ASSERT_TRUE(describeNoteTimbre(&d, &body(index), &start, 4, -1.0, -1.0));
    // 69 + 12 x log2(220 / 440) = 57.
    EXPECT_EQ(d.pitch, 57);   // A3
    // 100 is less than a 64th of the loudest harmonic: the top is dropped.
    EXPECT_EQ(d.harmonicCount, 3);
    EXPECT_FLOAT_EQ(d.level[0], 8000.0f);
    EXPECT_FLOAT_EQ(d.level[2], 2000.0f);
    EXPECT_EQ(d.layerType, 0);
    // Level bounds: a window outside them fails at its first frame.
    start = 10;
    // All four levels together make 14100, below the lower bound of 20000. The start frame is
    // passed by pointer, hence the reset before the call and the check that a failure leaves it
    // alone.
    EXPECT_FALSE(describeNoteTimbre(&d, &body(index), &start, 4, 20000.0, 30000.0));
    EXPECT_EQ(start, 10);
}

TEST_F(TimbreClassification, TheInharmonicityRatioIsZeroWhereNoneIsExpected) {
    struct Case {
        double hz;
        float ratio;
    };
    // Below 90 Hz nothing is expected: the ratio is 0, not a division by zero.
    const Case cases[] = {{60.0, 0.0f}, {190.0, 0.0004f / expectedInharmonicity(190.0f)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        Tone tone = pianoLike(c.hz);
        // Without decay the levels stay level over the window, so only the stretch of the partials
        // matters.
        tone.decayPerSecond = 0.0;
        const uint32_t index = toneNote(tone);
        TimbreDescription d{};
        int32_t start = 0;
        ASSERT_TRUE(describeNoteTimbre(&d, &body(index), &start, 4, -1.0, -1.0));
        // The tolerance is relative to the expected ratio. At 60 Hz it is therefore 0 and the
        // result must be exactly 0.
        EXPECT_NEAR(d.inharmonicityRatio, c.ratio, c.ratio * 1e-3f);
        EXPECT_TRUE(std::isfinite(d.inharmonicityRatio));
    }
    EXPECT_EQ(inharmonicityRatio(0.001f, 89.0f), 0.0f);
}

TEST_F(TimbreClassification, TheMeasuresSeeAttackVibratoAndWobble) {
    Tone steady;
    const uint32_t flat = toneNote(steady);
    EXPECT_NEAR(attackRatio(&body(flat)), 1.0f, 0.05f);
    EXPECT_EQ(vibratoDepth(&body(flat)), 0.0f);
    EXPECT_NEAR(pitchWobble(&body(flat)), 0.0f, 1e-3f);
    EXPECT_NEAR(timbreChange(&body(flat)), 0.0f, 1e-3f);

    Tone struck = pianoLike(440.0);
    struck.decayPerSecond = 6.0;
    EXPECT_GT(attackRatio(&body(toneNote(struck))), 2.0f);

    Tone sung;
    sung.start = 2.0;
    // Two seconds at 5.5 Hz hold eleven vibrato cycles, enough to measure a depth from.
    sung.seconds = 2.0;
    sung.vibratoSemitones = 0.5;
    sung.vibratoHz = 5.5;
    const uint32_t vibrato = toneNote(sung);
    EXPECT_NEAR(vibratoDepth(&body(vibrato)), 0.5f, 0.15f);
    EXPECT_GT(pitchWobble(&body(vibrato)), 0.3f);
    EXPECT_NE(std::u16string(describeTimbreMeasures(&body(vibrato))).find(u"A 1.0"), std::u16string::npos);
}

TEST_F(TimbreClassification, AnUnpitchedNoteKeepsItsTypeAtFullScore) {
    const uint32_t index = toneNote({});
    ASSERT_TRUE(body(index).resize(-1, 255, nullptr, 0.0f, 1));
    body(index).layerTypeSlots[0] = {32, 0, 0, 0.2f};
    // This leftover scores higher than slot 0 (0.5 against 0.2) and must still be cleared: the
    // position decides, not the score.
    body(index).layerTypeSlots[3] = {7, 3, 0, 0.5f};
    const LayerTypeSlot* s = classify(index);
    EXPECT_EQ(s[0].type, 32);
    EXPECT_EQ(s[0].value, 5);
    EXPECT_FLOAT_EQ(s[0].score, 1.0f);
    for (int32_t k = 1; k < kLayerTypeSlotCount; ++k) {
        EXPECT_EQ(s[k].type, kNoLayerType);
    }
}

TEST_F(TimbreClassification, ANoteNothingMatchesIsTypedOther) {
    struct Case {
        const char* name;
        double seconds;
    };
    // Without taught timbres; a note too short for a 2-frame window tries 1-frame ones.
    const Case cases[] = {{"a second", 1.0}, {"one frame", 0.012}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tone tone;
        tone.seconds = c.seconds;
        const uint32_t index = toneNote(tone);
        const LayerTypeSlot* s = classify(index);
        EXPECT_EQ(s[0].type, 0);
        EXPECT_EQ(s[0].score, 0.0f);
        EXPECT_EQ(s[1].type, kNoLayerType);
    }
}

TEST_F(TimbreClassification, ATaughtTimbreIsFoundAgainAtItsPitchAndNearIt) {
    teach(fluteLike(440.0), 21);   // "Piccolo"
    // The taught pitch, then one and two semitones above it.
    for (double hz : {440.0, 466.16, 493.88}) {
        SCOPED_TRACE(hz);
        Tone tone = fluteLike(hz);
        tone.start = 3.0;
        const LayerTypeSlot* s = classify(toneNote(tone));
        EXPECT_EQ(s[0].type, 21);
        EXPECT_GT(s[0].score, 0.5f);
        EXPECT_EQ(s[0].value, 5);
    }
    // Beyond four semitones nothing matches.
    Tone far = fluteLike(660.0);
    far.start = 6.0;
    EXPECT_EQ(classify(toneNote(far))[0].type, 0);
}

TEST_F(TimbreClassification, AVoiceCloseToATieBreakTypeGoesFirst) {
    struct Case {
        const char* name;
        std::vector<LayerTypeSlot> before;
        std::vector<LayerTypeSlot> after;
    };
    // The voice types here are 1 and 2. A voice behind by less than 0.1 gains 0.1 and changes
    // places with the leader: 0.75 becomes 0.85 against 0.8, while the slot between them stays
    // put. A voice in front loses 0.1: 0.8 becomes 0.7 and falls behind 0.75, but 0.9 becomes 0.8
    // and stays first. At 0.15 behind, or with a leader that lacks the flag, nothing changes.
    const Case cases[] = {
        {"voice within 0.1 behind the sax", {{12, 5, 0, 0.8f}, {3, 5, 0, 0.78f}, {1, 5, 0, 0.75f}},
         {{1, 5, 0, 0.85f}, {3, 5, 0, 0.78f}, {12, 5, 0, 0.8f}}},
        {"voice too far behind", {{4, 5, 0, 0.8f}, {2, 5, 0, 0.65f}}, {{4, 5, 0, 0.8f}, {2, 5, 0, 0.65f}}},
        {"no tie-break flag", {{3, 5, 0, 0.8f}, {1, 5, 0, 0.79f}}, {{3, 5, 0, 0.8f}, {1, 5, 0, 0.79f}}},
        {"voice just ahead of a guitar", {{1, 5, 0, 0.8f}, {4, 5, 0, 0.75f}}, {{4, 5, 0, 0.75f}, {1, 5, 0, 0.7f}}},
        {"voice well ahead of a guitar", {{1, 5, 0, 0.9f}, {4, 5, 0, 0.75f}}, {{1, 5, 0, 0.8f}, {4, 5, 0, 0.75f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayerTypeSlot slots[kLayerTypeSlotCount];
        // Slots beyond the listed candidates must be marked empty, or the tie-break would read
        // uninitialised types and scores.
        std::fill(std::begin(slots), std::end(slots), LayerTypeSlot{kNoLayerType, 0, 0, 0.0f});
        std::copy(c.before.begin(), c.before.end(), slots);
        applyVoiceTieBreak(slots);
        for (size_t k = 0; k < c.after.size(); ++k) {
            EXPECT_EQ(slots[k].type, c.after[k].type);
            EXPECT_FLOAT_EQ(slots[k].score, c.after[k].score);
        }
    }
}

TEST_F(TimbreClassification, AnInharmonicNoteBelowNinetyHertzLosesAFifthOfEveryStrictType) {
    // A cello tone taught and found again: with B > 0 below 90 Hz the expected
    // inharmonicity is 0 and a type without flag 0x80 loses the full 20%.
    Tone tone;
    tone.hz = 70.0;
    tone.levels = {9000, 6000, 4000, 2000, 1000};
    tone.seconds = 1.5;
    teach(tone, 14);
    Tone plain = tone;
    plain.start = 2.0;
    // The score of the unstretched note is measured, not written down, so the test fixes only the
    // ratio between the two.
    const float clean = classify(toneNote(plain))[0].score;
    Tone stretched = tone;
    stretched.start = 4.0;
    stretched.inharmonicity = 0.0001f;
    const uint32_t index = toneNote(stretched);
    // The value is set on the body as well as in the tone, so the penalty does not depend on how
    // toneNote passes it on.
    body(index).inharmonicity = 0.0001f;
    const LayerTypeSlot* s = classify(index);
    ASSERT_EQ(s[0].type, 14);
    // With a clean score of 0.9, for example, 0.72 is expected. The margin leaves room for the
    // slightly shifted partials.
    EXPECT_NEAR(s[0].score, clean * 0.8f, 0.03f);
}

TEST_F(TimbreClassification, APianoLikeAndAFluteLikeNoteAreToldApart) {
    // Taught at A3 and A4, found at pitches not taught.
    teach(pianoLike(220.0), 3);
    Tone flute = fluteLike(440.0);
    flute.start = 2.0;
    teach(flute, 21);
    // Two semitones above the taught A3; the flute below is one semitone under the taught A4. Both
    // are within the four semitones a match may span.
    Tone piano = pianoLike(246.94);
    piano.start = 4.0;
    Tone breath = fluteLike(415.3);
    breath.start = 6.0;
    const uint16_t pianoType = classify(toneNote(piano))[0].type;
    const uint16_t fluteType = classify(toneNote(breath))[0].type;
    EXPECT_EQ(pianoType, 3);
    EXPECT_EQ(fluteType, 21);
}

TEST_F(TimbreClassification, ScoresAndGroupTotalsAreTheSameWithOneThreadAndWithSixteen) {
    teach(pianoLike(220.0), 3);
    Tone flute = fluteLike(440.0);
    flute.start = 1.0;
    teach(flute, 21);
    // Empties the list of the two taught notes, so that the runs cover just the 256 notes added
    // next.
    gTracks[track].noteLists[0].count = 0;
    for (int32_t i = 0; i < 256; ++i) {
        // Piano-like notes lie 0 to 4 semitones above their taught pitch and flute-like ones 0 to
        // 2, so each has a taught timbre in reach.
        Tone tone = i % 2 == 0 ? pianoLike(220.0 * std::pow(2.0, (i % 5) / 12.0)) : fluteLike(440.0 * std::pow(2.0, (i % 3) / 12.0));
        tone.start = 0.05 * i;
        tone.seconds = 0.3;
        toneNote(tone);
    }
    gDocumentAnalysisHooks.classifyTimbre = classifyTimbre;
    const int32_t cores = gProcessorCoreCount;
    std::vector<float> scores[2];
    std::vector<float> totals[2];
    for (int32_t pass = 0; pass < 2; ++pass) {
        gProcessorCoreCount = pass == 0 ? 1 : 8;   // 2 threads, then 16
        // The second pass classifies the same bodies again, over the slots the first one filled.
        // Group totals must start afresh in each run, or the second would come out larger.
        classifyNotesByTimbre(false, false);
        const NoteList& list = gTracks[track].noteLists[0];
        for (uint32_t i = 0; i < list.count; ++i) {
            scores[pass].push_back(list.notes[i].body->layerTypeSlots[0].score);
        }
        for (uint32_t g = 0; g < gTimbreGroupCount; ++g) {
            totals[pass].push_back(gTimbreGroups[g]->totalScore);
        }
    }
    // The core count is global and is put back before the checks, so that later tests see the real
    // one.
    gProcessorCoreCount = cores;
    EXPECT_EQ(scores[0], scores[1]);
    // Exact equality is intended. Float sums depend on the order of adding, so totals may not
    // follow the order in which threads finish.
    EXPECT_EQ(totals[0], totals[1]);
    // Guards against two runs that agree only because nothing was scored.
    EXPECT_GT(totals[0][0], 0.0f);
}

TEST_F(TimbreClassification, UnpitchedKindsMapToTheirLayerTypes) {
    struct Case {
        uint8_t kind;
        uint16_t pitched;
        uint16_t unpitchedOnly;
    };
    // Kinds 126 to 128 depend on the analysis mode: under mode 0 all three become type 33. The
    // others map alike in both modes, and the unlisted kind 99 gives type 0.
    const Case cases[] = {{2, 34, 34}, {16, 31, 31}, {17, 32, 32}, {18, 33, 33}, {64, 1, 1},
                          {126, 0, 33}, {127, 20, 33}, {128, 19, 33}, {99, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        setAnalysisMode(12, false);
        EXPECT_EQ(unpitchedKindLayerType(c.kind), c.pitched);
        setAnalysisMode(0, false);
        EXPECT_EQ(unpitchedKindLayerType(c.kind), c.unpitchedOnly);
    }
}

}  // namespace
