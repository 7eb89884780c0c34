// Block geometry, the band table and the section plan of a run: how long a
// block is, which FFT size and frequency bands the stages use, how a whole
// file is cut into sections that workers analyse at the same time, which
// block is read next, and the start-up check of memory against workers.
// Owns the geometry globals, gBandTable and the section table.
#include <algorithm>
#include <bit>
#include <cmath>

#include "analysis/analysis_pool.h"

// Turns the track's sample rate and hop into block and spectrum sizes, divides the frequency range
// into bands, and shares a whole file out as overlapping ranges of blocks. The geometry has to be
// computed first, because the band table is built from gFrameBinWidth and the plan from
// gBlockFrames. Planning fills the section table; after that a reader claims a block with
// nextSectionBlock and hands it on with dispatchSectionBlock, while sectionProgress reads the same
// counters. These share the table under gAnalysisProgressMutex. The memory check can lower
// gMaxSections, which affects only plans made afterwards.
int32_t gBlockFrames = 0;
int32_t gOverlapFrames = 0;
int32_t gBlockSamples = 0;
int32_t gFftSize = 0;
float gFftBinWidth = 0.0f;
int32_t gFftBinsToTop = 0;
float gFrameBinWidth = 0.0f;
int32_t gFramesPerSpectrum = 0;
int32_t gBlockHops = 0;
BandTableEntry gBandTable[kMaxBandTableEntries] = {};
int32_t gBandTableCount = 0;

// Only the first gSectionCount entries belong to the current plan.
AnalysisSectionEntry gSectionTable[kMaxAnalysisSections] = {};
int32_t gSectionCount = 0;
int32_t gMaxSections = kMaxAnalysisSections;
bool gAnalysisThreadsCapped = false;
bool gAnalysisThreadsSpareCores = false;

namespace {

// Largest FFT and frame lengths the analysis uses.
constexpr int32_t kMaxPowerOfTwo = 32768;
// The FFT covers at least 1/15 s of audio.
constexpr double kFftSeconds = 1.0 / 15.0;
// The default frame length of a track (1/64 s) that the section plan assumes.
constexpr double kDefaultFrameSeconds = 1.0 / 64.0;
// Band table: bins of a band, the two fixed lower bands and the top.
constexpr int32_t kMaxBandBins = 48;
constexpr float kFirstBandTop = 1500.0f;
constexpr float kSecondBandTop = 3200.0f;
constexpr float kBandTableTop = 20000.0f;
constexpr int8_t kFirstBandCode = -64;
// Virtual key of the Control key: held while a run is planned, one section.
constexpr int32_t kControlKey = 0x11;

// Largest power of two from 2 to 32768 that is not above limit (2 below 2).
int32_t powerOfTwoAtMost(int64_t limit) {
    if (limit < 2) {
        return 2;
    }
    return static_cast<int32_t>(std::bit_floor(static_cast<uint64_t>(std::min<int64_t>(limit, kMaxPowerOfTwo))));
}

}  // namespace

bool isBandKind(uint8_t kind) { return kind >= kFirstBandKind; }

// A pinned track in range wins over the resolved one. The result can be negative, so callers test
// it before indexing gTracks.
int32_t analysisTrack() {
    const int32_t pinned = gAnalysisTrack.load();
    if (pinned >= 0 && pinned < kMaxTracks) {
        return pinned;
    }
    return resolveTrack(-1);
}

int32_t framesFor(double seconds) {
    const int32_t track = analysisTrack();
    const double period = track >= 0 ? gTracks[track].framePeriod : 0.0;
    // Written as a negation so that a NaN period also ends here.
    if (!(period > 0.0)) {
        return 1;
    }
    return std::max(1, static_cast<int32_t>(seconds / period + 0.5));
}

// The bit above one half lets a value that rounding left just under .5 still go up: 2.49995 gives
// 3. Truncation makes this valid for non-negative input only.
int32_t samplesFor(double samples) { return static_cast<int32_t>(samples + 0.5001); }

void computeBlockGeometry() {
    gBlockFrames = gReadBlockFrames;
    gOverlapFrames = gAnalysisBlockFrames;
    const int32_t track = analysisTrack();
    // Without a track only the two frame counts above are renewed; the other geometry globals keep
    // their earlier values.
    if (track < 0) {
        return;
    }
    const TrackRecord& t = gTracks[track];
    const double rate = t.waveFormat.samplesPerSecond;
    const int32_t hop = std::max(t.samplesPerFrame, 1);
    // At 44100 Hz, 1/15 s is 2940 samples, which gives 2048.
    gFftSize = powerOfTwoAtMost(static_cast<int64_t>(rate * kFftSeconds + 0.5001));
    gBlockSamples = (gBlockFrames + 2 * gOverlapFrames) * hop;
    // gFftSize bins span zero to half the sample rate: 22050 / 2048 is about 10.77 Hz per bin.
    gFftBinWidth = static_cast<float>(rate * 0.5 / gFftSize);
    gFftBinsToTop = gFftBinWidth > 0.0f
                        ? std::min(static_cast<int32_t>(t.highFrequencyLimit / gFftBinWidth + 1.5f), gFftSize)
                        : 0;
    gFrameBinWidth = static_cast<float>(rate / (2.0 * hop));
    // Spectra are a quarter of the FFT size apart, but at least one frame. For size 2048, a hop of
    // 128 gives 4 frames and a hop of 1024 gives 1.
    gFramesPerSpectrum = std::max(gFftSize / 4, hop) / hop;
    if (gRecording.load()) {
        // The stream's block length depends on gFramesPerSpectrum, so it is set only now, and
        // gBlockSamples has to be computed again from it. gBlockHops comes last for the same
        // reason.
        gBlockFrames = streamBlockFrames(gBlockFrames, gFramesPerSpectrum);
        gBlockSamples = (gBlockFrames + 2 * gOverlapFrames) * hop;
    }
    gBlockHops = (gOverlapFrames + gBlockFrames) / gFramesPerSpectrum;
}

void buildBandTable() {
    for (BandTableEntry& entry : gBandTable) {
        entry = {};
    }
    gBandTableCount = 0;
    const float w = gFrameBinWidth;
    if (!(w > 0.0f)) {
        return;
    }
    const float top = kBandTableTop - w / 2.0f;
    // Edges lie half a bin off the bin centres, and each band starts where the last one ended, so
    // no bin is split or counted twice.
    float lower = w / 2.0f;
    // The table keeps one all-zero entry after the last band; with bins
    // narrower than about 43 Hz the bands end below the top.
    for (int32_t j = 0; j < kMaxBandTableEntries - 1 && lower < top - 0.001f; ++j) {
        const float target = j == 0 ? kFirstBandTop : j == 1 ? kSecondBandTop : std::min(lower + kMaxBandBins * w, top);
        // Rounds to whole bins, so a band top only approximates its target. With bins of 43.07 Hz
        // the first band gets 34 bins and ends near 1486 Hz, the second 40 bins and ends near 3209
        // Hz.
        const int32_t bins = std::min(static_cast<int32_t>((target - lower) / w + 0.5001f), kMaxBandBins);
        // Less than about half a bin is left before the target; stopping here avoids a band
        // without width.
        if (bins <= 0) {
            break;
        }
        const float upper = lower + static_cast<float>(bins) * w;
        gBandTable[j] = {static_cast<int8_t>(kFirstBandCode + j), lower, upper, static_cast<float>(bins)};
        gBandTableCount = j + 1;
        lower = upper;
    }
}

int32_t analysisThreadCount(bool capped, bool spareCores, bool more) {
    if (gAnalysisHooks.analysisThreadCount != nullptr) {
        // A hook replaces the whole calculation, but its answer is still raised to at least one.
        return std::max(1, gAnalysisHooks.analysisThreadCount(capped, spareCores, more));
    }
    int32_t count = std::max(gLogicalProcessorCount, 1);
    if (spareCores) {
        const int32_t cores = std::max(gProcessorCoreCount, 1);
        const bool hyperThreading = gLogicalProcessorCount > cores;
        const int32_t spare = (!hyperThreading && cores >= 2 && cores <= 4) ? 2 : 1;
        // Four cores without hyper-threading give 2, eight cores with it give 7. The lower bound
        // of 2 holds even on a single core.
        count = std::max(cores - spare, 2);
    }
    if (capped) {
        count = std::min(count, 2);
    }
    return count;
}

void planSections(int64_t samples, uint32_t rate) {
    // At 44100 Hz, 1/64 s is 689 samples, so 512 samples per frame are assumed.
    const int64_t perFrame = powerOfTwoAtMost(static_cast<int64_t>(rate * kDefaultFrameSeconds) + 1);
    const int64_t blockSamples = std::max<int64_t>(int64_t{gBlockFrames} * perFrame, 1);
    // Rounds up, so a partly filled last block is counted too.
    const int64_t blocks = samples > 0 ? (samples + blockSamples - 1) / blockSamples : 0;
    int32_t limit = std::min(analysisThreadCount(gAnalysisThreadsCapped, gAnalysisThreadsSpareCores, false),
                             kMaxAnalysisSections);
    limit = std::min(limit, std::max(gMaxSections, 1));
    if (uiHost().isKeyDown(kControlKey)) {
        limit = 1;
    }
    const int32_t k = static_cast<int32_t>(std::min<int64_t>(blocks, INT32_MAX));
    const double framePeriod = [] {
        const int32_t track = analysisTrack();
        return track >= 0 ? gTracks[track].framePeriod : 0.0;
    }();

    gAnalysisProgressMutex->lock();
    // At least one section is planned even for zero blocks; it is then empty and nextSectionBlock
    // finds nothing to read.
    int32_t m = std::max(1, std::min(limit, k));
    const int32_t q = k / m;
    const int32_t qUp = (k + m - 1) / m;
    // One block per section would leave the first without a block of its own beyond the shared
    // one, so it takes two and one section fewer is needed. Four blocks with a limit of 8 give
    // three sections ending at 2, 3 and 4.
    if (qUp == 1 && m > 1) {
        --m;
    }
    int32_t end = 0;
    for (int32_t i = 0; i < m; ++i) {
        AnalysisSectionEntry& s = gSectionTable[i];
        s = {};
        // Every section after the first re-reads the last block of the one before;
        // joinSectionBoundaries puts its boundary in the middle of that block.
        s.firstBlock = std::max(end - 1, 0);
        if (i == 0 && qUp == 1) {
            end = std::min(k, 2);
        } else if (k - end > (m - i) * q) {
            end += qUp;
        } else {
            end += q;
        }
        s.endBlock = end;
        s.nextBlockToRead = s.firstBlock;
        s.nextBlockToMerge = s.firstBlock;
        s.blocksInFlight = 0;
        s.startSeconds = static_cast<float>(s.firstBlock * static_cast<double>(gBlockFrames) * framePeriod);
        s.lengthSeconds =
            static_cast<float>((s.endBlock - s.firstBlock) * static_cast<double>(gBlockFrames) * framePeriod);
    }
    gSectionCount = m;
    gAnalysisProgressMutex->unlock();
}

// Returns the section and stores its block, or returns -1 when everything has been claimed, or on
// an abort with nothing claimable. It may block while sections are at their limit of blocks in
// flight.
int32_t nextSectionBlock(int32_t* block) {
    for (;;) {
        // Must be read before the scan. Taken afterwards, it could already include a slot freed in
        // between, and the wait below could sleep through it.
        const uint64_t seen = analysisProgressGeneration();
        gAnalysisProgressMutex->lock();
        int32_t best = -1;
        bool waitingForFlight = false;
        for (int32_t s = 0; s < gSectionCount; ++s) {
            const AnalysisSectionEntry& e = gSectionTable[s];
            if (e.nextBlockToRead >= e.endBlock) {
                continue;
            }
            if (e.blocksInFlight >= gSlotsPerSection) {
                waitingForFlight = true;
                continue;
            }
            // Compares whole section lengths, not what is left to read; on a tie the lower index
            // stays.
            if (best < 0 || e.endBlock - e.firstBlock >
                                gSectionTable[best].endBlock - gSectionTable[best].firstBlock) {
                best = s;
            }
        }
        if (best >= 0) {
            AnalysisSectionEntry& e = gSectionTable[best];
            // Counted in the same locked step that advances the read position, so two readers
            // cannot get the same block or exceed the section's limit.
            ++e.blocksInFlight;
            *block = e.nextBlockToRead++;
            gAnalysisProgressMutex->unlock();
            return best;
        }
        gAnalysisProgressMutex->unlock();
        if (!waitingForFlight || gAnalysisAbort.load()) {
            return -1;
        }
        waitForAnalysisProgress(seen);
    }
}

bool dispatchSectionBlock(int32_t section, int32_t block) {
    gAnalysisProgressMutex->lock();
    // Copied so that the mutex is not held during the dispatch.
    const AnalysisSectionEntry entry = gSectionTable[section];
    // An abort makes whichever block is being dispatched the last one, since the section's real
    // final block may not follow.
    const bool last = gAnalysisAbort.load() || block == entry.endBlock - 1;
    gAnalysisProgressMutex->unlock();
    return dispatchBlock(block * gBlockFrames, entry.firstBlock, block, last, section);
}

// The most recently claimed block counts as unread, so the result stays below 1: two fully claimed
// sections of 10 blocks give 18 / 20. An empty plan gives 0.
float sectionProgress() {
    gAnalysisProgressMutex->lock();
    int64_t read = 0;
    int64_t total = 0;
    for (int32_t s = 0; s < gSectionCount; ++s) {
        const AnalysisSectionEntry& e = gSectionTable[s];
        // A section counts from its own first block, never below it.
        read += std::max(e.nextBlockToRead - 1 - e.firstBlock, 0);
        total += e.endBlock - e.firstBlock;
    }
    gAnalysisProgressMutex->unlock();
    return total > 0 ? static_cast<float>(static_cast<double>(read) / static_cast<double>(total)) : 0.0f;
}

void checkAnalysisMemoryBudget(bool show) {
    const int32_t workers =
        std::min(analysisThreadCount(gAnalysisThreadsCapped, gAnalysisThreadsSpareCores, false), kMaxAnalysisSections);
    const int64_t installed = gTotalRamMb;
    const int64_t need = int64_t{workers} * kAnalysisMemoryPerWorkerMb + kReservedProgramMemoryMb;
    // The need may exceed the installed memory by up to ten percent before sections are limited.
    if (installed * 110 / 100 >= need) {
        return;
    }
    // Counts the workers that fit beside the reserved memory, at least one even if the difference
    // is negative.
    gMaxSections = static_cast<int32_t>(
        std::max<int64_t>(1, (installed - kReservedProgramMemoryMb) / kAnalysisMemoryPerWorkerMb));
    if (show) {
        // Recommended memory in whole gigabytes, rounded down to a multiple of 4.
        const int32_t recommended = static_cast<int32_t>((need / 1024 + 3) / 4 * 4);
        // Rounded up to whole gigabytes, so 16300 MB is shown as 16.
        const int32_t present = static_cast<int32_t>((installed + 1023) / 1024);
        // Share of the wanted workers that memory allows: 3 of 8 is shown as 38.
        const int32_t percent =
            static_cast<int32_t>(std::min(gMaxSections * 100.0 / workers + 0.5, 100.0));
        showMessageBoxRes(0, 11624, recommended, present, percent, gLogicalProcessorCount);
    }
}
