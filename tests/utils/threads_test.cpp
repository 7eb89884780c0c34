// Worker threads with their gate semaphores, the main-thread test, the clocks,
// the system facts and the small numeric helpers beside them.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <future>
#include <mutex>
#include <numbers>
#include <set>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "utils/utils.h"

namespace {

// What a test thread does: opens `started`, waits for the test to open `go`,
// then notes what it saw and finishes `done`.
struct ThreadProbe {
    // Tells the test that the thread is really running; only the case that changes the priority
    // later needs to wait for it.
    BinarySemaphore started;
    // Keeps the thread alive until the test has finished looking at it in its running state.
    BinarySemaphore go;
    // Points at the slot rather than the semaphore, so it can be set before the start has filled
    // the slot; the thread looks inside only after `go`.
    BinarySemaphore** gate = nullptr;   // tried once without waiting after `go`
    std::atomic<bool> gatePassed{false};
    // Starts with the value the test does not expect, so a probe that never stored its answer
    // fails the check.
    std::atomic<bool> wasMainThread{true};
    // Lies outside the nice range of -20 to 19, so an unset value cannot pass for a real one.
    std::atomic<int> nice{-100};
    // Lets a test wait for the thread even after its WorkerThread record has given it up.
    std::promise<void> done;
};

uint32_t probeProc(void* parameter) {
    auto* probe = static_cast<ThreadProbe*>(parameter);
    probe->started.release();
    probe->go.acquire();
    if (probe->gate != nullptr && *probe->gate != nullptr) {
        // A successful try takes the count, so afterwards the gate is closed again. With a timeout
        // of 0 a closed gate gives false at once and the thread cannot hang.
        probe->gatePassed = (*probe->gate)->tryAcquireFor(0);
    }
    probe->wasMainThread = isMainThread();
    errno = 0;
    // On Linux the nice value belongs to each thread, and 0 names the calling one, so this must
    // run on the worker itself.
    probe->nice = ::getpriority(PRIO_PROCESS, 0);
    // The last use of the probe. Tests that wait on this promise rely on the values above being
    // stored before it is set.
    probe->done.set_value();
    return 0;
}

// Lets the probe's thread finish and waits for it through its record.
void finish(ThreadProbe& probe, WorkerThread& record) {
    // Must come before the wait, which has no time limit: the thread would otherwise stay blocked
    // in `go.acquire()` and neither side would move.
    probe.go.release();
    EXPECT_TRUE(waitWorkerThread(record, kWaitForever));
    EXPECT_FALSE(isWorkerThreadRunning(record));
}

int callingThreadNice() {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, 0);
}

}  // namespace

TEST(Threads, HeldStartLeavesGateClosedAndSignalsNeverRaiseItAboveOne) {
    ThreadProbe probe;
    BinarySemaphore* slot = nullptr;
    WorkerThread record;
    startWorkerThread(record, probeProc, &probe, &slot, true, kThreadPriorityNormal);
    ASSERT_NE(record.thread, nullptr);
    ASSERT_NE(slot, nullptr);
    // The record keeps the address of the caller's slot, not the semaphore, so it sees later
    // changes to the slot.
    EXPECT_EQ(record.semaphoreSlot, &slot);
    EXPECT_EQ(slot->count(), 0);

    signalWorkerThread(record);
    EXPECT_EQ(slot->count(), 1);
    signalWorkerThread(record);
    EXPECT_EQ(slot->count(), 1);

    // Set while the thread is still blocked on `go`, so the counts checked above could not have
    // been taken by the probe. `finish` opens `go` only after this write.
    probe.gate = &slot;
    finish(probe, record);
    EXPECT_TRUE(probe.gatePassed);
    // Two signals let exactly one round through.
    EXPECT_EQ(slot->count(), 0);
    closeWorkerThread(record);
}

TEST(Threads, UnheldStartLetsTheFirstWaitPass) {
    struct Case {
        const char* name;
        bool startHeld;
        bool firstWaitPasses;
    };
    const Case kCases[] = {
        {"started at once", false, true},
        {"started held", true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, because the promise can be set only once and the probe keeps
        // what it saw.
        ThreadProbe probe;
        BinarySemaphore* slot = nullptr;
        probe.gate = &slot;
        WorkerThread record;
        startWorkerThread(record, probeProc, &probe, &slot, c.startHeld, kThreadPriorityNormal);
        finish(probe, record);
        // An unheld start leaves the gate open for one pass, so the probe's try succeeds; a held
        // start leaves it closed until a signal comes.
        EXPECT_EQ(probe.gatePassed, c.firstWaitPasses);
        closeWorkerThread(record);
        EXPECT_EQ(slot, nullptr);
    }
}

TEST(Threads, StartKeepsASemaphoreAlreadyInTheSlot) {
    auto* existing = new BinarySemaphore(false);
    BinarySemaphore* slot = existing;
    ThreadProbe probe;
    WorkerThread record;
    startWorkerThread(record, probeProc, &probe, &slot, false, kThreadPriorityNormal);
    EXPECT_EQ(slot, existing);
    // The start without hold also opens a semaphore it found in the slot, not only one it made
    // itself.
    EXPECT_EQ(existing->count(), 1);
    finish(probe, record);
    closeWorkerThread(record);
    EXPECT_EQ(slot, nullptr);
}

TEST(Threads, ThreadWithoutGateRunsAndSignalDoesNothing) {
    ThreadProbe probe;
    WorkerThread record;
    startWorkerThread(record, probeProc, &probe, nullptr, false, kThreadPriorityNormal);
    EXPECT_EQ(record.semaphoreSlot, nullptr);
    // The record has no slot at all, so signalling must cope with a null slot address.
    signalWorkerThread(record);
    // The thread waits for `go`, so it cannot have ended yet.
    EXPECT_TRUE(isWorkerThreadRunning(record));
    // A timeout of 0 only asks; the next call waits ten milliseconds. Both give false because `go`
    // is still closed.
    EXPECT_FALSE(waitWorkerThread(record, 0));
    EXPECT_FALSE(waitWorkerThread(record, 10));
    finish(probe, record);
    closeWorkerThread(record);
    EXPECT_EQ(record.thread, nullptr);
}

TEST(Threads, RecordWithoutThreadIsNotRunningAndNeedsNoWait) {
    WorkerThread record;
    EXPECT_FALSE(isWorkerThreadRunning(record));
    // With no thread there is nothing to wait for, which counts as finished even with a timeout of
    // 0.
    EXPECT_TRUE(waitWorkerThread(record, 0));
    // These three calls must accept an empty record and leave it without a thread.
    signalWorkerThread(record);
    setWorkerPriority(record, -1);
    closeWorkerThread(record);
    EXPECT_EQ(record.thread, nullptr);
}

TEST(Threads, ClosingOneRecordClearsASharedSlotForAll) {
    BinarySemaphore* shared = nullptr;
    ThreadProbe first;
    ThreadProbe second;
    WorkerThread a;
    WorkerThread b;
    startWorkerThread(a, probeProc, &first, &shared, true, kThreadPriorityNormal);
    // Kept so that the second start can be compared with the semaphore the first one made.
    BinarySemaphore* created = shared;
    startWorkerThread(b, probeProc, &second, &shared, true, kThreadPriorityNormal);
    EXPECT_EQ(shared, created);   // the second start found the slot filled

    // The thread of `a` is still blocked on its `go` here, so closing must not wait for it to end.
    closeWorkerThread(a);
    EXPECT_EQ(shared, nullptr);
    EXPECT_EQ(a.semaphoreSlot, nullptr);
    EXPECT_EQ(a.thread, nullptr);
    // b still points at the slot, which now holds nothing: signalling is a no-op.
    EXPECT_EQ(b.semaphoreSlot, &shared);
    signalWorkerThread(b);
    EXPECT_EQ(shared, nullptr);

    // `finish` cannot be used for this probe, since its record no longer has a thread to wait for.
    // The promise takes that part, and it keeps `first` from being destroyed while its thread
    // still uses it.
    first.go.release();
    first.done.get_future().wait();
    finish(second, b);
    closeWorkerThread(b);
}

TEST(Threads, ClosedOrRestartedRecordLetsItsThreadFinishOnItsOwn) {
    struct Case {
        const char* name;
        bool restart;   // start the record again instead of closing it
    };
    const Case kCases[] = {{"closed", false}, {"started again", true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ThreadProbe probe;
        ThreadProbe next;
        WorkerThread record;
        startWorkerThread(record, probeProc, &probe, nullptr, false, kThreadPriorityNormal);
        // Independent of the record, which is about to lose the thread; it is then the way left to
        // learn that the thread has ended.
        std::future<void> ended = probe.done.get_future();
        if (c.restart) {
            // Uses a second probe because the first thread still holds the address of the first
            // one.
            startWorkerThread(record, probeProc, &next, nullptr, false, kThreadPriorityNormal);
        } else {
            closeWorkerThread(record);
            EXPECT_EQ(record.thread, nullptr);
        }
        // The thread outlives its record's hold on it and still runs to the end.
        probe.go.release();
        // The probe is a local of this round, so the round may not end before the thread has set
        // its promise.
        ended.wait();
        if (c.restart) {
            finish(next, record);
            closeWorkerThread(record);
        }
    }
}

// Every item runs exactly once, whatever the helpers asked for (none, fewer
// than were started by an earlier call, the most, a different number each
// call), and two callers at once are served one after the other with their
// own items.
TEST(Threads, SharedWorkRunsEveryItemOnceForEachCaller) {
    constexpr size_t kItems = 500;
    // Counts how often each item ran. The counters are atomic, but the set of thread ids is not,
    // so it is filled under the mutex; callers that do not need the ids pass null for both.
    auto run = [](int32_t helpers, std::vector<std::atomic<int32_t>>& hits, std::set<std::thread::id>* threads,
                  std::mutex* threadsMutex) {
        runSharedWork(hits.size(), helpers, [&](size_t i) {
            ++hits[i];
            if (threads != nullptr) {
                const std::lock_guard<std::mutex> lock(*threadsMutex);
                threads->insert(std::this_thread::get_id());
            }
        });
    };
    // The order matters: 1 comes after the most helpers, so more of them exist than are asked for,
    // and the last value goes beyond the limit to show that it is capped.
    for (const int32_t helpers : {0, kMaxWorkHelpers, 1, kMaxWorkHelpers + 5}) {
        SCOPED_TRACE(helpers);
        std::vector<std::atomic<int32_t>> hits(kItems);
        std::set<std::thread::id> threads;
        std::mutex threadsMutex;
        run(helpers, hits, &threads, &threadsMutex);
        EXPECT_TRUE(std::all_of(hits.begin(), hits.end(), [](const auto& h) { return h.load() == 1; }));
        // The caller works too, hence the + 1. This is only an upper limit, since a helper may
        // wake after the last item has been taken.
        EXPECT_LE(threads.size(), static_cast<size_t>(std::min(helpers, kMaxWorkHelpers) + 1));
        if (helpers == 0) {
            // Without helpers every item must run on the calling thread.
            EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
        }
    }
    // Calls with few helpers back to back with calls with many: a helper left
    // out of one call may wake only in the next, where it takes part.
    for (int32_t call = 0; call < 400; ++call) {
        // Goes from 1 up to kMaxWorkHelpers and starts over, so a call with the most helpers is
        // followed directly by one with a single helper.
        const int32_t helpers = 1 + call % kMaxWorkHelpers;
        std::vector<std::atomic<int32_t>> hits(64);
        run(helpers, hits, nullptr, nullptr);
        ASSERT_TRUE(std::all_of(hits.begin(), hits.end(), [](const auto& h) { return h.load() == 1; }))
            << "call " << call << " with " << helpers << " helpers";
    }
    std::vector<std::atomic<int32_t>> first(kItems);
    std::vector<std::atomic<int32_t>> second(kItems);
    // Each caller has its own counters, so an item run for the wrong caller would show as a count
    // other than one.
    std::thread other([&] { run(2, second, nullptr, nullptr); });
    run(kMaxWorkHelpers, first, nullptr, nullptr);
    // Must come before `second` is read, because the other caller may still be running its items.
    other.join();
    for (const auto* hits : {&first, &second}) {
        EXPECT_TRUE(std::all_of(hits->begin(), hits->end(), [](const auto& h) { return h.load() == 1; }));
    }
}

TEST(Threads, IsMainThreadIsFalseOnWorkers) {
    EXPECT_TRUE(isMainThread());
    ThreadProbe probe;
    WorkerThread record;
    startWorkerThread(record, probeProc, &probe, nullptr, false, kThreadPriorityNormal);
    finish(probe, record);
    EXPECT_FALSE(probe.wasMainThread);
    closeWorkerThread(record);
}

TEST(Threads, LowerPrioritiesRaiseTheThreadsNiceValue) {
    struct Case {
        const char* name;
        int32_t startPriority;
        bool changeLater;
        int32_t laterPriority;
        // Steps added to the nice value of the starting thread; 0 where the request cannot be
        // granted.
        int expectedLowering;
    };
    const Case kCases[] = {
        {"below normal at start", -1, false, 0, 1},
        {"lowest at start", -2, false, 0, 2},
        {"idle at start", -15, false, 0, 15},
        {"lowered while running", 0, true, -2, 2},
        {"above normal cannot be granted", 1, false, 0, 0},
        {"time critical cannot be granted", 15, false, 0, 0},
    };
    // A new thread takes over the nice value of the thread that starts it, so the results are
    // measured from here and not from 0.
    const int base = callingThreadNice();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ThreadProbe probe;
        WorkerThread record;
        startWorkerThread(record, probeProc, &probe, nullptr, false, c.startPriority);
        if (c.changeLater) {
            probe.started.acquire();   // the thread runs: the change applies to it directly
            // The probe reads its nice value only after `go`, which `finish` opens below, so it
            // sees this change.
            setWorkerPriority(record, c.laterPriority);
        }
        finish(probe, record);
        // 19 is the highest nice value on Linux: from a base of 10, idle would give 25 and ends at
        // 19.
        EXPECT_EQ(probe.nice, std::min(base + c.expectedLowering, 19));
        closeWorkerThread(record);
    }
}

TEST(Threads, ClocksFollowTheInjectedSourceWithBit31Cleared) {
    struct Case {
        const char* name;
        int64_t milliseconds;
        int32_t centiseconds;
        int32_t clearedMilliseconds;
    };
    // Centiseconds are divided from the full 64-bit time before bit 31 is cleared. 0x500000046 is
    // 21474836550, and a tenth of it is 2147483655 or 0x80000007, which leaves 7. The milliseconds
    // take the low 32 bits of the undivided time, 0x46, which is 70.
    const Case kCases[] = {
        {"five seconds", 5000, 500, 5000},
        {"division rounds toward zero", 5009, 500, 5009},
        {"start", 0, 0, 0},
        {"bit 31 set", 0x80000000LL + 1234, static_cast<int32_t>((0x80000000LL + 1234) / 10), 1234},
        {"beyond 32 bits", 0x300000007LL, static_cast<int32_t>(0x300000007LL / 10), 7},
        {"centiseconds beyond 31 bits", 0x500000046LL, 7, 70},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The source refers to `c`, so it may not stay in place after the loop; the next round
        // replaces it and the call after the loop removes it.
        setSteadyClockSource([&c] { return c.milliseconds; });
        EXPECT_EQ(clockCentiseconds(), c.centiseconds);
        EXPECT_EQ(clockMilliseconds(), c.clearedMilliseconds);
        EXPECT_GE(clockCentiseconds(), 0);
    }
    setSteadyClockSource(nullptr);
}

TEST(Threads, RealClocksNeverGoBackAndCalendarTimeIsNow) {
    const int32_t firstMs = clockMilliseconds();
    const int32_t firstCs = clockCentiseconds();
    EXPECT_GE(clockMilliseconds(), firstMs);
    EXPECT_GE(clockCentiseconds(), firstCs);
    EXPECT_GE(firstMs, 0);

    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    // Taken between two readings of the system time, so the test also holds when the second
    // changes in the middle.
    const int64_t now = currentCalendarTime();
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

TEST(Threads, SystemQueriesSetTheFacts) {
    // Cleared first so that the values checked below must come from countProcessors.
    gLogicalProcessorCount = 0;
    gProcessorCoreCount = 0;
    const int32_t cores = countProcessors();
    const ProcessorFacts facts = queryProcessorFacts();
    EXPECT_EQ(cores, gProcessorCoreCount);
    EXPECT_EQ(gProcessorCoreCount, facts.coreCount);
    EXPECT_EQ(gLogicalProcessorCount, facts.logicalCount);
    EXPECT_GE(gProcessorCoreCount, 1);
    EXPECT_GE(gLogicalProcessorCount, gProcessorCoreCount);
    EXPECT_GT(gProcessorMhz, 0);

    gTotalRamMb = 0;
    // Shifting by 20 divides by 1048576: 8589934592 bytes give 8192 megabytes. The cast drops any
    // rest.
    EXPECT_EQ(totalRamMegabytes(), static_cast<int32_t>(queryTotalMemoryBytes() >> 20));
    EXPECT_GT(gTotalRamMb, 0);

    // Set to the opposite of the right answer, so the last check passes only if hasAvx stores its
    // result.
    gHasAvx = !queryAvxSupport();
    EXPECT_EQ(hasAvx(), queryAvxSupport());
    EXPECT_EQ(gHasAvx, queryAvxSupport());
}

TEST(Threads, CudaQueryWithoutDriverAnswersFalseWithZeroMemory) {
    // With a driver present the answer would depend on the machine, so the test steps aside.
    if (void* driver = ::dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL); driver != nullptr) {
        ::dlclose(driver);
        GTEST_SKIP() << "a CUDA driver is installed";
    }
    // Not zero, so the check below shows that a failed query still writes to the result.
    uint64_t memory = 12345;
    EXPECT_FALSE(queryCuda(&memory, nullptr, nullptr, nullptr, u"CUDA_PATH_V11_0"));
    EXPECT_EQ(memory, 0u);
    // The query must also cope when the caller wants none of the results and gives no variable
    // name.
    EXPECT_FALSE(queryCuda(nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST(Threads, PrintToStdoutWritesTheFormattedTextAsUtf8) {
    testing::internal::CaptureStdout();
    printToStdout(u"%s=%d %S\n", u"caf\u00e9", 42, "ok");
    // Empties the buffer of stdio into the captured stream before it is read.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "caf\xc3\xa9=42 ok\n");
}

TEST(Threads, CountBits64CountsEveryBit) {
    struct Case {
        uint64_t mask;
        int32_t bits;
    };
    const Case kCases[] = {
        {0, 0}, {1, 1}, {0x8000000000000001ULL, 2}, {0xF0F0, 8}, {~0ULL, 64},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(countBits64(c.mask), c.bits);
    }
}

TEST(Threads, FixedPointKeepsTheWholePartInTheLowHalf) {
    struct Case {
        float value;
        uint32_t fixed;
    };
    // The value is scaled by 65536, rounded, and its two 16-bit halves are swapped: 1.5 becomes
    // 98304 or 0x00018000, then 0x80000001. For -1.0 the sum is -65536 + 0.5, cut to -65535 or
    // 0xFFFF0001, then 0x0001FFFF.
    const Case kCases[] = {
        {0.0f, 0x00000000},
        {1.0f, 0x00000001},
        {1.5f, 0x80000001},
        {0.25f, 0x40000000},
        {2.75f, 0xC0000002},
        {-1.0f, 0x0001FFFF},   // -65535.5 truncates toward zero to -65535
        {1e10f, 0xFFFF7FFF},   // saturates at INT32_MAX
        {-1e10f, 0x00008000},  // saturates at INT32_MIN
        {NAN, 0x00000000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(static_cast<uint32_t>(floatToFixed16(c.value)), c.fixed);
    }
}

TEST(Threads, FixedPointRoundTripsWithinOneStep) {
    // One step of the fraction: the encoder rounds by adding a half and
    // truncating toward zero, so negative values may come back one step high.
    constexpr float kStep = 1.0f / 65536.0f;
    const float kValues[] = {0.0f, 1.0f, 1.5f, 3.14159f, 100.001f, 32767.5f, -0.5f, -1.75f, -32767.0f};
    for (float value : kValues) {
        SCOPED_TRACE(value);
        // The tolerance grows with the value because a float gets coarser: just below 32768
        // neighbouring floats lie 1/512 apart, which is 128 steps, and 32767.5 / 256 allows about
        // that many. Up to 256 a single step is allowed.
        EXPECT_NEAR(fixed16ToFloat(static_cast<uint32_t>(floatToFixed16(value))), value,
                    kStep * std::max(1.0f, std::fabs(value) / 256.0f));
    }
    EXPECT_EQ(fixed16ToFloat(0x80000001), 1.5f);
    EXPECT_EQ(fixed16ToFloat(0x0000FFFF), -1.0f);
    // The low half is signed and the fraction is added to it: 0xFFFE is -2 and 0x4000 is a
    // quarter, which gives -1.75.
    EXPECT_EQ(fixed16ToFloat(0x4000FFFE), -1.75f);
}

TEST(Threads, BitmapRowBytesArePaddedToFourBytes) {
    struct Case {
        int32_t width;
        int32_t bits;
        int32_t bytes;
    };
    // Bits are rounded up to whole bytes and then to a multiple of four: 33 pixels of 1 bit need 5
    // bytes and get 8, and 5 pixels of 24 bits need 15 and get 16. Depths of 2, 16 and 32 bits
    // give 0.
    const Case kCases[] = {
        {1, 1, 4},   {32, 1, 4},  {33, 1, 8},  {1, 4, 4},  {8, 4, 4},  {9, 4, 8},
        {3, 8, 4},   {4, 8, 4},   {5, 8, 8},   {1, 24, 4}, {4, 24, 12}, {5, 24, 16},
        {0, 8, 0},   {10, 16, 0}, {10, 32, 0}, {10, 2, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.bits << " bits");
        EXPECT_EQ(bitmapRowBytes(c.width, c.bits), c.bytes);
    }
}

TEST(Threads, CosSinTablesHoldTheRingsOfFourToFortyEightPoints) {
    // Cleared so that the flag checked below must have been set by this call.
    gCosSinTablesBuilt = false;
    buildCosSinTables();
    EXPECT_TRUE(gCosSinTablesBuilt);
    // Not zero, because pi has no exact double and the cosine of a quarter turn comes out as a
    // tiny number instead of 0.
    constexpr double kTolerance = 1e-12;
    // A ring begins one step after angle 0 and ends on the full turn, so the first of four points
    // lies at a quarter turn with cosine 0 and sine 1.
    const double kQuarterCos[] = {0.0, -1.0, 0.0, 1.0};
    const double kQuarterSin[] = {1.0, 0.0, -1.0, 0.0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(gCosTable[0][i], kQuarterCos[i], kTolerance);
        EXPECT_NEAR(gSinTable[0][i], kQuarterSin[i], kTolerance);
    }
    // In the rows checked here, row r has n = 4 * (r + 1) points and column i - 1 holds the angle
    // 2 * pi * i / n. Row 2 therefore has 12 points, and its column 2 is the third of them.
    EXPECT_NEAR(gSinTable[2][2], 1.0, kTolerance);    // n 12, i 3: a quarter turn
    EXPECT_NEAR(gCosTable[11][47], 1.0, kTolerance);  // n 48, i 48: a full turn
    EXPECT_NEAR(gCosTable[11][0], std::cos(2.0 * std::numbers::pi / 48.0), kTolerance);
}

TEST(Threads, DirectionTablesHoldTheFourAnglesAtBothEnds) {
    gDirectionTablesBuilt = false;
    buildDirectionTables();
    EXPECT_TRUE(gDirectionTablesBuilt);
    constexpr double kTolerance = 1e-12;
    const double kHalfRoot = std::sqrt(0.5);
    struct Case {
        const char* name;
        // The position in each table: column 0 stands for b 0 and column 512 for b 1.
        int column;
        double values[8];   // cosines of the four angles, then their sines
    };
    // In both cases the angles are v, pi - v, u and pi - u. Each pair therefore has opposite
    // cosines and equal sines, which gives the signs in the rows below.
    const Case kCases[] = {
        // b 0: u = pi/2, v = 0, angles 0, pi, pi/2, pi/2.
        {"b 0", 0, {1.0, -1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0}},
        // b 1: u = v = pi/4, angles pi/4, 3pi/4, pi/4, 3pi/4.
        {"b 1", 512, {kHalfRoot, -kHalfRoot, kHalfRoot, -kHalfRoot, kHalfRoot, kHalfRoot, kHalfRoot, kHalfRoot}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Tables 0 to 3 hold the cosines and 4 to 7 the sines of the same angles, in the order of
        // `values`.
        for (int table = 0; table < 8; ++table) {
            SCOPED_TRACE(table);
            EXPECT_NEAR(gDirectionTables[table][c.column], c.values[table], kTolerance);
        }
    }
}
