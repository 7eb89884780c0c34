// Recordings analysed into notes and rendered back into sound: the render
// measures as the recording did, analyses into the same notes, is the same
// to the bit on any number of render threads, and places notes at the same
// sample offline and in real-time blocks.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "analysis_test_support.h"
#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "document/document.h"
#include "document/phase_integration.h"
#include "synthetic_audio.h"

using namespace analysis_test;
using namespace synthetic_audio;

namespace {

// The two values compared between analyses, copied out of the note records because freshTrack()
// discards the records themselves. The start is in seconds.
struct Note {
    double start;
    double pitch;
};

// Gives the same value at every call, so the clock time handed to the real-time blocks does not
// depend on how fast the machine runs.
int64_t frozenClock() { return 500000; }

// Analysis and rendering meet in the track store: analyseChannels() fills note list 0 of the
// current track, notes() reads it back, and renderTrack() turns it into samples that can be
// analysed in their turn. The sine table, audio state, clock source and processor count are
// global, so they are set up or put back around each test.
class AudioEndToEnd : public AnalysisFixture {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        setBlockAnalyser(nullptr);
        installAnalysisDocumentHooks();
        resetAudioState();
        if (gSineTable == nullptr) {
            ASSERT_TRUE(buildSineTable());
        }
        // Kept because the thread test overwrites the global count; TearDown writes this value
        // back.
        mProcessors = gLogicalProcessorCount;
    }
    void TearDown() override {
        gLogicalProcessorCount = mProcessors;
        setSteadyClockSource(nullptr);
        resetAudioState();
        AnalysisFixture::TearDown();
    }

    // Analyses channels (-1..1) into the current track.
    void analyseChannels(const std::vector<std::vector<double>>& channels) {
        gAnalysisPolyphony = 12;
        // The samples pass through a 16-bit wave image, so they are quantised before analysis.
        // ASSERT_TRUE returns from the enclosing function and so needs a void one; renderTrack()
        // returns samples and uses EXPECT_TRUE instead.
        ASSERT_TRUE(analyse(waveBytes(channels, kRate, 16)));
    }
    // The notes within 30 dB of the loudest, by start.
    std::vector<Note> notes() {
        const NoteList& list = gTracks[track].noteLists[0];
        float loudest = 0.0f;
        for (uint32_t i = 0; i < list.count; ++i) {
            loudest = std::max(loudest, noteAverageLevel(list.notes[i], -1, -1, nullptr));
        }
        std::vector<Note> out;
        for (uint32_t i = 0; i < list.count; ++i) {
            const NoteRecord& n = list.notes[i];
            // The factor is 10^(-30/20): with a loudest level of 0.5, notes below about 0.0158
            // drop out. Notes whose body has the single-value flag are left out as well, while a
            // note without a body passes that check.
            if (noteAverageLevel(n, -1, -1, nullptr) >= loudest * 0.031622777f &&
                (n.body == nullptr || (n.body->flags & kBodyFlagSingleValue) == 0)) {
                out.push_back({n.start, n.pitch});
            }
        }
        // Pitch breaks ties, so chord notes with equal starts get a fixed order and two analyses
        // can be compared index by index.
        std::sort(out.begin(), out.end(), [](const Note& a, const Note& b) {
            return a.start != b.start ? a.start < b.start : a.pitch < b.pitch;
        });
        return out;
    }
    // Offline render of the track, channels of -1..1.
    std::vector<std::vector<double>> renderTrack(double seconds, int32_t channelCount) {
        setPlaybackFormat(kRate, channelCount, 16);
        const auto frames = static_cast<int32_t>(seconds * kRate);
        std::vector<float> left(static_cast<size_t>(frames), 0.0f);
        std::vector<float> right(static_cast<size_t>(frames), 0.0f);
        float* buffers[2] = {left.data(), right.data()};
        // The whole span is rendered in one call. Both buffers are passed even for mono, where
        // only the left one is copied out below.
        EXPECT_TRUE(renderBlock(buffers, 0, frames, channelCount, nullptr, false, true, track, nullptr, false, 0, 0));
        std::vector<std::vector<double>> out;
        for (int32_t c = 0; c < channelCount; ++c) {
            const std::vector<float>& v = c == 0 ? left : right;
            std::vector<double>& channel = out.emplace_back(v.size());
            for (size_t i = 0; i < v.size(); ++i) {
                // Rendered samples are on the 16-bit scale, so 32767 becomes 1.0. Louder peaks are
                // cut to the -1..1 range that analyseChannels() takes.
                channel[i] = std::clamp(v[i] / 32767.0, -1.0, 1.0);
            }
        }
        return out;
    }
    void freshTrack() {
        // Emptying the store keeps the notes of an earlier analysis out of the next one. The
        // fixture's index and the global current track must both point at the new track.
        resetTrackStore();
        track = TLAddTrack(0, 1, false, false, false, false, false);
        gCurrentTrack = track;
    }

    int32_t mProcessors = 1;
};

// Covers from up to but not including to. The range must hold at least one sample, as an empty one
// divides zero by zero.
double rmsOf(const std::vector<double>& v, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) {
        sum += v[i] * v[i];
    }
    return std::sqrt(sum / static_cast<double>(to - from));
}

// Frequency by counting rising zero crossings with linear interpolation.
double zeroCrossingHz(const std::vector<double>& v, size_t from, size_t to) {
    double first = -1.0;
    double last = -1.0;
    int32_t count = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (v[i - 1] < 0.0 && v[i] >= 0.0) {
            // With -0.25 at i - 1 and 0.75 at i, the crossing lies at i - 1 + 0.25.
            const double at = static_cast<double>(i - 1) + v[i - 1] / (v[i - 1] - v[i]);
            if (first < 0.0) {
                first = at;
            } else {
                // The first crossing is not counted, so count is the number of whole periods
                // between first and last. Fewer than two crossings give 0 Hz.
                ++count;
            }
            last = at;
        }
    }
    return count > 0 ? count * static_cast<double>(kRate) / (last - first) : 0.0;
}

TEST_F(AudioEndToEnd, AnAnalysed440HzToneRendersAt440HzAndItsLevel) {
    const std::vector<double> source = render({{0.0, 2.0, 440.0, 0.5}}, 2.0);
    analyseChannels({source});
    const std::vector<std::vector<double>> out = renderTrack(2.0, 1);
    // Measuring from 0.25 s to 1.75 s keeps the fades at both ends of the tone out of the pitch
    // and level.
    const size_t from = kRate / 4;
    const size_t to = kRate * 7 / 4;
    const double hz = zeroCrossingHz(out[0], from, to);
    EXPECT_NEAR(1200.0 * std::log2(hz / 440.0), 0.0, 1.0) << hz;
    EXPECT_NEAR(20.0 * std::log10(rmsOf(out[0], from, to) / rmsOf(source, from, to)), 0.0, 0.5);
}

// The shutdown reset gives the sine table back; playback after it (a test, a
// script's render) still sounds, the same as before.
TEST_F(AudioEndToEnd, AfterTheSineTableIsFreedPlaybackStillSoundsTheSame) {
    const std::vector<double> source = render({{0.0, 1.0, 440.0, 0.5}}, 1.0);
    analyseChannels({source});
    const std::vector<std::vector<double>> before = renderTrack(1.0, 2);
    freeSineTable();
    resetAudioState();
    const std::vector<std::vector<double>> after = renderTrack(1.0, 2);
    // Two silent renders would also be equal, so the level is checked before the exact comparison.
    ASSERT_GT(rmsOf(after[0], kRate / 4, kRate * 3 / 4), 0.1);
    EXPECT_EQ(after, before);
}

TEST_F(AudioEndToEnd, RecordingsRenderedAndAnalysedAgainGiveTheSameNotes) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> channels;
        double seconds;
    };
    std::vector<Tone> scale;
    const double hz[] = {261.63, 293.66, 329.63, 349.23, 392.0, 440.0, 493.88, 523.25};
    for (int32_t i = 0; i < 8; ++i) {
        // Each tone begins where the one before it ends; the last runs from 1.85 s to 2.1 s,
        // inside the 2.3 s recording.
        scale.push_back({0.1 + 0.25 * i, 0.25, hz[i], 0.3, 8});
    }
    Tone vibrato{0.0, 2.0, 440.0, 0.4, 4};
    vibrato.vibratoSemitones = 0.5;
    vibrato.vibratoHz = 5.5;
    const Case kCases[] = {
        {"a sine at A4", {render({{0.0, 2.0, 440.0, 0.5}}, 2.0)}, 2.0},
        {"a scale of eight tones", {render(scale, 2.3)}, 2.3},
        {"a triad", {render({{0.0, 2.0, 261.63, 0.2, 10}, {0.0, 2.0, 329.63, 0.2, 10}, {0.0, 2.0, 392.0, 0.2, 10}}, 2.0)}, 2.0},
        {"a missing fundamental", {render({{0.0, 2.0, 200.0, 0.3, 10, 1.0, 2}}, 2.0)}, 2.0},
        {"a stretched piano-like tone", {render({{0.0, 2.0, 110.0, 0.3, 20, 1.0, 1, 4e-4}}, 2.0)}, 2.0},
        {"a tone with vibrato", {render({vibrato}, 2.0)}, 2.0},
        {"tones panned hard left and right", {render({{0.0, 2.0, 440.0, 0.4}}, 2.0), render({{0.0, 2.0, 660.0, 0.4}}, 2.0)}, 2.0},
        {"the same pitch twice with a rest", {render({{0.1, 0.6, 440.0, 0.4, 4}, {0.85, 0.6, 440.0, 0.4, 4}}, 1.6)}, 1.6},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        freshTrack();
        analyseChannels(c.channels);
        const std::vector<Note> first = notes();
        // Read now, because the second freshTrack() drops this track along with its frame period.
        const double period = gTracks[track].framePeriod;
        // The render has as many channels as the source, so the hard-panned case is analysed in
        // stereo both times.
        const std::vector<std::vector<double>> rendered = renderTrack(c.seconds, static_cast<int32_t>(c.channels.size()));
        freshTrack();
        analyseChannels(rendered);
        const std::vector<Note> second = notes();
        // Stops the test on a mismatch, since the loop below indexes both lists by the length of
        // the first.
        ASSERT_EQ(second.size(), first.size());
        for (size_t i = 0; i < first.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(second[i].pitch, first[i].pitch, 0.1);
            // A start may move by one analysis frame; the 1e-6 leaves room for rounding at exactly
            // that distance.
            EXPECT_NEAR(second[i].start, first[i].start, period + 1e-6);
        }
    }
}

TEST_F(AudioEndToEnd, ARenderIsBitIdenticalOnOneTwoAndEightThreads) {
    // Four copies of an analysed 4 s mix (melody, chords, bass, drums) make 16 s.
    gWorkers = 2;
    analyseChannels({mix(4.0)});
    // Taken before any note is duplicated, so the loops copy just the analysed notes and not the
    // copies. They rely on those notes keeping the first indices in the list.
    const uint32_t analysed = gTracks[track].noteLists[0].count;
    ASSERT_GT(analysed, 10u);
    for (int32_t copy = 1; copy < 4; ++copy) {
        for (uint32_t i = 0; i < analysed; ++i) {
            NoteRecord* note = duplicateNote(static_cast<int32_t>(i), track, true, true);
            ASSERT_NE(note, nullptr);
            const float shift = 4.0f * static_cast<float>(copy);
            // All these times must move together, or a copy would have bounds that disagree. Copy
            // 3 moves by 12 s and fills 12 s to 16 s.
            for (float* time : {&note->baseStart, &note->baseEnd, &note->start, &note->end, &note->effectiveStart,
                                &note->effectiveEnd, &note->sortedStart, &note->sortedEnd}) {
                *time += shift;
            }
        }
    }
    TempDir out;
    std::vector<std::vector<uint8_t>> files;
    for (int32_t threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        gLogicalProcessorCount = threads;
        const std::u16string target = out.wideFile("mix" + std::to_string(threads) + ".wav");
        ASSERT_TRUE(renderRangeToWaveFile(0.0f, 16.0f, nullptr, target.c_str(), false, true, kRate, 2, 32, track));
        // Shows that the work really was split into this many jobs; otherwise equal files would
        // prove nothing about threads.
        EXPECT_EQ(lastRenderSplit().jobCount, threads);
        files.push_back(readFileBytes(out.file("mix" + std::to_string(threads) + ".wav")));
    }
    // Two channels of 32-bit samples take 8 bytes a frame, and the wave header makes the file
    // larger than the samples alone.
    ASSERT_GT(files[0].size(), static_cast<size_t>(16 * kRate * 8));
    EXPECT_TRUE(files[0] == files[1]);
    EXPECT_TRUE(files[0] == files[2]);
}

TEST_F(AudioEndToEnd, ANoteStartsAtTheSameSampleOfflineAndInRealTimeBlocks) {
    analyseChannels({render({{0.5, 1.0, 330.0, 0.5, 3}}, 2.0)});
    setSteadyClockSource(frozenClock);
    // This call also sets the playback format that the block loop below goes on using.
    const std::vector<std::vector<double>> offline = renderTrack(1.0, 2);
    std::vector<double> blocks;
    for (int32_t first = 0; first < static_cast<int32_t>(kRate); first += 512) {
        // 953 is the block of 512 frames plus the 441 passed to renderBlock() below. Only the
        // first 512 are kept, and each block starts from zeroed buffers.
        std::vector<float> left(953, 0.0f);
        std::vector<float> right(953, 0.0f);
        float* buffers[2] = {left.data(), right.data()};
        // True for the first block alone, so the later ones count as a continuation of the same
        // playback.
        gFirstFill = first == 0;
        ASSERT_TRUE(renderBlock(buffers, first, first + 512, 2, nullptr, true, true, track, nullptr, false, 441,
                                clockMilliseconds()));
        for (int32_t i = 0; i < 512; ++i) {
            blocks.push_back(left[static_cast<size_t>(i)] / 32767.0);
        }
    }
    // Index of the first sample above 0.01 in size, or -1 when there is none.
    auto onset = [](const std::vector<double>& v) {
        for (size_t i = 0; i < v.size(); ++i) {
            if (std::fabs(v[i]) > 0.01) {
                return static_cast<int64_t>(i);
            }
        }
        return int64_t{-1};
    };
    // Rules out -1, so two silent results cannot pass as the same onset.
    ASSERT_GT(onset(offline[0]), 0);
    EXPECT_EQ(onset(blocks), onset(offline[0]));
}

}  // namespace
