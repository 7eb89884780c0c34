// Record families of the document file: the data versions and format flags,
// reading a file as checked records, and the point lists, effect lists,
// timbre types, pitch curves and note-body records that the .zel document,
// the undo files, Instruments.dat and the timbre training files share.
// Writers produce the current layout (data version kDocumentVersion); readers
// accept every version from kOldestDocumentVersion on and check each count,
// length and index against its limit and against the bytes the file still
// holds before anything is allocated or stored.
// Owns no globals. The thread that reads or writes the file; callers holding
// records of a document hold lockTrackData.
// Uses: utils; document_file.h, effect_instances.h, note_body.h, track_store.h.
#pragma once

#include <cstdint>
#include <cstdio>

struct EffectInstance;
struct LayerIdList;
struct NoteBody;
struct ParameterEnvelope;

// Data versions: written, and the oldest read.
constexpr int32_t kDocumentVersion = 117;
constexpr int32_t kOldestDocumentVersion = 40;
// recordFormatFlags of documents and undo archives (0x2E4), and of the timbre
// training files (0x2A4: the same with a zero byte ahead of each harmonic number).
constexpr uint32_t kDocumentFormatFlags = 740;
constexpr uint32_t kTimbreFileFormatFlags = 676;
constexpr uint32_t kFormatCodedPitch = 0x01;        // pitch curves in the byte code
constexpr uint32_t kFormatNoFormantTrack = 0x02;    // formant track not stored (copy of pitch)
constexpr uint32_t kFormatNoFramePairs = 0x04;      // no two spare uint16 per stored frame
constexpr uint32_t kFormatCodedAmplitudes = 0x08;   // amplitudes in the byte code
constexpr uint32_t kFormatBytePhases = 0x10;        // versions below 57: one byte per phase
constexpr uint32_t kFormatNoAnalysisBlock = 0x20;   // no block of old analysis values
constexpr uint32_t kFormatNoHarmonicSpare = 0x40;   // no zero byte ahead of harmonic numbers
constexpr uint32_t kFormatNoSkSideFile = 0x80;      // document: no embedded "sk" side file
constexpr uint32_t kFormatByteSamples = 0x100;      // document: embedded side files in 8 bits
constexpr uint32_t kFormatPanningRuns = 0x200;      // pannings in the run code
// Marker word of a note-body record (0 = no body).
constexpr uint32_t kNoteBodyRecordMarker = 672;

// --- Reading records ---------------------------------------------------------

// A file being read as records. Every read is checked against the bytes the
// file still holds: a short file sets failed instead of reading zeros, and
// callers hold counts against bytesLeft before they allocate for them.
struct RecordInput {
    FILE* file = nullptr;
    uint64_t bytesLeft = 0;   // bytes not read yet
    bool failed = false;      // cut, or refused by a check; values read since are 0
    // Layer frames the bodies read through this input may still allocate;
    // a reader of a whole file sets it from the file's size.
    uint64_t cellBudget = UINT64_MAX;

    RecordInput(FILE* f, uint64_t bytes) : file(f), bytesLeft(bytes) {}
    // Marks the record malformed; false, for return statements.
    bool fail() {
        failed = true;
        bytesLeft = 0;
        return false;
    }
    // Whether bytes more can be read.
    bool has(uint64_t bytes) const { return !failed && bytes <= bytesLeft; }
    // Counts bytes about to be read; false (failed) when fewer are left.
    bool take(uint64_t bytes);
    uint8_t u8();
    uint16_t u16();
    int16_t i16() { return static_cast<int16_t>(u16()); }
    uint32_t u32();
    int32_t i32() { return static_cast<int32_t>(u32()); }
    uint64_t u64();
    float f32();
    double f64();
    // False (failed) when fewer bytes are left; destination then untouched.
    bool read(void* destination, uint64_t bytes);
    bool skip(uint64_t bytes);
    // A wide text ended by 0x000D 0x000A into count units. False (failed)
    // when it needs more than count - 1 units or the file ends first.
    bool wideLine(char16_t* buffer, int32_t count);
    // A narrow text ended by a 0 byte into count bytes; false as wideLine.
    bool cString(char* buffer, int32_t count);
};
// Bytes of an open file (fstat), 0 when unknown.
uint64_t openFileLength(FILE* file);

// --- Record families -------------------------------------------------------
// Writers report nothing: the file layer records write failures, and the
// caller checks the close. Readers return false for a malformed or cut record
// (input.failed is then set); what they allocated stays with the record they
// fill and goes with it.

void writePointList(FILE* file, const ParameterEnvelope* envelope);
// Count 0 leaves *envelope alone; otherwise creates or grows it.
[[nodiscard]] bool readPointList(RecordInput& input, ParameterEnvelope** envelope,
                                 int32_t version);
// Effect-list kinds: the parallel layer lists and times are stored for regions only.
constexpr int32_t kEffectListBody = 0;
constexpr int32_t kEffectListRegions = 1;
constexpr int32_t kEffectListLayer = 2;
constexpr int32_t kEffectListGroup = 3;
void writeEffectList(FILE* file, const EffectInstance* list, const LayerIdList* parallel,
                     uint16_t count, int32_t kind);
// Appends the record's instances to the list (parallel may be nullptr for
// every kind; region layer lists then are refused). On false the list holds
// what it held before.
[[nodiscard]] bool readEffectList(RecordInput& input, EffectInstance** list,
                                  LayerIdList** parallel, uint16_t* count, uint16_t* capacity,
                                  int32_t kind, int32_t version);
void writeTimbreType(FILE* file, const NoteBody* body);
// Data version 101 on: the one stored type. Older: the eight candidates.
[[nodiscard]] bool readTimbreCandidates(RecordInput& input, NoteBody* body, int32_t version);
// count values, raw or (kFormatCodedPitch) in the pitch-curve byte code.
void writePitchCurve(FILE* file, const float* values, int32_t count, uint32_t formatFlags);
// With singleValue every value lands in values[0] (values needs one entry).
[[nodiscard]] bool readPitchCurve(RecordInput& input, float* values, int32_t count,
                                  uint32_t formatFlags, bool singleValue);
// One note-body record; a null body is the empty form (marker 0).
void writeNoteRecord(FILE* file, const NoteBody* body, uint32_t formatFlags, bool withBodyId);
// Reads into a zeroed body. The empty form sets firstFrame to -1 (the caller
// deletes the body). Below data version 108 the caller sets framePeriod.
[[nodiscard]] bool readNoteRecord(RecordInput& input, NoteBody* body, int32_t version,
                                  uint32_t formatFlags, bool withBodyId);
