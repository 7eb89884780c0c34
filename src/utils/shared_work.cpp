// Work shared between the calling thread and a few helper threads that are
// started on first use and then sleep between calls, so a frame's parallel
// parts cost no thread creation.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "utils/utils.h"

namespace {

struct SharedWorkPool {
    std::mutex callers;   // one call at a time
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    uint64_t generation = 0;    // bumped per call, under mutex
    int32_t started = 0;        // helper threads running, under mutex
    int32_t active = 0;         // helpers taking items in this call, under mutex
    int32_t acknowledged = 0;   // active helpers done with this call, under mutex
    const std::function<void(size_t)>* work = nullptr;
    size_t count = 0;
    std::atomic<size_t> next{0};
    WorkerThread threads[kMaxWorkHelpers];
};

// Made once and never freed: its helpers outlive every caller.
SharedWorkPool& sharedPool() {
    static auto* pool = new SharedWorkPool();
    return *pool;
}

void takeItems(SharedWorkPool& pool) {
    for (size_t i = pool.next.fetch_add(1); i < pool.count; i = pool.next.fetch_add(1)) {
        (*pool.work)(i);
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
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(pool.mutex);
    for (;;) {
        pool.wake.wait(lock, [&] { return pool.generation != seen; });
        seen = pool.generation;
        if (start.index >= pool.active) {
            continue;   // not in this call: the caller does not wait for it
        }
        lock.unlock();
        takeItems(pool);
        lock.lock();
        if (++pool.acknowledged == pool.active) {
            pool.finished.notify_all();
        }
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
    {
        const std::lock_guard<std::mutex> lock(pool.mutex);
        pool.work = &work;
        pool.count = count;
        pool.next = 0;
        pool.active = std::min(helpers, pool.started);
        pool.acknowledged = 0;
        ++pool.generation;
    }
    pool.wake.notify_all();
    takeItems(pool);
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.finished.wait(lock, [&] { return pool.acknowledged == pool.active; });
    pool.work = nullptr;
}

int32_t machineWorkHelpers() {
    const auto processors = static_cast<int32_t>(std::thread::hardware_concurrency());
    return std::clamp(processors - 1, 0, kMaxWorkHelpers);
}
