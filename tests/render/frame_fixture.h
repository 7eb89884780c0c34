// Set-up of the frame tests: the frame's state, the documents and the Zel
// list returned to their start around each test; a document of a given
// length, a current Zel with a loop, and a clock the test moves.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "document_fixture.h"
#include "render/frame.h"
#include "test_support.h"

// The steady clock as a test sets it (milliseconds); installed by FrameTest.
inline int64_t& testClock() {
    static int64_t now = 0;
    return now;
}

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        freshUiHost();
        resetDocumentState();
        resetZelListState();
        resetFrameState();
        testClock() = 100000;
        setSteadyClockSource([] { return testClock(); });
        gTimeZoom = 4.0f;
        gScrollX = 0.0f;
        gViewLowPitch = 24.0f;
        gViewHighPitch = 97.0f;
        gViewLowFreq = 33.0f;
        gViewHighFreq = 2217.0f;
        gProcessorCoreCount = 4;
        gDisplayScaleX = 1.0f;
        gDisplayScaleY = 1.0f;
    }
    void TearDown() override {
        setSteadyClockSource(nullptr);
        resetFrameState();
        resetZelListState();
        resetDocumentState();
        gDisplayScaleX = 1.0f;
        gDisplayScaleY = 1.0f;
    }

    // The current document: seconds long in frames of period seconds.
    static void makeDocument(double seconds, double period = 0.01) {
        gTrackCount = 1;
        gCurrentTrack = 0;
        gTracks[0].framePeriod = period;
        gTracks[0].frameCount = static_cast<int32_t>(seconds / period);
    }
    // A current Zel (row 0) with a loop range (-1 none).
    static void makeZel(float loopStart = -1.0f, float loopEnd = -1.0f) {
        gZelCount = 1;
        ASSERT_TRUE(resizeZelList());
        initZelEntry(0);
        gZelList[0].slot = 0;
        gZelList[0].loopStart = loopStart;
        gZelList[0].loopEnd = loopEnd;
        gCurrentZelRow = 0;
    }
    static void advance(int64_t milliseconds) { testClock() += milliseconds; }
};
