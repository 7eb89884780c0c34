// The pitch axis: rows of frequencies and pitches on the log, scale, mixed
// and unpitched axes and back, the row cache, note names and note extents.
#include <cmath>
#include <string>

#include "view_axes_fixture.h"

namespace {

// Checks the pitch axis by sending values through it in both directions: axis() describes the
// laid-out view and its frequency range as a PitchAxis, frequencyToY() takes a frequency to a row,
// and pitchAtY() takes a row back to a frequency. The display flags are globals that act at the
// time of the call, so a test may change them after taking the axis, while a new layout or view
// range needs a new axis(). Cached rows can outlive such changes, so some tests look for values
// kept from an earlier axis.
class PitchAxisTest : public ViewAxesTest {};

// An independent reference for the expected values. Pitch 9 is 13.75 Hz and each 12 semitones
// double it, so pitch 69 gives 13.75 * 2^5 = 440 Hz.
float hzOf(double pitch) { return static_cast<float>(13.75 * std::exp2((pitch - 9.0) / 12.0)); }

TEST_F(PitchAxisTest, ReferencePitchesStepsAndNames) {
    uint8_t step = 0;
    int8_t accidental = 0;
    float fraction = 0.0f;
    EXPECT_EQ(staffStepOfFrequency(440.0f, 0, &step, &accidental, &fraction), 69);
    EXPECT_EQ(step, 40);
    EXPECT_EQ(accidental, 0);
    EXPECT_NEAR(fraction, 0.0f, 1e-4f);
    EXPECT_EQ(staffStepOfFrequency(13.75f, 0, &step, &accidental, &fraction), 9);
    // Staff steps count seven to an octave: pitch 60 is 5 * 7 = 35, and the A at pitch 69 lies
    // five steps higher, at 40.
    staffStepOfPitch(60, 0, &step, &accidental);
    EXPECT_EQ(step, 35);
    staffStepOfPitch(70, 0, &step, &accidental);   // B flat: the step of B, a flat
    EXPECT_EQ(step, 41);
    EXPECT_EQ(accidental, -1);
    char16_t name[8];
    noteName(69, 0, name, true, gNoteNameTable);
    EXPECT_EQ(std::u16string(name), u"A4");
    noteName(61, 0, name, true, nullptr);
    EXPECT_EQ(std::u16string(name), u"C#/Db4");
    noteName(61, 0, name, true, gNoteNameTable);
    EXPECT_EQ(std::u16string(name), u"C#4");
    // The second argument shifts the pitch before it is named: 58 + 2 = 60 is a C, here without
    // its octave. In the next call 3 - 5 = -2 lies below 0, which leaves the name empty.
    noteName(58, 2, name, false, gNoteNameTable);
    EXPECT_EQ(std::u16string(name), u"C");
    noteName(3, -5, name, true, nullptr);
    EXPECT_EQ(std::u16string(name), u"");
    noteName(127, 0, name, true, nullptr);   // the longest name fits its 8 units
    EXPECT_EQ(std::u16string(name), u"G9");
    noteName(118, 0, name, true, nullptr);
    EXPECT_EQ(std::u16string(name), u"A#/Bb8");
}

TEST_F(PitchAxisTest, LogAxisOfZeroIsMinusOneAndBothFlagsGiveTheMean) {
    const PitchAxis a = axis();
    EXPECT_EQ(logAxisY(0.0f, a), -1);
    gDisplayFlags = kDisplayScaleAxis | kDisplayLogAxis;
    for (float hz : {55.0f, 261.6f, 300.0f, 1234.5f}) {
        const int32_t scale = scaleAxisY(hz, 0, a.height, a.lowStep, a.highStep, true);
        // The mean is a whole-number division of the two rows. Averaging them as floats here could
        // differ from the result by a row.
        EXPECT_EQ(frequencyToY(hz, a), (scale + logAxisY(hz, a)) / 2) << hz;
    }
    gDisplayFlags = 0;
    EXPECT_EQ(frequencyToY(440.0f, a), 0);
    EXPECT_EQ(pitchAtY(500, a), 0.0f);
}

TEST_F(PitchAxisTest, AxisHeightStaysBetween120And65536) {
    struct Case {
        int32_t clientHeight;
        int32_t height;
    };
    // The axis is 107 pixels shorter than the client area: 1107 gives 1000 and 227 lands exactly
    // on the lower limit of 120. 50 would come out negative and is raised to 120.
    for (const Case& c : {Case{50, 120}, Case{227, 120}, Case{1107, 1000}, Case{200000, 65536}}) {
        layOut(c.clientHeight);
        EXPECT_EQ(axis().height, c.height) << c.clientHeight;
    }
}

TEST_F(PitchAxisTest, CacheEntriesAreNeverReturnedForAnotherAxis) {
    const PitchAxis a = axis();
    const float hz = 311.1f;
    const int32_t first = scaleAxisY(hz, 0, a.height, a.lowStep, a.highStep, false);
    EXPECT_EQ(scaleAxisY(hz, 0, a.height, a.lowStep, a.highStep, false), first);   // from the cache
    // Each entry changes one part of the key alone, the height, the low step, the high step or the
    // musical key, so a cache that left that part out of its comparison would return the wrong
    // row.
    for (const auto& other : {std::tuple<int32_t, uint8_t, uint8_t, int32_t>{a.height + 300, a.lowStep, a.highStep, 0},
                              {a.height, static_cast<uint8_t>(a.lowStep + 3), a.highStep, 0},
                              {a.height, a.lowStep, static_cast<uint8_t>(a.highStep - 5), 0},
                              {a.height, a.lowStep, a.highStep, 3}}) {
        const auto [height, low, high, key] = other;
        EXPECT_EQ(scaleAxisY(hz, key, height, low, high, false), scaleAxisY(hz, key, height, low, high, true));
        // Asking for the first axis again shows that an entry stored for the other axis is not
        // mistaken for this one either.
        EXPECT_EQ(scaleAxisY(hz, 0, a.height, a.lowStep, a.highStep, false), first);
    }
}

// Every row of a 1,000-pixel axis maps back onto itself, and a pitch keeps its row.
void expectRoundTrips(const PitchAxis& a, int32_t tolerance) {
    int32_t worst = 0;
    // The rows between those of the axis' two ends (the scale axis puts the
    // staff steps of the ends, not the ends, at the axis' edges).
    const int32_t first = std::max(gAxisTop, frequencyToY(a.highHz, a));
    const int32_t last = std::min(gAxisTop + a.height - 1, frequencyToY(a.lowHz, a));
    for (int32_t y = first; y <= last; ++y) {
        const float hz = pitchAtY(y, a);
        // A failing ASSERT leaves only this helper, not the test that called it, so the remaining
        // axes are still tried.
        ASSERT_TRUE(std::isfinite(hz)) << y;
        ASSERT_GE(hz, a.lowHz * 0.99f) << y;
        ASSERT_LE(hz, a.highHz * 1.01f) << y;
        const int32_t back = frequencyToY(hz, a);
        worst = std::max(worst, std::abs(back - y));
        EXPECT_LE(std::abs(back - y), tolerance) << "row " << y << " hz " << hz;
    }
    ::testing::Test::RecordProperty("worst", worst);
    const double lowPitch = 12.0 * std::log2(a.lowHz / 13.75) + 9.0;
    const double highPitch = 12.0 * std::log2(a.highHz / 13.75) + 9.0;
    // A pitch between two rows cannot come back exactly, so rows are compared, not pitches. The
    // step of 0.37 lands on fractions of a semitone, and the margin of 0.5 keeps clear of the
    // axis' ends.
    for (double p = lowPitch + 0.5; p < highPitch - 0.5; p += 0.37) {
        const int32_t y = frequencyToY(hzOf(p), a);
        const float again = pitchAtY(y, a);
        EXPECT_LE(std::abs(frequencyToY(again, a) - y), tolerance) << "pitch " << p;
    }
}

TEST_F(PitchAxisTest, RowsRoundTripOnEveryAxis) {
    struct Mode {
        const char* name;
        int32_t flags;
        int32_t tool;
        int32_t tolerance;
    };
    const Mode modes[] = {
        {"log", kDisplayLogAxis, kToolMove, 1},
        // The bisection ends when its middle shares a row with an end of
        // its interval, which can lie a row past the one asked for.
        {"scale", kDisplayScaleAxis, kToolMove, 2},
        {"scale and log", kDisplayScaleAxis | kDisplayLogAxis, kToolMove, 2},
        {"unpitched row table", kDisplayLogAxis, kToolUnpitched, 1},
    };
    trackWithAudio(10.0);
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        gDisplayFlags = m.flags;
        gToolMode = m.tool;
        // Without this, rows remembered for the previous mode could answer for the next one.
        clearPitchAxisCaches();
        const PitchAxis a = axis();
        ASSERT_EQ(a.height, 1000);
        expectRoundTrips(a, m.tolerance);
    }
}

TEST_F(PitchAxisTest, GrownAxisNeverReadsPastTheRowTable) {
    trackWithAudio(10.0);
    gToolMode = kToolUnpitched;
    gViewHighFreq = 20000.0f;
    const PitchAxis small = axis();
    // Asking for the last row fills the row table at the small height of 1000, so the table is too
    // short once the view grows to 1700.
    EXPECT_EQ(pitchAtY(gAxisTop + small.height - 1, small), pitchAtY(gAxisTop + small.height - 1, small));
    layOut(kClientHeight + 700);
    const PitchAxis grown = axis();
    ASSERT_EQ(grown.height, 1700);
    float previous = 1e9f;
    // Starts and ends 10 rows outside the axis, where a lookup without limits would leave the
    // table. Comparing with the previous row also catches leftovers from the old table, which
    // would break the falling order.
    for (int32_t y = gAxisTop - 10; y < gAxisTop + grown.height + 10; ++y) {
        const float hz = pitchAtY(y, grown);
        ASSERT_TRUE(std::isfinite(hz));
        EXPECT_LE(hz, previous) << y;   // rows fall as frequency rises
        previous = hz;
    }
    EXPECT_NEAR(pitchAtY(gAxisTop + grown.height - 1, grown), grown.lowHz, 30.0f);
    // A stale mark from the drawing caches rebuilds the table.
    markRowFrequenciesStale();
    EXPECT_NEAR(pitchAtY(gAxisTop + grown.height - 1, grown), grown.lowHz, 30.0f);
}

TEST_F(PitchAxisTest, AnEmptyRangeDoesNotDivideByZero) {
    gViewLowFreq = 500.0f;
    gViewHighFreq = 500.0f;
    const PitchAxis a = axis();
    EXPECT_GT(a.highHz, a.lowHz);
    // With equal ends the logarithm of their ratio is 0, and a division by it would make this
    // infinite.
    EXPECT_TRUE(std::isfinite(a.pixelsPerLogUnit));
    gDisplayFlags = kDisplayScaleAxis;
    EXPECT_TRUE(std::isfinite(pitchAtY(400, a)));
}

TEST_F(PitchAxisTest, SemitoneResolutionAndVerticalZoom) {
    float hz = 0.0f;
    EXPECT_EQ(semitoneResolutionNote(100000.0f, &hz), 128);
    EXPECT_EQ(hz, 40000.0f);
    // The result is the lowest note whose half step upwards covers the 5 Hz. Here it is 53: half
    // of 185.0 - 174.6 is 5.2, while one note lower half of 174.6 - 164.8 is only 4.9.
    const int32_t note = semitoneResolutionNote(5.0f, &hz);
    EXPECT_GE((hzOf(note + 1) - hzOf(note)) * 0.5f, 5.0f);
    EXPECT_LT((hzOf(note) - hzOf(note - 1)) * 0.5f, 5.0f);
    gDocLowPitch = 24.0f;
    gDocHighPitch = 96.0f;
    gViewLowPitch = 48.0f;
    gViewHighPitch = 72.0f;
    float value = 10.0f;
    scaleByVerticalZoom(&value);
    EXPECT_FLOAT_EQ(value, 20.0f);   // three times the range, limited to 2
}

TEST_F(PitchAxisTest, StraightNoteExtentIsItsRowWidenedByItsThickness) {
    const int32_t t = addTrack();
    appendNote(t, 0.0f, 1.0f, 440.0f);
    gTimeZoom = 1.0f;   // drawn straight
    // Document and view show the same range, so the vertical zoom leaves the thickness unchanged
    // and the extent is 6.5 pixels to either side of the row.
    gDocLowPitch = gViewLowPitch = 24.0f;
    gDocHighPitch = gViewHighPitch = 97.0f;
    const PitchAxis a = axis();
    int32_t bottom = 0;
    int32_t top = 0;
    ASSERT_TRUE(notePartYExtent(0, 0, 0.2f, 0.5f, &bottom, &top, a));
    const int32_t y = frequencyToY(440.0f, a) - 1;
    EXPECT_EQ(bottom, static_cast<int32_t>(y + 6.5f));
    EXPECT_EQ(top, static_cast<int32_t>(y - 6.5f));
    EXPECT_FALSE(notePartYExtent(1, 0, 0.0f, 1.0f, &bottom, &top, a));
}

}  // namespace
