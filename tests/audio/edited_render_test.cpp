// Edited documents rendered: time inserted between notes delays what follows
// it, and a stretched note keeps its pitch while it lasts twice as long.
#include <cmath>
#include <vector>

#include "audio_fixture.h"
#include "document/time_edits.h"
#include "document/track_locks.h"

namespace {

class EditedRender : public AudioTest {
protected:
    // Seconds of one frame of the track.
    double framePeriod() const { return gTracks[track].framePeriod; }
    // Seconds from the first to the last sample at or above threshold.
    static double soundingSeconds(const std::vector<float>& v, float threshold) {
        int64_t first = -1;
        int64_t last = -1;
        for (size_t i = 0; i < v.size(); ++i) {
            if (std::fabs(v[i]) >= threshold) {
                last = static_cast<int64_t>(i);
                if (first < 0) {
                    first = last;
                }
            }
        }
        return first < 0 ? 0.0 : static_cast<double>(last - first) / kTestRate;
    }
};

TEST_F(EditedRender, TwoSecondsInsertedAtOneSecondDelayTheLaterSoundByTwoSeconds) {
    tone(0.2f, 0.8f, 330.0f, 4, 1, 6000);
    tone(1.2f, 2.2f, 440.0f, 4, 1, 6000);
    constexpr size_t kRate = kTestRate;
    const Rendered before = renderOffline(0, static_cast<int32_t>(kRate * 5));
    {
        TrackDataLock lock;
        insertTimeAt(static_cast<uint16_t>(track), 1.0f, 2.0f);
    }
    const Rendered after = renderOffline(0, static_cast<int32_t>(kRate * 5));

    // What lay before 1 s is unchanged; what lay after it now starts 2 s later.
    const size_t split = kRate;
    const size_t shift = 2 * kRate;
    double error = 0.0;
    for (size_t i = 0; i < split; ++i) {
        error = std::max(error, static_cast<double>(std::fabs(after.left[i] - before.left[i])));
    }
    EXPECT_LT(error, 1.0);
    EXPECT_LT(rms(after.left, split + kRate / 10, shift + split), 1.0);   // the new time is silent
    const double signal = rms(before.left, split, 3 * kRate);
    ASSERT_GT(signal, 1000.0);
    std::vector<float> difference(2 * kRate);
    for (size_t i = 0; i < 2 * kRate; ++i) {
        difference[i] = after.left[shift + split + i] - before.left[split + i];
    }
    EXPECT_LT(rms(difference, 0, difference.size()), signal * 1e-3);
}

TEST_F(EditedRender, ANoteStretchedTwiceAsLongKeepsItsPitchWithinACent) {
    const uint32_t n = tone(0.5f, 1.5f, 440.0f, 1, 1, 8000);
    const float length = note(track, n).end - note(track, n).start;
    const Rendered before = renderOffline(0, kTestRate * 4);
    NoteGroupNode* group = appendNoteGroup(static_cast<int16_t>(track), 0, false);
    group->noteIndices[group->noteCount++] = n;
    group->startTime = 0.5f;
    group->endTime = 1.5f;
    {
        TrackDataLock lock;
        ASSERT_TRUE(stretchNoteGroupEnd(static_cast<int32_t>(group->groupKey), 2.5f, false, true,
                                        true, false));
    }
    ASSERT_NEAR(note(track, n).end - note(track, n).start, 2.0f * length, 1e-3f);
    const Rendered after = renderOffline(0, kTestRate * 4);

    const double hz = peakFrequency(after.left, kTestRate, 2 * kTestRate, kTestRate);
    EXPECT_NEAR(1200.0 * std::log2(hz / 440.0), 0.0, 1.0);
    const double was = soundingSeconds(before.left, 400.0f);
    const double is = soundingSeconds(after.left, 400.0f);
    EXPECT_NEAR(was, 1.0, framePeriod());
    EXPECT_NEAR(is, 2.0 * was, framePeriod());
}

}  // namespace
