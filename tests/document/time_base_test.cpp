// Track time base: frames from the sample rate, frequency limits,
// conversions, document lengths and the loudness and decibel tables.
#include <bit>
#include <cmath>

#include <gmock/gmock.h>

#include "document/document_hooks.h"
#include "document/timbre.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "document_fixture.h"

namespace {

class TimeBase : public DocumentTest {};

TEST_F(TimeBase, FramesAreTheLargestPowerOfTwoNearASixtyFourthOfASecond) {
    struct Case {
        uint32_t rate;
        int32_t samplesPerFrame;
        float highLimit;          // the analysis stops at half the rate, at most 24 kHz
        int32_t blockFrames;      // 0.25 s blocks in mode 0
    };
    const Case kCases[] = {
        {44100, 512, 22050.0f, 32},   // 689 + 1 = 690 is below 1,024; q = 22
        {48000, 512, 24000.0f, 32},   // 750 + 1
        {96000, 1024, 24000.0f, 32},
        {8000, 64, 4000.0f, 32},      // 125 + 1 = 126 >= 64
        {50000, 512, 24000.0f, 32},
        {30000, 256, 15000.0f, 32},
        {100, 2, 50.0f, 16},          // even 4 samples exceed 1/64 s
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.rate);
        resetDocumentState();
        const int32_t t = addTrack(c.rate);
        const TrackRecord& track = gTracks[t];
        EXPECT_EQ(track.samplesPerFrame, c.samplesPerFrame);
        EXPECT_EQ(track.savedSamplesPerFrame, c.samplesPerFrame);
        EXPECT_EQ(track.framePeriod,
                  static_cast<double>(static_cast<float>(c.samplesPerFrame) / static_cast<float>(c.rate)));
        EXPECT_EQ(track.highFrequencyLimit, c.highLimit);
        EXPECT_EQ(track.lowFrequencyLimit, 21.0f);
        EXPECT_EQ(gAnalysisHighFrequency, c.highLimit);
        EXPECT_EQ(gReadBlockFrames, c.blockFrames);
        EXPECT_EQ(gAnalysisBlockFrames, c.blockFrames);
    }
}

TEST_F(TimeBase, At44100TheBinWidthsFollowTheWindow) {
    const int32_t t = addTrack(44100);
    const TrackRecord& track = gTracks[t];
    EXPECT_NEAR(track.framePeriod, 0.011609977, 1e-9);
    EXPECT_NEAR(track.spectrumBinWidth, 22050.0 / 1024.0, 1e-4);   // 22,050 / 21 = 1,050 -> 1,024
    EXPECT_NEAR(track.blockBinWidth, 22050.0 / 512.0 / 32.0, 1e-4);
    EXPECT_NEAR(spectrumValueAt(0), 0.5001 * track.blockBinWidth + track.spectrumBinWidth, 1e-4);
}

TEST_F(TimeBase, BlockLengthsDependOnTheMode) {
    struct Case {
        int32_t mode;
        uint32_t frames;
    };
    // 0.25 s at 512 / 44,100 s a frame is 21.5 frames (22 -> 32); 0.5 s is 43 (-> 64).
    const Case kCases[] = {{0, 32}, {1, 32}, {0xFF00, 32}, {-1, 64}, {2, 64}};
    for (const Case& c : kCases) {
        uint32_t out = 0;
        EXPECT_EQ(framesPerBlockFor(44100, 512, &out, c.mode), c.frames) << c.mode;
        EXPECT_EQ(out, c.frames) << c.mode;
    }
    EXPECT_EQ(framesPerBlockFor(44100, 32768, nullptr, 0), 1u);   // q below 2
}

TEST_F(TimeBase, BlockFramesStayWhileAudioIsCapturedOrAnalysed) {
    addTrack(44100);
    gReadBlockFrames = 7;
    gRecording = true;
    setupTrackTimeBase(-1, false, -1);
    EXPECT_EQ(gReadBlockFrames, 7);
    gRecording = false;
    gPendingInputIndex = 0;
    setupTrackTimeBase(-1, false, -1);
    EXPECT_EQ(gReadBlockFrames, 7);
    gPendingInputIndex = -1;
    setupTrackTimeBase(-1, false, -1);
    EXPECT_EQ(gReadBlockFrames, 64);
}

TEST_F(TimeBase, ALinkModeMarksATrackWithoutFrames) {
    const int32_t t = addTrack();
    gTracks[t].trackFlags |= kTrackFlagKeepWaveFile;
    gViewSettings.viewMode = 2;
    gDawLinkModes[1] = 1;
    setupTrackTimeBase(t, false, 0);
    EXPECT_EQ(gTracks[t].trackFlags & (kTrackFlagLinkWithoutFrames | kTrackFlagKeepWaveFile),
              kTrackFlagLinkWithoutFrames);
    EXPECT_EQ(gViewSettings.viewMode, 1);
    gDawLinkModes[1] = 0;
    setupTrackTimeBase(t, false, 0);
    EXPECT_EQ(gTracks[t].trackFlags & kTrackFlagLinkWithoutFrames, 0);
    // A track that has frames keeps its flags.
    gTracks[t].frameCount = 100;
    gDawLinkModes[0] = 1;
    setupTrackTimeBase(t, false, 0);
    EXPECT_EQ(gTracks[t].trackFlags & kTrackFlagLinkWithoutFrames, 0);
}

TEST_F(TimeBase, ThePitchAxisFollowsTheTool) {
    addTrack();
    gVisibleLowFrequency = 100.0f;
    gVisibleHighFrequency = 5000.0f;
    setAnalysisFrequencyRange(-1, false);
    EXPECT_EQ(gPitchAxisHighFrequency, 4434.0f);
    EXPECT_EQ(gVisibleHighFrequency, 4434.0f);   // moved down by the excess ...
    EXPECT_FLOAT_EQ(gVisibleLowFrequency, 21.0f);   // ... but not below 21 Hz
    EXPECT_NEAR(gViewHighestPitch, pitchOfFrequency(4434.0f), 1e-4);
    gToolMode = 64;
    setAnalysisFrequencyRange(-1, true);
    EXPECT_EQ(gPitchAxisHighFrequency, 20000.0f);
    EXPECT_EQ(gVisibleHighFrequency, 20000.0f);
    EXPECT_EQ(gVisibleLowFrequency, 21.0f);
    // Another track than the current one changes nothing.
    addTrack();
    gToolMode = 4;
    setAnalysisFrequencyRange(0, true);
    EXPECT_EQ(gPitchAxisHighFrequency, 20000.0f);
}

TEST_F(TimeBase, ConversionsBetweenFramesSamplesAndSeconds) {
    const int32_t t = addTrack(44100);
    // The added 0.5001 absorbs the single-precision rounding of the frame period.
    EXPECT_EQ(frameToSample(100, t), 51200u);
    EXPECT_EQ(sampleToFrame(51200, t), 100);
    EXPECT_NEAR(frameTime(10, t), 10 * gTracks[t].framePeriod, 1e-12);
    EXPECT_NEAR(frameEndTime(10, t), 11 * gTracks[t].framePeriod, 1e-12);
    EXPECT_NEAR(timeToFrame(1.0, t), 1.001 / gTracks[t].framePeriod, 1e-9);
    EXPECT_EQ(timeToFrame(-5.0, t), 0.0);
    EXPECT_EQ(frameToSample(100, t + 1), 0u);
    EXPECT_EQ(samplesPerReadBlock(), 512u * static_cast<uint32_t>(gReadBlockFrames));
    EXPECT_EQ(bytesPerAnalysisBlock(), 512u * static_cast<uint32_t>(gAnalysisBlockFrames) * 2u);
    EXPECT_NEAR(analysisBlockSeconds(), 512.0 * gAnalysisBlockFrames / 44100.0, 1e-12);
}

TEST_F(TimeBase, DocumentLengthIsTheEndOfTheLastBar) {
    const int32_t first = trackWithBars({2.0f, 4.0f});
    EXPECT_EQ(trackEndTime(first), 4.0);
    EXPECT_EQ(longestTrack(), 0);   // fewer than two tracks
    const int32_t second = trackWithBars({});
    gTracks[second].firstBarStart = 1.25f;
    EXPECT_EQ(trackEndTime(second), 1.25);
    EXPECT_EQ(longestTrack(), first);
    const int32_t third = trackWithBars({1.0f, 2.0f});
    gTracks[third].frameCount = 50;
    gTracks[first].frameCount = 40;
    EXPECT_EQ(longestTrack(), third);   // a tie of bars goes to more frames
    EXPECT_NEAR(longestTrackDuration(), 50 * gTracks[third].framePeriod, 1e-12);
}

TEST_F(TimeBase, LoudnessAndDecibelTables) {
    buildLoudnessTables();
    // At 1,000 Hz the contour is flat: a0 0, a1 1, a2 0 give weight 1 at every level.
    for (int32_t level : {0, 30, 90}) {
        EXPECT_NEAR(gLoudnessWeights[level * kLoudnessFrequencies + 1000], 1.0f, 1e-6f) << level;
    }
    // 25 Hz at -10 dB: x = 80, the row of 25 Hz.
    const double x = 80.0;
    const double expected = std::pow(10.0, (-167.2 + 3.145 * x - 0.00782 * x * x - x) / 20.0);
    EXPECT_NEAR(gLoudnessWeights[10 * kLoudnessFrequencies + 25], expected, expected * 1e-4);
    // Every level of that row, the quietest (x = 0) last, where a weight
    // built level by level would have drifted furthest.
    for (int32_t level = 0; level < kLoudnessLevels; ++level) {
        const double xl = 90.0 - level;
        const double weight = std::pow(10.0, (-167.2 + 3.145 * xl - 0.00782 * xl * xl - xl) / 20.0);
        EXPECT_NEAR(gLoudnessWeights[level * kLoudnessFrequencies + 25], weight, weight * 1e-6) << level;
    }
    EXPECT_EQ(gLoudnessWeights[19], 0.0f);   // below 20 Hz nothing is written
    EXPECT_EQ(gAmplitudeDb[0], -90.0f);
    EXPECT_NEAR(gAmplitudeDb[16384], -6.0206f, 1e-4f);
    EXPECT_NEAR(gAmplitudeDb[32767], 0.0f, 1e-3f);
}

// Start-up builds no table: the decibel reader builds it on its first call.
TEST_F(TimeBase, TheDecibelTableIsBuiltByItsFirstReader) {
    EXPECT_EQ(amplitudeToDecibels(0.0f), -90.0f);
    EXPECT_NEAR(amplitudeToDecibels(16384.0f), -6.0206f, 1e-4f);
    EXPECT_NEAR(amplitudeToDecibels(1.0f), -90.309f, 1e-3f);
}

TEST_F(TimeBase, APixelOfTheViewBecomesATimeAndAPitch) {
    addTrack();
    gDocumentViewHooks.pitchAtY = [](int32_t y, int8_t) { return y == 10 ? 880.0f : 0.0f; };
    gDocumentViewHooks.horizontalView = [](float* scrollX, float* zoom) {
        *scrollX = 64.0f;
        *zoom = 2.0f;   // 64 pixels a second
    };
    gDocumentPanelHooks.viewLeftEdge = [] { return 100; };
    float seconds = -1.0f;
    float pitch = -1.0f;
    EXPECT_EQ(viewPointToTimeAndPitch(163, 10, &seconds, &pitch), 100);
    EXPECT_FLOAT_EQ(seconds, (163.0f + 64.0f - 100.0f + 1.0f) / 64.0f);
    EXPECT_NEAR(pitch, 81.0f, 1e-4f);
    viewPointToTimeAndPitch(0, 10, &seconds, &pitch);
    EXPECT_EQ(seconds, 0.0f);
}

// Pitches against the log10 form they are defined by. The stride-1 sweep
// covers every positive float; it takes about a minute and runs on request.
bool pitchMatchesLog10(uint32_t bits) {
    constexpr double kLog10Of2 = 0.3010299956639812;
    const float hz = std::bit_cast<float>(bits);
    const float pitch = static_cast<float>(12.0 * std::log10(hz * 32.0 / 440.0) / kLog10Of2 + 9.0);
    return std::bit_cast<uint32_t>(pitchOfFrequency(hz)) == std::bit_cast<uint32_t>(pitch);
}

TEST(PitchOfFrequency, MatchesLog10BitForBit) {
    EXPECT_EQ(pitchOfFrequency(440.0f), 69.0f);
    EXPECT_THAT(floatsThatDiffer(4099, pitchMatchesLog10), testing::IsEmpty());
    for (const float odd : {0.0f, -1.0f, std::nanf("")}) {
        const float expected = static_cast<float>(12.0 * std::log10(odd * 32.0 / 440.0) / 0.3010299956639812 + 9.0);
        EXPECT_EQ(std::bit_cast<uint32_t>(pitchOfFrequency(odd)), std::bit_cast<uint32_t>(expected)) << odd;
    }
}

TEST(PitchOfFrequency, DISABLED_MatchesLog10BitForBitForEveryFloat) {
    EXPECT_THAT(floatsThatDiffer(1, pitchMatchesLog10), testing::IsEmpty());
}

}  // namespace
