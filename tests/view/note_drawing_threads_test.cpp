// The display thread draws frames while the main thread edits: the frame
// holds the track-data lock and the render-cache mutex as the painter takes
// them, the editor changes pitches under the lock and drops or rebuilds the
// renders. Run under ThreadSanitizer this shows the drawing and the edits
// share nothing unguarded.
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "document/track_locks.h"
#include "editing/effect_types.h"
#include "note_view_fixture.h"
#include "view/note_drawing_internal.h"

namespace {

class NoteDrawingThreads : public NoteViewTest {
protected:
    void TearDown() override {
        setNoteRenderBuilders(-1);
        setNoteDrawingClock(nullptr);
        NoteViewTest::TearDown();
    }

    // Notes of several pitches and lengths; every third with Harmony, every
    // fifth with a Reverb and every seventh with a Delay of echoes.
    void makeNotes(int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            const float start = 0.5f + 0.2f * static_cast<float>(i);
            const float hz = 150.0f + 35.0f * static_cast<float>(i % 17);
            const uint32_t n = tone(start, start + 0.4f + 0.05f * static_cast<float>(i % 5), hz, 6 + i % 5, 1,
                                    static_cast<uint16_t>(800 + 150 * (i % 9)), 0.01f);
            if (i % 3 == 0) {
                addOwn(n, kEffectTypeHarmony, 0.25f, 3.0f);
            } else if (i % 5 == 0) {
                addOwn(n, kEffectTypeReverb, 0.07f, 2.0f);
            } else if (i % 7 == 0) {
                addOwn(n, kEffectTypeDelay, 0.1f, 2.0f);
            }
        }
    }

    // The display thread's frames, as the painter takes the locks, until stop;
    // dropAll drops every render before each frame.
    std::thread drawFramesUntil(std::atomic<bool>& stop, std::atomic<int32_t>& frames, bool dropAll) {
        return std::thread([this, &stop, &frames, dropAll] {
            while (!stop.load()) {
                gTrackDataMutex->lock();
                gRenderCacheMutex->lock();
                if (dropAll) {
                    invalidateNoteRenders(-1, false);
                }
                (void)drawNotesFrame();
                gRenderCacheMutex->unlock();
                gTrackDataMutex->unlock();
                ++frames;
            }
        });
    }

    // Moves note n to hz over its frames; the caller holds the track data.
    // Returns its body id.
    int32_t retune(uint32_t n, float hz) {
        NoteRecord& record = note(track, n);
        for (int32_t f = record.body->firstFrame; f < record.body->endFrame; ++f) {
            record.setFrequencyAtFrame(0, f + static_cast<int32_t>(record.effectiveStart / 0.01f), hz, true);
        }
        return record.body->bodyId;
    }
};

// Everything a frame leaves: the batch, the column levels, the cache in its
// order and the notes' shown pitch and level.
struct FrameResult {
    DrawnFrame drawn;
    std::vector<uint32_t> renders;
    std::vector<float> pitches;
    std::vector<int32_t> noteLevels;
    bool operator==(const FrameResult& o) const {
        return drawn == o.drawn && renders == o.renders && pitches == o.pitches && noteLevels == o.noteLevels;
    }
};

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
    std::thread display = drawFramesUntil(stop, frames, false);
    for (int32_t round = 0; round < kRounds; ++round) {
        lockTrackData();
        const int32_t body = retune(static_cast<uint32_t>(round % kNotes), 200.0f + static_cast<float>(round));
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

// The drawing clock of a frame: each frame of a sequence has its own time,
// the same in every run of it.
int32_t gFrameClock = 0;
int32_t frameClock() { return gFrameClock; }

// Renders built and columns drawn ahead, on the display thread alone or on
// several threads, give what the walk gives building and drawing each note
// as it meets it: the same frames (a full one, one note rebuilt, a scroll, a
// hovered note, the steps of a drag of selected notes, which pulse, and
// walks without work ahead after them), the
// same cache order and the same shown pitch of notes with effects, with or
// without the track-data lock (its holder refreshes a note's pitch, which a
// builder only compares).
TEST_F(NoteDrawingThreads, WorkDoneAheadOnSeveralThreadsGivesTheFramesOfTheWalk) {
    makeNotes(30);
    NoteList& list = gTracks[track].noteLists[0];
    std::vector<NoteRecord> placed(list.notes, list.notes + list.count);
    // The selected notes' pulse changes from frame to frame, alike in every run.
    setNoteDrawingClock(frameClock);
    GroupSet groups;
    NoteGroupNode* selection = groups.make({2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24});
    // A drag step moves the selected notes in time; a step of many notes
    // drops every render, one of a few rebuilds the moved notes' renders.
    auto dragStep = [&](float seconds, bool dropAll) {
        for (uint32_t k = 0; k < gCurrentSelection->noteCount; ++k) {
            NoteRecord& n = list.notes[gCurrentSelection->noteIndices[k]];
            n.start += seconds;
            n.end += seconds;
            n.effectiveStart += seconds;
            n.effectiveEnd += seconds;
        }
        if (dropAll) {
            invalidateNoteRenders(-1, false);
        } else {
            refreshSelectedNoteRenders(true, nullptr);
        }
    };
    auto frames = [&](int32_t builders, bool holdLock) {
        setNoteRenderBuilders(builders);
        resetNoteRenderCache();
        gCurrentSelection = nullptr;
        gScrollX = 0.0f;
        gHoverNote = -1;
        // Every sixth note shows a pitch that its sounding body corrects.
        for (uint32_t i = 0; i < list.count; ++i) {
            list.notes[i] = placed[i];
            list.notes[i].pitch = placed[i].pitch + (i % 6 == 0 ? 0.5f : 0.0f);
        }
        const std::function<void()> changes[] = {
            [] {},
            [this] { invalidateNoteRenders(note(track, 5).body->bodyId, false); },
            [] { gScrollX += 7.0f; },
            [] { gHoverNote = 3; },
            [] {},
            [&] { groups.link({selection}); },
            [&] { dragStep(0.013f, true); },
            [&] { dragStep(0.027f, true); },
            [&] { dragStep(-0.031f, false); },
            [] {},
            // Walks that draw nothing ahead: nothing drawn ahead for an
            // earlier walk is used, for a note no longer selected or one
            // still pulsing.
            [] {
                setNoteRenderBuilders(kWorkInWalk);
                gCurrentSelection = nullptr;
            },
            [&] {
                setNoteRenderBuilders(builders);
                groups.link({selection});
            },
            [] { setNoteRenderBuilders(kWorkInWalk); },
            [] {},
        };
        std::vector<FrameResult> out;
        for (const auto& change : changes) {
            change();
            gFrameClock = 1000 + 37 * static_cast<int32_t>(out.size());
            if (holdLock) {
                lockTrackData();
            }
            const uint32_t count = drawNotesFrame();
            if (holdLock) {
                unlockTrackData();
            }
            FrameResult r{DrawnFrame::last(count), {}, {}, {}};
            for (int32_t k = 0; k < gNoteRenderCount; ++k) {
                r.renders.push_back(gNoteRenders[k]->bodyId);
            }
            for (uint32_t i = 0; i < list.count; ++i) {
                r.pitches.push_back(list.notes[i].pitch);
                r.noteLevels.push_back(list.notes[i].level);
            }
            out.push_back(std::move(r));
        }
        return out;
    };
    for (const bool holdLock : {false, true}) {
        SCOPED_TRACE(holdLock ? "lock held" : "no lock");
        const std::vector<FrameResult> walk = frames(kWorkInWalk, holdLock);
        ASSERT_FALSE(walk[0].drawn.vertices.empty());
        ASSERT_GE(walk[0].renders.size(), 20u);
        for (const int32_t builders : {0, 3}) {
            SCOPED_TRACE(builders);
            const std::vector<FrameResult> ahead = frames(builders, holdLock);
            ASSERT_EQ(walk.size(), ahead.size());
            for (size_t f = 0; f < walk.size(); ++f) {
                EXPECT_TRUE(walk[f] == ahead[f]) << "frame " << f;
            }
        }
    }
}

// Every item of a call runs exactly once, however the items are handed to
// the threads: few (the display thread alone), about one per slice, and the
// thousands of a dense frame's notes.
TEST(RenderBuilders, EveryItemRunsOnce) {
    const size_t kCounts[] = {0, 1, 7, 8, 63, 64, 65, 129, 2000};
    for (const int32_t builders : {kWorkInWalk, 0, 3}) {
        setNoteRenderBuilders(builders);
        for (const size_t count : kCounts) {
            SCOPED_TRACE(testing::Message() << builders << " builders, " << count << " items");
            std::vector<std::atomic<int32_t>> runs(count);
            runOnRenderBuilders(count, [&runs](size_t i) { ++runs[i]; });
            for (size_t i = 0; i < count; ++i) {
                ASSERT_EQ(runs[i].load(), 1) << "item " << i;
            }
        }
    }
    setNoteRenderBuilders(-1);
}

// Several builders make renders of notes with effects while the main thread
// edits pitches and effects under the lock and drops renders: under
// ThreadSanitizer the builders share nothing unguarded with the edits.
TEST_F(NoteDrawingThreads, BuildersOfSeveralThreadsWhileNotesAreEdited) {
    constexpr int32_t kNotes = 32;
    constexpr int32_t kRounds = 40;
    makeNotes(kNotes);
    setNoteRenderBuilders(3);
    std::atomic<bool> stop{false};
    std::atomic<int32_t> frames{0};
    std::thread display = drawFramesUntil(stop, frames, true);
    for (int32_t round = 0; round < kRounds; ++round) {
        const auto n = static_cast<uint32_t>(round % kNotes);
        lockTrackData();
        (void)retune(n, 200.0f + static_cast<float>(round));
        if (round % 4 == 0) {
            addOwn(n, kEffectTypeHarmony, 0.5f, 2.0f);
        }
        const int32_t body = note(track, n).body->bodyId;
        unlockTrackData();
        invalidateNoteRenders(body, false);
    }
    const int32_t seen = frames.load();
    while (frames.load() < seen + 2) {
        std::this_thread::yield();
    }
    stop = true;
    display.join();
    EXPECT_GE(gNoteRenderCount, 20);
}

}  // namespace
