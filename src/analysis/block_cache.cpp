// The cache of per-block analysis results: a list of nodes, one per block in
// flight, through which a block hands its look-ahead peaks, band grids,
// unpitched segments, group history and continuing harmonic lines to its
// successor in the same section. Owns the list (under gAnalysisCacheMutex).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "analysis/analysis_lines.h"
#include "analysis/analysis_pool.h"

namespace {

// A store writes a block's results into that block's own node, raises the node's state and signals
// progress; the successor's matching load sleeps until the state has reached the kind it needs.
// Look-ups that return a node leave gAnalysisCacheMutex locked, and the store or load that asked
// for it unlocks when done. Grids and peaks are copied into the successor's context, whereas
// segment lists, group history and line summaries are lent as pointers into the node. A block must
// therefore create its node before its first store, and drop its predecessor only after it has
// finished with everything lent.
BlockCacheNode* gBlockCacheHead = nullptr;   // under gAnalysisCacheMutex

// Sizes both band grids of a node and also caps what storeGrid writes, so the two uses must stay
// in step. The minimum of one keeps calloc from being asked for zero elements, where a null result
// would be taken for a failed allocation.
int32_t quickGridFrames() { return std::max(gLookaheadFrames + gBandHistoryFrames, 1); }

// Frees the frame arrays the summaries own but keeps the lineSummaries array itself, so the node
// can be filled again. With a count of zero the array is not touched, which lets a partly
// allocated node pass through here.
void freeSummaries(BlockCacheNode* node) {
    for (uint32_t i = 0; i < node->lineSummaryCount; ++i) {
        std::free(node->lineSummaries[i].frames);
        node->lineSummaries[i].frames = nullptr;
    }
    node->lineSummaryCount = 0;
}

// Under the cache mutex.
void freeNode(BlockCacheNode* node) {
    std::free(node->peaks);
    std::free(node->peakCounts);
    std::free(node->sideLobeCounts);
    std::free(node->quickGrid);
    std::free(node->quickGridCounts);
    std::free(node->residualGrid);
    std::free(node->residualGridCounts);
    releaseSegmentList(&node->quickSegments, &node->quickSegmentCount);
    releaseSegmentList(&node->residualSegments, &node->residualSegmentCount);
    std::free(node->groupHistory);
    freeSummaries(node);
    std::free(node->lineSummaries);
    // A node without a predecessor in the list is the head, so the head moves on instead. This is
    // what lets dropPredecessorNodes empty the list by freeing the head repeatedly.
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        gBlockCacheHead = node->next;
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    }
    std::free(node);
}

// The caller must hold the cache mutex, both for the walk and for as long as it uses the result.
// Block and section must both match, so blocks of different sections are kept apart.
BlockCacheNode* findNode(int32_t blockIndex, int32_t section) {
    for (BlockCacheNode* node = gBlockCacheHead; node != nullptr; node = node->next) {
        if (node->blockIndex == blockIndex && node->section == section) {
            return node;
        }
    }
    return nullptr;
}

bool isSectionStart(const AnalysisContext* context) { return context->blockIndex == context->sectionFirstBlock; }

// Finds the context's own node under the mutex; nullptr (mutex released) when missing.
BlockCacheNode* ownNode(const AnalysisContext* context) {
    gAnalysisCacheMutex->lock();
    BlockCacheNode* node = findNode(context->blockIndex, context->section);
    if (node == nullptr) {
        gAnalysisCacheMutex->unlock();
    }
    return node;
}

// Ends a store begun with ownNode and releases the mutex taken there. The state only rises,
// because waiters test for "at least this kind" and a repeated earlier store must not hide later
// results. The signal comes after the unlock, so a woken successor can take the mutex at once.
void finishStore(BlockCacheNode* node, int32_t state) {
    node->state = std::max(node->state, state);
    gAnalysisCacheMutex->unlock();
    signalAnalysisProgress();
}

// Copies the rows the successor needs: the history before endFrame, then the look-ahead up to but
// not including lastFrame. With a history of 4, a look-ahead of 3, firstFrame 10, endFrame 30 and
// lastFrame 32, frames 26 to 31 are taken from rows 20 to 25 and frameCount becomes 6. The caller
// holds the mutex.
void storeGrid(AnalysisContext* context, int32_t lastFrame, BandCell* grid, uint16_t* counts,
               int32_t* frameCount) {
    const int32_t gridFirst = context->firstFrame - gBandHistoryFrames;   // frame of row 0
    const int32_t from = context->endFrame - gBandHistoryFrames;
    const int32_t frames = std::clamp(lastFrame - from, 0, quickGridFrames());
    for (int32_t i = 0; i < frames; ++i) {
        const int32_t row = from + i - gridFirst;
        // A frame outside this block's grid leaves its stored row as it was but still counts in
        // frameCount, so that later rows keep their place.
        if (row < 0 || row >= context->bandGridFrames) {
            continue;
        }
        std::memcpy(grid + static_cast<ptrdiff_t>(i) * kBandCellsPerFrame,
                    context->bandGrid + static_cast<ptrdiff_t>(row) * kBandCellsPerFrame,
                    sizeof(BandCell) * kBandCellsPerFrame);
        counts[i] = context->bandCellCounts[row];
    }
    *frameCount = frames;
}

// Fills the start of the context's grid from the predecessor and returns the first frame still to
// be computed. At a section start or after an abort nothing is loaded and that is firstFrame. The
// segment list remains the node's property and is freed with it, so the caller must not release
// it.
int32_t loadGrid(AnalysisContext* context, int32_t kind, bool residual, UnpitchedSegment** segments,
                 uint16_t* count) {
    *segments = nullptr;
    *count = 0;
    BlockCacheNode* node = waitForPredecessorNode(context, kind);
    if (node == nullptr) {
        return context->firstFrame;
    }
    const BandCell* grid = residual ? node->residualGrid : node->quickGrid;
    const uint16_t* counts = residual ? node->residualGridCounts : node->quickGridCounts;
    const int32_t stored = residual ? node->residualGridFrameCount : node->quickGridFrameCount;
    const int32_t frames = std::min(stored, context->bandGridFrames);
    std::memcpy(context->bandGrid, grid, sizeof(BandCell) * kBandCellsPerFrame * static_cast<size_t>(frames));
    std::memcpy(context->bandCellCounts, counts, sizeof(uint16_t) * static_cast<size_t>(frames));
    *segments = residual ? node->residualSegments : node->quickSegments;
    *count = residual ? node->residualSegmentCount : node->quickSegmentCount;
    gAnalysisCacheMutex->unlock();
    // Stored row 0 lies one history length before firstFrame. With firstFrame 10, a history of 4
    // and 6 stored rows, work resumes at 10 - 4 + 6 = 12; with only 2 rows the sum is 8 and the
    // maximum holds it at 10.
    return std::max(context->firstFrame, context->firstFrame - gBandHistoryFrames + stored);
}

}  // namespace

// Allocates everything except the segment lists and the frames of the summaries, which arrive with
// their stores. The zeroed memory gives null links, empty counts and null pointers, on which the
// clean-up of a half-built node relies.
void createBlockCacheNode(AnalysisContext* context) {
    auto* node = static_cast<BlockCacheNode*>(std::calloc(1, sizeof(BlockCacheNode)));
    // One slot more than the look-ahead, since slot 0 carries the frame just before the
    // successor's first one.
    const size_t peakFrames = static_cast<size_t>(gLookaheadFrames + 1);
    const size_t gridCells = static_cast<size_t>(quickGridFrames()) * kBandCellsPerFrame;
    bool ok = node != nullptr;
    if (ok) {
        node->blockIndex = context->blockIndex;
        node->section = context->section;
        node->state = kCacheCreated;
        node->peaks = static_cast<SpectralPeak*>(std::calloc(peakFrames * kMaxSpectralPeaksPerFrame, sizeof(SpectralPeak)));
        node->peakCounts = static_cast<uint16_t*>(std::calloc(peakFrames, sizeof(uint16_t)));
        node->sideLobeCounts = static_cast<uint16_t*>(std::calloc(peakFrames, sizeof(uint16_t)));
        node->quickGrid = static_cast<BandCell*>(std::calloc(gridCells, sizeof(BandCell)));
        node->quickGridCounts = static_cast<uint16_t*>(std::calloc(quickGridFrames(), sizeof(uint16_t)));
        node->residualGrid = static_cast<BandCell*>(std::calloc(gridCells, sizeof(BandCell)));
        node->residualGridCounts = static_cast<uint16_t*>(std::calloc(quickGridFrames(), sizeof(uint16_t)));
        node->groupHistory =
            static_cast<HistoryFrame*>(std::calloc(std::max(gGroupHistoryFrames, 1), sizeof(HistoryFrame)));
        node->lineSummaries = static_cast<HarmonicLine*>(std::calloc(kMaxLinesPerBlock, sizeof(HarmonicLine)));
        ok = node->peaks != nullptr && node->peakCounts != nullptr && node->sideLobeCounts != nullptr &&
             node->quickGrid != nullptr &&
             node->quickGridCounts != nullptr && node->residualGrid != nullptr &&
             node->residualGridCounts != nullptr && node->groupHistory != nullptr && node->lineSummaries != nullptr;
    }
    gAnalysisCacheMutex->lock();
    if (node != nullptr) {
        node->next = gBlockCacheHead;
        if (gBlockCacheHead != nullptr) {
            gBlockCacheHead->prev = node;
        }
        gBlockCacheHead = node;
        // The node is linked even when an allocation failed, because freeNode unlinks what it
        // frees and expects to find the node in the list.
        if (!ok) {
            freeNode(node);
        }
    }
    gAnalysisCacheMutex->unlock();
    if (!ok) {
        // Its successor would wait for this node for ever.
        postAnalysisMessage(u"The analysis ran out of memory for its block cache; the analysis was stopped.");
        requestAnalysisAbort();
    }
}

// On success the mutex is still locked and the caller must unlock it; on nullptr it is not held. A
// predecessor that has not been created yet is waited for just like one that is not far enough, so
// a node dropped too early would block here until an abort.
BlockCacheNode* waitForPredecessorNode(AnalysisContext* context, int32_t kind) {
    if (isSectionStart(context)) {
        return nullptr;
    }
    for (;;) {
        // Read before the look-up, so that progress signalled between the failed check and the
        // wait counts as newer than the value passed on and is not slept through.
        const uint64_t seen = analysisProgressGeneration();
        gAnalysisCacheMutex->lock();
        BlockCacheNode* node = findNode(context->blockIndex - 1, context->section);
        if (node != nullptr && node->state >= kind) {
            return node;
        }
        gAnalysisCacheMutex->unlock();
        if (gAnalysisAbort.load()) {
            return nullptr;
        }
        waitForAnalysisProgress(seen);
    }
}

// When a node is returned the mutex stays locked, and the caller has to unlock it after use; on
// nullptr it has already been released.
BlockCacheNode* findBlockCacheNode(int32_t blockIndex, int32_t section) {
    gAnalysisCacheMutex->lock();
    BlockCacheNode* node = findNode(blockIndex, section);
    if (node == nullptr) {
        gAnalysisCacheMutex->unlock();
    }
    return node;
}

// The node takes over the segment list, after releasing the one from any earlier store. Grid and
// segments are replaced under one lock, so a successor sees them together.
void storeQuickBandGrid(AnalysisContext* context, int32_t lastFrame, UnpitchedSegment* segments,
                        uint16_t segmentCount) {
    BlockCacheNode* node = ownNode(context);
    if (node == nullptr) {
        return;
    }
    storeGrid(context, lastFrame, node->quickGrid, node->quickGridCounts, &node->quickGridFrameCount);
    releaseSegmentList(&node->quickSegments, &node->quickSegmentCount);
    node->quickSegments = segments;
    node->quickSegmentCount = segmentCount;
    finishStore(node, kCacheQuickGrid);
}

// Keeps the peaks of frames from up to but not including to, at most the look-ahead plus one. The
// successor reads slot 0 as its previous frame and the other slots as its own first rows.
void storeBlockPeaks(AnalysisContext* context, int32_t from, int32_t to) {
    BlockCacheNode* node = ownNode(context);
    if (node == nullptr) {
        return;
    }
    const int32_t frames = std::clamp(to - from, 0, gLookaheadFrames + 1);
    // loadBlockPeaks reads the count of slot 0 without looking at the number of frames, so an
    // empty store must clear it.
    if (frames == 0) {
        node->peakCounts[0] = 0;
        node->sideLobeCounts[0] = 0;
    }
    for (int32_t i = 0; i < frames; ++i) {
        const int32_t row = from + i - context->firstFrame;
        uint16_t count = 0;
        uint16_t sideLobes = 0;
        // Frames outside the candidate rows are stored as empty. The cap on the count keeps the
        // copy inside one frame's slot, here and again when the successor copies it out.
        if (row >= 0 && row < context->candidateFrames) {
            sideLobes = context->frameSideLobeCounts[row];
            count = std::min<uint16_t>(context->framePeakCounts[row], kMaxSpectralPeaksPerFrame);
            std::memcpy(node->peaks + static_cast<ptrdiff_t>(i) * kMaxSpectralPeaksPerFrame,
                        context->framePeaks + static_cast<ptrdiff_t>(row) * kMaxSpectralPeaksPerFrame,
                        sizeof(SpectralPeak) * count);
        }
        node->peakCounts[i] = count;
        node->sideLobeCounts[i] = sideLobes;
    }
    node->peakFrameCount = frames;
    finishStore(node, kCachePeaks);
}

void storeGroupHistory(AnalysisContext* context, HistoryFrame* frames, uint32_t count) {
    // The caller's ring moves on by the look-ahead first: frame i takes i + A.
    const uint32_t shift = static_cast<uint32_t>(std::max(gLookaheadFrames, 0));
    // The shift works in place because it runs upwards and reads ahead of where it writes. With 5
    // frames and a look-ahead of 2, frames 0 to 2 take 2 to 4, and frames 3 and 4 are zeroed. It
    // changes the caller's array even when the block has no node.
    for (uint32_t i = 0; i < count; ++i) {
        if (i + shift < count) {
            std::memcpy(&frames[i], &frames[i + shift], sizeof(HistoryFrame));
        } else {
            std::memset(&frames[i], 0, sizeof(HistoryFrame));
        }
    }
    BlockCacheNode* node = ownNode(context);
    if (node == nullptr) {
        return;
    }
    const uint32_t kept = std::min<uint32_t>(count, static_cast<uint32_t>(std::max(gGroupHistoryFrames, 1)));
    std::memcpy(node->groupHistory, frames, sizeof(HistoryFrame) * kept);
    node->groupHistoryCount = count;
    finishStore(node, kCacheGroupHistory);
}

void storeResidualBandGrid(AnalysisContext* context, int32_t lastFrame, UnpitchedSegment* segments,
                           uint16_t segmentCount) {
    BlockCacheNode* node = ownNode(context);
    if (node == nullptr) {
        return;
    }
    storeGrid(context, lastFrame, node->residualGrid, node->residualGridCounts, &node->residualGridFrameCount);
    releaseSegmentList(&node->residualSegments, &node->residualSegmentCount);
    node->residualSegments = segments;
    node->residualSegmentCount = segmentCount;
    finishStore(node, kCacheResidualGrid);
}

// Hands on the lines the successor may continue, with their frames copied and renumbered to its
// block. Frame numbers count within a block, so one moves back by gBlockFrames from a block to the
// next.
void storeLineSummaries(AnalysisContext* context) {
    BlockCacheNode* node = ownNode(context);
    if (node == nullptr) {
        return;
    }
    freeSummaries(node);
    const int32_t middle = context->firstFrame + gBlockFrames / 2;
    for (int32_t i = 0; i < context->lineCount; ++i) {
        const HarmonicLine& line = context->lines[i];
        if ((line.flags & kLineEnded) != 0 || line.frames == nullptr) {
            continue;
        }
        const int32_t window = analysisWindowFrames(line.kind, line.firstF0, context->mode);
        int32_t real = 0;
        // Counts frames that are neither filled nor weak and stops as soon as a full analysis
        // window of them is found; a line with fewer is not handed on.
        for (int32_t f = 0; f < line.frameCount && real < window; ++f) {
            real += (line.frames[f].flags & (kLineFrameFilled | kLineFrameWeak)) == 0 ? 1 : 0;
        }
        // Also left out are lines that start at or after the end of the block, lines that stop
        // before its middle, and whatever exceeds the room in the node.
        if (real < window || line.startFrame >= context->endFrame ||
            line.startFrame + line.frameCount < middle || node->lineSummaryCount >= kMaxLinesPerBlock) {
            continue;
        }
        // Cuts off the frames that would fall before the successor's frame 0. With blocks of 100
        // frames, a line starting at 80 with 50 frames loses 20 and goes on as 30 frames from 0;
        // one starting at 120 loses none and starts at 20.
        const int32_t skip = std::max(0, gBlockFrames - line.startFrame);
        const int32_t kept = line.frameCount - skip;
        if (kept <= 0) {
            continue;
        }
        auto* frames = static_cast<LineFrame*>(std::malloc(sizeof(LineFrame) * static_cast<size_t>(kept)));
        // Without memory this one line is not continued, and the others are still stored.
        if (frames == nullptr) {
            continue;
        }
        std::memcpy(frames, line.frames + skip, sizeof(LineFrame) * static_cast<size_t>(kept));
        HarmonicLine& summary = node->lineSummaries[node->lineSummaryCount++];
        // The plain copy also takes over the pointer to the line's own frames, so it must be
        // replaced at once; otherwise freeSummaries would free memory that belongs to the
        // context's line.
        summary = line;
        summary.frames = frames;
        summary.frameCount = static_cast<uint16_t>(kept);
        summary.startFrame = static_cast<int16_t>(line.startFrame + skip - gBlockFrames);
    }
    finishStore(node, kCacheLineSummaries);
}

int32_t loadQuickBandGrid(AnalysisContext* context, UnpitchedSegment** segments, uint16_t* count) {
    return loadGrid(context, kCacheQuickGrid, false, segments, count);
}

int32_t loadResidualBandGrid(AnalysisContext* context, UnpitchedSegment** segments, uint16_t* count) {
    return loadGrid(context, kCacheResidualGrid, true, segments, count);
}

// Returns the first frame whose peaks must still be picked. With firstFrame 10 and 4 stored
// frames, slots 1 to 3 fill rows 0 to 2 and the result is 13. The previous frame's peaks are not
// copied but point into the predecessor's node, so they last only until it is dropped.
int32_t loadBlockPeaks(AnalysisContext* context, const SpectralPeak** previousFramePeaks,
                       uint16_t* previousFrameCount) {
    *previousFramePeaks = nullptr;
    *previousFrameCount = 0;
    BlockCacheNode* node = waitForPredecessorNode(context, kCachePeaks);
    if (node == nullptr) {
        return context->firstFrame;
    }
    *previousFramePeaks = node->peaks;
    *previousFrameCount = node->peakCounts[0];
    for (int32_t i = 1; i < node->peakFrameCount; ++i) {
        const int32_t row = i - 1;
        if (row >= context->candidateFrames) {
            break;
        }
        const uint16_t count = node->peakCounts[i];
        std::memcpy(context->framePeaks + static_cast<ptrdiff_t>(row) * kMaxSpectralPeaksPerFrame,
                    node->peaks + static_cast<ptrdiff_t>(i) * kMaxSpectralPeaksPerFrame, sizeof(SpectralPeak) * count);
        context->framePeakCounts[row] = count;
        context->frameSideLobeCounts[row] = node->sideLobeCounts[i];
    }
    const int32_t result = context->firstFrame + node->peakFrameCount - 1;
    gAnalysisCacheMutex->unlock();
    return result;
}

// Lends the predecessor's history, already shifted by its store so that it fits this block. The
// pointer stays usable after the unlock only because the node lives until dropPredecessorNodes;
// without a predecessor the result is null and 0.
void loadGroupHistory(AnalysisContext* context, const HistoryFrame** frames, uint32_t* count) {
    *frames = nullptr;
    *count = 0;
    BlockCacheNode* node = waitForPredecessorNode(context, kCacheGroupHistory);
    if (node == nullptr) {
        return;
    }
    *frames = node->groupHistory;
    *count = node->groupHistoryCount;
    gAnalysisCacheMutex->unlock();
}

// The summaries and their frames still belong to the predecessor's node. A line that is to be
// continued has to copy its frames before that node is dropped.
void loadLineSummaries(AnalysisContext* context, const HarmonicLine** summaries, uint32_t* count) {
    *summaries = nullptr;
    *count = 0;
    BlockCacheNode* node = waitForPredecessorNode(context, kCacheLineSummaries);
    if (node == nullptr) {
        return;
    }
    *summaries = node->lineSummaries;
    *count = node->lineSummaryCount;
    gAnalysisCacheMutex->unlock();
}

// With a context, frees the node of the block before it, which must wait until this block has made
// its last load and no longer uses lent pointers. With nullptr it empties the whole cache, so no
// block may still be working.
void dropPredecessorNodes(AnalysisContext* context) {
    gAnalysisCacheMutex->lock();
    if (context == nullptr) {
        while (gBlockCacheHead != nullptr) {
            freeNode(gBlockCacheHead);
        }
    } else if (!isSectionStart(context)) {
        BlockCacheNode* node = findNode(context->blockIndex - 1, context->section);
        if (node != nullptr) {
            freeNode(node);
        }
    }
    gAnalysisCacheMutex->unlock();
}

void dropPredecessorNode(AnalysisContext* context) { dropPredecessorNodes(context); }

int32_t blockCacheNodeCount() {
    gAnalysisCacheMutex->lock();
    int32_t count = 0;
    for (BlockCacheNode* node = gBlockCacheHead; node != nullptr; node = node->next) {
        ++count;
    }
    gAnalysisCacheMutex->unlock();
    return count;
}
