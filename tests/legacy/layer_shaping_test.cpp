// Layer harmonic shaping over a track: profile capping, removed-parts layers
// and companions, pairing on a second run, refusals, and the window rules on a
// filled window.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/layers.h"
#include "document/undo.h"
#include "editing/editing_fixture.h"
#include "legacy/companions.h"
#include "legacy/harmonic_window.h"
#include "legacy/layer_shaping.h"

namespace {

// Adds to the editing fixture tones that the shaping will lower, and ways to compare amplitudes
// before and after. The links between bodies and their companions outlive a single test, so they
// are cleared on both sides of each one.
class LayerShaping : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        clearCompanionLinks();
    }
    void TearDown() override {
        // The links are dropped before the base fixture takes down the document whose bodies they
        // refer to.
        clearCompanionLinks();
        EditingTest::TearDown();
    }

    // A tone whose fifth multiple stands far above the others: the profile
    // fit lowers it.
    uint32_t sharpTone(float start, float end, float hz) {
        // Eight multiples start at 3000, and index 4, the fifth, is then raised to 30000, ten
        // times its neighbours. The returned value is the note's index in the list.
        const uint32_t n = tone(start, end, hz, 8, 1, 3000);
        NoteBody& body = bodyOf(n);
        for (int32_t f = 0; f < body.frameCount(); ++f) {
            body.harmonics[4]->amplitudes[f] = 30000;
        }
        return n;
    }

    using Snapshot = std::map<int32_t, std::vector<std::vector<uint16_t>>>;   // by body id

    // Copies the amplitudes of the notes in the track's first list. Keying by body id keeps the
    // comparison valid when companions are inserted and the notes change places.
    Snapshot snapshot() {
        Snapshot result;
        const NoteList& list = gTracks[track].noteLists[0];
        for (uint32_t i = 0; i < list.count; ++i) {
            const NoteBody& body = *list.notes[i].body;
            auto& multiples = result[body.bodyId];
            for (int32_t m = 0; m < body.harmonicCount; ++m) {
                // The layers of a multiple lie one after another in a single array, so its length
                // is the layer count times the frame count, and frame f of the first layer is
                // simply element f.
                multiples.emplace_back(body.harmonics[m]->amplitudes,
                                       body.harmonics[m]->amplitudes + body.layerCounts[m] * body.frameCount());
            }
        }
        return result;
    }

    // Counts layers by flag and not by name, so a test can tell whether a run made a new layer or
    // used the one already there.
    int32_t removedLayers() const {
        int32_t count = 0;
        for (int32_t i = 0; i < gTracks[track].layerCount; ++i) {
            count += (gTracks[track].layers[i].flags & kLayerFlagRemovedParts) != 0 ? 1 : 0;
        }
        return count;
    }
};

}  // namespace

TEST_F(LayerShaping, WithoutKeepingLowersAndMakesNothing) {
    sharpTone(0.0f, 1.0f, 220.0f);
    sharpTone(1.0f, 2.0f, 330.0f);
    const Snapshot before = snapshot();
    ASSERT_TRUE(refineLayerHarmonics(nullptr, false));
    EXPECT_EQ(gTracks[track].noteLists[0].count, 2u);
    EXPECT_EQ(removedLayers(), 0);
    const Snapshot after = snapshot();
    for (const auto& [id, multiples] : after) {
        // Looking the id up with at throws for a body that was not there before, so this also
        // catches unexpected new bodies.
        const auto& old = before.at(id);
        // The fifth multiple has to fall, while the loop below lets the others stay equal or fall
        // but never rise.
        EXPECT_LT(multiples[4][3], old[4][3]);
        for (size_t m = 0; m < multiples.size(); ++m) {
            for (size_t i = 0; i < multiples[m].size(); ++i) {
                EXPECT_LE(multiples[m][i], old[m][i]);
            }
        }
        EXPECT_EQ(companionBody(*gTracks[track].noteLists[0].notes[0].body, track), nullptr);
    }
}

TEST_F(LayerShaping, KeepingMakesOneLayerAndCompanionsThatAddUp) {
    sharpTone(0.0f, 1.0f, 220.0f);
    sharpTone(1.0f, 2.0f, 330.0f);
    const Snapshot before = snapshot();
    ASSERT_TRUE(refineLayerHarmonics(nullptr, true));
    EXPECT_EQ(removedLayers(), 1);
    const NoteList& list = gTracks[track].noteLists[0];
    // Two original notes and one companion for each make 4.
    ASSERT_EQ(list.count, 4u);
    for (uint32_t i = 1; i < list.count; ++i) {
        EXPECT_LE(list.notes[i - 1].effectiveStart, list.notes[i].effectiveStart);   // sorted
    }
    int32_t paired = 0;
    for (uint32_t i = 0; i < list.count; ++i) {
        const NoteBody& body = *list.notes[i].body;
        // Which side of a pair a note is on follows from its layer, found through the type in the
        // body's first slot. Companions are checked for their layer's name only and then skipped.
        const LayerEntry* layer = findLayerEntry(body.layerTypeSlots[0].type, track);
        ASSERT_NE(layer, nullptr);
        if ((layer->flags & kLayerFlagRemovedParts) != 0) {
            EXPECT_EQ(std::u16string(layer->name), u"Other (Removed)");
            continue;
        }
        const NoteBody* companion = companionBody(body, track);
        ASSERT_NE(companion, nullptr);
        ++paired;
        const auto& old = before.at(body.bodyId);
        for (int32_t m = 0; m < body.harmonicCount; ++m) {
            for (int32_t f = 0; f < body.frameCount(); ++f) {
                const int32_t sum = body.harmonics[m]->amplitudes[f] + companion->harmonics[m]->amplitudes[f];
                // What was taken from the note has to turn up in its companion, so the two add up
                // to the old amplitude. The tolerance of 1 allows for rounding to whole values.
                EXPECT_NEAR(sum, old[m][f], 1) << m << " " << f;
            }
        }
    }
    EXPECT_EQ(paired, 2);
}

TEST_F(LayerShaping, SecondRunAddsToTheSameCompanions) {
    sharpTone(0.0f, 1.0f, 220.0f);
    ASSERT_TRUE(refineLayerHarmonics(nullptr, true));
    ASSERT_EQ(gTracks[track].noteLists[0].count, 2u);
    clearCompanionLinks();   // links are found again by pairing
    // Raise the multiple again so that the second run takes more.
    NoteList& list = gTracks[track].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        NoteBody& body = *list.notes[i].body;
        // Only the original note is raised again. Its companion keeps what the first run put
        // there, and the second run has to find it.
        if ((layerFlags(body.layerTypeSlots[0].type, track) & kLayerFlagRemovedParts) == 0) {
            for (int32_t f = 0; f < body.frameCount(); ++f) {
                body.harmonics[4]->amplitudes[f] = 30000;
            }
        }
    }
    ASSERT_TRUE(refineLayerHarmonics(nullptr, true));
    // Still two notes and one layer: the second run paired the note with its existing companion
    // instead of making another.
    EXPECT_EQ(gTracks[track].noteLists[0].count, 2u);
    EXPECT_EQ(removedLayers(), 1);
}

TEST_F(LayerShaping, UndoRestoresNotesAndLayers) {
    sharpTone(0.0f, 1.0f, 220.0f);
    const Snapshot before = snapshot();
    ASSERT_TRUE(refineLayerHarmonics(nullptr, true));
    ASSERT_EQ(gTracks[track].noteLists[0].count, 2u);
    undoLastEdit(false);
    ASSERT_EQ(gTracks[track].noteLists[0].count, 1u);
    // After the undo only the original note is left, so it can be taken by position and compared
    // with the single snapshot entry.
    const NoteBody& body = *gTracks[track].noteLists[0].notes[0].body;
    const auto& old = before.begin()->second;
    for (int32_t m = 0; m < body.harmonicCount; ++m) {
        for (int32_t f = 0; f < body.frameCount(); ++f) {
            EXPECT_EQ(body.harmonics[m]->amplitudes[f], old[m][f]);
        }
    }
    // Undo must also leave no link to the companion body it removed.
    EXPECT_EQ(companionBody(body, track), nullptr);
}

TEST_F(LayerShaping, RefusalsChangeNothing) {
    NoteGroupNode group{};
    // The group names a track other than the fixture's, which is reason enough to refuse it.
    group.trackIndex = static_cast<int16_t>(track + 7);
    EXPECT_FALSE(refineLayerHarmonics(&group, true));
    // No notes: the edit cannot begin.
    EXPECT_FALSE(refineLayerHarmonics(nullptr, true));
    EXPECT_EQ(removedLayers(), 0);
}

TEST_F(LayerShaping, UnpitchedAndRemovedPartsNotesAreNotShaped) {
    const uint32_t unpitched = sharpTone(0.0f, 1.0f, 220.0f);
    bodyOf(unpitched).flags |= kBodyFlagSingleValue;
    const Snapshot before = snapshot();
    // The call succeeds even though the only note is unpitched and is passed over; having nothing
    // to shape is not a refusal.
    ASSERT_TRUE(refineLayerHarmonics(nullptr, false));
    EXPECT_EQ(snapshot(), before);
}

// ---------------------------------------------------------------------------
// The window and its rules
// ---------------------------------------------------------------------------

// A slot holds a row of bin cells only once an unpitched body entered it; a
// cleared slot gives its row back for the next. A second of pitched notes at
// 86 frames a second keeps no cells at all.
TEST_F(LayerShaping, WindowCellsAreMadeWhereUnpitchedBodiesEnter) {
    HarmonicWindow window;
    // Each of the three blocks has 86 slots, so the window has 258, and slot 200 lies in the last
    // block. Bins are 18 Hz wide.
    ASSERT_TRUE(window.allocate(86, 1200, 18.0));
    const size_t empty = window.bytes();
    const uint32_t pitched = tone(0.0f, 0.5f, 300.0f, 4, 1, 1000);
    const uint32_t drum = tone(0.0f, 0.5f, 100.0f, 4, 1, 1000);
    bodyOf(drum).flags |= kBodyFlagSingleValue;
    for (int32_t s = 0; s < window.slotCount(); ++s) {
        window.enter(s, bodyOf(pitched), static_cast<int32_t>(pitched), 2);
    }
    EXPECT_EQ(window.bytes(), empty);
    EXPECT_LT(window.bytes(), 64u << 20);
    // One row covers all 1200 bins, so memory grows by this much for each slot that an unpitched
    // body enters.
    const size_t row = 1200 * sizeof(BinCell);
    window.enter(200, bodyOf(drum), static_cast<int32_t>(drum), 2);
    EXPECT_NE(window.slot(200).cells, nullptr);
    EXPECT_EQ(window.slot(199).cells, nullptr);
    EXPECT_EQ(window.bytes(), empty + row);
    window.shift();   // slot 200 of the last block is cleared
    EXPECT_EQ(window.slot(200).cells, nullptr);
    EXPECT_NE(window.slot(200 - 86).cells, nullptr);   // moved with its slot
    // The first row is still in use at slot 114, so slot 10 needs a second one.
    window.enter(10, bodyOf(drum), static_cast<int32_t>(drum), 2);
    EXPECT_EQ(window.bytes(), empty + 2 * row);
    window.shift();
    // The shifts move the row at slot 114 to 28 and then out, and the one at slot 10 leaves on the
    // first of them. Both rows stay allocated for reuse, so the byte count does not fall.
    window.shift();   // every slot cleared: the rows are taken again
    window.enter(3, bodyOf(drum), static_cast<int32_t>(drum), 2);
    window.enter(4, bodyOf(drum), static_cast<int32_t>(drum), 2);
    EXPECT_EQ(window.bytes(), empty + 2 * row);
    // 100 / 18 rounds down to bin 5. A count of 1 shows that the reused row was emptied, as the
    // earlier entry would otherwise make it 2.
    EXPECT_EQ(window.slot(3).cells[5].count, 1);   // 100 Hz in bin 5, cleared before
}

TEST_F(LayerShaping, WindowCapsAndNeutralApplication) {
    HarmonicWindow window;
    ASSERT_TRUE(window.allocate(2, 64, 10.0));
    window.clear();
    std::vector<uint32_t> notes;
    // Eighteen pitched notes are two more than a slot keeps; the surplus is ignored without an
    // error.
    for (int i = 0; i < 18; ++i) {
        notes.push_back(tone(0.0f, 0.5f, 200.0f + 10.0f * i, 4, 1, 1000));
    }
    const uint32_t drum = tone(0.0f, 0.5f, 100.0f, 4, 1, 1000);
    bodyOf(drum).flags |= kBodyFlagSingleValue;
    for (uint32_t n : notes) {
        window.enter(4, bodyOf(n), static_cast<int32_t>(n), 2);
    }
    // A cell counts at most 8 contributions, and its sum stops with it: 8 * 1000 = 8000, although
    // the body enters ten times.
    for (int i = 0; i < 10; ++i) {
        window.enter(4, bodyOf(drum), static_cast<int32_t>(drum), 2);
    }
    WindowSlot& slot = window.slot(4);
    EXPECT_EQ(slot.entryCount, 16);
    EXPECT_EQ(slot.cells[10].count, 8);   // 100 Hz in bin 10
    EXPECT_EQ(slot.cells[10].initialSum, 8000);
    const Snapshot before = snapshot();
    RemovalContext context;
    context.track = track;
    // Targets start out equal to the sums that were entered, so applying them before a rule has
    // run must leave the notes as they were.
    applyFrameTargets(slot, 0, 64, context);
    EXPECT_EQ(snapshot(), before);
    // Shifting keeps the last two blocks and clears the new one.
    window.shift();
    // With two slots to a block, a shift moves slot 4 to slot 2 and leaves slot 4 empty.
    EXPECT_EQ(window.slot(2).entryCount, 16);
    EXPECT_EQ(window.slot(4).entryCount, 0);
}

TEST_F(LayerShaping, RulesChangeTargetsOfTheMiddleBlock) {
    HarmonicWindow window;
    const int32_t v = 2;
    // Two slots to a block make six in all, and the rules below work on the middle block, slots 2
    // and 3.
    ASSERT_TRUE(window.allocate(v, 64, 10.0));
    window.clear();
    const uint32_t low = tone(0.0f, 0.5f, 110.0f, 4, 1, 1000);
    const uint32_t high = tone(0.0f, 0.5f, 220.0f, 4, 1, 1000);
    const uint32_t drum = tone(0.0f, 0.5f, 300.0f, 4, 1, 1000);
    bodyOf(drum).flags |= kBodyFlagSingleValue;
    // Frame 10 of the track with the block starting at 11: slot 10 - 11 + 4 = 3.
    window.enter(3, bodyOf(low), static_cast<int32_t>(low), 1);
    window.enter(3, bodyOf(high), static_cast<int32_t>(high), 1);
    window.enter(3, bodyOf(drum), static_cast<int32_t>(drum), 1);
    WindowSlot& slot = window.slot(3);
    // Only the two pitched notes become entries. The unpitched one goes into the cells, its 300 Hz
    // in bin 300 / 10 = 30.
    ASSERT_EQ(slot.entryCount, 2);
    ASSERT_EQ(slot.cells[30].count, 1);
    // A frame outside the rules' frames is left alone.
    window.enter(0, bodyOf(low), static_cast<int32_t>(low), 1);

    dropLowHarmonics(window, 0, 100, 11, v);
    EXPECT_EQ(slot.entries[0].targetSums[0], 0);      // 110 Hz
    EXPECT_EQ(slot.entries[0].targetSums[1], 1000);   // 220 Hz
    EXPECT_EQ(slot.entries[1].targetSums[0], 1000);
    // Slot 0 holds the same 110 Hz tone but lies outside the middle block, so its target is
    // untouched.
    EXPECT_EQ(window.slot(0).entries[0].targetSums[0], 1000);

    // The last argument is the cutoff in hertz: at 250 the 300 Hz cell is kept, and at 400 it is
    // cleared.
    clearUnpitchedBelow(window, 0, 100, 11, v, 0, 64, 64, 10.0, 250.0);
    EXPECT_EQ(slot.cells[30].targetSum, 1000);        // 300 Hz stays
    clearUnpitchedBelow(window, 0, 100, 11, v, 0, 64, 64, 10.0, 400.0);
    EXPECT_EQ(slot.cells[30].targetSum, 0);

    // The lower note's second multiple (220 Hz) meets the higher note's first:
    // salience favours the lower, louder-per-Hz note, which takes the share.
    slot.entries[0].targetSums[1] = 1000;
    slot.entries[1].targetSums[0] = 1000;
    creditSharedHarmonics(window, 0, 100, 11, v);
    // Crediting moves amplitude between the notes without creating or losing any, so the sum stays
    // 2000.
    EXPECT_EQ(slot.entries[0].targetSums[1] + slot.entries[1].targetSums[0], 2000);
    EXPECT_EQ(slot.entries[1].targetSums[0], 0);
    EXPECT_EQ(slot.entries[0].targetSums[1], 2000);

    // Applying the changed targets moves the amplitudes the same way.
    RemovalContext context;
    context.track = track;
    // The notes entered the slot with body frame 1, so that is the frame in which the amplitudes
    // change.
    applyFrameTargets(slot, 0, 64, context);
    EXPECT_EQ(bodyOf(low).harmonics[0]->amplitudes[1], 0);
    EXPECT_EQ(bodyOf(low).harmonics[1]->amplitudes[1], 2000);
    EXPECT_EQ(bodyOf(high).harmonics[0]->amplitudes[1], 0);
    EXPECT_EQ(bodyOf(drum).harmonics[0]->amplitudes[1], 0);      // its 300 Hz cell
    // 900 Hz would fall in bin 90, beyond the window's 64 bins, so no cell holds it and applying
    // the targets passes it by.
    EXPECT_EQ(bodyOf(drum).harmonics[2]->amplitudes[1], 1000);   // 900 Hz stays
}

TEST_F(LayerShaping, PitchedCeilingClearsUnpitchedAbove) {
    HarmonicWindow window;
    const int32_t v = 4;
    ASSERT_TRUE(window.allocate(v, 400, 10.0));
    window.clear();
    const uint32_t pitched = tone(0.0f, 0.5f, 200.0f, 4, 1, 1000);   // highest multiple 800 Hz
    const uint32_t drum = tone(0.0f, 0.5f, 700.0f, 4, 1, 1000);
    const uint32_t cymbal = tone(0.0f, 0.5f, 1500.0f, 1, 1, 1000);
    bodyOf(drum).flags |= kBodyFlagSingleValue;
    bodyOf(cymbal).flags |= kBodyFlagSingleValue;
    window.enter(6, bodyOf(pitched), static_cast<int32_t>(pitched), 1);
    window.enter(6, bodyOf(drum), static_cast<int32_t>(drum), 1);
    window.enter(6, bodyOf(cymbal), static_cast<int32_t>(cymbal), 1);
    // The ceiling comes from the highest multiple of the pitched note in the slot, 4 * 200 = 800
    // Hz. Slot 6 lies in the middle block, slots 4 to 7, the one the rule works on.
    clearUnpitchedAbovePitched(window, 0, 100, 10, v, 0, 400, 400, 10.0, track);
    EXPECT_EQ(window.slot(6).cells[70].targetSum, 1000);    // 700 Hz under the 800 Hz ceiling
    EXPECT_EQ(window.slot(6).cells[150].targetSum, 0);      // 1500 Hz above it
}

TEST_F(LayerShaping, RangeLimitsTheWalk) {
    sharpTone(0.0f, 1.0f, 220.0f);
    sharpTone(1.0f, 2.0f, 220.0f);
    sharpTone(2.0f, 3.0f, 220.0f);
    const Snapshot before = snapshot();
    LooseGroups groups;   // the selection stays the fixture's
    // The group contains all three notes, so only its start and end times can keep the first and
    // last from being shaped.
    NoteGroupNode* group = groups.make({0, 1, 2});
    group->trackIndex = static_cast<int16_t>(track);
    group->startTime = 1.0f;
    group->endTime = 2.0f;
    ASSERT_TRUE(refineLayerHarmonics(group, false));
    const NoteList& list = gTracks[track].noteLists[0];
    ASSERT_EQ(list.count, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const NoteBody& body = *list.notes[i].body;
        const bool shaped = body.harmonics[4]->amplitudes[3] < before.at(body.bodyId)[4][3];
        // The neighbours meet the range exactly at 1.0 and 2.0 seconds, and touching it is not
        // enough for a note to be shaped.
        EXPECT_EQ(shaped, list.notes[i].effectiveStart == 1.0f) << i;
    }
}

TEST_F(LayerShaping, SwitchedOffLayerIsNotShaped) {
    sharpTone(0.0f, 1.0f, 220.0f);
    gTracks[track].layers[0].flags |= kLayerFlagOff;
    const Snapshot silenced = snapshot();
    ASSERT_TRUE(refineLayerHarmonics(nullptr, true));
    // A layer that is switched off is passed over without a refusal: the call succeeds, the
    // amplitudes stay, and no layer for removed parts is made even though keeping was asked for.
    EXPECT_EQ(snapshot(), silenced);
    EXPECT_EQ(removedLayers(), 0);
}
