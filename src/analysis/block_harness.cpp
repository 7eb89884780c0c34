// Set-up of the spectral stages for a pool, and a harness that runs the first
// half of a block's analysis (band signals, peaks, frame groups) on one
// synthesised block outside any run, so that the peaks and the accepted
// groups of each frame can be looked at on their own.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "analysis/analysis_spectra.h"

bool prepareSpectralAnalysis(bool starting) {
    if (!starting) {
        freeBandFilters();
        return true;
    }
    buildAnalysisSineTable();
    setSpectrumCacheGeometry();
    if (!buildBandFilters()) {
        return false;
    }
    return computeFrameSpectra(nullptr, 0, 0, nullptr);
}

namespace {

// 16-bit samples as the readers deliver them.
float sample16(float x) { return std::clamp(std::round(x), -32768.0f, 32767.0f); }

}  // namespace

namespace {

// What the harness changes of the run globals, put back when it closes.
struct HarnessSaved {
    int32_t pinnedTrack;
    uint32_t passes;
};
HarnessSaved gHarnessSaved = {-1, 1};

}  // namespace

AnalysisContext* openBlockHarness(int32_t track, const std::vector<std::vector<float>>& channels, uint32_t rate,
                                  uint16_t mode) {
    if (isAnalysisRunActive() || track < 0 || resolveTrack(track) != track || channels.empty() ||
        channels.size() > 2 || rate == 0) {
        return nullptr;
    }
    TrackRecord& record = gTracks[track];
    record.waveFormat.formatTag = kWaveFormatPcm;
    record.waveFormat.channels = static_cast<uint16_t>(channels.size());
    record.waveFormat.samplesPerSecond = rate;
    record.waveFormat.bitsPerSample = 16;
    record.waveFormat.blockAlign = static_cast<uint16_t>(2 * channels.size());
    record.waveFormat.averageBytesPerSecond = rate * record.waveFormat.blockAlign;
    setupTrackTimeBase(track, true, -1);

    gHarnessSaved = {gAnalysisTrack.load(), gChannelPassCount};
    gAnalysisTrack.store(track);
    gChannelPassCount = channels.size() == 1 ? 1 : 3;
    gAnalysisPolyphony = mode;
    bool ok = startAnalysisPool(true, true) && prepareSpectralAnalysis(true);
    computeSharedFrameCounts();
    auto* context = static_cast<AnalysisContext*>(std::calloc(1, sizeof(AnalysisContext)));
    ok = ok && context != nullptr && initAnalysisContext(context);
    if (!ok) {
        std::free(context);
        gAnalysisTrack.store(gHarnessSaved.pinnedTrack);
        gChannelPassCount = gHarnessSaved.passes;
        return nullptr;
    }
    context->firstFrame = gOverlapFrames;
    context->endFrame = gOverlapFrames + gBlockFrames;
    context->lastBlock = true;
    context->mode = currentAnalysisMode();
    // The block's own cache node takes what the stages hand on (and owns it).
    createBlockCacheNode(context);
    const int32_t length = context->blockSampleCount;
    for (uint32_t view = 0; view < context->passCount; ++view) {
        float* out = context->passSamples[view];
        for (int32_t i = 0; i < length; ++i) {
            const auto at = [&](size_t channel) {
                const std::vector<float>& c = channels[channel];
                return static_cast<size_t>(i) < c.size() ? sample16(c[static_cast<size_t>(i)]) : 0.0f;
            };
            if (view == 0 && channels.size() == 2) {
                // The mix pass: the halved sum, rounded half away from zero.
                int32_t sum = static_cast<int32_t>(at(0)) + static_cast<int32_t>(at(1));
                if (sum != 0) {
                    sum += sum > 0 ? 1 : -1;
                }
                out[i] = static_cast<float>(sum / 2);
            } else {
                out[i] = at(view == 0 ? 0 : view - 1);
            }
        }
    }
    return context;
}

void runBlockHarness(AnalysisContext* context, std::vector<HarnessFrame>* frames) {
    if (frames != nullptr) {
        frames->clear();
    }
    std::memset(context->framePeakCounts, 0, sizeof(uint16_t) * static_cast<size_t>(context->candidateFrames));
    std::memset(context->frameSideLobeCounts, 0, sizeof(uint16_t) * static_cast<size_t>(context->candidateFrames));
    std::memset(context->frameGroupCounts, 0, sizeof(uint16_t) * static_cast<size_t>(context->candidateFrames));
    std::memset(context->frameRunnerUps, 0, sizeof(float) * static_cast<size_t>(context->candidateFrames));
    resetSpectrumCache(context);
    splitBlockIntoBands(context);
    const int32_t end = context->mode.polyphony > 0 ? pickBlockPeaks(context) : context->firstFrame;
    const int32_t last = std::min(end, context->firstFrame + context->candidateFrames);
    // The peaks are taken before the group search, which lowers the levels of
    // the peaks it explains.
    if (frames != nullptr) {
        for (int32_t frame = context->firstFrame; frame < last; ++frame) {
            const int32_t row = frame - context->firstFrame;
            HarnessFrame out;
            out.frame = frame;
            const SpectralPeak* peaks = context->framePeaks + static_cast<ptrdiff_t>(row) * kMaxSpectralPeaksPerFrame;
            out.peaks.assign(peaks, peaks + context->framePeakCounts[row]);
            frames->push_back(std::move(out));
        }
    }
    std::vector<HistoryFrame> history(static_cast<size_t>(std::max(gGroupHistoryFrames, 1)));
    for (int32_t frame = context->firstFrame; frame < last; ++frame) {
        pushFrameGroups(context, frame, history.data(), gGroupHistoryFrames);
        if (frames != nullptr) {
            const int32_t row = frame - context->firstFrame;
            const FrameGroup* groups = context->frameGroups + static_cast<ptrdiff_t>(row) * kMaxFrameGroupsPerFrame;
            (*frames)[static_cast<size_t>(row)].groups.assign(groups, groups + context->frameGroupCounts[row]);
        }
    }
}

void closeBlockHarness(AnalysisContext* context) {
    if (context == nullptr) {
        return;
    }
    releaseAnalysisContext(context);
    std::free(context);
    dropPredecessorNodes(nullptr);
    gAnalysisTrack.store(gHarnessSaved.pinnedTrack);
    gChannelPassCount = gHarnessSaved.passes;
}

bool analyseSynthesisedBlock(int32_t track, const std::vector<std::vector<float>>& channels, uint32_t rate,
                             uint16_t mode, std::vector<HarnessFrame>* frames) {
    frames->clear();
    AnalysisContext* context = openBlockHarness(track, channels, rate, mode);
    if (context == nullptr) {
        return false;
    }
    runBlockHarness(context, frames);
    closeBlockHarness(context);
    return true;
}
