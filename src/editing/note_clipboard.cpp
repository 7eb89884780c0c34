// The note clipboard: capture, copy, insertion and paste of notes.
#include "editing/note_clipboard.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "document/audio_groups.h"
#include "document/bars.h"
#include "document/edit_hooks.h"
#include "document/frame_edits.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/note_rebuild.h"
#include "document/note_sort.h"
#include "document/phase_integration.h"
#include "document/shared_body_storage.h"
#include "document/time_base.h"
#include "document/time_edits.h"
#include "document/track_locks.h"
#include "document/zel_list_lock.h"
#include "document/undo.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "editing/editing_hooks.h"
#include "editing/selection_ranges.h"
#include "utils/utils.h"

// Captures notes into an array that owns its bodies, with times counted from the range start, and
// places copies of such arrays in the current track. A copy settles the time range and the note
// group, then captureNotes builds the new array and swaps it in only once it is complete. A paste
// makes its bodies and reserves room first, so a refusal leaves the document as it was; then
// insertPrepared opens a block of slots and placeNoteAt fills them one by one. Both directions
// work on gNoteClipboard, gCurrentSelection and gTracks, and changes to the note lists belong
// under the track-data lock.
NoteClipboard gNoteClipboard;
// A second name for the clipboard's own field, so a write through either shows in both.
int32_t& gClipboardKind = gNoteClipboard.kind;
ClipboardHooks gClipboardHooks;

namespace {

// An end time standing for "up to the end": copyToNoteClipboard later cuts the length to the
// track's real end.
constexpr float kWholeDocument = 999999.0f;
// Seconds by which a note must overlap a range to count, so notes that merely touch an edge stay
// out.
constexpr float kEdgeSlack = 0.0001f;
// Inserts of up to this many notes pass true as the last argument of sortTrackNotes, larger ones
// false.
constexpr uint32_t kMergeSortAbove = 1024;
constexpr uint16_t kBodyFlagUnpitched = 0x8000;

// Flags a placed note never keeps: from separation (the undo base) and the
// phase-alignment opt-out.
constexpr int32_t kPlacedNoteClearedFlags = kNoteFlagInUndoBase | kNoteFlagNoPhaseAlign;

bool layerOfNoteQualifies(NoteRecord& note, int32_t track) {
    return note.isNoteActive(track, true, false);
}

// Frees the bodies and then the array itself, which must come from malloc or calloc. A null array
// with a count of 0 is fine.
void releaseRecords(NoteRecord* notes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (notes[i].body != nullptr) {
            deleteNoteBody(notes[i].body);
            notes[i].body = nullptr;
        }
    }
    std::free(notes);
}

// The captured form of a record: nothing it shares with its source document
// but the audio-group id.
void detachFromSource(NoteRecord& entry) {
    // The record was copied byte for byte, so these pointers still lead to objects of the source
    // note; they are cleared, not freed.
    entry.notation = nullptr;
    entry.notationItemCount = 0;
    entry.notationExtraCount = 0;
    entry.scriptObject = nullptr;
    entry.undoLink = nullptr;
    entry.audioGroup = nullptr;
    // Stays null until the entry has a body of its own, so that releasing the array cannot delete
    // the source's.
    entry.body = nullptr;
}

// The layer of a body is the type in its first slot; 0 stands both for no body and for no layer.
uint16_t bodyLayerId(const NoteBody* body) {
    if (body == nullptr) {
        return 0;
    }
    const uint16_t id = body->layerTypeSlots[0].type;
    return id == kNoLayerType ? 0 : id;
}

// A copy's layer becomes the first selected layer when one is selected and
// the copy's own is not.
void moveNoteToSelectedLayer(NoteRecord& note, int32_t track) {
    // Negative when no layer is selected; the copy then stays on its own layer.
    const int32_t selected = firstSelectedLayerIndex(track);
    if (selected < 0 || note.body == nullptr) {
        return;
    }
    // With layers A and B selected, a copy on B stays there, while one on C moves to A. The body
    // must already belong to the copy, since its slot is rewritten in place.
    const LayerEntry* own = findLayerEntry(bodyLayerId(note.body), track);
    if (own != nullptr && (own->flags & kLayerFlagSelected) != 0) {
        return;
    }
    note.body->layerTypeSlots[0].type = gTracks[track].layers[selected].id;
}

// Clamped because the result bounds indexing into barEnds.
int32_t barCount(const TrackRecord& record) {
    return std::clamp(record.barCount, 0, kMaxBarsPerTrack);
}

// Only ends are stored: bar 0 starts at firstBarStart, and bar 3 starts at barEnds[2].
float barStartOf(const TrackRecord& record, int32_t i) {
    return i <= 0 ? record.firstBarStart : record.barEnds[i - 1];
}

// An index outside the bars gives the nearest bar's end. With no bars the end of bar 0 equals its
// start, and pasteNotes takes that zero length as a reason not to fit the tempo.
float barEndOf(const TrackRecord& record, int32_t i) {
    const int32_t count = barCount(record);
    if (count == 0) {
        return record.firstBarStart;
    }
    return record.barEnds[std::clamp(i, 0, count - 1)];
}

// Bytes of a body's four blocks, with room for their alignment.
size_t bodyBlockBytes(const NoteBody* body) {
    if (body == nullptr) {
        return 0;
    }
    // Summed in 64 bits, as are the products below, so that long bodies with many layers do not
    // overflow.
    int64_t layers = 0;
    for (int32_t h = 0; h < body->harmonicCount; ++h) {
        layers += body->layerCounts[h];
    }
    // A body without layers is still counted as having one.
    layers = std::max<int64_t>(layers, 1);
    const int64_t frames = std::max(body->frameCount(), 0);
    const int64_t values = body->valueCount();
    // Two layers of 1000 frames and 1000 values give 2 * (8000 + 4000) = 24000 bytes, and 24512
    // with the small-block allowance of 4 * 128.
    const int64_t bytes = layers * (frames * 8 + values * 4);
    // Large blocks are rounded to pages by the allocator.
    return static_cast<size_t>(bytes + (bytes >= 128 * 1024 ? 4 * 4096 : 4 * 128));
}

// Fresh copies of many bodies laid into one store: their records and tracks
// in a room faulted in at once, their blocks written into its memory file,
// and the heap blocks it has written handed to the next copies. Page by page,
// the first touches of that much fresh heap cost more than the copying itself
// (more, too, than a room of them all faulted in at once).
class BodyCopyStore {
public:
    // The store may turn out null; take then hands bodies back unchanged and seal returns nullptr,
    // so callers need no separate path.
    BodyCopyStore(size_t blockBytes, size_t recordBytes) : mStore(createSharedBodyStore(blockBytes)) {
        (void)reserveSharedBodyRecords(mStore, recordBytes);
        mFill.emplace(mStore);
    }
    // Filling ends before the store is released. After seal the member is null, so the store now
    // owned by the caller is not released here.
    ~BodyCopyStore() {
        mFill.reset();
        releaseSharedBodyStore(mStore);
    }
    // The object owns its store; a copy would release it a second time.
    BodyCopyStore(const BodyCopyStore&) = delete;
    BodyCopyStore& operator=(const BodyCopyStore&) = delete;

    // Moves a copy made since the last call in; its new address (the copy
    // itself when it does not fit). Nothing may change the copy until sealed.
    NoteBody* take(NoteBody* body) {
        if (mStore == nullptr || body == nullptr) {
            return body;
        }
        // The body can change its address here, so its blocks are moved through the new one and
        // the caller must replace its own pointer with the result.
        body = moveBodyRecordsIntoStore(mStore, body);
        (void)moveBodyBlocksIntoStore(mStore, body);
        return body;
    }
    // Ends filling: the sealed store (nullptr: none was made) goes to the caller.
    SharedBodyStore* seal() {
        // The fill scope must end before sealing. The exchange then leaves null behind, which
        // passes ownership to the caller.
        mFill.reset();
        sealSharedBodyStore(mStore);
        return std::exchange(mStore, nullptr);
    }

private:
    SharedBodyStore* mStore;
    // Optional so that seal can end the filling before the object itself goes away.
    std::optional<SharedBodyStoreFillScope> mFill;
};

void sayNotPasted(const char16_t* why) {
    char16_t text[256];
    formatWide(text, 256, u"The notes could not be pasted: %s", why);
    showMessageBox(0, text);
}

}  // namespace

// Empties the array for reuse without freeing the NoteArray itself; sourceZelId is left as it was.
// The bodies go before the store, because their records and blocks may lie in it.
void freeNoteArray(NoteArray* array) {
    if (array == nullptr) {
        return;
    }
    releaseRecords(array->notes, array->count);
    releaseSharedBodyStore(array->store);
    array->store = nullptr;
    array->notes = nullptr;
    array->count = 0;
    std::free(array->groupRecords);
    array->groupRecords = nullptr;
    array->groupRecordCount = 0;
}

void resetNoteClipboard() {
    freeNoteArray(&gNoteClipboard.notes);
    // INT_MAX means no source Zel; insertPrepared then looks for no source track.
    gNoteClipboard.notes.sourceZelId = INT_MAX;
    gNoteClipboard.kind = 0;
    gNoteClipboard.length = 0.0f;
    gNoteClipboard.sourceBarLength = 0.0f;
    gNoteClipboard.barLineCount = 0;
    gNoteClipboard.wholeRange = 0;
}

// Turns a time range into a first frame and a frame count, reading the two times without changing
// them. Returns false only when the end falls in an earlier frame than the start. Without a usable
// track or frame period, or with a time that is not finite, it gives 0 and 0 and still returns
// true.
bool timeRangeFrames(float* start, float* length, int32_t* firstFrame, int32_t* frameCount) {
    const int32_t t = resolveTrack(-1);
    const double fp = t >= 0 ? gTracks[t].framePeriod : 0.0;
    if (fp <= 0.0 || !std::isfinite(*start) || !std::isfinite(*length)) {
        *firstFrame = 0;
        *frameCount = 0;
        return true;
    }
    // Half a millisecond is added before truncation so that rounding errors do not lose a frame:
    // at a period of 0.01, 0.9999 becomes 1.0004 and lands in frame 100. A start of 1.0 with
    // length 0.25 gives frames 100 and 125, a count of 25.
    const auto first = static_cast<int64_t>((static_cast<double>(*start) + 0.0005) / fp);
    const auto last = static_cast<int64_t>((static_cast<double>(*start) + *length + 0.0005) / fp);
    const int64_t count = last - first;
    *firstFrame = static_cast<int32_t>(std::clamp<int64_t>(first, 0, INT32_MAX));
    *frameCount = static_cast<int32_t>(std::clamp<int64_t>(count, INT32_MIN, INT32_MAX));
    // Tests the count before clamping; an empty range is accepted.
    return count >= 0;
}

// Goes through the group twice: the first pass counts the notes and sums their sizes, the second
// copies them. A null group means the current selection, a null array the clipboard.
// sourceIndices, when given, needs room for every captured note. On false the target keeps its old
// contents.
bool captureNotes(float start, float length, const NoteGroupNode* group, NoteArray* array,
                  bool skipUnpitched, int32_t* sourceIndices) {
    const NoteGroupNode* g = group != nullptr ? group : gCurrentSelection;
    NoteArray* target = array != nullptr ? array : &gNoteClipboard.notes;
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return false;
    }
    NoteList& list = gTracks[t].noteLists[0];
    const float end = start + length;
    // Shared by both passes, so that the second finds the notes the first made room for. For a
    // range of 1 to 2, a note ending at 1.0 fails (1 <= 0.9999) and so does one starting at 2.0
    // (2.0001 <= 2).
    const auto qualifies = [&](NoteRecord& note) {
        if (!layerOfNoteQualifies(note, t)) {
            return false;
        }
        if (skipUnpitched && note.body != nullptr && (note.body->flagsNow() & kBodyFlagUnpitched) != 0) {
            return false;
        }
        return start <= note.effectiveEnd - kEdgeSlack && note.effectiveStart + kEdgeSlack <= end;
    };
    uint32_t count = 0;
    size_t blockBytes = 0;
    size_t recordBytes = 0;
    const uint32_t groupCount = g != nullptr ? g->noteCount : 0;
    for (uint32_t k = 0; k < groupCount; ++k) {
        const uint32_t n = g->noteIndices[k];
        // A group index beyond the list is passed over here and again in the second pass.
        if (n < list.count && qualifies(list.notes[n])) {
            ++count;
            blockBytes += bodyBlockBytes(list.notes[n].body);
            recordBytes += bodyRecordBytes(list.notes[n].body);
        }
    }
    // The new array and group records are built first: a failure keeps the old.
    NoteRecord* notes = nullptr;
    // With no qualifying note the pointer stays null and the capture still succeeds, leaving the
    // target empty.
    if (count > 0) {
        notes = static_cast<NoteRecord*>(std::calloc(count, sizeof(NoteRecord)));
        if (notes == nullptr) {
            return false;
        }
    }
    // The clipboard's blocks go into a store its pastes share; a body that
    // does not fit keeps its own.
    std::optional<BodyCopyStore> copies;
    // Arrays other than the clipboard keep their bodies outside any store, so their store stays
    // null.
    if (target == &gNoteClipboard.notes) {
        copies.emplace(blockBytes, recordBytes);
    }
    SharedBodyStore* store = nullptr;
    // Works before and after sealing: while copies exists the store is taken out of it, later the
    // variable already holds it. The records must go before the store they may lie in.
    const auto dropNew = [&](uint32_t made) {
        store = copies.has_value() ? copies->seal() : store;
        releaseRecords(notes, made);
        releaseSharedBodyStore(store);
    };
    // A group with a negative end, or one not past its start, has no range to fit its notes to.
    const bool hasRange = g != nullptr && g->endTime >= 0.0f && g->endTime > g->startTime;
    uint32_t filled = 0;
    for (uint32_t k = 0; k < groupCount && filled < count; ++k) {
        const uint32_t n = g->noteIndices[k];
        if (n >= list.count || !qualifies(list.notes[n])) {
            continue;
        }
        // Times, flags and the audio-group id come over with the whole record; the body is rebuilt
        // as the entry's own below.
        const NoteRecord& source = list.notes[n];
        NoteRecord& entry = notes[filled];
        entry = source;
        detachFromSource(entry);
        const float period = source.framePeriod(t);
        if (source.body != nullptr) {
            NoteBody* body = nullptr;
            if (!rebuildNoteAfterEdit(source.body, &body, &entry, t, kRebuildCopyDropType14, false,
                                      nullptr, 0.0f, 0, -1.0f, -1.0f)) {
                // The entry being made is not counted in filled and has no body yet, so only the
                // finished ones are released.
                dropNew(filled);
                return false;
            }
            entry.body = body;
            if (hasRange) {
                (void)fitToGroupRange(entry, g, t);
            }
            // Comes after the fit to the group's range, because a body in the store must not
            // change until it is sealed.
            if (copies.has_value()) {
                entry.body = copies->take(entry.body);
            }
        }
        // Edges up to one frame plus a millisecond outside the range are left alone, others are
        // cut to it. With start 1 and a period of 0.01, a note from 0.5 becomes 1.0 and is stored
        // as 0, while one from 0.995 stays and is stored as -0.005.
        const float lo = start - period - 0.001f;
        const float hi = end + period + 0.001f;
        if (entry.effectiveStart < lo) {
            entry.effectiveStart = start;
        }
        if (entry.effectiveEnd > hi) {
            entry.effectiveEnd = end;
        }
        entry.effectiveStart -= start;
        entry.effectiveEnd -= start;
        // The note keeps its full length but now starts at its effective start. Start 1.5, end 2.5
        // and effective start 1.6 in a range from 1 give start 0.6 and end 1.6. The base times
        // stay those of the source; placeNoteAt uses only their difference.
        const float ownLength = entry.end - entry.start;
        entry.start = entry.effectiveStart;
        entry.end = entry.start + ownLength;
        entry.sortedStart = entry.effectiveStart;
        entry.sortedEnd = entry.effectiveEnd;
        entry.partCount = 1;
        if (sourceIndices != nullptr) {
            sourceIndices[filled] = static_cast<int32_t>(n);
        }
        ++filled;
    }
    // Sealed before the swap below; the emptied helper then has nothing left to release.
    store = copies.has_value() ? copies->seal() : nullptr;
    copies.reset();
    AudioGroup* groups = nullptr;
    int32_t groupRecordCount = 0;
    if (!copySelectedAudioGroups(&groups, &groupRecordCount)) {
        dropNew(filled);
        return false;
    }
    // The old contents go only now, when nothing can fail any more.
    freeNoteArray(target);
    target->store = store;
    target->notes = notes;
    target->count = filled;
    target->groupRecords = groups;
    target->groupRecordCount = groupRecordCount;
    // Lets a paste find the source track again and tell whether it goes back into the same Zel.
    target->sourceZelId = zelIdOfTrack(t);
    return true;
}

// Copies the selected envelope or the notes of a range. A length of 0 means from the start of the
// bar at the given time to the end of the document. False means that nothing new was put on the
// clipboard.
bool copyToNoteClipboard(int32_t kind, float start, float length) {
    if (kind == kRangeKindEnvelope) {
        // Returns true even when no envelope was copied; kind is then 0, and pasteNotes refuses it
        // as empty. The captured notes are not touched.
        const bool copied = gClipboardHooks.copySelectedEnvelope != nullptr &&
                            gClipboardHooks.copySelectedEnvelope();
        gNoteClipboard.kind = copied ? kRangeKindEnvelope : 0;
        return true;
    }
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return false;
    }
    const TrackRecord& record = gTracks[t];
    NoteGroupNode* selection = gCurrentSelection;
    if (length == 0.0f) {
        // The bar-to-end form applies only when no notes are selected.
        if (selection != nullptr && selection->noteCount > 0) {
            return false;
        }
        // Bar 3 starts at barEnds[2]. Index 0 or below gives the first bar's start, and an index
        // past the last bar gives that bar's end.
        const int32_t bar = barIndexAtTime(start, t);
        float barStart = record.firstBarStart;
        if (bar >= 1 && barCount(record) > 0) {
            barStart = bar > barCount(record) ? record.barEnds[barCount(record) - 1]
                                              : record.barEnds[bar - 1];
        }
        start = barStart;
        // The selection's own range must follow, since the collection of notes for the time kind
        // reads it instead of start and length.
        if (selection != nullptr) {
            selection->startTime = start;
            selection->endTime = kWholeDocument;
        }
        length = kWholeDocument - start;
    }
    // Time 0 is moved to the first bar while the end stays put: with a first bar at 2, a length of
    // 10 becomes 8. The whole-document length needs no such correction, as it is cut to the
    // track's end next.
    if (start == 0.0f) {
        start = record.firstBarStart;
        if (length != kWholeDocument) {
            length -= record.firstBarStart;
        }
    }
    // A start beyond the track's end makes the length negative, which the frame check below
    // refuses before the clipboard is touched.
    length = std::min(length, static_cast<float>(trackEndTime(t)) - start);
    int32_t firstFrame = 0;
    int32_t frames = 0;
    if (!timeRangeFrames(&start, &length, &firstFrame, &frames)) {
        return false;
    }
    // The previous value is kept and put back on each way out, so a copy made within another edit
    // does not end that edit's mark.
    const bool wasEditing = gEditInProgress.exchange(true);
    uint8_t wholeRange = 0;
    int32_t temporaryKey = kNoGroupKey;
    const NoteGroupNode* group = selection;
    // The time kind takes the notes in the selection's range rather than the selected notes,
    // through a temporary group that has to live until the capture has read it. Without a
    // selection there is no range, and the copy ends with a message.
    if (kind == kRangeKindTime) {
        temporaryKey = selection != nullptr
                           ? collectNotesInRange(static_cast<uint16_t>(t), selection->startTime,
                                                 selection->endTime, false, false, 0, false, false,
                                                 false)
                           : kNoGroupKey;
        group = temporaryKey >= 0 ? findNoteGroup(temporaryKey) : nullptr;
        if (group == nullptr) {
            gEditInProgress = wasEditing;
            showMessageBox(0, u"There was a problem adding notes to the clipboard (2).");
            return false;
        }
        // With no layer selected the range stands for all of them, and a paste then also inserts
        // time and bar lines.
        wholeRange = firstSelectedLayerIndex(t) < 0 ? 1 : 0;
    }
    bool captured = false;
    {
        // A frame marks the notes it draws (their flags) under the data lock.
        TrackDataLock lock;
        captured = captureNotes(start, length, group, nullptr, false, nullptr);
    }
    if (temporaryKey >= 0) {
        (void)deleteNoteGroup(temporaryKey);
    }
    // captureNotes kept the old notes, and kind and the other fields are not yet written, so the
    // earlier clipboard is still whole.
    if (!captured) {
        gEditInProgress = wasEditing;
        showMessageBox(0, u"There was a problem adding notes to the clipboard (1).");
        editingRestoreCursor();
        return false;
    }
    NoteClipboard& clip = gNoteClipboard;
    clip.kind = kind;
    clip.wholeRange = wholeRange;
    clip.length = length;
    float latest = 0.0f;
    for (uint32_t i = 0; i < clip.notes.count; ++i) {
        // Captured starts count from the range start, so it is added back to compare them with bar
        // lines.
        latest = std::max(latest, start + clip.notes.notes[i].effectiveStart);
    }
    clip.sourceBarLength = meanBarLength(start, latest - start);
    clip.barLineCount = 0;
    const int32_t firstBar = barIndexBeforeTime(start, t);
    const int32_t lastBar = barIndexBeforeTime(latest, t);
    // Index -1 stands for the line at the first bar's start, the others for the ends of their
    // bars.
    for (int32_t i = firstBar; i <= lastBar && clip.barLineCount < kMaxBarsPerTrack; ++i) {
        if (i >= barCount(record)) {
            break;
        }
        const float line = i < 0 ? record.firstBarStart : record.barEnds[i];
        // A line at the range start is kept, one at the last note's start is not. For a start of 0
        // and a last note at 4, lines at 0 and 2 pass, while 4 fails against 3.999.
        if (start - 0.001f < line && line <= latest - 0.001f) {
            clip.barLineOffsets[clip.barLineCount++] = line - start;
        }
    }
    gEditInProgress = wasEditing;
    editingRestoreCursor();
    return true;
}

namespace {

// What is the same for all notes of one insertion; the pointers are borrowed. A negative
// sourceTrack means there is none to take layers from, and a null map makes the copies leave their
// audio groups.
struct PlaceContext {
    int32_t track;
    int32_t sourceTrack;
    const NoteArray* array;
    const AudioGroupMapEntry* map;
    int32_t mapCount;
};

// Places a copy of source (its body already made) at slot index.
void placeNoteAt(const NoteRecord& source, NoteBody* body, float time, bool quiet, double scale,
                 uint32_t index, const PlaceContext& context) {
    const int32_t t = context.track;
    // The track must have the copy's layer before the note goes in. From another track the layer
    // is requested even if its type is present here.
    if (body != nullptr && context.sourceTrack >= 0) {
        const uint16_t type = bodyLayerId(body);
        if (isLayerMissing(type, t) || context.sourceTrack != t) {
            (void)addLayerOfType(type, false, t, context.sourceTrack, true);
        }
    } else if (body != nullptr && isLayerMissing(bodyLayerId(body), t)) {
        (void)addLayerOfType(bodyLayerId(body), false, t, -1, true);
    }
    NoteRecord& note = gTracks[t].noteLists[0].notes[index];
    // The record copy brings the source's body pointer along, so it is replaced at once by the
    // copy's own.
    note = source;
    note.body = body;
    // Source times are offsets that get scaled and then moved: 0.6 to 1.6 at time 10 with scale 2
    // become 11.2 to 13.2. The base length is carried over unscaled.
    const float baseLength = source.baseEnd - source.baseStart;
    note.start = static_cast<float>(source.start * scale + time);
    note.effectiveStart = note.start;
    note.end = static_cast<float>(source.end * scale + time);
    note.effectiveEnd = note.end;
    note.sortedStart = note.effectiveStart;
    note.sortedEnd = note.effectiveEnd;
    note.baseStart = note.start;
    note.baseEnd = note.start + baseLength;
    note.flags &= ~kPlacedNoteClearedFlags;
    note.scriptObject = nullptr;
    note.audioGroup = nullptr;
    // The id belongs to the source document, so it is dropped unless there is a map. It is set
    // again just before the call, which receives only the note's index and not the id.
    const int32_t groupId = note.audioGroupId;
    note.audioGroupId = 0;
    if (context.map != nullptr && groupId != 0) {
        note.audioGroupId = groupId;
        addNoteToMappedGroup(t, index, context.map, context.mapCount, context.sourceTrack,
                             context.array->groupRecords, context.array->groupRecordCount);
    }
    moveNoteToSelectedLayer(note, t);
    callRetimeNote(note, t, nullptr);
    if (!quiet) {
        (void)selectNote(index, nullptr, nullptr, false, false, true, false, true);
    }
    if (scale != 1.0 && note.body != nullptr) {
        rebuildNotePhases(note, t, false);
    }
    if (gEditingHooks.invalidatePlaybackRange != nullptr) {
        gEditingHooks.invalidatePlaybackRange(note.start, note.end, t);
    }
}

}  // namespace

namespace {

// The bodies of the array's copies, made before anything changes: nullptr
// (after the message unless quiet) when memory is short; an empty array
// gives a block of its own.
NoteBody** makeBodies(const NoteArray& source, bool quiet) {
    // At least one element, because calloc of zero may return null, which would be taken for lack
    // of memory. Zeroed so that a note without a body has nullptr in its place.
    auto** bodies = static_cast<NoteBody**>(std::calloc(std::max<uint32_t>(source.count, 1),
                                                        sizeof(NoteBody*)));
    bool made = bodies != nullptr;
    // Bodies of a store share its blocks through a view of their own.
    ptrdiff_t offset = 0;
    void* hold = nullptr;
    // When the view cannot be mapped, the bodies are duplicated in the ordinary way instead.
    const bool shared = made && source.store != nullptr && source.count > 0 &&
                        mapSharedBodyView(source.store, &offset, &hold);
    for (uint32_t j = 0; made && j < source.count; ++j) {
        const NoteRecord& entry = source.notes[j];
        if (entry.body == nullptr) {
            continue;
        }
        const bool copied =
            shared ? duplicateNoteBodyInView(entry.body, &bodies[j], true, true, source.store, offset)
                   : duplicateNoteBody(entry.body, &bodies[j], false, true, true, 0, nullptr, false,
                                       -1.0f, -1.0f, true);
        if (!copied) {
            // Takes back the copies made so far; made then ends the loop and leads to the message.
            for (uint32_t k = 0; k < j; ++k) {
                deleteNoteBody(bodies[k]);
            }
            made = false;
        }
    }
    // The hold covers the whole copying loop and is given back after a failed copy too.
    if (shared) {
        (void)releaseSharedBodyBlock(hold);
    }
    if (!made) {
        std::free(bodies);
        if (!quiet) {
            sayNotPasted(u"there is not enough memory.");
        }
        return nullptr;
    }
    return bodies;
}

// For a paste refused after its bodies were made but before insertPrepared took them over.
void dropBodies(NoteBody** bodies, uint32_t count) {
    for (uint32_t j = 0; j < count; ++j) {
        deleteNoteBody(bodies[j]);
    }
    std::free(bodies);
}

// Room for count more notes, or the reason why not (unless quiet).
bool reserveRoom(int32_t t, uint32_t count, bool quiet) {
    if (count == 0) {
        return true;
    }
    // Added in 64 bits, so that two large counts cannot wrap round and slip under the limit.
    if (static_cast<uint64_t>(gTracks[t].noteLists[0].count) + count > kMaxNotesPerList) {
        if (!quiet) {
            sayNotPasted(u"a Zel holds at most 5,000,000 notes.");
        }
        return false;
    }
    if (!reserveNotes(static_cast<uint32_t>(t), 0, count)) {
        if (!quiet) {
            sayNotPasted(u"there is not enough memory.");
        }
        return false;
    }
    return true;
}

// insertNoteArray with the bodies made and the room reserved; takes the bodies.
void insertPrepared(int32_t t, float time, bool quiet, double scale, const NoteArray& source,
                    bool clearSelectionFirst, NoteBody** bodies) {
    const int32_t sourceTrack =
        source.sourceZelId != INT_MAX ? trackOfZelId(source.sourceZelId, false) : -1;
    const uint32_t count = source.count;
    // Comes before the new notes are placed, which select themselves unless quiet.
    if (clearSelectionFirst) {
        clearSelection(true, true, false);
    }
    if (count > 0) {
        NoteList& notes = gTracks[t].noteLists[0];
        // The first note starting later than the time, so the block goes behind notes that start
        // with it: for starts 1, 2, 2, 3 and time 2 the index is 3. With no later note it is the
        // end of the list.
        uint32_t index = notes.count;
        for (uint32_t n = 0; n < notes.count; ++n) {
            if (notes.notes[n].start > time) {
                index = n;
                break;
            }
        }
        // An empty track has no notes to agree with and takes over the first body's frame period.
        if (notes.count == 0 && source.notes[0].body != nullptr) {
            gTracks[t].framePeriod = source.notes[0].body->framePeriod;
        }
        // Relies on the room reserved beforehand. The gap is then zeroed, since its bytes would
        // otherwise still hold the body pointers of notes that have moved.
        std::memmove(static_cast<void*>(notes.notes + index + count), notes.notes + index,
                     sizeof(NoteRecord) * static_cast<size_t>(notes.count - index));
        std::memset(static_cast<void*>(notes.notes + index), 0, sizeof(NoteRecord) * count);
        notes.count += count;
        // Groups refer to notes by index, so theirs are moved before the new notes are selected
        // under their final indices.
        shiftNoteIndices(t, static_cast<int32_t>(index), static_cast<int32_t>(count));
        int32_t mapCount = 0;
        AudioGroupMapEntry* map = mapAudioGroupsOfCopiedNotes(
            source.notes, static_cast<int32_t>(count), source.groupRecords,
            source.groupRecordCount, &mapCount, t);
        const PlaceContext context{t, sourceTrack, &source, map, mapCount};
        // The copies fill consecutive slots, but later ones may start after old notes that now
        // follow the block, so the track is sorted from index on afterwards.
        for (uint32_t j = 0; j < count; ++j) {
            placeNoteAt(source.notes[j], bodies[j], time, quiet, scale, index + j, context);
        }
        std::free(map);
        if (!quiet) {
            sortSelection();
        }
        (void)sortTrackNotes(t, static_cast<int32_t>(index), count <= kMergeSortAbove);
    }
    // Frees just the pointer block; the bodies belong to the placed notes now.
    std::free(bodies);
    gSelectedBars.count = 0;
    extendBarsToNotes();
}

}  // namespace

// Places the array, or the clipboard when it is null, so that its time 0 falls on the given time.
// On false the document is unchanged. An empty array succeeds and still clears the selection if
// asked.
bool insertNoteArray(float time, bool quiet, double scale, NoteArray* array,
                     bool clearSelectionFirst) {
    const NoteArray& source = array != nullptr ? *array : gNoteClipboard.notes;
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return false;
    }
    // Copied before the lock is taken, which keeps the long part of the work outside it.
    NoteBody** bodies = makeBodies(source, quiet);
    if (bodies == nullptr) {
        return false;
    }
    TrackDataLock lock;
    if (!reserveRoom(t, source.count, quiet)) {
        dropBodies(bodies, source.count);
        return false;
    }
    insertPrepared(t, time, quiet, scale, source, clearSelectionFirst, bodies);
    return true;
}

// Gives one result per index, in the same order, with nullptr where the index is beyond the list
// or the note has no body. An index listed twice gets two separate copies. The caller owns the
// bodies.
std::vector<NoteBody*> copyNoteBodies(int32_t sourceTrack, const std::vector<uint32_t>& indices) {
    std::vector<NoteBody*> bodies(indices.size(), nullptr);
    if (sourceTrack < 0 || sourceTrack >= gTrackCount) {
        return bodies;
    }
    const NoteList& list = gTracks[sourceTrack].noteLists[0];
    const auto sourceBody = [&](size_t i) {
        return indices[i] < list.count ? list.notes[indices[i]].body : nullptr;
    };
    size_t blockBytes = 0;
    size_t recordBytes = 0;
    for (size_t i = 0; i < indices.size(); ++i) {
        blockBytes += bodyBlockBytes(sourceBody(i));
        recordBytes += bodyRecordBytes(sourceBody(i));
    }
    BodyCopyStore copies(blockBytes, recordBytes);
    for (size_t i = 0; i < indices.size(); ++i) {
        const NoteBody* source = sourceBody(i);
        if (source != nullptr && duplicateNoteBody(source, &bodies[i], false, true, true, 0, nullptr,
                                                   false, -1.0f, -1.0f, true)) {
            bodies[i] = copies.take(bodies[i]);
        }
    }
    // The copies hold their blocks in the store's own view, which no other
    // shares: a write to one copies its pages for it alone.
    releaseSharedBodyStore(copies.seal());
    return bodies;
}

// Returns the end of the placed note, or the given time when the body could not be copied.
float placeNote(const NoteRecord& source, float time, bool quiet, int32_t sourceTrack, double scale,
                int32_t index, bool roomMade, float trimTime) {
    NoteBody* body = nullptr;
    if (source.body != nullptr &&
        !duplicateNoteBody(source.body, &body, false, true, true, 0, nullptr, false, -1.0f, -1.0f,
                           true)) {
        return time;
    }
    return placeNoteCopy(source, body, time, quiet, sourceTrack, scale, index, roomMade, trimTime);
}

// Takes over the body whatever happens: on a refusal it is deleted and the given time returned. A
// negative index appends. With roomMade the caller has already opened the slot and raised the
// count.
float placeNoteCopy(const NoteRecord& source, NoteBody* body, float time, bool quiet,
                    int32_t sourceTrack, double scale, int32_t index, bool roomMade, float trimTime) {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        deleteNoteBody(body);
        return time;
    }
    NoteList& list = gTracks[t].noteLists[0];
    const uint32_t at = index < 0 ? list.count : static_cast<uint32_t>(index);
    // Opens a single slot. Unlike insertPrepared, this neither shifts the note indices held by
    // groups nor sorts the list; both are left to the caller.
    if (!roomMade) {
        if (!reserveNotes(static_cast<uint32_t>(t), 0, 1)) {
            deleteNoteBody(body);
            return time;
        }
        NoteList& grown = gTracks[t].noteLists[0];
        std::memmove(static_cast<void*>(grown.notes + at + 1), grown.notes + at,
                     sizeof(NoteRecord) * static_cast<size_t>(grown.count - at));
        ++grown.count;
    }
    // With a null map the array is not read, so an empty one serves, and the copy leaves its audio
    // group.
    NoteArray none;
    const PlaceContext context{t, sourceTrack, &none, nullptr, 0};
    placeNoteAt(source, body, time, quiet, scale, at, context);
    NoteRecord& placed = gTracks[t].noteLists[0].notes[at];
    // trimTime acts as a switch; the number of frames comes from the note's distance to the first
    // bar. A first bar at 0, a start of -0.05 and a period of 0.01 give 5 frames.
    if (trimTime != 0.0f) {
        // Only the placed copy loses the frames before bar 0.
        const float period = placed.framePeriod(t);
        const auto n = static_cast<int32_t>((gTracks[t].firstBarStart - placed.start) / period + 0.5f);
        if (n > 0 && placed.body != nullptr) {
            (void)removeFrameCount(placed, 0, n, false, t, -1, -1);
        }
    }
    return placed.end;
}

// Pastes the clipboard at the time or, with a positive insertLength, only opens a gap of that
// length. The checks, the tempo scale, the bodies and the room come first; from the second locking
// on there is no failing way out.
bool pasteNotes(float time, float targetLength, bool fitTempo, float targetBarLength,
                float insertLength, bool quiet) {
    NoteClipboard& clip = gNoteClipboard;
    const bool insertMode = insertLength > 0.0f;
    if (!insertMode) {
        if (clip.kind == 0) {
            return false;
        }
        // The hook is tried for notes as well as envelopes; if it accepts, the paste is done.
        if (gClipboardHooks.pasteEnvelope != nullptr && gClipboardHooks.pasteEnvelope(time)) {
            return true;
        }
        if (clip.kind == kRangeKindEnvelope) {
            return false;
        }
    }
    const int32_t t = resolveTrack(-1);
    if (t < 0 || !std::isfinite(time)) {
        return false;
    }
    int32_t startFrame = 0;
    int32_t frameCount = 0;
    // Copies, because timeRangeFrames takes pointers; it serves here to refuse a negative target
    // length and to find the start frame.
    float probeTime = time;
    float probeLength = targetLength;
    if (!timeRangeFrames(&probeTime, &probeLength, &startFrame, &frameCount)) {
        return false;
    }
    TrackRecord& record = gTracks[t];
    const double fp = record.framePeriod > 0.0 ? record.framePeriod : 0.01;
    // n is the length in frames and m in seconds; extra is what the document must grow by, which
    // applies to a gap alone.
    int32_t n = 0;
    double m = 0.0;
    int32_t extra = 0;
    if (!insertMode) {
        n = static_cast<int32_t>(clip.length / fp + 0.5);
        m = clip.length;
    } else {
        // A gap is cut to whole frames: 0.255 s at a period of 0.01 gives 25 frames, and m becomes
        // 0.25.
        n = static_cast<int32_t>((insertLength + 0.0001) / fp);
        m = n * fp;
        extra = n;
    }
    double scale = 1.0;
    if (fitTempo && !insertMode) {
        float barLength = targetBarLength;
        if (barLength == 0.0f) {
            // Notes pasted without a target length are fitted to the mean of several bars, other
            // pastes to the one bar at the time.
            const bool several = clip.kind != kRangeKindTime && targetLength <= 0.0f;
            if (!several) {
                // With a target length, 2 ms are added so that a time right on a bar line counts
                // for the bar that starts there.
                const float offset = (clip.kind == kRangeKindTime && targetLength > 0.0f) ||
                                             (clip.kind != kRangeKindTime && targetLength > 0.0f)
                                         ? 0.002f
                                         : 0.0f;
                const int32_t i = std::max(barIndexBeforeTime(time + offset, t), 0);
                barLength = barEndOf(record, i) - barStartOf(record, i);
            } else {
                // Averages as many bars as the clipboard has bar lines: with 3 lines and i0 = 4,
                // bars 4 to 6 are divided by 3. i1 is cut to the last bar but not below i0, so the
                // divisor is at least 1.
                const int32_t i0 = std::max(barIndexBeforeTime(time + 0.002f, t), 0);
                const int32_t i1 = std::max(std::min(i0 + std::max(clip.barLineCount - 1, 0),
                                                     barCount(record) - 1), i0);
                barLength = (barEndOf(record, i1) - barStartOf(record, i0)) /
                            static_cast<float>(i1 - i0 + 1);
            }
        }
        // A bar of no length (tempo 0) or none at all pastes at its own tempo.
        if (std::isfinite(barLength) && barLength > 0.0f && std::isfinite(clip.sourceBarLength) &&
            clip.sourceBarLength > 0.0f) {
            // A target bar of 4 s against a source mean of 2 s gives 2, and m doubles with it.
            scale = static_cast<double>(barLength) / clip.sourceBarLength;
        }
        m *= scale;
    }
    const bool wholeRange = !insertMode && clip.kind == kRangeKindTime && clip.wholeRange != 0;
    // The bodies and the room come before any change: a refused paste changes nothing.
    NoteBody** bodies = nullptr;
    if (!insertMode) {
        bodies = makeBodies(clip.notes, quiet);
        if (bodies == nullptr) {
            return false;
        }
        // Held just for the reservation: it must be free again before the Zel list's lock is
        // taken, which has to come first of the two.
        TrackDataLock lock;
        if (!reserveRoom(t, clip.notes.count, quiet)) {
            dropBodies(bodies, clip.notes.count);
            return false;
        }
    }
    // A whole range pasted writes the Zel's tempo and duration to the list:
    // its lock comes before the data's.
    ZelListLock zelList;
    const bool wasEditing = gEditInProgress.exchange(true);
    lockTrackData();
    if (insertMode) {
        // A gap: the document grows by it, whatever the clipboard holds.
        record.frameCount = std::max(std::max(0, startFrame + n), record.frameCount + extra);
        // At or behind the track's end there is nothing to push back.
        if (time < trackEndTime(t)) {
            insertTimeAt(static_cast<uint16_t>(t), time, static_cast<float>(m));
        }
        extendBarsToNotes();
        unlockTrackData();
        gEditInProgress = wasEditing;
        return true;
    }
    record.frameCount = std::max(std::max(0, startFrame + n), record.frameCount + extra);
    // Stays suspended until the notes are in and stretched; resumeGroupCleanup below is its
    // counterpart.
    suspendGroupCleanup(t);
    if (wholeRange) {
        // The temporary group carries the span from time to time + m, by which the existing
        // content makes way before the notes arrive.
        const int32_t key = collectNotesInRange(static_cast<uint16_t>(t), time,
                                                static_cast<float>(time + m), true, false, 0,
                                                false, false, false);
        if (key >= 0) {
            (void)insertTimeAtNoteGroup(key, false);
            (void)deleteNoteGroup(key);
        }
        // Appended out of order and sorted below. An offset of 2 at scale 1.5 pasted at 10 gives a
        // line at 13.
        for (int32_t i = 0; i < clip.barLineCount && record.barCount < kMaxBarsPerTrack; ++i) {
            record.barEnds[record.barCount++] =
                static_cast<float>(time + clip.barLineOffsets[i] * scale);
        }
        sortBarLines(t, -1, -1);
        markAudioGroupsDirty(t);
        NoteList& list = record.noteLists[0];
        // One cache is handed from note to note through the whole list, starting at -1 for none.
        int32_t cache = -1;
        for (uint32_t i = 0; i < list.count; ++i) {
            callRetimeNote(list.notes[i], t, &cache);
        }
        storeZelTempoAndDuration();
    }
    // The notes go in at their own tempo and are stretched together afterwards: a length of 8 at
    // scale 1.5 pasted at 10 should end at 22. As the stretch moves starts, the list is then
    // sorted from 0.
    insertPrepared(t, time, quiet, 1.0, clip.notes, true, bodies);
    if (scale != 1.0 && clip.notes.count > 0) {
        (void)stretchNoteGroupEnd(0, static_cast<float>(time + clip.length * scale), false, false,
                                  false, false);
        (void)sortTrackNotes(t, 0, clip.notes.count <= kMergeSortAbove);
    }
    const bool intoSource = zelIdOfTrack(t) == clip.notes.sourceZelId;
    // A time range pasted back into its own Zel does not leave its notes selected.
    if (intoSource && clip.kind == kRangeKindTime && gCurrentSelection != nullptr) {
        gCurrentSelection->noteCount = 0;
    }
    resumeGroupCleanup(t);
    extendBarsToNotes();
    editingInvalidateNoteRenders(-1, false);
    // Bar ends that do not rise are dropped.
    int32_t kept = std::min(barCount(record), 1);
    for (int32_t i = 1; i < barCount(record); ++i) {
        if (record.barEnds[i] > record.barEnds[kept - 1]) {
            record.barEnds[kept++] = record.barEnds[i];
        }
    }
    record.barCount = kept;
    // Released before the selection and cursor work below, which takes the lock again just for the
    // grouping.
    unlockTrackData();
    gEditInProgress = wasEditing;
    if (!quiet) {
        // Notes from another Zel are put into one boxed group, so that they can be handled
        // together.
        if (!intoSource && gCurrentSelection != nullptr && gCurrentSelection->noteCount > 0) {
            TrackDataLock lock;
            (void)groupNotes(gCurrentSelection, kAudioGroupFlagBoxed, 0);
        }
        if (clip.kind == kRangeKindTime && gCurrentSelection != nullptr) {
            // After a paste spanning up to 4 bars the caret goes to its end, after a longer one it
            // stays at its start; neither goes past the track's end.
            const int32_t span = barIndexAtTime(time + clip.length, t) - barIndexAtTime(time, t);
            const float end = static_cast<float>(trackEndTime(t));
            const float caret = span <= 4 ? std::min(end, static_cast<float>(time + m))
                                          : std::min(end, time);
            gCurrentSelection->noteCount = 0;
            gCurrentSelection->startTime = caret;
            gCurrentSelection->endTime = caret;
            gTimeRangeActive = 1;
        }
        editingRestoreCursor();
    }
    return true;
}

void insertTimeGap(float time, float length) {
    const int32_t t = resolveTrack(-1);
    // Lengths up to half a frame are ignored. Written as a negated comparison so that NaN is
    // refused as well.
    if (t < 0 || !(length > static_cast<float>(gTracks[t].framePeriod) * 0.5f)) {
        return;
    }
    (void)pasteNotes(time, 0.0f, false, 0.0f, length, true);
}

// Returns false when the index is out of range. The order of the others is kept, and neither the
// memory nor the store shrinks.
bool removeNoteArrayEntry(uint32_t index, NoteArray* array) {
    NoteArray* a = array != nullptr ? array : &gNoteClipboard.notes;
    if (a->notes == nullptr || index >= a->count) {
        return false;
    }
    if (a->notes[index].body != nullptr) {
        deleteNoteBody(a->notes[index].body);
    }
    std::memmove(static_cast<void*>(a->notes + index), a->notes + index + 1,
                 sizeof(NoteRecord) * static_cast<size_t>(a->count - index - 1));
    // The last slot still holds a byte copy of the entry moved down; lowering the count keeps its
    // body from being freed twice.
    --a->count;
    return true;
}
