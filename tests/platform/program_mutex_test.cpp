// Recursive program mutexes, the table of the 28 and the hand-back of the
// document mutexes around modal waits.
#include <atomic>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

// Runs f on a thread of its own and returns its result.
template <typename F>
auto onOtherThread(F f) {
    // The explicit async policy matters: under the default one, get() may run f on the calling
    // thread, and a recursive mutex would then look free to its own owner.
    return std::async(std::launch::async, f).get();
}

// Asks from a fresh thread because the owner's own try on a recursive mutex succeeds and proves
// nothing. A successful probe is undone on the same thread, so the depth is back where it was when
// this returns.
bool otherThreadCanTake(ProgramMutex& mutex) {
    return onOtherThread([&mutex] {
        const bool taken = mutex.tryLockFor(0);
        if (taken) {
            mutex.unlock();
        }
        return taken;
    });
}

}  // namespace

TEST(ProgramMutex, OwnerTakesItAgainAndReleasesAsOften) {
    ProgramMutex mutex;
    EXPECT_EQ(mutex.depth(), 0);
    EXPECT_FALSE(mutex.ownedByCurrentThread());
    mutex.lock();
    // A try by the owner succeeds without waiting and counts as a take, so lock, try and lock add
    // up to depth 3.
    EXPECT_TRUE(mutex.tryLockFor(0));
    mutex.lock();
    EXPECT_EQ(mutex.depth(), 3);
    EXPECT_TRUE(mutex.ownedByCurrentThread());

    EXPECT_TRUE(mutex.unlock());
    EXPECT_TRUE(mutex.unlock());
    EXPECT_EQ(mutex.depth(), 1);
    // Two of three releases leave one hold, and that is enough to keep other threads out.
    EXPECT_FALSE(otherThreadCanTake(mutex));
    EXPECT_TRUE(mutex.unlock());
    EXPECT_EQ(mutex.depth(), 0);
    EXPECT_FALSE(mutex.ownedByCurrentThread());
    EXPECT_FALSE(mutex.unlock());   // one release too many fails
    EXPECT_TRUE(otherThreadCanTake(mutex));
}

TEST(ProgramMutex, SecondThreadWaitsUntilTheLastRelease) {
    ProgramMutex mutex;
    mutex.lock();
    mutex.lock();
    // Atomic because this thread reads it while the waiter may be about to write it.
    std::atomic<bool> taken{false};
    std::thread waiter([&] {
        mutex.lock();
        taken = true;
        mutex.unlock();
    });
    mutex.unlock();
    // Timing cannot break this check: whether or not the waiter has started, it cannot get past
    // lock() before the last release.
    EXPECT_FALSE(taken);   // still held once
    EXPECT_EQ(mutex.depth(), 1);
    mutex.unlock();
    // The join comes before the final checks, so the waiter has both set the flag and released its
    // own hold, which brings the depth back to 0.
    waiter.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(mutex.depth(), 0);
}

TEST(ProgramMutex, TriesFailWhileAnotherThreadHoldsIt) {
    ProgramMutex mutex;
    // The two promises fix the order of the threads: held reports that the holder owns the mutex,
    // and letGo keeps it there until the checks are done.
    std::promise<void> held;
    std::promise<void> letGo;
    std::thread holder([&] {
        mutex.lock();
        held.set_value();
        letGo.get_future().wait();
        mutex.unlock();
    });
    held.get_future().wait();

    struct Case {
        const char* name;
        int32_t milliseconds;
    };
    const Case kCases[] = {{"no wait", 0}, {"short wait", 20}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(mutex.tryLockFor(c.milliseconds));
        EXPECT_FALSE(mutex.ownedByCurrentThread());
    }
    // Releasing a mutex another thread owns fails and changes nothing.
    EXPECT_FALSE(mutex.unlock());
    // releaseAll() returns the number of holds the caller gave up, so a thread that owns none gets
    // 0. The depth below still reads 1, since depth() reports the owner's holds to whichever
    // thread asks.
    EXPECT_EQ(mutex.releaseAll(), 0);
    EXPECT_EQ(mutex.depth(), 1);

    // Must come before the join, as the holder stays in its wait until this is set.
    letGo.set_value();
    holder.join();
    EXPECT_TRUE(mutex.tryLockFor(kWaitForever));
    EXPECT_TRUE(mutex.unlock());
}

TEST(ProgramMutex, ReleaseAllAndRetakeRestoreTheDepth) {
    ProgramMutex mutex;
    for (int i = 0; i < 3; ++i) {
        mutex.lock();
    }
    // The returned count is what retake() needs later: three locks give 3, and retake(3) brings
    // back the same depth in one call.
    EXPECT_EQ(mutex.releaseAll(), 3);
    EXPECT_EQ(mutex.depth(), 0);
    EXPECT_TRUE(otherThreadCanTake(mutex));

    mutex.retake(3);
    EXPECT_EQ(mutex.depth(), 3);
    EXPECT_TRUE(mutex.ownedByCurrentThread());
    EXPECT_FALSE(otherThreadCanTake(mutex));

    // Retaking 0 changes nothing, so the result of a releaseAll() that found no hold can be handed
    // back without a check.
    mutex.retake(0);
    EXPECT_EQ(mutex.depth(), 3);
    EXPECT_EQ(mutex.releaseAll(), 3);
    EXPECT_EQ(mutex.releaseAll(), 0);
}

TEST(ProgramMutex, TableListsTheTwentyEightInCreationOrder) {
    // Row order is part of what is tested. The entries named "(not taken)" sit at indexes 3, 13
    // and 21, which counted from one are the 4, 14 and 22 in the names of the unused globals.
    const char* const kNames[kProgramMutexCount] = {
        "gAnalysisMergeMutex",   "gDisplayMutex",          "gWaveDataThreadMutex",
        "(not taken)",           "gWaveFileMutex",         "gCaptureFlagsMutex",
        "gTrackDataMutex",       "gRenderMutex",           "gOutputDeviceMutex",
        "gPlaybackMutex",        "gOutputRenderMutex",     "gPlaybackGroupMutex",
        "gEffectBufferMutex",    "(not taken)",            "gAnalysisIdMutex",
        "gAnalysisJobMutex",     "gAnalysisCacheMutex",    "gAnalysisProgressMutex",
        "gZelListMutex",         "gMidiInputQueueMutex",   "gRenderCacheMutex",
        "(not taken)",           "gProgressLineMutex",     "gSeparationProgressMutex",
        "gBackgroundTextureMutex", "gPopupMenuMutex",      "gInputDevicesMutex",
        "gInstrumentSoundMutex",
    };
    // These are the addresses of the global pointers, not the mutexes, so the test proves which
    // variable each row leads to even if a mutex is replaced.
    ProgramMutex** const kSlots[kProgramMutexCount] = {
        &gAnalysisMergeMutex,   &gDisplayMutex,          &gWaveDataThreadMutex, &gUnusedMutex4,
        &gWaveFileMutex,        &gCaptureFlagsMutex,     &gTrackDataMutex,      &gRenderMutex,
        &gOutputDeviceMutex,    &gPlaybackMutex,         &gOutputRenderMutex,   &gPlaybackGroupMutex,
        &gEffectBufferMutex,    &gUnusedMutex14,         &gAnalysisIdMutex,     &gAnalysisJobMutex,
        &gAnalysisCacheMutex,   &gAnalysisProgressMutex, &gZelListMutex,        &gMidiInputQueueMutex,
        &gRenderCacheMutex,     &gUnusedMutex22,         &gProgressLineMutex,   &gSeparationProgressMutex,
        &gBackgroundTextureMutex, &gPopupMenuMutex,      &gInputDevicesMutex,   &gInstrumentSoundMutex,
    };
    for (int i = 0; i < kProgramMutexCount; ++i) {
        // Counted from one to agree with the unused globals' numbers: index 3 is reported as 4.
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(std::string(kProgramMutexTable[i].name), kNames[i]);
        EXPECT_EQ(kProgramMutexTable[i].slot, kSlots[i]);
        ASSERT_NE(*kProgramMutexTable[i].slot, nullptr);
        // Looking back at earlier rows only compares each pair once and shows that no two slots
        // share a mutex.
        for (int j = 0; j < i; ++j) {
            EXPECT_NE(*kProgramMutexTable[i].slot, *kProgramMutexTable[j].slot);
        }
    }
}

TEST(ProgramMutex, CreatingAgainFillsOnlyEmptySlots) {
    ProgramMutex* before[kProgramMutexCount];
    for (int i = 0; i < kProgramMutexCount; ++i) {
        before[i] = *kProgramMutexTable[i].slot;
    }
    createProgramMutexes();
    for (int i = 0; i < kProgramMutexCount; ++i) {
        EXPECT_EQ(*kProgramMutexTable[i].slot, before[i]);
    }

    delete gUnusedMutex14;
    // The null is what marks the slot as empty. Without it the global would keep pointing at the
    // deleted mutex and creation would pass it over.
    gUnusedMutex14 = nullptr;
    createProgramMutexes();
    EXPECT_NE(gUnusedMutex14, nullptr);
    for (int i = 0; i < kProgramMutexCount; ++i) {
        // The refilled slot is left out because its entry in before points to the deleted mutex,
        // and a new allocation may or may not land on the same address.
        if (kProgramMutexTable[i].slot != &gUnusedMutex14) {
            EXPECT_EQ(*kProgramMutexTable[i].slot, before[i]);
        }
    }
}

// The hand-back asks a query (the script manager's in the program); these
// tests answer it from gHandBackOpen.
std::atomic<bool> gHandBackOpen{false};

// Every test starts with a query installed that refuses until gHandBackOpen is set. The mutexes
// and the hand-back levels are global, so each test has to release its holds and match each
// release with a retake.
class ProgramMutexHandBack : public ::testing::Test {
protected:
    void SetUp() override {
        gHandBackOpen = false;
        setProgramMutexHandBackQuery([] { return gHandBackOpen.load(); });
    }
    void TearDown() override {
        setProgramMutexHandBackQuery(nullptr);
        // A level left over here would be popped by the next test's first unmatched retake, so the
        // imbalance is reported in the test that caused it.
        EXPECT_EQ(programMutexHandBackDepth(), 0);
    }
};

TEST_F(ProgramMutexHandBack, ReleasesTheFourAndRetakesThemNested) {
    gHandBackOpen = true;
    gTrackDataMutex->lock();
    gTrackDataMutex->lock();
    gRenderMutex->lock();
    // On a free mutex this is the same as three locks, which gives the four mutexes different
    // depths to restore.
    gZelListMutex->retake(3);
    gPlaybackGroupMutex->lock();   // not one of the four: stays held

    releaseProgramMutexes();
    EXPECT_EQ(gTrackDataMutex->depth(), 0);
    EXPECT_EQ(gRenderMutex->depth(), 0);
    EXPECT_EQ(gDisplayMutex->depth(), 0);
    EXPECT_EQ(gZelListMutex->depth(), 0);
    EXPECT_EQ(gPlaybackGroupMutex->depth(), 1);
    EXPECT_TRUE(otherThreadCanTake(*gTrackDataMutex));
    EXPECT_TRUE(otherThreadCanTake(*gZelListMutex));
    EXPECT_FALSE(otherThreadCanTake(*gPlaybackGroupMutex));

    // A nested modal wait hands back only what was taken since.
    gDisplayMutex->lock();
    // This level records 1 for the display mutex and 0 for the other three, because the outer
    // level has already emptied them. Its retake therefore leaves the track data at 0.
    releaseProgramMutexes();
    EXPECT_EQ(gDisplayMutex->depth(), 0);
    retakeProgramMutexes();
    EXPECT_EQ(gDisplayMutex->depth(), 1);
    EXPECT_EQ(gTrackDataMutex->depth(), 0);

    // The outer level recorded 2 for track data, 1 for render, 0 for display and 3 for the Zel
    // list. The 0 leaves the display mutex at the depth of 1 it got from the inner level.
    retakeProgramMutexes();
    EXPECT_EQ(gTrackDataMutex->depth(), 2);
    EXPECT_EQ(gRenderMutex->depth(), 1);
    EXPECT_EQ(gDisplayMutex->depth(), 1);
    EXPECT_EQ(gZelListMutex->depth(), 3);
    EXPECT_TRUE(gTrackDataMutex->ownedByCurrentThread());
    EXPECT_FALSE(otherThreadCanTake(*gTrackDataMutex));

    // Without a hand-back there is nothing to retake.
    retakeProgramMutexes();
    EXPECT_EQ(gTrackDataMutex->depth(), 2);

    // Checks the counts once more and frees the global mutexes for the tests that follow.
    EXPECT_EQ(gTrackDataMutex->releaseAll(), 2);
    EXPECT_EQ(gRenderMutex->releaseAll(), 1);
    EXPECT_EQ(gDisplayMutex->releaseAll(), 1);
    EXPECT_EQ(gZelListMutex->releaseAll(), 3);
    EXPECT_TRUE(gPlaybackGroupMutex->unlock());
}

TEST_F(ProgramMutexHandBack, LeavesOtherThreadsHoldsAlone) {
    gHandBackOpen = true;
    std::promise<void> held;
    std::promise<void> letGo;
    std::thread holder([&] {
        gZelListMutex->lock();
        held.set_value();
        letGo.get_future().wait();
        gZelListMutex->unlock();
    });
    held.get_future().wait();
    releaseProgramMutexes();
    EXPECT_EQ(gZelListMutex->depth(), 1);
    EXPECT_FALSE(gZelListMutex->tryLockFor(0));
    letGo.set_value();
    holder.join();
    // The holder is gone by now, so a hold wrongly recorded from the other thread would show up
    // here as a depth of 1.
    retakeProgramMutexes();
    EXPECT_EQ(gZelListMutex->depth(), 0);
}

TEST_F(ProgramMutexHandBack, AReleaseTheQueryRefusesKeepsTheMutexesAndItsRetakePopsOnlyItsLevel) {
    gHandBackOpen = true;
    gTrackDataMutex->lock();
    gZelListMutex->lock();
    releaseProgramMutexes();   // the outer level hands both back
    EXPECT_EQ(gTrackDataMutex->depth(), 0);

    // Inside it, a wait the query refuses (no script call open any more).
    gHandBackOpen = false;
    gDisplayMutex->lock();
    releaseProgramMutexes();
    // A refused release still adds a level, which keeps releases and retakes in pairs for callers
    // that don't know the query's answer.
    EXPECT_EQ(programMutexHandBackDepth(), 2);
    EXPECT_EQ(gDisplayMutex->depth(), 1);
    retakeProgramMutexes();
    // Its retake took nothing back and left the outer level alone.
    EXPECT_EQ(programMutexHandBackDepth(), 1);
    EXPECT_EQ(gTrackDataMutex->depth(), 0);
    EXPECT_EQ(gZelListMutex->depth(), 0);
    EXPECT_EQ(gDisplayMutex->depth(), 1);
    EXPECT_TRUE(gDisplayMutex->unlock());

    // The query still refuses at this point, yet both mutexes come back: what counts is its answer
    // at the time of the release.
    retakeProgramMutexes();
    EXPECT_EQ(gTrackDataMutex->depth(), 1);
    EXPECT_EQ(gZelListMutex->depth(), 1);
    EXPECT_TRUE(gTrackDataMutex->unlock());
    EXPECT_TRUE(gZelListMutex->unlock());
}

// At levels 1 to 8 the take raises the depth to 1 and the release brings it to 0. At level 9 the
// take stays, while the level itself is still counted.
TEST_F(ProgramMutexHandBack, NineNestedWaitsHandBackEightLevelsAndRetakeEachDepth) {
    gHandBackOpen = true;
    // Before each wait the thread takes the track data once more.
    for (int32_t level = 1; level <= 9; ++level) {
        gTrackDataMutex->lock();
        releaseProgramMutexes();
        EXPECT_EQ(programMutexHandBackDepth(), level);
        // The ninth level hands back nothing: the take of its own level stays.
        EXPECT_EQ(gTrackDataMutex->depth(), level <= kMaxHandBackLevels ? 0 : 1) << level;
    }
    EXPECT_FALSE(otherThreadCanTake(*gTrackDataMutex));
    // Dropped before the retakes so that they start from depth 0.
    EXPECT_TRUE(gTrackDataMutex->unlock());   // the ninth wait's own take
    for (int32_t level = 9; level >= 1; --level) {
        retakeProgramMutexes();
        // Each retake gives back what its release handed back: one take per
        // level, none for the ninth.
        EXPECT_EQ(gTrackDataMutex->depth(), level == 9 ? 0 : 1) << level;
        // Each restored take is released at once, otherwise the next retake would add to it and
        // the depth would read 2 instead of 1.
        if (level <= kMaxHandBackLevels) {
            EXPECT_TRUE(gTrackDataMutex->unlock());
        }
    }
    EXPECT_EQ(gTrackDataMutex->depth(), 0);
}

TEST_F(ProgramMutexHandBack, WithoutAQueryNothingIsHandedBack) {
    // Removes the query that SetUp installed; having none works like one that refuses.
    setProgramMutexHandBackQuery(nullptr);
    gRenderMutex->lock();
    releaseProgramMutexes();
    EXPECT_EQ(gRenderMutex->depth(), 1);
    // There is nothing to take back, but the level has to be popped for the check in TearDown.
    retakeProgramMutexes();
    EXPECT_EQ(gRenderMutex->depth(), 1);
    EXPECT_TRUE(gRenderMutex->unlock());
}
