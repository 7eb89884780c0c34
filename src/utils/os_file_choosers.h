// The open and save choosers of the native-width layer: the Windows dialog
// record filled from the UiHost's file choosers.
#pragma once

#include <cstdint>

// Flags the choosers read or write.
constexpr uint32_t kChooserReadOnly = 0x00000001;        // out: always cleared
constexpr uint32_t kChooserAllowMultiSelect = 0x00000200;
constexpr uint32_t kChooserExplorer = 0x00080000;

// OPENFILENAME's fields in their order. filter: pairs of a description and a
// pattern ("*.wav;*.mp3"), each terminated, one more terminator at the end.
// file: in, the name (or path) offered; out, the chosen path, or for a
// multiple choice the folder and the names, each terminated, one more
// terminator at the end. fileOffset and fileExtension are unit offsets of
// the (first) name and of its extension (the terminator's offset without
// one, 0 after a trailing dot). The custom filter, the hook and the template
// are not used.
struct OpenFileNameRecord {
    uint32_t structSize = sizeof(OpenFileNameRecord);
    uintptr_t owner = 0;
    uintptr_t instance = 0;
    const char16_t* filter = nullptr;
    char16_t* customFilter = nullptr;
    uint32_t maxCustomFilter = 0;
    uint32_t filterIndex = 0;   // 1-based; 0 takes the first
    char16_t* file = nullptr;
    uint32_t maxFile = 0;
    char16_t* fileTitle = nullptr;   // out: the (first) name, cut to its capacity
    uint32_t maxFileTitle = 0;
    const char16_t* initialDir = nullptr;
    const char16_t* title = nullptr;
    uint32_t flags = 0;
    uint16_t fileOffset = 0;
    uint16_t fileExtension = 0;
    const char16_t* defaultExtension = nullptr;   // without the dot; added to a name without one
    intptr_t customData = 0;
    void* hook = nullptr;
    const char16_t* templateName = nullptr;
};

// True when the user chose; false when cancelled, for a null record or a
// record without a file buffer, and when the choice does not fit the file
// buffer (its first unit then holds the units needed).
bool osGetOpenFileName(OpenFileNameRecord* record);
bool osGetSaveFileName(OpenFileNameRecord* record);
