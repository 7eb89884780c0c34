// The per-worker AnalysisContext: every array the stages of one block work
// in, sized once when the worker starts and reset per job, and the frame
// counts those sizes depend on. Owns the shared frame counts (gLookaheadFrames
// and the others), written once per run before any worker starts.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "analysis/analysis_pool.h"

// Gives each analysis worker the memory for one block's work and refills it job by job. The frame
// counts are computed first, because the array sizes are built from them. A worker's context then
// takes zeroed arrays through one allocator, and any failure releases whatever was already taken.
// Each job load moves the sample buffers out of a job slot, copies them into the context and
// resets just the state the last block left behind. The sizes are never recomputed between jobs,
// so the geometry must not change while a context is in use.
int32_t gLookaheadFrames = 0;
// The look-ahead without the end margin. It is set as a side effect of lookaheadFor, so the last
// call decides its value.
int32_t gTrackedLookahead = 0;
int32_t gTrackerEndMargin = 0;
// Frames the band grid holds in addition to the block's core and the look-ahead.
int32_t gBandHistoryFrames = 0;
int32_t gGroupHistoryFrames = 0;

namespace {

// Array bytes of the context most recently set up with success, headers not counted. It is one
// context's figure, not a sum over the workers.
std::atomic<uint64_t> gLastContextBytes{0};
// Tests: arrays still allowed before every further one fails; -1 = no limit.
std::atomic<int32_t> gAllocationsLeft{-1};

// Arrays from this size on are mapped pages: the kernel commits a page only
// when a stage first writes it, so a context costs what its blocks use.
constexpr size_t kMappedArrayBytes = 256 * 1024;
// Bytes before every array: its size and how it was made (keeps 64-byte alignment).
constexpr size_t kArrayHeaderBytes = 64;
// Look-ahead terms (seconds) and the tracker's fixed reach in frames.
constexpr double kTrackedLookaheadSeconds = 0.09;
// Used twice: as the last part of the look-ahead and, on its own, as gTrackerEndMargin.
constexpr double kEndMarginSeconds = 0.035;
constexpr double kBandHistorySeconds = 0.2;
constexpr int32_t kTrackerReachFrames = 64;
// Window length terms of the shared frame counts (periods of the lowest frequency, seconds).
constexpr double kWindowPeriods = 30.0;
// This floor is applied before the longest length and the overlap limit the window, so either of
// those can still push the window below it.
constexpr double kShortestWindowSeconds = 0.025;
constexpr double kLongestWindowSeconds = 0.15;
// Filter bank: the overlap of neighbouring bands is rate / 40; a band signal
// stays below 40 kHz.
constexpr uint32_t kBandOverlapDivisor = 40;
constexpr uint32_t kBandRateLimit = 40000;

// Sits at the start of the block, in front of the pointer callers get, and must fit in
// kArrayHeaderBytes. The size includes the header because munmap needs the length of the whole
// mapping.
struct ArrayHeader {
    size_t bytes;
    bool mapped;
};

// Returns zeroed memory on both paths, which the context relies on: its pointer tables and counts
// start as null and zero without being cleared. The header counts towards the threshold, so 65,520
// floats (262,080 + 64 = 262,144 bytes) are mapped while 65,519 still come from calloc.
void* allocateArrayBytes(size_t bytes) {
    if (bytes > SIZE_MAX - kArrayHeaderBytes) {
        return nullptr;
    }
    int32_t left = gAllocationsLeft.load();
    // A failed exchange reloads left and tries again; a successful one leaves the old value in
    // left. With 1 remaining, the counter drops to 0 but left stays 1, so this array is granted
    // and the next one is refused. A negative value skips the loop and sets no limit.
    while (left > 0 && !gAllocationsLeft.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) {
        return nullptr;
    }
    const size_t total = bytes + kArrayHeaderBytes;
    void* block = nullptr;
    bool mapped = false;
    if (total >= kMappedArrayBytes) {
        block = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (block == MAP_FAILED) {
            return nullptr;
        }
        mapped = true;
    } else {
        block = std::calloc(1, total);
        if (block == nullptr) {
            return nullptr;
        }
    }
    auto* header = static_cast<ArrayHeader*>(block);
    header->bytes = total;
    header->mapped = mapped;
    return static_cast<uint8_t*>(block) + kArrayHeaderBytes;
}

// Accepts only pointers from allocateArrayBytes, since it steps back over the header to find the
// block. Null does nothing, which lets a partly built context be released.
void freeArrayBytes(void* array) {
    if (array == nullptr) {
        return;
    }
    void* block = static_cast<uint8_t*>(array) - kArrayHeaderBytes;
    const ArrayHeader header = *static_cast<ArrayHeader*>(block);
    if (header.mapped) {
        ::munmap(block, header.bytes);
    } else {
        std::free(block);
    }
}

// Allocates count zeroed T into *place and counts the bytes; false on failure
// or when the size overflows.
template <typename T>
bool take(AnalysisContext* context, T** place, uint64_t count) {
    // A count of 0 still takes one element, so a null pointer means failure and never an empty
    // array.
    const uint64_t n = std::max<uint64_t>(count, 1);
    if (n > SIZE_MAX / sizeof(T)) {
        return false;
    }
    *place = static_cast<T*>(allocateArrayBytes(static_cast<size_t>(n * sizeof(T))));
    if (*place == nullptr) {
        return false;
    }
    // Counts what was asked for, without the header; for mapped arrays this is address space, not
    // memory in use. Releasing an array does not lower it.
    context->reservedBytes += n * sizeof(T);
    return true;
}

// Clears the caller's pointer after freeing, so dropping the same place again does nothing.
template <typename T>
void drop(T** place) {
    freeArrayBytes(*place);
    *place = nullptr;
}

// The tracked part is 0.09 s plus about half a window in frames, at most kTrackerReachFrames. At
// 44,100 Hz, 512 samples per frame and a 55 Hz limit, the 0.15 s cap gives 6,615 samples, if the
// overlap allows it. Then (32,768 + 256 - 3,307) / 512 = 58, and 64 - 58 adds 6 frames.
int32_t lookaheadFor(int32_t previous, double rate, int32_t hop, float lowest) {
    int32_t window = 0;
    // A limit of 0 would divide by zero below. The window then stays 0, the reach cancels out and
    // only the two fixed times remain.
    if (lowest != 0.0f) {
        window = std::min({std::max(samplesFor(kWindowPeriods * rate / lowest), samplesFor(kShortestWindowSeconds * rate)),
                           (gOverlapFrames - previous) * hop, samplesFor(kLongestWindowSeconds * rate)});
    }
    const int32_t tracked =
        framesFor(kTrackedLookaheadSeconds) + kTrackerReachFrames -
        std::max(0, kTrackerReachFrames * hop + hop / 2 - window / 2) / std::max(hop, 1);
    gTrackedLookahead = tracked;
    return tracked + framesFor(kEndMarginSeconds);
}

}  // namespace

// Doubles the step until half the rate falls below the limit plus the overlap, then doubles once
// more per band. At 192,000 Hz the bound is 44,800: 96,000 and 48,000 reach it, 24,000 does not,
// so band 0 keeps every 4th sample and band 2 every 16th. At 44,100 Hz band 0 keeps them all.
int32_t filterBandDecimation(int32_t band, uint32_t rate) {
    const uint32_t overlap = rate / kBandOverlapDivisor;
    uint32_t a = 1;
    while (rate / 2 / a >= kBandRateLimit + overlap) {
        a *= 2;
    }
    return static_cast<int32_t>(a << band);
}

// Needs gOverlapFrames and the run's track to be set already, and must come before
// initAnalysisContext, which sizes arrays from these counts. Without a track, the rate and the
// lowest frequency are 0 and the hop is 1.
void computeSharedFrameCounts() {
    const int32_t track = analysisTrack();
    const double rate = track >= 0 ? gTracks[track].waveFormat.samplesPerSecond : 0.0;
    const int32_t hop = track >= 0 ? std::max(gTracks[track].samplesPerFrame, 1) : 1;
    const float lowest = track >= 0 ? gTracks[track].lowFrequencyLimit : 0.0f;
    // The window term reads the look-ahead of the set-up before it. Computed
    // twice from none, it is the value every set-up of a run agrees on, fixed
    // here before any worker starts.
    const int32_t first = lookaheadFor(0, rate, hop, lowest);
    gLookaheadFrames = lookaheadFor(first, rate, hop, lowest);
    gTrackerEndMargin = framesFor(kEndMarginSeconds);
    gBandHistoryFrames = framesFor(kBandHistorySeconds);
    const double period = track >= 0 ? gTracks[track].framePeriod : 0.0;
    // Rounds to the nearest frame; the extra 0.0001 makes a quotient that falls just short of a
    // half, such as 3.49995, still round up to 4. A period of 0 gives no history, and
    // initAnalysisContext then takes a single entry.
    gGroupHistoryFrames = period > 0.0 ? static_cast<int32_t>(kGroupHistorySeconds / period + 0.5001) : 0;
}

uint64_t analysisContextBytes() { return gLastContextBytes.load(); }

// With 3, the next three arrays succeed and every later one fails until a new value is stored; -1
// lifts the limit. The count is shared by all contexts and threads.
void failContextAllocationsAfter(int32_t successes) { gAllocationsLeft.store(successes); }

// The array pointers must be null on entry, because a failure releases all of them, including
// those never reached. Once ok turns false, the remaining steps are skipped. False leaves no array
// behind.
bool initAnalysisContext(AnalysisContext* c) {
    const int32_t blockFrames = gBlockFrames;
    const int32_t overlap = gOverlapFrames;
    const int32_t lookahead = gLookaheadFrames;
    const int32_t fft = std::max(gFftSize, 2);
    const uint64_t samples = static_cast<uint64_t>(std::max(gBlockSamples, 1));
    const int32_t track = analysisTrack();
    const uint32_t rate = track >= 0 ? gTracks[track].waveFormat.samplesPerSecond : 0;
    // Arrays are taken for these passes only; the pointers of the others stay null, and release
    // depends on that.
    c->passCount = std::clamp<uint32_t>(gChannelPassCount, 1, kMaxChannelPasses);
    c->blockSampleCount = static_cast<int32_t>(samples);
    c->reservedBytes = 0;

    bool ok = true;
    // 1: signals per pass.
    for (int32_t b = 0; b < kFilterBandCount; ++b) {
        // Each band is shortened by its own decimation: at 44,100 Hz band 2 keeps a quarter of the
        // block's samples, rounded down.
        c->bandSignalLength[b] = static_cast<int32_t>(samples / static_cast<uint64_t>(filterBandDecimation(b, rate)));
    }
    for (uint32_t p = 0; p < c->passCount && ok; ++p) {
        ok = take(c, &c->passSamples[p], samples) && take(c, &c->passWork[p], samples);
        for (int32_t b = 0; b < kFilterBandCount && ok; ++b) {
            ok = take(c, &c->bandSignals[p][b][0], c->bandSignalLength[b]) &&
                 take(c, &c->bandSignals[p][b][1], c->bandSignalLength[b]);
        }
        ok = ok && take(c, &c->fullRateSignals[p][0], samples) && take(c, &c->fullRateSignals[p][1], samples);
    }
    // 2: the line table.
    ok = ok && take(c, &c->lines, kMaxLinesPerBlock);
    // 3, 4: spectral rows, FFT work arrays, the peak pass array.
    c->candidateFrames = lookahead + blockFrames;
    for (uint32_t p = 0; p < c->passCount && ok; ++p) {
        ok = take(c, &c->spectralRows[p], uint64_t(c->candidateFrames) * fft);
        for (int32_t r = 0; r < 3 && ok; ++r) {
            ok = take(c, &c->windowInput[p][r], 4ull * fft) && take(c, &c->fftOutput[p][r], 4ull * fft);
        }
    }
    ok = ok && take(c, &c->peakWork, fft);
    // 5: frame pools.
    c->largePool.blockFrames = blockFrames + overlap + lookahead;
    c->largePool.blockCount = kFramePoolBlocks;
    c->smallPool.blockFrames = kSmallFrameBlockFrames;
    c->smallPool.blockCount = kFramePoolBlocks;
    ok = ok && take(c, &c->largePool.frames, uint64_t(kFramePoolBlocks) * c->largePool.blockFrames) &&
         take(c, &c->largePool.inUse, kFramePoolBlocks) &&
         take(c, &c->smallPool.frames, uint64_t(kFramePoolBlocks) * kSmallFrameBlockFrames) &&
         take(c, &c->smallPool.inUse, kFramePoolBlocks);
    // 6: spectrum cache (resolution r keeps N/2, N or 2N values per entry) and
    // the filter-bank buffers.
    const int32_t hops = std::max(gBlockHops, 1);
    for (uint32_t p = 0; p < c->passCount && ok; ++p) {
        for (int32_t r = 0; r < kSpectrumResolutions && ok; ++r) {
            const uint64_t values = (uint64_t(fft) << r) / 2;
            ok = take(c, &c->spectrumCache[p][r], hops) && take(c, &c->spectrumValues[p][r], values * hops);
            for (int32_t h = 0; ok && h < hops; ++h) {
                // The entries of one resolution share a single array, each pointing at its own
                // stretch. They do not own these values, so only spectrumValues is freed.
                c->spectrumCache[p][r][h].values = c->spectrumValues[p][r] + values * h;
            }
        }
    }
    ok = ok && take(c, &c->splitSpectrum, kFilterResponseLength) && take(c, &c->splitChunk, kFilterResponseLength) &&
         take(c, &c->splitProduct, kFilterResponseLength);
    // 7: the band grid.
    c->bandGridFrames = blockFrames + gBandHistoryFrames + lookahead;
    ok = ok && take(c, &c->bandGrid, uint64_t(c->bandGridFrames) * kBandCellsPerFrame) &&
         take(c, &c->bandCellCounts, c->bandGridFrames);
    // 8: kept-frame entry arrays.
    c->keptFrameCount = blockFrames + overlap;
    ok = ok && take(c, &c->keptEntries, c->keptFrameCount) && take(c, &c->keptEntryCounts, c->keptFrameCount) &&
         take(c, &c->keptEntriesDirty, c->keptFrameCount);
    // The pointer table is already zeroed, so if a frame's array fails, the later entries are null
    // and release can still walk the whole table.
    for (int32_t f = 0; f < c->keptFrameCount && ok; ++f) {
        ok = take(c, &c->keptEntries[f], kMaxSliceEntriesPerFrame);
    }
    // 9: the frame index.
    if (ok) {
        ok = take(c, &c->frameIndex, 1);
        if (ok) {
            TrackFrameIndex& index = *c->frameIndex;
            // The same span as a block of the large pool: the overlap, the core and the
            // look-ahead.
            index.frameCount = overlap + blockFrames + lookahead;
            const uint64_t entries = uint64_t(index.frameCount) * kMaxIndexEntriesPerFrame;
            ok = take(c, &index.lines, entries) && take(c, &index.frames, entries) &&
                 take(c, &index.counts, index.frameCount);
        }
    }
    // 10: work and pending lists.
    const uint64_t codes = uint64_t(c->candidateFrames) * kMaxIndexEntriesPerFrame;
    ok = ok && take(c, &c->workList, codes) && take(c, &c->pendingList, codes);
    // 11: candidate arrays.
    c->sortCapacity = static_cast<int32_t>(std::max<uint64_t>({uint64_t(kMinSortStackEntries), codes, uint64_t(fft)}));
    ok = ok && take(c, &c->framePeaks, uint64_t(c->candidateFrames) * kMaxSpectralPeaksPerFrame) &&
         take(c, &c->framePeakCounts, c->candidateFrames) && take(c, &c->frameSideLobeCounts, c->candidateFrames) &&
         take(c, &c->frameGroups, uint64_t(c->candidateFrames) * kMaxFrameGroupsPerFrame) &&
         take(c, &c->frameGroupCounts, c->candidateFrames) && take(c, &c->frameRunnerUps, c->candidateFrames) &&
         take(c, &c->sortStack, c->sortCapacity) &&
         take(c, &c->sortWork, c->sortCapacity) && take(c, &c->rawCandidates, kMaxRawCandidates) &&
         take(c, &c->candidateList, kMaxRawCandidates) && take(c, &c->sortedPeakIndex, kMaxSpectralPeaksPerFrame) &&
         take(c, &c->sortedPeaks, kMaxSpectralPeaksPerFrame) &&
         take(c, &c->sortedPeakPosition, kMaxSpectralPeaksPerFrame) &&
         take(c, &c->peakBucketIndex, kPeakBuckets) && take(c, &c->groupHistory, std::max(gGroupHistoryFrames, 1));
    if (!ok) {
        releaseAnalysisContext(c);
        return false;
    }
    gLastContextBytes.store(c->reservedBytes);
    return true;
}

// The inner arrays go first, because their pointers are stored in the structure that is freed
// last.
void freeFrameIndex(TrackFrameIndex** place) {
    if (*place == nullptr) {
        return;
    }
    drop(&(*place)->lines);
    drop(&(*place)->frames);
    drop(&(*place)->counts);
    drop(place);
}

// Works on a complete, partly built or already released context, since every drop accepts null.
void releaseAnalysisContext(AnalysisContext* c) {
    drop(&c->bandGrid);
    drop(&c->bandCellCounts);
    if (c->keptEntries != nullptr) {
        // Needs keptFrameCount as it was at allocation. The frame arrays must go before the table,
        // which holds the only pointers to them.
        for (int32_t f = 0; f < c->keptFrameCount; ++f) {
            drop(&c->keptEntries[f]);
        }
    }
    drop(&c->keptEntries);
    drop(&c->keptEntryCounts);
    drop(&c->keptEntriesDirty);
    freeFrameIndex(&c->frameIndex);
    // Walks every possible pass instead of passCount; passes not in use hold null pointers.
    for (int32_t p = 0; p < kMaxChannelPasses; ++p) {
        drop(&c->passSamples[p]);
        drop(&c->passWork[p]);
        for (int32_t b = 0; b < kFilterBandCount; ++b) {
            drop(&c->bandSignals[p][b][0]);
            drop(&c->bandSignals[p][b][1]);
        }
        drop(&c->fullRateSignals[p][0]);
        drop(&c->fullRateSignals[p][1]);
        drop(&c->spectralRows[p]);
        for (int32_t r = 0; r < 3; ++r) {
            drop(&c->windowInput[p][r]);
            drop(&c->fftOutput[p][r]);
        }
        for (int32_t r = 0; r < kSpectrumResolutions; ++r) {
            drop(&c->spectrumCache[p][r]);
            drop(&c->spectrumValues[p][r]);
        }
    }
    drop(&c->splitSpectrum);
    drop(&c->splitChunk);
    drop(&c->splitProduct);
    drop(&c->largePool.frames);
    drop(&c->largePool.inUse);
    drop(&c->smallPool.frames);
    drop(&c->smallPool.inUse);
    drop(&c->lines);
    drop(&c->peakWork);
    drop(&c->workList);
    drop(&c->pendingList);
    drop(&c->framePeaks);
    drop(&c->framePeakCounts);
    drop(&c->frameSideLobeCounts);
    drop(&c->frameGroups);
    drop(&c->frameGroupCounts);
    drop(&c->frameRunnerUps);
    drop(&c->sortStack);
    drop(&c->sortWork);
    drop(&c->rawCandidates);
    drop(&c->candidateList);
    drop(&c->sortedPeakIndex);
    drop(&c->sortedPeaks);
    drop(&c->sortedPeakPosition);
    drop(&c->peakBucketIndex);
    drop(&c->groupHistory);
}

// The slot's sample buffers must come from malloc and hold at least blockSampleCount floats,
// because they are copied at that length and then freed here.
int32_t loadJobIntoContext(AnalysisContext* c, AnalysisJobSlot* slot) {
    gAnalysisJobMutex->lock();
    c->firstFrame = slot->coreFirstFrame;
    c->endFrame = slot->coreEndFrame;
    c->blockStartFrame = slot->blockStartFrame;
    c->blockIndex = slot->blockIndex;
    c->sectionFirstBlock = slot->sectionFirstBlock;
    c->section = slot->section;
    c->lastBlock = slot->lastBlock;
    float* samples[kMaxChannelPasses];
    for (int32_t p = 0; p < kMaxChannelPasses; ++p) {
        samples[p] = slot->samples[p];
        // Clearing the pointer under the lock makes this worker the sole owner of the buffer, so
        // the copy and the free can run after the lock is released without holding up other
        // threads.
        slot->samples[p] = nullptr;
    }
    gAnalysisJobMutex->unlock();

    for (uint32_t p = 0; p < kMaxChannelPasses; ++p) {
        if (p < c->passCount && samples[p] != nullptr && c->passSamples[p] != nullptr) {
            std::memcpy(c->passSamples[p], samples[p], sizeof(float) * static_cast<size_t>(c->blockSampleCount));
        }
        // Also reached for passes that were not copied, so no buffer leaks; free accepts null.
        std::free(samples[p]);
    }
    c->lineCount = 0;
    // Only the marks are cleared. The pool's frames keep their old contents.
    std::memset(c->largePool.inUse, 0, static_cast<size_t>(c->largePool.blockCount));
    std::memset(c->smallPool.inUse, 0, static_cast<size_t>(c->smallPool.blockCount));
    c->largePool.lowestFree = 0;
    c->smallPool.lowestFree = 0;
    for (uint32_t p = 0; p < c->passCount; ++p) {
        for (int32_t r = 0; r < kSpectrumResolutions; ++r) {
            // The bound must equal the hop count used at allocation, or this would write past the
            // cache. Marking entries empty is enough; their value pointers stay valid from job to
            // job.
            for (int32_t h = 0; h < std::max(gBlockHops, 1); ++h) {
                c->spectrumCache[p][r][h].state = kSpectrumEmpty;
            }
        }
    }
    createBlockCacheNode(c);
    // Zero counts make the old peaks and groups unreachable, so the much larger arrays behind them
    // need no clearing.
    std::memset(c->framePeakCounts, 0, sizeof(uint16_t) * static_cast<size_t>(c->candidateFrames));
    std::memset(c->frameSideLobeCounts, 0, sizeof(uint16_t) * static_cast<size_t>(c->candidateFrames));
    std::memset(c->frameGroupCounts, 0, sizeof(uint16_t) * static_cast<size_t>(c->candidateFrames));
    std::memset(c->frameRunnerUps, 0, sizeof(float) * static_cast<size_t>(c->candidateFrames));
    std::memset(c->bandCellCounts, 0, sizeof(uint16_t) * static_cast<size_t>(c->bandGridFrames));
    c->candidateListCount = 0;
    c->candidateOrderedCount = 0;
    // Zeroing only what the last block wrote leaves each array wholly zero
    // without touching (and committing) the pages no block ever used.
    for (int32_t f = 0; f < c->keptFrameCount; ++f) {
        // Clears by the dirty count, not the entry count, so a stage that writes entries must
        // raise keptEntriesDirty to cover them. With 5 dirty and 3 counted, all 5 are zeroed.
        std::memset(c->keptEntries[f], 0, sizeof(SliceEntry) * c->keptEntriesDirty[f]);
        c->keptEntriesDirty[f] = 0;
        c->keptEntryCounts[f] = 0;
    }
    // A pending mode takes effect here, between blocks, so one block is analysed under one set of
    // settings.
    c->mode = takeAnalysisModeForJob();
    // Loading allocates none of the context's arrays and has no failure result.
    return 1;
}

float levelFactor() { return 1.0f; }
