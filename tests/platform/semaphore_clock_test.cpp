// The binary semaphore of gated threads and the steady clock with its
// injectable source.
#include <atomic>
#include <ctime>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"

// Checks a binary semaphore and the clock functions through their public calls. The semaphore's
// count is compared before and after an acquisition, and then a second thread has to be let
// through by a release. For the steady clock, a lambda is installed as the source, read through
// and taken out again. Calendar time is bracketed between two readings of std::time.
TEST(SemaphoreClock, SemaphoreNeverCountsAboveOne) {
    struct Case {
        const char* name;
        bool initiallySignalled;
        int releases;
        int32_t count;
    };
    const Case kCases[] = {
        {"fresh", false, 0, 0},
        {"signalled at creation", true, 0, 1},
        {"one release", false, 1, 1},
        {"three releases", false, 3, 1},
        {"release while signalled", true, 2, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BinarySemaphore semaphore(c.initiallySignalled);
        for (int i = 0; i < c.releases; ++i) {
            semaphore.release();
        }
        EXPECT_EQ(semaphore.count(), c.count);
        // However often it was released, one acquisition empties it.
        EXPECT_EQ(semaphore.tryAcquireFor(0), c.count == 1);
        EXPECT_EQ(semaphore.count(), 0);
        EXPECT_FALSE(semaphore.tryAcquireFor(0));
        EXPECT_FALSE(semaphore.tryAcquireFor(5));
    }
}

TEST(SemaphoreClock, WaiterPassesOnceReleased) {
    BinarySemaphore semaphore;
    std::atomic<bool> passed{false};
    std::thread waiter([&] {
        semaphore.acquire();
        passed = true;
    });
    // Holds whether or not the other thread has started: nothing has been released yet, so
    // acquire() cannot have returned.
    EXPECT_FALSE(passed);
    semaphore.release();
    waiter.join();
    EXPECT_TRUE(passed);
    EXPECT_EQ(semaphore.count(), 0);

    // The release comes first, so the endless wait finds a signal and returns at once; without it
    // the test would hang.
    semaphore.release();
    EXPECT_TRUE(semaphore.tryAcquireFor(kWaitForever));
}

TEST(SemaphoreClock, ClockSourceCanBeInjectedAndRemoved) {
    int64_t now = 5000;
    setSteadyClockSource([&now] { return now; });
    EXPECT_EQ(steadyMillisecondsSinceStart(), 5000);
    now = 0x123456789LL;
    EXPECT_EQ(steadyMillisecondsSinceStart(), 0x123456789LL);

    // The lambda refers to the local variable now, so it has to be removed before this test
    // returns.
    setSteadyClockSource(nullptr);
    const int64_t first = steadyMillisecondsSinceStart();
    EXPECT_GE(first, 0);
    EXPECT_NE(first, 0x123456789LL);
    EXPECT_GE(steadyMillisecondsSinceStart(), first);
}

TEST(SemaphoreClock, CalendarSecondsAreNow) {
    const auto before = static_cast<int64_t>(std::time(nullptr));
    const int64_t now = calendarSeconds();
    const auto after = static_cast<int64_t>(std::time(nullptr));
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}
