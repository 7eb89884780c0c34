// Small shell, menu and file helpers: opening a file for editing, the file
// version (none here), menu texts without mnemonic marks, the sizes of the
// owner-drawn menu items, the renaming rules of the save dialogs' type
// choices and the RIFF container ids.
#pragma once

#include <cstdint>
#include <string>

// Opens the path with the desktop's opener (it has no edit verb); true.
bool shellEdit(const char16_t* path);

// Files carry no version resource here: 0.0.0.0. Null outputs are skipped.
void getFileVersion(const char16_t* path, int32_t* major, int32_t* minor, int32_t* build, int32_t* revision);

// Removes every '&' (a menu mnemonic mark) in place.
void stripAmpersands(char16_t* text);

// The size of an owner-drawn menu item, by the id's range.
struct MeasureItemRecord {
    uint32_t itemId = 0;   // only the low 16 bits count
    uint32_t width = 0;
    uint32_t height = 0;
};
// Fills width and height for ids 52000-52099, 53000-53099 and 54000-54099
// and returns true; false for other ids (the record's size is left alone).
bool measureMenuItem(MeasureItemRecord* item);

// The file name a save dialog shows after its type changed: the current
// name without folder and extension, with the type's extension ("" keeps
// the bare name). The notation export enables its two options (optimise
// for playback, a track for each voice) only for MIDI, filter index 2.
std::u16string notationExportTypeHook(const char16_t* path, int32_t filterIndex, bool* optionsEnabled);
std::u16string imageTypeHook(const char16_t* path, int32_t filterIndex);   // 1 ".tif", 2 ".bmp"
std::u16string nmeTypeHook(const char16_t* path, int32_t filterIndex);     // 1 ".nme"

// True for the four-character codes "RIFF", "LIST" and "RIFX" as read from a
// file (little-endian).
bool isRiffContainerId(uint32_t id);
