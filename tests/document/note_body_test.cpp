// Note bodies: creation, resizing, layers, duplication, frame removal,
// release, and failures that keep the old data.
#include <cmath>
#include <memory>

#include "document/document_hooks.h"
#include "document/effect_instances.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "document_fixture.h"

namespace {

// Runs googletest cases that build a NoteBody through NoteRecord::createBody, change its shape or
// contents, and check the arrays value by value. The fixture sets up a track first, because
// creation needs its index and the tests measure note lengths in its frame period. Layers lie one
// after another in each array, so value i of layer k is at k * n + i for n frames, and any change
// of frame count moves the later layers. A raw body belongs to a BodyPtr as soon as a test takes
// it, so deleteNoteBody also runs when an ASSERT leaves the test early.
struct BodyDeleter {
    void operator()(NoteBody* body) const { deleteNoteBody(body); }
};
using BodyPtr = std::unique_ptr<NoteBody, BodyDeleter>;

constexpr double kTwoPi = 6.283185307179586;

class NoteBodies : public DocumentTest {
protected:
    void SetUp() override {
        // The base fixture is set up before addTrack, and the period is read only once the track
        // has its place in gTracks.
        DocumentTest::SetUp();
        track = addTrack();
        period = static_cast<float>(gTracks[track].framePeriod);
    }

    // A body made the way a new note gets one, taken out of its note.
    BodyPtr makeBody(float seconds, float frequency = 440.0f, int32_t level = 1000,
                     const NoteBody* templateBody = nullptr) {
        NoteRecord note{};
        note.reset(1);
        note.start = 0.0f;
        note.end = seconds;
        note.frequency = frequency;
        note.level = level;
        // EXPECT rather than ASSERT, because googletest's ASSERT macros return without a value and
        // cannot be used in a function that returns one.
        EXPECT_TRUE(note.createBody(0, templateBody, track, nullptr, 0.0f));
        // The note is a local that ends here, so the returned BodyPtr becomes the owner of the
        // body.
        return BodyPtr(note.body);
    }

    // Writes recognisable values into every array of every layer.
    static void fillPattern(NoteBody& body) {
        const int32_t n = body.frameCount();
        const int32_t v = body.valueCount();
        for (int32_t h = 0; h < body.harmonicCount; ++h) {
            HarmonicArrays& a = *body.harmonics[h];
            for (int32_t k = 0; k < body.layerCounts[h]; ++k) {
                for (int32_t i = 0; i < n; ++i) {
                    // The value tells where it came from: harmonic index 1, layer 1, frame 2 gives
                    // 1000 + 100 + 2 + 1 = 1103. The added 1 keeps every amplitude above zero, so
                    // a zero found later means a cleared or new frame. With 48 harmonics the
                    // largest values stay near 47000, inside 16 bits.
                    a.amplitudes[k * n + i] = static_cast<uint16_t>(1000 * h + 100 * k + i + 1);
                    a.phasePairs[k * n + i] = static_cast<uint32_t>(7 * h + k + i);
                    // Negative values show that the sign of the panning survives copying and
                    // moving.
                    a.pannings[k * n + i] = static_cast<int16_t>(-(h + k + i));
                }
                // Frequencies use the value count as their stride, not the frame count: a body in
                // single-value form has one frequency per layer, and n values would run past it.
                for (int32_t i = 0; i < v; ++i) {
                    a.frequencies[k * v + i] = static_cast<float>(h * 100 + k * 10 + i);
                }
            }
        }
        for (int32_t i = 0; i < v; ++i) {
            body.pitchTrack[i] = 100.0f + i;
            body.formantTrack[i] = 200.0f + i;
        }
    }

    int32_t track = -1;
    float period = 0.0f;
};

TEST_F(NoteBodies, ANoteShorterThanHalfAFrameGetsAnEmptyBody) {
    // 0.4 of a frame rounds to 0 frames. The queries below must then cope with arrays that have no
    // frame 0 to read.
    BodyPtr body = makeBody(period * 0.4f);
    EXPECT_EQ(body->frameCount(), 0);
    EXPECT_EQ(body->valueCount(), 0);
    EXPECT_EQ(body->frequencyAtFrame(0), 0.0f);
    EXPECT_EQ(body->amplitudeAtFrame(0, -1, 0, 0, nullptr), 0.0f);
    EXPECT_EQ(body->meanPanning(-1, -1), 0);
    EXPECT_EQ(body->attackPeak(-1, -1, nullptr, 0.0f), 0.0f);
    EXPECT_EQ(body->weightedLoudness(0, -1), 0.0f);
    // A body without frames still answers with a usable pitch: 69 is the MIDI note number of 440
    // Hz.
    EXPECT_FLOAT_EQ(body->meanPitch(1, -1, -1, false, track), 69.0f);
    EXPECT_FALSE(body->hasSoundFromHarmonic(0));
    EXPECT_FALSE(body->hasSoundBelowHarmonic(48));
}

TEST_F(NoteBodies, ANewBodyHasFortyEightHarmonicsOfOneLayer) {
    NoteRecord note{};
    note.reset(1);
    note.start = 1.0f;
    note.end = 1.0f + 10.4f * period;   // rounds to 10 frames
    note.frequency = 110.0f;
    note.level = 2500;
    // The id counter is global and other tests advance it, so the test compares with its value
    // just before creation instead of a fixed number.
    const int32_t idBefore = gNextNoteBodyId;
    ASSERT_TRUE(note.createBody(0, nullptr, track, nullptr, 0.0f));
    BodyPtr body(note.body);
    EXPECT_EQ(body->bodyId, idBefore);
    EXPECT_EQ(gNextNoteBodyId, idBefore + 1);
    EXPECT_EQ(body->setId, -1);
    EXPECT_EQ(body->frameCount(), 10);
    // The end moves from 10.4 to 10 periods after the start, so that the note is exactly as long
    // as the frames it has.
    EXPECT_FLOAT_EQ(note.end, 1.0f + 10 * period);
    EXPECT_FLOAT_EQ(note.effectiveEnd, note.end);
    ASSERT_EQ(body->harmonicCount, 48);
    for (int32_t h = 0; h < 48; ++h) {
        SCOPED_TRACE(h);
        EXPECT_EQ(body->layerCounts[h], 1);
        EXPECT_EQ(body->harmonics[h]->harmonicNumber, h + 1);
        // The whole level goes to the first harmonic. The others exist with their frequencies, for
        // example 330 Hz at index 2, but start silent.
        EXPECT_EQ(harmonicAmplitude(body.get(), h, 3, 0), h == 0 ? 2500.0f : 0.0f);
        EXPECT_FLOAT_EQ(harmonicFrequency(body.get(), h, 3, 0), 110.0f * (h + 1));
        EXPECT_EQ(harmonicPhasePair(body.get(), h, 3, 0), 0u);
    }
    EXPECT_EQ(body->pitchTrack[9], 110.0f);
    EXPECT_EQ(body->formantTrack[0], 110.0f);
    EXPECT_EQ(body->layerTypeSlots[0].type, 0);
    EXPECT_EQ(body->layerTypeSlots[7].type, kNoLayerType);
}

// Amplitudes are stored as uint16_t. Without the clamp 70000 would wrap to 70000 - 65536 = 4464,
// and -20 would become 65516, nearly full level.
TEST_F(NoteBodies, PartLevelsAreClampedToSixteenBits) {
    struct Case {
        int32_t level;
        float amplitude;
    };
    const Case kCases[] = {{70000, 65535.0f}, {65535, 65535.0f}, {-20, 0.0f}, {0, 0.0f}, {1, 1.0f}};
    for (const Case& c : kCases) {
        BodyPtr body = makeBody(0.1f, 440.0f, c.level);
        EXPECT_EQ(harmonicAmplitude(body.get(), 0, 0, 0), c.amplitude) << c.level;
    }
}

TEST_F(NoteBodies, ATemplateInSingleValueFormKeepsItsFlags) {
    BodyPtr model = makeBody(0.2f);
    // Only the header fields of the model are changed and its arrays are not reallocated, so the
    // model serves here as a description of a shape: flags, harmonic count and layer counts.
    model->flags = kBodyFlagSingleValue;
    model->harmonicCount = 3;
    model->layerCounts[0] = 2;
    BodyPtr body = makeBody(0.2f, 300.0f, 500, model.get());
    EXPECT_EQ(body->flags, kBodyFlagSingleValue);
    EXPECT_EQ(body->harmonicCount, 3);
    EXPECT_EQ(body->layerCounts[0], 2);
    EXPECT_EQ(body->valueCount(), 1);
    // Frame 5 is answered from the one stored value, since a single-value body has no separate
    // pitch per frame.
    EXPECT_EQ(body->frequencyAtFrame(5), 300.0f);
    EXPECT_EQ(harmonicFrequency(body.get(), 1, 5, 0), 0.0f);   // single-value: no layer frequencies
    // Layer -1 asks for all layers together: two layers of 500 give 1000.
    EXPECT_EQ(harmonicAmplitude(body.get(), 0, 5, -1), 1000.0f);
}

TEST_F(NoteBodies, ANamedLayerTypeAddsItsLayerToTheTrack) {
    // The type must have its name before createBody runs, because the body is given the name only
    // and has to find index 7 by it.
    wideCopy(gLayerTypes[7].name, kNameLength, u"Bass");
    NoteRecord note{};
    note.reset(1);
    note.end = 0.1f;
    ASSERT_TRUE(note.createBody(0, nullptr, track, u"Bass", 0.0f));
    BodyPtr body(note.body);
    EXPECT_EQ(body->layerTypeSlots[0].type, 7);
    // ASSERT, because the next check dereferences the entry.
    ASSERT_NE(findLayerEntry(7, track), nullptr);
    EXPECT_EQ(std::u16string(findLayerEntry(7, track)->name), u"Bass");
}

TEST_F(NoteBodies, ResizingKeepsTheFramesThatRemain) {
    struct Case {
        int32_t frames;
    };
    // One case grows the body, one shrinks it and one keeps its size. Each starts from a fresh
    // body of 10 frames.
    for (const Case c : {Case{14}, Case{6}, Case{10}}) {
        SCOPED_TRACE(c.frames);
        BodyPtr body = makeBody(10 * period);
        ASSERT_EQ(body->frameCount(), 10);
        uint8_t counts[kMaxHarmonics] = {1, 2, 1};
        // Here -1 frames and -1 as the last argument leave the length and the single-value form as
        // they are. The second harmonic gets two layers, so that a wrong stride shows up.
        ASSERT_TRUE(body->resize(-1, 3, counts, 0.0f, -1));
        fillPattern(*body);
        BodyPtr before;
        NoteBody* copy = nullptr;
        // The snapshot is taken before the resize, since the resize may move or overwrite the old
        // values. The flags that widen a copy stay off, so it has the same shape as the body.
        ASSERT_TRUE(duplicateNoteBody(body.get(), &copy, false, false, false, 0, nullptr, true,
                                      -1.0f, -1.0f, false));
        before.reset(copy);

        // 255 stands for keeping the harmonic count, which is why the loops below still find three
        // harmonics.
        ASSERT_TRUE(body->resize(c.frames, 255, nullptr, 0.0f, -1));
        EXPECT_EQ(body->endFrame, 10);   // the caller moves the end
        // The checks index with the new stride, and the body's own frame count agrees with it only
        // after this assignment.
        body->endFrame = c.frames;
        const int32_t kept = std::min(10, c.frames);
        for (int32_t h = 0; h < 3; ++h) {
            for (int32_t k = 0; k < body->layerCounts[h]; ++k) {
                for (int32_t i = 0; i < c.frames; ++i) {
                    SCOPED_TRACE(testing::Message() << "h " << h << " k " << k << " i " << i);
                    const bool old = i < kept;
                    // The old side uses stride 10, the new side c.frames. Frame 2 of layer 1 moves
                    // from index 12 to 16 when growing to 14 frames, and to 8 when shrinking to 6.
                    // Frames without an old value must read zero.
                    EXPECT_EQ(body->harmonics[h]->amplitudes[k * c.frames + i],
                              old ? before->harmonics[h]->amplitudes[k * 10 + i] : 0);
                    EXPECT_EQ(body->harmonics[h]->phasePairs[k * c.frames + i],
                              old ? before->harmonics[h]->phasePairs[k * 10 + i] : 0u);
                    EXPECT_EQ(body->harmonics[h]->pannings[k * c.frames + i],
                              old ? before->harmonics[h]->pannings[k * 10 + i] : 0);
                    EXPECT_EQ(body->harmonics[h]->frequencies[k * c.frames + i],
                              old ? before->harmonics[h]->frequencies[k * 10 + i] : 0.0f);
                }
            }
        }
        EXPECT_EQ(body->pitchTrack[kept - 1], before->pitchTrack[kept - 1]);
        EXPECT_EQ(body->pitchTrack[c.frames - 1], c.frames > 10 ? 0.0f : before->pitchTrack[c.frames - 1]);
    }
}

TEST_F(NoteBodies, ExpandingASingleValueBodyRepeatsItsValues) {
    BodyPtr body = makeBody(8 * period);
    // The last argument chooses the form: 1 reduces the body to single values, and 0 further down
    // expands it again.
    ASSERT_TRUE(body->resize(-1, 2, nullptr, 0.0f, 1));
    ASSERT_EQ(body->valueCount(), 1);
    body->pitchTrack[0] = 150.0f;
    body->formantTrack[0] = 151.0f;
    body->harmonics[1]->frequencies[0] = 300.0f;
    ASSERT_TRUE(body->resize(-1, 255, nullptr, 0.0f, 0));
    EXPECT_FALSE(body->isSingleValue());
    EXPECT_NE(body->flags & kBodyFlagExpanded, 0);
    ASSERT_EQ(body->valueCount(), 8);
    for (int32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(body->pitchTrack[i], 150.0f);
        EXPECT_EQ(body->formantTrack[i], 151.0f);
        EXPECT_EQ(body->harmonics[1]->frequencies[i], 300.0f);
    }
    // An expanded body shifts its layers by the difference of a new fundamental.
    setBodyFrequencyAtFrame(body.get(), 2, 160.0f, true);
    // The fundamental rises from 150 to 160, so the layer gets the same 10 Hz added: 300 + 10 =
    // 310. Scaling, as done for a body that was not expanded, would give 320.
    EXPECT_EQ(body->harmonics[1]->frequencies[2], 310.0f);
}

TEST_F(NoteBodies, LayersAndHarmonicsHaveTheirLimits) {
    BodyPtr body = makeBody(5 * period);
    uint8_t counts[kMaxHarmonics] = {1, 1, kMaxLayersPerHarmonic, 1, 1};
    ASSERT_TRUE(body->resize(-1, 5, counts, 0.0f, -1));
    // 255 is the failure result, and a refused layer must leave the count untouched. On success
    // the result is the index of the new layer, as in the call that returns 1 below.
    EXPECT_EQ(body->addHarmonicLayer(2, period), 255);
    EXPECT_EQ(body->layerCounts[2], kMaxLayersPerHarmonic);
    EXPECT_EQ(body->addHarmonicLayer(5, period), 255);   // beyond the harmonic count
    EXPECT_EQ(body->addHarmonicLayer(1, period), 1);
    EXPECT_EQ(body->layerCounts[1], 2);
    // Harmonics are addressed by index from zero, so 47 is the last possible one and 48 is
    // refused.
    EXPECT_FALSE(body->ensureHarmonic(48, period));
    EXPECT_TRUE(body->ensureHarmonic(4, period));
    EXPECT_EQ(body->harmonicCount, 5);
    // Index 9 needs ten harmonics, so the five missing ones are added. The call for index 4 above
    // found its harmonic present and changed nothing.
    EXPECT_TRUE(body->ensureHarmonic(9, period));
    EXPECT_EQ(body->harmonicCount, 10);
}

TEST_F(NoteBodies, AddedLayersGetHarmonicFrequenciesAndContinuousPhases) {
    BodyPtr body = makeBody(6 * period, 200.0f);
    body->harmonics[2]->frequencies[0] = 0.0f;   // frame 0 of harmonic 3 has no own frequency
    ASSERT_EQ(body->addHarmonicLayer(2, period), 1);
    const HarmonicArrays& third = *body->harmonics[2];
    double phase = 0.0;
    for (int32_t j = 0; j < 6; ++j) {
        SCOPED_TRACE(j);
        const float expected = 600.0f;   // the first layer's frequency, or 3 x 200 Hz
        EXPECT_FLOAT_EQ(third.frequencies[6 + j], expected);
        const uint32_t pair = third.phasePairs[6 + j];
        EXPECT_EQ(pair & 0xFFFF, pair >> 16);   // left and right alike
        // Phases are stored in units of 1/10000 radian. A full turn is about 62832, which fits in
        // 16 bits, so two channels share one 32-bit value. The tolerance of 1 allows for rounding
        // differences in the accumulated phase.
        EXPECT_NEAR(static_cast<double>(pair & 0xFFFF), std::floor(phase * 10000.0 + 0.5001), 1.0);
        EXPECT_EQ(third.pannings[6 + j], 0);
        EXPECT_EQ(third.amplitudes[6 + j], 0);
        // The phase advances after the comparison, so frame 0 starts at phase 0 and each later
        // frame continues from where the previous frequency has carried it. Wrapping at a full
        // turn keeps the value within the stored range.
        phase = std::fmod(phase + expected * kTwoPi * period, kTwoPi);
    }
}

TEST_F(NoteBodies, WideningADuplicateSpreadsLayersOverTwoOctaves) {
    BodyPtr body = makeBody(4 * period);
    uint8_t counts[kMaxHarmonics] = {};
    std::fill(counts, counts + 12, uint8_t{1});
    // Only the first harmonic has three layers, so a count of three elsewhere in the copy shows
    // that its window reached index 0.
    counts[0] = 3;
    ASSERT_TRUE(body->resize(-1, 12, counts, 0.0f, -1));
    NoteBody* copy = nullptr;
    ASSERT_TRUE(duplicateNoteBody(body.get(), &copy, true, true, false, 0, nullptr, false, -1.0f,
                                  -1.0f, false));
    BodyPtr wide(copy);
    EXPECT_EQ(wide->harmonicCount, 48);
    EXPECT_NE(wide->bodyId, body->bodyId);
    for (int32_t h = 0; h < 4; ++h) {
        EXPECT_GE(wide->layerCounts[h], 3) << h;   // harmonic 4 is index 3: window 0..15
    }
    // A quarter of harmonic 5 is 1.25, so its window starts above harmonic 1 and meets only
    // harmonics with one layer.
    EXPECT_EQ(wide->layerCounts[4], 1);
    EXPECT_EQ(wide->layerCounts[47], 1);           // window 11..191 reaches only harmonic 12
    // Added layers of a pitched body get frequencies of the harmonic.
    EXPECT_FLOAT_EQ(wide->harmonics[1]->frequencies[2 * 4 + 1], 2.0f * body->pitchTrack[1]);
}

TEST_F(NoteBodies, SilentLayersAndHarmonicsAreRemoved) {
    BodyPtr body = makeBody(5 * period);
    uint8_t counts[kMaxHarmonics] = {};
    counts[0] = 3;
    counts[1] = 1;
    counts[2] = 1;
    ASSERT_TRUE(body->resize(-1, 3, counts, 0.0f, -1));
    fillPattern(*body);
    // With 5 frames per layer, elements 5 to 9 are layer 1. Layers 0 and 2 around it keep their
    // sound, so the removal has to close a gap.
    std::fill(body->harmonics[0]->amplitudes + 5, body->harmonics[0]->amplitudes + 10, 0);  // layer 1
    std::fill(body->harmonics[2]->amplitudes, body->harmonics[2]->amplitudes + 5, 0);
    // Saved before the removal, because layer 2 then takes the place of layer 1 and its first
    // frequency moves from index 10 to index 5.
    const float layerTwoFrequency = body->harmonics[0]->frequencies[2 * 5];
    ASSERT_TRUE(body->removeSilentLayers());
    // The third harmonic lost its only layer's sound and is dropped as a whole.
    EXPECT_EQ(body->harmonicCount, 2);
    EXPECT_EQ(body->layerCounts[0], 2);
    EXPECT_EQ(body->harmonics[0]->frequencies[5], layerTwoFrequency);   // kept in order

    BodyPtr silent = makeBody(5 * period, 440.0f, 0);
    ASSERT_TRUE(silent->removeSilentLayers());
    // When nothing sounds, even the first harmonic goes. A harmonic count of zero is therefore a
    // valid state that callers must expect.
    EXPECT_EQ(silent->harmonicCount, 0);
}

TEST_F(NoteBodies, RemovingFramesMovesTheStartOrTheEnd) {
    struct Case {
        const char* name;
        int32_t start;
        int32_t count;
        int32_t first;
        int32_t end;
        std::vector<uint16_t> amplitudes;   // harmonic 1, layer 0 afterwards
    };
    // Removing from the first frame on moves firstFrame and leaves the end; any other removal
    // moves the end. The last case asks for 9 frames from frame 4, but only frames 4 and 5 exist,
    // so the count is cut to 2.
    const Case kCases[] = {
        {"at the first frame", 0, 2, 2, 6, {3, 4, 5, 6}},
        {"inside", 2, 2, 0, 4, {1, 2, 5, 6}},
        {"beyond the end", 4, 9, 0, 4, {1, 2, 3, 4}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BodyPtr body = makeBody(6 * period);
        uint8_t counts[kMaxHarmonics] = {2, 1};
        ASSERT_TRUE(body->resize(-1, 2, counts, 0.0f, -1));
        fillPattern(*body);
        body->removeFrames(c.start, c.count);
        EXPECT_EQ(body->firstFrame, c.first);
        EXPECT_EQ(body->endFrame, c.end);
        const int32_t n = body->frameCount();
        std::vector<uint16_t> row(body->harmonics[0]->amplitudes, body->harmonics[0]->amplitudes + n);
        EXPECT_EQ(row, c.amplitudes);
        // The second layer moved with its stride.
        EXPECT_EQ(body->harmonics[0]->amplitudes[n], c.amplitudes[0] + 100);
        EXPECT_EQ(body->harmonics[1]->amplitudes[0], c.amplitudes[0] + 1000);
        // Amplitudes start at 1 and pitches at 100 for frame 0, so they differ by 99. When old
        // frame 2 comes first, its amplitude 3 goes with pitch 102.
        EXPECT_EQ(body->pitchTrack[0], 99.0f + c.amplitudes[0]);
    }
}

TEST_F(NoteBodies, RestridingInPlaceKeepsEveryLayer) {
    BodyPtr body = makeBody(10 * period);
    uint8_t counts[kMaxHarmonics] = {1, 2, 1};
    ASSERT_TRUE(body->resize(-1, 3, counts, 0.0f, -1));
    fillPattern(*body);
    body->restrideFrames(6);
    // The end is set after the restride, so during the call the body still has the old frame count
    // that describes the present layout. The same order holds for the way back to 10.
    body->endFrame = 6;
    body->restrideFrames(10);   // back into the room the blocks have
    body->endFrame = 10;
    for (int32_t h = 0; h < 3; ++h) {
        for (int32_t k = 0; k < counts[h]; ++k) {
            for (int32_t i = 0; i < 10; ++i) {
                // Frames 6 to 9 were given up by the first restride. They must come back as zeros,
                // not as old values or as parts of a neighbouring layer.
                const uint16_t expected = i < 6 ? static_cast<uint16_t>(1000 * h + 100 * k + i + 1) : 0;
                EXPECT_EQ(body->harmonics[h]->amplitudes[k * 10 + i], expected)
                    << h << " " << k << " " << i;
            }
        }
    }
}

TEST_F(NoteBodies, HarmonicsAllocatedOneByOneAreFreedByTheirOwner) {
    BodyPtr body = makeBody(4 * period);
    const auto separateHarmonic = [] {
        // Each array is its own heap block from calloc, unlike the harmonics of a new body, which
        // are slices of shared blocks. Four elements match the four frames of the body.
        auto* arrays = static_cast<HarmonicArrays*>(std::calloc(1, sizeof(HarmonicArrays)));
        arrays->amplitudes = static_cast<uint16_t*>(std::calloc(4, sizeof(uint16_t)));
        arrays->phasePairs = static_cast<uint32_t*>(std::calloc(4, sizeof(uint32_t)));
        arrays->frequencies = static_cast<float*>(std::calloc(4, sizeof(float)));
        arrays->pannings = static_cast<int16_t*>(std::calloc(4, sizeof(int16_t)));
        // A number that index 5 or 6 would not have, so this harmonic can be recognised after it
        // has moved.
        arrays->harmonicNumber = 9;
        return arrays;
    };
    // The slice is kept so that it can go back into its slot, since the test replaces the only
    // pointer to it there.
    HarmonicArrays* slice = body->harmonics[5];
    body->harmonics[5] = separateHarmonic();
    // Arrays with their own allocation are freed and the slot is cleared. The same call on a slice
    // below must do nothing, because freeing an address inside a shared block would corrupt the
    // heap.
    body->freeHarmonicArrays(5);
    EXPECT_EQ(body->harmonics[5], nullptr);
    body->harmonics[5] = slice;
    body->freeHarmonicArrays(5);             // a slice of the blocks stays
    EXPECT_EQ(body->harmonics[5], slice);

    body->layerCounts[6] = 1;
    body->harmonics[6] = separateHarmonic();
    HarmonicArrays* seventh = body->harmonics[7];
    // Slot 5 holds a slice and slot 6 the separate harmonic, so a body with both kinds of
    // ownership is moved down by one. The last slot is cleared, or two slots would point to the
    // same harmonic.
    body->removeHarmonicSlot(5);
    EXPECT_EQ(body->harmonicCount, 47);
    EXPECT_EQ(body->harmonics[5]->harmonicNumber, 9);   // the pointers after 5 moved down
    EXPECT_EQ(body->harmonics[6], seventh);
    EXPECT_EQ(body->harmonics[47], nullptr);
    // Releasing the body frees the harmonic allocated on its own as well.
    releaseHarmonicStorage(body.get());
    EXPECT_EQ(body->harmonics[5], nullptr);
}

TEST_F(NoteBodies, ReleasingABodyReleasesItsPreEffectCopy) {
    // Static, because the hook is a plain function pointer and its lambda cannot capture a local.
    // The reset below matters when the test runs more than once in a process.
    static int freedLists = 0;
    freedLists = 0;
    gDocumentEditingHooks.freeEffectInstanceList = [](EffectInstance** list, void**, uint16_t* count,
                                                      uint16_t*) {
        std::free(*list);
        *list = nullptr;
        *count = 0;
        ++freedLists;
    };
    BodyPtr body = makeBody(3 * period);
    NoteBody* copy = nullptr;
    ASSERT_TRUE(duplicateNoteBody(body.get(), &copy, false, false, false, 0, nullptr, true, -1.0f,
                                  -1.0f, false));
    // The body owns the copy from here on. Putting it into a BodyPtr as well would free it twice.
    body->preEffectCopy = copy;
    // The blocks are never read as effect instances; they only need to be something the hook can
    // pass to free.
    body->effects = static_cast<EffectInstance*>(std::malloc(8));
    body->effectCount = 1;
    copy->effects = static_cast<EffectInstance*>(std::malloc(8));
    copy->effectCount = 1;
    releaseNoteBodyData(body.get());
    EXPECT_EQ(body->preEffectCopy, nullptr);
    // One call for the body's own list and one for the list of the copy.
    EXPECT_EQ(freedLists, 2);
    EXPECT_EQ(body->amplitudeStore, nullptr);
    // The BodyPtr still deletes this body at the end of the test, so the release has to leave null
    // pointers rather than addresses of freed memory.
    EXPECT_EQ(body->harmonics[0], nullptr);
}

TEST_F(NoteBodies, FailedAllocationsKeepTheOldData) {
    struct Case {
        const char* name;
        bool (*operation)(NoteBody& body);
    };
    // Each entry reduces its operation to one success flag; for addHarmonicLayer that means
    // comparing with 255. The lambdas capture nothing, so they convert to the function pointer in
    // Case.
    const Case kCases[] = {
        {"resize", [](NoteBody& b) { return b.resize(16, 20, nullptr, 0.01f, -1); }},
        {"allocateArrays", [](NoteBody& b) { return b.allocateArrays(16, 0, nullptr); }},
        {"allocateHarmonics", [](NoteBody& b) { return b.allocateHarmonics(48, 16, 16); }},
        {"addHarmonicLayer", [](NoteBody& b) { return b.addHarmonicLayer(3, 0.01f) != 255; }},
        {"duplicate", [](NoteBody& b) {
             NoteBody* copy = nullptr;
             const bool ok = duplicateNoteBody(&b, &copy, true, true, false, 0, nullptr, false,
                                               -1.0f, -1.0f, false);
             EXPECT_EQ(copy, nullptr);
             return ok;
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Every allocation of the operation fails in turn.
        for (int32_t allowed = 0; allowed < 8; ++allowed) {
            BodyPtr body = makeBody(8 * period);
            fillPattern(*body);
            const uint16_t* amplitudes = body->amplitudeStore;
            // The limit is set after the body is built and lifted before the checks, so only the
            // allocations of the operation itself count against it.
            failDocumentAllocationsAfter(allowed);
            const bool ok = c.operation(*body);
            failDocumentAllocationsAfter(-1);
            if (ok) {
                break;   // fewer allocations than allowed: nothing failed
            }
            // Comparing the address, not just the contents, shows that the old block is still in
            // place and was not replaced before a later allocation failed.
            ASSERT_EQ(body->amplitudeStore, amplitudes) << allowed;
            EXPECT_EQ(body->frameCount(), 8);
            EXPECT_EQ(body->harmonicCount, 48);
            EXPECT_EQ(body->layerCounts[3], 1);
            // Pattern value of harmonic index 2, frame 5: 2000 + 5 + 1.
            EXPECT_EQ(body->harmonics[2]->amplitudes[5], 2006);
            EXPECT_EQ(body->pitchTrack[7], 107.0f);
        }
    }
}

TEST_F(NoteBodies, FrequencyEditsMoveTheHarmonics) {
    BodyPtr body = makeBody(4 * period, 100.0f);
    // With true the harmonics follow the fundamental. Going from 100 to 200 Hz doubles the third
    // harmonic from 300 to 600 in this frame, while frame 0 keeps 300.
    setBodyFrequencyAtFrame(body.get(), 1, 200.0f, true);
    EXPECT_EQ(body->pitchTrack[1], 200.0f);
    EXPECT_FLOAT_EQ(body->harmonics[2]->frequencies[1], 600.0f);   // scaled by 2
    EXPECT_FLOAT_EQ(body->harmonics[2]->frequencies[0], 300.0f);
    setBodyFrequencyAtFrame(body.get(), 9, 50.0f, true);             // outside: ignored
    EXPECT_EQ(body->pitchTrack[3], 100.0f);
    EXPECT_TRUE(scaleBodyFrequencyAtFrame(body.get(), 2, 1000.0f));
    EXPECT_EQ(body->pitchTrack[2], gPitchAxisHighFrequency);        // kept inside the axis
    body->pitchTrack[3] = 0.0f;
    // A pitch of zero cannot be scaled, so a factor of 2 reports failure. A factor of 1 asks for
    // no change and succeeds even here.
    EXPECT_FALSE(scaleBodyFrequencyAtFrame(body.get(), 3, 2.0f));
    EXPECT_TRUE(scaleBodyFrequencyAtFrame(body.get(), 3, 1.0f));

    body->inharmonicity = 0.001f;
    // The stretch grows with the square of the harmonic number less one: for the fourth, 4 * 4 - 1
    // = 15, so 400 Hz becomes 400 * 1.015 = 406 Hz. The first harmonic has a term of zero and
    // stays at the fundamental.
    EXPECT_FLOAT_EQ(harmonicFrequency(body.get(), 3, 0, -1), 4.0f * 100.0f * (15.0f * 0.001f + 1.0f));
}

TEST_F(NoteBodies, DecibelFactors) {
    struct Case {
        float db;
        float factor;
    };
    // The factor is 10 to the power db / 20, so 20 dB gives 10 and 3 dB about 1.41. At -200 dB the
    // formula would give a tiny positive number, but the result must be exactly zero; -35 dB still
    // follows the formula.
    const Case kCases[] = {{0.0f, 1.0f},          {-200.0f, 0.0f},         {-30.0f, 0.031622777f},
                           {20.0f, 10.0f},        {-5.0f, 0.56234133f},    {3.0f, 1.4125376f},
                           {-35.0f, 0.017782794f}};
    for (const Case& c : kCases) {
        EXPECT_FLOAT_EQ(dbToFactor(c.db), c.factor) << c.db;
    }
}

}  // namespace
