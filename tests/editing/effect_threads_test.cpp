// Render threads rebuilding notes with their effects while the main thread
// edits: eight workers rebuild the notes of a render pass (each its own
// notes, the pass holding the render mutex as the audio engine does) while
// the main thread runs note, range and document edits that add and remove
// effects. Run under ThreadSanitizer, it shows that the engine reads the
// document only and shares nothing else without a lock.
#include <atomic>
#include <thread>
#include <vector>

#include "document/audio_groups.h"
#include "document/note_groups.h"
#include "document/undo.h"
#include "editing_fixture.h"
#include "platform/platform.h"

namespace {

constexpr int32_t kRenderThreads = 8;
constexpr int32_t kNotes = 48;
constexpr int32_t kEdits = 12;

class EffectThreads : public EditingTest {};

TEST_F(EffectThreads, RenderThreadsRebuildNotesWhileTheMainThreadEdits) {
    setUndoFreeSpaceSource([](uint64_t* bytes) {
        *bytes = uint64_t{1} << 40;
        return true;
    });
    TestCatalogue catalogue;
    const EffectKey combo = catalogue.combo(
        1, {{kEffectTypeLevel, 2.0f}, {kEffectTypeVibrato, 0.5f, 5.0f}, {kEffectTypeTonesAndHum, 100.0f}});
    for (int32_t i = 0; i < kNotes; ++i) {
        const auto n = tone(0.25f * static_cast<float>(i), 0.25f * static_cast<float>(i) + 0.6f,
                            220.0f + 10.0f * static_cast<float>(i), 6);
        addOwn(n, kEffectTypeLevel, -3.0f);
        addOwn(n, kEffectTypeCombo, 100.0f, kUnsetParameterValue, combo.id);
        addOwn(n, i % 2 == 0 ? kEffectTypeFundamentalLevel : kEffectTypeShiftPitch, 20.0f, 0.0f);
    }
    // A stale group id on every fourth note: only the main thread may clear it.
    for (int32_t i = 0; i < kNotes; i += 4) {
        note(track, static_cast<uint32_t>(i)).audioGroupId = 77;
    }

    std::atomic<bool> stop{false};
    std::atomic<int32_t> passes{0};
    std::thread renderer([&] {
        while (!stop) {
            gRenderMutex->lock();
            std::vector<std::thread> workers;
            for (int32_t w = 0; w < kRenderThreads; ++w) {
                workers.emplace_back([&, w] {
                    const uint32_t count = gTracks[track].noteLists[0].count;
                    for (uint32_t n = static_cast<uint32_t>(w); n < count; n += kRenderThreads) {
                        NoteRecord* record = &gTracks[track].noteLists[0].notes[n];
                        NoteBody* sounding = nullptr;
                        if (record->body != nullptr) {
                            rebuildNoteAfterEdit(record->body, &sounding, record, track,
                                                 kRebuildRender, false, nullptr, 0.0f, 0, 0.0f,
                                                 -1.0f);
                        }
                        deleteNoteBody(sounding);
                    }
                });
            }
            for (std::thread& worker : workers) {
                worker.join();
            }
            gRenderMutex->unlock();
            ++passes;
            std::this_thread::yield();
        }
    });

    for (int32_t k = 0; k < kEdits; ++k) {
        const auto n = static_cast<uint32_t>((k * 7) % kNotes);
        clearSelection(false, false, false);
        ASSERT_TRUE(selectNote(n, nullptr, nullptr, false, false, false, false, true));
        ASSERT_TRUE(beginNoteEdit(0, false, false, true, nullptr));
        addOwn(gCurrentSelection->noteIndices[0], kEffectTypeStereoPanning, 1000.0f);
        removeNoteEffectAt(&bodyOf(gCurrentSelection->noteIndices[0]), 0);
        endNoteEdit(false, nullptr, false);

        ASSERT_TRUE(beginDocumentEdit(false));
        TrackRecord& record = gTracks[track];
        const float values[3] = {1.0f, kUnsetParameterValue, kUnsetParameterValue};
        ASSERT_GE(createEffectInstance(EffectKey{kEffectTypeLevel, 0, 0}, &record.effectRegions,
                                       reinterpret_cast<LayerIdList**>(&record.effectRegionStore),
                                       &record.effectRegionCount, &record.effectRegionCapacity,
                                       values, -1.0f, 0.5f * static_cast<float>(k),
                                       0.5f * static_cast<float>(k) + 1.0f, true),
                  0);
        endDocumentEdit();
    }
    while (passes < 2) {
        std::this_thread::yield();
    }
    stop = true;
    renderer.join();
    setUndoFreeSpaceSource(nullptr);
    EXPECT_EQ(gTracks[track].effectRegionCount, kEdits);
}

}  // namespace
