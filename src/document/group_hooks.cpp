// The hooks of the selection, group, marker and bar code: the records, their
// defaults, and the view's selection marks kept here (the view writes them).
#include <algorithm>
#include <climits>

#include "document/bars.h"
#include "document/document_hooks.h"
#include "document/document_internal.h"
#include "document/layers.h"
#include "document/note_groups.h"
#include "document/track_store.h"

// A hook left unset in either record makes its call function below return a fixed answer, compute
// one from the document, or do nothing.
DocumentGroupHooks gDocumentGroupHooks;
DocumentNotationHooks gDocumentNotationHooks;
uint8_t gCrossTrackSelection = 0;
uint8_t gSelectionRangeFromNotes = 0;
uint8_t gTimeSelectionShown = 0;

namespace {
// Colour of a layer that has no record and no type: white.
constexpr int32_t kWhite = 0xFFFFFF;
}  // namespace

// Assigning fresh records drops the installed hooks of both kinds at once. The three selection
// marks above are not touched and keep their values.
void resetGroupHooks() {
    gDocumentGroupHooks = DocumentGroupHooks{};
    gDocumentNotationHooks = DocumentNotationHooks{};
}

int32_t callCurrentScriptId() {
    return gDocumentGroupHooks.currentScriptId ? gDocumentGroupHooks.currentScriptId() : -1;
}

int32_t callZelRowDocuments(int32_t row, ZelDocumentRef* out, int32_t capacity) {
    if (gDocumentGroupHooks.zelRowDocuments == nullptr) {
        return 0;
    }
    // The hook's count is brought into 0..capacity, so a loop over the result stays inside out:
    // with room for 8, an answer of -1 becomes 0 and an answer of 12 becomes 8.
    const int32_t count = gDocumentGroupHooks.zelRowDocuments(row, out, capacity);
    return count < 0 ? 0 : (count > capacity ? capacity : count);
}

bool callIsSoundPaletteTrack(int32_t track) {
    return gDocumentGroupHooks.isSoundPaletteTrack ? gDocumentGroupHooks.isSoundPaletteTrack(track)
                                                   : false;
}

// Four sources are tried in order: the hook, the layer's own record, the colour of its type, then
// white. The first that applies wins, so an installed hook hides the document's own colours.
int32_t callLayerColour(uint16_t id) {
    if (gDocumentGroupHooks.layerColour) {
        return gDocumentGroupHooks.layerColour(id);
    }
    if (const LayerEntry* layer = layerSlotById(id, -1)) {
        return layer->colour;
    }
    // kNoLayerType is looked up as type 0; other ids serve as the type index directly. The bound
    // check must come before the name is read, and a type with an empty name counts as absent.
    const uint16_t type = id == kNoLayerType ? 0 : id;
    if (type < kMaxLayerTypes && gLayerTypes[type].name[0] != 0) {
        return gLayerTypes[type].colour;
    }
    return kWhite;
}

uint16_t callAnalysisInstrumentKind() {
    return gDocumentGroupHooks.analysisInstrumentKind ? gDocumentGroupHooks.analysisInstrumentKind()
                                                      : 0;
}

float callPlayPosition() {
    return gDocumentGroupHooks.playPosition ? gDocumentGroupHooks.playPosition() : 0.0f;
}

void callScrollTimeIntoView(bool towardsRight, float seconds) {
    if (gDocumentGroupHooks.scrollTimeIntoView) {
        gDocumentGroupHooks.scrollTimeIntoView(towardsRight, seconds);
    }
}

// Without a hook nothing happens, and the caller gets no sign of it.
void callContinueBarsAtLastLength(int32_t startBar) {
    if (gDocumentGroupHooks.continueBarsAtLastLength) {
        gDocumentGroupHooks.continueBarsAtLastLength(startBar);
    }
}

void callDetectRhythm(int32_t startBar, int32_t b, int32_t flags, bool useCachedEnvelope,
                      int32_t track) {
    if (gDocumentGroupHooks.detectRhythm) {
        gDocumentGroupHooks.detectRhythm(startBar, b, flags, useCachedEnvelope, track);
    }
}

namespace {
// Without a builder, one (empty) bar object stands for each bar of the current track.
int32_t currentBarCount() {
    const int32_t t = resolveTrack(-1);
    // The clamp keeps loops over the result within the bar arrays even if barCount is out of
    // range. No current track gives 0.
    return t >= 0 ? std::clamp(gTracks[t].barCount, 0, kMaxBarsPerTrack) : 0;
}
}  // namespace

// Without a hook nothing is rebuilt: the answer is the same count that callNotationBarCount gives,
// so the two agree.
int32_t callNotationRebuildBars() {
    return gDocumentNotationHooks.rebuildBars ? gDocumentNotationHooks.rebuildBars()
                                              : currentBarCount();
}

int32_t callNotationBarCount() {
    return gDocumentNotationHooks.barCount ? gDocumentNotationHooks.barCount() : currentBarCount();
}

// Without a hook the answer is -1 whatever the bar, voice or sub-voice.
int32_t callNotationBarEntry(int32_t bar, int32_t voice, int32_t subVoice, bool notesOnly) {
    return gDocumentNotationHooks.barEntry
               ? gDocumentNotationHooks.barEntry(bar, voice, subVoice, notesOnly)
               : -1;
}

void callNotationBuildBar(int32_t bar, void* barObject) {
    if (gDocumentNotationHooks.buildBar) {
        gDocumentNotationHooks.buildBar(bar, barObject);
    }
}

void callNotationAddNote(void* list, int32_t note, int32_t entry, bool longList) {
    if (gDocumentNotationHooks.addNotationNote) {
        gDocumentNotationHooks.addNotationNote(list, note, entry, longList);
    }
}

uint8_t callNotationNoteSubVoice(const NoteRecord& note) {
    return gDocumentNotationHooks.noteSubVoice ? gDocumentNotationHooks.noteSubVoice(note) : 0;
}

void callNotationBuildBarlineEvents(int32_t bar) {
    if (gDocumentNotationHooks.buildBarlineEvents) {
        gDocumentNotationHooks.buildBarlineEvents(bar);
    }
}

// Without a hook the answer is false, the same as from a hook that reports false.
bool callNotationTranscribe() {
    return gDocumentNotationHooks.transcribe ? gDocumentNotationHooks.transcribe() : false;
}

void callNotationFreeBuilder() {
    if (gDocumentNotationHooks.freeBuilder) {
        gDocumentNotationHooks.freeBuilder();
    } else {
        // The bar completion check is freed directly only when no hook is set; an installed
        // freeBuilder is called in place of this.
        freeBarCompletionCheck();
    }
}
