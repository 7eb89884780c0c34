// VST instrument renders and their import as a multi-sampled sound: the
// render of a key range through the instrument host into one wave file whose
// name carries what the import needs, "#<plug-in>#.<instrument>.<first key>.
// <last key>.<step>.<slot blocks>.<setting in hex>.wav" in the shared data
// folder, and the import of its separated Zel into the palette named by the
// first field. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct NoteGroupNode;

struct VstRenderInfo {
    uint8_t firstKey;     // 1..127
    uint8_t lastKey;      // 1..127
    uint8_t keyStep;      // 1..127
    uint16_t slotBlocks;  // 1..65535
};

constexpr size_t kVstNameCapacity = 128;
constexpr const char16_t* kDefaultVstInstrumentName = u"VST Instrument";

// The file name of the module last opened (no folder, no extension; cleaned
// like an instrument name, at most 120 characters).
extern char16_t gVstInstrumentFileName[kVstNameCapacity];

// Keeps letters, digits, spaces, "(", ")", "-" and "_" of the first 127
// characters; an empty result becomes "VST Instrument".
std::u16string cleanVstInstrumentName(const std::u16string& name);

// The next "."-separated field of name from *position on, in a shared buffer
// (at most 259 characters); nullptr at the end.
const char16_t* nextDottedField(const char16_t* name, size_t* position);
// A render file's name: seven fields (the file's extension left out), the
// keys and step 1..127, the slot 1..65535 and a setting that reads as a
// decimal 0..65535 and is taken as hexadecimal. palette and instrument
// receive at most kVstNameCapacity units each (may be nullptr).
bool parseVstRenderName(const char16_t* path, char16_t* palette, char16_t* instrument, VstRenderInfo* info,
                        uint16_t* setting);
bool isVstRenderFile(const char16_t* path);

// A slot's length in seconds (about 3 s, whole analysis blocks at 44,100 Hz)
// and its block count.
double renderSlotLength(int32_t* blocks);

// Opens the plug-in (its editor shows); false when it cannot be opened.
bool initVstInstrument(const char16_t* modulePath);
// Renders the keys through the open plug-in into a render file and queues it
// for opening; name is cleaned in place. False when nothing was rendered.
bool importVstInstrument(std::u16string* name, uint8_t firstKey, uint8_t lastKey, uint8_t keyStep,
                         uint16_t setting);
// The separated render Zel of a row becomes groups of the palette's cut.
bool importMultiSampleRender(int32_t row);

// Drops, per multiple of each member, the sub-arrays from the first that
// never exceeds the threshold (the loudest member's peak x 10^(dB/20));
// members left without any are deleted. On the set's own track (slot >= 0
// overrides it), else the current one; undoId goes to the deletions. Also a
// script's reduce_layers.
void trimQuietLayers(NoteGroupNode* set, double db, int32_t slot = -1, int32_t undoId = -1);

// What the import needs of the areas above editing. nullptr: the default.
struct VstImportHooks {
    // Queues the file like a dropped one and runs the open queue. Default false.
    bool (*openRenderFile)(const char16_t* path) = nullptr;
    // Shows the cut in the Zels panel. Default nothing.
    void (*showInPanel)(int32_t row, int32_t cutIndex) = nullptr;
};
extern VstImportHooks gVstImportHooks;
