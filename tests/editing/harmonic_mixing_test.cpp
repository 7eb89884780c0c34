// Copying, mixing and removing harmonics between notes on small synthetic
// bodies: runs, frame periods, layouts, fades, refusals and timbre removal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "editing/editing_hooks.h"
#include "editing/harmonic_mixing.h"
#include "note_edits_fixture.h"

namespace {

// Gives the tests one track and short notes whose frames are 0.01 s long, so a tone of 0.2 s has
// 20 frames. The helpers read and write a body's amplitudes directly, which lets a test set exact
// levels and work out the result by hand.
class HarmonicMixing : public NoteEditsTest {
public:
    void SetUp() override {
        NoteEditsTest::SetUp();
        t = zel();
    }

    // Looks the body up on each call. A mix can add layers to a note, so tests ask again after the
    // call and do not go on with an earlier pointer.
    NoteBody* body(uint32_t index) { return note(t, index).body; }

    // The layers of a multiple lie one after another, each with one value per frame: in a body of
    // 20 frames, layer 2 at frame 3 is entry 2 * 20 + 3 = 43. Both m and k count from 0, so m = 0
    // is the fundamental.
    static uint16_t ampAt(const NoteBody* b, int32_t m, int32_t k, int32_t frame) {
        return b->harmonics[m]->amplitudes[static_cast<size_t>(k) * b->frameCount() + frame];
    }
    static void setAmp(NoteBody* b, int32_t m, int32_t k, int32_t frame, uint16_t value) {
        b->harmonics[m]->amplitudes[static_cast<size_t>(k) * b->frameCount() + frame] = value;
    }
    // Every frame of multiple m, layer 0, at value.
    static void fillMultiple(NoteBody* b, int32_t m, uint16_t value) {
        for (int32_t i = 0; i < b->frameCount(); ++i) {
            setAmp(b, m, 0, i, value);
        }
    }
    // A snapshot by value, ordered by multiple, then layer, then frame. It outlives changes to the
    // body, and its first frameCount entries are layer 0 of the fundamental. A mix that adds a
    // layer makes the vector longer, so comparing two of them also notices that.
    static std::vector<uint16_t> amplitudes(const NoteBody* b) {
        std::vector<uint16_t> out;
        for (int32_t m = 0; m < b->harmonicCount; ++m) {
            for (int32_t k = 0; k < b->layerCounts[m]; ++k) {
                for (int32_t i = 0; i < b->frameCount(); ++i) {
                    out.push_back(ampAt(b, m, k, i));
                }
            }
        }
        return out;
    }

    // Both runs are counted in frames from the start of their own note, with the end left out: 5
    // to 10 touches frames 5 to 9. Gain, fades, stretch, receiver and effect keep the defaults of
    // the request, and tests set them afterwards. A null source is allowed.
    HarmonicCopyRequest mixRequest(uint32_t destination, int32_t start, int32_t end, const NoteRecord* source,
                                   int32_t sourceStart, int32_t sourceEnd, uint8_t mix) {
        HarmonicCopyRequest r;
        r.track = t;
        r.note = &note(t, destination);
        r.start = start;
        r.end = end;
        r.sourceTrack = t;
        r.sourceNote = source;
        r.sourceStart = sourceStart;
        r.sourceEnd = sourceEnd;
        r.mix = mix;
        return r;
    }

    int32_t t = -1;
};

// The flute-onto-trumpet case in small: the destination's own material is
// silenced by this_volume and the source's levels take its place, at the
// destination's pitch.
TEST_F(HarmonicMixing, TimbreCopiedAtTheDestinationsPitch) {
    const uint32_t destination = tone(t, 1.0f, 1.2f, 200.0f);
    const uint32_t source = tone(t, 2.0f, 2.2f, 300.0f);
    NoteBody* s = body(source);
    const uint16_t levels[4] = {1000, 5000, 200, 2500};
    for (int32_t m = 0; m < 4; ++m) {
        fillMultiple(s, m, levels[m]);
    }
    HarmonicCopyRequest r = mixRequest(destination, 0, 20, &note(t, source), 0, 20, kMixHarmonics | kMixVolume);
    // -200 dB is a factor of 1e-10, which rounds even a full-scale level of 32767 down to 0.
    r.thisVolume = -200.0f;
    ASSERT_EQ(copyHarmonicsToNote(r), kMixDone);
    const NoteBody* d = body(destination);
    for (int32_t i = 0; i < 20; ++i) {
        EXPECT_FLOAT_EQ(d->pitchTrack[i], 200.0f);
        for (int32_t m = 0; m < 4; ++m) {
            // The source may come in as a further layer next to the silenced one, so the level of
            // a multiple is the sum over its layers and not the value of one of them.
            uint32_t sum = 0;
            for (int32_t k = 0; k < d->layerCounts[m]; ++k) {
                sum += ampAt(d, m, k, i);
            }
            EXPECT_EQ(sum, levels[m]) << "frame " << i << " multiple " << m;
            for (int32_t k = 0; k < d->layerCounts[m]; ++k) {
                // Silent layers are passed over, as their frequency is not heard. The sounding
                // ones must sit on the 200 Hz series: the source's second multiple moves from 600
                // Hz to 400 Hz.
                if (ampAt(d, m, k, i) != 0) {
                    const float f = d->harmonics[m]->frequencies[static_cast<size_t>(k) * d->frameCount() + i];
                    EXPECT_NEAR(f, 200.0f * (m + 1), 0.5f) << "frame " << i << " multiple " << m;
                }
            }
        }
    }
}

TEST_F(HarmonicMixing, WithoutSourceOnlyTheOwnGainActs) {
    const uint32_t destination = tone(t, 1.0f, 1.2f, 200.0f);
    const std::vector<uint16_t> before = amplitudes(body(destination));
    HarmonicCopyRequest r = mixRequest(destination, 5, 10, nullptr, 0, 0, kMixHarmonics | kMixVolume);
    r.thisVolume = -6.0f;
    ASSERT_EQ(copyHarmonicsToNote(r), kMixDone);
    const NoteBody* d = body(destination);
    const float factor = dbToFactor(-6.0f);
    for (int32_t i = 0; i < 20; ++i) {
        const uint16_t original = before[static_cast<size_t>(i)];   // multiple 0, layer 0
        // Inside the run the level is scaled and rounded to the nearest whole number: -6 dB is a
        // factor of about 0.501, so 1000 would become 501. Frames 0 to 4 and 10 to 19 must keep
        // their value to the unit.
        const uint16_t expected = i >= 5 && i < 10 ? static_cast<uint16_t>(std::floor(original * factor + 0.5)) : original;
        EXPECT_EQ(ampAt(d, 0, 0, i), expected) << "frame " << i;
    }
}

// A source run shorter than the destination's stops the loop; a source of
// another frame period is read at the nearest frame by time.
TEST_F(HarmonicMixing, SourceFramesMappedByTimeAndTheLoopStopsAtTheSourceEnd) {
    struct Case {
        float sourcePeriod;
        int32_t sourceFrames;
        std::vector<int32_t> expected;   // source frame per destination frame, -1 unchanged
    };
    // With equal periods four source frames serve destination frames 0 to 3, and the last two stay
    // as they are. With a source period of 0.02 s, destination frame i falls on source position i
    // / 2 and halves go up: frame 1 is at 0.5 and reads frame 1, frame 5 is at 2.5 and reads frame
    // 3.
    const Case cases[] = {
        {0.01f, 4, {0, 1, 2, 3, -1, -1}},
        {0.02f, 10, {0, 1, 1, 2, 2, 3}},
    };
    for (const Case& c : cases) {
        const uint32_t destination = tone(t, 1.0f, 1.06f, 200.0f);
        // The note is appended bare and its body created by hand, because this source needs a
        // frame period of its own.
        const uint32_t source = appendNote(t, 3.0f, 3.0f + c.sourceFrames * c.sourcePeriod, 200.0f);
        ASSERT_TRUE(note(t, source).createBody(0, nullptr, t, nullptr, c.sourcePeriod));
        NoteBody* s = body(source);
        ASSERT_EQ(s->frameCount(), c.sourceFrames);
        for (int32_t i = 0; i < c.sourceFrames; ++i) {
            s->pitchTrack[i] = 200.0f;
            for (int32_t m = 0; m < s->harmonicCount; ++m) {
                setAmp(s, m, 0, i, 0);
            }
            // Each source frame gets a level that names it, so 12000 can only have come from frame
            // 2. The other multiples are silenced first.
            setAmp(s, 0, 0, i, static_cast<uint16_t>(10000 + 1000 * i));
        }
        // Read before the mix changes it. Frame 0 stands for all six, which holds as long as the
        // tone has the same level in each frame.
        const uint32_t own = ampAt(body(destination), 0, 0, 0);
        ASSERT_EQ(copyHarmonicsToNote(mixRequest(destination, 0, 6, &note(t, source), 0, c.sourceFrames,
                                                 kMixHarmonics | kMixVolume)),
                  kMixDone);
        const NoteBody* d = body(destination);
        for (int32_t i = 0; i < 6; ++i) {
            uint32_t sum = 0;
            for (int32_t k = 0; k < d->layerCounts[0]; ++k) {
                sum += ampAt(d, 0, k, i);
            }
            const int32_t from = c.expected[static_cast<size_t>(i)];
            const uint32_t added = from < 0 ? 0u : 10000u + 1000u * from;
            EXPECT_EQ(sum, own + added) << c.sourcePeriod << " frame " << i;
        }
    }
}

TEST_F(HarmonicMixing, CopyWithinItsNoteReadsTheValuesFromBeforeTheCall) {
    const uint32_t n = tone(t, 1.0f, 1.1f, 200.0f);
    NoteBody* b = body(n);
    for (int32_t i = 0; i < 10; ++i) {
        setAmp(b, 0, 0, i, static_cast<uint16_t>(1000 * (i + 1)));
    }
    // The runs overlap: frames 0 to 5 are added onto frames 2 to 7 of the same note. Frame 4 must
    // become 5000 + 3000 = 8000. If it read frame 2 after that had grown to 4000, it would come
    // out as 9000.
    ASSERT_EQ(copyHarmonicsToNote(mixRequest(n, 2, 8, &note(t, n), 0, 6, kMixHarmonics | kMixVolume)), kMixDone);
    b = body(n);
    for (int32_t i = 2; i < 8; ++i) {
        uint32_t sum = 0;
        for (int32_t k = 0; k < b->layerCounts[0]; ++k) {
            sum += ampAt(b, 0, k, i);
        }
        EXPECT_EQ(sum, 1000u * (i + 1) + 1000u * (i - 2 + 1)) << "frame " << i;
    }
}

// A multiple that would hold more than 254 layers refuses the whole mix
// before anything changes.
TEST_F(HarmonicMixing, TooManyLayersRefusedWithEveryNoteUntouched) {
    const uint32_t destination = tone(t, 1.0f, 1.1f, 200.0f);
    const uint32_t source = tone(t, 2.0f, 2.1f, 200.0f);
    const uint32_t receiver = tone(t, 3.0f, 3.1f, 200.0f);
    NoteBody* d = body(destination);
    uint8_t counts[kMaxHarmonics];
    std::memcpy(counts, d->layerCounts, sizeof counts);
    // 250 layers here and 5 in the source would make 255, one more than the limit of 254.
    counts[0] = 250;
    ASSERT_TRUE(d->resize(-1, 255, counts, kPeriod, -1));
    for (int32_t k = 0; k < 250; ++k) {
        for (int32_t i = 0; i < d->frameCount(); ++i) {
            // The levels are not 0, so a gain applied before the refusal would show in the
            // comparison: -6 dB turns 100 into 50.
            setAmp(d, 0, k, i, 100);
        }
    }
    NoteBody* s = body(source);
    // The counts are loaded again from the source, so that its other multiples keep their own
    // numbers of layers and not those of the destination.
    std::memcpy(counts, s->layerCounts, sizeof counts);
    counts[0] = 5;
    ASSERT_TRUE(s->resize(-1, 255, counts, kPeriod, -1));
    for (int32_t k = 0; k < 5; ++k) {
        for (int32_t i = 0; i < s->frameCount(); ++i) {
            setAmp(s, 0, k, i, 200);
        }
    }
    const std::vector<uint16_t> before = amplitudes(d);
    const std::vector<uint16_t> receiverBefore = amplitudes(body(receiver));
    const uint8_t receiverLayers = body(receiver)->layerCounts[0];
    HarmonicCopyRequest r = mixRequest(destination, 0, 10, &note(t, source), 0, 10, kMixDefault);
    // The gain and the receiver are there to give the call something to spoil: a mix that changed
    // either note before counting the layers would fail the checks below.
    r.thisVolume = -6.0f;
    r.removeToNote = &note(t, receiver);
    EXPECT_EQ(copyHarmonicsToNote(r), kMixTooManyHarmonics);
    EXPECT_EQ(amplitudes(body(destination)), before);
    EXPECT_EQ(body(destination)->layerCounts[0], 250);
    EXPECT_EQ(amplitudes(body(receiver)), receiverBefore);
    EXPECT_EQ(body(receiver)->layerCounts[0], receiverLayers);
}

TEST_F(HarmonicMixing, RefusalsLeaveTheNotesAsTheyWere) {
    const uint32_t destination = tone(t, 1.0f, 1.1f, 200.0f);
    const uint32_t source = tone(t, 2.0f, 2.1f, 300.0f);
    const uint32_t percussion = tone(t, 3.0f, 3.1f, 300.0f);
    // The flag alone makes the note count as unpitched. Paired with a pitched destination it is
    // refused, whether it is the source or the receiver.
    body(percussion)->flags |= kBodyFlagSingleValue;   // counts as unpitched for the checks
    const std::vector<uint16_t> before = amplitudes(body(destination));
    struct Case {
        const char* name;
        const NoteRecord* source;
        NoteRecord* receiver;
        int32_t stretch;
        int32_t start, end;
        int32_t expected;
    };
    const Case cases[] = {
        {"unpitched source", &note(t, percussion), nullptr, 0, 0, 10, kMixKindsDiffer},
        {"unpitched receiver", &note(t, source), &note(t, percussion), 0, 0, 10, kMixKindsDiffer},
        {"stretch", &note(t, source), nullptr, 1, 0, 10, kMixStretchAsked},
        {"empty run", &note(t, source), nullptr, 0, 5, 5, kMixEmptyRun},
    };
    for (const Case& c : cases) {
        HarmonicCopyRequest r = mixRequest(destination, c.start, c.end, c.source, 0, 10, kMixDefault);
        r.removeToNote = c.receiver;
        r.stretch = c.stretch;
        // Each refused request also asks for -12 dB, so a check made after the gain had been
        // applied would be noticed.
        r.thisVolume = -12.0f;
        EXPECT_EQ(copyHarmonicsToNote(r), c.expected) << c.name;
        EXPECT_EQ(amplitudes(body(destination)), before) << c.name;
    }
    HarmonicCopyRequest r = mixRequest(destination, 0, 10, nullptr, 0, 0, kMixDefault);
    r.note = nullptr;
    EXPECT_EQ(copyHarmonicsToNote(r), kMixNoDestination);
    // A receiver without sound data cannot be set up: nothing changes.
    const uint32_t bare = appendNote(t, 4.0f, 4.1f, 200.0f);
    HarmonicCopyRequest toBare = mixRequest(destination, 0, 10, &note(t, source), 0, 10, kMixDefault);
    toBare.thisVolume = -12.0f;
    toBare.removeToNote = &note(t, bare);
    EXPECT_EQ(copyHarmonicsToNote(toBare), kMixReceiverFailed);
    EXPECT_EQ(amplitudes(body(destination)), before);
}

// Fades of the destination run: z = 1/3, 2/3, then 1 for two frames in.
TEST_F(HarmonicMixing, FadesBlendTheChangeIn) {
    const uint32_t destination = tone(t, 1.0f, 1.1f, 200.0f);
    const uint32_t source = tone(t, 2.0f, 2.1f, 200.0f);
    fillMultiple(body(source), 0, 3000);
    HarmonicCopyRequest r = mixRequest(destination, 0, 6, &note(t, source), 0, 6, kMixHarmonics | kMixVolume);
    r.thisVolume = -200.0f;
    r.fadeIn = 0.02f;
    r.fadeOut = 0.01f;
    ASSERT_EQ(copyHarmonicsToNote(r), kMixDone);
    const NoteBody* d = body(destination);
    // The fade-in of 0.02 s covers two frames, so frame 0 has 3000 * 1/3 = 1000 and frame 1 has
    // 2000. The fade-out of 0.01 s covers one, which leaves half, 1500, at frame 5. The fades
    // follow the run of six frames, not the ten frames of the note, and nothing of the
    // destination's own level remains even where the source is still weak.
    const uint32_t expected[6] = {1000, 2000, 3000, 3000, 3000, 1500};
    for (int32_t i = 0; i < 6; ++i) {
        uint32_t sum = 0;
        for (int32_t k = 0; k < d->layerCounts[0]; ++k) {
            sum += ampAt(d, 0, k, i);
        }
        EXPECT_EQ(sum, expected[i]) << "frame " << i;
    }
}

// Without harmonics but with the volume flag the destination is rescaled to
// the source's level, each layer held at full scale.
TEST_F(HarmonicMixing, VolumeRescaleIsCappedAtFullScale) {
    // The tone starts silent, so its total per frame is just the 800 and 10 set below, 810 in all.
    const uint32_t destination = tone(t, 1.0f, 1.1f, 200.0f, 0);
    fillMultiple(body(destination), 0, 800);
    fillMultiple(body(destination), 1, 10);
    const uint32_t source = tone(t, 2.0f, 2.1f, 200.0f, 32000);
    ASSERT_EQ(copyHarmonicsToNote(mixRequest(destination, 0, 10, &note(t, source), 0, 10, kMixVolume)), kMixDone);
    const NoteBody* d = body(destination);
    for (int32_t i = 0; i < 10; ++i) {
        // The factor is about 66666 / 810 = 82.3. The fundamental would reach some 65800 and is
        // held at 32767, while the second multiple gets the full factor and ends near 823. Capping
        // one layer does not lower the gain of the others.
        EXPECT_EQ(ampAt(d, 0, 0, i), 32767) << "frame " << i;
        EXPECT_NEAR(ampAt(d, 1, 0, i), 10 * 66666.0 / 810, 2.0) << "frame " << i;
    }
}

// mix 1 alone: the destination keeps its pitch; the new layers are re-pitched
// to it, keeping their ratio to the ideal series.
TEST_F(HarmonicMixing, HarmonicsOnlyKeepTheDestinationsFundamental) {
    const uint32_t destination = tone(t, 1.0f, 1.1f, 200.0f);
    const uint32_t source = tone(t, 2.0f, 2.1f, 400.0f);
    NoteBody* s = body(source);
    for (int32_t i = 0; i < s->frameCount(); ++i) {
        s->harmonics[1]->frequencies[i] = 404.0f * 2.0f;   // 1% sharp of its ideal place
    }
    ASSERT_EQ(copyHarmonicsToNote(mixRequest(destination, 0, 10, &note(t, source), 0, 10, kMixHarmonics)),
              kMixDone);
    const NoteBody* d = body(destination);
    // Guards the reads below, which go straight to layer 1. Without a second layer they would run
    // past the end of the multiple's values.
    ASSERT_GE(d->layerCounts[1], 2);
    const int32_t n = d->frameCount();
    for (int32_t i = 0; i < 10; ++i) {
        EXPECT_FLOAT_EQ(d->pitchTrack[i], 200.0f);
        // Layer 1 is the one that was mixed in. Its 808 Hz is 1.01 times the ideal 800, and the
        // same ratio on the destination's ideal 400 gives 404.
        EXPECT_NEAR(d->harmonics[1]->frequencies[static_cast<size_t>(1) * n + i], 404.0f, 0.01f);
    }
}

TEST_F(HarmonicMixing, AnEffectFunctionWithoutScriptingIsRefused) {
    const uint32_t destination = tone(t, 1.0f, 1.1f, 200.0f);
    const uint32_t source = tone(t, 2.0f, 2.1f, 300.0f);
    HarmonicCopyRequest r = mixRequest(destination, 0, 10, &note(t, source), 0, 10, kMixDefault);
    int dummy = 0;
    // The effect is an opaque pointer, and any address that is not null asks for one. No script
    // function is hooked in here, so the request is refused and the address is not used.
    r.effect = &dummy;
    EXPECT_EQ(copyHarmonicsToNote(r), kMixEffectFailed);
}

// An effect sees every mixed source frame once, at its time, and what it
// changes is mixed in.
TEST_F(HarmonicMixing, TheEffectRewritesEachFrame) {
    const uint32_t destination = tone(t, 1.0f, 1.1f, 200.0f);
    const uint32_t source = tone(t, 2.0f, 2.1f, 200.0f);
    // Static because the hook is a plain function pointer: a lambda that captured a local would
    // not convert to one. A static outlives the test, hence the clear.
    static std::vector<double> times;
    times.clear();
    gEditingHooks.callScriptFrameEffect = [](HarmonicFrameRecord* record, double time, void*, void*, uint8_t) {
        times.push_back(time);
        record->pairs[0].amplitude = 1234.0f;
        return true;
    };
    HarmonicCopyRequest r = mixRequest(destination, 0, 4, &note(t, source), 2, 6, kMixHarmonics | kMixVolume);
    r.thisVolume = -200.0f;
    int dummy = 0;
    r.effect = &dummy;
    EXPECT_EQ(copyHarmonicsToNote(r), kMixDone);
    // The hook is a global, so it is cleared before the first ASSERT that could leave the test
    // early. For the same reason the result above is checked with EXPECT.
    gEditingHooks.callScriptFrameEffect = nullptr;
    ASSERT_EQ(times.size(), 4u);
    // Times count from the start of the source note: its frame 2 lies at 2 * 0.01 s, although the
    // note itself begins at 2.0 s on the track.
    EXPECT_NEAR(times[0], 0.02, 1e-6);
    const NoteBody* d = body(destination);
    uint32_t sum = 0;
    for (int32_t k = 0; k < d->layerCounts[0]; ++k) {
        sum += ampAt(d, 0, k, 1);
    }
    EXPECT_EQ(sum, 1234u);
}

// The second call must return the same address, so callers may keep the pointer. The 1024 values
// rise from 0 to a peak between entries 511 and 512 and fall back to 0.
TEST(HarmonicMixingTable, HannTableIsBuiltOnceWithItsEnds) {
    const float* table = mixHannTable();
    EXPECT_EQ(table, mixHannTable());
    EXPECT_FLOAT_EQ(table[0], 0.0f);
    EXPECT_NEAR(table[511], 1.0f, 1e-5);
    EXPECT_NEAR(table[1023], 0.0f, 1e-6);
}

// ---------------------------------------------------------------------------
// Removing timbre
// ---------------------------------------------------------------------------

class TimbreRemoval : public HarmonicMixing {
public:
    // Covers both notes from their first to their last frame. Passing the same note twice is
    // allowed and makes it its own source.
    TimbreRemovalRequest removal(uint32_t destination, uint32_t source, bool removeOther) {
        TimbreRemovalRequest r;
        r.track = t;
        r.note = &note(t, destination);
        r.start = 0;
        r.end = body(destination)->frameCount();
        r.sourceTrack = t;
        r.sourceNote = &note(t, source);
        r.sourceStart = 0;
        r.sourceEnd = body(source)->frameCount();
        r.removeOther = removeOther;
        return r;
    }
};

TEST_F(TimbreRemoval, ASilentSourceRemovesNothingOrKeepsNothing) {
    const uint32_t destination = tone(t, 1.0f, 1.1f, 200.0f);
    const uint32_t source = tone(t, 2.0f, 2.1f, 200.0f, 0);
    const std::vector<uint16_t> before = amplitudes(body(destination));
    ASSERT_EQ(removeTimbreFromNote(removal(destination, source, false)), kMixDone);
    EXPECT_EQ(amplitudes(body(destination)), before);
    // The same note can be used again because the first call left it unchanged. A silent source
    // matches nothing, so with removeOther set there is nothing to keep and every level goes to 0.
    ASSERT_EQ(removeTimbreFromNote(removal(destination, source, true)), kMixDone);
    for (uint16_t a : amplitudes(body(destination))) {
        ASSERT_EQ(a, 0);
    }
}

TEST_F(TimbreRemoval, ANotesOwnTimbreTakesItAllAndNeverRaisesALevel) {
    const uint32_t n = tone(t, 1.0f, 1.2f, 200.0f);
    const uint32_t other = tone(t, 2.0f, 2.2f, 300.0f);
    NoteBody* o = body(other);
    for (int32_t i = 0; i < o->frameCount(); ++i) {
        setAmp(o, 0, 0, i, static_cast<uint16_t>(500 + 300 * (i % 5)));   // a different shape
        setAmp(o, 2, 0, i, 4000);
    }
    const std::vector<uint16_t> before = amplitudes(body(other));
    ASSERT_EQ(removeTimbreFromNote(removal(other, n, false)), kMixDone);
    const std::vector<uint16_t> after = amplitudes(body(other));
    for (size_t i = 0; i < before.size(); ++i) {
        ASSERT_LE(after[i], before[i]) << i;
    }
    // This comes last because it empties the note that served as the source above. Up to 1 may
    // remain in a level from rounding.
    ASSERT_EQ(removeTimbreFromNote(removal(n, n, false)), kMixDone);
    for (uint16_t a : amplitudes(body(n))) {
        ASSERT_LE(a, 1);
    }
}

// A profile's weak multiples (below 0.2) never limit the fit: a destination
// lacking the profile's strong multiple fits with 0 and keeps everything.
TEST_F(TimbreRemoval, WeakProfileValuesDoNotLimitTheFit) {
    const uint32_t source = tone(t, 1.0f, 1.1f, 200.0f, 0);
    fillMultiple(body(source), 0, 30000);
    fillMultiple(body(source), 1, 100);
    const uint32_t destination = tone(t, 2.0f, 2.1f, 200.0f, 0);
    // The destination has no fundamental, which is the source's strong multiple, so the fit is 0.
    // The level of 5000 in the second multiple, where the source has 100 against 30000, must not
    // raise it.
    fillMultiple(body(destination), 1, 5000);
    const std::vector<uint16_t> before = amplitudes(body(destination));
    ASSERT_EQ(removeTimbreFromNote(removal(destination, source, false)), kMixDone);
    EXPECT_EQ(amplitudes(body(destination)), before);
}

// A fade-in of 0.1 s at 0.01 s frames removes 1/11 of the fitted amount at
// the first frame.
TEST_F(TimbreRemoval, FadeInRemovesAnEleventhAtTheFirstFrame) {
    const uint32_t n = tone(t, 1.0f, 1.3f, 200.0f, 0);
    fillMultiple(body(n), 0, 20000);
    TimbreRemovalRequest r = removal(n, n, false);
    r.fadeIn = 0.1f;
    ASSERT_EQ(removeTimbreFromNote(r), kMixDone);
    // The removal works on levels raised to the power 0.602, and the second exponent is the
    // inverse of the first. Keeping 10/11 there leaves about 17072 of 20000, not the 18182 that a
    // plain 10/11 would give.
    const double expected = std::pow(10.0 / 11.0 * std::pow(20000.0, 0.6020599913), 1.6609640475208238);
    EXPECT_NEAR(ampAt(body(n), 0, 0, 0), expected, 2.0);
    EXPECT_LT(ampAt(body(n), 0, 0, 5), ampAt(body(n), 0, 0, 0));
    // Frame 20 lies past the ten frames of the fade, so the whole fitted amount is gone there,
    // apart from rounding.
    EXPECT_LE(ampAt(body(n), 0, 0, 20), 1);
}

TEST_F(TimbreRemoval, RemovedAmplitudeReachesTheReceiver) {
    const uint32_t n = tone(t, 1.0f, 1.1f, 200.0f);
    const uint32_t receiver = tone(t, 2.0f, 2.1f, 200.0f, 0);
    const std::vector<uint16_t> before = amplitudes(body(n));
    TimbreRemovalRequest r = removal(n, n, false);
    r.removeToNote = &note(t, receiver);
    ASSERT_EQ(removeTimbreFromNote(r), kMixDone);
    const std::vector<uint16_t> after = amplitudes(body(n));
    const std::vector<uint16_t> received = amplitudes(body(receiver));
    ASSERT_EQ(received.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        // The receiver starts silent and has the same length and layers, so entries match one to
        // one. What one note loses the other gains, to the unit.
        EXPECT_EQ(after[i] + received[i], before[i]) << i;
    }
}

TEST_F(TimbreRemoval, ATableThatCannotBeAllocatedChangesNothing) {
    const uint32_t n = tone(t, 1.0f, 1.1f, 200.0f);
    const std::vector<uint16_t> before = amplitudes(body(n));
    // Makes the next table allocation fail, so it has to stand directly before the call under
    // test. The note must be untouched, which means that the table is needed before the first
    // level changes.
    failNextTimbreTableForTests();
    EXPECT_EQ(removeTimbreFromNote(removal(n, n, false)), kMixNoMemory);
    EXPECT_EQ(amplitudes(body(n)), before);
}

TEST_F(TimbreRemoval, WindowCountFollowsTheSourcePeriod) {
    // The count does not simply grow as frames get shorter: 0.02 s gives 2 and 0.01 s gives 3, but
    // 0.005 s still gives 3.
    EXPECT_EQ(timbreWindowCount(0.01f), 3);
    EXPECT_EQ(timbreWindowCount(0.02f), 2);
    EXPECT_EQ(timbreWindowCount(0.005f), 3);
}

TEST_F(TimbreRemoval, ABadSourceIsRefused) {
    const uint32_t n = tone(t, 1.0f, 1.1f, 200.0f);
    TimbreRemovalRequest r = removal(n, n, false);
    // The note has ten frames, so a run from 50 to 60 lies wholly outside it. This and a missing
    // source note return the same code, so a caller cannot tell the two apart by it.
    r.sourceStart = 50;
    r.sourceEnd = 60;
    EXPECT_EQ(removeTimbreFromNote(r), kMixStretchAsked);
    r.sourceNote = nullptr;
    EXPECT_EQ(removeTimbreFromNote(r), kMixStretchAsked);
}

}  // namespace
