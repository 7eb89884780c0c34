// The display pacing as the program wires it: a recording of audio or of the
// inputs keeps the frames coming after ten idle seconds, an editor drag keeps
// its pace, and an idle selection with notes keeps the 30 ms pulse.
#include <atomic>
#include <thread>

#include "app/app_internal.h"
#include "app_test_support.h"
#include "document/note_groups.h"
#include "document/track_store.h"
#include "editing/pointer_drags.h"
#include "render/frame.h"
#include "render/render.h"

namespace {

class DisplayPaceWiring : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        gRenderFrameHooks = RenderFrameHooks{};
        installDisplayPaceWiring();
        gProcessorCoreCount = 4;
        gFrameDrawnSinceReset = true;
        gTrackCount = 1;
        gCurrentTrack = 0;
        ASSERT_TRUE(reserveNotes(0, 0, 1));
        NoteRecord& note = gTracks[0].noteLists[0].notes[0];
        note = NoteRecord{};
        note.start = note.baseStart = note.effectiveStart = note.sortedStart = 1.0f;
        note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = 2.0f;
        gTracks[0].noteLists[0].count = 1;
    }
    void TearDown() override {
        gRecording = false;
        gInputRecordingTrack = -1;
        gInteractionState = 0;
        clearSelection(false, false, false);
        gRenderFrameHooks = RenderFrameHooks{};
        gFrameDrawnSinceReset = false;
        gTracks[0].noteLists[0].count = 0;
        gTrackCount = 0;
        ShellTest::TearDown();
    }
};

}  // namespace

TEST_F(DisplayPaceWiring, RecordingDragsAndTheSelectionKeepTheirPace) {
    constexpr int32_t kNow = 1000000;
    struct Case {
        const char* name;
        int32_t idleMilliseconds;
        void (*set)();
        int32_t interval;
    };
    const Case kCases[] = {
        {"an audio recording", 12000, [] { gRecording = true; }, 20},
        {"a recording of the inputs", 12000, [] { gInputRecordingTrack = 0; }, 20},
        {"an editor drag between steps", 100, [] { gInteractionState = 1; }, 100},
        {"a selection with a note", 3000, [] { gCurrentSelection->noteIndices[gCurrentSelection->noteCount++] = 0; },
         30},
        {"nothing", 3000, [] {}, 500},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gRecording = false;
        gInputRecordingTrack = -1;
        gInteractionState = 0;
        clearSelection(false, false, false);
        ASSERT_GT(gCurrentSelection->noteCapacity, 0u);
        c.set();
        gLastActivityTime = kNow - c.idleMilliseconds;
        EXPECT_EQ(frameInterval(kNow), c.interval);
    }
}

// The display thread asks for the selection's notes each pace while the main
// thread selects and clears them; once the edits stop it has the answer.
TEST_F(DisplayPaceWiring, TheSelectionIsAskedWhileItChanges) {
    std::atomic<bool> stop{false};
    std::atomic<int32_t> asked{0};
    std::thread display([&] {
        while (!stop.load()) {
            (void)gRenderFrameHooks.selectionHasNotes();
            ++asked;
        }
    });
    bool selected = true;
    for (int32_t round = 0; round < 200 && selected; ++round) {
        selected = selectNote(0, nullptr, nullptr, false, false, false, false, true);
        clearSelection(round % 2 == 0, false, false);
    }
    while (asked.load() < 3) {
        std::this_thread::yield();
    }
    stop = true;
    display.join();
    ASSERT_TRUE(selected);
    EXPECT_FALSE(gRenderFrameHooks.selectionHasNotes());
    ASSERT_TRUE(selectNote(0, nullptr, nullptr, false, false, false, false, true));
    EXPECT_TRUE(gRenderFrameHooks.selectionHasNotes());
}
