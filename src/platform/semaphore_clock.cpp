// The binary semaphore of gated worker threads, and the steady clocks.
#include "platform/platform.h"

#include <ctime>

BinarySemaphore::BinarySemaphore(bool initiallySignalled) : mCount(initiallySignalled ? 1 : 0) {}

void BinarySemaphore::release() {
    // Signalled under the lock: a waiter that passes and then destroys the
    // semaphore cannot free it under a notify still in progress.
    std::lock_guard guard(mMutex);
    mCount = 1;
    mSignalled.notify_one();
}

void BinarySemaphore::acquire() {
    std::unique_lock guard(mMutex);
    mSignalled.wait(guard, [this] { return mCount > 0; });
    mCount = 0;
}

bool BinarySemaphore::tryAcquireFor(int32_t milliseconds) {
    std::unique_lock guard(mMutex);
    if (milliseconds < 0) {
        mSignalled.wait(guard, [this] { return mCount > 0; });
    } else if (!mSignalled.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                    [this] { return mCount > 0; })) {
        return false;
    }
    mCount = 0;
    return true;
}

int32_t BinarySemaphore::count() const {
    std::lock_guard guard(mMutex);
    return mCount;
}

namespace {

const std::chrono::steady_clock::time_point gProcessStart = std::chrono::steady_clock::now();

std::mutex gClockMutex;
std::function<int64_t()> gClockSource;
std::atomic<bool> gHasClockSource{false};   // keeps the usual read free of the lock

}  // namespace

int64_t steadyMillisecondsSinceStart() {
    if (gHasClockSource.load(std::memory_order_acquire)) {
        std::lock_guard guard(gClockMutex);
        if (gClockSource) {
            return gClockSource();
        }
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 gProcessStart)
        .count();
}

void setSteadyClockSource(std::function<int64_t()> source) {
    std::lock_guard guard(gClockMutex);
    gClockSource = std::move(source);
    gHasClockSource.store(static_cast<bool>(gClockSource), std::memory_order_release);
}

int64_t calendarSeconds() { return static_cast<int64_t>(std::time(nullptr)); }
