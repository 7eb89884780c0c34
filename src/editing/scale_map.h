// The scale map of a document: the entries (TrackRecord::scaleMap) that set a
// scale and key from a bar line on, for every layer or some; the look-ups of
// the scale, name, signature and colour in effect at a time, the edits that
// remove, detect and give layers to entries, the re-drawing of random entries
// and the semitone step that lands a note on the scale.
// Owns gScaleMapHooks. Main thread, except randomizeScaleMap, which the
// renderer also calls at a loop wrap: every write of the map holds
// lockTrackData (and so gRenderMutex).
// Uses: document; scales.h, edit hooks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "editing/scales.h"

struct NoteRecord;

// Layers an entry's list may hold.
constexpr int32_t kMaxScaleEntryLayers = 512;
// Entries apply from 0.001 s before their bar line.
constexpr float kScaleEntryLead = 0.001f;

// The scale of the entry in effect (every pitch class when none). Returns the
// entry's bar line, -2 when none is in effect, -1 (empty mask) for a bad
// document. Negative document: the current one; layer id kAnyLayer: any.
int32_t scaleMaskAt(PitchClassMask* mask, float time, int32_t track, int32_t layerId);
// Whether an entry is in effect.
bool hasScaleAt(float time, int32_t track, int32_t layerId);
// The bar line of the entry in effect (-2 none, -1 bad document) with its
// scale and key (0, 0 none); optionally the number of entries in effect at
// that bar line and their average colour.
int32_t scaleEntryAt(int32_t* scale, int32_t* key, float time, int32_t track, int32_t layerId,
                     int32_t* sameBarCount, bool selectionOnly, uint32_t* colour);
// The scale strip's text at a time: "Set Musical Scale" for an empty map,
// "Mixed Scales", or the scale's name.
int32_t scaleNameAt(char16_t* buffer, size_t capacity, float time, int32_t track, int32_t layerId,
                    uint32_t* colour);
// The key signature in effect for the first selected layer; fallback when none.
KeySignature keySignatureAt(float time, int32_t track, KeySignature fallback);
// Removes the entries of a bar line for the selected layers; true when an
// undo point was taken (something changed).
bool removeScaleEntryAtBar(int32_t bar, int32_t track);
// Gives a newly inserted entry the list of the selected layers.
void setScaleEntryLayers(int32_t entry, int32_t track);
// Inserts an entry at a bar line before the bar line's others; -1 when the
// map is full or the document is bad, else its index. Caller holds the lock.
int32_t insertScaleMapEntry(int32_t bar, int32_t scale, int32_t key, int32_t track);
// Detects the key from a bar line on and inserts an entry for it.
void detectScaleEntryAtBar(int32_t bar, int32_t track);
// Draws new keys and scales for the random entries; returns bit 1 when an
// entry touches the playback, bit 2 when any entry is random.
int32_t randomizeScaleMap(int32_t track);
bool scaleEntryAppliesToSelection(int32_t entry, int32_t track);
uint32_t scaleEntryColour(int32_t entry, int32_t track);
// A note's pitch step landed on the scale in effect while semitone snapping
// is on and the guides are shown; the step itself otherwise.
int32_t snapPitchStepToScale(const NoteRecord& note, int32_t step, int32_t track, int32_t layerId);

struct ScaleMapHooks {
    // Renders a document's playback again over its whole range and clears
    // the voice cache. Default: nothing.
    void (*refreshPlayback)(int32_t track) = nullptr;
};
extern ScaleMapHooks gScaleMapHooks;
