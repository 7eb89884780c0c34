// The diagnostic aids around the timbre classifier: timbre colours of a
// frame, the layer colour of a body, the mel band edges, the feature vector
// comparisons and the typical note ranges.
#include <cmath>

#include "timbre_test_support.h"

using namespace timbre_test;

namespace {

// Calls the colour, mel band and feature functions directly and compares their results with values
// worked out by hand. The colour tests build bodies with toneNote, and only the frame colour needs
// a timbre taught first; the feature and note range tests use plain records and numbers. Colours
// are packed with red in the low byte, then green, then blue.
class TimbreMeasures : public TimbreFixture {
protected:
    void SetUp() override {
        TimbreFixture::SetUp();
        // The order matters: type 3 becomes layer 1 of the track, which the layer colour test
        // relies on.
        for (uint16_t type : {0, 3, 9}) {
            (void)addLayerOfType(type, false, track, -1, true);
        }
    }
};

TEST_F(TimbreMeasures, AFrameColourComesFromTheBestMatchingInstrument) {
    Tone taught;
    taught.levels = {9000, 7000, 5000, 4000};
    const uint32_t source = toneNote(taught);
    // The type set here decides whose colour a matching frame gets, so it must be in place before
    // teaching.
    body(source).layerTypeSlots[0].type = 3;
    TimbreStore store = newGlobalTimbreStore();
    ASSERT_GT(teachTimbre(&body(source), 5, 0.0f, &store, u"Song", track), 0);

    Tone same = taught;
    same.start = 2.0;
    const uint32_t alike = toneNote(same);
    const int32_t colour = timbreColourAtFrame(&body(alike), 10);
    EXPECT_NE(colour, 0);
    // A perfect match scales the "Piano" colour up, each byte kept within 255.
    EXPECT_EQ(colour & 0xFF, 0xFF);

    // A frame that matches nothing (a far pitch) is black, as is one whose
    // best match scores below 0.1.
    Tone far = taught;
    far.start = 4.0;
    far.hz = 1000.0;
    EXPECT_EQ(timbreColourAtFrame(&body(toneNote(far)), 10), 0);
    Tone unlike = taught;
    unlike.start = 6.0;
    unlike.levels = {9000};   // a plain sine against a rich timbre scores below 0.1
    EXPECT_EQ(timbreColourAtFrame(&body(toneNote(unlike)), 10), 0);
    // Outside the body, nothing.
    EXPECT_EQ(timbreColourAtFrame(&body(alike), body(alike).endFrame), 0);
}

TEST_F(TimbreMeasures, TheSpectrumColourShowsLowHarmonicsSpreadAndShape) {
    Tone tone;
    tone.levels = {8000, 4000, 2000, 1000};
    const uint32_t index = toneNote(tone);
    const int32_t colour = timbreSpectrumColour(&body(index), 10);
    const int32_t blue = (colour >> 16) & 0xFF;
    // Harmonics 2..4 carry 7,000 of 15,000.
    EXPECT_NEAR(blue, 7000.0 / 15000.0 * 255.0, 1.0);
    EXPECT_EQ(timbreSpectrumColour(&body(index), -1), 0xFFFFFF);   // before the first frame
    EXPECT_EQ(timbreSpectrumColour(nullptr, 0), 0xFFFFFF);
    // Done last because it makes the body unpitched for good. That case is black, unlike the white
    // of a missing body or frame.
    ASSERT_TRUE(body(index).resize(-1, 255, nullptr, 0.0f, 1));
    EXPECT_EQ(timbreSpectrumColour(&body(index), 10), 0);           // unpitched
}

TEST_F(TimbreMeasures, ABodyShowsItsLayerColour) {
    const uint32_t index = toneNote({});
    body(index).layerTypeSlots[0].type = 3;
    EXPECT_EQ(layerColourOfBody(&body(index)), gTracks[track].layers[1].colour);
    // Without a body the colour is a light grey, not black.
    EXPECT_EQ(layerColourOfBody(nullptr), 0xC0C0C0);
}

TEST_F(TimbreMeasures, MelBandEdgesRiseFromZeroToEightKilohertz) {
    EXPECT_EQ(melBandEdge(0), 0.0f);
    const double step = (2595.0 * std::log10(1.0 + 8000.0 / 700.0) - 2595.0 * std::log10(1.0 + 50.0 / 700.0)) / 41.0;
    // Edge 41 lies at the mel value of 8000 Hz less that of 50 Hz. Subtracting mels divides the
    // terms 1 + f / 700: 12.43 / 1.0714 = 11.6, and 700 x (11.6 - 1) = 7420 Hz.
    EXPECT_NEAR(melBandEdge(41), 700.0 * (std::pow(10.0, 41.0 * step / 2595.0) - 1.0), 0.01);
    for (int32_t k = 1; k < kMelBandEdges; ++k) {
        EXPECT_GT(melBandEdge(k), melBandEdge(k - 1));
    }
}

TEST_F(TimbreMeasures, FeatureVectorsCompareByTheirWeights) {
    TimbreFeatureRecord a{};
    TimbreFeatureRecord b{};
    EXPECT_FALSE(isFeatureRecordSet(a));
    // One value other than 0 among the points is enough to make a record count as set. It adds
    // nothing to the mean distance below.
    a.points[3][1] = 0.5f;
    EXPECT_TRUE(isFeatureRecordSet(a));
    a.features[1][0] = 0.01f;   // weight 400
    a.features[9][0] = 2.0f;    // clamped to 1, weight 8
    a.features[28][0] = 5.0f;   // not in the mean, 0 alone
    for (int32_t i = 0; i < kTimbreFeatureValues; ++i) {
        a.values[i] = 0.5f;
    }
    // Each difference is limited to 1 and then weighted: 0.01 x 400 + 1 x 8 = 12, and 12 / 28 is
    // about 0.43.
    EXPECT_NEAR(meanFeatureDistance(a, b), (0.01f * 400.0f + 1.0f * 8.0f) / 28.0f, 1e-5f);
    EXPECT_EQ(featureDistance(a, b, 28), 0.0f);
    EXPECT_FLOAT_EQ(featureDistance(a, b, 29), 24.0f);
    // Taken alone, feature 9 is neither limited nor weighted: the full difference of 2 comes back,
    // where the mean used 1 x 8.
    EXPECT_FLOAT_EQ(featureDistance(a, b, 9), 2.0f);
    EXPECT_FLOAT_EQ(featureDifference(3.0f, 1.0f, true), 1.0f);
    EXPECT_FLOAT_EQ(featureDifference(3.0f, 1.0f, false), 2.0f);
    struct Weight {
        int32_t index;
        float weight;
    };
    // The last two rows, 27 and 5, stand for features without a weight of their own, which count
    // as 1.
    const Weight weights[] = {{0, 0.5f}, {1, 400.0f}, {6, 4.0f}, {7, 2.0f}, {9, 8.0f}, {13, 0.2f},
                              {25, 0.2f}, {26, 0.1f}, {28, 20.0f}, {27, 1.0f}, {5, 1.0f}};
    for (const Weight& w : weights) {
        EXPECT_FLOAT_EQ(featureWeight(w.index), w.weight) << w.index;
    }
}

TEST_F(TimbreMeasures, AFeatureColourKeepsEachComponentBetween48And255) {
    TimbreFeatureRecord record{};
    // An empty record gives the floor of 48 in each component, a dark grey.
    EXPECT_EQ(featureColour(record), 48 | 48 << 8 | 48 << 16);
    record.features[0][0] = 30.0f;    // blue 120
    // A negative feature still lifts its component above the floor.
    record.features[1][0] = -2.0f;    // green 100
    record.features[2][0] = 1.0f;     // red beyond 255
    EXPECT_EQ(featureColour(record), 255 | 100 << 8 | 120 << 16);
}

TEST_F(TimbreMeasures, TypicalNoteRangesByFamilyAndMember) {
    struct Case {
        uint8_t family;
        uint8_t member;
        uint8_t lowest;
        uint8_t highest;
        int32_t result;
    };
    // Notes 21 to 108 are the keys of a piano, the widest range here. The result is the member in
    // the rows of families 0 to 8, but the family number in those of 9 and 12: family 9 with
    // member 2 returns 9.
    const Case cases[] = {
        {0, 0, 74, 108, 0}, {0, 27, 21, 64, 27}, {1, 6, 22, 74, 6},   {2, 16, 21, 58, 16},
        {3, 4, 0, 0, 4},    {3, 9, 36, 88, 9},   {4, 3, 84, 108, 3},  {7, 5, 21, 108, 5},
        {8, 11, 21, 108, 11}, {9, 2, 21, 108, 9}, {12, 0, 21, 108, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.family) * 100 + c.member);
        uint8_t lowest = 0;
        uint8_t highest = 0;
        EXPECT_EQ(typicalNoteRange(c.family, c.member, &lowest, &highest), c.result);
        EXPECT_EQ(lowest, c.lowest);
        EXPECT_EQ(highest, c.highest);
    }
}

}  // namespace
