// The layer commands of the current document (layer_commands.cpp): the
// prompts for new layers and names, rename, colour, height, playback
// visuals, the type defaults, duplicate, delete and the stem names. Every
// command that changes the document takes an undo point first. Main thread.
#pragma once

#include <cstdint>
#include <string>

// The base name, else "<base> (n)" for the first n from 2 that no layer of
// the current document has.
std::u16string uniqueLayerName(const char16_t* base);
// Asks for a layer name (1-127 units); type >= 0 offers defaultText and
// accepts that type's own name at once; check refuses a name a layer of the
// document has. nullptr when cancelled.
const char16_t* promptLayerName(const char16_t* prompt, const char16_t* defaultText, int32_t type, bool check);
// A new layer named so (nullptr: asked for): an unused type of that name,
// else a new user type. The type, or -1.
int32_t promptNewLayer(const char16_t* name, bool remember);
void renameLayer(uint16_t type);
void chooseLayerColour(uint16_t type);
void setLayerColour(uint16_t type, int32_t colour, bool undo);
// A height text: digits only, 1-100 (no overflow on long texts).
bool parseLayerHeight(const char16_t* text, int32_t* value);
void changeLayerHeight(uint16_t type);
void toggleLayerPlaybackVisuals(uint16_t type);
void setLayerTypeDefaults(uint16_t type);
void resetLayerTypeDefaults(uint16_t type);
void duplicateLayer(uint16_t type);
void deleteLayer(uint16_t type);
void deleteSelectedLayers();
void renameStem(int32_t stem);
int32_t addDefaultLayer(int32_t track, bool noUndo);
void rememberLayerInput(uint16_t type);
// Deletes the selected notes for the layer deletes: the editor's command 127
// (nullptr); tests put in one that refuses.
extern void (*gLayerNotesDelete)();
// The commands into the Layers panel's and the layer menus' hooks.
void installLayerCommandHooks();
