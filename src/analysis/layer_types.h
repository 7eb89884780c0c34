// The layer type table (gLayerTypes, owned by the document) with its file
// Instruments.dat, and the stems and percussion classes of layers. Part of
// analysis.h.
// Owns gInstrumentsFileReadOnly. The table is changed on the main thread
// (start-up, menu commands, opening documents, scripts, exit); analysis and
// timbre threads only read names, flags and the built-in timbre types.
#pragma once

#include <cstdint>

#include "document/layers.h"

// Instruments.dat (little-endian; S = UTF-16LE text ended by 0x000D 0x000A):
//   u16 format 6, u16 data version (the effect lists are read with it),
//   u16 entry count N (1,024 written, at most 1,024 read)
//   N entries: S name (empty = free slot, <= 127 units), i32 colour,
//     u32 visuals, u32 size, u32 flags
//   N extras: u32 input binding, effect list 1, effect list 2 (the layer
//     effect-list records of the document file)
// A file of another format is ignored; a malformed one is refused whole.
constexpr uint16_t kInstrumentsFileFormat = 6;
// Default size of a layer type's layers, and the two unpitched types' own.
constexpr int32_t kDefaultLayerTypeSize = 6;

// Set by a program that shares the file but must never write it (the
// separation worker): writeInstrumentsFile then writes nothing.
extern bool gInstrumentsFileReadOnly;

// Fills all 1,024 slots from <Shared>/Instruments.dat, then gives every
// nameless built-in slot its built-in type's name and defaults. Main thread,
// start-up (after the built-in timbre types exist).
void readInstrumentsFile();
// Writes the table to Instruments.dat through a temporary file; with
// releaseNames every name is cleared once written (the call at exit). False
// when the file could not be written (the old one is kept) or the table is
// read-only here.
bool writeInstrumentsFile(bool releaseNames);
// Number of the type named exactly so (flags added to its flags), else a new
// user type in the lowest usable free slot from 128 (written to the file at
// once); 0xFFFF when no slot is usable. A free slot whose number notes of
// document track still carry is passed over unless it is keepType (or track
// is negative, or keepType is 0xFFFF).
uint16_t findOrAddLayerType(const char16_t* name, int32_t colour, int32_t size, int32_t visuals,
                            int32_t track, uint16_t keepType, uint16_t flags);
int32_t defaultLayerTypeColour(uint32_t type);
int32_t defaultLayerTypeSize(uint32_t type);
// The default colour of the built-in type of that name (ignoring case), else type 0's.
int32_t defaultColourForName(const char16_t* name);

// Stems: 0 Vocals, 1 Bass, 2 Other, 3 Drums.
constexpr uint16_t kStemVocals = 0;
constexpr uint16_t kStemBass = 1;
constexpr uint16_t kStemOther = 2;
constexpr uint16_t kStemDrums = 3;
// Percussion classes of a layer type (bits 16-17 of its default flags).
constexpr int32_t kPercussionDrum = 0x10000;
constexpr int32_t kPercussionOther = 0x30000;

// The four stem rows of a document (negative = current; nothing without one).
void initDocumentStems(int32_t track);
// initDocumentStems, then the stem of every layer by its type and name.
void assignLayerStems(int32_t track);
// The stem of one layer by its type and name.
void assignStem(LayerEntry* layer);
const char16_t* stemName(int32_t stem);   // "" outside 0..3
int32_t stemColour(int32_t stem);         // 0 outside 0..3
int32_t layerTypePercussionClass(uint32_t type);
// Case-insensitive keywords anywhere in the name.
bool nameIsDrumKind(const char16_t* name);
bool nameIsPercussionKind(const char16_t* name);
