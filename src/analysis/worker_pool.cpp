// The analysis worker pool: job slots, one worker thread and context per
// slot, the hand-over of blocks from the reading thread, the ordered merge
// gate, the stop of the pool, and the wake-ups that shorten its 30 ms polls.
// Owns gJobSlots, the stream merge gate and the block analyser seam.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <numbers>

#include "analysis/analysis_lines.h"
#include "analysis/analysis_pool.h"
#include "analysis/analysis_spectra.h"

// Blocks move from the reading thread through a small array of slots to worker threads, which
// analyse them in parallel and merge the results in block order. startAnalysisPool builds the
// tables and the slots and must come before a dispatch; stopAnalysisPool lets the work drain,
// joins the threads and frees the slots. A slot goes from created to idle, then cycles through
// assigned, running and idle until it is asked to stop and ends. gAnalysisJobMutex guards these
// states, gAnalysisProgressMutex the merge gates, and where both are held the job mutex is taken
// first. Waiting threads sleep on one shared generation counter, raised after changes they may be
// waiting for.
AnalysisJobSlot* gJobSlots = nullptr;
int32_t gJobSlotCount = 0;
int32_t gSlotsPerSection = 2;
// Merge gate of the stream: the index of the next stream block allowed to merge. Whole-file
// sections keep their own gate in gSectionTable.
int32_t gStreamBlocksMerged = 0;
float* gMeasureWindow = nullptr;
int32_t gMeasureWindowLength = 0;
BandFilter gBandFilters[kFilterBandCount] = {};

namespace {

// --- wake-ups ---------------------------------------------------------------

std::mutex gWakeMutex;
std::condition_variable gWakeSignal;
// Waiters compare this number with the one they read earlier, so a change that happened between
// their check and their sleep is still noticed.
std::atomic<uint64_t> gWakeGeneration{0};

// --- the block analyser seam -----------------------------------------------

std::atomic<BlockAnalyser> gBlockAnalyser{nullptr};
// Null selects prepareSpectralAnalysis. The function is called with true before the workers start
// and with false once they have been joined.
std::atomic<bool (*)(bool)> gPoolPreparer{nullptr};

// Length of the measurement window: two hops for every 65 ms of frames.
constexpr double kMeasureWindowSeconds = 0.065;

// The pointers are cleared because the slot outlives its buffers; freeing a pass that was not used
// is harmless, as its pointer is null.
void freeSlotSamples(AnalysisJobSlot& slot) {
    for (float*& samples : slot.samples) {
        std::free(samples);
        samples = nullptr;
    }
}

// The caller must hold gAnalysisJobMutex. With no slots the answer is true, so a dispatch to an
// empty pool drops its block instead of waiting for ever.
bool allSlotsStoppingOrEnded() {
    for (int32_t i = 0; i < gJobSlotCount; ++i) {
        if (gJobSlots[i].state != kSlotStopRequested && gJobSlots[i].state != kSlotEnded) {
            return false;
        }
    }
    return true;
}

// Returns a reference into shared state, so callers hold gAnalysisProgressMutex while they use it.
// A negative section means the stream.
int32_t& mergeGateOf(int32_t section) {
    return section >= 0 ? gSectionTable[section].nextBlockToMerge : gStreamBlocksMerged;
}

void setSlotState(AnalysisJobSlot* slot, int32_t state) {
    gAnalysisJobMutex->lock();
    slot->state = state;
    gAnalysisJobMutex->unlock();
    signalAnalysisProgress();
}

// Waits for its turn and merges the block's kept frames into the slice store.
void mergeInOrder(AnalysisContext* context) {
    for (;;) {
        // The generation is read before the gate. If a predecessor opens the gate after the check,
        // the number has already moved on and the wait below returns at once.
        const uint64_t seen = analysisProgressGeneration();
        gAnalysisJobMutex->lock();
        gAnalysisProgressMutex->lock();
        const int32_t gate = mergeGateOf(context->section);
        gAnalysisProgressMutex->unlock();
        gAnalysisJobMutex->unlock();
        if (context->blockIndex <= gate) {
            break;
        }
        if (gAnalysisAbort.load()) {
            // An aborted run merges nothing more: a later block may not jump
            // the queue, and its predecessor will not come.
            return;
        }
        waitForAnalysisProgress(seen);
    }
    // The gate can also open during an abort, because finishBlock raises it even for a block that
    // left without merging. Without this second check, the successor would merge over that gap.
    if (gAnalysisAbort.load()) {
        return;
    }
    // The kept range is shifted back by half a block, so neighbours meet without a gap or overlap.
    // With gBlockFrames at 100, a middle block spanning 200 to 300 keeps 150 to 250, and its
    // successor spanning 300 to 400 keeps 250 to 350. The first block has no predecessor to cover
    // its start and the last no successor to cover its end, so those sides are not shifted.
    const int32_t half = gBlockFrames / 2;
    const bool firstOfSection = context->blockIndex == context->sectionFirstBlock;
    int32_t keptFrom = firstOfSection ? context->firstFrame : context->firstFrame - half;
    int32_t keptTo = context->lastBlock ? context->endFrame : context->endFrame - half;
    if (context->section >= 0) {
        // At an inner section boundary the neighbouring section is merged independently, so both
        // sides hold back. With a block of 100 frames and a boundary at 300, the earlier section
        // keeps up to 251 and the later one starts at 350. The whole-file reader joins the
        // boundaries once the pool has stopped.
        if (context->section > 0 && firstOfSection) {
            keptFrom = context->firstFrame + half;
        }
        if (context->lastBlock && context->section < gSectionCount - 1) {
            keptTo = context->endFrame - half + 1;
        }
    }
    emitSliceEntries(context, keptFrom, keptTo);
    // The gate orders blocks only within one section. Blocks of different sections can arrive here
    // together, and this mutex lets them into the slice store one at a time.
    gAnalysisMergeMutex->lock();
    mergeBlockIntoSlices(context, keptFrom, keptTo);
    gAnalysisMergeMutex->unlock();
    dropPredecessorNodes(context);
}

// Opens the gate for the next block of the section and frees the slot.
// Returns false when the worker is to leave.
bool finishBlock(AnalysisJobSlot* slot, AnalysisContext* context) {
    gAnalysisJobMutex->lock();
    gAnalysisProgressMutex->lock();
    int32_t& gate = mergeGateOf(context->section);
    // The gate only moves forward, and it opens even when the block was not loaded or merged;
    // otherwise its successors would wait for a turn that never comes.
    gate = std::max(gate, context->blockIndex + 1);
    bool stay = false;
    // A stop request may have replaced the running state during the analysis. It must not be
    // overwritten with idle, since the worker would then go on waiting for jobs while
    // stopAnalysisWorkers waits for it to end.
    if (slot->state == kSlotRunning) {
        slot->state = kSlotIdle;
        if (context->section >= 0) {
            AnalysisSectionEntry& s = gSectionTable[context->section];
            s.blocksInFlight = std::max(s.blocksInFlight - 1, 0);
        }
        stay = true;
    }
    gAnalysisProgressMutex->unlock();
    gAnalysisJobMutex->unlock();
    signalAnalysisProgress();
    return stay;
}

}  // namespace

// ---------------------------------------------------------------------------
// Wake-ups
// ---------------------------------------------------------------------------

uint64_t analysisProgressGeneration() { return gWakeGeneration.load(); }

void signalAnalysisProgress() {
    {
        // Raising the number under the waiters' mutex closes the moment between a waiter's test
        // and its sleep, in which a notification would be lost.
        std::lock_guard guard(gWakeMutex);
        gWakeGeneration.fetch_add(1);
    }
    gWakeSignal.notify_all();
}

// Pass the generation read before checking the awaited condition, and check that condition again
// afterwards: the return may mean an unrelated change or just the end of the poll interval.
void waitForAnalysisProgress(uint64_t seenGeneration) {
    std::unique_lock lock(gWakeMutex);
    gWakeSignal.wait_for(lock, std::chrono::milliseconds(kAnalysisPollMilliseconds),
                         [&] { return gWakeGeneration.load() != seenGeneration; });
}

void requestAnalysisAbort() {
    // The flag is set before the signal, so threads woken by it already see the abort.
    gAnalysisAbort.store(true);
    signalAnalysisProgress();
}

// ---------------------------------------------------------------------------
// The seam
// ---------------------------------------------------------------------------

void setBlockAnalyser(BlockAnalyser analyser) { gBlockAnalyser.store(analyser); }

namespace {
// Takes gAnalysisJobMutex itself, unlike allSlotsStoppingOrEnded, which relies on the caller's
// lock. An empty pool counts as ended.
bool allSlotsEnded() {
    gAnalysisJobMutex->lock();
    bool allEnded = true;
    for (int32_t i = 0; i < gJobSlotCount; ++i) {
        allEnded = allEnded && gJobSlots[i].state == kSlotEnded;
    }
    gAnalysisJobMutex->unlock();
    return allEnded;
}
}  // namespace

void setBlockAnalysisPreparer(bool (*preparer)(bool starting)) { gPoolPreparer.store(preparer); }

BlockAnalyser blockAnalyser() {
    // Loaded once into a local, so the null test and the returned pointer agree even if the
    // analyser is replaced meanwhile.
    const BlockAnalyser analyser = gBlockAnalyser.load();
    return analyser != nullptr ? analyser : analyseBlock;
}

void passEmptyPeakStates(AnalysisContext* context) {
    storeBlockPeaks(context, context->endFrame - 1, context->endFrame - 1);
    BlockCacheNode* node = findBlockCacheNode(context->blockIndex, context->section);
    // A node that was found comes back with gAnalysisCacheMutex held, which is why the unlock
    // stands only in this branch. The state is raised with max so that a node already further on
    // is not set back.
    if (node != nullptr) {
        node->groupHistoryCount = 0;
        node->state = std::max(node->state, kCacheGroupHistory);
        gAnalysisCacheMutex->unlock();
        signalAnalysisProgress();
    }
    context->lineCount = 0;
}

void completeBlockWithoutPeaks(AnalysisContext* context) {
    // This call sets the line count to zero, so it has to come before the summaries are stored.
    passEmptyPeakStates(context);
    storeLineSummaries(context);
}

// ---------------------------------------------------------------------------
// Pool start and stop
// ---------------------------------------------------------------------------

bool startAnalysisPool(bool wholeFile, bool tablesOnly) {
    // No worker runs yet: the stored mode value is read without the mode lock.
    setAnalysisMode(gAnalysisPolyphony, false);
    // Only the stream's gate is reset here; the gates of a whole-file run belong to the section
    // table.
    if (!wholeFile) {
        gAnalysisProgressMutex->lock();
        gStreamBlocksMerged = 0;
        gAnalysisProgressMutex->unlock();
    }
    computeBlockGeometry();
    const int32_t track = analysisTrack();
    const double framePeriod = track >= 0 ? gTracks[track].framePeriod : 0.0;
    const int32_t hop = track >= 0 ? gTracks[track].samplesPerFrame : 0;
    std::free(gMeasureWindow);
    gMeasureWindow = nullptr;
    gMeasureWindowLength = 0;
    if (framePeriod > 0.0 && hop > 0) {
        // Rounded to whole frames, at least one. A frame period of 0.02 s gives 3.25, hence 3
        // frames; with a hop of 882 samples the window is 2 * 882 * 3 = 5292 samples long.
        const int32_t frames = std::max(1, static_cast<int32_t>(kMeasureWindowSeconds / framePeriod + 0.5));
        const int32_t length = 2 * hop * frames;
        gMeasureWindow = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(length)));
        // The length is set only together with a filled window, so a failed allocation leaves a
        // null pointer and length 0.
        if (gMeasureWindow != nullptr) {
            fillHannWindowFloat(gMeasureWindow, static_cast<uint32_t>(length));
            gMeasureWindowLength = length;
        }
    }
    buildBandTable();
    if (tablesOnly) {
        return true;
    }
    const auto preparer = gPoolPreparer.load() != nullptr ? gPoolPreparer.load() : prepareSpectralAnalysis;
    if (!preparer(true)) {
        return false;
    }
    computeSharedFrameCounts();

    // Several sections already supply parallel work, so each gets one slot; a stream or a single
    // section gets two. With 8 threads allowed, three sections use 3 slots and a stream uses 2.
    gSlotsPerSection = (wholeFile && gSectionCount > 1) ? 1 : 2;
    const int32_t threads = analysisThreadCount(gAnalysisThreadsCapped, gAnalysisThreadsSpareCores, false);
    const int32_t slots = std::min(threads, (wholeFile ? gSectionCount : 1) * gSlotsPerSection);

    // The lock is held until every slot is set up. A worker that starts quickly blocks on its
    // first state change, so it cannot become idle or ended while this loop is still writing its
    // slot.
    gAnalysisJobMutex->lock();
    // Zeroed memory gives each slot null sample and thread pointers, which the cleanup relies on.
    // At least one entry is requested, so a null result means a real shortage of memory.
    gJobSlots = static_cast<AnalysisJobSlot*>(std::calloc(static_cast<size_t>(std::max(slots, 1)),
                                                           sizeof(AnalysisJobSlot)));
    if (gJobSlots == nullptr) {
        gJobSlotCount = 0;
        gAnalysisJobMutex->unlock();
        postAnalysisMessage(u"The analysis could not allocate its worker slots.");
        return false;
    }
    gJobSlotCount = slots;
    for (int32_t i = 0; i < slots; ++i) {
        AnalysisJobSlot& slot = gJobSlots[i];
        slot.state = kSlotCreated;
        slot.thread = new (std::nothrow) WorkerThread();
        if (slot.thread != nullptr) {
            startWorkerThread(*slot.thread, analysisWorkerThread, &slot, nullptr, false, kThreadPriorityNormal);
        }
        if (slot.thread == nullptr || slot.thread->thread == nullptr) {
            // Without a thread nobody would ever report this slot as ended, and stopping the pool
            // would wait for ever.
            slot.state = kSlotEnded;
        }
    }
    gAnalysisJobMutex->unlock();
    signalAnalysisProgress();
    return true;
}

void stopAnalysisWorkers() {
    gAnalysisJobMutex->lock();
    for (int32_t i = 0; i < gJobSlotCount; ++i) {
        // An assigned block that no worker has picked up is withdrawn by this too: its worker sees
        // the request and leaves, and the samples stay in the slot until stopAnalysisPool frees
        // them.
        if (gJobSlots[i].state != kSlotStopRequested && gJobSlots[i].state != kSlotEnded) {
            gJobSlots[i].state = kSlotStopRequested;
        }
    }
    gAnalysisJobMutex->unlock();
    signalAnalysisProgress();
    for (;;) {
        const uint64_t seen = analysisProgressGeneration();
        if (allSlotsEnded()) {
            return;
        }
        waitForAnalysisProgress(seen);
    }
}

void stopAnalysisPool() {
    // A normal stop first lets assigned and running blocks finish, so their results are merged. An
    // abort skips this wait, or ends it within one poll.
    while (!gAnalysisAbort.load()) {
        const uint64_t seen = analysisProgressGeneration();
        gAnalysisJobMutex->lock();
        bool busy = false;
        for (int32_t i = 0; i < gJobSlotCount; ++i) {
            busy = busy || gJobSlots[i].state == kSlotAssigned || gJobSlots[i].state == kSlotRunning;
        }
        gAnalysisJobMutex->unlock();
        if (!busy) {
            break;
        }
        waitForAnalysisProgress(seen);
    }
    // Workers end within a poll once asked: every wait of theirs also ends on
    // abort, and a block in analysis runs to its end.
    stopAnalysisWorkers();

    gAnalysisJobMutex->lock();
    for (int32_t i = 0; i < gJobSlotCount; ++i) {
        freeSlotSamples(gJobSlots[i]);
        if (gJobSlots[i].thread != nullptr) {
            // An ended slot's worker still signals the wake-up: its procedure
            // must have returned before the run can end (and the program
            // exit). It takes no lock of ours any more, so this wait is short.
            (void)waitWorkerThread(*gJobSlots[i].thread, kWaitForever);
            closeWorkerThread(*gJobSlots[i].thread);
            delete gJobSlots[i].thread;
        }
    }
    std::free(gJobSlots);
    gJobSlots = nullptr;
    gJobSlotCount = 0;
    gAnalysisJobMutex->unlock();
    dropPredecessorNodes(nullptr);
    const auto preparer = gPoolPreparer.load() != nullptr ? gPoolPreparer.load() : prepareSpectralAnalysis;
    preparer(false);
}

// Only waits; it does not ask the workers to stop. The time is checked between polls, so the
// return can come somewhat later than the timeout.
bool waitForAnalysisWorkers(uint32_t timeoutMs) {
    const int64_t start = clockMilliseconds();
    for (;;) {
        const uint64_t seen = analysisProgressGeneration();
        if (allSlotsEnded()) {
            return true;
        }
        if (clockMilliseconds() - start > static_cast<int64_t>(timeoutMs)) {
            return false;
        }
        waitForAnalysisProgress(seen);
    }
}

// ---------------------------------------------------------------------------
// Hand-over of blocks
// ---------------------------------------------------------------------------

bool dispatchPreparedBlock(float** buffers, int32_t blockStartFrame, int32_t sectionFirstBlock, int32_t block,
                           bool lastBlock, int32_t section) {
    for (;;) {
        const uint64_t seen = analysisProgressGeneration();
        gAnalysisJobMutex->lock();
        for (int32_t i = 0; i < gJobSlotCount; ++i) {
            AnalysisJobSlot& slot = gJobSlots[i];
            // Slots still in the created state are passed over, so the first dispatch waits until
            // a worker has set up its context.
            if (slot.thread == nullptr || slot.thread->thread == nullptr || slot.state != kSlotIdle) {
                continue;
            }
            // Ownership of the buffers moves to the slot. The caller's pointers are cleared, and
            // unused passes hand over null, which also overwrites whatever the slot held from its
            // previous block.
            for (int32_t p = 0; p < kMaxChannelPasses; ++p) {
                slot.samples[p] = buffers[p];
                buffers[p] = nullptr;
            }
            slot.coreFirstFrame = gOverlapFrames;
            slot.coreEndFrame = gOverlapFrames + gBlockFrames;
            slot.blockStartFrame = blockStartFrame;
            slot.blockIndex = block;
            slot.sectionFirstBlock = sectionFirstBlock;
            slot.section = section;
            slot.lastBlock = lastBlock;
            slot.state = kSlotAssigned;
            gAnalysisJobMutex->unlock();
            signalAnalysisProgress();
            return true;
        }
        const bool noWorker = allSlotsStoppingOrEnded();
        gAnalysisJobMutex->unlock();
        if (noWorker || gAnalysisAbort.load()) {
            break;
        }
        waitForAnalysisProgress(seen);
    }
    // Dropped: no worker will take it. Its section must not wait for it.
    for (int32_t p = 0; p < kMaxChannelPasses; ++p) {
        std::free(buffers[p]);
        buffers[p] = nullptr;
    }
    if (section >= 0) {
        gAnalysisProgressMutex->lock();
        AnalysisSectionEntry& s = gSectionTable[section];
        s.blocksInFlight = std::max(s.blocksInFlight - 1, 0);
        gAnalysisProgressMutex->unlock();
        signalAnalysisProgress();
    }
    // True tells the caller that the buffers have been dealt with, whether handed over or dropped.
    // Only a failed allocation in dispatchBlock reports false.
    return true;
}

bool dispatchBlock(int32_t blockStartFrame, int32_t sectionFirstBlock, int32_t block, bool lastBlock,
                   int32_t section) {
    // Starting from null lets the failure path below free the whole array, including passes not
    // yet allocated.
    float* buffers[kMaxChannelPasses] = {};
    const size_t count = static_cast<size_t>(std::max(gBlockSamples, 0));
    for (uint32_t p = 0; p < gChannelPassCount && p < kMaxChannelPasses; ++p) {
        buffers[p] = static_cast<float*>(std::malloc(sizeof(float) * std::max<size_t>(count, 1)));
        if (buffers[p] == nullptr) {
            for (float* made : buffers) {
                std::free(made);
            }
            return false;
        }
        const int16_t* wide = gPassSamples16[p];
        const uint8_t* narrow = gPassSamples8[p];
        const bool eightBit = gRunWaveFormat != nullptr && gRunWaveFormat->bitsPerSample == 8;
        for (size_t i = 0; i < count; ++i) {
            if (eightBit) {
                // Brings 8-bit samples to the 16-bit scale around zero: 128 becomes 0, 0 becomes
                // -32768 and 255 becomes 32512.
                buffers[p][i] = narrow != nullptr ? static_cast<float>((static_cast<int32_t>(narrow[i]) - 128) * 256)
                                                  : 0.0f;
            } else {
                buffers[p][i] = wide != nullptr ? static_cast<float>(wide[i]) : 0.0f;
            }
        }
    }
    return dispatchPreparedBlock(buffers, blockStartFrame, sectionFirstBlock, block, lastBlock, section);
}

// ---------------------------------------------------------------------------
// The worker
// ---------------------------------------------------------------------------

uint32_t analysisWorkerThread(void* parameter) {
    auto* slot = static_cast<AnalysisJobSlot*>(parameter);
    auto* context = static_cast<AnalysisContext*>(std::calloc(1, sizeof(AnalysisContext)));
    if (context == nullptr || !initAnalysisContext(context)) {
        std::free(context);
        postAnalysisMessage(u"An analysis worker could not allocate its memory; the analysis was stopped.");
        // One worker without memory ends the whole run. The abort is raised before the slot is
        // marked ended, so a waiting dispatcher drops its block.
        requestAnalysisAbort();
        setSlotState(slot, kSlotEnded);
        return 0;
    }
    gAnalysisJobMutex->lock();
    // The stop may have been requested while the context was being set up; it must survive, so
    // idle is entered only from an undisturbed state.
    if (slot->state != kSlotStopRequested && slot->state != kSlotEnded) {
        slot->state = kSlotIdle;
    }
    gAnalysisJobMutex->unlock();
    signalAnalysisProgress();

    for (;;) {
        bool leave = false;
        for (;;) {
            const uint64_t seen = analysisProgressGeneration();
            gAnalysisJobMutex->lock();
            const int32_t state = slot->state;
            const bool abort = gAnalysisAbort.load();
            // The job is claimed under the same lock that read the state, so a stop request comes
            // either before it, and the block is not started, or after it, and the block runs to
            // its end.
            if (state == kSlotAssigned && !abort) {
                slot->state = kSlotRunning;
            }
            gAnalysisJobMutex->unlock();
            if (state == kSlotAssigned) {
                leave = abort;
                break;
            }
            if ((state != kSlotIdle && state != kSlotRunning) || abort) {
                leave = true;
                break;
            }
            waitForAnalysisProgress(seen);
        }
        if (leave) {
            break;
        }
        signalAnalysisProgress();
        // Any other result skips analysis and merge, but finishBlock still runs, so later blocks
        // get their turn.
        if (loadJobIntoContext(context, slot) == 1) {
            blockAnalyser()(context);
            mergeInOrder(context);
        }
        if (!finishBlock(slot, context)) {
            break;
        }
    }

    // The context goes before the slot is marked ended, and the slot is not touched after that:
    // stopAnalysisPool may then join this thread and free the slots.
    releaseAnalysisContext(context);
    std::free(context);
    setSlotState(slot, kSlotEnded);
    return 0;
}
