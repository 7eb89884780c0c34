// The notation's side of the document's hooks: the bar objects the
// document's bar helpers rebuild, count and query, the bar build, the notes
// made from stored values, the voice of a note, the bar-line rules and the
// builder's release on a reset. Each hook takes lockTrackData.
#include "notation/notation_internal.h"
#include "notation/transcription.h"

namespace {

int32_t rebuildBarsHook() {
    TrackDataLock lock;
    NotationBuilder* builder = getNotationBuilder();
    return builder != nullptr ? static_cast<int32_t>(builder->rebuildBars()) : 0;
}

int32_t barCountHook() {
    TrackDataLock lock;
    NotationBuilder* builder = getNotationBuilder();
    return builder != nullptr ? static_cast<int32_t>(builder->barCount()) : 0;
}

// -1 no notation of (staff, voice); else whether its last entry is a note
// (with notesOnly, whether it has a note at all).
int32_t barEntryHook(int32_t position, int32_t staff, int32_t voice, bool notesOnly) {
    TrackDataLock lock;
    NotationBuilder* builder = getNotationBuilder();
    const NotationBar* bar = builder != nullptr ? builder->bar(position) : nullptr;
    if (bar == nullptr || !bar->hasEntry(staff, voice)) {
        return -1;
    }
    if (notesOnly) {
        return bar->hasNoteEntry(staff, voice) ? 1 : 0;
    }
    return bar->lastEntry(staff, voice)->isNote() ? 1 : 0;
}

// The bar object of the document's bar build is a metric tree; without one
// the current signature's tree is used.
void buildBarHook(int32_t bar, void* barObject) {
    if (barObject != nullptr) {
        notateBarOfTree(bar, *static_cast<MetricTree*>(barObject));
        return;
    }
    TrackDataLock lock;
    TimeSignature signature;
    if (currentNotationSignature(&signature)) {
        notateBarOfTree(bar, *MetricTree::create(signature, kNotationFinestValue));
    }
}

// list is a NotationNoteList.
void addNotationNoteHook(void* list, int32_t note, int32_t entry, bool longList) {
    if (list == nullptr) {
        return;
    }
    TrackDataLock lock;
    NoteSegmentRef segment;
    const bool found = longList ? NoteSegmentRef::fromStoredValue(note, entry, &segment)
                                : NoteSegmentRef::fromStoredRest(note, entry, &segment);
    if (found) {
        static_cast<NotationNoteList*>(list)->push_back(INote::constructFromSegment(segment));
    }
}

uint8_t noteSubVoiceHook(const NoteRecord& note) { return note.setMarks[kVoiceMark]; }

}  // namespace

void installNotationDocumentHooks() {
    initSlotTables();
    gDocumentNotationHooks.rebuildBars = rebuildBarsHook;
    gDocumentNotationHooks.barCount = barCountHook;
    gDocumentNotationHooks.barEntry = barEntryHook;
    gDocumentNotationHooks.buildBar = buildBarHook;
    gDocumentNotationHooks.addNotationNote = addNotationNoteHook;
    gDocumentNotationHooks.noteSubVoice = noteSubVoiceHook;
    gDocumentNotationHooks.buildBarlineEvents = buildBarlineEvents;
    gDocumentNotationHooks.freeBuilder = freeNotationBuilder;
    gDocumentNotationHooks.transcribe = [] { return transcribeCurrentTrack(TranscriptionSettings{}); };
}
