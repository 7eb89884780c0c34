// Instrument and sample sounds: the sound palettes (Zels whose cuts each hold
// one sound) and their catalogue entries, the sound sources a note plays, the
// renderer that places sample layers into a note's body, instrument notes
// made from keys and dropped samples, and the built-in sounds of layers.
// Owns gUsedSoundKeys. Palettes are loaded and
// documents written on the main thread only; render and display threads only
// read loaded palettes; gInstrumentSoundMutex serialises loading against them.
// Uses: document; effect_catalogue.h, effect_application.h, effect_engine.h,
// effect_types.h, note_effects.h.
#pragma once

#include <cstdint>
#include <type_traits>

#include "document/effect_instances.h"

struct LayerEntry;
struct NoteBody;
struct NoteRecord;

// ===========================================================================
// Sound palettes and sound entries (sound_palettes.cpp)
// ===========================================================================

constexpr int32_t kSoundPaletteCount = 12;
constexpr int32_t kLoopPaletteCount = 8;
extern const char16_t* const kSoundPaletteNames[kSoundPaletteCount];
extern const char16_t* const kLoopPaletteNames[kLoopPaletteCount];
// The user's own palette that "Add Sample" fills.
extern const char16_t* const kUserSamplePaletteName;

// The palettes' folder names inside Resources and the user's documents.
constexpr const char16_t* kSoundPalettesFolder = u"Sound Palettes";
constexpr const char16_t* kLoopsFolder = u"Loops";

// Loading a palette: the Zel list's lock (a load writes the list), the track
// data and gInstrumentSoundMutex for a scope, in that order (the render
// threads take the last two so). Main thread.
class PaletteLoadLock {
public:
    PaletteLoadLock();
    ~PaletteLoadLock();
    PaletteLoadLock(const PaletteLoadLock&) = delete;
    PaletteLoadLock& operator=(const PaletteLoadLock&) = delete;
};

constexpr int32_t kMaxUsedSounds = 1024;
extern EffectKey gUsedSoundKeys[kMaxUsedSounds];
extern int32_t gUsedSoundKeyCount;

// A sound id from a key (0 for keys of other types) and back.
uint64_t soundIdOfKey(EffectKey key);
EffectKey soundKeyOfId(uint64_t id);
// A palette name of either built-in list (case-insensitive) / the palette
// kinds by name.
bool isBuiltInPaletteName(const char16_t* name);
bool isBuiltInPaletteZel(int32_t zelId);
bool isBuiltInPaletteSound(EffectKey key);
bool isSoundPaletteZelName(const char16_t* name);
bool isLoopPaletteZelName(const char16_t* name);

// Makes every built-in palette available and rebuilds the type-224
// catalogue entries from the palettes of the list of Zels. False when the
// catalogue refuses an entry. Main thread.
bool loadSoundPalettes();
// Start-up: while deferred, loadSoundPalettes notes the palettes it keeps
// loaded for the default instruments instead of reading them;
// loadDeferredSoundPalettes reads them (and prepares their sounds) and ends
// the deferral. Main thread.
void deferSoundPaletteLoads(bool defer);
void loadDeferredSoundPalettes();
// "Add Sample" and "Import Samples": the notes of each document slot become
// one sample group (one after the other in time) of a new cut named name in
// the user's palette "#My Samples#" (made when missing), which is saved to the
// user's palette folder and listed as a sound. The cut's sound id, 0 when
// nothing was added (no notes, no room, the palette not saved).
uint64_t addUserSamples(const int32_t* slots, int32_t count, const char16_t* name);
bool loadPaletteZel(const char16_t* name, bool loop);
// Puts the pitched lead note first in each audio group of the cut, the
// other members by falling level. True when something changed.
bool orderSoundGroups(int32_t row, int32_t cutIndex);
bool orderSoundGroupsIfLoaded(int32_t row, int32_t cutIndex);
// The 48-bit content id of a document (0 for a negative slot).
uint64_t soundContentId(int32_t slot);
uint16_t soundIconForName(const char16_t* name);
// Used sounds of the current document, their palettes loaded. Main thread.
void noteUsedSound(const EffectInstance& instance);
void noteUsedSounds(const EffectInstance* instances, int32_t count);
bool loadUsedSounds();
// The same for any loaded document (before it plays or renders).
bool loadUsedSoundsOfDocument(int32_t slot);
// Caches the loudness and reference frequency of every sample group of a
// loaded palette document and the group pointers of its notes. Main thread.
void prepareSoundTrack(int32_t slot);
// Pointer events on a palette row of a sound panel; always true.
bool clickPaletteRow(bool press, bool contextMenu, bool third, int32_t panelId, int32_t zelId);

// ===========================================================================
// Sound sources of a note (sound_sources.cpp)
// ===========================================================================

constexpr int32_t kMaxSoundSources = 16;

// One sound acting on a note, prepared for one rebuild.
struct SoundSource {
    int32_t track;                 // document slot of the sound's cut
    uint32_t* sampleNotes;         // owned note indices of the chosen sample
    int32_t sampleNoteCount;
    float sampleStart;             // seconds, of the group or note
    float sampleEnd;
    EffectInstance instance;       // the sound (a record copy; see the two flags)
    float referenceFrequency;      // Hz, 0 without unpitched sample notes
    float framePeriod;             // seconds, of the sample notes
    int32_t firstFrame;            // rounded own start / frame period, smallest
    int32_t endFrame;              // rounded own end / frame period, largest
    float weight;                  // share at the frame being rendered
    float loudness;
    uint8_t allowance;             // layers of each harmonic this source may fill
    uint8_t ownsInstance;          // parameters built for this source: freed with it
    uint8_t instanceCopied;        // a copy of a region instance
    int32_t paletteRow;            // row of the palette in the list of Zels, -1 unknown
};
static_assert(std::is_trivially_copyable_v<SoundSource>);

// Rebuild modes that concern sounds.
constexpr int32_t kSoundModeOrdinary = 0;
constexpr int32_t kSoundModeDrawing = 1;
constexpr int32_t kSoundModeTransfer = 7;
constexpr int32_t kSoundModeRender = 9;

int32_t gatherSoundSources(const NoteBody* body, const NoteRecord& note, SoundSource* sources,
                           int32_t track, const EffectKey* voiceKey, int32_t mode);
void freeSoundSource(SoundSource* source);
void freeSoundSources(SoundSource* sources, int32_t* count);
int32_t allocateSourceLayers(const NoteBody* body, SoundSource* sources, int32_t count,
                             uint8_t* counts, uint8_t* ownCounts, int32_t mode);
bool buildSoundSource(const EffectInstance& instance, float pitch, bool drum,
                      SoundSource* sources, int32_t* count, bool ownsInstance, bool copy,
                      float duration, const EffectKey* voiceKey, int32_t mode, int32_t track);
int32_t resolveSoundTrack(const EffectInstance& instance, bool mayLoad, int32_t mode,
                          int32_t* paletteRow);
int32_t nearestSampleNote(int32_t slot, float pitch, bool drum);
float sourceLoudness(const SoundSource& source);
float sampleReferenceFrequency(int32_t slot, const uint32_t* notes, int32_t count);
float trackReferenceFrequency(int32_t slot);
bool isUnpitchedBody(const NoteBody* body);

// ===========================================================================
// Rendering sounds into a note (sound_rendering.cpp)
// ===========================================================================

bool renderInstrumentSounds(NoteBody* body, float noteStart, const SoundSource* sources,
                            int32_t count, const uint8_t* ownCounts, const float* formantBefore,
                            bool amplitudesOnly, NoteBody* linkedCopy, int32_t mode,
                            int32_t firstFrame, int32_t endFrame, int32_t step, int32_t track);
bool keepsOwnSound(const SoundSource* sources, int32_t count, const NoteBody* body);
float ownSoundLoudness(const NoteBody* body, const uint8_t* counts, int32_t step);
// Moves the amplitudes of the layers [before[m], after[m]) of every harmonic
// at the frame across the harmonics by numerator / denominator, so that a
// sample shifted in pitch keeps its spectral envelope: harmonic k takes the
// overlap-weighted mean of the old harmonics under [k - 1/2, k + 1/2] x ratio
// (amplitudes below 4 count as 0); harmonics whose window reaches below the
// first keep the larger of old and new. Nothing for a zero frequency or a
// ratio within 0.1 % of 1. Gives the change of the frame's amplitude sum.
float resampleLayersAcrossHarmonics(NoteBody* body, int32_t frame, float numerator, float denominator,
                                    const int32_t* before, const int32_t* after);
// Loads the palette of a sound being applied (main thread).
bool ensureSoundLoaded(const EffectInstance& instance);

// ===========================================================================
// Instrument notes (instrument_notes.cpp)
// ===========================================================================

constexpr int32_t kInstrumentLevel = 4000;
constexpr uint32_t kNoInstrumentNote = 0xFFFFFFFFu;

uint32_t createInstrumentNote(int32_t slot, float start, float minimumLength,
                              float requestedLength, float pitch, uint8_t* tookSoundPitch,
                              uint16_t layerId, const EffectInstance* firstList,
                              int32_t firstCount, const EffectInstance* secondList,
                              int32_t secondCount, int32_t layerListIndex, bool sortedInsert,
                              NoteRecord* existing, bool extendBars);
bool fitInstrumentNoteFrames(NoteRecord& note, float framePeriod, int32_t slot);
// Raises *length to the longest sample of the sound's tracks (a group's or
// an ungrouped note's span); true when a track holds several pitched notes.
bool soundSampleLength(const EffectInstance& instance, float* length);
// The layer's defaults for a note body being made by createInstrumentNote.
bool applyDefaultsToInstrumentNote(NoteRecord& note, int32_t listIndex, int32_t slot);

// ===========================================================================
// Built-in sounds of layers (instrument_notes.cpp)
// ===========================================================================

// The built-in sound name of a layer type, nullptr for the layer's own name.
const char16_t* builtInSoundName(uint16_t layerType);
bool assignLayerKindSound(LayerEntry* layer, bool apply, bool load);
bool layerHasInstrumentSound(LayerEntry* layer, bool load);

// The sounds of a rebuild's plan for its region pass or own-list pass;
// false when that pass plays none.
bool soundPlanForPass(void* plan, bool region, const SoundSource** sources, int32_t* count,
                      uint8_t** ownCounts);
// Installs the hooks of this part (editing area start-up).
void installInstrumentSoundHooks();
