// Recursive program mutexes in the manner of Windows mutexes, the table of the
// 28 that the program creates at start and holds for its whole run, and the
// hand-back of four of them while a script waits in a modal loop.
#include "platform/platform.h"

#include <atomic>
#include <cassert>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

// ThreadSanitizer is told when a program mutex is first taken and last
// released, so that it checks their order as it does for its own mutexes
// (a try is never an edge of that order). It knows the mutex by mOrderKey's
// address, apart from mMutex's, and each call is made outside mMutex, whose
// own brief takes would otherwise look like a cycle with it.
namespace {

#if defined(__SANITIZE_THREAD__)
constexpr unsigned kTry = __tsan_mutex_try_lock;
constexpr unsigned kTryFailed = __tsan_mutex_try_lock_failed;
void beforeTake(void* mutex, unsigned flags) { __tsan_mutex_pre_lock(mutex, flags); }
void afterTake(void* mutex, unsigned flags) { __tsan_mutex_post_lock(mutex, flags, 0); }
void beforeRelease(void* mutex) { (void)__tsan_mutex_pre_unlock(mutex, 0); }
void afterRelease(void* mutex) { __tsan_mutex_post_unlock(mutex, 0); }
void forget(void* mutex) { __tsan_mutex_destroy(mutex, 0); }
#else
constexpr unsigned kTry = 0;
constexpr unsigned kTryFailed = 0;
void beforeTake(void*, unsigned) {}
void afterTake(void*, unsigned) {}
void beforeRelease(void*) {}
void afterRelease(void*) {}
void forget(void*) {}
#endif

}  // namespace

ProgramMutex::~ProgramMutex() { forget(&mOrderKey); }

bool ProgramMutex::takeAgainIfOwned() {
    std::lock_guard guard(mMutex);
    if (mDepth > 0 && mOwner == std::this_thread::get_id()) {
        ++mDepth;
        return true;
    }
    return false;
}

void ProgramMutex::lock() {
    if (takeAgainIfOwned()) {
        return;
    }
    beforeTake(&mOrderKey, 0);
    {
        std::unique_lock guard(mMutex);
        mFree.wait(guard, [this] { return mDepth == 0; });
        mOwner = std::this_thread::get_id();
        mDepth = 1;
    }
    afterTake(&mOrderKey, 0);
}

bool ProgramMutex::tryLockFor(int32_t milliseconds) {
    if (milliseconds < 0) {
        lock();
        return true;
    }
    if (takeAgainIfOwned()) {
        return true;
    }
    beforeTake(&mOrderKey, kTry);
    bool taken = false;
    {
        std::unique_lock guard(mMutex);
        taken = mFree.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return mDepth == 0; });
        if (taken) {
            mOwner = std::this_thread::get_id();
            mDepth = 1;
        }
    }
    afterTake(&mOrderKey, taken ? kTry : kTry | kTryFailed);
    return taken;
}

int32_t ProgramMutex::releaseTakes(bool all) {
    {
        std::lock_guard guard(mMutex);
        if (mDepth == 0 || mOwner != std::this_thread::get_id()) {
            return 0;
        }
        if (!all && mDepth > 1) {
            --mDepth;
            return 1;
        }
    }
    // Only the owner changes the depth from here on.
    beforeRelease(&mOrderKey);
    int32_t depth = 0;
    {
        std::lock_guard guard(mMutex);
        depth = mDepth;
        mDepth = 0;
        mOwner = std::thread::id();
    }
    mFree.notify_one();
    afterRelease(&mOrderKey);
    return depth;
}

bool ProgramMutex::unlock() { return releaseTakes(false) > 0; }

int32_t ProgramMutex::releaseAll() { return releaseTakes(true); }

void ProgramMutex::retake(int32_t depth) {
    if (depth <= 0) {
        return;
    }
    lock();
    std::lock_guard guard(mMutex);
    mDepth += depth - 1;
}

bool ProgramMutex::ownedByCurrentThread() const {
    std::lock_guard guard(mMutex);
    return mDepth > 0 && mOwner == std::this_thread::get_id();
}

int32_t ProgramMutex::depth() const {
    std::lock_guard guard(mMutex);
    return mDepth;
}

ProgramMutex* gAnalysisMergeMutex = nullptr;
ProgramMutex* gDisplayMutex = nullptr;
ProgramMutex* gWaveDataThreadMutex = nullptr;
ProgramMutex* gUnusedMutex4 = nullptr;
ProgramMutex* gWaveFileMutex = nullptr;
ProgramMutex* gCaptureFlagsMutex = nullptr;
ProgramMutex* gTrackDataMutex = nullptr;
ProgramMutex* gRenderMutex = nullptr;
ProgramMutex* gOutputDeviceMutex = nullptr;
ProgramMutex* gPlaybackMutex = nullptr;
ProgramMutex* gOutputRenderMutex = nullptr;
ProgramMutex* gPlaybackGroupMutex = nullptr;
ProgramMutex* gEffectBufferMutex = nullptr;
ProgramMutex* gUnusedMutex14 = nullptr;
ProgramMutex* gAnalysisIdMutex = nullptr;
ProgramMutex* gAnalysisJobMutex = nullptr;
ProgramMutex* gAnalysisCacheMutex = nullptr;
ProgramMutex* gAnalysisProgressMutex = nullptr;
ProgramMutex* gZelListMutex = nullptr;
ProgramMutex* gMidiInputQueueMutex = nullptr;
ProgramMutex* gRenderCacheMutex = nullptr;
ProgramMutex* gUnusedMutex22 = nullptr;
ProgramMutex* gProgressLineMutex = nullptr;
ProgramMutex* gSeparationProgressMutex = nullptr;
ProgramMutex* gBackgroundTextureMutex = nullptr;
ProgramMutex* gPopupMenuMutex = nullptr;
ProgramMutex* gInputDevicesMutex = nullptr;
ProgramMutex* gInstrumentSoundMutex = nullptr;

const ProgramMutexEntry kProgramMutexTable[kProgramMutexCount] = {
    {&gAnalysisMergeMutex, "gAnalysisMergeMutex"},
    {&gDisplayMutex, "gDisplayMutex"},
    {&gWaveDataThreadMutex, "gWaveDataThreadMutex"},
    {&gUnusedMutex4, "(not taken)"},
    {&gWaveFileMutex, "gWaveFileMutex"},
    {&gCaptureFlagsMutex, "gCaptureFlagsMutex"},
    {&gTrackDataMutex, "gTrackDataMutex"},
    {&gRenderMutex, "gRenderMutex"},
    {&gOutputDeviceMutex, "gOutputDeviceMutex"},
    {&gPlaybackMutex, "gPlaybackMutex"},
    {&gOutputRenderMutex, "gOutputRenderMutex"},
    {&gPlaybackGroupMutex, "gPlaybackGroupMutex"},
    {&gEffectBufferMutex, "gEffectBufferMutex"},
    {&gUnusedMutex14, "(not taken)"},
    {&gAnalysisIdMutex, "gAnalysisIdMutex"},
    {&gAnalysisJobMutex, "gAnalysisJobMutex"},
    {&gAnalysisCacheMutex, "gAnalysisCacheMutex"},
    {&gAnalysisProgressMutex, "gAnalysisProgressMutex"},
    {&gZelListMutex, "gZelListMutex"},
    {&gMidiInputQueueMutex, "gMidiInputQueueMutex"},
    {&gRenderCacheMutex, "gRenderCacheMutex"},
    {&gUnusedMutex22, "(not taken)"},
    {&gProgressLineMutex, "gProgressLineMutex"},
    {&gSeparationProgressMutex, "gSeparationProgressMutex"},
    {&gBackgroundTextureMutex, "gBackgroundTextureMutex"},
    {&gPopupMenuMutex, "gPopupMenuMutex"},
    {&gInputDevicesMutex, "gInputDevicesMutex"},
    {&gInstrumentSoundMutex, "gInstrumentSoundMutex"},
};

void createProgramMutexes() {
    for (const ProgramMutexEntry& entry : kProgramMutexTable) {
        if (*entry.slot == nullptr) {
            *entry.slot = new ProgramMutex();
        }
    }
}

void closeProgramMutexes() {
    for (const ProgramMutexEntry& entry : kProgramMutexTable) {
        delete *entry.slot;
        *entry.slot = nullptr;
    }
}

namespace {

// What releaseProgramMutexes handed back, per thread, innermost call last.
// A release that hands back nothing pushes a level of zeros, so every retake
// pops the level of its own release and never an outer one.
struct HandedBack {
    int32_t trackData;
    int32_t render;
    int32_t display;
    int32_t zelList;
};
thread_local std::vector<HandedBack> tHandedBack;
std::atomic<bool (*)()> gHandBackQuery{nullptr};

int32_t releaseIfPresent(ProgramMutex* mutex) { return mutex != nullptr ? mutex->releaseAll() : 0; }

void retakeIfPresent(ProgramMutex* mutex, int32_t depth) {
    if (mutex != nullptr) {
        mutex->retake(depth);
    }
}

bool handBackAllowed() {
    bool (*query)() = gHandBackQuery.load();
    return query != nullptr && query() && tHandedBack.size() < static_cast<size_t>(kMaxHandBackLevels);
}

}  // namespace

void releaseProgramMutexes() {
    if (!handBackAllowed()) {
        tHandedBack.push_back({0, 0, 0, 0});
        return;
    }
    tHandedBack.push_back({releaseIfPresent(gTrackDataMutex), releaseIfPresent(gRenderMutex),
                           releaseIfPresent(gDisplayMutex), releaseIfPresent(gZelListMutex)});
}

void retakeProgramMutexes() {
    if (tHandedBack.empty()) {
        return;
    }
    const HandedBack held = tHandedBack.back();
    tHandedBack.pop_back();
    // In the program's lock order: a frame holds the display mutex before it
    // tries the track data, and the list of Zels after it.
    retakeIfPresent(gDisplayMutex, held.display);
    retakeIfPresent(gTrackDataMutex, held.trackData);
    retakeIfPresent(gRenderMutex, held.render);
    retakeIfPresent(gZelListMutex, held.zelList);
}

void setProgramMutexHandBackQuery(bool (*query)()) { gHandBackQuery.store(query); }

int32_t programMutexHandBackDepth() { return static_cast<int32_t>(tHandedBack.size()); }
