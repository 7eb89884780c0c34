// Random effects: which types the amount chooses, the switches, the reset
// at a loop pass, Low Pass against High Pass, Harmony's jump, and the
// document left as it was while render threads vary its notes.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "document/document_file.h"
#include "document/note_body.h"
#include "document/note_rebuild.h"
#include "document/track_locks.h"
#include "editing/effect_application.h"
#include "editing/effect_retiming.h"
#include "editing/random_effects.h"
#include "editing_fixture.h"
#include "platform/platform.h"
#include "utils/utils.h"

namespace {

// Checks how random effects vary a note's sound without touching the document. A table holds drawn
// entries for each layer, applyRandomEffects moves a note's random state on from that table, and
// applyRandomStateToList puts the state into a copy of the note's body, which is what the tests
// inspect. A table therefore has to be prepared or installed before a note is varied. The
// settings, the table and the notes are shared, and the last test has several threads work on them
// at once.
class RandomEffects : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        resetRandomEffects();
        // A fixed seed makes the draws of a test repeat from run to run.
        seedRandom(12345);
        switches(true, 1.0f);
    }
    void TearDown() override {
        resetRandomEffects();
        resetRetimingScratch();
        EditingTest::TearDown();
    }
    // Gives all the types the same value and switch state, in place in the current settings. The
    // tests call it before they prepare or build a table, because a table carries settings of its
    // own.
    void switches(bool on, float value) {
        EffectSwitch* settings = currentRandomEffectSettings();
        ASSERT_NE(settings, nullptr);
        for (int32_t i = 0; i < kRandomEffectTypes; ++i) {
            settings[i] = EffectSwitch{value, static_cast<uint8_t>(on ? 1 : 0)};
        }
    }
    // A rendering's copy of note n's list with the random state applied:
    // the types 0..13 it holds.
    std::vector<uint16_t> renderedTypes(uint32_t n) {
        NoteBody* copy = nullptr;
        // EXPECT is used because ASSERT can't return from a function that has a result.
        EXPECT_TRUE(duplicateNoteBody(note(track, n).body, &copy, false, false, true, 0, nullptr,
                                      false, -1.0f, -1.0f, false));
        // The state goes into the copy only, so this helper can be called repeatedly without
        // changing the note.
        applyRandomStateToList(copy, note(track, n));
        std::vector<uint16_t> types;
        for (uint16_t k = 0; k < copy->effectCount; ++k) {
            // The Random effect the tests add to a note has a type outside this range, so it isn't
            // counted; the note's other own effects, such as Level, are.
            if (copy->effects[k].key.type < kRandomEffectTypes) {
                types.push_back(copy->effects[k].key.type);
            }
        }
        deleteNoteBody(copy);
        return types;
    }
    static std::string fileBytes(const char16_t* path) {
        // Binary mode keeps line-end translation from hiding or inventing differences between two
        // saved files.
        std::ifstream in(utf16ToUtf8(path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    const EffectInstance* ofType(NoteBody* copy, uint16_t type) {
        // A negative index means the list has no such effect. The pointer returned leads into the
        // copy and is valid only until that copy is deleted.
        const int32_t k = findEffectOfType(copy, type);
        return k >= 0 ? &copy->effects[k] : nullptr;
    }
};

TEST_F(RandomEffects, TheAmountChoosesHowManyTypesTakePart) {
    struct Case {
        float amount;
        size_t types;
    };
    // An amount of 0 still lets one type take part, and 100 lets in 7 of the 14.
    for (const Case c : {Case{0.0f, 1}, Case{100.0f, 7}}) {
        SCOPED_TRACE(c.amount);
        const uint32_t n = tone(1.0f, 2.0f);
        addOwn(n, kEffectTypeRandom, c.amount, 0.0f);
        prepareRandomEffectTable(nullptr);
        ASSERT_TRUE(applyRandomEffects(&note(track, n), track, 0.1f));
        // The note has no other effect of its own, so the types counted are just the ones chosen.
        EXPECT_EQ(renderedTypes(n).size(), c.types);
        // The chosen types are those ranked below the amount's count.
        const auto table = currentRandomEffectTable();
        for (const uint16_t type : renderedTypes(n)) {
            // Position is a type's rank in its layer's draw: with a count of 1 only the type at
            // position 0 may appear, with 7 those at positions 0 to 6.
            EXPECT_LT(table->entriesOf(0)[type].position, c.types);
        }
    }
}

TEST_F(RandomEffects, DisabledTypesAreLeftAlone) {
    // With every switch off, an amount of 100 has nothing it may choose, so the rendered list
    // should hold the note's own Level alone.
    switches(false, 1.0f);
    const uint32_t n = tone(1.0f, 2.0f);
    addOwn(n, kEffectTypeRandom, 100.0f, 0.0f);
    addOwn(n, kEffectTypeLevel, 3.0f);
    prepareRandomEffectTable(nullptr);
    applyRandomEffects(&note(track, n), track, 0.1f);
    const std::vector<uint16_t> types = renderedTypes(n);
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0], kEffectTypeLevel);
}

TEST_F(RandomEffects, ALoopPassStartsFromTheSavedValuesAndTheDocumentNeverChanges) {
    const uint32_t n = tone(1.0f, 2.0f);
    addOwn(n, kEffectTypeRandom, 100.0f, 0.0f);
    addOwn(n, kEffectTypeLevel, 3.0f);
    // A copy of the record keeps the flags as they were, for the comparison after the passes.
    const NoteRecord before = note(track, n);
    char16_t first[kMaxPath];
    char16_t second[kMaxPath];
    sharedDataPath(first, u"before.zel");
    sharedDataPath(second, u"after.zel");
    ASSERT_TRUE(saveDocumentFile(first, -1, true, false, false, -1, true));
    prepareRandomEffectTable(nullptr);
    for (int32_t pass = 0; pass < 20; ++pass) {
        applyRandomEffects(&note(track, n), track, 0.25f);
        // Each rebuild hands back a new body that the caller has to delete; the note's own body is
        // only its source.
        NoteBody* voice = nullptr;
        ASSERT_TRUE(rebuildNoteAfterEdit(note(track, n).body, &voice, &note(track, n), track,
                                         kRebuildRender, false, nullptr, 0.0f, 0, -1.0f, -1.0f));
        deleteNoteBody(voice);
    }
    // A save after playback writes the bytes it wrote before.
    ASSERT_TRUE(saveDocumentFile(second, -1, true, false, false, -1, true));
    EXPECT_EQ(fileBytes(first), fileBytes(second));
    // More than the single Level shows that the passes did vary the note, without which equal
    // files would prove nothing.
    EXPECT_GT(renderedTypes(n).size(), 1u);
    // The note's own list is as it was: count, values, the phase bits.
    const NoteBody& body = bodyOf(n);
    ASSERT_EQ(body.effectCount, 2);
    // Effects stay in the order they were added: index 0 is Random, whose second value was given
    // as 0, and index 1 is Level with 3.
    EXPECT_EQ(body.effects[0].parameters[1].value, 0.0f);
    EXPECT_FLOAT_EQ(body.effects[1].parameters[0].value, 3.0f);
    EXPECT_EQ(note(track, n).flags, before.flags);
    // A loop pass: the copy is the note's own list again until the next step.
    prepareRandomEffectTable(nullptr);
    const std::vector<uint16_t> types = renderedTypes(n);
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0], kEffectTypeLevel);
}

TEST_F(RandomEffects, LowPassAndHighPassNeverBothCutHigh) {
    // Adds 39 layers to the one already there. With 29 seeds that makes 1160 separate draws to
    // check.
    for (int32_t layer = 1; layer < 40; ++layer) {
        addNamedLayer(track, static_cast<uint16_t>(layer), u"Layer");
    }
    for (uint32_t seed = 1; seed < 30; ++seed) {
        seedRandom(seed);
        prepareRandomEffectTable(nullptr);
        const auto table = currentRandomEffectTable();
        ASSERT_EQ(table->layerIds.size(), 40u);
        for (int32_t layer = 0; layer < 40; ++layer) {
            const RandomEffectEntry& low = table->entriesOf(layer)[kEffectTypeLowPass];
            const RandomEffectEntry& high = table->entriesOf(layer)[kEffectTypeHighPass];
            // Either end of an entry's value range may be the larger, so the higher of the two
            // counts. At most one of the two filters may go above 49 in a layer.
            ASSERT_FALSE(std::max(low.valueA, low.valueB) > 49.0f &&
                         std::max(high.valueA, high.valueB) > 49.0f);
            // Positions are a permutation of 0..13.
            uint32_t seen = 0;
            for (int32_t i = 0; i < kRandomEffectTypes; ++i) {
                // Sets one bit per position. Fourteen different positions fill the low 14 bits,
                // 16383; a repeated position would leave another one's bit clear.
                seen |= 1u << table->entriesOf(layer)[i].position;
            }
            ASSERT_EQ(seen, (1u << kRandomEffectTypes) - 1);
        }
    }
}

TEST_F(RandomEffects, HarmonyJumpsToAnIntervalAndLevel) {
    switches(false, 1.0f);
    currentRandomEffectSettings()[kEffectTypeHarmony] = EffectSwitch{1.0f, 1};
    // The table is built by hand, since a drawn one would give values the test can't state in
    // advance.
    auto table = std::make_shared<RandomEffectTable>();
    table->track = track;
    table->hasSettings = true;
    std::copy(currentRandomEffectSettings(), currentRandomEffectSettings() + kRandomEffectTypes,
              table->settings);
    table->layerIds = {gTracks[track].layers[0].id};
    // One layer id goes with one block of 14 entries, so the two sizes have to change together.
    table->entries.assign(kRandomEffectTypes, RandomEffectEntry{});
    for (int32_t i = 0; i < kRandomEffectTypes; ++i) {
        table->entries[i].position = static_cast<uint8_t>(i);
    }
    // Replaces the whole entry, including the position set in the loop, so it has to come after
    // it. Both floats are 2.7, yet the interval expected below is a whole 3.
    table->entries[kEffectTypeHarmony] = RandomEffectEntry{2.7f, 2.7f, 0, 7, 0};
    installRandomEffectTable(table);
    const uint32_t n = tone(1.0f, 2.0f);
    addOwn(n, kEffectTypeRandom, 100.0f, 0.0f);
    applyRandomEffects(&note(track, n), track, 0.1f);
    NoteBody* copy = nullptr;
    // The copy is made here and not through renderedTypes because the parameter values are needed,
    // not just the types.
    ASSERT_TRUE(duplicateNoteBody(note(track, n).body, &copy, false, false, true, 0, nullptr,
                                  false, -1.0f, -1.0f, false));
    applyRandomStateToList(copy, note(track, n));
    const EffectInstance* harmony = ofType(copy, kEffectTypeHarmony);
    ASSERT_NE(harmony, nullptr);
    EXPECT_FLOAT_EQ(harmony->parameters[0].value, 3.0f);
    EXPECT_FLOAT_EQ(harmony->parameters[1].value, -3.0f);
    deleteNoteBody(copy);
}

// Render threads vary the notes' random effects and rebuild them while the
// main thread applies effects and retimes; the document never changes under
// them except by the main thread, under the lock.
TEST_F(RandomEffects, RenderThreadsVaryNotesWhileTheMainThreadEdits) {
    std::vector<uint32_t> notes;
    for (int32_t i = 0; i < 16; ++i) {
        // Each note lasts 0.4 s and they start 0.5 s apart, so the sixteen don't overlap.
        const uint32_t n = tone(0.5f * static_cast<float>(i), 0.5f * static_cast<float>(i) + 0.4f);
        addOwn(n, kEffectTypeRandom, 60.0f, 0.0f);
        notes.push_back(n);
    }
    prepareRandomEffectTable(nullptr);
    // An offline render: eight threads over the notes at once, a loop pass
    // redrawing the table under them, the document left alone.
    {
        std::vector<std::thread> offline;
        for (int32_t r = 0; r < 8; ++r) {
            // The thread number is captured by value because the loop goes on changing it. The
            // rest is captured by reference and outlives the threads, which are joined below.
            offline.emplace_back([&, r] {
                seedRandom(static_cast<uint32_t>(r + 100));
                for (int32_t round = 0; round < 30; ++round) {
                    // Steps of 3 through 16 notes reach every note in 16 rounds. Threads also meet
                    // on a note: thread 3 in round 0 and thread 0 in round 1 both take note 3.
                    const uint32_t n = notes[static_cast<size_t>((round * 3 + r) % 16)];
                    NoteRecord* record = &note(track, n);
                    applyRandomEffects(record, track, 0.05f);
                    NoteBody* voice = nullptr;
                    if (rebuildNoteAfterEdit(record->body, &voice, record, track, kRebuildRender,
                                             false, nullptr, 0.0f, 0, -1.0f, -1.0f)) {
                        deleteNoteBody(voice);
                    }
                    // One thread alone redraws the table, after rounds 9, 19 and 29, while the
                    // others may be reading it.
                    if (r == 0 && round % 10 == 9) {
                        prepareRandomEffectTable(nullptr);
                    }
                }
            });
        }
        // Joining here ends the offline phase before the main thread starts to edit.
        for (std::thread& thread : offline) {
            thread.join();
        }
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int32_t r = 0; r < 8; ++r) {
        threads.emplace_back([&, r] {
            seedRandom(static_cast<uint32_t>(r + 1));
            for (int32_t round = 0; round < 40 && !stop.load(); ++round) {
                // A render thread holds the render lock alone.
                std::unique_lock<ProgramMutex> lock;
                // The lock object is declared outside this test so that it holds until the round
                // ends. Without a mutex it stays empty and releases nothing.
                if (gRenderMutex != nullptr) {
                    lock = std::unique_lock<ProgramMutex>(*gRenderMutex);
                }
                const uint32_t n = notes[static_cast<size_t>((round + r) % 16)];
                NoteRecord* record = &note(track, n);
                applyRandomEffects(record, track, 0.05f);
                NoteBody* voice = nullptr;
                if (rebuildNoteAfterEdit(record->body, &voice, record, track, kRebuildRender, false,
                                         nullptr, 0.0f, 0, -1.0f, -1.0f)) {
                    deleteNoteBody(voice);
                }
                if (round % 10 == 9) {
                    prepareRandomEffectTable(nullptr);
                }
            }
        });
    }
    for (int32_t round = 0; round < 20; ++round) {
        // The lock is taken anew in each round, so it is let go between edits and the render
        // threads can get their turn.
        TrackDataLock lock;
        // Only the first parameter gets a value; the other two are passed as unset.
        const float values[3] = {-1.0f, kUnsetParameterValue, kUnsetParameterValue};
        NoteRecord* record = &note(track, notes[static_cast<size_t>(round % 16)]);
        setNoteEffectValue(record, EffectKey{kEffectTypeShiftTime, 0, 0}, true, values, true, true,
                           -1.0f, -1.0f);
        int32_t cursor = -1;
        retimeNote(record, track, &cursor);
    }
    // Set before the joins, so a render thread leaves at its next round check and needn't finish
    // all 40.
    stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const uint32_t n : notes) {
        // The threads have ended by now, so the starts can be read without a lock. Retiming under
        // load must leave each a finite number.
        EXPECT_TRUE(std::isfinite(note(track, n).effectiveStart));
    }
}

}  // namespace
