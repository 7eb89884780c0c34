// The display thread draws the handles while the main thread hovers, presses
// and drags them. Run under ThreadSanitizer this shows the two share nothing
// unguarded: drawing reads the list under the track data and publishes what
// hover needs under its own mutex.
#include <atomic>
#include <thread>

#include "document/note_groups.h"
#include "document/track_locks.h"
#include "editing/pointer_drags.h"
#include "note_view_fixture.h"
#include "view/editor_input.h"
#include "view/effect_handles_internal.h"

namespace {

// The current effect, the hovered effect and the interaction state are globals that outlive a
// test, so TearDown puts them back to none or zero.
class EffectHandleThreads : public NoteViewTest {
protected:
    void SetUp() override {
        NoteViewTest::SetUp();
        resetEffectHandles();
        gCurrentEffect = kNoCurrentEffect;
        gHoveredEffect = kNoCurrentEffect;
        // Set after the assignment of kNoCurrentEffect, so everything but the effect key keeps its
        // none value.
        gCurrentEffect.effect = EffectKey{kEffectTypeLevel, 0, 0};
        setEffectHandleModifiers([] { return false; }, [] { return false; });
    }
    void TearDown() override {
        setEffectHandleModifiers(nullptr, nullptr);
        resetEffectHandles();
        gCurrentEffect = kNoCurrentEffect;
        gInteractionState = 0;
        NoteViewTest::TearDown();
    }
    TestCatalogue catalogue;
};

TEST_F(EffectHandleThreads, HandlesDrawnWhileTheyAreDragged) {
    std::vector<uint32_t> notes;
    for (int32_t i = 0; i < 6; ++i) {
        // Starts run 0.5, 2.0, 3.5 s and so on; each note lasts a second, which leaves half a
        // second before the next.
        const float start = 0.5f + 1.5f * static_cast<float>(i);
        const uint32_t n = tone(start, start + 1.0f);
        addOwn(n, kEffectTypeLevel, -6.0f);
        bodyOf(n).effects[0].handlePosition1 = viewPitchToStored(60.0f);
        bodyOf(n).effects[0].handlePosition2 = viewPitchToStored(72.0f);
        ASSERT_TRUE(selectNote(n, nullptr, nullptr, false, true, false, false, true));
        notes.push_back(n);
    }
    region(kEffectTypeLevel, -3.0f, 0.0f, 4.0f);
    std::atomic<bool> stop{false};
    std::atomic<int32_t> frames{0};
    // The lambda holds locals by reference, so the thread must be joined before they go. The fatal
    // assertions stand before its start or after the join, as an early return in between would
    // destroy a joinable thread and end the process.
    std::thread display([&] {
        while (!stop.load()) {
            uint32_t count = 0;
            {
                TrackDataLock lock;
                for (const int32_t pass : {1, 3, 4}) {
                    drawEffectHandles(&count, pass);
                }
            }
            drawEffectHandleTexts();
            ++frames;
        }
    });
    for (int32_t round = 0; round < 30; ++round) {
        const uint32_t n = notes[static_cast<size_t>(round) % notes.size()];
        // The steps fall 0.2, 0.35, 0.5 and 0.65 s into the one-second note at pitches 63 to 66,
        // between the handle positions 60 and 72.
        const float t0 = note(track, n).start + 0.2f;
        for (int32_t step = 0; step < 4; ++step) {
            gPointerTime = t0 + 0.15f * static_cast<float>(step);
            gPointerPitch = 63.0f + static_cast<float>(step);
            {
                TrackDataLock lock;
                (void)hitTestEffectHandles(gPointerTime, gPointerPitch, -1000, -1000);
            }
            // Step 0 is the press, made with no interaction running; steps 1 to 3 continue it as a
            // drag.
            gInteractionState = step == 0 ? 0 : kDragEffectHandle;
            (void)onEffectHandleMouse(step != 0);
        }
        gInteractionState = 0;
        dropNeutralHandleEffect(false);
        if (round % 7 == 6) {
            (void)clearEffectHandles(true);
        }
    }
    // The rounds can end before the display thread has drawn much, so wait until it has finished
    // three frames.
    while (frames.load() < 3) {
        std::this_thread::yield();
    }
    stop = true;
    display.join();
    // Read without the lock, since the join has ended the other thread.
    const ParameterEnvelope* e = bodyOf(notes[0]).effects[0].parameters[0].envelope;
    ASSERT_NE(e, nullptr);
    EXPECT_GT(e->pointCount, 0u);
}

}  // namespace
