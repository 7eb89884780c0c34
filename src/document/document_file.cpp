// Document file records: the note, layer, audio-group, span and data-block
// records of the .zel file, the byte writer and reader, the catalogue block
// kept for the effects catalogue, the trailer values owned here and the
// defaults of the file's hooks. The whole-file writer and reader are in
// document_writer.cpp and document_reader.cpp.
//
// Note record (v = data version; S(n) a wide text of at most n - 1 units
// ended by 0x000D 0x000A):
//   8 x float32 sortedStart, sortedEnd, start, end, effectiveStart, effectiveEnd
//               (v >= 109; before, start and end stand in), baseStart, baseEnd
//   [v < 90: 2 x float32, uint8 part count, 3 bytes]
//   per pitch part: float32 frequency; float32 pitch (v < 67: uint8 + 3 bytes);
//     int32 level; int32 body id (v >= 68, -1 no body); note-body record
//     (normal form); with a body and v >= 101: effect list, uint16 layer type;
//     [v < 90: 16 x uint32]
//   [v < 90: 8 bytes]; uint32 audio group id (v >= 69)
//   uint32 count (-1 in memory as 0) + notation entries (<= 64)
//   uint32 count (0xFFFFFFFF = not built) + notation entries (<= 16)
//   [v < 90: 3 x float32]; float32 notation value; 4 x uint8 pass marks;
//   uint32 flags (v >= 52; before one byte); 2 x uint8 set marks;
//   [v < 90: 1 byte]; S(128) check text, always empty (v >= 82)
// Notation entry: uint8 code, uint8 dots, 2 spare, int32 bar, int32 beam,
//   int32 default word, uint8 + uint8 tuplet numbers, 2 spare, int32 group
//   position, uint8 tuplet base code, 3 spare; v >= 41: uint32 size + data,
//   uint32 n + n spans, uint8 final flag. Span: 7 x int32 (v >= 51), 4 x int32
//   (43..50), 4 x int16 (below).
// Layer record: int16 level (v < 72: uint8 gain); 3 x int16 band gains and
//   int16 pan (v >= 93); uint32 flags; int32 colour, S(128) name (v >= 70);
//   uint16 id (v >= 75); uint32 size, uint32 options (v >= 73); uint16 stem
//   (v >= 97); effect list (v >= 105); input effect list (v >= 106); uint32
//   input (v >= 107).
// Audio group: uint32 id (0 ends the list), uint32 n, n x uint32 members,
//   uint32 parent, effect list (v >= 110), uint8 flags (v >= 91).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "document/audio_groups.h"
#include "document/document_file.h"
#include "document/document_file_internal.h"
#include "document/document_internal.h"
#include "document/effect_instances.h"
#include "document/note_body.h"
#include "document/record_families.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_list.h"

// Reads and writes the note, layer, audio-group, span and data-block records of a document. The
// writers emit one layout, the newest, while the readers take the data version and skip, convert
// or fill in the fields an older version stored differently, so a new field needs a change on both
// sides in the same place. Readers test counts against the remaining input before allocating and
// leave blocks already linked to a record with that record when a later field fails. The functions
// that consult gDocumentFileHooks run the installed hook instead of their own default, which works
// on the track table and the values kept here.
DocumentFileHooks gDocumentFileHooks;
// Cleared by resetDocumentFileState and by the default reset of all documents, but not by the
// reset of a single slot.
uint32_t gPersistedFlag = 0;
// Cleared by resetDocumentFileState; the default document reset leaves these four values as they
// are.
uint32_t gPersistedValues[4] = {};

namespace {

// Text of a note record whose check text is not empty.
constexpr const char16_t* kCorruptedNoteText =
    u"The file may be corrupted.\n\nIt is recommended that you close the Zel and do NOT save. (1)";
// Values of the trailer that belong to later areas, kept here until they
// install their own (the analysis start value is 100 at start, the zoom 4).
constexpr float kStartAnalysisValue = 100.0f;
constexpr float kStartViewZoom = 4.0f;
// resetDocumentFileState puts the two start values above into this record; restoreProgramValues
// then replaces it as a whole.
ProgramValuesRecord gKeptProgramValues{};

// Stems of a document without its own: "Vocals", "Bass", "Other", "Drums".
struct DefaultStem {
    const char16_t* name;
    int32_t colour;
};
// Indexed by stem number and copied in full by setDefaultStemsOf. Raising kMaxStems without adding
// a row here would leave a null name in the new entry.
constexpr DefaultStem kDefaultStems[kMaxStems] = {
    {u"Vocals", 0x9AFFFF}, {u"Bass", 0xFF5050}, {u"Other", 0xFFE1BA}, {u"Drums", 0xFFE1BA}};

// Bytes of the smallest notation entry of a version, to hold counts against the file.
uint64_t minimumNotationEntryBytes(int32_t version) { return version >= 41 ? 33 : 24; }

// Level of an old layer: a linear gain 0..255 in 1/128 dB, clamped.
int16_t levelOfGain(uint8_t gain) {
    // Gain 0 has no logarithm, so silence gets the lowest level directly.
    if (gain == 0) {
        return static_cast<int16_t>(-kMaxLayerLevel);
    }
    // Gain 255 gives 0 dB and level 0; gain 128 gives about -5.99 dB and level -766; gain 1 would
    // be about -48 dB, is held at -30 and becomes -3840. The ratio never exceeds 1, so the upper
    // bound is not reached from a byte.
    const double db = std::clamp(20.0 * std::log10(gain / 255.0), -30.0, 30.0);
    return static_cast<int16_t>(std::lround(db * 128.0));
}

int16_t clampedLevel(int16_t level) {
    // Also applied to the band gains of a layer, so a value from the file outside the range is
    // pulled to the nearest limit instead of failing the read.
    return static_cast<int16_t>(std::clamp<int32_t>(level, -kMaxLayerLevel, kMaxLayerLevel));
}

// The fixed part is 28 bytes, and the zero words fill the spare bytes that readNotationEntry
// skips. Leaving one out would shift every later field of the record.
void writeNotationEntry(FILE* file, const NotationEntryRecord& entry) {
    writeFileByte(file, entry.code);
    writeFileByte(file, entry.dots);
    writeU16LE(file, 0);
    writeI32LE(file, entry.bar);
    writeI32LE(file, entry.beam);
    writeI32LE(file, entry.defaultWord);
    writeFileByte(file, entry.tupletNormal);
    writeFileByte(file, entry.tupletActual);
    writeU16LE(file, 0);
    writeI32LE(file, entry.groupPosition);
    writeFileByte(file, entry.tupletBaseCode);
    writeU24LE(file, 0);
    // The size goes by the pointer first: with null data 0 is written whatever dataSize holds, so
    // the count always matches the bytes that follow it.
    const uint32_t size = entry.data != nullptr ? entry.dataSize : 0;
    writeU32LE(file, size);
    writeBytes(file, entry.data, size);
    const uint32_t spans = entry.spans != nullptr ? entry.spanCount : 0;
    writeU32LE(file, spans);
    for (uint32_t s = 0; s < spans; ++s) {
        writeSpanRecord(file, entry.spans[s]);
    }
    writeFileByte(file, entry.finalFlag);
}

// Reads into a cleared entry; its blocks are the entry's own even on false.
bool readNotationEntry(RecordInput& input, NotationEntryRecord& entry, int32_t version) {
    // The fixed 28 bytes are the same in every version handled here; only what follows them
    // depends on the version.
    entry.code = input.u8();
    entry.dots = input.u8();
    input.skip(2);
    entry.bar = input.i32();
    entry.beam = input.i32();
    entry.defaultWord = input.i32();
    entry.tupletNormal = input.u8();
    entry.tupletActual = input.u8();
    input.skip(2);
    entry.groupPosition = input.i32();
    entry.tupletBaseCode = input.u8();
    input.skip(3);
    // Entries this old end after the fixed part. Data, spans and the final flag keep the zero
    // values of the cleared entry.
    if (version < 41) {
        return !input.failed;
    }
    const uint32_t size = input.u32();
    // Tested before the allocation, so a damaged size cannot ask for a block larger than the file
    // could fill.
    if (!input.has(size)) {
        return input.fail();
    }
    if (size > 0) {
        entry.data = allocateArray<uint8_t>(size);
        // A failed allocation returns false without marking the input as failed, so callers must
        // go by the return value and not by input.failed alone.
        if (entry.data == nullptr) {
            return false;
        }
        entry.dataSize = size;
        input.read(entry.data, size);
    }
    const uint32_t spans = input.u32();
    // Bytes of one span: 7 x 4 = 28, 4 x 4 = 16 or 4 x 2 = 8. The product with the count is taken
    // in 64 bits, because 0x10000000 spans of 16 bytes would wrap to 0 in 32 bits and pass the
    // test.
    const uint64_t spanBytes = version >= 51 ? 28 : (version >= 43 ? 16 : 8);
    if (!input.has(uint64_t{spans} * spanBytes)) {
        return input.fail();
    }
    if (spans > 0) {
        entry.spans = allocateArray<NotationSpanRecord>(spans);
        if (entry.spans == nullptr) {
            return false;
        }
        // Set together with the pointer, before the spans are read, so the entry describes its
        // block even when the input ends midway.
        entry.spanCount = spans;
        for (uint32_t s = 0; s < spans; ++s) {
            if (version >= 51) {
                readSpanRecord(input, entry.spans[s]);
            } else if (version >= 43) {
                readSpanRecordQuad(input, entry.spans[s]);
            } else {
                readSpanRecordShort(input, entry.spans[s]);
            }
        }
    }
    entry.finalFlag = input.u8();
    return !input.failed;
}

// The two notation lists of a note. count -1 (extras: 0xFFFFFFFF) = not built.
bool readNotationLists(RecordInput& input, NoteRecord& note, int32_t version) {
    const uint32_t items = input.u32();
    // The upper limit protects the fixed items array of the notation record; the byte test refuses
    // a count the rest of the input could not hold.
    if (input.failed || items > static_cast<uint32_t>(kMaxNotationItems) ||
        !input.has(uint64_t{items} * minimumNotationEntryBytes(version))) {
        return input.fail();
    }
    // A note with neither items nor extras leaves here with a null notation pointer, so the counts
    // have to be looked at before the record is.
    note.notationItemCount = 0;
    note.notationExtraCount = -1;
    if (items > 0) {
        // One zeroed block serves both lists. It is zeroed because readNotationEntry expects
        // cleared entries and older versions do not fill every field.
        note.notation = allocateZeroedArray<NoteNotationRecord>(1);
        if (note.notation == nullptr) {
            return false;
        }
        for (uint32_t i = 0; i < items; ++i) {
            // Counted before it is read, so that a failure frees its blocks too.
            note.notationItemCount = static_cast<int32_t>(i + 1);
            if (!readNotationEntry(input, note.notation->items[i], version)) {
                return false;
            }
        }
    }
    const uint32_t extras = input.u32();
    if (input.failed) {
        return false;
    }
    // Keeps the count at -1. A list never built and a list built but empty (count 0) are different
    // states, and both survive saving and loading.
    if (extras == 0xFFFFFFFFu) {
        return true;
    }
    if (extras > static_cast<uint32_t>(kMaxNotationExtras) ||
        !input.has(uint64_t{extras} * minimumNotationEntryBytes(version))) {
        return input.fail();
    }
    note.notationExtraCount = 0;
    // Reached when the item list was empty and so made no block; otherwise the extras go into the
    // block already there.
    if (extras > 0 && note.notation == nullptr) {
        note.notation = allocateZeroedArray<NoteNotationRecord>(1);
        if (note.notation == nullptr) {
            return false;
        }
    }
    for (uint32_t i = 0; i < extras; ++i) {
        // Counts the entry before reading it, as for the items, so cleanup by count also covers a
        // half-read entry.
        note.notationExtraCount = static_cast<int32_t>(i + 1);
        if (!readNotationEntry(input, note.notation->extras[i], version)) {
            return false;
        }
    }
    return true;
}

// One pitch part: frequency, pitch, level, body id and (normal form) body.
// keep false reads and drops the part (later parts of versions below 90).
bool readPitchPart(RecordInput& input, NoteRecord& note, int32_t version, bool undoForm,
                   uint32_t formatFlags, int32_t track, bool keepBodyIds, bool keep) {
    // Every field is read into a local first, so a part that is to be dropped moves the input on
    // without touching the note.
    const float frequency = input.f32();
    float pitch = 0.0f;
    if (version >= 67) {
        pitch = input.f32();
    } else {
        // Before version 67 the pitch is a whole number in one byte; with the three spare bytes it
        // takes the same four bytes as the later float.
        pitch = input.u8();
        input.skip(3);
    }
    const int32_t level = input.i32();
    // Versions without the field read as -1, which makes the normal form below give the body a new
    // id.
    const int32_t bodyId = version >= 68 ? input.i32() : -1;
    if (input.failed) {
        return false;
    }
    if (keep) {
        note.frequency = frequency;
        note.pitch = pitch;
        note.level = level;
    }
    // The undo form has no body record. The note keeps the body id, and the effect list and layer
    // type wait in the undo fields instead of in a body.
    if (undoForm) {
        if (keep) {
            note.undoBodyId = bodyId;
        }
        // Mirrors the writer, which adds the effect list and layer type only after an id other
        // than -1. Reading them regardless would take the bytes of the next field.
        if (bodyId == -1 || version < 101) {
            return true;
        }
        EffectInstance* effects = nullptr;
        uint16_t count = 0;
        uint16_t capacity = 0;
        // The list is freed here on failure, since nothing else refers to it yet.
        if (!readEffectList(input, &effects, nullptr, &count, &capacity, kEffectListBody,
                            version)) {
            freeEffectInstanceList(&effects, nullptr, &count, &capacity);
            return false;
        }
        const uint16_t layer = input.u16();
        if (keep) {
            // Ownership of the list passes to the note. If the layer type read just before ran
            // past the end, the function still returns false and the note still holds the list.
            note.undoLink = effects;
            note.undoValue1 = count;
            note.undoValue2 = static_cast<int16_t>(layer);
        } else {
            freeEffectInstanceList(&effects, nullptr, &count, &capacity);
        }
        return !input.failed;
    }

    auto* body = allocateZeroedArray<NoteBody>(1);
    if (body == nullptr) {
        return false;
    }
    if (!readNoteRecord(input, body, version, formatFlags, false)) {
        deleteNoteBody(body);
        return false;
    }
    // A firstFrame of -1 stands for a note without a body. The part is valid, note.body stays
    // null, and no effect list is looked for, because the writer adds one only when there is a
    // body.
    if (body->firstFrame == -1) {
        deleteNoteBody(body);
        return true;
    }
    if (version >= 101) {
        if (!readEffectList(input, &body->effects, nullptr, &body->effectCount,
                            &body->effectCapacity, kEffectListBody, version) ||
            !readTimbreCandidates(input, body, version)) {
            deleteNoteBody(body);
            return false;
        }
    }
    // Dropped only after the whole body has been read, since the input must stand behind it for
    // the next part.
    if (!keep) {
        deleteNoteBody(body);
        return true;
    }
    // With keepBodyIds, an id of 17 in the file stays 17; an id of -1, or keepBodyIds false, gives
    // a fresh id, so a body does not take an id from the file that may already be in use.
    body->bodyId = keepBodyIds && bodyId != -1 ? bodyId : newNoteBodyId();
    note.body = body;
    // For these versions the period is worked out from the note's effective times, so those must
    // be in the note before its parts are read, as readDocumentNote does.
    if (version < 108) {
        body->framePeriod = noteBodyFramePeriod(note, *body, track);
    }
    return true;
}

// Keeps the bytes a reader takes from the catalogue block.
class BlockCapture {
public:
    // Holds references to both arguments, so the input and the byte vector must outlive this
    // object.
    BlockCapture(RecordInput& input, std::vector<uint8_t>& bytes) : mInput(input), mBytes(bytes) {}

    bool take(uint64_t n) {
        // Testing the input first keeps the vector from growing by more than the input can supply.
        // The bytes go to the end of the vector, which therefore stays an exact copy of what was
        // consumed.
        if (!mInput.has(n)) {
            return mInput.fail();
        }
        const size_t at = mBytes.size();
        mBytes.resize(at + static_cast<size_t>(n));
        return mInput.read(mBytes.data() + at, n);
    }
    // The number readers decode the bytes that take has just appended, so one pass both copies the
    // block and learns its counts. On failure they return 0, which also ends a loop counted by the
    // result.
    uint32_t u8() { return take(1) ? mBytes.back() : 0; }
    uint32_t u16() {
        if (!take(2)) {
            return 0;
        }
        // Low byte first: the bytes 34 12 (hexadecimal) give 0x1234.
        return mBytes[mBytes.size() - 2] | (uint32_t{mBytes.back()} << 8);
    }
    uint32_t u32() {
        if (!take(4)) {
            return 0;
        }
        const uint8_t* p = mBytes.data() + mBytes.size() - 4;
        return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    }
    // A wide text of at most 127 units (the catalogue's buffers hold 128).
    bool text() {
        // The counter holds the text units before the current one. With 127 of them read, the next
        // unit must be the line end; anything else fails.
        for (int32_t units = 0;; ++units) {
            const uint32_t unit = u16();
            if (mInput.failed) {
                return false;
            }
            // The unit after 0x000D belongs to the line end and is copied along without being
            // looked at.
            if (unit == 0x000D) {
                return take(2);
            }
            if (units >= kNameLength - 1) {
                return mInput.fail();
            }
        }
    }
    bool pointList(int32_t version) {
        // A count of 0 stands alone: the extra fields of version 112 follow only a list that has
        // points.
        const uint32_t points = u32();
        if (points == 0) {
            return !mInput.failed;
        }
        // Each point takes 8 bytes, so 3 points copy 24 bytes after the count.
        if (points >= kMaxEnvelopePoints || !take(uint64_t{points} * 8)) {
            return mInput.fail();
        }
        // From version 112 the points are followed by 4 bytes, a 16-bit count and that many 16-bit
        // values.
        if (version >= 112) {
            take(4);
            const uint32_t items = u16();
            take(uint64_t{items} * 2);
        }
        return !mInput.failed;
    }
    // Entry record: key, reserved byte, name, picture id, glyph, parameters, flags.
    bool entry(int32_t version) {
        // The results of the single steps are not looked at here; a failure is remembered in
        // mInput.failed, which the loop and the return test.
        take(8 + 1);
        text();
        take(2 + 2);
        const uint32_t parameters = u8();
        for (uint32_t p = 0; p < parameters && !mInput.failed; ++p) {
            text();
            // 34 bytes that are copied without being decoded; the next count to be understood is
            // the one at the head of the point list.
            take(2 + 7 * 4 + 4);
            pointList(version);
        }
        take(2);
        return !mInput.failed;
    }

private:
    RecordInput& mInput;
    std::vector<uint8_t>& mBytes;
};

}  // namespace

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------

void resetDocumentFileState() {
    // Removes the installed hooks too, so later areas have to install theirs after this call, not
    // before it.
    gDocumentFileHooks = DocumentFileHooks{};
    gPersistedFlag = 0;
    std::fill(std::begin(gPersistedValues), std::end(gPersistedValues), 0u);
    gKeptProgramValues = ProgramValuesRecord{};
    gKeptProgramValues.viewZoom = kStartViewZoom;
    gKeptProgramValues.analysisStartValue = kStartAnalysisValue;
}

// ---------------------------------------------------------------------------
// The list of Zels
// ---------------------------------------------------------------------------

// The list's names for the header values: the scales are keyAtStart and
// keyAtEnd, the cut value the cut's tag bits, the source path the Zel's
// videoFile and the content digest the cut's cutValue.

void zelOfSlot(int32_t slot, int32_t* row, int32_t* cut) {
    *row = -1;
    *cut = -1;
    // Both results are already -1 here, so a negative slot reads as neither a row nor a cut.
    if (slot >= 0) {
        findZelOfTrack(row, cut, slot);
    }
}

namespace {
// Returns null unless row and cut are both in range and the row has a cut array. The pointer goes
// into that array, so it must not be kept across a change to the list.
ZelCutEntry* cutOf(int32_t row, int32_t cut) {
    if (row < 0 || row >= gZelCount || cut < 0 || cut >= gZelList[row].cutCount ||
        gZelList[row].cuts == nullptr) {
        return nullptr;
    }
    return &gZelList[row].cuts[cut];
}
}  // namespace

// A negative cut asks for the Zel itself and fills only the source path; a valid cut fills value,
// digest and slot and leaves the path cleared. When it returns false, out is cleared and its
// cutSlot is -1.
bool zelHeaderSource(int32_t row, int32_t cut, ZelHeaderSource* out) {
    *out = ZelHeaderSource{};
    out->cutSlot = -1;
    if (row < 0 || row >= gZelCount) {
        return false;
    }
    if (cut < 0) {
        wideCopy(out->sourcePath, kMaxPath, gZelList[row].videoFile);
        return true;
    }
    const ZelCutEntry* entry = cutOf(row, cut);
    if (entry == nullptr) {
        return false;
    }
    out->cutValue = static_cast<uint32_t>(entry->tags);
    out->digest = entry->cutValue;
    out->cutSlot = entry->slot;
    return true;
}

// Does nothing for an invalid row or cut. A Zel without a cut index has no digest to set.
void setZelCutDigest(int32_t row, int32_t cut, uint64_t digest) {
    if (ZelCutEntry* entry = cutOf(row, cut)) {
        entry->cutValue = digest;
    }
}

// Passes the header on to the list entry. A header without a source path hands over nullptr
// instead of a pointer to an empty text.
void reportZelHeader(int32_t row, int32_t cut, const DocumentTrackHeader& header) {
    setZelDocumentInfo(row, cut, header.length, static_cast<int32_t>(header.openingScale),
                       static_cast<int32_t>(header.closingScale), header.name,
                       static_cast<int32_t>(header.cutValue), header.tempo, header.secondTempo,
                       header.sourcePath[0] != 0 ? header.sourcePath : nullptr, header.digest);
}

// A row outside the list counts as one without cuts, so callers can loop over the result without
// testing the row.
int32_t zelCutCountOf(int32_t row) {
    return row >= 0 && row < gZelCount ? gZelList[row].cutCount : 0;
}

bool zelRowIsSoundPalette(int32_t row) { return isSoundPalette(row, nullptr); }


void noteDocumentVersionRead(int32_t version) { gLastOpenedDocumentVersion = version; }

void resetEditStateAfterLoad() { resetEditInteraction(false); }

// ---------------------------------------------------------------------------
// Hook defaults
// ---------------------------------------------------------------------------

void writeCatalogueBlockOf(FILE* file, int32_t track) {
    if (gDocumentFileHooks.writeCatalogueBlock) {
        gDocumentFileHooks.writeCatalogueBlock(file, track);
        return;
    }
    // Writes back the bytes kept at loading unchanged, so a document keeps its combos through a
    // load and a save even when no catalogue hook is installed.
    const int32_t t = validTrack(track);
    // The block begins with a 16-bit count, so fewer than 2 bytes cannot be a block a reader could
    // follow.
    if (t >= 0 && gTracks[t].catalogueBlock != nullptr && gTracks[t].catalogueBlockSize >= 2) {
        writeBytes(file, gTracks[t].catalogueBlock, gTracks[t].catalogueBlockSize);
        return;
    }
    // A combo count of 0 is a complete block. Something must be written in every case, because
    // readers of the current version expect the count.
    writeU16LE(file, 0);
}

bool readCatalogueBlockInto(RecordInput& input, int32_t version, std::vector<uint8_t>* pending) {
    // Cleared before the hook runs too: a hook takes the data itself, and keepCatalogueBlock then
    // finds nothing pending and leaves the slot alone.
    pending->clear();
    if (gDocumentFileHooks.readCatalogueBlock) {
        return gDocumentFileHooks.readCatalogueBlock(input, version);
    }
    // Up to version 112 there is no block in the file, so nothing may be consumed here.
    if (version <= 112) {
        return true;
    }
    BlockCapture block(input, *pending);
    // The block has no total size, so its structure has to be walked to find the end: per combo
    // one entry, a member count, the member entries and 4 closing bytes.
    const uint32_t combos = block.u16();
    for (uint32_t c = 0; c < combos && !input.failed; ++c) {
        block.entry(version);
        const uint32_t members = block.u16();
        for (uint32_t m = 0; m < members && !input.failed; ++m) {
            block.entry(version);
        }
        block.take(2 + 2);
    }
    // A half-copied block is thrown away; written back later, it would leave counts without their
    // data.
    if (input.failed) {
        pending->clear();
        return false;
    }
    if (combos == 0) {
        pending->clear();   // an empty block keeps nothing
    }
    return true;
}

void keepCatalogueBlock(int32_t slot, std::vector<uint8_t>& pending) {
    const int32_t t = validTrack(slot);
    // An empty pending block leaves the one the slot already has in place.
    if (t < 0 || pending.empty()) {
        return;
    }
    auto* block = allocateArray<uint8_t>(pending.size());
    if (block == nullptr) {
        return;   // the combos are lost to this slot, the document is not
    }
    std::memcpy(block, pending.data(), pending.size());
    // The old block is freed only once its replacement is allocated and filled, so a failed
    // allocation leaves the slot with what it had.
    std::free(gTracks[t].catalogueBlock);
    gTracks[t].catalogueBlock = block;
    gTracks[t].catalogueBlockSize = static_cast<uint32_t>(pending.size());
    // The bytes now belong to the slot; emptying the vector makes a second call with it do
    // nothing.
    pending.clear();
}

// Without a hook this returns the values last given to restoreProgramValues, or the start values,
// so they pass through a load and a save unchanged.
void gatherProgramValues(ProgramValuesRecord* out) {
    if (gDocumentFileHooks.gatherProgramValues) {
        gDocumentFileHooks.gatherProgramValues(out);
        return;
    }
    *out = gKeptProgramValues;
}

void restoreProgramValues(const ProgramValuesRecord& values) {
    if (gDocumentFileHooks.restoreProgramValues) {
        gDocumentFileHooks.restoreProgramValues(values);
        return;
    }
    gKeptProgramValues = values;
}

int32_t newDocumentSlotOf() {
    if (gDocumentFileHooks.newDocumentSlot) {
        return gDocumentFileHooks.newDocumentSlot();
    }
    // The track is added behind the existing ones. It becomes current only when the add succeeded;
    // a negative result goes back to the caller with the current track unchanged.
    const int32_t slot = TLAddTrack(gTrackCount, 1, false, false, false, false, false);
    if (slot >= 0) {
        gCurrentTrack = slot;
    }
    return slot;
}

// An installed hook replaces the whole reset, including the locking. In the default, a slot of 0
// or more empties that slot alone and a negative slot releases all tracks.
void resetDocumentsOf(bool keepWorkFiles, bool keepNoteArrays, bool stopScripts, int32_t slot) {
    if (gDocumentFileHooks.resetDocuments) {
        gDocumentFileHooks.resetDocuments(keepWorkFiles, keepNoteArrays, stopScripts, slot);
        return;
    }
    // Held to the end of the function, so the release and the change of the current track happen
    // under one lock. The setDocumentPath hook below runs with it held as well.
    TrackDataLock lock;
    if (slot >= 0) {
        if (validTrack(slot) >= 0) {
            // The frame count and the slice bounds go to 0 together with the notes, so no range is
            // left that refers to the old content.
            gTracks[slot].frameCount = 0;
            gTracks[slot].sliceFirstFrame = 0;
            gTracks[slot].sliceEndFrame = 0;
            releaseTrackNotes(gTracks[slot], true);
        }
    } else {
        releaseAllTracks(keepWorkFiles, keepNoteArrays);
        gPersistedFlag = 0;
        if (gDocumentFileHooks.setDocumentPath) {
            gDocumentFileHooks.setDocumentPath(u"");
        }
    }
    // Applies to both cases: emptying a single slot, or being given an invalid one, also makes
    // track 0 current.
    gCurrentTrack = 0;
}

void setDefaultStemsOf(int32_t track) {
    if (gDocumentFileHooks.setDefaultStems) {
        gDocumentFileHooks.setDefaultStems(track);
        return;
    }
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return;
    }
    // Overwrites the name and colour of every stem, so stems the document already has are lost;
    // call it only for a document that brought none.
    for (int32_t s = 0; s < kMaxStems; ++s) {
        wideCopy(gTracks[t].stemNames[s].name, kNameLength, kDefaultStems[s].name);
        gTracks[t].stemNames[s].colour = kDefaultStems[s].colour;
    }
    gTracks[t].stemCount = kMaxStems;
}

// ---------------------------------------------------------------------------
// Bytes, spans and data blocks
// ---------------------------------------------------------------------------

int32_t writeFileByte(FILE* file, int32_t value) {
    // Keeps the low eight bits: 256 is written as 0 and -1 as 255. The return value is always 0
    // and says nothing about whether the write worked.
    const uint8_t byte = static_cast<uint8_t>(value);
    writeBytes(file, &byte, 1);
    return 0;
}

// Returns 0..255, or EOF when the byte cannot be read. The result must stay an int32_t until it is
// tested, since a byte of 255 would otherwise look like EOF.
int32_t readFileByte(FILE* file) {
    uint8_t byte = 0;
    return readBytes(file, &byte, 1) == 0 ? byte : EOF;
}

// Seven 32-bit values, 28 bytes, the layout readers expect from version 51 on.
void writeSpanRecord(FILE* file, const NotationSpanRecord& span) {
    for (int32_t value : span.values) {
        writeI32LE(file, value);
    }
}

void readSpanRecord(RecordInput& input, NotationSpanRecord& span) {
    for (int32_t& value : span.values) {
        value = input.i32();
    }
}

// Fills the three values the older layout lacks: stored values 5, 6, 7, 8 become 5, 6, 7, 8, -1,
// 5, 0, where the sixth repeats the first.
void readSpanRecordQuad(RecordInput& input, NotationSpanRecord& span) {
    for (int32_t k = 0; k < 4; ++k) {
        span.values[k] = input.i32();
    }
    span.values[4] = -1;
    span.values[5] = span.values[0];
    span.values[6] = 0;
}

// The same four values in 16 bits each, 8 bytes in all, with the missing three filled in as in
// readSpanRecordQuad.
void readSpanRecordShort(RecordInput& input, NotationSpanRecord& span) {
    for (int32_t k = 0; k < 4; ++k) {
        span.values[k] = input.i16();
    }
    span.values[4] = -1;
    span.values[5] = span.values[0];
    span.values[6] = 0;
}

void writeDataBlockRecord(FILE* file, const DataBlockRecord& record) {
    // A null pointer or a size of 0 or less is written as size 0. The pair and the quad follow in
    // any case, so the record keeps its shape.
    const uint32_t size =
        record.data != nullptr && record.size > 0 ? static_cast<uint32_t>(record.size) : 0;
    writeU32LE(file, size);
    writeBytes(file, record.data, size);
    writeInt32Pair(file, record.pair);
    writeInt32Quad(file, record.quad);
}

bool readDataBlockRecord(RecordInput& input, DataBlockRecord& record) {
    const uint32_t size = input.u32();
    // Emptied before the first test, so a failed read leaves no stale pointer. A block the record
    // held earlier is not freed here, so the caller must release it first.
    record.data = nullptr;
    record.size = 0;
    // The record keeps its size as a signed 32-bit number, so a larger size is refused even if the
    // input could supply it.
    if (input.failed || size > INT32_MAX || !input.has(size)) {
        return input.fail();
    }
    if (size > 0) {
        record.data = allocateArray<uint8_t>(size);
        if (record.data == nullptr) {
            return false;
        }
        input.read(record.data, size);
        record.size = static_cast<int32_t>(size);
    }
    for (int32_t& value : record.pair) {
        value = input.i32();
    }
    for (int32_t& value : record.quad) {
        value = input.i32();
    }
    return !input.failed;
}

// ---------------------------------------------------------------------------
// Note records
// ---------------------------------------------------------------------------

void writeDocumentNote(FILE* file, const NoteRecord& note, bool undoForm, uint32_t formatFlags) {
    // The order here is the file order: readDocumentNote reads the eight floats one by one, so
    // swapping two of them would swap the times of every saved note.
    const float times[8] = {note.sortedStart,    note.sortedEnd,    note.start,     note.end,
                            note.effectiveStart, note.effectiveEnd, note.baseStart, note.baseEnd};
    writeBytes(file, times, sizeof times);
    writeFloatLE(file, note.frequency);
    writeFloatLE(file, note.pitch);
    writeI32LE(file, note.level);
    const NoteBody* body = note.body;
    writeI32LE(file, body != nullptr ? body->bodyId : -1);
    // The undo form stores the id alone; the frames of the body are not part of the record.
    if (!undoForm) {
        writeNoteRecord(file, body, formatFlags, false);
    }
    // A reader of the undo form takes these after a body id other than -1.
    if (body != nullptr && (!undoForm || body->bodyId != -1)) {
        writeEffectList(file, body->effects, nullptr, body->effectCount, kEffectListBody);
        writeTimbreType(file, body);
    }
    writeU32LE(file, static_cast<uint32_t>(note.audioGroupId));
    // A count of -1 is written as 0, and no count goes past the array. Without a notation block
    // the count is 0 as well, so no entries are read through a null pointer.
    const int32_t items =
        note.notation != nullptr ? std::clamp(note.notationItemCount, 0, kMaxNotationItems) : 0;
    writeU32LE(file, static_cast<uint32_t>(items));
    for (int32_t i = 0; i < items; ++i) {
        writeNotationEntry(file, note.notation->items[i]);
    }
    // A negative count is written as the marker for a list not built; writing 0 would turn it into
    // a built, empty list on the next load.
    if (note.notationExtraCount < 0) {
        writeU32LE(file, 0xFFFFFFFFu);
    } else {
        const int32_t extras =
            note.notation != nullptr ? std::min(note.notationExtraCount, kMaxNotationExtras) : 0;
        writeU32LE(file, static_cast<uint32_t>(extras));
        for (int32_t i = 0; i < extras; ++i) {
            writeNotationEntry(file, note.notation->extras[i]);
        }
    }
    writeFloatLE(file, note.notationValue);
    writeBytes(file, note.passMarks, sizeof note.passMarks);
    // The top byte of the flags word carries notationFlags (older files hold 0 there).
    writeI32LE(file, static_cast<int32_t>((static_cast<uint32_t>(note.flags) & kNoteFlagsWordMask) |
                                          (static_cast<uint32_t>(note.notationFlags) << kNotationFlagsShift)));
    writeBytes(file, note.setMarks, sizeof note.setMarks);
    // The check text: readDocumentNote refuses a note whose text here is not empty, so a record
    // that has lost its place in the file is noticed at its end.
    writeWideLine(file, u"");
}

bool readDocumentNote(RecordInput& input, NoteRecord& note, int32_t version, bool undoForm,
                      uint32_t formatFlags, int32_t track, bool keepBodyIds) {
    // The pointers and counts are set before the first read, so a note that fails at any later
    // field can be released by what it holds. Blocks it held before the call are not freed here.
    note.notation = nullptr;
    note.notationItemCount = 0;
    note.notationExtraCount = -1;
    note.body = nullptr;
    note.undoLink = nullptr;
    note.undoBodyId = -1;
    note.sortedStart = input.f32();
    note.sortedEnd = input.f32();
    note.start = input.f32();
    note.end = input.f32();
    if (version >= 109) {
        note.effectiveStart = input.f32();
        note.effectiveEnd = input.f32();
    } else {
        // Older notes have no effective times of their own. They must be set before the parts are
        // read, since the frame period of an old body is derived from them.
        note.effectiveStart = note.start;
        note.effectiveEnd = note.end;
    }
    note.baseStart = input.f32();
    note.baseEnd = input.f32();
    // From version 90 on a note has exactly one part and no count is stored.
    int32_t parts = 1;
    if (version < 90) {
        input.skip(8);
        parts = input.u8();
        input.skip(3);
    }
    // Memory holds one part at most: an old note with 3 parts gets a count of 1, and one with none
    // gets 0 and no body.
    note.partCount = parts > 0 ? 1 : 0;
    if (input.failed) {
        return false;
    }
    for (int32_t p = 0; p < parts; ++p) {
        // The flag p == 0 keeps the first part; the later ones are read and dropped, so that the
        // input reaches the fields behind them.
        if (!readPitchPart(input, note, version, undoForm, formatFlags, track, keepBodyIds,
                           p == 0)) {
            return false;
        }
        // 64 bytes follow each part of an old note, so this skip belongs inside the loop.
        if (version < 90) {
            input.skip(16 * 4);
        }
    }
    if (version < 90) {
        input.skip(8);
    }
    note.audioGroupId = version >= 69 ? input.i32() : 0;
    if (!readNotationLists(input, note, version)) {
        return false;
    }
    if (version < 90) {
        input.skip(3 * 4);
    }
    note.notationValue = input.f32();
    input.read(note.passMarks, sizeof note.passMarks);
    note.notationFlags = 0;
    if (version >= 52) {
        // The word is split as the writer joined it: the masked bits are the note's flags and the
        // bits from kNotationFlagsShift up are the notation flags. Files that hold 0 there give no
        // notation flags.
        const uint32_t word = static_cast<uint32_t>(input.i32());
        note.flags = static_cast<int32_t>(word & kNoteFlagsWordMask);
        note.notationFlags = static_cast<uint8_t>(word >> kNotationFlagsShift);
    } else {
        // The single flag byte of these versions is skipped, not converted, so such notes start
        // without flags.
        input.skip(1);
        note.flags = 0;
    }
    input.read(note.setMarks, sizeof note.setMarks);
    if (version < 90) {
        input.skip(1);
    }
    // Pointers into the running program are not in the record; the group is known after loading by
    // audioGroupId alone.
    note.scriptObject = nullptr;
    note.audioGroup = nullptr;
    if (version >= 82) {
        char16_t check[kNameLength];
        if (!input.wideLine(check, kNameLength)) {
            return false;
        }
        // A current writer puts an empty text here, so a single unit already means damaged or
        // misplaced data. The user is told, and the input is marked as failed so that reading
        // stops.
        if (check[0] != 0) {
            showMessageBox(0, kCorruptedNoteText);
            return input.fail();
        }
    }
    return !input.failed;
}

// Seconds per frame of a body: the effective length of the note divided by its frames. A note of
// 0.5 s with frames 100 to 200 gives 0.5 / 100 = 0.005.
float noteBodyFramePeriod(const NoteRecord& note, const NoteBody& body, int32_t track) {
    const int32_t frames = body.endFrame - body.firstFrame;
    if (frames > 0) {
        return (note.effectiveEnd - note.effectiveStart) / static_cast<float>(frames);
    }
    // A body without frames would mean a division by zero, so the period of the track stands in,
    // or 0 when the track is not valid.
    const int32_t t = validTrack(track);
    return t >= 0 ? static_cast<float>(gTracks[t].framePeriod) : 0.0f;
}

// ---------------------------------------------------------------------------
// Layer records
// ---------------------------------------------------------------------------

void writeLayerRecord(FILE* file, const LayerEntry& layer) {
    // Level, band gains and pan are signed; the cast keeps their bits, and the reader takes them
    // back as signed 16-bit values.
    writeU16LE(file, static_cast<uint16_t>(layer.level));
    writeU16LE(file, static_cast<uint16_t>(layer.lowGain));
    writeU16LE(file, static_cast<uint16_t>(layer.midGain));
    writeU16LE(file, static_cast<uint16_t>(layer.highGain));
    writeU16LE(file, static_cast<uint16_t>(layer.pan));
    writeI32LE(file, layer.flags);
    writeI32LE(file, layer.colour);
    writeWideLine(file, layer.name);
    writeU16LE(file, layer.id);
    writeI32LE(file, layer.size);
    writeI32LE(file, layer.options);
    writeU16LE(file, layer.stem);
    writeEffectList(file, layer.effects, nullptr, layer.effectCount, kEffectListLayer);
    writeEffectList(file, layer.inputEffects, nullptr, layer.inputEffectCount, kEffectListLayer);
    writeI32LE(file, layer.input);
}

// Fields the version lacks are mostly left as the caller set them, so the layer must come in with
// its defaults. After a false return it may already own effect lists, which the caller has to
// free.
bool readLayerRecord(RecordInput& input, LayerEntry& layer, int32_t version, uint16_t* idOut) {
    constexpr int32_t kDefaultLayerSize = 6;
    // From version 72 the level is stored directly and only clamped; before that it is a one-byte
    // gain that has to be converted.
    layer.level = version >= 72 ? clampedLevel(input.i16()) : levelOfGain(input.u8());
    if (version >= 93) {
        layer.lowGain = clampedLevel(input.i16());
        layer.midGain = clampedLevel(input.i16());
        layer.highGain = clampedLevel(input.i16());
        layer.pan = input.i16();
    }
    layer.flags = input.i32();
    if (version >= 70) {
        layer.colour = input.i32();
        if (!input.wideLine(layer.name, kNameLength)) {
            return false;
        }
    }
    // Versions without the field report kNoLayerType, so the caller can tell that the file gave no
    // id.
    const uint16_t fileId = version >= 75 ? input.u16() : kNoLayerType;
    layer.size = kDefaultLayerSize;
    if (version >= 73) {
        layer.size = input.i32();
        layer.options = input.i32();
        // A stored size of 0 is replaced by the default of 6, the same value a version without the
        // field gets.
        if (layer.size == 0) {
            layer.size = kDefaultLayerSize;
        }
    }
    if (version >= 97) {
        layer.stem = input.u16();
    }
    if (version >= 105 &&
        !readEffectList(input, &layer.effects, nullptr, &layer.effectCount, &layer.effectCapacity,
                        kEffectListLayer, version)) {
        return false;
    }
    if (version >= 106 &&
        !readEffectList(input, &layer.inputEffects, nullptr, &layer.inputEffectCount,
                        &layer.inputEffectCapacity, kEffectListLayer, version)) {
        return false;
    }
    if (version >= 107) {
        layer.input = input.i32();
    }
    // The layer does not take over the id in the file; that id is only handed out through idOut,
    // for the caller to match against.
    layer.id = kNoLayerType;
    if (idOut != nullptr) {
        *idOut = fileId;
    }
    return !input.failed;
}

// ---------------------------------------------------------------------------
// Audio groups
// ---------------------------------------------------------------------------

void writeAudioGroups(FILE* file, int32_t track) {
    const int32_t t = validTrack(track);
    if (t >= 0) {
        for (const AudioGroup* group = gTracks[t].audioGroups; group != nullptr;
             group = group->next) {
            // Skipped as a whole, before a byte is written, so the list stays readable and the
            // later groups still follow.
            if (group->id < kFirstAudioGroupId) {
                continue;   // an id of 0 would end the list
            }
            writeU32LE(file, static_cast<uint32_t>(group->id));
            // The count goes by the pointer, so a group without a member array is written with 0
            // members and no bytes after it.
            const uint32_t members = group->members != nullptr ? group->memberCount : 0;
            writeU32LE(file, members);
            writeBytes(file, group->members, uint64_t{members} * 4);
            writeU32LE(file, static_cast<uint32_t>(group->parent));
            writeEffectList(file, group->effects, nullptr, group->effectCount, kEffectListGroup);
            writeFileByte(file, group->flags & 0xFF);
        }
    }
    // Written for an invalid track too. The reader stops only at this id, so without it the next
    // section would be read as groups.
    writeU32LE(file, 0);
}

// With a negative noteBase the groups replace those of the track and members keep their indexes;
// with 0 or more they are added behind the existing ones and members are shifted by noteBase. The
// notes must already be in the track's first note list, since members are tested against its
// count.
bool readAudioGroups(RecordInput& input, int32_t track, int32_t noteBase, int32_t version,
                     bool undoForm) {
    const int32_t t = validTrack(track);
    if (t < 0) {
        return false;
    }
    TrackRecord& record = gTracks[t];
    if (noteBase < 0) {
        callReleaseAudioGroups(record);
        record.audioGroups = nullptr;
    }
    // Points at the link to fill next, so the first group of an empty list and a group behind
    // others are linked by the same assignment.
    AudioGroup** tail = &record.audioGroups;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    const int64_t base = std::max(noteBase, 0);
    const int64_t noteCount = record.noteLists[0].count;
    // The selection comes back only from the undo form; a document file loads its groups
    // unselected whatever its flag byte says.
    const uint16_t keptFlags =
        kAudioGroupFlagBoxed | kAudioGroupFlagHidden | (undoForm ? kAudioGroupFlagSelected : 0);
    for (;;) {
        const uint32_t id = input.u32();
        if (input.failed) {
            return false;
        }
        // The one way to succeed: an input that ends before the 0 is a failure, though the groups
        // read so far stay with the track.
        if (id == 0) {
            return true;
        }
        const uint32_t members = input.u32();
        // Ids are signed in memory, so one above INT32_MAX would turn negative. The member count
        // is held against the input before its array is allocated.
        if (id > INT32_MAX || !input.has(uint64_t{members} * 4)) {
            return input.fail();
        }
        auto* group = allocateZeroedArray<AudioGroup>(1);
        if (group == nullptr) {
            return false;
        }
        group->id = static_cast<int32_t>(id);
        // Linked at once: the track owns it from here on, also when a later field fails.
        *tail = group;
        tail = &group->next;
        if (members > 0) {
            group->members = allocateArray<uint32_t>(members);
            if (group->members == nullptr) {
                return false;
            }
            input.read(group->members, uint64_t{members} * 4);
            group->memberCount = members;
            for (uint32_t m = 0; m < members; ++m) {
                uint32_t& member = group->members[m];
                // A member with this bit set is not a note index, so it is neither shifted nor
                // tested against the note count.
                if ((member & kAudioGroupNestedBit) != 0) {
                    continue;
                }
                // With noteBase 100 a stored member 5 becomes note 105. The sum is taken in 64
                // bits, so a damaged member cannot wrap round into the valid range.
                const int64_t note = base + member;
                if (note >= noteCount) {
                    return input.fail();   // a member past the notes read
                }
                member = static_cast<uint32_t>(note);
            }
        }
        group->parent = input.i32();
        if (version >= 110 &&
            !readEffectList(input, &group->effects, nullptr, &group->effectCount,
                            &group->effectCapacity, kEffectListGroup, version)) {
            return false;
        }
        // Older files leave the flags at the 0 of the zeroed group; newer ones pass through the
        // mask, which drops bits that are not to be restored.
        if (version >= 91) {
            group->flags = input.u8() & keptFlags;
        }
        if (input.failed) {
            return false;
        }
    }
}

// Rebuilds the flags of a loaded track: the added and holds-document bits are always set, the
// pitch-to-scale and keep-wave-file bits survive, and every other bit is cleared. A flag that
// should outlive a load must be added to the inner mask.
void normaliseLoadedTrackFlags(int32_t track) {
    if (track < 0 || track >= gTrackCount) {
        return;
    }
    uint8_t& flags = gTracks[track].trackFlags;
    flags = static_cast<uint8_t>(kTrackFlagAdded | kTrackFlagHoldsDocument |
                                 (flags & (kTrackFlagAutoPitchToScale | kTrackFlagKeepWaveFile)));
}
