// Shared by the files of the document file (records, writer, reader): the
// calls into the list of Zels, the defaults of the file's hooks and the
// pieces of the note-body reader that live with the effect records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "document/document_file.h"
#include "document/track_store.h"

// Old body flags (data versions below 95) as effect instances appended to the
// body's list. False when an instance's parameters cannot be allocated.
bool appendOldBodyFlagEffects(NoteBody& body);

// ---------------------------------------------------------------------------
// The list of Zels as the document file sees it
// ---------------------------------------------------------------------------

// One track header: what the writer stores and a header-only read reports.
struct DocumentTrackHeader {
    float length;                   // seconds, -1 when the file has none
    uint32_t openingScale;          // two uint16 as the scale detection gives them
    uint32_t closingScale;
    uint32_t cutValue;              // of the cut the track shows, 0 none
    float tempo;                    // beats per minute, 0 none
    float secondTempo;
    char16_t sourcePath[kMaxPath];  // of the Zel the track shows, empty none
    uint64_t digest;                // content digest of a cut, 0 none
    char16_t name[kNameLength];     // instrumentName
};

// Row and cut index (-1 the Zel itself) of the entry whose document is in the
// slot; both -1 when none.
void zelOfSlot(int32_t slot, int32_t* row, int32_t* cut);
// The values of a Zel (cut -1) or cut the header takes; false (all zero,
// empty path, slot -1) when there is no such entry.
struct ZelHeaderSource {
    uint32_t cutValue;
    uint64_t digest;
    int32_t cutSlot;
    char16_t sourcePath[kMaxPath];
};
bool zelHeaderSource(int32_t row, int32_t cut, ZelHeaderSource* out);
void setZelCutDigest(int32_t row, int32_t cut, uint64_t digest);
// Hands a track header to the Zel entry (cut -1) or its cut.
void reportZelHeader(int32_t row, int32_t cut, const DocumentTrackHeader& header);
int32_t zelCutCountOf(int32_t row);
bool zelRowIsSoundPalette(int32_t row);
void noteDocumentVersionRead(int32_t version);
// The editor's transient edit state after a load.
void resetEditStateAfterLoad();

// ---------------------------------------------------------------------------
// Hooks with their defaults
// ---------------------------------------------------------------------------

// The catalogue block: the hook, or the block the slot keeps (uint16 0 for
// none and for track -1).
void writeCatalogueBlockOf(FILE* file, int32_t track);
// Reads the block of a file (version 113 on) through the hook, or keeps its
// bytes in pending for the first slot the file fills.
bool readCatalogueBlockInto(RecordInput& input, int32_t version, std::vector<uint8_t>* pending);
// Gives the slot the pending block (unless it keeps one and pending is empty).
void keepCatalogueBlock(int32_t slot, std::vector<uint8_t>& pending);

void gatherProgramValues(ProgramValuesRecord* out);
void restoreProgramValues(const ProgramValuesRecord& values);
void effectHandlePositionsOf(float* first, float* second);
int32_t newDocumentSlotOf();
void resetDocumentsOf(bool keepWorkFiles, bool keepNoteArrays, bool stopScripts, int32_t slot);
void setDefaultStemsOf(int32_t track);
