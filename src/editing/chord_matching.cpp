// Scoring the guitar chord dictionary against the notes that sound in a window.
#include <algorithm>
#include <cmath>
#include <vector>

#include "document/layers.h"
#include "document/note_body.h"
#include "document/track_store.h"
#include "editing/guitar_chords.h"
#include "editing/scale_map.h"
#include "platform/platform.h"

// Scores every chord of the guitar dictionary by how well the notes sounding in a time window fit
// it. An index from MIDI note to chords, rebuilt when the dictionary changes, lets each sounding
// note find the chords that play it. The note's measured amplitude is then spread over the
// matching strings of those chords, and the energies per string become one score per chord. The
// working tables are thread-local, so each thread has its own. Successive windows can be matched
// by passing back the updated *nextNote.
GuitarChordHooks gGuitarChordHooks;

namespace {

// Energies per string of each chord: work values of the last call on this thread.
thread_local std::vector<float> tEnergy;

// The strings of each MIDI note: for every chord that plays the note, its
// first string with that note and the strings from there on that sound it.
struct NoteEntry {
    // Index into gGuitarChords, held in 16 bits, so the dictionary may not grow beyond 65536
    // chords.
    uint16_t chord;
    uint8_t first;     // first played string with the note
    uint8_t strings;   // bit s: string s (from first on) sounds the note
};
struct NoteIndex {
    // ~0u stands for an index not built yet, so the first call fills the lists.
    uint32_t generation = ~0u;
    std::vector<NoteEntry> entries[128];
};
thread_local NoteIndex tIndex;

// Returns this thread's index, rebuilding it only when the dictionary's generation number has
// changed. The reference stays valid, but its lists change on the next rebuild.
const NoteIndex& noteIndex() {
    NoteIndex& index = tIndex;
    if (index.generation == guitarChordsGeneration()) {
        return index;
    }
    index.generation = guitarChordsGeneration();
    for (std::vector<NoteEntry>& list : index.entries) {
        list.clear();
    }
    for (uint32_t c = 0; c < gGuitarChordCount; ++c) {
        const GuitarChord& chord = gGuitarChords[c];
        int32_t notes[kGuitarStrings];
        int32_t noteCount = 0;
        for (int32_t k = 0; k < kGuitarStrings; ++k) {
            const int32_t m = chord.strings[k].midiNote;
            // Unplayed strings give no entry, and notes above 127 have no list in entries.
            if (chord.strings[k].fret < 0 || m > 127) {
                continue;
            }
            // A note already seen on an earlier string of this chord is covered by that entry. If
            // strings 0 and 5 both sound note 64, there is one entry with first 0 and bits 0 and 5
            // set.
            bool known = false;
            for (int32_t j = 0; j < noteCount; ++j) {
                known = known || notes[j] == m;
            }
            if (known) {
                continue;
            }
            notes[noteCount++] = m;
            uint8_t strings = 0;
            for (int32_t s = k; s < kGuitarStrings; ++s) {
                if (chord.strings[s].midiNote == m) {
                    strings = static_cast<uint8_t>(strings | (1u << s));
                }
            }
            index.entries[m].push_back(NoteEntry{static_cast<uint16_t>(c), static_cast<uint8_t>(k), strings});
        }
    }
    return index;
}

// The note's amplitude and amplitude x frequency in the window from its body,
// every second frame.
void measureBody(const NoteRecord& note, const NoteBody& body, float start, float end, double* a, double* f) {
    // Adds to *a and *f, so the caller must zero them first. Afterwards *f / *a is the mean
    // frequency weighted by amplitude.
    const int32_t frames = body.frameCount();
    const double period = body.framePeriod;
    double t = note.effectiveStart;
    for (int32_t j = 0; j < frames; j += 2) {
        if (t >= end) {
            break;
        }
        if (t >= start) {
            const double amplitude = body.amplitudeAtFrame(body.firstFrame + j, -1, 0, 0, nullptr);
            *a += amplitude;
            *f += amplitude * body.frequencyAtFrame(body.firstFrame + j);
        }
        // Two periods for each step, to stay level with j advancing by two frames.
        t += 2.0 * period;
    }
}

}  // namespace

// On return *nextNote is the first counted note that rings on past end, or else the note where the
// scan stopped, so the next window can begin there. Returns false when nothing was measured;
// scores are then all 0, except that a bad note range returns before they are touched.
bool matchGuitarChords(float start, float end, int32_t* nextNote, int32_t lastNote, int32_t document,
                       int8_t defaultSignature, float* scores) {
    if (lastNote < 0 || lastNote < *nextNote) {
        return false;
    }
    const uint32_t count = gGuitarChordCount;
    std::fill(scores, scores + count, 0.0f);
    std::vector<float>& energy = tEnergy;
    energy.assign(static_cast<size_t>(count) * kGuitarStrings, 0.0f);
    // Looks slightly past start so that a signature beginning exactly there is already in effect.
    const int32_t signature = keySignatureAt(start + 0.001f, document, defaultSignature);
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return false;
    }
    NoteList& list = gTracks[t].noteLists[0];
    const bool drawn = gGuitarChordHooks.measureDrawnNote != nullptr && gGuitarChordHooks.drawingsShowNotes != nullptr &&
                       gGuitarChordHooks.drawingsShowNotes();
    // Held over the whole note loop, which leaves only by break or continue. A return added inside
    // the loop would leave the mutex locked.
    if (drawn && gRenderCacheMutex != nullptr) {
        gRenderCacheMutex->lock();
    }
    // Each note's pick per chord, stamped with the note; the chords credited.
    struct Pick {
        // A pick counts only while its stamp equals the current note's, which saves clearing the
        // table for each note.
        uint32_t stamp;
        uint8_t first;
        uint8_t strings;
        double h;
    };
    thread_local std::vector<Pick> picks;
    thread_local std::vector<uint8_t> credited;
    thread_local std::vector<uint16_t> touched;
    thread_local std::vector<uint16_t> scored;
    thread_local uint32_t stamp = 0;
    if (picks.size() < count) {
        picks.assign(count, Pick{0, 0, 0, 0.0});
    }
    credited.assign(count, 0);
    scored.clear();
    double total = 0.0;
    int32_t restart = -1;
    int32_t i = std::max(*nextNote, 0);
    const int32_t last = std::min<int32_t>(lastNote, static_cast<int32_t>(list.count) - 1);
    for (; i <= last; ++i) {
        NoteRecord& note = list.notes[i];
        const NoteBody* body = note.body;
        if (body == nullptr || (body->flagsNow() & (kBodyFlagSingleValue | kBodyFlagExpanded)) != 0 ||
            !note.isNoteActive(t, true, false)) {
            continue;
        }
        const uint16_t id = body->layerTypeSlots[0].type == kNoLayerType ? 0 : body->layerTypeSlots[0].type;
        if (isLayerExcludedBySelection(id, t)) {
            continue;
        }
        // Ends the scan instead of skipping the note, which relies on the list being ordered by
        // start.
        if (note.effectiveStart >= end) {
            break;
        }
        if (note.effectiveEnd <= start) {
            continue;
        }
        double a = 0.0;
        double f = 0.0;
        if (!drawn || !gGuitarChordHooks.measureDrawnNote(note, start, end, &a, &f)) {
            a = 0.0;
            f = 0.0;
            measureBody(note, *body, start, end, &a, &f);
        }
        // Drops near-silent notes and also keeps the division f / a below away from zero.
        if (a < 1.0) {
            continue;
        }
        // Mean frequency as a MIDI pitch relative to the capo: 440 Hz with the capo at 2 gives 67.
        const double p = 69.0 + 12.0 * std::log2((f / a) / 440.0) - gGuitarCapo;
        // The tolerance is 0.75 semitones and widens below pitch 47, reaching 1.0 at 44.5. Pitch
        // 45 gets 0.95.
        const double w = p < 47.0 ? 0.75 + std::min((47.0 - p) / 10.0, 0.25) : 0.75;
        // The notes within the tolerance, and for each chord the first of its
        // played strings on one of them.
        const NoteIndex& index = noteIndex();
        const auto low = static_cast<int32_t>(std::ceil(p - w));
        const auto high = static_cast<int32_t>(std::floor(p + w));
        ++stamp;
        touched.clear();
        for (int32_t m = std::max(low, 0); m <= std::min(high, 127); ++m) {
            // Falls linearly from 1 on the note to 0 at the tolerance. Pitch 60.3 gives note 60 a
            // weight of 0.6 and note 61 about 0.07.
            const double h = 1.0 - std::fabs(m - p) / w;
            if (h <= 0.01) {
                continue;
            }
            for (const NoteEntry& entry : index.entries[m]) {
                const GuitarChord& chord = gGuitarChords[entry.chord];
                // Chords spelled against the signature's side are passed over; those with
                // accidental 0 fit both.
                if ((signature >= 0 && chord.accidental < 0) || (signature < 0 && chord.accidental > 0)) {
                    continue;
                }
                Pick& pick = picks[entry.chord];
                if (pick.stamp != stamp) {
                    pick = Pick{stamp, entry.first, entry.strings, h};
                    touched.push_back(entry.chord);
                } else if (entry.first < pick.first) {
                    pick = Pick{stamp, entry.first, entry.strings, h};
                }
            }
        }
        for (const uint16_t c : touched) {
            const Pick& pick = picks[c];
            // A note doubled on two strings gives each of them half, so doubling adds no energy to
            // the chord.
            const int32_t shares = __builtin_popcount(pick.strings);
            for (int32_t s = pick.first; s < kGuitarStrings; ++s) {
                if ((pick.strings & (1u << s)) != 0) {
                    energy[static_cast<size_t>(c) * kGuitarStrings + s] += static_cast<float>(pick.h * a / shares);
                }
            }
            if (!credited[c]) {
                credited[c] = 1;
                scored.push_back(c);
            }
        }
        total += a;
        // Only the first such note matters, since the next scan goes on from there through all
        // later ones.
        if (restart < 0 && note.effectiveEnd > end) {
            restart = i;
        }
    }
    if (drawn && gRenderCacheMutex != nullptr) {
        (void)gRenderCacheMutex->unlock();
    }
    *nextNote = restart >= 0 ? restart : std::min(i, last + 1);
    if (total == 0.0) {
        return false;
    }
    // Chords no note credited keep the score 0.
    for (const uint16_t c : scored) {
        const float* e = &energy[static_cast<size_t>(c) * kGuitarStrings];
        const GuitarChord& chord = gGuitarChords[c];
        int32_t sounding = 0;
        int32_t hi = -1;
        int32_t lo = -1;
        double sum = 0.0;
        int32_t played = 0;
        for (int32_t s = 0; s < kGuitarStrings; ++s) {
            if (e[s] > 0.0f) {
                ++sounding;
                // Strict comparisons keep the first of equal strings, so with all strings equal hi
                // and lo are the same one.
                if (hi < 0 || e[s] > e[hi]) {
                    hi = s;
                }
                if (lo < 0 || e[s] < e[lo]) {
                    lo = s;
                }
            }
            if (chord.strings[s].fret >= 0) {
                sum += e[s];
                ++played;
            }
        }
        // Fewer than three sounding strings leave the score at 0.
        if (sounding < 3) {
            continue;
        }
        double middle = 0.0;
        int32_t middleCount = 0;
        for (int32_t s = 0; s < kGuitarStrings; ++s) {
            if (e[s] > 0.0f && s != hi && s != lo) {
                middle += e[s];
                ++middleCount;
            }
        }
        const double mean = middleCount > 0 ? middle / middleCount : 0.0;
        // Lowers the score when played strings stay silent. Energies 4, 2 and 1 have the middle
        // mean 2 and sum 7: with three strings played r is 1, with six it is 7 / 12.
        const double r = mean > 0.0 && played > 0 ? std::min(sum / (played * mean), 1.0) : 1.0;
        // The chord's energy times its share of the window's total, so energy the chord can't
        // explain counts against it.
        scores[c] = static_cast<float>(sum * sum / total * r);
    }
    return true;
}

// Laid out as chord x kGuitarStrings + string. The pointer holds until the next match on the same
// thread.
const float* lastGuitarChordEnergies() { return tEnergy.data(); }
