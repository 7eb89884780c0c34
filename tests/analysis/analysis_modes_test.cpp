// Analysis modes from their 16-bit codes, the pending mode a job takes, and
// the pitch-guide curve read from a "time,Hz" file.
#include "analysis_test_support.h"

using namespace analysis_test;

namespace {

// Checks how a 16-bit mode code becomes a set of analysis settings, when a pending mode takes
// effect, and how a text file of times and frequencies becomes a pitch value per frame. The mode
// tests set a code and read the settings back through currentAnalysisMode or
// takeAnalysisModeForJob. The PitchGuide tests write a small file, load it and inspect the global
// curve and its frame count. Modes and the curve are global state, so several tests depend on what
// the call before left behind.
class AnalysisModes : public AnalysisFixture {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        gTracks[track].waveFormat.samplesPerSecond = 44100;
        setupTrackTimeBase(track, true, -1);
    }
};

struct ModeCase {
    const char* name;
    int32_t mode;
    uint16_t polyphony;
    float lowest;       // < 0: half the track's lowest analysed frequency, at least 31 Hz
    float highest;
    float highestAlt;
    int32_t budget;
    bool presetActive;
    bool lowRange;
    bool reduced;
};

// Negative codes are passed as their unsigned 16-bit form, so -256 arrives as 65280 and must be
// recognised as that preset, not as a polyphony. The second argument false applies the mode at
// once, which is why no pending mode may remain (-1).
TEST_F(AnalysisModes, EachCodeSetsItsRangeBudgetAndFlags) {
    const ModeCase cases[] = {
        {"plain 12", 12, 12, -1, 4300, 4300, 24, false, false, false},
        {"plain 3", 3, 3, -1, 4300, 4300, 24, false, false, true},
        {"plain 0: no pitched analysis", 0, 0, -1, 4300, 4300, 24, false, false, true},
        {"-512 under the cap", -512, 12, -1, 4300, 4300, 24, false, false, true},
        {"-256", -256, 8, 80, 1100, 1100, 16, true, true, false},
        {"-255", -255, 8, 40, 4300, 1800, 16, true, false, false},
        {"-254", -254, 2, -1, 550, 550, 4, true, false, false},
        {"-253", -253, 8, -1, 4300, 4300, 16, true, false, false},
        {"-252", -252, 2, 80, 1100, 1100, 6, false, true, false},
        {"-251", -251, 12, -1, 4300, 4300, 64, false, false, false},
    };
    // The expected lower limit is derived from the track, so it follows the sample rate set up
    // above instead of being a fixed number.
    const float lowHalf = std::max(0.5f * gTracks[track].lowFrequencyLimit, 31.0f);
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        setAnalysisMode(static_cast<uint16_t>(c.mode), false);
        const AnalysisModeSettings m = currentAnalysisMode();
        EXPECT_EQ(m.polyphony, c.polyphony);
        EXPECT_FLOAT_EQ(m.lowestFundamental, c.lowest < 0 ? lowHalf : c.lowest);
        EXPECT_FLOAT_EQ(m.highestFundamental, c.highest);
        EXPECT_FLOAT_EQ(m.highestFundamentalAlt, c.highestAlt);
        EXPECT_EQ(m.groupSearchBudget, c.budget);
        EXPECT_EQ(m.presetActive, c.presetActive);
        EXPECT_EQ(m.lowRange, c.lowRange);
        EXPECT_EQ(m.reducedPolyphony, c.reduced);
        EXPECT_EQ(gPendingAnalysisMode, -1);
    }
}

// Code -255 sets the lowest fundamental to 40 Hz. Code -250 does not write that field, so the
// result depends on the order of these two calls.
TEST_F(AnalysisModes, MinusTwoFiftyKeepsTheLowestFundamentalOfTheModeBefore) {
    setAnalysisMode(static_cast<uint16_t>(-255), false);
    setAnalysisMode(static_cast<uint16_t>(-250), false);
    EXPECT_FLOAT_EQ(currentAnalysisMode().lowestFundamental, 40.0f);
    EXPECT_TRUE(currentAnalysisMode().mode250);
}

TEST_F(AnalysisModes, APresetGovernsOneRunOnly) {
    // The run after a preset applies the polyphony the preset left, in plain mode.
    gPolyphonyCap = 1;
    // This preset normally has a polyphony of 8, but the cap of 1 wins, and the capped value is
    // what remains in gAnalysisPolyphony for the next run.
    setAnalysisMode(static_cast<uint16_t>(-256), false);
    EXPECT_EQ(gAnalysisPolyphony, 1);
    EXPECT_TRUE(currentAnalysisMode().lowRange);
    setAnalysisMode(gAnalysisPolyphony, false);
    const AnalysisModeSettings m = currentAnalysisMode();
    EXPECT_EQ(m.polyphony, 1);
    EXPECT_FALSE(m.lowRange);
    EXPECT_FALSE(m.presetActive);
    EXPECT_FLOAT_EQ(m.highestFundamental, 4300.0f);
}

// A deferred mode is kept as its signed code and leaves the current settings alone, so a job never
// sees a mixture of two modes. Taking it applies all its fields and sets the pending code back to
// -1; a later job then finds nothing pending and goes on with the same settings.
TEST_F(AnalysisModes, APendingModeIsTakenWholeByTheNextJob) {
    setAnalysisMode(12, false);
    setAnalysisMode(static_cast<uint16_t>(-254), true);
    EXPECT_EQ(gPendingAnalysisMode, -254);
    EXPECT_EQ(currentAnalysisMode().polyphony, 12);   // nothing changes until a job takes it
    const AnalysisModeSettings taken = takeAnalysisModeForJob();
    EXPECT_EQ(taken.polyphony, 2);
    EXPECT_TRUE(taken.mode254);
    EXPECT_EQ(gPendingAnalysisMode, -1);
    EXPECT_EQ(takeAnalysisModeForJob().polyphony, 2);   // the next job keeps it
}

TEST_F(AnalysisModes, FittingAllZeroLevelsGivesZeros) {
    const float levels[6] = {};
    // The output starts at 1 so that an untouched element shows. The comparison with 0 would also
    // fail on a NaN, as scaling by a zero sum would give.
    float out[6] = {1, 1, 1, 1, 1, 1};
    fitHarmonicProfile(levels, out, 220.0f, 6);
    for (float v : out) {
        EXPECT_EQ(v, 0.0f);
    }
}

class PitchGuide : public AnalysisFixture {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        // With 0.01 s per frame, a time in seconds times 100 is the frame index used in the
        // checks.
        gTracks[track].framePeriod = 0.01;
    }
    void load(const std::string& text) {
        writeFileBytes(dir.file("guide.pitch.txt"), std::vector<uint8_t>(text.begin(), text.end()));
        loadFrameCurveFile(dir.wideFile("guide.pitch.txt").c_str());
    }
};

// A line's end frame is included: 0.5 s is frame 50 and still has 220, and frame 51 starts the
// next value. The last time, 1.0 s, gives a count of 100, so the final index is 99.
TEST_F(PitchGuide, EachLineFillsTheFramesUpToItsTime) {
    load("0.5,220\r\n1.0,330\r\n");
    ASSERT_EQ(gPitchGuideFrames, 100u);
    for (uint32_t f = 0; f <= 50; ++f) {
        EXPECT_EQ(gPitchGuideCurve[f], 220.0f) << f;
    }
    for (uint32_t f = 51; f < 100; ++f) {
        EXPECT_EQ(gPitchGuideCurve[f], 330.0f) << f;
    }
}

// An ignored line does not move the start of the next one: the first valid line ends at 0.4 s, and
// its 110 Hz fills all 40 frames from frame 0. When no line is valid, the curve of the load before
// must be dropped as well.
TEST_F(PitchGuide, LinesWithoutACommaOrFrequencyAreIgnored) {
    load("title line\r\n0.2,0\r\n0.3,-5\r\n0.4,110\r\nbad\r\n");
    ASSERT_EQ(gPitchGuideFrames, 40u);
    EXPECT_EQ(gPitchGuideCurve[0], 110.0f);
    EXPECT_EQ(gPitchGuideCurve[39], 110.0f);

    load("no comma\r\n1.0,0\r\n");
    EXPECT_EQ(gPitchGuideFrames, 0u);
    EXPECT_EQ(gPitchGuideCurve, nullptr);
}

TEST_F(PitchGuide, FramesPast65535AreKeptAndTheCurveStopsAtTheTrackEnd) {
    // 700 s at 0.01 s: 70,000 frames, beyond any 16-bit frame index.
    load("600.0,200\r\n700.0,300\r\n");
    ASSERT_EQ(gPitchGuideFrames, 70000u);
    EXPECT_EQ(gPitchGuideCurve[60000], 200.0f);
    EXPECT_EQ(gPitchGuideCurve[60001], 300.0f);
    EXPECT_EQ(gPitchGuideCurve[69999], 300.0f);

    // A track with a known length cuts the curve at its last frame, so the second line, which
    // starts at frame 60001, is never reached.
    gTracks[track].frameCount = 500;
    load("600.0,200\r\n700.0,300\r\n");
    EXPECT_EQ(gPitchGuideFrames, 500u);
    EXPECT_EQ(gPitchGuideCurve[499], 200.0f);

    // A time far beyond any recording never makes a huge curve.
    gTracks[track].frameCount = 0;
    // The track length is 0 here and sets no limit. At 100 frames per second this time is 1e14
    // frames, far beyond 32 bits, so it must be limited before it is used as a count.
    load("1e12,200\r\n");
    EXPECT_EQ(gPitchGuideFrames, kMaxPitchGuideFrames);
}

TEST_F(PitchGuide, AMissingFileLeavesNoCurve) {
    // A curve is loaded first so that the failed load has something to clear; otherwise the checks
    // would pass without any work being done.
    load("0.5,220\r\n");
    ASSERT_NE(gPitchGuideCurve, nullptr);
    loadFrameCurveFile(dir.wideFile("absent.pitch.txt").c_str());
    EXPECT_EQ(gPitchGuideCurve, nullptr);
    EXPECT_EQ(gPitchGuideFrames, 0u);
    EXPECT_TRUE(host->boxes().empty());
}

}  // namespace
