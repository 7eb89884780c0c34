// The file dialogs and the document file names: opening files, exporting a
// Zel or its cut, saving and saving as, the question that saves modified
// Zels before a close, the "- Copy" names, ZelList files and the recent-file
// list; and the file commands of the keys (open, save, save a copy, close).
// Owns the export's encoder hook and the open queue's runner (tests replace
// them). Main thread.
// Uses: app, document, view (the WAV and MIDI exporters), utils (filters).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The open dialog's buffer (units) a selection must fit in, as folder and names.
constexpr int32_t kOpenFilesBufferUnits = 65828;
// Export formats by the export dialog's filter index.
constexpr int32_t kExportWave = 1;
constexpr int32_t kExportMp3 = 2;
constexpr int32_t kExportFlac = 3;
constexpr int32_t kExportOgg = 4;
constexpr int32_t kExportMidi = 5;

struct FileDialogHooks {
    // Writes an MP3, FLAC or Ogg Vorbis export of the slot to path; true on
    // success. Default: the audio codecs' exporters.
    bool (*exportEncoded)(int32_t format, const char16_t* path, int32_t slot, int32_t sampleRate,
                          int32_t channels, int32_t bitsPerSample) = nullptr;
    // Runs the open queue after the open dialog. Default: processOpenQueue(false).
    void (*runOpenQueue)() = nullptr;
    // Saves a Zel under a new name as a new entry. Default: saveZelAsNewEntry.
    bool (*saveZelAs)(const char16_t* path, int32_t row) = nullptr;
};
extern FileDialogHooks gFileDialogHooks;

bool showOpenFilesDialog();
bool showExportDialog(int32_t row, bool ofCut);
// The export dialog's type change: the name without its extension and the
// extension of filter index 1..5.
std::u16string exportTypeHook(int32_t filterIndex, std::u16string_view name);
bool saveCurrentZel();
bool showSaveZelAsDialog();
// The "- Copy" name of a Zel's file for save-as (out holds kMaxPath units).
void suggestCopyName(char16_t* out, int32_t row);
bool saveZel(int32_t row);
bool saveZelToFile(const char16_t* path, int32_t row, bool copy);
bool saveAllModifiedZels(bool allowCancel);
void setZelFilePath(const char16_t* path, int32_t row);
bool showOpenZelListDialog(const char16_t* path);
void addRecentFile(const char16_t* path);
// Whether two paths name one file (asked of the file system; false when either is missing).
bool isSameFile(const char16_t* a, const char16_t* b);
// The key commands 591 open, 595 save, 1619 save a copy, 599 close.
bool runFileCommand(int32_t code);
// Installs the hooks above into the document and view areas.
void installFileDialogHooks();
