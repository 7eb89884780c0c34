// Metronome clicks heard in the output while a recording runs with the click
// on: real-time blocks carry a tone at each click's pitch from its start,
// and nothing with the click off.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/input_recording.h"
#include "audio_fixture.h"

namespace {

int64_t frozenClock() { return 500000; }

class MetronomeClicks : public AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        resetInputRecording();
        TrackRecord& t = gTracks[track];
        t.firstBarStart = 0.0f;
        for (int32_t i = 0; i < 4; ++i) {
            t.barEnds[i] = 2.0f * static_cast<float>(i + 1);
        }
        t.barCount = 4;
        t.timeSigNumerator = 4;
        gInputRecordingTrack = track;
        gPlayStartBase = 0.0f;
        gPlayLeadIn = 0.0f;
        setSteadyClockSource(frozenClock);
    }
    void TearDown() override {
        resetInputRecording();
        AudioTest::TearDown();
    }
    // One second of output in real-time blocks of 512 frames, -1..1.
    std::vector<float> renderSecond() {
        std::vector<float> out;
        for (int32_t first = 0; first < kTestRate; first += 512) {
            std::vector<float> left(953, 0.0f);
            std::vector<float> right(953, 0.0f);
            float* buffers[2] = {left.data(), right.data()};
            gFirstFill = first == 0;
            EXPECT_TRUE(renderBlock(buffers, first, first + 512, 2, nullptr, true, true, track, nullptr, false, 441,
                                    clockMilliseconds()));
            for (int32_t i = 0; i < 512; ++i) {
                out.push_back(left[static_cast<size_t>(i)] / 32767.0f);
            }
        }
        return out;
    }
};

TEST_F(MetronomeClicks, EachClickSoundsAtItsPitchFromItsStart) {
    gClickFlag = true;
    const std::vector<float> out = renderSecond();
    // The beat at 0.5 s (C6) and the subdivision at 0.75 s (C5); quiet just before each.
    const struct {
        double start;
        double frequency;
    } clicks[] = {{0.5, 1046.5}, {0.75, 523.25}};
    for (const auto& click : clicks) {
        const auto at = static_cast<size_t>(click.start * kTestRate);
        EXPECT_LT(rms(out, at - 400, at - 10), 1e-3) << click.start;
        EXPECT_GT(rms(out, at, at + 2000), 0.02) << click.start;
        EXPECT_NEAR(peakFrequency(out, at, at + 4096, kTestRate), click.frequency, click.frequency * 0.02)
            << click.start;
    }
}

TEST_F(MetronomeClicks, WithTheClickOffNothingSounds) {
    gClickFlag = false;
    const std::vector<float> out = renderSecond();
    EXPECT_LT(rms(out, 0, out.size()), 1e-4);
}

}  // namespace
