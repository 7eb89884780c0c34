// Companion notes: what level shaping takes from a note can be kept in a copy
// of it (same times and layout) in a removed-parts layer, named after the
// note's layer with " (Removed)" appended. Links are kept here by body id and
// resolved through the track, so a deleted or undone companion reads as none.
#pragma once

#include <cstdint>
#include <vector>

struct NoteBody;

// Flag of a removed-parts layer and of its layer type.
constexpr int32_t kLayerFlagRemovedParts = 0x100;
constexpr uint16_t kRemovedLayerUnknown = 0xFFFF;
constexpr int32_t kRemovedLayerNameLength = 128;   // terminator included

// What the operations that may keep removed parts are given.
struct RemovalContext {
    int32_t noteIndex = -1;                 // the note being shaped
    bool keepRemoved = false;
    uint16_t removedLayerId = kRemovedLayerUnknown;   // set when the layer is made
    char16_t removedLayerName[kRemovedLayerNameLength] = {};
    int32_t track = -1;
};

// "<name> (Removed)" into out (at most kRemovedLayerNameLength units).
void formatRemovedLayerName(const char16_t* layerName, char16_t* out);

// The companion body of a body in the track, nullptr when none (or gone).
NoteBody* companionBody(const NoteBody& body, int32_t track);
void setCompanionBody(const NoteBody& body, const NoteBody* companion);
void clearCompanionBody(const NoteBody& body);
// Forgets every link (a new document, tests).
void clearCompanionLinks();

// Makes the note's companion when it has none: the removed-parts layer first
// (once per context), then a silent copy of the note at the end of the track's
// note list on that layer. Nothing happens when either cannot be made.
void ensureCompanionNote(const NoteBody& body, RemovalContext& context);

// The companion gains what the note lost (change < 0) at that place, clamped
// to 0..65535, when it holds the multiple and sub-partial.
void addToCompanion(const NoteBody& body, int32_t frame, int32_t multiple, int32_t subPartial, double change,
                    RemovalContext& context);

// Writes perceptual levels (multiple-major) back as amplitudes, lowering only:
// each sub-partial takes its share of the multiple's new sum; changes of less
// than half a unit are not written. With keepRemoved the removed amounts go to
// the companion.
void applyHarmonicLevels(NoteBody& body, RemovalContext& context, std::vector<float> levels);
