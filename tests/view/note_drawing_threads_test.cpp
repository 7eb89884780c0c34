// The display thread draws frames while the main thread edits: the frame
// holds the track-data lock and the render-cache mutex as the painter takes
// them, the editor changes pitches under the lock and drops or rebuilds the
// renders. Run under ThreadSanitizer this shows the drawing and the edits
// share nothing unguarded.
#include <atomic>
#include <thread>

#include "document/track_locks.h"
#include "note_view_fixture.h"

namespace {

class NoteDrawingThreads : public NoteViewTest {};

TEST_F(NoteDrawingThreads, FramesDrawnWhileNotesAreEditedAndTheirRendersDropped) {
    constexpr int32_t kNotes = 24;
    constexpr int32_t kRounds = 40;
    GroupSet groups;
    NoteGroupNode* selection = groups.make({});
    ASSERT_TRUE(growNoteGroup(selection, kNotes + 4));
    for (int32_t i = 0; i < kNotes; ++i) {
        const float start = 0.25f * static_cast<float>(i);
        selection->noteIndices[selection->noteCount++] = tone(start, start + 0.5f, 220.0f + 20.0f * static_cast<float>(i), 6, 1, 2000, 0.01f);
    }
    groups.link({selection});
    std::atomic<bool> stop{false};
    std::atomic<int32_t> frames{0};
    std::thread display([this, &stop, &frames] {
        while (!stop.load()) {
            gTrackDataMutex->lock();
            gRenderCacheMutex->lock();
            (void)drawNotesFrame();
            gRenderCacheMutex->unlock();
            gTrackDataMutex->unlock();
            ++frames;
        }
    });
    for (int32_t round = 0; round < kRounds; ++round) {
        const uint32_t n = static_cast<uint32_t>(round % kNotes);
        lockTrackData();
        NoteRecord& record = note(track, n);
        const float hz = 200.0f + static_cast<float>(round);
        for (int32_t f = record.body->firstFrame; f < record.body->endFrame; ++f) {
            record.setFrequencyAtFrame(0, f + static_cast<int32_t>(record.effectiveStart / 0.01f), hz, true);
        }
        const int32_t body = record.body->bodyId;
        unlockTrackData();
        invalidateNoteRenders(body, false);
        lockTrackData();
        refreshSelectedNoteRenders(true, nullptr);
        unlockTrackData();
        if (round % 10 == 9) {
            invalidateNoteRenders(-1, true);
        }
    }
    while (frames.load() < 3) {
        std::this_thread::yield();
    }
    stop = true;
    display.join();
    EXPECT_LE(gNoteRenderCount, kNotes);
}

}  // namespace
