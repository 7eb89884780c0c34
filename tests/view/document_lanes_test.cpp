// The document lanes under the note area: shown with two documents, scrolled
// to the lane a document change brings into view, drawing each lane's notes
// at the view's times, and a press on a lane making its document current.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "document/track_locks.h"
#include "editing/document_slots.h"
#include "view/document_lanes.h"
#include "view/note_view_fixture.h"

namespace {

class DocumentLanes : public NoteViewTest {
protected:
    void SetUp() override {
        NoteViewTest::SetUp();
        resetDocumentSlots();
        installDocumentLaneHooks();
    }
    void TearDown() override {
        resetDocumentSlots();
        resetDocumentLanes();
        NoteViewTest::TearDown();
    }

    // A second loaded Zel; its slot.
    int32_t secondDocument() {
        const int32_t row = newZel();
        return row >= 0 ? gZelList[row].slot : -1;
    }

    // One frame of the lanes; the batch count.
    static uint32_t drawLanes() {
        TrackDataLock lock;
        uint32_t count = 0;
        drawDocumentLanes(&count);
        return count;
    }

    // The short bars of notes (the separators span the whole band).
    static std::vector<DrawnQuad> noteBars(uint32_t count, const RenderRect& band) {
        std::vector<DrawnQuad> out;
        for (const DrawnQuad& q : quads(count)) {
            if (q.bottom - q.top <= 3.5f && q.right - q.left < static_cast<float>(band.right - band.left) - 1.0f &&
                q.top > static_cast<float>(band.top)) {
                out.push_back(q);
            }
        }
        return out;
    }

    uint32_t addNote(int32_t slot, float start, float end, float pitch) {
        const uint32_t n = appendNote(slot, start, end, 440.0f);
        gTracks[slot].noteLists[0].notes[n].pitch = pitch;
        return n;
    }
};

TEST_F(DocumentLanes, ShownWithTwoDocumentsAlongTheNoteAreasBottom) {
    const RenderRect area = noteAreaRect();
    EXPECT_EQ(documentLaneViewHeight(), 0);
    EXPECT_EQ(documentLaneAt((area.left + area.right) / 2, area.bottom - 1), -1);
    uint32_t count = drawLanes();
    EXPECT_EQ(count, 0u);

    PitchAxis alone{};
    (void)computePitchAxis(&alone);
    const int32_t second = secondDocument();
    ASSERT_GE(second, 0);
    const RenderRect band = documentLaneBand();
    // The notes' axis ends above the band: no note hides under a lane.
    (void)documentLaneViewHeight();
    PitchAxis shared{};
    (void)computePitchAxis(&shared);
    EXPECT_EQ(shared.height, alone.height - (band.bottom - band.top));
    EXPECT_EQ(band.bottom, area.bottom);
    EXPECT_EQ(band.left, area.left);
    EXPECT_EQ(band.right, area.right);
    // A third of the note area at most, never more than the lanes.
    EXPECT_EQ(band.bottom - band.top, std::min(laneTop(gTrackCount), (area.bottom - area.top) / 3));
    EXPECT_GT(band.bottom - band.top, 0);
    const int32_t x = (band.left + band.right) / 2;
    struct Case {
        int32_t scroll;
        int32_t y;   // in the band
        int32_t slot;
    };
    const Case cases[] = {
        {0, 0, track},
        {0, laneHeight(track) - 1, track},
        {laneHeight(track), 0, second},
        {laneHeight(track) - 10, 9, track},
        {laneHeight(track) - 10, 10, second},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        gViewScrollY = c.scroll;
        EXPECT_EQ(documentLaneAt(x, band.top + c.y), c.slot);
    }
    EXPECT_EQ(documentLaneAt(x, band.top - 1), -1);
    EXPECT_EQ(documentLaneAt(band.left - 1, band.top), -1);
}

// A loop palette the Loops panel loaded is no document of the user's: it has
// no lane, and beside one document no band shows.
TEST_F(DocumentLanes, APaletteHasNoLane) {
    const int32_t row = newZel();
    ASSERT_GE(row, 0);
    const int32_t palette = gZelList[row].slot;
    wideCopy(gZelList[row].name, kNameLength, u"]Beats[");
    EXPECT_EQ(laneHeight(palette), 0);
    EXPECT_EQ(documentLaneViewHeight(), 0);
    EXPECT_EQ(drawLanes(), 0u);
    const int32_t second = secondDocument();
    ASSERT_GE(second, 0);
    EXPECT_GT(documentLaneViewHeight(), 0);
    EXPECT_EQ(laneTop(gTrackCount), laneHeight(track) + laneHeight(second));
    const RenderRect band = documentLaneBand();
    EXPECT_EQ(documentLaneAt((band.left + band.right) / 2, band.bottom - 1), second);
}

TEST_F(DocumentLanes, ADocumentChangeScrollsTheBandInEightFrames) {
    const int32_t second = secondDocument();
    ASSERT_GE(second, 0);
    gCurrentTrack = track;
    gViewScrollY = 0;
    const RenderRect band = documentLaneBand();
    const int32_t view = band.bottom - band.top;
    ASSERT_LT(view, laneTop(gTrackCount));
    ASSERT_TRUE(setCurrentDocument(second));
    // The band's own height decides the target: the new lane in view.
    EXPECT_EQ(gLaneScrollTarget, laneScrollTarget(second));
    EXPECT_GT(gLaneScrollTarget, 0);
    EXPECT_EQ(gLaneScrollSteps, kLaneScrollSteps);
    int32_t previous = gViewScrollY;
    for (int32_t frame = 0; frame < kLaneScrollSteps; ++frame) {
        (void)drawLanes();
        EXPECT_GE(gViewScrollY, previous);
        previous = gViewScrollY;
    }
    EXPECT_EQ(gViewScrollY, gLaneScrollTarget);
    EXPECT_EQ(gLaneScrollSteps, 0);
    EXPECT_EQ(documentLaneAt((band.left + band.right) / 2, band.bottom - 1), second);
}

TEST_F(DocumentLanes, EachLaneDrawsItsNotesAtTheViewsTimes) {
    const int32_t second = secondDocument();
    ASSERT_GE(second, 0);
    gCurrentTrack = track;
    gScrollX = 0.0f;
    (void)addNote(second, 1.0f, 2.0f, 69.0f);
    (void)addNote(second, 2.0f, 3.0f, 81.0f);
    // Scrolled so that the second lane's rows are in the band.
    gViewScrollY = laneHeight(track);
    gLaneScrollSteps = 0;
    const RenderRect band = documentLaneBand();
    const uint32_t count = drawLanes();
    std::vector<DrawnQuad> notes = noteBars(count, band);
    ASSERT_EQ(notes.size(), 2u);
    std::sort(notes.begin(), notes.end(), [](const DrawnQuad& a, const DrawnQuad& b) { return a.left < b.left; });
    EXPECT_NEAR(notes[0].left, timeToX(1.0), 1.0);
    EXPECT_NEAR(notes[0].right, timeToX(2.0), 1.0);
    EXPECT_NEAR(notes[1].left, timeToX(2.0), 1.0);
    // The higher note stands higher, both inside the lane's rows.
    EXPECT_LT(notes[1].top, notes[0].top);
    const int32_t rowsTop = band.top + gLaneMargin;
    for (const DrawnQuad& q : notes) {
        EXPECT_GE(q.top, static_cast<float>(rowsTop));
        EXPECT_LE(q.bottom, static_cast<float>(rowsTop + gLaneRowHeight));
    }
    // Scrolled past the end of the view's times, nothing of them is drawn.
    gScrollX = static_cast<float>(timeToX(10.0));
    EXPECT_TRUE(noteBars(drawLanes(), band).empty());
}

TEST_F(DocumentLanes, APressOnALaneMakesItsDocumentCurrent) {
    const int32_t second = secondDocument();
    ASSERT_GE(second, 0);
    ASSERT_TRUE(setCurrentDocument(track));
    gViewScrollY = 0;
    gLaneScrollSteps = 0;
    const RenderRect band = documentLaneBand();
    const int32_t x = (band.left + band.right) / 2;
    EXPECT_FALSE(pressDocumentLane(x, band.top - 1));
    EXPECT_TRUE(pressDocumentLane(x, band.top + 1));
    EXPECT_EQ(gCurrentTrack, track);
    gViewScrollY = laneHeight(track);
    EXPECT_TRUE(pressDocumentLane(x, band.top + 1));
    EXPECT_EQ(gCurrentTrack, second);
}

// The display thread draws the lanes, as the painter does with the data
// held, while the main thread switches documents and presses lanes. Run
// under ThreadSanitizer this shows they share nothing unguarded.
TEST_F(DocumentLanes, LanesDrawnWhileDocumentsChange) {
    const int32_t second = secondDocument();
    ASSERT_GE(second, 0);
    (void)addNote(track, 1.0f, 2.0f, 60.0f);
    (void)addNote(second, 1.5f, 2.5f, 72.0f);
    const RenderRect band = documentLaneBand();
    std::atomic<bool> stop{false};
    std::atomic<int32_t> frames{0};
    std::thread display([&] {
        while (!stop.load()) {
            gTrackDataMutex->lock();
            gRenderCacheMutex->lock();
            uint32_t count = 0;
            drawDocumentLanes(&count);
            gRenderCacheMutex->unlock();
            gTrackDataMutex->unlock();
            ++frames;
        }
    });
    for (int32_t round = 0; round < 40; ++round) {
        ASSERT_TRUE(setCurrentDocument(round % 2 == 0 ? second : track));
        (void)pressDocumentLane((band.left + band.right) / 2, band.top + 1 + round % 7);
        scrollViewToTime(round % 2 == 0 ? track : second, -1.0f, false);
    }
    while (frames.load() < 3) {
        std::this_thread::yield();
    }
    stop = true;
    display.join();
    EXPECT_GE(gViewScrollY, 0);
}

// The lanes name their documents from the list of Zels, whose storage moves
// as Zels are added: a frame drawn meanwhile must not read the old storage.
TEST_F(DocumentLanes, LanesDrawnWhileZelsAreAdded) {
    ASSERT_GE(secondDocument(), 0);
    const int32_t before = gZelCount;
    std::atomic<bool> stop{false};
    std::atomic<int32_t> frames{0};
    std::thread display([&] {
        while (!stop.load()) {
            gTrackDataMutex->lock();
            uint32_t count = 0;
            drawDocumentLanes(&count);
            gTrackDataMutex->unlock();
            frames += count > 0 ? 1 : 0;
        }
    });
    bool added = true;
    for (int32_t n = 0; n < 64 && added; ++n) {
        char16_t name[32];
        formatWide(name, 32, u"Added %d", n);
        added = addZelFromFile(name, false, false, true, false, false) >= 0;
    }
    while (frames.load() < 3) {
        std::this_thread::yield();
    }
    stop = true;
    display.join();
    ASSERT_TRUE(added);
    EXPECT_EQ(gZelCount, before + 64);
}

// While the main thread holds the list, the display thread draws the band of
// the last frame again rather than leaving it out.
TEST_F(DocumentLanes, TheLastBandStandsWhileTheListIsHeld) {
    ASSERT_GE(secondDocument(), 0);
    (void)addNote(track, 1.0f, 2.0f, 60.0f);
    const uint32_t drawn = drawLanes();
    ASSERT_GT(drawn, 0u);
    const std::vector<BatchVertex> last(gVertexBatch, gVertexBatch + drawn);
    std::fill(gVertexBatch, gVertexBatch + drawn, BatchVertex{});
    uint32_t again = 0;
    gZelListMutex->lock();
    std::thread display([&] { again = drawLanes(); });
    display.join();
    gZelListMutex->unlock();
    ASSERT_EQ(again, drawn);
    EXPECT_EQ(std::memcmp(gVertexBatch, last.data(), drawn * sizeof(BatchVertex)), 0);
}

}  // namespace
