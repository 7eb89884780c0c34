// Per-Zel view state: zoom, vertical range, the loop region and the
// selection's time range, the read-outs of the Zels panel.
#include <atomic>
#include <string>
#include <thread>

#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "zel_list_fixture.h"

namespace {

// Covers values kept for each Zel or cut (zoom, scroll time, frequency range, loop region and
// saved selection) and the short texts made from tempo and times. The tests store a value through
// its setter, change the live state where needed, and read it back through the getter or the
// gZelList entry. Setters without a row argument act on the current Zel, so currentZel must run
// before them. The loop tests also follow the region on into the selection's time range and the
// playback end.
class ZelViewStates : public ZelListTest {
protected:
    // Sets both globals, because the list row and the track slot are separate indices:
    // gCurrentZelRow picks the entry and gCurrentTrack the document behind it.
    int32_t currentZel() {
        const int32_t row = newZel();
        gCurrentZelRow = row;
        gCurrentTrack = gZelList[row].slot;
        return row;
    }
};


TEST_F(ZelViewStates, AZoomOfZeroIsStoredAsTheNewZoom) {
    const int32_t row = currentZel();
    addCuts(row, {u"a"});
    // Index 0 is the document itself and 1 its first cut. A stored zoom of 0 reads back as 4,
    // while an index without a cut gives -1.
    storeZelZoom(row, 0, 0.0f);
    storeZelZoom(row, 1, 2.5f);
    EXPECT_EQ(zelZoom(row, 0), 4.0f);
    EXPECT_EQ(zelZoom(row, 1), 2.5f);
    EXPECT_EQ(zelZoom(row, 2), -1.0f);   // no such cut
    // The scroll position is converted from pixels to seconds with the current zoom, so the zoom
    // must be set before storing.
    gTimeZoom = 2.0f;
    storeZelScrollTime(128.0f);
    EXPECT_EQ(zelScrollTime(row, 0), 2.0f);   // 128 px / (2 x 32)
}

TEST_F(ZelViewStates, TheUnpitchedToolKeepsItsOwnVerticalRange) {
    const int32_t row = currentZel();
    gToolMode = 64;
    // In this tool mode the range goes to the unpitched fields and leaves viewLowHz at 0.
    // Fractions are cut off: 100.9 is kept as 100 and 5000.2 as 5000.
    setZelFrequencyRange(100.9f, 5000.2f, row, 0);
    EXPECT_EQ(gZelList[row].viewLowHz, 0);
    EXPECT_EQ(gZelList[row].unpitchedLowHz, 100);
    float low = 0.0f;
    float high = 0.0f;
    zelFrequencyRange(&low, &high, row, 0);
    EXPECT_EQ(low, 100.0f);
    EXPECT_EQ(high, 5000.0f);
    gToolMode = 4;
    zelFrequencyRange(&low, &high, row, 0);   // nothing stored: the track's range
    EXPECT_EQ(low, gPitchAxisLowFrequency);
    EXPECT_EQ(high, gPitchAxisHighFrequency);
}

TEST_F(ZelViewStates, TheLoopRegionAdjustsTheSelectionsTimeRange) {
    struct Case {
        const char* name;
        bool withNotes;
        float selStart;
        float selEnd;
        float oldLoopStart;
        float oldLoopEnd;
        float start;
        float end;
        float expectStart;
        float expectEnd;
    };
    // Each end of the range is judged by itself. With an old region of 2 to 3 and a range of 2 to
    // 3.5, the start equals the old start and follows to 2.5, while the end at 3.5 stays. A new
    // region of 0.5 to 4 begins before the range of 1 to 5 and so replaces it whole.
    const Case cases[] = {
        {"end -1 clears the region only", false, 1.0f, 5.0f, 2.0f, 3.0f, -1.0f, -1.0f, 1.0f, 5.0f},
        {"inside a bare range: the range stays", false, 1.0f, 5.0f, -1.0f, -1.0f, 2.0f, 3.0f, 1.0f, 5.0f},
        {"ends that were the old region follow it", false, 2.0f, 3.0f, 2.0f, 3.0f, 2.5f, 2.8f, 2.5f, 2.8f},
        {"an end past the old region stays", false, 2.0f, 3.5f, 2.0f, 3.0f, 2.5f, 2.8f, 2.5f, 3.5f},
        {"a region reaching outside replaces the range", false, 1.0f, 5.0f, -1.0f, -1.0f, 0.5f, 4.0f, 0.5f, 4.0f},
        {"a selection of notes becomes the bare region", true, 1.0f, 5.0f, -1.0f, -1.0f, 2.0f, 3.0f, 2.0f, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetZelListState();
        const int32_t row = currentZel();
        const int32_t t = gZelList[row].slot;
        clearSelection(false, false, false);
        if (c.withNotes) {
            addNamedLayer(t, 0, u"Other");
            const uint32_t n = appendNote(t, 1.0f, 5.0f);
            selectNote(n, nullptr, nullptr, false, false, false, false, true);
        }
        // Written after the note is selected, so the range in force is the one the case gives.
        gCurrentSelection->startTime = c.selStart;
        gCurrentSelection->endTime = c.selEnd;
        gZelList[row].loopStart = c.oldLoopStart;
        gZelList[row].loopEnd = c.oldLoopEnd;
        setCurrentLoopRegion(c.start, c.end, 0);
        EXPECT_EQ(gCurrentSelection->startTime, c.expectStart);
        EXPECT_EQ(gCurrentSelection->endTime, c.expectEnd);
        EXPECT_EQ(gZelList[row].loopStart, c.start);
        EXPECT_EQ(gZelList[row].loopEnd, c.end);
        if (c.withNotes) {
            // The notes are deselected, leaving only the bare time range.
            EXPECT_EQ(gCurrentSelection->noteCount, 0u);
        }
    }
}

TEST_F(ZelViewStates, ThePlayingZelsLoopEndGoesToPlayback) {
    const int32_t row = currentZel();
    // Static because the hook is a lambda without captures. The loop end reaches playback when
    // this slot is the one playing.
    static int32_t playing = -1;
    playing = gZelList[row].slot;
    gZelAudioHooks.playingDocumentSlot = [] { return playing; };
    setCurrentLoopRegion(1.0f, 2.345f, 0);
    // The playback end counts hundredths of a second in whole numbers: 2.345 s is 234.5, cut to
    // 234.
    EXPECT_EQ(gPlaybackLoopEnd.load(), 234.0);
    gTracks[playing].frameCount = 64;
    gTracks[playing].framePeriod = 0.5;
    // With the region cleared, playback runs to the document's end instead: 64 frames of 0.5 s are
    // 32 s, or 3200 hundredths.
    setCurrentLoopRegion(-1.0f, -1.0f, 0);
    EXPECT_EQ(gPlaybackLoopEnd.load(), 3200.0);
}

TEST_F(ZelViewStates, ToggleMakesARegionOfTheSelectionOrClearsIt) {
    const int32_t row = currentZel();
    static int32_t stops = 0;
    stops = 0;
    gZelAudioHooks.stopPlayback = [] { ++stops; };
    TrackRecord& track = gTracks[gZelList[row].slot];
    // The only bar ends at 10 s, which is the track's end; the selection's end at 30 s is clipped
    // to it.
    track.barEnds[0] = 10.0f;
    track.barCount = 1;
    gCurrentSelection->startTime = 2.0f;
    gCurrentSelection->endTime = 30.0f;
    toggleLoopFromSelection();
    EXPECT_EQ(gZelList[row].loopStart, 2.0f);
    EXPECT_EQ(gZelList[row].loopEnd, 10.0f);   // not past the track's end
    // A region exists now, so the same call clears it whatever the selection holds. Both calls
    // stop playback, hence the two stops.
    toggleLoopFromSelection();
    EXPECT_EQ(gZelList[row].loopEnd, -1.0f);
    EXPECT_EQ(stops, 2);
}

TEST_F(ZelViewStates, ReadoutsOfTempoAndTimeLeft) {
    struct Case {
        float seconds;
        std::u16string text;
    };
    // Minutes are rounded up, so 200 s (3.33 minutes) reads as 4. Less than a minute has its own
    // text, and zero gives none.
    const Case timeLeft[] = {
        {0.0f, u""}, {30.0f, u"< 1 min left"}, {65.0f, u"2 mins left"}, {200.0f, u"4 mins left"},
    };
    for (const Case& c : timeLeft) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(std::u16string(formatTimeLeft(c.seconds)), c.text);
    }
    EXPECT_EQ(std::u16string(formatBpm(119.5f)), u"120 BPM");
    EXPECT_EQ(std::u16string(formatBpm(0.0f)), u"");
    EXPECT_EQ(std::u16string(formatDuration(0.0f)), u"");
}

// The display thread formats the tempo field while the main thread builds
// the Zels panel's rows: each thread keeps the text it formatted.
TEST_F(ZelViewStates, TempoTextsFormattedOnTwoThreadsKeepTheirOwn) {
    std::atomic<bool> stop{false};
    std::atomic<int32_t> mismatches{0};
    std::atomic<int32_t> rounds{0};
    std::thread display([&] {
        while (!stop.load()) {
            // The text is copied at once, because the next formatBpm call on this thread may reuse
            // its storage.
            const std::u16string text = formatBpm(90.0f);
            mismatches += text == u"90 BPM" ? 0 : 1;
            ++rounds;
        }
    });
    int32_t ownMismatches = 0;
    // Going on until the other thread has finished three rounds makes the two overlap even if that
    // thread starts late.
    for (int32_t n = 0; n < 2000 || rounds.load() < 3; ++n) {
        ownMismatches += std::u16string(formatBpm(140.0f)) == u"140 BPM" ? 0 : 1;
    }
    // Must come before the join, as the display loop ends only on this flag.
    stop = true;
    display.join();
    EXPECT_EQ(ownMismatches, 0);
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(ZelViewStates, SelectionAndRangeAreKeptPerDocument) {
    const int32_t row = currentZel();
    addCuts(row, {u"a"});
    const int32_t t = gZelList[row].slot;
    addNamedLayer(t, 0, u"Other");
    const uint32_t n = appendNote(t, 1.0f, 2.0f);
    selectNote(n, nullptr, nullptr, false, false, false, false, true);
    gZelList[row].loopStart = 4.0f;
    gZelList[row].loopEnd = 6.0f;
    storeZelSelection(row, 0);
    storeZelTimeRange(row, 0);
    EXPECT_NE(gZelList[row].savedSelectionKey, 0);
    // The selection and loop start are wiped between storing and restoring, so a restore that did
    // nothing would fail the checks below.
    clearSelection(false, false, false);
    gZelList[row].loopStart = -1.0f;
    restoreZelSelection(row, 0);
    restoreZelTimeRange(row, 0);
    EXPECT_EQ(indicesOf(gCurrentSelection), (std::vector<uint32_t>{n}));
    EXPECT_EQ(gZelList[row].loopStart, 4.0f);
    // Deleting the saved group also resets the entry's key to 0, the value for nothing saved.
    EXPECT_TRUE(deleteZelSelectionGroup(row));
    EXPECT_EQ(gZelList[row].savedSelectionKey, 0);
}

}  // namespace
