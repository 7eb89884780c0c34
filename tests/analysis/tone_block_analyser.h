// The test block analyser: finds one pure tone per frame in the mix by its
// zero crossings and emits it as a harmonic group of a few lines, continuing
// the group ids of the previous block's line summaries, as the real analyser
// does. Its results depend only on the samples around a frame, so a file
// analysed in any split gives the same lines at the same frames.
// Header-only: shared by the analysis tests and the frame benchmark.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/analysis_internal.h"

namespace tone_analyser {

// Harmonic lines emitted per tone (harmonic k at k x f0, level of amplitude / k).
constexpr int32_t kHarmonics = 3;
// Frames on each side of a frame that its estimate looks at.
constexpr int32_t kReachFrames = 2;
// Below this peak amplitude (16-bit scale) a frame is silent.
constexpr float kSilentAmplitude = 200.0f;
// Neighbouring frames within this many semitones belong to one tone.
constexpr double kSameToneSemitones = 0.5;

struct Estimate {
    float hz;          // 0 = no tone
    float amplitude;   // mix
    float left;        // passes 1 and 2 (the mix again in mono)
    float right;
};

inline float peakOf(const float* samples, int32_t from, int32_t to) {
    float peak = 0.0f;
    for (int32_t i = from; i < to; ++i) {
        peak = std::max(peak, std::fabs(samples[i]));
    }
    return peak;
}

// Frequency from the first and last upward zero crossing of the stretch.
inline float crossingFrequency(const float* x, int32_t from, int32_t to, double rate) {
    double first = -1.0;
    double last = -1.0;
    int32_t crossings = 0;
    for (int32_t i = std::max(from + 1, 1); i < to; ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double t = (i - 1) + (-x[i - 1]) / static_cast<double>(x[i] - x[i - 1]);
            if (first < 0.0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 3 || last <= first) {
        return 0.0f;
    }
    return static_cast<float>((crossings - 1) * rate / (last - first));
}

inline double semitones(double a, double b) { return std::fabs(12.0 * std::log2(a / b)); }

inline void analyse(AnalysisContext* context) {
    const int32_t track = analysisTrack();
    const int32_t hop = gTracks[track].samplesPerFrame;
    const double rate = gTracks[track].waveFormat.samplesPerSecond;
    const int32_t bufferFrames = context->blockSampleCount / hop;
    const int32_t frames = std::min(context->endFrame + gLookaheadFrames, bufferFrames);

    std::vector<Estimate> estimates(static_cast<size_t>(frames));
    for (int32_t f = 0; f < frames; ++f) {
        const int32_t from = std::max(0, (f - kReachFrames) * hop);
        const int32_t to = std::min(context->blockSampleCount, (f + kReachFrames + 1) * hop);
        Estimate& e = estimates[static_cast<size_t>(f)];
        e.amplitude = peakOf(context->passSamples[0], f * hop, (f + 1) * hop);
        e.hz = e.amplitude >= kSilentAmplitude ? crossingFrequency(context->passSamples[0], from, to, rate) : 0.0f;
        const bool stereo = context->passCount >= 3;
        e.left = stereo ? peakOf(context->passSamples[1], f * hop, (f + 1) * hop) : e.amplitude;
        e.right = stereo ? peakOf(context->passSamples[2], f * hop, (f + 1) * hop) : e.amplitude;
    }

    const HarmonicLine* summaries = nullptr;
    uint32_t summaryCount = 0;
    loadLineSummaries(context, &summaries, &summaryCount);

    int32_t f = 0;
    while (f < frames) {
        if (estimates[static_cast<size_t>(f)].hz <= 0.0f) {
            ++f;
            continue;
        }
        int32_t end = f + 1;
        while (end < frames && estimates[static_cast<size_t>(end)].hz > 0.0f &&
               semitones(estimates[static_cast<size_t>(end)].hz, estimates[static_cast<size_t>(end - 1)].hz) <
                   kSameToneSemitones) {
            ++end;
        }
        int32_t groupId = 0;
        for (uint32_t s = 0; s < summaryCount && groupId == 0; ++s) {
            const HarmonicLine& summary = summaries[s];
            if (summary.harmonicNumber != 1) continue;
            const int32_t overlapFrom = std::max<int32_t>(f, summary.startFrame);
            const int32_t overlapTo = std::min<int32_t>(end, summary.startFrame + summary.frameCount);
            if (overlapFrom < overlapTo &&
                semitones(summary.frames[overlapFrom - summary.startFrame].f0,
                          estimates[static_cast<size_t>(overlapFrom)].hz) < kSameToneSemitones) {
                groupId = summary.groupId;
            }
        }
        if (groupId == 0) {
            groupId = takeGroupId();
        }
        const int32_t length = end - f;
        for (int32_t k = 1; k <= kHarmonics; ++k) {
            HarmonicLine* line = newHarmonicLine(context);
            LineFrame* block = line != nullptr ? allocFrameBlock(context, length) : nullptr;
            if (block == nullptr) {
                if (line != nullptr) line->flags |= kLineEnded;
                break;
            }
            line->frames = block;
            line->frameCount = static_cast<uint16_t>(length);
            line->startFrame = static_cast<int16_t>(f);
            line->groupId = groupId;
            line->firstF0 = estimates[static_cast<size_t>(f)].hz;
            line->kind = kLineKindPitched;
            line->harmonicNumber = static_cast<uint8_t>(k);
            for (int32_t i = 0; i < length; ++i) {
                const Estimate& e = estimates[static_cast<size_t>(f + i)];
                LineFrame& frame = block[i];
                frame = {};
                frame.componentCount = 1;
                frame.f0 = e.hz;
                frame.components[0].frequencyLeft = frame.components[0].frequencyRight = e.hz * k;
                frame.components[0].levelLeft = amplitudeToLevel(e.left / k);
                frame.components[0].levelRight = amplitudeToLevel(e.right / k);
            }
        }
        f = end;
    }
    storeBlockPeaks(context, context->endFrame - 1, context->endFrame - 1);
    storeGroupHistory(context, context->groupHistory, 0);
    storeLineSummaries(context);
}

}  // namespace tone_analyser
