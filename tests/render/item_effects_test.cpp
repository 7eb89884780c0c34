// Note animations on a render entry and the view's scroll and zoom
// transitions: clamped targets, immediate moves, stepped and eased paths, the
// zoom's anchor, the drag that holds slow scrolls back, and the lock the
// transitions change under.
#include <atomic>
#include <chrono>
#include <thread>

#include "frame_fixture.h"

// Checks how the view scrolls and zooms and how note flashes are queued. A start call either
// applies its target at once or stores a transition, which step calls carry forward until it
// reports that it has stopped; the tests compare the live view values in between, and the copy
// kept in gZelList. One second is zoom times 32 pixels wide, so the 10 s document at zoom 4 gives
// the 1280 pixels the expected values build on.
class ItemEffectsTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        makeDocument(10.0);   // 1,280 px at zoom 4
        makeZel();
        ASSERT_TRUE(layoutWindowFrameForSize(1280, 800));
    }
};

TEST_F(ItemEffectsTest, ScrollTargetsAreClampedToTheDocument) {
    struct Case {
        float target;
        float expected;
    };
    // The upper limit is the document's full 1280 pixels, not 1280 less the view's width. At 128
    // pixels a second, a scroll of 640 is stored as 5 s.
    for (const Case& c : {Case{5000.0f, 1280.0f}, Case{-50.0f, 0.0f}, Case{640.0f, 640.0f}}) {
        startScrollTransition(c.target, false, true, false);
        EXPECT_FLOAT_EQ(gScrollX, c.expected) << c.target;
        EXPECT_FLOAT_EQ(gZelList[0].scrollTime, c.expected / 128.0f) << c.target;
    }
}

TEST_F(ItemEffectsTest, ImmediateScrollLeavesTheTransitionIdle) {
    startScrollTransition(300.0f, false, true, false);
    EXPECT_FALSE(isScrollTransitionRunning());
    gScrollX = 10.0f;
    stepScrollTransition(false);
    EXPECT_FLOAT_EQ(gScrollX, 10.0f);
}

TEST_F(ItemEffectsTest, SteppedScrollCoversATwentiethOfWhatIsLeft) {
    startScrollTransition(1000.0f, false, false, false);
    EXPECT_EQ(gScrollTransition.duration, 1000);
    stepScrollTransition(false);
    EXPECT_FLOAT_EQ(gScrollX, 50.0f);
    stepScrollTransition(false);
    EXPECT_FLOAT_EQ(gScrollX, 97.5f);
    float previous = gScrollX;
    while (isScrollTransitionRunning()) {
        stepScrollTransition(false);
        if (gScrollX < 1000.0f) {
            // A twentieth of less than 20 pixels is under one pixel, so a minimum step of one
            // keeps the approach from crawling. The last step may be shorter, as it lands on the
            // target.
            EXPECT_GE(gScrollX - previous, 1.0f - 1e-4f);
        }
        EXPECT_LE(gScrollX, 1000.0f);
        previous = gScrollX;
    }
    EXPECT_FLOAT_EQ(gScrollX, 1000.0f);
    // A fast one covers half.
    startScrollTransition(0.0f, true, false, false);
    stepScrollTransition(false);
    EXPECT_FLOAT_EQ(gScrollX, 500.0f);
}

TEST_F(ItemEffectsTest, EasedScrollIsHalfWayAtHalfTimeAndEndsExactly) {
    gScrollX = 100.0f;
    startScrollTransition(900.0f, false, false, true);
    // The eased run has a negative duration in centiseconds, the stepped one a positive value. 500
    // ms is half of it, and half-way from 100 to 900 is 500.
    ASSERT_EQ(gScrollTransition.duration, -100);   // half the visible 9.4 s, at most 1 s
    advance(500);
    stepScrollTransition(false);
    EXPECT_NEAR(gScrollX, 500.0f, 0.01f);
    advance(500);
    stepScrollTransition(false);
    EXPECT_FLOAT_EQ(gScrollX, 900.0f);
    EXPECT_FALSE(isScrollTransitionRunning());
}

TEST_F(ItemEffectsTest, ZoomAtThePointerKeepsItsTimeInPlace) {
    gScrollX = 200.0f;
    const float pointerX = 700.0f;
    const float anchor = pointerX - static_cast<float>(noteAreaRect().left);
    // Pixels from the document's start to the pointer, divided by pixels per second. Going from
    // 128 to 256 pixels a second doubles that distance, so the new scroll has to be 400 plus the
    // anchor.
    const float timeBefore = (gScrollX + anchor) / (gTimeZoom * 32.0f);
    startZoomTransition(8.0f, true, pointerX);
    EXPECT_FLOAT_EQ(gTimeZoom.load(), 8.0f);
    EXPECT_FALSE(isZoomTransitionRunning());
    const float timeAfter = (gScrollX + anchor) / (gTimeZoom * 32.0f);
    EXPECT_NEAR(timeAfter, timeBefore, 1e-4f);
    EXPECT_FLOAT_EQ(gZelList[0].zoom, 8.0f);
}

TEST_F(ItemEffectsTest, ZoomingOutNearTheEndBringsTheEndToTheRightEdge) {
    gTimeZoom = 16.0f;   // 5,120 px
    gScrollX = 4500.0f;
    startZoomTransition(4.0f, true, 1200.0f);
    const float width = static_cast<float>(noteAreaRect().right - noteAreaRect().left);
    EXPECT_LE(gScrollX, std::max(0.0f, 1280.0f - width));
}

TEST_F(ItemEffectsTest, SteppedZoomMovesAQuarterAtATime) {
    startZoomTransition(8.0f, false, -99999.0f);
    EXPECT_EQ(gZoomTransition.duration, 120);
    stepZoomTransition(false);
    // A quarter of the way from 4 to 8, with no time passed. The 1200 ms that follow use up all
    // 120 centiseconds, so the next step lands on 8, not on 5.75.
    EXPECT_FLOAT_EQ(gTimeZoom.load(), 5.0f);
    advance(1200);
    stepZoomTransition(false);
    EXPECT_FLOAT_EQ(gTimeZoom.load(), 8.0f);
    EXPECT_FALSE(isZoomTransitionRunning());
}

TEST_F(ItemEffectsTest, ThumbDragHoldsBackASlowScroll) {
    gRenderFrameHooks.dragState = [] { return 12; };
    // 500 pixels would store 3.90625 s, so an unchanged 1.5 shows that the scroll held back wrote
    // nothing.
    gZelList[0].scrollTime = 1.5f;
    startScrollTransition(500.0f, false, false, false);
    EXPECT_FALSE(isScrollTransitionRunning());
    EXPECT_FLOAT_EQ(gZelList[0].scrollTime, 1.5f);
    startScrollTransition(500.0f, true, false, false);   // a fast one goes through
    EXPECT_TRUE(isScrollTransitionRunning());
}

TEST_F(ItemEffectsTest, TransitionsStartOnlyWhileNoFrameHoldsTheCache) {
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread frame([&] {
        gRenderCacheMutex->lock();
        held = true;
        while (!release) {
            std::this_thread::yield();
        }
        gRenderCacheMutex->unlock();
    });
    while (!held) {
        std::this_thread::yield();
    }
    std::atomic<bool> started{false};
    // The start would block this thread, which still has to release the frame. The sleep below
    // gives the starter time to reach the lock.
    std::thread starter([&] {
        startScrollTransition(700.0f, false, false, false);
        started = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(started.load());
    release = true;
    frame.join();
    starter.join();
    EXPECT_TRUE(started.load());
    EXPECT_FLOAT_EQ(gScrollTransition.to, 700.0f);
}

TEST_F(ItemEffectsTest, TheNinthAnimationIsDropped) {
    static NoteAnimationList list{};
    gRenderCacheHooks.renderEntry = [](int32_t, int32_t, bool, bool, bool) { return &list; };
    for (int32_t i = 0; i < 9; ++i) {
        // True means that an entry was found, not that there was room: the ninth call returns it
        // too while the count stays at 8. The index is the delay in centiseconds, hence the 7 on
        // the last kept item.
        EXPECT_TRUE(queueItemFlash(5, 0, i, false));
    }
    EXPECT_EQ(list.count, 8);
    EXPECT_EQ(list.items[0]->kind, 1);
    EXPECT_EQ(list.items[0]->duration, 10);
    EXPECT_EQ(list.items[7]->startTime, clockCentiseconds() + 7);
    freeNoteAnimations(&list);
    EXPECT_EQ(list.count, 0);
    gRenderCacheHooks.renderEntry = [](int32_t, int32_t, bool, bool, bool) -> NoteAnimationList* { return nullptr; };
    EXPECT_FALSE(queueItemFlash(5, 0, 0, true));
}

TEST_F(ItemEffectsTest, ResetStartsThePulses) {
    resetItemEffectState();
    EXPECT_EQ(gSelectionPulse[0].kind, 4);
    EXPECT_EQ(gSelectionPulse[0].flags, 3);
    EXPECT_EQ(gSelectionPulse[0].duration, 100);
    EXPECT_EQ(gSelectionPulse[1].duration, 50);
    EXPECT_EQ(gSelectionPulse[1].startTime, clockCentiseconds());
}
