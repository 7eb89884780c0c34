// The .zel document file: saving and opening documents (saveDocumentFile,
// openDocumentFile), the format's records of notes, layers, audio groups,
// spans and data blocks, and the file's seams to later areas.
// Owns the trailer values (gPersistedFlag, gPersistedValues) and the file
// hooks. Main thread unless stated; a save outside the undo form holds
// gTrackDataMutex for the whole write.
// Uses: utils; audio_groups.h, bars.h, effect_instances.h, layers.h, markers.h,
// note_body.h, note_groups.h, record_families.h, time_base.h, track_locks.h,
// track_store.h, undo.h, zel_list.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "document/record_families.h"
#include "utils/utils.h"

struct LayerEntry;
struct NoteBody;
struct NoteRecord;
struct NotationSpanRecord;

// Values of other areas that the trailer stores (analysis: input wave and
// start value; view: pitch axis, scroll and zoom).
struct ProgramValuesRecord {
    bool inputFormatPresent;           // gInputWaveFormat set
    WaveFormatRecord inputWaveFormat;
    uint32_t inputWaveState[6];
    float pitchAxisValue;              // Hz, 0 until a document sets it
    float viewScrollX;                 // pixels (stored truncated)
    int32_t viewScrollY;
    float viewZoom;                    // x32 = pixels per second
    float analysisStartValue;          // 100 at start
};
static_assert(std::is_trivially_copyable_v<ProgramValuesRecord>);

// The opaque data block record of the format (no current block uses it).
struct DataBlockRecord {
    uint8_t* data;       // malloc'd, nullptr when size is 0
    int32_t size;        // bytes
    int32_t pair[2];
    int32_t quad[4];
};
static_assert(std::is_trivially_copyable_v<DataBlockRecord>);

// Trailer values owned here: the persisted flag (0 or 1) and values. Main thread.
extern uint32_t gPersistedFlag;
extern uint32_t gPersistedValues[4];

// Writes tracks to path in the document format: track >= 0 saves that track
// and its loaded cuts, -1 every slot in use (the undo form: one track, a
// negative one meaning gCurrentTrack). The file goes to "<path>.tmp", is
// synced and replaces path atomically (the undo form and a target that does
// not exist yet are written the same way); on any failure path is left as
// it was and the result is false. quiet: no cursor, progress, message 10483
// or updates after the save. undoForm: no catalogue block, zero scales,
// stored digests, no note bodies, no lock (the caller holds it). Outside the
// undo form it holds gTrackDataMutex for the whole write. Main thread.
[[nodiscard]] bool saveDocumentFile(const char16_t* path, int32_t zelRow, bool quiet,
                                    bool backupMagic, bool undoForm, int32_t track,
                                    bool keepZelPath);
// Reads a document file, versions kOldestDocumentVersion..kDocumentVersion:
// headerRow >= 0 reads the track headers into that row of the list of Zels;
// addAsNew loads every track into free slots; slot >= 0 loads the one track
// into that slot (merge: appends to it); slot -1 otherwise resets the store
// and loads the tracks into slots 0, 1, ...; undoForm restores an undo
// snapshot into slot (default gCurrentTrack). Returns the first track's slot,
// 0 for a header-only read, -1 after a failure (with message 10484 or the
// case's own); a failed read releases the slots it set up. Offers a
// "<path>.zel_backup" copy first (not in the undo form). Main thread.
int32_t openDocumentFile(const char16_t* path, int32_t zelRow, bool backupExpected,
                         bool keepWorkFiles, bool undoForm, bool addAsNew, int32_t headerRow,
                         int32_t slot, bool keepBodyIds, bool merge, bool showProgress,
                         bool skipGroupRebuild);

// The format's records.
int32_t writeFileByte(FILE* file, int32_t value);   // the low 8 bits; returns 0
// 0..255; EOF at the end, buffered or not.
int32_t readFileByte(FILE* file);
void writeDocumentNote(FILE* file, const NoteRecord& note, bool undoForm, uint32_t formatFlags);
// Reads into a cleared record. False for a malformed record (a check text
// that is not empty shows its own message first; the caller reports 10484).
[[nodiscard]] bool readDocumentNote(RecordInput& input, NoteRecord& note, int32_t version,
                                    bool undoForm, uint32_t formatFlags, int32_t track,
                                    bool keepBodyIds);
void writeLayerRecord(FILE* file, const LayerEntry& layer);
// Reads into a cleared entry, which gets id 0xFFFF; the file's id (0xFFFF
// below version 75) goes to idOut. Levels and band gains are clamped.
[[nodiscard]] bool readLayerRecord(RecordInput& input, LayerEntry& layer, int32_t version,
                                   uint16_t* idOut);
// The track's audio groups and the closing uint32 0.
void writeAudioGroups(FILE* file, int32_t track);
// noteBase -1 replaces the track's list; otherwise appends, note members
// moved by noteBase.
[[nodiscard]] bool readAudioGroups(RecordInput& input, int32_t track, int32_t noteBase,
                                   int32_t version, bool undoForm);
void writeSpanRecord(FILE* file, const NotationSpanRecord& span);
void readSpanRecord(RecordInput& input, NotationSpanRecord& span);        // version 51 on
void readSpanRecordQuad(RecordInput& input, NotationSpanRecord& span);    // 43..50
void readSpanRecordShort(RecordInput& input, NotationSpanRecord& span);   // below 43
void writeDataBlockRecord(FILE* file, const DataBlockRecord& record);
[[nodiscard]] bool readDataBlockRecord(RecordInput& input, DataBlockRecord& record);
// trackFlags := 0xC0 plus the 0x20 and 0x04 it had (a track below gTrackCount).
void normaliseLoadedTrackFlags(int32_t track);
// Seconds per frame of a body read from a file older than version 108.
float noteBodyFramePeriod(const NoteRecord& note, const NoteBody& body, int32_t track);
// Tests: the hooks below, the trailer values and the kept program values to
// their start values.
void resetDocumentFileState();

// Seams of the document file to later areas; nullptr = the default beside each.
struct DocumentFileHooks {
    // Free bytes of the file system of a folder (nullptr = the shared data
    // folder); false when unknown. Default: freeDiskBytes.
    bool (*freeDiskBytes)(const char16_t* folder, uint64_t* bytes) = nullptr;
    // Effects, scales and the effects catalogue. The catalogue defaults keep
    // the block a file brought with the first slot it was read into and write
    // it back when that slot is saved on its own.
    void (*detectDocumentScales)(int32_t track, uint32_t* opening, uint32_t* closing) = nullptr;
    uint64_t (*trackContentDigest)(int32_t slot) = nullptr;                         // 0
    void (*effectHandlePositions)(float* first, float* second) = nullptr;   // 17.72, 24.92
    void (*writeCatalogueBlock)(FILE* file, int32_t track) = nullptr;
    bool (*readCatalogueBlock)(RecordInput& input, int32_t version) = nullptr;
    void (*remapCatalogueIds)(int32_t slot) = nullptr;                              // nothing
    // Audio engine. Defaults: nothing, the store reset, nothing.
    void (*dropUnkeptZelples)(int32_t track) = nullptr;
    void (*stopAndResetAll)(bool keepWorkFiles) = nullptr;
    void (*resetRecordedLength)() = nullptr;
    void (*afterDocumentChange)() = nullptr;
    // Shell. newDocumentSlot default: a slot added at the end becomes the
    // current track (-1 when none can be added). resetDocuments default:
    // releases one slot's notes (slot >= 0) or every slot, current track 0.
    int32_t (*newDocumentSlot)() = nullptr;
    void (*resetDocuments)(bool keepWorkFiles, bool keepNoteArrays, bool stopScripts,
                           int32_t slot) = nullptr;
    void (*setDocumentPath)(const char16_t* path) = nullptr;          // nothing
    void (*setDocumentTitle)(const char16_t* path) = nullptr;         // nothing
    void (*addRecentFile)(const char16_t* path) = nullptr;            // nothing
    void (*setZelPathUnlessTaken)(const char16_t* path, int32_t row) = nullptr;   // nothing
    // Analysis. setDefaultStems default: "Vocals", "Bass", "Other", "Drums".
    void (*setDefaultStems)(int32_t track) = nullptr;
    void (*rebuildGroupedUnpitchedNotes)(int32_t track) = nullptr;    // nothing
    // The trailer's values of other areas. Defaults keep them here.
    void (*gatherProgramValues)(ProgramValuesRecord* out) = nullptr;
    void (*restoreProgramValues)(const ProgramValuesRecord& values) = nullptr;
    // View and panels. Defaults: nothing.
    void (*clearEditFlag)() = nullptr;
    void (*deselectCurrentEffect)() = nullptr;
    void (*updateSidePanels)() = nullptr;
    void (*setInstrumentsAddRowFlag)(bool value) = nullptr;
};
extern DocumentFileHooks gDocumentFileHooks;
