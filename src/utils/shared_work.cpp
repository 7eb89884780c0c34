// Work shared between the calling thread and a few helper threads that are
// started on first use and then sleep between calls, so a frame's parallel
// parts cost no thread creation.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "utils/utils.h"

namespace {

// A call's items are claimed from one word: the call's number in the high
// half, the next item in the low half. A helper that wakes only after its
// call has ended finds another number there and claims nothing, so the
// caller never waits for a helper that had no processor in time.
constexpr int kCallShift = 32;
constexpr uint64_t kItemMask = (uint64_t{1} << kCallShift) - 1;

struct SharedWorkPool {
    std::mutex callers;   // one call at a time
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    uint32_t generation = 0;    // bumped per call, under mutex
    int32_t started = 0;        // helper threads running, under mutex
    int32_t active = 0;         // helpers asked to take items in this call, under mutex
    const std::function<void(size_t)>* work = nullptr;   // under mutex
    size_t count = 0;                                    // under mutex
    std::atomic<uint64_t> next{0};   // generation << kCallShift | next item
    std::atomic<size_t> done{0};     // items of the current call finished
    WorkerThread threads[kMaxWorkHelpers];
};

// Made once and never freed: its helpers outlive every caller.
SharedWorkPool& sharedPool() {
    static auto* pool = new SharedWorkPool();
    return *pool;
}

// Runs items of call generation while it has any left; the thread that
// finishes the last one tells the caller.
void takeItems(SharedWorkPool& pool, uint32_t generation, const std::function<void(size_t)>& work, size_t count) {
    uint64_t claim = pool.next.load();
    for (;;) {
        const uint64_t item = claim & kItemMask;
        if (claim >> kCallShift != generation || item >= count) {
            return;
        }
        if (!pool.next.compare_exchange_weak(claim, claim + 1)) {
            continue;
        }
        work(item);
        if (pool.done.fetch_add(1) + 1 == count) {
            const std::lock_guard<std::mutex> lock(pool.mutex);
            pool.finished.notify_all();
        }
        claim = pool.next.load();
    }
}

struct HelperStart {
    SharedWorkPool* pool;
    int32_t index;
};
HelperStart gHelperStarts[kMaxWorkHelpers];

uint32_t helperLoop(void* parameter) {
    const HelperStart& start = *static_cast<const HelperStart*>(parameter);
    SharedWorkPool& pool = *start.pool;
    uint32_t seen = 0;
    std::unique_lock<std::mutex> lock(pool.mutex);
    for (;;) {
        pool.wake.wait(lock, [&] { return pool.generation != seen; });
        seen = pool.generation;
        if (start.index >= pool.active || pool.work == nullptr) {
            continue;   // not in this call, or woken after it ended
        }
        // The call's work stays valid while it has items left to claim.
        const std::function<void(size_t)>* work = pool.work;
        const size_t count = pool.count;
        lock.unlock();
        takeItems(pool, seen, *work, count);
        lock.lock();
    }
}

}  // namespace

void runSharedWork(size_t count, int32_t helpers, const std::function<void(size_t)>& work) {
    helpers = std::min(helpers, kMaxWorkHelpers);
    if (helpers <= 0 || count < 2) {
        for (size_t i = 0; i < count; ++i) {
            work(i);
        }
        return;
    }
    assert(count <= kItemMask);
    SharedWorkPool& pool = sharedPool();
    const std::lock_guard<std::mutex> caller(pool.callers);
    while (pool.started < helpers) {
        const int32_t index = pool.started;
        gHelperStarts[index] = HelperStart{&pool, index};
        startWorkerThread(pool.threads[index], helperLoop, &gHelperStarts[index], nullptr, false,
                          kThreadPriorityNormal);
        if (pool.threads[index].thread == nullptr) {
            break;   // the items go to the threads there are
        }
        const std::lock_guard<std::mutex> lock(pool.mutex);
        ++pool.started;
    }
    uint32_t generation = 0;
    {
        const std::lock_guard<std::mutex> lock(pool.mutex);
        generation = ++pool.generation;
        pool.work = &work;
        pool.count = count;
        pool.done = 0;
        pool.next = uint64_t{generation} << kCallShift;
        pool.active = std::min(helpers, pool.started);
    }
    pool.wake.notify_all();
    takeItems(pool, generation, work, count);
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.finished.wait(lock, [&] { return pool.done.load() == count; });
    pool.work = nullptr;
}

int32_t machineWorkHelpers() {
    const auto processors = static_cast<int32_t>(std::thread::hardware_concurrency());
    return std::clamp(processors - 1, 0, kMaxWorkHelpers);
}
