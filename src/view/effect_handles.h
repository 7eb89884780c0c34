// view/effect_handles: the handles of the current effect over the notes.
// A handle names an effect instance of a note body, an audio group or the
// document's effect regions by index; every use resolves it again.
// Owns the listed handles, the hot handle, the strips of the effect regions,
// the draw records and the text queue of the handle overlay.
// The list, the hot handle and the hover globals: main thread. Drawing runs
// on the display thread under gTrackDataMutex and writes only its own
// tables; what hover needs of a frame is published as one copy under a mutex.
// Uses: document (tracks, groups, regions), editing (catalogue, effects), render.
#pragma once

#include <atomic>
#include <cstdint>

#include "document/effect_instances.h"
#include "view/current_effect.h"

struct AudioGroup;
struct NoteBody;
struct ComboMember;

// The part of a handle under the pointer.
enum HandlePart : int32_t {
    kHandleBody = 0,
    kHandleTopBand = 1,
    kHandleBottomBand = 2,
    kHandleStartBand = 3,
    kHandleEndBand = 4,
    kHandleParamList = 5,
    kHandleStretchLabel = 6,
};

constexpr int32_t kNoHotHandle = 0x7FFFFFFF;   // Zel id of an empty hot handle
constexpr float kWholeDocumentRegionEnd = 999999.0f;

struct EffectHandle {
    int32_t noteIndex;           // note of list 0 whose body holds the effect, -1 none
    int32_t zelId;               // currentZelId when made; kNoHotHandle: no hot handle
    int32_t groupId;             // audio group holding the effect, 0 none
    uint32_t effectIndex;        // index in the owner's list
    const CurrentEffectRef* reference;   // &gCurrentEffect or &gHoveredEffect
    float anchorTime;            // listed: effect start; hot: pointer time
    float anchorPitch;           // listed: view pitch of the lower bound; hot: pointer pitch
    float previousTime;          // hot: pointer time of the last press or drag step
    float distance;              // hot: |pointer time - effect middle| when hit
    int32_t part;                // HandlePart, hot only
    float boxStart;              // span and bounds widened by the margins
    float boxEnd;
    float boxLower;
    float boxUpper;
    EffectInstance* comboInstance;   // the combo when the reference names a member
};

struct HandleMargins {
    float start;        // seconds
    float end;
    float upper;        // view pitch
    float lower;
    float upperBand;
    float lowerBand;
    float startBand;    // seconds
    float endBand;
    float listWidth;    // seconds
    float listHeight;   // pitch
    float stretchWidth;
    float stretchHeight;
};

extern EffectHandle* gEffectHandles;
extern uint32_t gEffectHandleCount;
extern int32_t gEffectHandleCapacity;
extern EffectHandle gHotHandle;
extern int32_t gHandleToRemove;
extern std::atomic<int32_t> gHoveredStrip;   // -1 none; atomic: the help text reads it on the display thread
extern int32_t gHoveredStripLabel;
extern int32_t gHoveredStripParam;
extern int32_t gHoveredStripRegion;
extern EffectInstance gMemberEffectCopy;
extern int32_t gMidiLearnActive;
extern float gNewEffectLowPitch;    // semitones, 17.72 at start
extern float gNewEffectHighPitch;   // 17.72 + 7.2 at start
// The four label boxes of the last drawn frame (left, top, right, bottom).
extern int32_t gParamListBox[4];
extern int32_t gStretchLabelBox[4];

// What the handles need of the panels; the ui fills it.
struct EffectHandleUiHooks {
    bool (*refreshComboEffect)(EffectKey key) = nullptr;
    int32_t (*selectEffectForRange)(const EffectInstance* regions, const LayerIdList* layerLists,
                                    int32_t count) = nullptr;                 // -1
    bool (*deselectCurrentEffect)(bool alsoHovered) = nullptr;
    uint32_t (*averageLayerColour)(const uint16_t* ids, int32_t count) = nullptr;   // white
    void (*requestEffectPanelsRebuild)() = nullptr;
};
extern EffectHandleUiHooks gEffectHandleUiHooks;

// Which reference a key matches, nullptr none.
const CurrentEffectRef* effectRefForKey(EffectKey key);
EffectHandle* addEffectHandle(const EffectHandle& handle, bool replace, bool refreshAll);
void removeEffectHandle(int32_t index);
// Clears the hot handle and strip without waiting for the note store.
void clearEffectHover();
// A clear the busy store put off; the caller holds the note store.
void applyPendingEffectHoverClear();
EffectInstance* resolveHandleEffect(EffectHandle* handle, int32_t poolIndex);
EffectInstance* makeMemberEffect(const EffectInstance* combo, const CurrentEffectRef* ref, bool createEnvelopes,
                                 EffectInstance* buffer, int32_t poolIndex);
bool selectHandleOwner(EffectHandle* handle, AudioGroup** group, bool clearFirst);
void refreshRegionHandleIndex(EffectHandle* handle, bool refreshAll);
HandleMargins computeHandleMargins(bool wide);
float effectDuration(const EffectInstance& effect);
void scaleEnvelopePointTimes(ParameterEnvelope* envelope, float factor);
void shiftEnvelopeTimes(ParameterEnvelope* envelope, float offset);
bool effectHandleHelpKey(char16_t* buffer);

// Handle made as setCurrentEffect makes it (without storing it).
EffectHandle makeEffectHandle(const EffectInstance& effect, int32_t noteIndex, int32_t groupId,
                              uint32_t effectIndex, bool wide);
// Stored value (1/512 semitone) to view pitch and back.
float storedToViewPitch(uint16_t value);
uint16_t viewPitchToStored(float pitch);
// Whether the current selection holds notes.
bool selectionHoldsNotes();
// The effects of the current track's regions and their layer lists.
const LayerIdList* regionLayerList(int32_t track, int32_t index);

// --- Pointer input (effect_handles_input.cpp) ---------------------------------

extern float gBandAnchorPitch;
extern float gDragAnchorBoundPitch;
extern float gDragAnchorTime;
extern float gDragAnchorEdgeTime;
extern float gLevelAnchorPitch;
extern float gLevelAnchorScale;
extern uint8_t gLevelDragActive;
extern uint8_t gHandleEditOpen;

// Hover: true when the overlay owns the pointer (a strip label, a hot
// handle, or a handle drag). x, y: client pixels of the note area.
bool hitTestEffectHandles(float pointerTime, float pointerPitch, int32_t x, int32_t y);
// A hot handle or a strip label is under the pointer.
bool effectOverlayHovered();
// A press (dragging false) or a drag step on the hot handle; true when used.
bool onEffectHandleMouse(bool dragging);
bool resetHandleEnvelope(EffectHandle* handle);
bool toggleEnvelopeStretch(EffectHandle* handle);
// The end of a handle drag: an effect left neutral on the body is removed.
void dropNeutralHandleEffect(bool abandoned);
// The part under the pointer (0 none): 1-2 the up-down pointer, 3-4 the sideways one.
int32_t effectHandleKind();
// The release: the handle a Ctrl or Shift press marked leaves the list.
void removePendingEffectHandle();
// Tests: the Ctrl and Shift state (nullptr: the keyboard's).
void setEffectHandleModifiers(bool (*ctrl)(), bool (*shift)());

// --- Envelope commands (effect_handles_commands.cpp) ---------------------------

// The copied envelope (value, points, followed layers).
extern EffectParameter gEnvelopeClipboard;
// Copy with exactly one handle listed: its envelope to the clipboard.
bool copyHandleEnvelope();
// Paste while handles are listed (true: taken, also when nothing changed).
bool pasteHandleEnvelopes();
// Delete: clears the listed envelopes, or when none has points removes the effects.
bool deleteHandleEffects();
// A layer dropped on the hot handle: its envelope follows that layer's level
// (Ctrl keeps the layers it followed).
bool followLayerLevel(uint16_t layerId);
// Rebuilds the envelope of parameter p from the summed level of the followed
// layers' notes, one point per frame (farther apart below the file's limit).
bool buildEnvelopeFromLayerLevel(EffectInstance* effect, int32_t p);

// A note's effects changed: its renders are made again.
void markNoteEffectsChanged(NoteBody* body);

// The handle seams of the other areas.
void installEffectHandles();
// Tests: empties the list, the hot handle and the hover globals.
void resetEffectHandles();
