// Gives the document writer the key candidates of each document it stores.
#include "document/document_file.h"
#include "editing/scale_hooks.h"
#include "editing/scales.h"

namespace {

// Packs the candidate bytes of a document's two time windows into two 32-bit words, lowest byte
// first, so the major mask fills the low half and the minor mask the high half, and hooks this
// into the document writer.
uint32_t recordWord(const uint8_t bytes[4]) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

}  // namespace

void documentScalesForFile(int32_t track, uint32_t* opening, uint32_t* closing) {
    uint8_t first[4];
    uint8_t second[4];
    documentKeyCandidates(track, first, second);
    *opening = recordWord(first);
    *closing = recordWord(second);
}

void installScaleHooks() { gDocumentFileHooks.detectDocumentScales = documentScalesForFile; }
