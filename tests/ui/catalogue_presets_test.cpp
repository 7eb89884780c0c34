// Presets and combos: the default presets, rows dropped into and onto the
// catalogue panels, drops refused, renaming, and deleting a combo from
// every loaded document.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "catalogue_panel_fixture.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "test_support.h"

namespace {

// Exercises changes to the catalogue by two routes: a row drag whose target is written straight
// into gPanelDrag, and direct calls that rename, delete or refresh entries. Both end in
// gCatalogue, which the checks read by index, key or name. The fixture registers the effects after
// it builds the panels, so a test must call rebuild() before its first drag, or rowOf has no row
// to find. Tests that use fixed indexes call createDefaultPresets() first, which puts the presets
// straight after the registered effects. The deletion and refresh tests also follow a combo into
// the notes that carry it.
class CataloguePresets : public CatalogueTest {
protected:
    // Drags the row of key (its panel) to the target panel, onto (1), before (2) or after (3) a row.
    static void drop(EffectKey key, int32_t targetType, uint64_t targetRow, int32_t position,
                     uint64_t targetSub = kNoRowKey) {
        PanelRow* row = rowOf(key);
        // A failed ASSERT leaves only this helper, not the test that called it, so the checks
        // after a drop still run.
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(beginPanelDrag(kPanelDragRow, 10, 10, 0.0f, static_cast<int32_t>(row->ownerPanelId), row->key,
                                   kNoRowKey, nullptr, PanelStripTarget{}));
        // No pointer movement is sent after the drag begins at 10, 10, so the drag is marked as
        // moved and its target filled in by hand.
        gPanelDrag->moved = 1;
        gPanelDrag->target.panelId = static_cast<uint32_t>(firstPanelOfType(targetType)->id);
        gPanelDrag->target.rowKey = targetRow;
        gPanelDrag->target.subKey = targetSub;
        gPanelDrag->target.dropPosition = position;
        // The drop reads its row and target from the drag state, so it has to come before
        // endPanelDrag(). The rebuild comes last so that a later rowOf finds the rows of entries
        // the drop has added.
        dropCatalogueItem();
        endPanelDrag();
        rebuild();
    }
    static int32_t combos() {
        int32_t n = 0;
        for (int32_t i = 0; i < gCatalogueCount; ++i) {
            n += gCatalogue[i].key.type == kEffectTypeCombo;
        }
        return n;
    }
    static const CatalogueEntry* comboNamed(const std::u16string& name) {
        for (int32_t i = 0; i < gCatalogueCount; ++i) {
            if (gCatalogue[i].key.type == kEffectTypeCombo && name == gCatalogue[i].name) {
                return &gCatalogue[i];
            }
        }
        return nullptr;
    }
};

TEST_F(CataloguePresets, TheDefaultPresetsTakeIdsOneToSevenWithTheirSlotsAndValues) {
    ASSERT_TRUE(createDefaultPresets());
    const char16_t* names[] = {u"Fade In Preset", u"Fade Out Preset", u"Harmony Plus Combo", u"Reverb Vibrato Combo",
                               u"Reverb Dry/Wet Combo", u"Delay Stereo Swap Combo", u"Sliding Reverb"};
    for (int32_t i = 0; i < 7; ++i) {
        // The presets are expected in creation order at indexes 34 to 40, so registering one more
        // or one fewer effect before them shifts every fixed index used in these tests.
        const CatalogueEntry& c = gCatalogue[34 + i];
        EXPECT_EQ(std::u16string(c.name), names[i]);
        EXPECT_EQ(c.key.id, i + 1);
        EXPECT_EQ(c.panel, 10u);
        for (int32_t m = 0; m < c.memberCount; ++m) {
            // A member's slot, held in soundIdHigh, is its position in the combo, counted from 0.
            EXPECT_EQ(c.members[m].key.soundIdHigh, m);
        }
    }
    const CatalogueEntry& fadeOut = gCatalogue[35];
    const ParamDescriptor& fade = fadeOut.members[0].descriptors[0];
    // Level positions run linearly with 0.5 as 0 dB and 0.01 for each dB. The fade therefore
    // stands at 0 dB, and its single envelope point at time 1 holds -50 dB, which is where
    // position 0 lies.
    EXPECT_EQ(fade.position, 0.5f);
    EXPECT_EQ(fade.envelopeTimeSpan, 1.0f);
    ASSERT_NE(fade.envelope, nullptr);
    ASSERT_EQ(fade.envelope->pointCount, 1u);
    EXPECT_EQ(fade.envelope->points[0].time, 1.0f);
    EXPECT_EQ(fade.envelope->points[0].value, -50.0f);
    const CatalogueEntry& swap = gCatalogue[39];
    EXPECT_NEAR(swap.members[1].descriptors[0].position, 0.25f, 1e-5f);
    EXPECT_NEAR(swap.members[2].descriptors[0].position, 0.75f, 1e-5f);
    const CatalogueEntry& sliding = gCatalogue[40];
    EXPECT_EQ(std::u16string(sliding.members[1].name), u"Slide Up");
    EXPECT_NEAR(sliding.members[1].descriptors[0].position, 0.25f, 1e-5f);   // -4 st/s
    EXPECT_NEAR(gCatalogue[36].members[0].descriptors[1].position, 0.55f, 1e-5f);
}

TEST_F(CataloguePresets, LevelDroppedIntoPresetsMakesALevelPresetWithItsDefault) {
    rebuild();
    // With no row key and position 0 the target is the panel itself, which asks for a new preset
    // and not for a change to an existing row.
    drop(kLevelKey, kPanelPresets, kNoRowKey, 0);
    const CatalogueEntry* preset = comboNamed(u"Level Preset");
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(preset->panel, 10u);
    ASSERT_EQ(preset->memberCount, 1);
    EXPECT_EQ(preset->members[0].key.type, kEffectTypeLevel);
    // Nothing is selected here, so the preset takes Level's default: 0.5 + 1 / 100 = 0.51.
    EXPECT_NEAR(preset->members[0].descriptors[0].position, 0.51f, 1e-5f);   // 1 dB
    EXPECT_EQ(preset->flags & kCatalogueFlagCollapsed, 0);
    // Its row lists the member.
    PanelRow* row = rowOf(preset->key);
    ASSERT_NE(row, nullptr);
    // The preset is created expanded, and its one member shows up as one sub-row.
    EXPECT_EQ(row->subRowCount, 1u);
}

TEST_F(CataloguePresets, ReverbOntoDelayMakesADelayReverbComboInThatOrder) {
    rebuild();
    // A copy of Reverb dropped onto the row Delay (both in the Time panel, so a copy drop).
    PanelRow* delay = rowOf(kDelayKey);
    ASSERT_NE(delay, nullptr);
    drop(kReverbKey, kPanelPresets, kNoRowKey, 0);   // first a preset, so Presets has a row
    const uint64_t delayRow = delay->key;
    PanelRow* reverb = rowOf(kReverbKey);
    // The drag is written out because its target panel comes from Delay's own row, while drop()
    // looks a panel up by type. No rebuild follows, as the checks below read the catalogue and not
    // the rows.
    ASSERT_TRUE(beginPanelDrag(kPanelDragRow, 10, 10, 0.0f, static_cast<int32_t>(reverb->ownerPanelId), reverb->key,
                               kNoRowKey, nullptr, PanelStripTarget{}));
    gPanelDrag->moved = 1;
    gPanelDrag->target.panelId = rowOf(kDelayKey)->ownerPanelId;
    gPanelDrag->target.rowKey = delayRow;
    gPanelDrag->target.subKey = kNoRowKey;
    gPanelDrag->target.dropPosition = 1;
    dropCatalogueItem();
    endPanelDrag();
    // The row dropped onto comes first and the dragged one second, in the name as well as in the
    // member order.
    const CatalogueEntry* combo = comboNamed(u"Delay, Reverb Combo");
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->memberCount, 2);
    EXPECT_EQ(combo->members[0].key.type, kEffectTypeDelay);
    EXPECT_EQ(combo->members[1].key.type, kEffectTypeReverb);
    // The combo is filed in panel 4, with the row it was dropped onto, and not in panel 10 where
    // presets go.
    EXPECT_EQ(combo->panel, 4u);
}

TEST_F(CataloguePresets, RefusedDropsChangeNothing) {
    ASSERT_TRUE(createDefaultPresets());
    rebuild();
    const int32_t before = combos();
    drop(kLevelKey, kPanelLoops, kNoRowKey, 0);
    drop(kLevelKey, kPanelSound, kNoRowKey, 0);
    // A combo onto itself, and onto its own member row.
    const CatalogueEntry& first = gCatalogue[34];
    // The key is copied and looked up again at the end, so the last check does not depend on the
    // entry keeping its place in the array.
    const EffectKey comboKey = first.key;
    const uint64_t memberRow = catalogueRowKey(first.members[0].key);
    drop(comboKey, kPanelPresets, catalogueRowKey(comboKey), 1);
    drop(comboKey, kPanelPresets, catalogueRowKey(comboKey), 2, memberRow);
    EXPECT_EQ(combos(), before);
    // The number of combos alone would miss a combo that had been added to itself as a member, so
    // the member count is checked too.
    EXPECT_EQ(findCatalogueEntry(comboKey)->memberCount, 1);
}

TEST_F(CataloguePresets, ANameOf128UnitsIsAskedForAgain) {
    ASSERT_TRUE(createDefaultPresets());
    HeadlessUiHost& host = freshUiHost();
    // Prompts are answered in the order queued. The 128 units are one over the limit, so the first
    // answer brings up the message box and the second is accepted, which is why exactly one box is
    // expected.
    host.queuePrompt(std::u16string(128, u'a'));
    host.queuePrompt(std::u16string(u"Soft Fade"));
    ASSERT_TRUE(renameCatalogueEntry(gCatalogue[34].key));
    EXPECT_EQ(std::u16string(gCatalogue[34].name), u"Soft Fade");
    const auto boxes = host.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Please enter a name between 1 and 127 characters long");
    // A prompt answered with no text makes the rename return false and leaves the member's name as
    // it was.
    host.queuePrompt(std::nullopt);
    EXPECT_FALSE(renameComboMember(gCatalogue[34].key, 0));
    EXPECT_EQ(std::u16string(gCatalogue[34].members[0].name), u"Level Fade In");
}

TEST_F(CataloguePresets, DeletingAComboRemovesItFromTheDocumentAndItsIdIsNotReused) {
    ASSERT_TRUE(createDefaultPresets());
    const uint32_t n = tone(1.0f, 2.0f);
    addOwn(n, kEffectTypeCombo, 100.0f, kUnsetParameterValue, 7);
    // A second effect on the same note shows that the deletion takes out the combo alone.
    addOwn(n, kEffectTypeLevel, 3.0f);
    // Building the note may already have marked the document modified. Clearing the flag here
    // means that the one found below was set by the deletion.
    gZelList[row].flags &= static_cast<uint16_t>(~kZelFlagModified);
    ASSERT_TRUE(deleteCatalogueEntry(EffectKey{kEffectTypeCombo, 0, 7}));
    EXPECT_EQ(findCatalogueEntry(EffectKey{kEffectTypeCombo, 0, 7}), nullptr);
    EXPECT_EQ(bodyOf(n).effectCount, 1);
    EXPECT_EQ(bodyOf(n).effects[0].key.type, kEffectTypeLevel);
    EXPECT_NE(gZelList[row].flags & kZelFlagModified, 0);
    // Presets 1 to 6 are still in the catalogue, so with the counter back at 0 the lowest number
    // held by no entry is 7. An allocator that looked only at the live entries would hand it out
    // again.
    gLastComboId = 0;
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_NE(nextComboId(), 7);
    }
    // Deleting a member: the combo stays without it.
    ASSERT_TRUE(deleteComboMember(gCatalogue[34].key, 0));
    // Index 34 is still the first preset, because the entry deleted above was the last of the
    // seven, at index 40.
    EXPECT_EQ(gCatalogue[34].memberCount, 0);
}

TEST_F(CataloguePresets, AChangedComboRebuildsTheSoundOfEveryNoteUsingItInAnyDocument) {
    ASSERT_TRUE(createDefaultPresets());
    const CatalogueEntry* combo = comboNamed(u"Reverb Vibrato Combo");
    ASSERT_NE(combo, nullptr);
    const EffectKey key = combo->key;
    const uint32_t withCombo = tone(1.0f, 2.0f);
    addOwn(withCombo, kEffectTypeCombo, 100.0f, kUnsetParameterValue, key.id);
    const uint32_t plain = tone(1.0f, 2.0f, 330.0f);
    // Both sound: their voices are built and cached.
    setPlaybackFormat(44100, 2, 16);
    {
        // The lock covers the note order and the voice collection, and is released at the end of
        // this block, before the combo is refreshed.
        std::lock_guard<ProgramMutex> lock(*gRenderMutex);
        int32_t count = 0;
        int32_t* order = noteOrderByStart(track, false, true, &count);
        std::vector<VoiceEntry> list(kMaxVoiceEntries);
        int32_t listed = 0;
        // The window runs from 1 s for 882 frames, which is 20 ms at 44100 Hz. Both notes start at
        // 1 s, so both get voices.
        collectVoices(track, order, count, 44100, 44100 + 882, nullptr, list.data(), &listed, 1000);
        // The order array belongs to the caller and was allocated with new[].
        delete[] order;
    }
    ASSERT_NE(bodyOf(withCombo).voices, nullptr);
    ASSERT_NE(bodyOf(plain).voices, nullptr);
    // The edited flag may be left over from building the notes. It is cleared on both, so that
    // afterwards it tells which note the refresh touched.
    bodyOf(withCombo).flags &= static_cast<uint16_t>(~kBodyFlagEdited);
    bodyOf(plain).flags &= static_cast<uint16_t>(~kBodyFlagEdited);
    // Another document is shown when the combo changes.
    const int32_t shown = TLAddTrack(gTrackCount, 1, false, true, false, false, false);
    ASSERT_GE(shown, 0);
    const int32_t previous = gCurrentTrack;
    // The notes are in the fixture's track, so a refresh that walked only the current track would
    // miss them.
    gCurrentTrack = shown;
    EXPECT_TRUE(refreshComboEffect(key));
    // The current track is put back before the checks, so the teardown finds it as it was.
    gCurrentTrack = previous;
    EXPECT_NE(bodyOf(withCombo).flags & kBodyFlagEdited, 0);
    EXPECT_EQ(bodyOf(plain).flags & kBodyFlagEdited, 0);
    clearVoiceCache();
}

}  // namespace
