// The skin: the images of the interface in their loading order, each the file
// "<name>.png" in the resources folder, and the texture slots named after them.
// Read by the renderer (src/render) and by tools/skin_generator, which draws
// every image; holds no SDL types so that the generator needs none.
#pragma once

#include <cstdint>

// X(name) for each image, in loading order.
#define ZELT_SKIN_IMAGES(X) \
    X(Menu) X(Tooltip) X(ToolbarInactive) X(ToolbarActive) X(MenuArrow) X(MenuArrowOn) \
    X(MenuItem) X(MenuItemOn) X(MenuItemOnHL) X(MenuEdge) X(Logo) X(VanTrelCredits) X(Home) \
    X(HomeOn) X(Selection) X(SelectionOn) X(Detail) X(DetailOn) X(Split) X(SplitOn) \
    X(ZelMixMode) X(ZelMixModeOn) X(HarmonicEditMode) X(HarmonicEditModeOn) X(Copy) X(CopyOn) \
    X(Delete) X(DeleteOn) X(Undo) X(UndoOn) X(Redo) X(RedoOn) X(PlaybackToStart) \
    X(PlaybackToStartOn) X(PlaybackStop) X(PlaybackStopOn) X(PlaybackPlay) X(PlaybackPlayOn) \
    X(PlaybackPause) X(PlaybackPauseOn) X(PlaybackForward) X(PlaybackForwardOn) \
    X(PlaybackRepeatYes) X(PlaybackRepeatYesOn) X(PlaybackRepeatNo) X(PlaybackRepeatNoOn) \
    X(RecordOn) X(Record) X(RecordStopOn) X(RecordStop) X(RecordMIDI) X(RecordAudio) \
    X(ScrollHandleL) X(ScrollHandleLOn) X(ScrollHandleM) X(ScrollHandleMOn) X(ScrollHandleR) \
    X(ScrollHandleROn) X(LoadingBar) X(LoadingBarProgress) X(LoadingBarStopOn) \
    X(Starburst_Small) X(Starburst_Large) X(MixesPane) X(MixesPaneMenuButton) \
    X(MixesPaneMenuButtonOn) X(MixesPanePlayButton) X(MixesPanePlayButtonOn) \
    X(MixesPaneStopButton) X(MixesPaneStopButtonOn) X(MixesPaneBarEditButton) \
    X(MixesPaneBarEditButtonOn) X(MixesPaneCancelZelButton) X(MixesPaneCancelZelButtonOn) \
    X(MixesPaneReorderButton) X(MixesPaneReorderButtonOn) X(ZelMix) X(PlayButton) \
    X(PlayButtonOn) X(StopButton) X(StopButtonOn) X(SelectionBand) X(AddHarmony) \
    X(AddHarmonyOn) X(AddVibrato) X(AddVibratoOn) X(CorrectPitch) X(CorrectPitchOn) \
    X(FlattenPitch) X(FlattenPitchOn) X(QuantizePitch) X(QuantizePitchOn) X(SlideDown) \
    X(SlideDownOn) X(SlideUp) X(SlideUpOn) X(MakeQuieter) X(MakeQuieterOn) X(MakeLouder) \
    X(MakeLouderOn) X(StereoPosition) X(StereoPositionOn) X(StereoPass) X(StereoPassOn) \
    X(Reverb) X(ReverbOn) X(Purify) X(PurifyOn) X(ShiftFormant) X(ShiftFormantOn) X(ShiftPitch) \
    X(ShiftPitchOn) X(InstrumentsPane) X(Minimize) X(MinimizeOn) X(Maximize) X(MaximizeOn) \
    X(Restore) X(RestoreOn) X(FullScreen) X(FullScreenOn) X(CloseWindow) X(CloseWindowOn) \
    X(WindowBorder) X(Window) X(CreateZelCutOn) X(CreateZelCut) X(FacebookOn) X(Facebook) \
    X(TwitterOn) X(Twitter) X(BarlineHandleOn) X(BarlineHandle) X(OpenDrop) X(RecordLarge) \
    X(Delay) X(DelayOn) X(HighPass) X(HighPassOn) X(LowPass) X(LowPassOn) X(Reverse) \
    X(ReverseOn) X(Randomize) X(RandomizeOn) X(RepairMinLevelOn) X(RepairMinLevel) \
    X(RepairMaxLevelOn) X(RepairMaxLevel) X(RepairClicksOn) X(RepairClicks) X(RepairTonesOn) \
    X(RepairTones) X(RepairOvertoneOn) X(RepairOvertone) X(RepairLowHarmonicsOn) \
    X(RepairLowHarmonics) X(RepairPurifyOn) X(RepairPurify) X(RepairMinNoteLevelOn) \
    X(RepairMinNoteLevel) X(SliderTrough) X(SliderGrip) X(SliderGripOn) X(Border) X(WhiteKey) \
    X(WhiteKeyDown) X(BlackKey) X(BlackKeyDown)

// One texture slot per image, then the document's background image and eight
// slots that nothing fills (drawing code finds them empty).
enum SkinSlot : int32_t {
#define ZELT_SKIN_SLOT(name) kSkin##name,
    ZELT_SKIN_IMAGES(ZELT_SKIN_SLOT)
#undef ZELT_SKIN_SLOT
    kSkinImageCount,
    kSkinBackground = kSkinImageCount,
    kSkinUnfilledFirst,
    kSkinSlotCount = kSkinUnfilledFirst + 8,
};

// The file name of each image slot.
inline constexpr const char* kSkinImageFiles[] = {
#define ZELT_SKIN_FILE(name) #name ".png",
    ZELT_SKIN_IMAGES(ZELT_SKIN_FILE)
#undef ZELT_SKIN_FILE
};
static_assert(sizeof(kSkinImageFiles) / sizeof(kSkinImageFiles[0]) == kSkinImageCount);
static_assert(kSkinImageCount == 169, "the skin has 169 images");
