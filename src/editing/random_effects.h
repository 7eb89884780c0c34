// Random effects (type 14): a note carrying one plays with effects of types
// 0..13 chosen and set at random, drawn per layer at playback start and at
// each loop pass.
// Owns the random table and the per-playback random state of notes. Neither
// lives in the document: the table is built whole and published (a reader
// keeps the table it took), the state of a note (its phase and the values of
// its random effects) is kept by body id, and the rendering applies it to
// its own copy of the note's list. Render threads never write a document.
// Uses: document; effect_types.h, effect_retiming.h, effect_application.h.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "document/effect_instances.h"
#include "document/zel_list.h"

struct NoteBody;
struct NoteGroupNode;
struct NoteRecord;

constexpr int32_t kRandomEffectTypes = 14;

// The draw of one effect type for one layer.
struct RandomEffectEntry {
    float valueA;       // random target of the first parameter
    float valueB;       // second target (valueA for voice-adding types)
    int32_t stepA;      // ramp choice 0..6 with valueA (0 for voice-adding types)
    int32_t stepB;      // ramp choice 0..7 with valueB (7 for voice-adding types)
    uint8_t position;   // rank 0..13 in a random order of the types
};

// One draw for every layer of a document, with the switches it was drawn under.
struct RandomEffectTable {
    int32_t track = -1;
    uint64_t generation = 0;
    bool hasSettings = false;
    EffectSwitch settings[kRandomEffectTypes]{};
    std::vector<uint16_t> layerIds;            // layer order of the document
    std::vector<RandomEffectEntry> entries;    // 14 per layer, type order
    const RandomEffectEntry* entriesOf(int32_t layer) const {
        return entries.data() + static_cast<size_t>(layer) * kRandomEffectTypes;
    }
};

// Draws a new table for the current document and resets the random state of
// the notes (all of them; the group's document names the document when
// given). Main thread at playback start, a render thread at a loop pass.
void prepareRandomEffectTable(const NoteGroupNode* group);
// Advances the note's random state by elapsed seconds (render threads); true
// when its sound must be built again. The document is only read.
bool applyRandomEffects(const NoteRecord* note, int32_t track, float elapsed);
// Brings a rendering's own copy of a note's list in line with the note's
// random state: chosen types added or set, the others silenced or removed.
void applyRandomStateToList(NoteBody* copy, const NoteRecord& note);
// Index of the first instance of the type in the body's list, -1 none.
int32_t findEffectOfType(const NoteBody* body, uint16_t type);
// Ramp length in seconds for choices 1..6 (bar length / beats x 1/8 .. 4
// beats), -1 for choice 7, 0 otherwise.
float randomBeatFraction(int32_t step, float barLength, int32_t track);
// The table in use (nullptr before the first draw).
std::shared_ptr<const RandomEffectTable> currentRandomEffectTable();
// Publishes a table built elsewhere (tests), as a new draw.
void installRandomEffectTable(std::shared_ptr<RandomEffectTable> table);
// Tests: forgets the table and every note's state.
void resetRandomEffects();
