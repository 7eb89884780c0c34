// The transcription run: every pass over the current track in order, the
// notation stored bar by bar, list 0 put back into effective-start order
// (which drawing, hit-testing and playback rely on) and the builder's bars,
// which hold note indices, built again.
#include <algorithm>
#include <numeric>

#include "document/note_sort.h"
#include "document/track_locks.h"
#include "document/zel_list_lock.h"
#include "document/undo.h"
#include "document/zel_list.h"
#include "notation/notation_internal.h"
#include "notation/transcription.h"

namespace {

// Puts list 0 back into effective-start order (ties keep their order); chord
// heads follow their notes and every held note index is remapped.
void restoreEffectiveOrder(int32_t track) {
    NoteList& list = gTracks[track].noteLists[0];
    const int32_t count = static_cast<int32_t>(list.count);
    std::vector<int32_t> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    // order[k] becomes the old index of the note that belongs at k. Starts 3, 1, 2 give order 1,
    // 2, 0.
    std::stable_sort(order.begin(), order.end(), [&list](int32_t a, int32_t b) {
        return list.notes[a].effectiveStart < list.notes[b].effectiveStart;
    });
    bool sorted = true;
    for (int32_t k = 0; k < count && sorted; ++k) {
        sorted = order[static_cast<size_t>(k)] == k;
    }
    if (sorted) {
        return;
    }
    // The inverse of order, old index to new: for order 1, 2, 0 it is 2, 0, 1, so a head stored as
    // 0 becomes 2.
    std::vector<int32_t> newIndex(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
        newIndex[static_cast<size_t>(order[static_cast<size_t>(k)])] = k;
    }
    // Built apart from the list, since writing in place would overwrite notes not yet read. As
    // order is a permutation, each record lands once and its notation block keeps one owner.
    std::vector<NoteRecord> moved(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
        moved[static_cast<size_t>(k)] = list.notes[order[static_cast<size_t>(k)]];
        NoteRecord& note = moved[static_cast<size_t>(k)];
        const int32_t head = chordHeadOf(note);
        // Members without a head in the list keep their value unchanged.
        if (head >= 0 && head < count) {
            note.notationValue = static_cast<float>(newIndex[static_cast<size_t>(head)]);
        }
    }
    std::copy(moved.begin(), moved.end(), list.notes);
    // The former value is put back rather than 0, so a reordering already under way keeps its
    // flag.
    const uint8_t wasReordering = gNotesReordering;
    gNotesReordering = 1;
    remapNoteIndices(track, order.data(), -1, -1);
    gNotesReordering = wasReordering;
}

void notateEveryBar(bool store) {
    NotationBuilder* builder = getNotationBuilder();
    TimeSignature signature;
    if (builder == nullptr || !currentNotationSignature(&signature)) {
        return;
    }
    // Has to precede barCount, which is read from the bars just built.
    builder->rebuildBars();
    const int32_t bars = static_cast<int32_t>(builder->barCount());
    std::unique_ptr<MetricTree> tree = MetricTree::create(signature, kNotationFinestValue);
    if (tree == nullptr) {
        return;
    }
    for (int32_t b = 0; b < bars; ++b) {
        builder->notateBar(b, signature, *tree);
    }
    // Without store the bars are only built and notated; the renotation over the whole range is
    // left out.
    if (store && bars > 0) {
        builder->renotateFrom(BarRange{0, bars - 1}, true);
    }
}

}  // namespace

// Settings come by value because decideStaffCount takes them by reference and may change them for
// the passes after it.
bool transcribeCurrentTrack(TranscriptionSettings settings) {
    const ZelListLock zelList;   // the undo point writes the list
    TrackDataLock lock;
    const int32_t t = resolveTrack(-1);
    TimeSignature signature;
    // Tested before the undo point, so a refused run leaves none behind.
    if (t < 0 || !currentNotationSignature(&signature) || gTracks[t].barCount <= 0 ||
        gTracks[t].noteLists[0].count == 0) {
        return false;
    }
    // One undo point for everything the run moves, stores and appends.
    saveUndoPoint(nullptr, false, t, false, false);
    const int32_t count = currentNoteCount();
    for (int32_t i = 0; i < count; ++i) {
        NoteRecord& note = noteOf(i);
        // The passes start from copies of the effective times, so results of an earlier run do not
        // carry over.
        note.sortedStart = note.effectiveStart;
        note.sortedEnd = note.effectiveEnd;
    }
    TranscriptionRun run;
    run.resize(count);
    NoteOrder order;
    collectNotesInBars(order);
    trimLegatoEnds();
    boundNotesToBars();
    // Sorted only after the two tidying passes, which work on the notes the order sorts by.
    order.sort();
    ChordCollection chords;
    prepareChordNotes(run, order, 0, order.size(), settings, chords);
    // Must run before staves is read below, as the staff count is the track's noteListCount.
    decideStaffCount(mostChordsAtOnce(chords), settings);
    assignVoices(0, order, 0, order.size(), chords, settings, 1);
    quantiseOnsets(run);
    const int32_t levels = offbeatLevelCount();
    const int32_t staves = std::clamp<int32_t>(gTracks[t].noteListCount, 1, kMaxStaves);
    for (int32_t staff = 0; staff < staves; ++staff) {
        for (int32_t voice = 0; voice < kVoicesPerStaff; ++voice) {
            bool used = false;
            // Voices without a note are skipped, sparing them all the off-beat levels.
            for (int32_t i = 0; i < count && !used; ++i) {
                used = noteOf(i).setMarks[kStaffMark] == staff && noteOf(i).setMarks[kVoiceMark] == voice;
            }
            for (int32_t level = 1; used && level <= levels; ++level) {
                regulariseOffbeats(run, level, staff, voice);
            }
        }
    }
    applyOnsetTicks(run);
    // barCount is read again here because applyOnsetTicks may have appended bars.
    quantiseNoteEnds(0, std::max(gTracks[t].barCount - 1, 0));
    // Stored while the indices still match the builder's bars. The reordering then makes those
    // bars stale, so the second call builds them afresh without storing again.
    notateEveryBar(true);
    restoreEffectiveOrder(t);
    notateEveryBar(false);
    markTrackZelModified(t, true);
    return true;
}
