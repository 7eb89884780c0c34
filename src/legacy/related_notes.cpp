/*
 * Extends the selection from one note to the notes that share a chord or a melodic phrase with it.
 * One list gathers the members from gChordCandidates and then gMelodicPhrases, after which they
 * are selected one by one and the selection is sorted.
 */
#include <algorithm>

#include "document/note_groups.h"
#include "document/track_locks.h"
#include "legacy/chord_functions.h"
#include "legacy/melodic_phrases.h"

namespace {

constexpr size_t kRelatedChords = 32;

}  // namespace

void selectRelatedNotes(int32_t note) {
    std::vector<int32_t> related;
    size_t chords = 0;
    for (const ChordCandidate& chord : gChordCandidates) {
        if (chords == kRelatedChords) {
            break;
        }
        // Chords of quality 0 do not count towards the limit of 32.
        if (chord.quality == 0 ||
            std::find(chord.notes, chord.notes + chord.noteCount, note) == chord.notes + chord.noteCount) {
            continue;
        }
        ++chords;
        related.insert(related.end(), chord.notes, chord.notes + chord.noteCount);
    }
    for (const MelodicPhrase& phrase : gMelodicPhrases) {
        if (phrase.kind != kPhraseNotAPhrase &&
            std::find(phrase.notes, phrase.notes + phrase.noteCount, note) != phrase.notes + phrase.noteCount) {
            related.insert(related.end(), phrase.notes, phrase.notes + phrase.noteCount);
            // Only the first phrase that holds the note contributes.
            break;
        }
    }
    for (const int32_t other : related) {
        // Negative entries must be skipped, as the cast would turn them into huge indices.
        if (other != note && other >= 0) {
            (void)selectNote(static_cast<uint32_t>(other), nullptr, nullptr, false, false, false, false, false);
        }
    }
    sortSelection();
}
