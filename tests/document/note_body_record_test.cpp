// The note-body record: its current layout, the three codes, the older
// layouts a reader converts, and the checks that keep a hostile record from
// reaching past any array.
#include <cmath>
#include <memory>

#include "document/effect_instances.h"
#include "document/note_body.h"
#include "document/record_families.h"
#include "document_file_fixture.h"

namespace {

// Writes note bodies to a file and reads them back, and feeds the reader hand-made records of
// older versions, coded curves and broken counts. The pattern body gives arrays values that differ
// by harmonic, layer and frame, so a mixed-up index shows in the comparison. The fixture's read
// returns no body when the record is refused and can report the bytes left over, which must be 0
// for a record that was understood to its end. BodyPtr releases each body through deleteNoteBody,
// since a body owns arrays beyond its own block.
struct BodyDeleter {
    void operator()(NoteBody* body) const { deleteNoteBody(body); }
};
using BodyPtr = std::unique_ptr<NoteBody, BodyDeleter>;

// Comes from calloc so that counts are 0 and array pointers null before allocateArrays or the
// reader fills them.
BodyPtr zeroedBody() { return BodyPtr(static_cast<NoteBody*>(std::calloc(1, sizeof(NoteBody)))); }

// A body of n frames and the given layer counts, every array filled with a pattern.
BodyPtr patternBody(int32_t n, std::vector<uint8_t> layers, bool single = false) {
    BodyPtr body = zeroedBody();
    body->endFrame = n;
    // Has to be set before valueCount is asked below: with this flag the pitch, formant and
    // frequency tracks hold one value instead of one per frame.
    body->flags = single ? kBodyFlagSingleValue : 0;
    body->framePeriod = 0.0116f;
    body->analysisClass = 12;
    body->eventId = -5;
    body->setId = 33;
    body->inharmonicity = 0.0003f;
    // Harmonics beyond the given ones keep a layer count of 0; layers must not hold more than
    // kMaxHarmonics entries.
    uint8_t counts[kMaxHarmonics] = {};
    std::copy(layers.begin(), layers.end(), counts);
    EXPECT_TRUE(body->allocateArrays(n, static_cast<int32_t>(layers.size()), counts));
    body->harmonicCount = static_cast<uint8_t>(layers.size());
    const int32_t v = body->valueCount();
    for (int32_t i = 0; i < v; ++i) {
        body->pitchTrack[i] = 200.0f + static_cast<float>(i);
        body->formantTrack[i] = 900.0f - static_cast<float>(i);
    }
    for (int32_t h = 0; h < body->harmonicCount; ++h) {
        HarmonicArrays& a = *body->harmonics[h];
        // Starts at 2 instead of 1, so a number read from the record can be told from the default
        // h + 1.
        a.harmonicNumber = static_cast<uint8_t>(h + 2);
        for (int32_t k = 0; k < body->layerCounts[h]; ++k) {
            for (int32_t i = 0; i < n; ++i) {
                // Layers lie one after the other, each n frames long. Harmonic 1, layer 2, frame 3
                // holds 100 + 20 + 3 + 1 = 124; the 1 added keeps each amplitude from being 0.
                a.amplitudes[k * n + i] = static_cast<uint16_t>(100 * h + 10 * k + i + 1);
                // The frame goes into the upper 16 bits and harmonic and layer into the lower
                // ones, so swapped halves would show.
                a.phasePairs[k * n + i] = static_cast<uint32_t>(65536 * i + 7 * h + k);
                // The integer division keeps each value for three frames, and harmonics above 0
                // begin with negative pannings.
                a.pannings[k * n + i] = static_cast<int16_t>(i / 3 - h);
            }
            for (int32_t i = 0; i < v; ++i) {
                // Frequencies step by the value count from layer to layer, not by the frame count;
                // the two differ in a single-value body.
                a.frequencies[k * v + i] = static_cast<float>(h * 1000 + k * 100 + i);
            }
        }
    }
    return body;
}

void expectSameBody(const NoteBody& a, const NoteBody& b) {
    // The counts are asserted because they bound the loops below; comparing on after a mismatch
    // could read past an array.
    ASSERT_EQ(b.firstFrame, a.firstFrame);
    ASSERT_EQ(b.endFrame, a.endFrame);
    ASSERT_EQ(b.harmonicCount, a.harmonicCount);
    EXPECT_EQ(b.flags, a.flags);
    EXPECT_EQ(b.framePeriod, a.framePeriod);
    EXPECT_EQ(b.analysisClass, a.analysisClass);
    EXPECT_EQ(b.eventId, a.eventId);
    EXPECT_EQ(b.setId, a.setId);
    EXPECT_EQ(b.inharmonicity, a.inharmonicity);
    const int32_t n = a.frameCount();
    const int32_t v = a.valueCount();
    for (int32_t i = 0; i < v; ++i) {
        EXPECT_EQ(b.pitchTrack[i], a.pitchTrack[i]);
        EXPECT_EQ(b.formantTrack[i], a.formantTrack[i]);
    }
    for (int32_t h = 0; h < a.harmonicCount; ++h) {
        SCOPED_TRACE(h);
        ASSERT_EQ(b.layerCounts[h], a.layerCounts[h]);
        const HarmonicArrays& x = *a.harmonics[h];
        const HarmonicArrays& y = *b.harmonics[h];
        // A body without frames does not store its harmonic numbers, so the reader numbers them
        // from 1.
        EXPECT_EQ(y.harmonicNumber, n > 0 ? x.harmonicNumber : h + 1);
        for (int32_t k = 0; k < a.layerCounts[h]; ++k) {
            for (int32_t i = 0; i < n; ++i) {
                EXPECT_EQ(y.amplitudes[k * n + i], x.amplitudes[k * n + i]);
                EXPECT_EQ(y.phasePairs[k * n + i], x.phasePairs[k * n + i]);
                EXPECT_EQ(y.pannings[k * n + i], x.pannings[k * n + i]);
            }
            for (int32_t i = 0; i < v; ++i) {
                EXPECT_EQ(y.frequencies[k * v + i], x.frequencies[k * v + i]);
            }
        }
    }
}

class NoteBodyRecord : public DocumentFileTest {
protected:
    std::vector<uint8_t> write(const NoteBody* body, uint32_t flags = kDocumentFormatFlags,
                               bool withId = false) {
        {
            // The inner block ends the output's life before the file is read back.
            FileOutput out(path("body.bin"));
            writeNoteRecord(out.file(), body, flags, withId);
        }
        return bytesOf("body.bin");
    }
    // Reads bytes as a record of the version; the body or nullptr when refused.
    BodyPtr read(const std::vector<uint8_t>& bytes, int32_t version,
                 uint32_t flags = kDocumentFormatFlags, bool withId = false, uint64_t* left = nullptr) {
        writeBytesTo("read.bin", bytes);
        FileInput in(path("read.bin"));
        BodyPtr body = zeroedBody();
        if (!readNoteRecord(in.input(), body.get(), version, flags, withId)) {
            return nullptr;
        }
        // Set only for an accepted record; callers start with 1 so that a 0 must have come from
        // here.
        if (left != nullptr) {
            *left = in.input().bytesLeft;
        }
        return body;
    }
    // The panning bytes of a one-harmonic, one-layer body with the given pannings.
    std::vector<uint8_t> panningBytes(const std::vector<int16_t>& pannings) {
        BodyPtr body = patternBody(static_cast<int32_t>(pannings.size()), {1});
        std::copy(pannings.begin(), pannings.end(), body->harmonics[0]->pannings);
        const std::vector<uint8_t> all = write(body.get());
        // Fixed part: 4+4+4+1+1+2+4+1 + n*4 pitch + n*4 formant + 1+4+4+1 = 31 + 8n;
        // harmonic: 4 + 1 + 2n amplitudes + 1 + 4n phases + 1 panning form.
        const size_t n = pannings.size();
        // For four frames this is 31 + 32 + 4 + 1 + 8 + 1 + 16 + 1 = 94. It holds only for one
        // harmonic with one layer, written with the plain document flags.
        const size_t start = 31 + 8 * n + 4 + 1 + 2 * n + 1 + 4 * n + 1;
        // Behind the pannings come a form byte and one 4-byte frequency per frame, then two 4-byte
        // fields.
        const size_t end = all.size() - (1 + 4 * n) - 8;   // frequencies, inharmonicity, set id
        return std::vector<uint8_t>(all.begin() + static_cast<long>(start), all.begin() + static_cast<long>(end));
    }
};

TEST_F(NoteBodyRecord, AbsentBodyIsTheMarkerZeroAlone) {
    // Where a present body starts with the marker 672, an absent one has four zero bytes and
    // nothing more.
    EXPECT_EQ(write(nullptr), (std::vector<uint8_t>{0, 0, 0, 0}));
    uint64_t left = 1;
    BodyPtr body = read({0, 0, 0, 0}, 117, kDocumentFormatFlags, false, &left);
    ASSERT_NE(body, nullptr);
    // A first frame of -1 tells the caller that the record was valid but held no body.
    EXPECT_EQ(body->firstFrame, -1);
    EXPECT_EQ(left, 0u);
}

TEST_F(NoteBodyRecord, BodiesRoundTripUnderBothFormatWords) {
    struct Case {
        const char* name;
        int32_t frames;
        std::vector<uint8_t> layers;
        bool single;
        uint32_t flags;
    };
    const Case cases[] = {
        {"document flags", 7, {1, 3, 2}, false, kDocumentFormatFlags},
        {"timbre file flags", 7, {1, 3, 2}, false, kTimbreFileFormatFlags},
        {"single value", 5, {2, 1}, true, kDocumentFormatFlags},
        {"no frames", 0, {1, 1, 1}, false, kDocumentFormatFlags},
        {"with body id", 3, {1}, false, kDocumentFormatFlags},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BodyPtr body = patternBody(c.frames, c.layers, c.single);
        // Each case carries an id, but only the one written and read with withId may bring it
        // back; the others must end with 0.
        body->bodyId = 4242;
        const bool withId = std::string(c.name) == "with body id";
        const std::vector<uint8_t> bytes = write(body.get(), c.flags, withId);
        uint64_t left = 1;
        BodyPtr back = read(bytes, 117, c.flags, withId, &left);
        ASSERT_NE(back, nullptr);
        // Nothing left over proves that reader and writer agree on the length and not just on the
        // values.
        EXPECT_EQ(left, 0u);
        expectSameBody(*body, *back);
        EXPECT_EQ(back->bodyId, withId ? 4242 : 0);
    }
}

TEST_F(NoteBodyRecord, TheTimbreFileWordAddsAZeroByteAheadOfEachHarmonicNumber) {
    BodyPtr body = patternBody(4, {1, 1, 2});
    const std::vector<uint8_t> document = write(body.get(), kDocumentFormatFlags);
    const std::vector<uint8_t> timbre = write(body.get(), kTimbreFileFormatFlags);
    // One byte more for each of the three harmonics, however many layers they have.
    EXPECT_EQ(timbre.size(), document.size() + 3);
    // After the fixed part (31 + 8 x 4 bytes), each harmonic starts with its frame count.
    const size_t first = 33 + 8 * 4;   // three layer counts
    EXPECT_EQ(document[first], 4);
    EXPECT_EQ(document[first + 4], 2);   // harmonic number right after the count
    EXPECT_EQ(timbre[first + 4], 0);     // the zero byte
    EXPECT_EQ(timbre[first + 5], 2);
}

TEST_F(NoteBodyRecord, ZeroFrameBodyWritesEachHarmonicAsItsFrameCountAlone) {
    BodyPtr body = patternBody(0, {1, 1});
    const std::vector<uint8_t> bytes = write(body.get());
    ZelBytes z;
    z.u32(672).i32(0).i32(0).u8(2).u8(1).u8(1).u16(0).f32(0.0116f).u8(1);
    // The two 32-bit zeros are the harmonics: a frame count of 0 each, with no number or array
    // after it.
    z.u8(0).i32(12).i32(-5).u8(0).u32(0).u32(0).f32(0.0003f).i32(33);
    EXPECT_EQ(bytes, z.bytes);
}

TEST_F(NoteBodyRecord, SingleValueBodyWritesOneValuePerTrack) {
    BodyPtr body = patternBody(3, {1}, true);
    ZelBytes z;
    z.u32(672).i32(0).i32(3).u8(1).u8(1).u16(kBodyFlagSingleValue).f32(0.0116f);
    // Form byte 2 announces a single value, so the pitch 200 and the formant 900 appear once
    // although the body has three frames.
    z.u8(2).f32(200.0f).f32(900.0f).u8(0).i32(12).i32(-5).u8(0);
    // Amplitudes, phases and pannings stay per frame in a single-value body.
    z.u32(3).u8(2).u16(1).u16(2).u16(3);          // frames, harmonic number, amplitudes
    z.u8(1).u32(0).u32(65536).u32(131072);         // phase pairs
    z.u8(1).u16(0).u16(0).u16(0);                  // pannings: a run of two stays plain
    z.u8(2).f32(0.0f);                             // one frequency
    z.f32(0.0003f).i32(33);
    EXPECT_EQ(write(body.get()), z.bytes);
}

TEST_F(NoteBodyRecord, PanningRunsStartAtThreeEqualFrames) {
    struct Case {
        const char* name;
        std::vector<int16_t> pannings;
        std::vector<uint8_t> bytes;
    };
    const auto words = [](std::initializer_list<int32_t> values) {
        ZelBytes z;
        for (int32_t value : values) {
            // Values from 0x10000 up cannot be panning words, so the helper uses that range for
            // run lengths, written as one byte.
            if (value >= 0x10000) {
                z.u8(static_cast<uint32_t>(value - 0x10000));   // a run length
            } else {
                z.u16(static_cast<uint32_t>(value));
            }
        }
        return z.bytes;
    };
    constexpr int32_t kRun = 0x10000;
    // The first frame is written plainly, and a run counts the repeats after it: 0x8000, then the
    // length. 300 equal frames become 1 + 254 + 45. As 0x8000 marks a run, a panning of -32768
    // cannot be written and turns into 0.
    const Case cases[] = {
        {"run of three after the first", {5, 5, 5, 5}, words({5, 0x8000, kRun + 3})},
        {"two equal frames stay plain", {5, 5, 5}, words({5, 5, 5})},
        {"unset values are 0", {-32768, -32768, -32768, -32768, -32768}, words({0, 0x8000, kRun + 4})},
        {"runs end at 254", std::vector<int16_t>(300, 7), words({7, 0x8000, kRun + 254, 0x8000, kRun + 45})},
        {"changes", {1, 2, 2, 3}, words({1, 2, 2, 3})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(panningBytes(c.pannings), c.bytes);
        BodyPtr body = patternBody(static_cast<int32_t>(c.pannings.size()), {1});
        std::copy(c.pannings.begin(), c.pannings.end(), body->harmonics[0]->pannings);
        BodyPtr back = read(write(body.get()), 117);
        ASSERT_NE(back, nullptr);
        for (size_t i = 0; i < c.pannings.size(); ++i) {
            EXPECT_EQ(back->harmonics[0]->pannings[i], c.pannings[i] == -32768 ? 0 : c.pannings[i]);
        }
    }
}

TEST_F(NoteBodyRecord, PitchCurveCodeDecodesKnownBytesAndStaysWithinHalfAStep) {
    // Raw 1000 Hz; +3 steps; run of 3 at R; a pair (+1, -2); raw 2000 Hz; -5 steps.
    ZelBytes z;
    // The first value is raw without a lead byte, while later raw values follow 0x80. 0x42 is a
    // run of 2 + 1 frames at the reference, and 0x25 is 0x20 for minus with 5 steps.
    z.f32(1000.0f).u8(3).u8(0x42).u8(0xC0 + 0 + 8 * 2 + 0x20).u8(0x80).f32(2000.0f).u8(0x25);
    writeBytesTo("curve.bin", z.bytes);
    FileInput in(path("curve.bin"));
    float values[9] = {};
    ASSERT_TRUE(readPitchCurve(in.input(), values, 9, kFormatCodedPitch, false));
    const double step = 0.12 / 1024.0;
    // Steps count from the last raw value, not from the frame before: after +3 the run returns to
    // 1000 exactly. Upward steps multiply by 1 + k * step, downward ones divide by it; +3 gives
    // 1000.35.
    const double expected[9] = {1000.0, 1000.0 * (1 + 3 * step), 1000.0, 1000.0, 1000.0,
                                1000.0 * (1 + step), 1000.0 / (1 + 2 * step), 2000.0,
                                2000.0 / (1 + 5 * step)};
    for (int32_t i = 0; i < 9; ++i) {
        EXPECT_NEAR(values[i], expected[i], 1e-3) << i;
    }
    EXPECT_EQ(in.input().bytesLeft, 0u);

    // The writer's code reads back within half a step of every value and
    // holds a vibrato around one reference in about a byte per value.
    std::vector<float> curve;
    for (int32_t i = 0; i < 400; ++i) {
        // The swing of 0.0008 is about 6.8 steps either way, small enough for short codes. The
        // zeros at 50, 147, 244 and 341 break the curve with jumps that no small step can reach.
        curve.push_back(i % 97 == 50 ? 0.0f : 440.0f * (1.0f + 0.0008f * std::sin(i * 0.3f)));
    }
    {
        FileOutput out(path("coded.bin"));
        writePitchCurve(out.file(), curve.data(), static_cast<int32_t>(curve.size()), kFormatCodedPitch);
    }
    // Fewer than 800 bytes for 400 values, where raw floats would take 1600.
    EXPECT_LT(bytesOf("coded.bin").size(), curve.size() * 2);
    FileInput coded(path("coded.bin"));
    std::vector<float> back(curve.size());
    ASSERT_TRUE(readPitchCurve(coded.input(), back.data(), static_cast<int32_t>(back.size()),
                               kFormatCodedPitch, false));
    EXPECT_EQ(coded.input().bytesLeft, 0u);
    for (size_t i = 0; i < curve.size(); ++i) {
        // The hundredth above half a step and the fixed 1e-4 allow for float rounding; at the
        // zeros the fixed part is all that remains.
        EXPECT_NEAR(back[i], curve[i], curve[i] * 0.51 * step + 1e-4) << i;
    }
}

TEST_F(NoteBodyRecord, AmplitudeCodeDecodesKnownBytesAndStaysWithinItsUnit) {
    // Peak 510: absolute 100 (= 200), +3 units, run of 2, absolute 255, pair (-1, +2).
    ZelBytes z;
    // One unit is 510 / 255 = 2, so the byte 100 means 200 and 3 means 200 + 6. 0x80 announces a
    // new absolute value, 255 units = 510, from which the pair counts: 508 and 514.
    z.u16(510).u8(100).u8(3).u8(0x41).u8(0x80).u8(255).u8(0xC0 + 4 + 8 * 2);
    const std::vector<uint8_t> code = z.bytes;
    ZelBytes body;
    body.u32(672).i32(0).i32(8).u8(1).u8(1).u16(0).f32(0.01f).u8(1).zeros(8 * 4).zeros(8 * 4);
    // Seven frames are stored for a body of eight.
    body.u8(0).i32(0).i32(0).u8(0).u32(7).u8(1).raw(code).u8(0).u8(0).u8(0).f32(0).i32(-1);
    const uint32_t flags = kDocumentFormatFlags | kFormatCodedAmplitudes;
    BodyPtr read1 = read(body.bytes, 117, flags);
    ASSERT_NE(read1, nullptr);
    const uint16_t* a = read1->harmonics[0]->amplitudes;
    // The run returns to the reference 200, not to 206, and the eighth frame, which the record
    // does not hold, stays 0.
    EXPECT_EQ(std::vector<uint16_t>(a, a + 8), (std::vector<uint16_t>{200, 206, 200, 200, 510, 508, 514, 0}));

    // The writer's code reads back within one unit of the peak / 255 per frame.
    BodyPtr body2 = patternBody(300, {2});
    for (int32_t i = 0; i < 600; ++i) {
        // The index runs through both layers of 300 frames; the values swing between about 5000
        // and 35000.
        body2->harmonics[0]->amplitudes[i] = static_cast<uint16_t>(20000 + 15000 * std::sin(i * 0.03));
    }
    // A lone zero among values above 20000 forces the writer to leave its reference and find it
    // again.
    body2->harmonics[0]->amplitudes[10] = 0;
    BodyPtr back = read(write(body2.get(), flags), 117, flags);
    ASSERT_NE(back, nullptr);
    for (int32_t i = 0; i < 600; ++i) {
        // In integers this allows 70000 / 255 + 1 = 275, where one unit of a peak near 35000 is
        // about 137.
        EXPECT_NEAR(back->harmonics[0]->amplitudes[i], body2->harmonics[0]->amplitudes[i], 2 * 35000 / 255 + 1) << i;
    }
}

TEST_F(NoteBodyRecord, Version100CarriesCandidatesAndEffectsInsideAndVersion101DoesNot) {
    FixtureBody b;
    b.layerType = 12;
    ZelBytes z100;
    zel_fixture::writeBody(z100, b, 100, kDocumentFormatFlags);
    uint64_t left = 1;
    BodyPtr body100 = read(z100.bytes, 100, kDocumentFormatFlags, false, &left);
    ASSERT_NE(body100, nullptr);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(body100->layerTypeSlots[0].type, 12);
    EXPECT_EQ(body100->layerTypeSlots[0].value, 5);
    ZelBytes z101;
    zel_fixture::writeBody(z101, b, 101, kDocumentFormatFlags);
    // Version 100 holds eight candidates of 8 bytes (type, two single bytes, a float) and one byte
    // for the effects, 65 bytes more than version 101.
    EXPECT_EQ(z100.size(), z101.size() + 8 * 8 + 1);
    BodyPtr body101 = read(z101.bytes, 101, kDocumentFormatFlags, false, &left);
    ASSERT_NE(body101, nullptr);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(body101->layerTypeSlots[0].type, 0);   // left to the caller's timbre field
    EXPECT_EQ(body101->harmonics[1]->amplitudes[3], zel_fixture::amplitudeOf(b, 1, 3));
}

TEST_F(NoteBodyRecord, OldFlagBitsBecomeEffectsBelowVersion95) {
    FixtureBody b;
    b.flags = 0x0182;   // reverb bits 0x80 and 0x02 (a = 3), harmony r = 1
    ZelBytes z;
    zel_fixture::writeBody(z, b, 94, kDocumentFormatFlags);
    BodyPtr body = read(z.bytes, 94);
    ASSERT_NE(body, nullptr);
    // Two groups of flag bits are set, and each becomes one effect.
    ASSERT_EQ(body->effectCount, 2);
    EXPECT_EQ(body->effects[0].key.type, 8);
    EXPECT_FLOAT_EQ(body->effects[0].parameters[0].value, 0.12f);
    EXPECT_EQ(body->effects[0].parameters[1].value, 3.0f);
    EXPECT_EQ(body->effects[1].key.type, 0);
    EXPECT_EQ(body->effects[1].parameters[0].value, 3.0f);
    EXPECT_EQ(body->effects[1].parameters[1].value, -3.0f);
    EXPECT_EQ(body->effects[1].start, -1.0f);
    // The same flags in version 95 must not be converted; a record from then on would otherwise
    // gain effects it never had.
    ZelBytes z95;
    zel_fixture::writeBody(z95, b, 95, kDocumentFormatFlags);
    BodyPtr newer = read(z95.bytes, 95);
    ASSERT_NE(newer, nullptr);
    EXPECT_EQ(newer->effectCount, 0);
}

TEST_F(NoteBodyRecord, OlderLayoutsReadIntoTheCurrentForm) {
    struct Case {
        int32_t version;
    };
    const Case cases[] = {{40}, {52}, {53}, {55}, {57}, {58}, {60}, {61}, {62}, {65}, {66},
                          {73}, {75}, {76}, {86}, {87}, {100}, {101}, {107}, {108}, {117}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        FixtureBody b;
        b.frames = 6;
        b.harmonics = 3;
        b.panning = 512;
        b.inharmonicity = 0.001f;
        ZelBytes z;
        zel_fixture::writeBody(z, b, c.version, kDocumentFormatFlags);
        uint64_t left = 1;
        BodyPtr body = read(z.bytes, c.version, kDocumentFormatFlags, false, &left);
        ASSERT_NE(body, nullptr);
        // Each layout has to be consumed to the last byte; a field missed or read twice would show
        // here even if the values below happened to match.
        EXPECT_EQ(left, 0u);
        ASSERT_EQ(body->harmonicCount, 3);
        EXPECT_EQ(body->layerCounts[1], 1);
        EXPECT_EQ(body->frameCount(), 6);
        EXPECT_EQ(body->pitchTrack[5], 220.0f);
        EXPECT_EQ(body->formantTrack[2], 440.0f);
        EXPECT_EQ(body->harmonics[2]->harmonicNumber, 3);
        EXPECT_EQ(body->harmonics[2]->amplitudes[4], zel_fixture::amplitudeOf(b, 2, 4));
        EXPECT_EQ(body->harmonics[1]->pannings[3], 512);
        // Up to version 52 the expected frequency is worked out from pitch and inharmonicity: 2 *
        // 220 * (3 * 0.001 + 1) = 441.32. Later versions give 440.
        const float expected = c.version <= 52 ? 2.0f * 220.0f * (3.0f * 0.001f + 1.0f) : 440.0f;
        EXPECT_FLOAT_EQ(body->harmonics[1]->frequencies[5], expected);
        EXPECT_EQ(body->setId, -1);
    }
}

TEST_F(NoteBodyRecord, Version59LowersLayerCountsAndLaysTheBodyOutAgain) {
    // Common count 3; harmonic 0 keeps 2 layers ((1 & 7) + 1), harmonic 1 one.
    ZelBytes z;
    z.u32(672).i32(0).i32(2).u8(3).u8(2).u8(1).f32(100).f32(100).f32(50).f32(50).u8(0).u8(0);
    // Eight empty candidates, each with type 0xffff, take their place in the record as they did in
    // these versions.
    for (int32_t s = 0; s < 8; ++s) {
        z.u16(0xFFFF).u8(0).u8(0).f32(0);
    }
    z.u8(0).u16(0).i32(0).f32(0);
    for (int32_t h = 0; h < 2; ++h) {
        // The byte ahead of the frame count gives the harmonic's own layer count less one, which
        // replaces the common count of 3.
        z.u8(h == 0 ? 1 : 0).u32(2).u8(h + 1);
        const int32_t layers = h == 0 ? 2 : 1;
        for (int32_t k = 0; k < layers; ++k) {
            z.u16(10 * (h + 1) + k).u16(20 * (h + 1) + k);
        }
        // No phases, then the frequencies 7 and 8 once per harmonic, even though harmonic 0 has
        // two layers.
        z.u8(0).u8(1).f32(7).f32(8);
    }
    z.f32(0).u8(0);
    uint64_t left = 1;
    BodyPtr body = read(z.bytes, 59, kDocumentFormatFlags, false, &left);   // first layers' frequencies only
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(body->layerCounts[0], 2);
    EXPECT_EQ(body->layerCounts[1], 1);
    EXPECT_EQ(body->harmonics[0]->amplitudes[2 + 1], 21);   // layer 1, frame 1
    // Harmonic 1 holds 20 in frame 0 and 20 * 2 + 0 = 40 in frame 1, which fails if its arrays are
    // still spaced for the common count.
    EXPECT_EQ(body->harmonics[1]->amplitudes[1], 40);
    EXPECT_EQ(body->harmonics[1]->harmonicNumber, 2);
    EXPECT_EQ(body->harmonics[1]->frequencies[1], 8.0f);
}

TEST_F(NoteBodyRecord, Version56PhasesAreAnglesAndVersion61FlagsArriveLate) {
    // One harmonic, two frames, 16-bit angles 16384 and 0.
    ZelBytes z;
    z.u32(672).i32(0).i32(2).u8(1).u8(1).f32(100).f32(100).f32(1).f32(1).u8(0).u8(0);
    for (int32_t s = 0; s < 8; ++s) {
        z.u16(0xFFFF).u8(0).u8(0).f32(0);
    }
    z.u8(0).u16(0).i32(0).f32(0);
    z.u8(0).u32(2).u8(1).u16(5).u16(6).u8(1).u16(16384).u16(0).u8(1).f32(1).f32(1);
    z.f32(0).u8(0);
    BodyPtr body = read(z.bytes, 56);
    ASSERT_NE(body, nullptr);
    // 16384 is a quarter of a 16-bit turn: 16384 / 10430.21875 = 1.5708 radians, stored as 15708
    // ten-thousandths.
    const uint32_t q = static_cast<uint32_t>(std::fmod(16384 / 10430.21875, 6.283185307179586) * 10000 + 0.5001);
    // The one old angle fills both halves of the pair.
    EXPECT_EQ(body->harmonics[0]->phasePairs[0], q + q * 65536);
    EXPECT_EQ(body->harmonics[0]->phasePairs[1], 0u);

    // Version 61 stores the flags after the candidates: a single-value body
    // laid out per frame takes its single-value layout.
    ZelBytes s;
    s.u32(672).i32(0).i32(3).u8(1).u8(1).u8(2).f32(300).f32(5).f32(5).f32(5).u8(0).u8(0).u8(0);
    for (int32_t k = 0; k < 8; ++k) {
        s.u16(0xFFFF).u8(0).u8(0).f32(0);
    }
    // By the time this flag is read, three formant values have already been taken in, so the
    // reader must then reduce the tracks to one value each.
    s.u8(0).u16(kBodyFlagSingleValue).i32(0).f32(0);
    s.u32(3).u8(1).u16(1).u16(2).u16(3).u8(0).u8(2).f32(300.0f);
    s.f32(0).u8(0);
    BodyPtr single = read(s.bytes, 61);
    ASSERT_NE(single, nullptr);
    EXPECT_TRUE(single->isSingleValue());
    EXPECT_EQ(single->valueCount(), 1);
    EXPECT_EQ(single->pitchTrack[0], 300.0f);
    EXPECT_EQ(single->harmonics[0]->frequencies[0], 300.0f);
    // The amplitudes keep all three frames after the change of layout.
    EXPECT_EQ(single->harmonics[0]->amplitudes[2], 3);
}

TEST_F(NoteBodyRecord, HostileCountsAreRefusedBeforeAnythingIsAllocated) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Builds the start of a record with the given counts and no harmonic data, so the reader has
    // to refuse it from the counts or from the missing bytes.
    const auto head = [](int32_t first, int32_t end, uint32_t harmonics, uint32_t layers) {
        ZelBytes z;
        z.u32(672).i32(first).i32(end).u8(harmonics);
        for (uint32_t h = 0; h < harmonics; ++h) {
            z.u8(layers);
        }
        z.u16(0).f32(0.01f).u8(0).u8(0).i32(0).i32(0).u8(0);
        return z;
    };
    ZelBytes pastFrames;   // 3 stored frames of a 2-frame body
    pastFrames.u32(672).i32(0).i32(2).u8(1).u8(1).u16(0).f32(0.01f).u8(0).f32(1).f32(1);
    pastFrames.u8(0).i32(0).i32(0).u8(0).u32(3).u8(1).u16(1).u16(2).u16(3);
    // First frame 10 and end 4 make -6 frames. 50000000 frames * 48 harmonics * 254 layers are
    // about 6.1e11 values, more than 32 bits can count, so the size must be checked in a wider
    // type against the bytes that are there.
    const Case cases[] = {
        {"49 harmonics", head(0, 4, 49, 1).bytes},
        {"255 layers", head(0, 4, 1, 255).bytes},
        {"negative frame count", head(10, 4, 1, 1).bytes},
        {"frames far past the file", head(0, 50000000, 48, 254).bytes},
        {"stored frames past the body", pastFrames.bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.bytes, 117), nullptr);
    }
}

TEST_F(NoteBodyRecord, ARecordCutAtAnyByteIsRefused) {
    BodyPtr body = patternBody(6, {2, 1});
    // Coded amplitudes are used so that some cuts fall inside a code, where the length is not
    // known in advance.
    const std::vector<uint8_t> bytes = write(body.get(), kDocumentFormatFlags | kFormatCodedAmplitudes);
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::vector<uint8_t> shorter(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        EXPECT_EQ(read(shorter, 117, kDocumentFormatFlags | kFormatCodedAmplitudes), nullptr);
    }
    // The whole record is accepted, so the refusals above come from the cuts and not from the
    // content.
    EXPECT_NE(read(bytes, 117, kDocumentFormatFlags | kFormatCodedAmplitudes), nullptr);
}

}  // namespace
