// The block renderer: real-time blocks with their deadline, loop wraps and
// seams, the choice of documents and notes, and the offline walk's progress
// and cancellation.
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#include "audio_fixture.h"

namespace {

// Clock and counters live at namespace scope because the hooks below are captureless lambdas and
// plain functions, which can reach no fixture member. SetUp therefore puts each of them back
// before a test, or one test's readings and events would leak into the next.
std::atomic<int64_t> gFakeNow{100000};
std::atomic<int64_t> gFakeStep{0};

// Adds the step first and returns the new value, so with a step of 0 time stands still, and with a
// step of 1 readings from 100000 give 100001, 100002 and so on. Time then passes only by being
// looked at, which makes the deadline tests independent of the machine's speed.
int64_t fakeClock() { return gFakeNow.fetch_add(gFakeStep.load()) + gFakeStep.load(); }

int32_t gScaleDraws = 0;
int32_t gEffectDraws = 0;
std::vector<std::u16string> gProgressEvents;

class BlockRenderer : public AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        gFakeNow = 100000;
        gFakeStep = 0;
        // The audio fixture's TearDown takes this source out again, as it does the progress hooks
        // set below, so this class needs no TearDown of its own.
        setSteadyClockSource(fakeClock);
        gScaleDraws = 0;
        gEffectDraws = 0;
        gProgressEvents.clear();
        gAudioServiceHooks.randomizeScaleMap = [](int32_t) { ++gScaleDraws; };
        gAudioServiceHooks.rebuildLayerEffectTable = [](const NoteGroupNode*) { ++gEffectDraws; };
        ProgressLineHooks hooks;
        hooks.begin = [](const char16_t* text) { gProgressEvents.push_back(std::u16string(u"begin ") + text); };
        hooks.end = [] { gProgressEvents.push_back(u"end"); };
        setProgressLineHooks(hooks);
    }

    // One real-time block of one document; the buffers hold block + overlap frames.
    Rendered block(int32_t first, int32_t frames, int32_t overlap, bool firstFill, bool single = true,
                   int32_t slot = -2) {
        // Mirrors the renderer's cut of the overlap to the block's length: 512 frames with an
        // overlap of 441 need 953, and an overlap of 1000 would need 1024. The default slot is -2
        // rather than -1 because -1 has to reach renderBlock as it is, for the mix of several
        // documents. firstFill is false when the block should continue from the tail of the one
        // before.
        Rendered out(static_cast<size_t>(frames + std::min(overlap, frames)));
        gFirstFill = firstFill;
        EXPECT_TRUE(renderBlock(out.channels, first, first + frames, 2, nullptr, true, single,
                                slot == -2 ? track : slot, nullptr, false, overlap, clockMilliseconds()));
        return out;
    }
    // Power of a frequency in a run (Goertzel).
    static double power(const std::vector<float>& v, double hz) {
        // The result is divided by the length once, so it still grows with the run: a sine of
        // amplitude A over N samples gives about A * A * N / 4. The threshold of 1e4 used with
        // 2048 frames thus stands for an amplitude of about 4.4 on the sample scale.
        const double w = 2.0 * std::numbers::pi * hz / kTestRate;
        double s1 = 0.0;
        double s2 = 0.0;
        for (float x : v) {
            const double s = x + 2.0 * std::cos(w) * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        return (s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2) / static_cast<double>(v.size());
    }
    int32_t addSecondDocument(float hz) {
        const int32_t first = track;
        const int32_t second = addTrack();
        // The audio fixture's SetUp supplies a missing frame period for its own document only, so
        // the new one takes over the same value.
        gTracks[second].framePeriod = gTracks[first].framePeriod;
        addNamedLayer(second, 0, u"Other");
        // tone() writes into the document that track names, so track points at the second one just
        // for this call. Both it and gCurrentTrack are back on the first afterwards, as callers go
        // on using track for the first document.
        track = second;
        tone(0.0f, 2.0f, hz);
        track = first;
        gCurrentTrack = first;
        return second;
    }
};

TEST_F(BlockRenderer, ABlockOf512With441OverlapFadesIn953SamplesFromThePreviousTail) {
    tone(0.0f, 2.0f);
    const Rendered a = block(22050, 512, 441, true);
    ASSERT_EQ(a.left.size(), 953u);
    ASSERT_GT(rms(a.left, 0, 953), 10.0);
    // The next block is silent of its own: what it holds is the faded tail.
    findLayerEntry(0, track)->flags |= kLayerFlagOff;
    const Rendered b = block(22562, 512, 441, false);
    // The tail starts at frame 512 of the earlier buffer, right where this block begins. Its
    // weight runs from 1 at i = 0 down to 1/441 at i = 440, so sample 441 is the first with
    // nothing left of it.
    for (int32_t i = 0; i < 441; ++i) {
        const float w = static_cast<float>(i) / 441;
        EXPECT_FLOAT_EQ(b.left[static_cast<size_t>(i)], (1.0f - w) * a.left[static_cast<size_t>(512 + i)]) << i;
    }
    EXPECT_EQ(rms(b.left, 441, 953), 0.0);
}

TEST_F(BlockRenderer, ConsecutiveBlocksJoinSeamlesslyIntoTheOfflineRender) {
    tone(0.3f, 1.0f, 440.0f, 4);
    const Rendered reference = renderOffline(0, 33000);
    std::vector<float> joined;
    for (int32_t first = 0; first < 32000; first += 512) {
        const Rendered b = block(first, 512, 441, first == 0);
        // Only the first 512 frames of a block are final; the other 441 are its tail, which the
        // next block fades out under its own start. The 63 blocks give 32256 samples, which is why
        // the reference is rendered to 33000.
        joined.insert(joined.end(), b.left.begin(), b.left.begin() + 512);
    }
    double worst = 0.0;
    for (size_t i = 0; i < joined.size(); ++i) {
        worst = std::max(worst, static_cast<double>(std::fabs(joined[i] - reference.left[i])));
    }
    EXPECT_LT(worst, 0.05);
}

TEST_F(BlockRenderer, AnOverlapLongerThanTheBlockIsCutToTheBlock) {
    tone(0.0f, 2.0f);
    // block() would size the buffers to fit, so this test lays them out itself: 512 frames of
    // block, 512 of overlap at most, then 64 NaN frames as a guard. A store past frame 1024 would
    // replace a NaN.
    std::vector<float> left(512 + 512 + 64, std::numeric_limits<float>::quiet_NaN());
    std::vector<float> right(left.size(), std::numeric_limits<float>::quiet_NaN());
    std::fill_n(left.begin(), 1024, 0.0f);
    std::fill_n(right.begin(), 1024, 0.0f);
    float* channels[2] = {left.data(), right.data()};
    gFirstFill = true;
    ASSERT_TRUE(renderBlock(channels, 22050, 22562, 2, nullptr, true, true, track, nullptr, false, 1000,
                            clockMilliseconds()));
    EXPECT_GT(rms(left, 0, 1024), 10.0);
    for (size_t i = 1024; i < left.size(); ++i) {
        EXPECT_TRUE(std::isnan(left[i])) << i;
    }
}

TEST_F(BlockRenderer, ALoopShorterThanTheBlockWrapsStoresTakesAndDrawsAnew) {
    tone(0.0f, 2.0f);
    setCurrentLoopRegion(0.1f, 0.4f, 0);
    gLoopRegionOn = true;
    armLoopTakes(track);
    ASSERT_TRUE(gTakesArmed.load());
    // A take the test puts in the list (nothing captures takes yet).
    NoteBody* takeBody = nullptr;
    ASSERT_TRUE(duplicateNoteBody(note(track, 0).body, &takeBody, false, true, false, 0, nullptr, false,
                                  -1.0f, -1.0f, false));
    ASSERT_TRUE(appendTake(TakeRecord{0.15f, takeBody->framePeriod, 10, takeBody, nullptr}));
    gLoopPassChanged = true;
    const Rendered out = block(0, kTestRate, 441, true);
    // The loop covers frames 4410 to 17640, 13230 long. Starting from 0, its end is reached at
    // frames 17640, 30870 and 44100, the last being the end of the block itself, hence three
    // draws.
    EXPECT_EQ(gScaleDraws, 3);
    EXPECT_EQ(gEffectDraws, 3);
    EXPECT_GT(rms(out.left, 0, kTestRate), 10.0);
    // The renderer leaves the cut to the main loop.
    EXPECT_EQ(gZelList[row].cutCount, 0);
    // This is the main loop's half of the work: it turns the take list into a cut whose document
    // holds the note, empties the list and resets the changed mark set above.
    finishZelpleDocument();
    ASSERT_EQ(gZelList[row].cutCount, 1);
    const ZelCutEntry& cut = gZelList[row].cuts[0];
    EXPECT_EQ(std::u16string(cut.name), u"1st Zelple");
    // The mask includes kCutFlagKept so that the comparison also proves this flag is clear.
    EXPECT_EQ(cut.flags & (kCutFlagTake | kCutFlagSecondTakeIcon | kCutFlagKept),
              kCutFlagTake | kCutFlagSecondTakeIcon);
    ASSERT_GE(cut.slot, 0);
    EXPECT_EQ(gTracks[cut.slot].noteLists[0].count, 1u);
    EXPECT_EQ(takeCount(), 0);
    EXPECT_FALSE(gLoopPassChanged.load());
}

TEST_F(BlockRenderer, InvalidLoopRegionsAreIgnored) {
    tone(0.0f, 2.0f);
    struct Case {
        const char* name;
        float start, end, playStart;
        bool looping;
    };
    const Case kCases[] = {
        {"ends before the play start", 0.1f, 0.4f, 0.5f, false},
        {"shorter than 1 ms", 0.2f, 0.2005f, 0.0f, false},
        {"the range itself loops", 0.1f, 0.4f, 0.0f, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Draws happen once per wrap, so a count of 0 over a whole second shows that the region
        // was not used.
        gScaleDraws = 0;
        setCurrentLoopRegion(c.start, c.end, 0);
        gLoopRegionOn = true;
        gPlayStartBase = c.playStart;
        gPlaybackLooping = c.looping;
        block(0, kTestRate, 441, true);
        EXPECT_EQ(gScaleDraws, 0);
    }
}

TEST_F(BlockRenderer, RealTimeMixesTheMarkedDocumentsOrAllWhenNoneIsMarked) {
    tone(0.0f, 2.0f, 440.0f);
    const int32_t second = addSecondDocument(660.0f);
    gPlayingSlot = track;
    const Rendered all = block(22050, 2048, 0, true, false, -1);
    EXPECT_GT(power(all.left, 440.0), 1e4);
    EXPECT_GT(power(all.left, 660.0), 1e4);
    // gPlayingSlot still names the first document here, so its silence shows that a mark outweighs
    // the playing slot.
    gTrackSlotByte[second] = 1;
    const Rendered marked = block(22050, 2048, 0, true, false, -1);
    EXPECT_LT(power(marked.left, 440.0), 1e-3 * power(marked.left, 660.0));   // leakage only
    EXPECT_GT(power(marked.left, 660.0), 1e4);
    EXPECT_GT(power(all.left, 440.0), 0.1 * power(all.left, 660.0));
    // The mark moves with its document.
    moveTrack(second, 0);
    // The move puts the marked document in slot 0 and the first one in slot 1, so the playing slot
    // follows the first by hand.
    gPlayingSlot = 1;
    const Rendered moved = block(22050, 2048, 0, true, false, -1);
    EXPECT_LT(power(moved.left, 440.0), 1e-3 * power(moved.left, 660.0));
    EXPECT_GT(power(moved.left, 660.0), 1e4);
}

TEST_F(BlockRenderer, ANoteOnAMissingLayerSoundsByLayerZeroUnlessAnAnalysisRuns) {
    const uint32_t n = tone(0.0f, 2.0f);
    // No layer has type 9. The order of the checks below matters: the last real-time block
    // replaces the 9 in the note itself, after which no missing layer would be left to test.
    note(track, n).body->layerTypeSlots[0].type = 9;
    const Rendered offline = renderOffline(22050, 24098);
    EXPECT_GT(rms(offline.left, 0, 2048), 10.0);
    EXPECT_EQ(note(track, n).body->layerTypeSlots[0].type, 9);   // offline writes nothing
    gAnalysisRunning = true;
    EXPECT_EQ(rms(block(22050, 2048, 0, true).left, 0, 2048), 0.0);
    gAnalysisRunning = false;
    EXPECT_GT(rms(block(22050, 2048, 0, true).left, 0, 2048), 10.0);
    EXPECT_EQ(note(track, n).body->layerTypeSlots[0].type, kNoLayerType);
}

TEST_F(BlockRenderer, TheOfflineProgressLineShowsForLongRangesOnly) {
    tone(0.0f, 1.0f);
    struct Case {
        const char* name;
        double seconds;
        bool single;
        bool shown;
    };
    const Case kCases[] = {
        {"0.9 s of all documents", 0.9, false, false},
        {"1.5 s of all documents", 1.5, false, true},
        {"4 s of one document", 4.0, true, false},
        {"6 s of one document", 6.0, true, true},
    };
    gPlayingSlot = track;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gProgressEvents.clear();
        const auto frames = static_cast<int32_t>(c.seconds * kTestRate);
        Rendered out(static_cast<size_t>(frames));
        ASSERT_TRUE(renderBlock(out.channels, 0, frames, 2, nullptr, false, c.single, c.single ? track : -1,
                                nullptr, false, 0, 0));
        // rfind with position 0 can match only at the very start, so this is a prefix test; the
        // document's name after the quote is left open.
        const bool begun = !gProgressEvents.empty() && gProgressEvents.front().rfind(u"begin Exporting '", 0) == 0;
        EXPECT_EQ(begun, c.shown);
    }
}

TEST_F(BlockRenderer, EscapeCancelsAnOfflineRenderAndLeavesNoProgressLine) {
    tone(0.0f, 6.0f);
    freshUiHost().keysDown = {0x1B};
    // Seven seconds of one document is long enough for the progress line to show, so there is a
    // line that the cancelled render has to close.
    Rendered out(static_cast<size_t>(7 * kTestRate));
    EXPECT_FALSE(renderBlock(out.channels, 0, 7 * kTestRate, 2, nullptr, false, true, track, nullptr, false, 0, 0));
    ASSERT_GE(gProgressEvents.size(), 2u);
    EXPECT_EQ(gProgressEvents.back(), u"end");
    freshUiHost().keysDown.clear();
}

TEST_F(BlockRenderer, ALateBlockIsSkippedAndARunOutOfTimeMarksTheOverload) {
    for (int32_t i = 0; i < 10; ++i) {
        tone(0.0f, 2.0f, 110.0f * (i + 1), 10);
    }
    // Asked for 100 ms ago: no time left, the buffers stay as they were.
    Rendered late(953);
    gFirstFill = true;
    // The last argument is the time the block was asked for. The block and its overlap last only
    // about 22 ms, so 100 ms uses up the whole allowance. The call still returns true, and a
    // skipped block does not count as an overload.
    ASSERT_TRUE(renderBlock(late.channels, 22050, 22562, 2, nullptr, true, true, track, nullptr, false, 441,
                            clockMilliseconds() - 100));
    EXPECT_EQ(rms(late.left, 0, 953), 0.0);
    EXPECT_FALSE(gRenderOverloaded.load());
    // A clock that runs 1 ms per reading: the pass runs out after a few voices.
    gFakeStep = 1;
    block(22050, 512, 441, true);
    EXPECT_TRUE(gRenderOverloaded.load());
    // More than 2 s later the mark is cleared.
    gFakeStep = 0;
    gFakeNow += 2500;
    findLayerEntry(0, track)->flags |= kLayerFlagOff;
    // The mark is looked at again only when a block is rendered, so moving the clock is not
    // enough. With the layer off and the clock standing still, this block cannot run out of time
    // and set the mark anew.
    block(22562, 512, 441, false);
    EXPECT_FALSE(gRenderOverloaded.load());
}

TEST_F(BlockRenderer, AnInvalidDocumentIsRefused) {
    Rendered out(4096);
    EXPECT_FALSE(renderBlock(out.channels, 0, 4096, 2, nullptr, false, true, 99, nullptr, false, 0, 0));
    EXPECT_FALSE(renderBlock(out.channels, 0, 4096, 2, nullptr, true, true, 99, nullptr, false, 0, clockMilliseconds()));
    EXPECT_TRUE(gRenderMutex->tryLockFor(0));   // released again
    // A successful try holds the mutex, so it has to be given back before later renders need it.
    gRenderMutex->unlock();
}

}  // namespace
