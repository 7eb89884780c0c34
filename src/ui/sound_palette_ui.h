// The sound palettes in the Sound and Loops panels: the title buttons that
// start the sample scripts, a sample dragged into the editor becoming a note
// that sounds it, pointer events on a palette row (learning keys for its
// sounds), and the menu of the "Sonoforge" script.
// Owns no globals. Main thread.
// Uses: document, editing; catalogue_panel.h, layers_panel.h, menu.h, panels.h.
#pragma once

#include <cstdint>

struct MenuRecord;

// Sound panel title buttons: 31 "Add Sample", 32 "Import Samples", 33
// "Import VST Instrument" run by a left press. Always true.
bool onSoundPaletteButton(uint32_t buttonId, bool right, bool release);
// The arrow pointer while a catalogue item is dragged; true.
bool setCatalogueDragCursor();
// A sound dragged from a panel reaches the editor at (x, y): a new note that
// plays it; false when the sample cannot be resolved.
bool dropSampleAt(int32_t x, int32_t y);
// The length in seconds of a loop named in the table of known loops, 0 none.
float knownLoopLength(const char16_t* name);
// The tempo a sample name begins with ("120_..."), 0 none.
int32_t tempoOfSampleName(const char16_t* name);
// Whole bars of four beats of a loop whose name begins with its tempo (its
// known length, else ownLength); 0 without a tempo. *tempo: the tempo or 0.
int32_t loopBars(const char16_t* name, float ownLength, int32_t* tempo);
// A pointer event on a palette row of a sound panel (press, context menu,
// a third flag that holds the press back); true.
bool clickPaletteRow(bool press, bool contextMenu, bool third, int32_t panelId, int32_t zelId);
// The menu of the running "Sonoforge" script, nullptr none.
MenuRecord* findSonoforgeMenu();

// Chains the panels' content hooks and the catalogue's palette rows to these.
void installSoundPaletteUiHooks();
