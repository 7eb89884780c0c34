// Applying, removing, dragging and auditioning catalogue effects from the
// sliders, and what the sliders show of the selection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "audio/midi_input.h"
#include "catalogue_panel_fixture.h"
#include "render/render.h"
#include "document/audio_groups.h"
#include "document/layers.h"
#include "document/undo.h"
#include "editing/editing_hooks.h"

namespace {

// The tests share one pattern: make notes with tone, give them effects with addOwn, select them,
// call rebuild so that the sliders take up the new state, then act on a slider and read the notes
// or the slider back. Level's track spans 100 dB with neutral in the middle, so a value shows at
// 0.5 + dB / 100. A NaN from valueOn means that the note does not have the effect. Much of the
// state is global, which is why several tests save it and put it back.
class CatalogueActions : public CatalogueTest {};

TEST_F(CatalogueActions, TheLevelPanelListsItsEntriesAtNeutral) {
    rebuild();
    SidePanel* level = firstPanelOfType(kPanelLevel);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->rowCount, 9u);   // Level, Panning, Pass, Low, High, Filter Notes, Gate, Compression, Phase
    PanelControl* slider = sliderOf(kLevelKey);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(sliderValue(slider), 0.5f);
    EXPECT_EQ(std::u16string(slider->helpKey), u"PANEL_LEVEL_LEVEL");
    EXPECT_NE(slider->flags & kControlRowHoverOnly, 0);   // shown only under the pointer
    // Delay has two sliders, the second named by its descriptor (empty).
    EXPECT_NE(sliderOf(kDelayKey, 1), nullptr);
    // The row ends after its second slider, so asking for a third gives null.
    EXPECT_EQ(sliderOf(kDelayKey, 2), nullptr);
}

TEST_F(CatalogueActions, SixAndTwelveDecibelsShowAsNineInTheLayersColour) {
    const uint32_t a = tone(1.0f, 2.0f);
    const uint32_t b = tone(3.0f, 4.0f);
    addOwn(a, kEffectTypeLevel, 6.0f);
    addOwn(b, kEffectTypeLevel, 12.0f);
    select(a);
    ASSERT_TRUE(selectNote(b, nullptr, nullptr, false, false, false, false, true));
    rebuild();   // rows first
    rebuild();   // then the selection's values
    const CatalogueEntry& level = *findCatalogueEntry(kLevelKey);
    // The slider shows the mean of the selected notes: (6 + 12) / 2 = 9 dB, and 0.5 + 9 / 100 =
    // 0.59.
    EXPECT_NEAR(level.descriptors[0].position, 0.59f, 1e-5f);
    // Only the lower 24 bits of the layer's colour are compared, so whatever its top byte holds
    // plays no part.
    EXPECT_EQ(level.descriptors[0].colour, static_cast<uint32_t>(layerColour(0)) & 0xFFFFFF);
    PanelControl* slider = sliderOf(kLevelKey);
    EXPECT_NEAR(sliderValue(slider), 0.59f, 1e-5f);
    EXPECT_EQ(std::u16string(static_cast<PanelSliderPayload*>(slider->payload)->valueText), u"+9 dB");
    EXPECT_EQ(slider->flags & kControlRowHoverOnly, 0);   // used: always shown
    // Reverb is not used: neutral, colourless.
    EXPECT_EQ(findCatalogueEntry(kReverbKey)->descriptors[0].colour, 0u);
}

TEST_F(CatalogueActions, OnlyTheFirst1024SelectedNotesAreReflected) {
    for (uint32_t i = 0; i < 1500; ++i) {
        const uint32_t n = tone(0.01f * i, 0.01f * i + 0.005f, 440.0f, 1);
        // The notes past the limit get a very different level so that counting them would show.
        // With all 1,500 the mean would be (1024 * 10 - 476 * 40) / 1500, about -5.9 dB or
        // position 0.44, instead of the 0.6 of the first 1,024.
        addOwn(n, kEffectTypeLevel, i < 1024 ? 10.0f : -40.0f);
        ASSERT_TRUE(selectNote(n, nullptr, nullptr, false, i == 0, false, false, true));
    }
    ASSERT_EQ(gCurrentSelection->noteCount, 1500u);
    rebuild();
    rebuild();
    EXPECT_NEAR(findCatalogueEntry(kLevelKey)->descriptors[0].position, 0.6f, 1e-5f);
}

TEST_F(CatalogueActions, ANoteOfAMissingLayerCountsAsLayerZeroAndKeepsItsId) {
    const uint32_t n = tone(1.0f, 2.0f);
    addOwn(n, kEffectTypeLevel, 20.0f);
    bodyOf(n).layerTypeSlots[0].type = 77;   // no such layer in the document
    select(n);
    rebuild();
    rebuild();
    // The fallback to layer 0 is for display only: the rebuild must leave the unknown id in the
    // note, while its 20 dB still count and put the slider at 0.7.
    EXPECT_EQ(bodyOf(n).layerTypeSlots[0].type, 77);
    EXPECT_NEAR(findCatalogueEntry(kLevelKey)->descriptors[0].position, 0.7f, 1e-5f);
}

TEST_F(CatalogueActions, DoubleClickAppliesOneDecibelAtNeutralAndRemovesAwayFromIt) {
    const uint32_t n = tone(1.0f, 2.0f);
    select(n);
    rebuild();
    PanelControl* slider = sliderOf(kLevelKey);
    // At neutral there is nothing to remove, so the double click adds a first step of 1 dB, which
    // moves the slider from 0.5 to 0.51.
    ASSERT_TRUE(event(slider, true, false, 0));
    EXPECT_FLOAT_EQ(valueOn(n, kLevelKey), 1.0f);
    EXPECT_TRUE(canUndo());
    EXPECT_EQ(gSelectionPlays, 1);   // stopped with a selection: the selection plays
    rebuild();
    // The slider is looked up again after the rebuild rather than used through the earlier
    // pointer.
    slider = sliderOf(kLevelKey);
    EXPECT_NEAR(sliderValue(slider), 0.51f, 1e-5f);
    gCatalogueRowPressed = 0;
    // The same double click now finds the slider at 0.51, away from neutral, so it takes the
    // effect off the note altogether instead of setting it to 0 dB.
    ASSERT_TRUE(event(slider, true, false, 0));
    EXPECT_TRUE(std::isnan(valueOn(n, kLevelKey)));
}

TEST_F(CatalogueActions, AReverbAuditionAppliesEndsAndIsKeptOnRelease) {
    const uint32_t n = tone(1.0f, 2.0f);
    select(n);
    rebuild();
    // An audition needs sound that is playing and not looping, so both are set before the pointer
    // reaches the slider.
    gOutputPlaying = true;
    gPlaybackLooping = false;
    PanelControl* slider = sliderOf(kReverbKey);
    {
        // The panel lock is held for the hover only. The block releases it before the test goes on
        // to end the preview or send an event.
        PanelLock lock;
        slider->flags |= kControlHovered;
        hoverCatalogueSlider(xAt(0.5f), 110, slider);
    }
    EXPECT_TRUE(isEffectPreviewActive(kReverbKey));
    // Reverb's first value runs from 0 to 0.28 along the track, so the middle gives 0.14, and the
    // later hover at a quarter gives 0.07.
    EXPECT_NEAR(valueOn(n, kReverbKey), 0.14f, 1e-3f);
    // The pointer leaves the slider: the audition goes.
    slider->flags &= static_cast<uint16_t>(~kControlHovered);
    endEffectPreview();
    EXPECT_FALSE(isEffectPreviewActive(EffectKey{kEffectTypeNone, 0, 0}));
    EXPECT_TRUE(std::isnan(valueOn(n, kReverbKey)));
    // Heard again and released on: kept, with an undo point before it.
    rebuild();
    slider = sliderOf(kReverbKey);
    // Level is made the current effect first, so that the check after the release can show the
    // switch to Reverb.
    gCurrentEffect = CurrentEffectRef{kLevelKey, kNoCurrentEffect.member, 0.0f, 0};
    {
        PanelLock lock;
        slider->flags |= kControlHovered;
        hoverCatalogueSlider(xAt(0.25f), 110, slider);
    }
    ASSERT_TRUE(event(slider, false, true, 1));
    EXPECT_FALSE(isEffectPreviewActive(EffectKey{kEffectTypeNone, 0, 0}));
    EXPECT_NEAR(valueOn(n, kReverbKey), 0.07f, 1e-3f);
    EXPECT_TRUE(sameEffectKey(gCurrentEffect.effect, kReverbKey));   // an effect was current: Reverb is now
    ASSERT_TRUE(canUndo());
    undoLastEdit(true);
    // Undo takes the note back to having no Reverb at all, not to the auditioned 0.07, so the
    // audition itself must not become the state that undo returns to.
    EXPECT_TRUE(std::isnan(valueOn(n, kReverbKey)));
}

TEST_F(CatalogueActions, AnAuditionGivesBackWhatTheNotesHeld) {
    const uint32_t had = tone(1.0f, 2.0f);
    const uint32_t fresh = tone(3.0f, 4.0f);
    // One note already has Reverb and the other has none, as the end of an audition must treat
    // them differently: the first gets its old values back and the second loses the effect.
    addOwn(had, kEffectTypeReverb, 0.1f, 2.0f);
    select(had);
    ASSERT_TRUE(selectNote(fresh, nullptr, nullptr, false, false, false, false, true));
    rebuild();
    gOutputPlaying = true;
    PanelControl* slider = sliderOf(kReverbKey);
    {
        PanelLock lock;
        slider->flags |= kControlHovered;
        hoverCatalogueSlider(xAt(1.0f), 110, slider);
    }
    EXPECT_NEAR(valueOn(had, kReverbKey), 0.28f, 1e-3f);
    EXPECT_NEAR(valueOn(fresh, kReverbKey), 0.28f, 1e-3f);
    slider->flags &= static_cast<uint16_t>(~kControlHovered);
    endEffectPreview();
    EXPECT_NEAR(valueOn(had, kReverbKey), 0.1f, 1e-6f);
    // The second value is checked too, because the whole effect has to come back and not just the
    // value the slider sets.
    EXPECT_NEAR(valueOn(had, kReverbKey, 1), 2.0f, 1e-6f);
    EXPECT_TRUE(std::isnan(valueOn(fresh, kReverbKey)));
}

TEST_F(CatalogueActions, NoAuditionWhileStoppedLoopingOrSwitchedOff) {
    const uint32_t n = tone(1.0f, 2.0f);
    select(n);
    rebuild();
    struct Case {
        bool playing;
        bool looping;
        uint8_t on;
    };
    // Each case breaks one condition and keeps the other two: stopped, then looping, then switched
    // off in the settings. A failure therefore points to a single condition.
    for (const Case c : {Case{false, false, 1}, Case{true, true, 1}, Case{true, false, 0}}) {
        gOutputPlaying = c.playing;
        gPlaybackLooping = c.looping;
        gStatusValues.auditionEffects = c.on;
        PanelControl* slider = sliderOf(kReverbKey);
        hoverCatalogueSlider(xAt(0.5f), 110, slider);
        EXPECT_FALSE(isEffectPreviewActive(EffectKey{kEffectTypeNone, 0, 0}));
        EXPECT_TRUE(std::isnan(valueOn(n, kReverbKey)));
    }
}

TEST_F(CatalogueActions, ADragStepsLevelByTheDifferenceMoved) {
    const uint32_t n = tone(1.0f, 2.0f);
    select(n);
    rebuild();
    PanelControl* slider = sliderOf(kLevelKey);
    // The drag starts at the middle of the track, which is Level's neutral position, and the
    // changes below are measured from there.
    ASSERT_TRUE(beginPanelDrag(kPanelDragSlider, xAt(0.5f), 110, 0.0f, static_cast<int32_t>(slider->ownerRow->ownerPanelId),
                               slider->ownerRow->key, kNoRowKey, slider, PanelStripTarget{}));
    // The test clock moves on before each move, so no two steps of the drag happen at the same
    // time.
    gCatalogueTestNow += 200;
    // 0.1 of the track to the right: +10 dB.
    dragCatalogueSlider(xAt(0.6f), 110, false);
    EXPECT_NEAR(valueOn(n, kLevelKey), 10.0f, 0.6f);
    gCatalogueTestNow += 200;
    dragCatalogueSlider(xAt(0.7f), 110, false);
    // Each move adds its own difference: 0.5 to 0.6 gives 10 dB and 0.6 to 0.7 another 10, 20 in
    // all. The tolerance is wider here as two steps can each be slightly off.
    EXPECT_NEAR(valueOn(n, kLevelKey), 20.0f, 1.1f);
    commitCatalogueSliderDrag(false);
    EXPECT_TRUE(canUndo());
}

TEST_F(CatalogueActions, AboveTheLimitOnlyTheSliderMovesUntilThePointerRests) {
    // 2,100 notes are enough to pass the limit above which a drag no longer changes the notes on
    // every move.
    for (uint32_t i = 0; i < 2100; ++i) {
        const uint32_t n = tone(0.004f * i, 0.004f * i + 0.003f, 440.0f, 1);
        ASSERT_TRUE(selectNote(n, nullptr, nullptr, false, i == 0, false, false, true));
    }
    rebuild();
    PanelControl* slider = sliderOf(kLevelKey);
    ASSERT_TRUE(beginPanelDrag(kPanelDragSlider, xAt(0.5f), 110, 0.0f, static_cast<int32_t>(slider->ownerRow->ownerPanelId),
                               slider->ownerRow->key, kNoRowKey, slider, PanelStripTarget{}));
    gCatalogueTestNow += 200;
    dragCatalogueSlider(xAt(0.6f), 110, false);   // the first move takes the undo point of the 2,100 notes
    gCatalogueTestNow += 200;
    dragCatalogueSlider(xAt(0.65f), 110, false);
    // While the pointer is still moving the notes stay without Level, though the slider already
    // stands to the right of neutral.
    EXPECT_TRUE(std::isnan(valueOn(0, kLevelKey)));
    EXPECT_GT(sliderValue(findRowControl(rowOf(kLevelKey), kIdCatalogueSlider)), 0.5f);
    gCatalogueTestNow += 200;
    // Repeating the same position is what counts as resting, and it applies the value that the
    // earlier move held back.
    dragCatalogueSlider(xAt(0.65f), 110, false);   // the pointer rests
    EXPECT_FALSE(std::isnan(valueOn(0, kLevelKey)));
    // The last note is checked as well as the first. It lies far beyond the 1,024 notes that the
    // sliders reflect, and that limit must not cut short what a drag changes.
    EXPECT_FALSE(std::isnan(valueOn(2099, kLevelKey)));
}

TEST_F(CatalogueActions, ADragWithoutADocumentAsksForALayer) {
    // The string is static so that the lambda can write to it without a capture.
    static std::u16string action;
    gEditingHooks.showSelectLayerFirst = [](const char16_t* text) { action = text; };
    rebuild();
    PanelControl* slider = sliderOf(kLevelKey);
    ASSERT_NE(slider, nullptr);
    ASSERT_TRUE(beginPanelDrag(kPanelDragSlider, xAt(0.5f), 110, 0.0f, static_cast<int32_t>(slider->ownerRow->ownerPanelId),
                               slider->ownerRow->key, kNoRowKey, slider, PanelStripTarget{}));
    // The track goes away only after the drag has begun, so it is the move that has to notice it
    // and ask for a layer. The fixture's track is put back at the end.
    gCurrentTrack = -1;
    gCatalogueTestNow += 200;
    dragCatalogueSlider(xAt(0.6f), 110, false);
    EXPECT_EQ(action, u"applying edits");
    gCurrentTrack = track;
}

TEST_F(CatalogueActions, SoundPalettesShowByTheirZelsName) {
    // The copied size includes the closing zero of the literal, so the name ends properly in its
    // buffer. The # signs around it must not show in the row's text.
    std::memcpy(gZelList[row].name, u"#Virtual Instruments#", sizeof(u"#Virtual Instruments#"));
    const EffectKey end{kCatalogueAnchorEnd, 0, 0};
    for (int32_t s = 0; s < 3; ++s) {
        // All three sounds have the same name, and the last part of the key, 500 to 502, keeps
        // them apart as separate entries.
        CatalogueEntry* sound = addCatalogueEntry(u"Piano", 0, 0, EffectKey{kEffectTypeSound, 0, 500 + s}, 0, 1,
                                                  kPanelSound, end, 0);
        ASSERT_NE(sound, nullptr);
        sound->paletteId = static_cast<uint32_t>(s < 2 ? gZelList[row].id : 987654);   // the last one's Zel is gone
    }
    rebuild();
    SidePanel* panel = firstPanelOfType(kPanelSound);
    // The two sounds with a living Zel share one group row as its sub rows. The third gets neither
    // a group nor a row of its own, so the count stays at 1.
    ASSERT_EQ(panel->rowCount, 1u);
    PanelRow& palette = panel->rows[0];
    EXPECT_EQ(palette.kind, kRowCatalogueGroup);
    EXPECT_EQ(palette.subRowCount, 2u);
    EXPECT_EQ(std::u16string(rowFirstText(&palette, nullptr)), u"Virtual Instruments");
    EXPECT_EQ(palette.subRows[0].parent, &palette);
    EXPECT_EQ(std::u16string(palette.controls[1].helpKey), u"PANEL_SOUNDS_PALETTE");
}

}  // namespace

namespace {

// The catalogue panels' titles name what a click on their effects works on.
TEST_F(CatalogueActions, TheTitleNamesWhatTheEffectsApplyTo) {
    // Has the title worked out afresh, then returns a copy of the label's text, so titles from
    // different states can be compared.
    const auto title = [] {
        SidePanel* level = firstPanelOfType(kPanelLevel);
        panelTitleText(level);
        const auto* label =
            static_cast<const PanelTextPayload*>(findRowControl(&level->titleRow, kIdTitleLabel)->payload);
        return std::u16string(label->text);
    };
    // The panel's own name is cut from the live title, so the checks hold whatever it is and test
    // only the part after the dash.
    const std::u16string shortName = title().substr(0, title().find(u" - "));
    EXPECT_EQ(title(), shortName + u" - Master");
    const uint32_t a = tone(1.0f, 2.0f);
    const uint32_t b = tone(3.0f, 4.0f);
    select(a);
    EXPECT_EQ(title(), shortName + u" - Selected Note");
    ASSERT_TRUE(selectNote(b, nullptr, nullptr, false, false, false, false, true));
    EXPECT_EQ(title(), shortName + u" - Selected Notes");
    // Learning input assignments: the input to learn from comes first.
    gLearnMode = 1;
    EXPECT_EQ(title(), shortName + u" - Select Input");
    gLearnMode = 2;
    gLearnedController = 7;
    // Both notes are still selected here, yet the title ends in Master: with a controller learned
    // the selection no longer decides the target.
    EXPECT_EQ(title(), shortName + u" - " + kControllerNames[7] + u" - Master");
    gLearnedKey = 60;
    // The controller is still set, so this also shows that a learned key comes before it.
    // Searching backwards from position 0 finds the text only at the very start, which makes this
    // a test of the prefix.
    EXPECT_EQ(title().rfind(shortName + u" - Key ", 0), 0u);
    // Mode 0 and the value 255 mean that nothing is being learned. They are put back because later
    // tests would see these globals.
    gLearnMode = 0;
    gLearnedController = 255;
    gLearnedKey = 255;
}

}  // namespace

namespace {

// With no notes selected the sliders show the audio groups in view, not those
// scrolled away.
TEST_F(CatalogueActions, WithoutSelectedNotesTheGroupsInViewAreShown) {
    const uint32_t a = tone(1.0f, 2.0f);
    select(a);
    AudioGroup* group = groupNotes(gCurrentSelection, 0, -1);
    ASSERT_NE(group, nullptr);
    const float values[3] = {6.0f, kUnsetParameterValue, kUnsetParameterValue};
    // The effect goes on the group and not on its notes, so the slider can only get the 6 dB
    // through the group. A negative result would mean that no instance was made.
    ASSERT_GE(createEffectInstance(kLevelKey, &group->effects, nullptr, &group->effectCount, &group->effectCapacity,
                                   values, -1.0f, -1.0f, -1.0f, true),
              0);
    // The group and then the notes are deselected, as anything still selected would decide what
    // the sliders show and hide the effect of the view.
    group->flags = static_cast<uint16_t>(group->flags & ~kAudioGroupFlagSelected);
    clearSelection(false, false, false);
    ASSERT_EQ(gCurrentSelection != nullptr ? gCurrentSelection->noteCount : 0u, 0u);
    const RenderRect pitchAxis = gPitchAxisRect;
    const FrameLayout layout = gFrameLayout;
    const float scroll = gScrollX;
    // This leaves 1,000 pixels between the pitch axis, ending at 100, and the vertical track,
    // starting at 1100. A scroll of 3200 is more than three times that, which takes the group out
    // of view.
    gPitchAxisRect.right = 100;
    gFrameLayout.verticalTrack.left = 1100;
    gTimeZoom = 1.0f;
    struct Case {
        const char* name;
        float scroll;
        bool shown;
    };
    for (const Case c : {Case{"in view", 0.0f, true}, Case{"scrolled away", 3200.0f, false}}) {
        SCOPED_TRACE(c.name);
        gScrollX = c.scroll;
        rebuild();
        rebuild();
        const float value = sliderValue(sliderOf(kLevelKey));
        // Scrolled away, Level must read exactly its neutral 0.5. In view, the group's 6 dB move
        // it off that value.
        EXPECT_EQ(value != 0.5f, c.shown) << value;
    }
    gPitchAxisRect = pitchAxis;
    gFrameLayout = layout;
    gScrollX = scroll;
}

}  // namespace

namespace {

// While a controller is learned, the sliders bound to it are coloured and the
// row's first slider names the controllers bound to the row.
// A connected MIDI input, selected and learned from.
InputDevice& learnFromNewInput() {
    resetMidiInput();
    // Takes the next slot of the global device table, so the returned reference points into that
    // table and the caller does not own the device.
    InputDevice& device = gInputDevices[gInputDeviceCount++];
    std::memset(static_cast<void*>(&device), 0, sizeof(device));
    device.kind = static_cast<uint8_t>(kInputKindMidi);
    device.id = newInputDeviceId();
    device.flags = kInputDeviceConnected | kInputDeviceActive;
    setMidiDefaults(&device);
    // The key is made from the device itself, so its kind and id have to be filled in before this.
    gLearningDeviceKey = inputDeviceKeyOf(device);
    gLearningDeviceSet = true;
    return device;
}

TEST_F(CatalogueActions, SlidersBoundToTheLearnedControllerShowIt) {
    (void)learnFromNewInput();
    gLearnMode = 2;
    gLearnedController = 7;
    const auto savedLearnState = gEditingHooks.midiLearnState;
    // The hook is pointed at the test's own learn mode so that the panels follow the changes made
    // below. The earlier hook is put back at the end.
    gEditingHooks.midiLearnState = [] { return gLearnMode.load(); };
    rebuild();
    SidePanel* level = firstPanelOfType(kPanelLevel);
    ASSERT_NE(level, nullptr);
    // Binds the learned controller 7 to the Level row alone. Reverb stays unbound and serves as
    // the comparison, and the rebuild after this brings the binding into the sliders.
    assignLearnedController(0, level->id, static_cast<int64_t>(catalogueRowKey(kLevelKey)), -1, 0);
    rebuild();
    const auto* bound = static_cast<const PanelSliderPayload*>(sliderOf(kLevelKey)->payload);
    const auto* other = static_cast<const PanelSliderPayload*>(sliderOf(kReverbKey)->payload);
    EXPECT_NE(bound->learnColour, 0u);
    EXPECT_EQ(other->learnColour, 0u);
    EXPECT_EQ(std::u16string(bound->assignmentLabel), kControllerNames[7]);
    EXPECT_EQ(std::u16string(other->assignmentLabel), u"");
    // Outside learn mode neither shows.
    gLearnMode = 0;
    gLearnedController = 255;
    rebuild();
    // The payload is fetched again because the rebuild has refreshed the sliders since the last
    // look.
    bound = static_cast<const PanelSliderPayload*>(sliderOf(kLevelKey)->payload);
    EXPECT_EQ(bound->learnColour, 0u);
    EXPECT_EQ(std::u16string(bound->assignmentLabel), u"");
    gEditingHooks.midiLearnState = savedLearnState;
    gLearningDeviceSet = false;
    resetMidiInput();
}

}  // namespace

namespace {

// With a key learned, the sliders show what that key places on the input.
TEST_F(CatalogueActions, ALearnedKeyShowsTheEffectsItPlaces) {
    InputDevice& device = learnFromNewInput();
    const float values[3] = {6.0f, kUnsetParameterValue, kUnsetParameterValue};
    // Key 60 of this device is set to place Level at 6 dB. No note is selected or given an effect,
    // so a moved slider can only come from the key.
    ASSERT_TRUE(setKeyAssignmentValues(static_cast<int32_t>(device.id), 0, 60, kLevelKey, values, true));
    const auto savedLearnState = gEditingHooks.midiLearnState;
    gEditingHooks.midiLearnState = [] { return gLearnMode.load(); };
    gLearnMode = 2;
    gLearnedKey = 60;
    rebuild();
    rebuild();
    // The readings are kept in plain floats and checked at the end, after the global learn state
    // has been put back.
    const float placed = sliderValue(sliderOf(kLevelKey));
    const float untouched = sliderValue(sliderOf(kReverbKey));
    gLearnedKey = 61;   // another key places nothing
    rebuild();
    const float otherKey = sliderValue(sliderOf(kLevelKey));
    gLearnMode = 0;
    gLearnedKey = 255;
    gEditingHooks.midiLearnState = savedLearnState;
    gLearningDeviceSet = false;
    resetMidiInput();
    EXPECT_GT(placed, 0.5f);
    // Reverb is compared with the neutral position from its own descriptor, as not every effect
    // has its neutral at 0.5 like Level.
    EXPECT_FLOAT_EQ(untouched, findCatalogueEntry(kReverbKey)->descriptors[0].neutralPosition);
    EXPECT_FLOAT_EQ(otherKey, 0.5f);
}

}  // namespace

namespace {

// A hovered slider too narrow for its texts shows name and value beside the
// panel, towards it.
TEST_F(CatalogueActions, ANarrowHoveredSliderShowsItsTextsBesideThePanel) {
    SidePanel* level = firstPanelOfType(kPanelLevel);
    ASSERT_NE(level, nullptr);
    level->state = 2;
    layoutSidePanelsNow();
    rebuild();
    // A second layout is needed after the rebuild because the row's rectangle is read just below.
    layoutSidePanelsNow();
    PanelControl* slider = sliderOf(kLevelKey);
    ASSERT_NE(slider, nullptr);
    PanelRow* row = slider->ownerRow;
    const RenderRect rowRect = row->rect;
    // Leaves the slider only 80 pixels at the row's right end, too few for its texts. This comes
    // after the last layout, which would otherwise place the slider again.
    slider->rect = RenderRect{rowRect.right - 80, rowRect.top, rowRect.right, rowRect.bottom};
    slider->flags |= kControlHovered;
    row->flags |= kRowHovered;
    const auto* payload = static_cast<const PanelSliderPayload*>(slider->payload);
    const std::u16string expected = std::u16string(payload->name) + u" " + payload->valueText;
    // The fonts come with a renderer.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("panel test", 0, 0, 1600, 1000, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    ASSERT_TRUE(createRenderer(window));
    setDrawRecording(true);
    // Earlier draws are dropped so that the search below sees only what this one pass of the panel
    // texts records.
    clearRecordedDraws();
    uint32_t count = 0;
    drawSidePanels(&count, kPanelPassTexts);
    bool beside = false;
    for (const RecordedDraw& d : recordedDraws()) {
        if (d.kind == RecordedDraw::Text && d.text == expected) {
            // The Level panel stands on the right: the text ends 9 pixels before it.
            beside = beside || (d.rect.right <= level->listRect.left - 9 + 1 && (d.format & DT_RIGHT) != 0);
        }
    }
    setDrawRecording(false);
    releaseRenderer();
    SDL_DestroyWindow(window);
    slider->flags &= ~kControlHovered;
    row->flags &= ~kRowHovered;
    EXPECT_TRUE(beside) << "no \"" << std::string(expected.begin(), expected.end()) << "\" beside the panel";
}

}  // namespace

namespace {

// A changed row scrolled out of sight above the list gets the up marker at
// the scroll bar's top, in its colour, and its key for a click.
TEST_F(CatalogueActions, AChangedRowOutOfSightGetsAScrollBarMarker) {
    const uint32_t a = tone(1.0f, 2.0f);
    // The 6 dB move Level away from neutral, which makes its row a changed one and so a candidate
    // for a marker.
    addOwn(a, kEffectTypeLevel, 6.0f);
    select(a);
    SidePanel* level = firstPanelOfType(kPanelLevel);
    ASSERT_NE(level, nullptr);
    level->state = 2;
    layoutSidePanelsNow();
    rebuild();
    rebuild();
    layoutSidePanelsNow();
    PanelRow* row = rowOf(kLevelKey);
    ASSERT_NE(row, nullptr);
    // The list starts below the Level row, as if scrolled past it.
    const RenderRect saved = level->listRect;
    // Moving the top of the list just under the row puts the row out of sight above without a real
    // scroll. It has to follow the layout, which sets these rectangles.
    level->listRect.top = row->rect.bottom + 1;
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("panel test", 0, 0, 1600, 1000, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    ASSERT_TRUE(createRenderer(window));
    setDrawRecording(true);
    clearRecordedDraws();
    uint32_t count = 0;
    drawSidePanels(&count, kPanelPassTexts);
    bool marker = false;
    for (const RecordedDraw& d : recordedDraws()) {
        marker = marker || (d.kind == RecordedDraw::Text && d.text == u"\uF151");
    }
    setDrawRecording(false);
    releaseRenderer();
    SDL_DestroyWindow(window);
    EXPECT_TRUE(marker);
    // The first slot belongs to the up marker and must hold the hidden row's key, while the slot
    // for the rows below stays empty.
    EXPECT_EQ(level->markerKeys[0], row->key);
    EXPECT_EQ(level->markerKeys[2], kNoRowKey);   // nothing changed below
    level->listRect = saved;
}

}  // namespace
