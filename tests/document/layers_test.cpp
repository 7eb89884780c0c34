// Layers: adding and removing, switched-off, solo and selection rules, and
// the notes of a layer in the selection.
#include "document/document_hooks.h"
#include "document/effect_instances.h"
#include "document/layers.h"
#include "document/markers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/track_store.h"
#include "document_fixture.h"

namespace {

// Exercises adding, switching, soloing, selecting and removing layers on one track, and how notes
// follow their layer into and out of the selection. SetUp names types 0 to 4 and gives each its
// own colour and size, since a type without a name is not added. Tests then create records with
// addLayerOfType and inspect them through findLayerEntry or the isLayer queries. Switching and
// soloing take a layer id alone, while those queries also need the track. Tests about notes link a
// group first, which becomes the selection that the layer calls change.
class Layers : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        track = addTrack();
        const char16_t* names[] = {u"Other", u"Voice", u"F. Voice", u"Piano", u"Guitar"};
        for (uint16_t type = 0; type < 5; ++type) {
            wideCopy(gLayerTypes[type].name, kNameLength, names[type]);
            // Colour and size differ by type so that a test can tell whose defaults were taken:
            // type 3 has 0x102033 and size 9.
            gLayerTypes[type].colour = 0x102030 + type;
            gLayerTypes[type].size = 6 + type;
        }
    }

    // Gives the ids in table order, so comparing with a list checks both which layers exist and
    // their order.
    std::vector<uint16_t> layerIds() {
        std::vector<uint16_t> ids;
        for (int32_t i = 0; i < gTracks[track].layerCount; ++i) {
            ids.push_back(gTracks[track].layers[i].id);
        }
        return ids;
    }

    int32_t track = -1;
};

TEST_F(Layers, AddingTakesTheDefaultsOfTheType) {
    // The arguments after the type are: save an undo point, the track, the track whose look is
    // copied (-1 for none), and switch an existing layer on.
    EXPECT_TRUE(addLayerOfType(3, false, track, -1, false));
    const LayerEntry* layer = findLayerEntry(3, track);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(std::u16string(layer->name), u"Piano");
    EXPECT_EQ(layer->colour, 0x102033);
    EXPECT_EQ(layer->size, 9);
    // Type 0xffff is type 0.
    EXPECT_TRUE(addLayerOfType(kNoLayerType, false, track, -1, false));
    EXPECT_EQ(layerIds(), (std::vector<uint16_t>{3, 0}));
    EXPECT_TRUE(addLayerOfType(0, false, track, -1, false));   // found, not added again
    EXPECT_EQ(layerIds(), (std::vector<uint16_t>{3, 0}));
    // A type without a name or beyond the table is not added, yet reported as done.
    EXPECT_TRUE(addLayerOfType(77, false, track, -1, false));
    EXPECT_TRUE(addLayerOfType(1024, false, track, -1, false));
    EXPECT_EQ(layerIds(), (std::vector<uint16_t>{3, 0}));
    // A track index that is not in use does report failure, unlike the unusable types above.
    EXPECT_FALSE(addLayerOfType(1, false, track + 1, -1, false));
}

TEST_F(Layers, ASourceTrackLendsItsLookToTheNewLayer) {
    const int32_t other = addTrack();
    ASSERT_TRUE(addLayerOfType(4, false, other, -1, false));
    // Colour and size are changed on the source's record, away from the 0x102034 and 10 of type 4,
    // so the new layer can only have them from there.
    findLayerEntry(4, other)->colour = 0xABCDEF;
    findLayerEntry(4, other)->size = 42;
    ASSERT_TRUE(addLayerOfType(4, false, track, other, false));
    EXPECT_EQ(findLayerEntry(4, track)->colour, 0xABCDEF);
    EXPECT_EQ(findLayerEntry(4, track)->size, 42);
}

TEST_F(Layers, TheTableHoldsFiveHundredAndTwelveLayers) {
    // One type more than fits gets a name. Without it the last call would return true for a
    // nameless type and never show that the table is full.
    for (uint16_t type = 0; type < kMaxLayersPerTrack + 1; ++type) {
        wideCopy(gLayerTypes[type].name, kNameLength, u"Type");
    }
    for (uint16_t type = 0; type < kMaxLayersPerTrack; ++type) {
        ASSERT_TRUE(addLayerOfType(type, false, track, -1, false)) << type;
    }
    EXPECT_FALSE(addLayerOfType(kMaxLayersPerTrack, false, track, -1, false));
    EXPECT_EQ(gTracks[track].layerCount, kMaxLayersPerTrack);
}

TEST_F(Layers, ANewOrSwitchedOnLayerJoinsASolo) {
    ASSERT_TRUE(addLayerOfType(1, false, track, -1, false));
    ASSERT_TRUE(addLayerOfType(2, false, track, -1, false));
    soloLayer(1);
    // Added during a solo, the layer gets the solo flag itself; otherwise it would be silent from
    // the start.
    ASSERT_TRUE(addLayerOfType(3, false, track, -1, false));
    EXPECT_NE(findLayerEntry(3, track)->flags & kLayerFlagSolo, 0);

    // The flag is set directly because switchLayerOff leaves other layers' flags alone while one
    // is soloed.
    findLayerEntry(2, track)->flags |= kLayerFlagOff;
    // Layer 2 exists already, so this adds nothing; the last argument makes it clear the off flag
    // and join the solo.
    ASSERT_TRUE(addLayerOfType(2, false, track, -1, true));
    EXPECT_EQ(findLayerEntry(2, track)->flags & kLayerFlagOff, 0);
    EXPECT_NE(findLayerEntry(2, track)->flags & kLayerFlagSolo, 0);
}

TEST_F(Layers, WhileOneLayerIsSoloedAnotherCannotBeSwitched) {
    ASSERT_TRUE(addLayerOfType(1, false, track, -1, false));
    ASSERT_TRUE(addLayerOfType(2, false, track, -1, false));
    // A note on layer 2 is put in the selection to show that switching off acts on the notes even
    // when the layer's flags stay.
    const uint32_t noteOfB = appendNoteWithBody(track, 0.0f, 0.1f);
    note(track, noteOfB).body->layerTypeSlots[0].type = 2;
    GroupSet groups;
    NoteGroupNode* selection = groups.make({noteOfB});
    groups.link({selection});

    soloLayer(1);
    // Taken after the solo began, so that the two calls below are compared with the state they
    // start from.
    const int32_t flagsOfB = findLayerEntry(2, track)->flags;
    switchLayerOff(2);
    EXPECT_EQ(findLayerEntry(2, track)->flags, flagsOfB);
    EXPECT_EQ(selection->noteCount, 0u);   // its notes still leave the selection
    switchLayerOn(2);
    EXPECT_EQ(findLayerEntry(2, track)->flags, flagsOfB);
    // Silenced by the solo of layer 1, not by an off flag of its own.
    EXPECT_TRUE(isLayerSilenced(2, track));
    EXPECT_FALSE(isLayerSilenced(1, track));
    EXPECT_TRUE(gCurrentSoloActive);

    unsoloLayer(1);
    // With the solo gone the same call works, and layer 1 is left as the one that sounds, which
    // sets gSingleAudibleLayer.
    switchLayerOff(2);
    EXPECT_TRUE(isLayerSilenced(2, track));
    EXPECT_TRUE(gSingleAudibleLayer);
}

TEST_F(Layers, SoloingASwitchedOffLayerSwitchesItOn) {
    ASSERT_TRUE(addLayerOfType(3, false, track, -1, false));
    switchLayerOff(3);
    EXPECT_NE(findLayerEntry(3, track)->flags & kLayerFlagOff, 0);
    // Solo must clear the off flag; with both set, the layer meant to be heard alone would still
    // be off.
    soloLayer(3);
    EXPECT_EQ(findLayerEntry(3, track)->flags & kLayerFlagOff, 0);
    EXPECT_TRUE(isLayerSoloed(3, track));
    EXPECT_TRUE(trackHasSoloLayer(track));
}

TEST_F(Layers, TheMetronomeIgnoresEverySolo) {
    ASSERT_TRUE(addLayerOfType(1, false, track, -1, false));
    soloLayer(1);
    EXPECT_FALSE(isLayerSilenced(kMetronomeLayerId, track));
    // Its own off flag is what silences the metronome, even though layer 1 is still soloed; the
    // look-ups by id and by entry must agree.
    switchLayerOff(kMetronomeLayerId);
    EXPECT_TRUE(isLayerSilenced(kMetronomeLayerId, track));
    EXPECT_TRUE(isLayerEntrySilenced(&gTracks[track].metronomeLayer, track));
    switchLayerOn(kMetronomeLayerId);
    EXPECT_FALSE(isLayerSilenced(kMetronomeLayerId, track));
}

TEST_F(Layers, SelectionExcludesOnlyWhenSomeLayerIsSelected) {
    ASSERT_TRUE(addLayerOfType(1, false, track, -1, false));
    ASSERT_TRUE(addLayerOfType(2, false, track, -1, false));
    // With nothing selected no id is excluded, whether it has a record, has none (9) or is the
    // metronome.
    for (uint16_t id : {uint16_t{1}, uint16_t{2}, uint16_t{9}, kMetronomeLayerId}) {
        EXPECT_FALSE(isLayerExcludedBySelection(id, track)) << id;
    }
    findLayerEntry(1, track)->flags |= kLayerFlagSelected;
    EXPECT_FALSE(isLayerExcludedBySelection(1, track));
    EXPECT_TRUE(isLayerExcludedBySelection(2, track));
    EXPECT_FALSE(isLayerExcludedBySelection(9, track));   // no record
    // The metronome follows the selection like a layer: excluded while only others are selected,
    // included once it carries the flag itself.
    EXPECT_TRUE(isLayerExcludedBySelection(kMetronomeLayerId, track));
    gTracks[track].metronomeLayer.flags |= kLayerFlagSelected;
    EXPECT_FALSE(isLayerExcludedBySelection(kMetronomeLayerId, track));
    // The index refers to the layers array, where layer 1 was added first; the selected metronome
    // lies outside that array.
    EXPECT_EQ(firstSelectedLayerIndex(track), 0);
}

TEST_F(Layers, RemovingKeepsTheOrderOfTheOthers) {
    for (uint16_t type : {uint16_t{1}, uint16_t{2}, uint16_t{3}}) {
        ASSERT_TRUE(addLayerOfType(type, false, track, -1, false));
    }
    EXPECT_TRUE(removeLayerOfType(1, false, track));
    EXPECT_EQ(layerIds(), (std::vector<uint16_t>{2, 3}));
    // The later entries move down by one, so layer 3 goes from index 2 to 1 and an index kept from
    // before a removal is stale.
    EXPECT_EQ(layerIndexById(3, track), 1);
    EXPECT_FALSE(removeLayerOfType(1, false, track));
    EXPECT_TRUE(isLayerMissing(1, track));
    EXPECT_FALSE(isLayerMissing(2, track));
}

TEST_F(Layers, UndoPointsAreSavedOnlyWhenAsked) {
    // Static so that the hooks, lambdas without captures, can reach the counters; they are set to
    // 0 separately because statics keep their values if the test runs again.
    static int saved = 0;
    static int modified = 0;
    saved = 0;
    modified = 0;
    gDocumentStoreHooks.saveUndoPoint = [] { return ++saved > 0; };
    gDocumentViewHooks.markDocumentModified = [](bool, int32_t) { ++modified; };
    ASSERT_TRUE(addLayerOfType(1, false, track, -1, false));
    ASSERT_TRUE(addLayerOfType(2, true, track, -1, false));
    ASSERT_TRUE(removeLayerOfType(1, true, track));
    EXPECT_FALSE(removeLayerOfType(1, true, track));   // absent: no undo point
    // Only the second addition and the first removal asked for a save and changed something, so
    // both counters stand at 2.
    EXPECT_EQ(saved, 2);
    EXPECT_EQ(modified, 2);
}

TEST_F(Layers, DeselectingTheNotesOfALayerKeepsTheOthersInOrder) {
    ASSERT_TRUE(addLayerOfType(1, false, track, -1, false));
    for (int i = 0; i < 10; ++i) {
        const uint32_t n = appendNoteWithBody(track, 0.1f * i, 0.1f * i + 0.1f);
        // Note 7 is alone on layer 1 and sits in the middle of the selected 5, 7, 9, so its
        // removal must close a gap.
        note(track, n).body->layerTypeSlots[0].type = n == 7 ? 1 : 0;
    }
    GroupSet groups;
    NoteGroupNode* selection = groups.make({5, 7, 9});
    groups.link({selection});
    deselectNotesOfLayer(1);
    EXPECT_EQ(indicesOf(selection), (std::vector<uint32_t>{5, 9}));
    deselectNotesOfLayer(0);
    EXPECT_EQ(selection->noteCount, 0u);
    // An emptied group has no time range; its start falls back to -1.
    EXPECT_EQ(selection->startTime, -1.0f);
}

TEST_F(Layers, SelectingTheNotesOfALayer) {
    for (int i = 0; i < 6; ++i) {
        const uint32_t n = appendNoteWithBody(track, 0.1f * i, 0.1f * i + 0.1f);
        // Even notes belong to layer 2, odd ones carry 0xffff.
        note(track, n).body->layerTypeSlots[0].type = n % 2 == 0 ? 2 : kNoLayerType;
    }
    GroupSet groups;
    // Note 1 starts out selected and must be gone after the first call, which replaces the
    // selection because no key is held.
    NoteGroupNode* selection = groups.make({1});
    groups.link({selection});
    selectNotesOfLayer(2, false);
    EXPECT_EQ(indicesOf(selection), (std::vector<uint32_t>{0, 2, 4}));
    // The note's own flag has to agree with the group's index list.
    EXPECT_NE(note(track, 4).flags & kNoteFlagSelected, 0);
    // With Control held the selection grows; 0xffff notes belong to layer 0.
    freshUiHost().keysDown.push_back(0x11);
    selectNotesOfLayer(0, false);
    EXPECT_EQ(indicesOf(selection), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
}

TEST_F(Layers, ReleasingATrackClearsLayersRegionsScaleMapAndMarkers) {
    ASSERT_TRUE(addLayerOfType(1, false, track, -1, false));
    TrackRecord& record = gTracks[track];
    record.scaleMapCount = 1;
    // The test never frees this or the two arrays below: clearing the track takes over what the
    // record points to and leaves null pointers behind.
    record.scaleMap[0].layerIds = static_cast<uint16_t*>(std::malloc(4 * sizeof(uint16_t)));
    record.scaleMap[0].layerCount = 4;
    record.markers = static_cast<Marker*>(std::malloc(64));
    record.markerCount = 2;
    record.effectRegions = static_cast<EffectInstance*>(std::calloc(1, sizeof(EffectInstance)));
    record.effectRegionCount = 1;
    record.effectRegionFlags = 3;
    clearTrackLayersAndMarkers(record);
    EXPECT_EQ(record.layerCount, 0);
    EXPECT_EQ(record.scaleMapCount, 0);
    EXPECT_EQ(record.scaleMap[0].layerIds, nullptr);
    EXPECT_EQ(record.markers, nullptr);
    EXPECT_EQ(record.markerCount, 0);
    EXPECT_EQ(record.effectRegions, nullptr);
    EXPECT_EQ(record.effectRegionFlags, 0);
    EXPECT_EQ(record.metronomeLayer.id, kMetronomeLayerId);   // left as it is
}

}  // namespace
