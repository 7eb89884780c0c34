// Voice slots: a greedy assignment that walks the chords in time and keeps
// the latest chord of each of eight voices, placing a chord in a free slot,
// in the slot nearest in pitch, or split between two; and the merge of a
// staff whose chords always line up into one voice of chords.
#include <algorithm>
#include <array>
#include <cmath>

#include "notation/notation_internal.h"
#include "notation/transcription.h"

namespace {

constexpr int32_t kSlotCount = 8;
// Far above real pitch differences, so an occupied slot wins over an empty one, while empty slots
// tie with one another.
constexpr int32_t kEmptyDistance = 10000;

// A null chord marks a free slot. Otherwise the slot holds the latest chord of its voice, or a
// seed that only lends its pitch.
struct Slot {
    Chord* chord = nullptr;
    bool cuts = true;   // a chord placed after it cuts it short
};
using Slots = std::array<Slot, kSlotCount>;

// Can only shorten. A chord ending at 2.0 s is cut to 1.5 s by a start at 1.5 s and is left alone
// by a start at 2.5 s.
void cutShort(Slot& slot, float time) {
    if (slot.chord != nullptr && slot.cuts && time < slot.chord->earliestEnd) {
        setOrderedNoteSetEnds(*slot.chord, time);
    }
}

int32_t slotDistance(const Slot& slot, int32_t pitch) {
    return slot.chord == nullptr ? kEmptyDistance : std::abs(slot.chord->meanPitch - pitch);
}

// Mode 2 gives the whole chord to one slot. Modes 0 and 1 send each note to its nearest slot and
// replace the chord by one part per slot used, so the caller must not go on working with `chord`
// afterwards. With no candidates nothing is marked or changed.
void placeChordInSlots(Chord* chord, const std::vector<int32_t>& candidates, Slots& slots, int32_t mode,
                       bool noPreference, const TranscriptionSettings& settings, ChordCollection& chords) {
    const auto putWhole = [&](int32_t s) {
        markChord(*chord, s);
        // The old chord must be cut before the slot is overwritten, as the slot is where it is
        // found.
        cutShort(slots[static_cast<size_t>(s)], chord->latestStart);
        slots[static_cast<size_t>(s)] = Slot{chord, true};
    };
    if (candidates.empty()) {
        return;
    }
    if (candidates.size() == 1) {
        putWhole(candidates.front());
        return;
    }
    if (mode == 2) {
        int32_t best = candidates.front();
        for (int32_t s : candidates) {
            // Ties keep the earlier candidate, so when all are empty the chord goes to the first
            // one.
            if (slotDistance(slots[static_cast<size_t>(s)], chord->meanPitch) <
                slotDistance(slots[static_cast<size_t>(best)], chord->meanPitch)) {
                best = s;
            }
        }
        putWhole(best);
        return;
    }
    const int32_t splitPoint = settings.instrument == kWideHandInstrument ? 60 : 53;
    std::vector<std::vector<int32_t>> received(kSlotCount);
    // The note indices are copied out because the chord leaves the collection before its parts are
    // built.
    const std::vector<int32_t> members(chord->members.begin(), chord->members.end());
    const int32_t firstPitch = members.empty() ? 0 : transcriptionPitch(noteOf(members.front()));
    bool samePitch = true;
    int32_t onlySlot = -1;
    bool allInOne = true;
    for (size_t k = 0; k < members.size(); ++k) {
        const int32_t pitch = transcriptionPitch(noteOf(members[k]));
        samePitch = samePitch && pitch == firstPitch;
        int32_t best = candidates.front();
        for (int32_t s : candidates) {
            const Slot& slot = slots[static_cast<size_t>(s)];
            const Slot& held = slots[static_cast<size_t>(best)];
            const int32_t d = slotDistance(slot, pitch);
            const int32_t e = slotDistance(held, pitch);
            if (d < e) {
                best = s;
            } else if (d == e && d < kEmptyDistance && !noPreference && s != best) {
                // Of two slots equally far away, a note at or above the split point goes to the
                // higher one and a note below it to the lower one. With slots at 48 and 56, pitch
                // 52 is 4 away from both and, under a split point of 53, goes to 48.
                const bool higher = slot.chord->meanPitch > held.chord->meanPitch;
                if ((pitch >= splitPoint) == higher) {
                    best = s;
                }
            }
        }
        const bool last = k + 1 == members.size();
        // Keeps a split from ending with all notes in one slot: if the earlier notes share a slot
        // and the last would join them, it goes to the first other candidate. Mode 0 does this for
        // any pitches, mode 1 only when all pitches are equal. There is another candidate, since a
        // lone one was handled above.
        if (last && members.size() > 1 && allInOne && best == onlySlot && (mode == 0 || samePitch)) {
            for (int32_t s : candidates) {
                if (s != onlySlot) {
                    best = s;
                    break;
                }
            }
        }
        allInOne = allInOne && (onlySlot < 0 || onlySlot == best);
        onlySlot = best;
        received[static_cast<size_t>(best)].push_back(members[k]);
    }
    chords.erase(chord);
    for (int32_t s = 0; s < kSlotCount; ++s) {
        if (received[static_cast<size_t>(s)].empty()) {
            continue;
        }
        Chord* part = chords.make();
        for (int32_t note : received[static_cast<size_t>(s)]) {
            addToOrderedNoteSet(*part, static_cast<uint32_t>(note));
        }
        markChord(*part, s);
        // Done after the notes are added, because the cut time is the part's own latest start,
        // which can differ from that of the whole chord.
        cutShort(slots[static_cast<size_t>(s)], part->latestStart);
        chords.insert(part);
        slots[static_cast<size_t>(s)] = Slot{part, true};
    }
}

// A chord of one note of the chord, held by a slot as a pitch reference.
Chord* seedChord(int32_t note, ChordCollection& chords) {
    // The seed is not inserted into the collection, so it does not become a chord of the result.
    // Only the values that the slot functions read are filled in.
    Chord* seed = chords.make();
    seed->members.insert(static_cast<uint32_t>(note));
    seed->meanPitch = transcriptionPitch(noteOf(note));
    seed->latestStart = noteOf(note).sortedStart;
    seed->earliestEnd = noteOf(note).sortedEnd;
    return seed;
}

// Falls back to 2 seconds when the track has no bars to measure.
float barLengthHolding(float time) {
    TrackBars bars;
    if (!bars.load() || bars.count == 0) {
        return 2.0f;
    }
    return bars.barLength(barAtTime(time));
}

// The chords of a collection in groups: from a chord's bar up to the bars
// that the group's ends reach.
std::vector<std::vector<Chord*>> chordGroups(const std::vector<Chord*>& list) {
    TrackBars bars;
    bars.load();
    std::vector<std::vector<Chord*>> groups;
    size_t i = 0;
    while (i < list.size()) {
        // Half a frame is taken off the end so that a chord ending exactly on a barline does not
        // pull the next bar into the group.
        int32_t lastBar = barAtTime(list[i]->earliestEnd - bars.halfFrame);
        std::vector<Chord*> group;
        size_t j = i;
        // The limit moves as chords join: a chord that holds into a later bar brings in the chords
        // starting there. This relies on the list being in order of start.
        while (j < list.size() && barAtTime(list[j]->latestStart) <= lastBar) {
            lastBar = std::max(lastBar, barAtTime(list[j]->earliestEnd - bars.halfFrame));
            group.push_back(list[j++]);
        }
        groups.push_back(group);
        // Moves on by at least one chord. The inner loop can take none when a chord's latest start
        // lies in a later bar than its shortened end, and `i` would then stand still.
        i = std::max(j, i + 1);
    }
    return groups;
}

}  // namespace

// Returns one more than the highest slot ever filled, not the number of slots in use: chords in
// slots 0 and 4 alone give 5. An empty order returns 0 before anything is prepared.
int32_t assignVoiceSlots(TranscriptionRun& run, const NoteOrder& order, size_t first, size_t end,
                         const TranscriptionSettings& settings, ChordCollection& chords) {
    if (order.empty()) {
        return 0;
    }
    TrackBars bars;
    bars.load();
    prepareChordNotes(run, order, first, end, settings, chords);
    Slots slots;
    int32_t used = 0;
    // `used` only grows, so clearing the slots later does not lower the result.
    const auto noteUse = [&] {
        for (int32_t s = kSlotCount - 1; s >= 0; --s) {
            if (slots[static_cast<size_t>(s)].chord != nullptr) {
                used = std::max(used, s + 1);
                break;
            }
        }
    };
    // Walks a copy of the list because placing a chord can erase it and insert its parts. Those
    // parts are not visited again.
    const std::vector<Chord*> list = chords.list();
    for (Chord* chord : list) {
        // A chord that already has a voice is passed over entirely: it takes no slot and cuts no
        // other chord.
        if (chord->members.empty() || chordHeadVoice(*chord) != kVoiceUnassigned) {
            continue;
        }
        const float F = barLengthHolding(chord->latestStart);
        int32_t highestNote = -1;
        int32_t lowestNote = -1;
        orderedNoteSetPitchExtremes(*chord, &highestNote, &lowestNote);
        const int32_t K = transcriptionPitch(noteOf(highestNote));
        const int32_t L = transcriptionPitch(noteOf(lowestNote));
        // Decides between two paths. A chord that overlaps a held one must find room beside it;
        // one that overlaps nothing may use any slot.
        bool overlapping = false;
        for (const Slot& slot : slots) {
            overlapping = overlapping || (slot.chord != nullptr && chordsOverlap(*slot.chord, *chord, F));
        }
        if (overlapping) {
            std::vector<int32_t> candidates;
            int32_t occupied = 0;
            std::vector<int32_t> empty;
            // Free slots and slots whose chord does not overlap are candidates. `occupied` counts
            // only the latter, the ones that offer a real pitch to compare with.
            for (int32_t s = 0; s < kSlotCount; ++s) {
                const Slot& slot = slots[static_cast<size_t>(s)];
                if (slot.chord == nullptr) {
                    candidates.push_back(s);
                    empty.push_back(s);
                } else if (!chordsOverlap(*slot.chord, *chord, F)) {
                    candidates.push_back(s);
                    ++occupied;
                }
            }
            // All eight slots hold overlapping chords, so there is no voice left and the chord is
            // cleared.
            if (candidates.empty()) {
                clearChord(*chord);
                continue;
            }
            bool split = false;
            // Split modes 1 and 3 keep an overlapping chord whole; in the others, crossing a
            // single held chord is reason enough to split.
            if (settings.splitMode != 1 && settings.splitMode != 3) {
                for (const Slot& slot : slots) {
                    split = split || (slot.chord != nullptr && chordsCross(*slot.chord, *chord));
                }
                split = split || needsSplit(chords, chord, F, K, L, settings, false);
            }
            if (!split) {
                // Even without a call for a split, split mode 0 with several occupied candidates
                // places note by note, so the chord can still be divided among them. Otherwise it
                // goes whole to the nearest slot.
                const int32_t mode = settings.splitMode != 0 ? 2 : (occupied > 1 ? 0 : 2);
                placeChordInSlots(chord, candidates, slots, mode, true, settings, chords);
            } else if (occupied >= 2) {
                // Two or more held chords give enough pitches to divide the notes by, so no seeds
                // are needed.
                placeChordInSlots(chord, candidates, slots, 0, true, settings, chords);
            } else if (candidates.size() > 1 && !empty.empty()) {
                const int32_t top = empty[0];
                int32_t lower = empty.size() > 1 ? empty[1] : -1;
                // A single held pitch would draw all notes to itself, so that chord is cut and its
                // slot freed before two seeds take over. With slot 3 empty and slot 1 occupied,
                // `top` is 3 and `lower` becomes 1.
                if (occupied == 1) {
                    for (int32_t s : candidates) {
                        Slot& slot = slots[static_cast<size_t>(s)];
                        if (slot.chord != nullptr) {
                            cutShort(slot, chord->latestStart);
                            slot = Slot{};
                            if (lower < 0) {
                                lower = s;
                            }
                            break;
                        }
                    }
                }
                if (lower < 0) {
                    clearChord(*chord);
                    continue;
                }
                // The outer notes become the pitch references, and the other notes join the nearer
                // one. Seeds do not cut, so placing the parts leaves their notes' ends alone.
                slots[static_cast<size_t>(top)] = Slot{seedChord(highestNote, chords), false};
                slots[static_cast<size_t>(lower)] = Slot{seedChord(lowestNote, chords), false};
                placeChordInSlots(chord, {std::min(top, lower), std::max(top, lower)}, slots, 1, true, settings,
                                  chords);
            } else {
                // One candidate slot cannot take a chord that has to be split, so the chord is
                // cleared.
                clearChord(*chord);
            }
            noteUse();
            continue;
        }
        // Held chords that still reach past this start are trimmed in all slots, whichever slot
        // the chord goes to.
        for (Slot& slot : slots) {
            cutShort(slot, chord->latestStart);
        }
        // A lone note that overlaps nothing starts afresh in voice 0, and the emptied slots no
        // longer steer later chords by pitch.
        if (chord->members.size() == 1) {
            slots = Slots{};
            markChord(*chord, 0);
            slots[0] = Slot{chord, true};
            noteUse();
            continue;
        }
        // Works out the last argument for `needsSplit` from size, range and length; a split mode
        // other than 0 makes it false.
        bool fallback = true;
        const int32_t M = K - L;
        const size_t size = chord->members.size();
        if (settings.splitMode != 0) {
            // Three or four notes in a narrow range clear of the middle give false if they last
            // over two thirds of a beat. With pitches 60 to 67 the range is 7 and the lowest is
            // above 59; in a 2 s bar of 4 beats the chord must sound longer than 0.33 s.
            fallback = false;
        } else if ((size == 3 || size == 4) &&
                   ((M < 7 && (K < 56 || L > 59)) || (M <= 12 && (K < 60 || L > 59))) &&
                   chord->earliestEnd - chord->latestStart > F / static_cast<float>(bars.countedBeats) * 2.0f / 3.0f) {
            fallback = false;
        } else if (size != 2 || M > 4) {
            fallback = true;
        } else {
            // Two notes at most 4 apart give true only around the middle: 60 and 64 do, 72 and 76
            // do not.
            fallback = K >= 56 && L <= 64;
        }
        if (needsSplit(chords, chord, F, K, L, settings, fallback)) {
            slots[0] = Slot{seedChord(highestNote, chords), false};
            slots[1] = Slot{seedChord(lowestNote, chords), false};
            // In split mode 0 this is the one call that lets the split point settle equal
            // distances; the other calls pass true and keep the first candidate.
            placeChordInSlots(chord, {0, 1}, slots, 1, settings.splitMode != 0, settings, chords);
        } else {
            placeChordInSlots(chord, {0, 1, 2, 3, 4, 5, 6, 7}, slots, 2, true, settings, chords);
        }
        noteUse();
    }
    return used;
}

// Works on one staff of one group at a time, so a staff that does not line up keeps its voices
// without holding back the others. Chords without a voice are ignored in the test and left
// unmerged.
void mergeStackedChords(ChordCollection& chords) {
    for (const std::vector<Chord*>& group : chordGroups(chords.list())) {
        for (int32_t staff = 0; staff < kMaxStaves; ++staff) {
            bool stacked = true;
            bool several = false;
            const Chord* last = nullptr;
            std::vector<std::vector<Chord*>> stacks;
            for (Chord* chord : group) {
                const uint8_t voice = chordHeadVoice(*chord);
                if (voice == kVoiceCleared || voice == kVoiceUnassigned || voice / kVoicesPerStaff != staff) {
                    continue;
                }
                // In a list ordered by start, this means the chord starts together with the
                // current stack. It must then end at exactly the same time, or the staff stays as
                // it is.
                if (last != nullptr && !(chord->latestStart > last->latestStart)) {
                    if (chord->earliestEnd != last->earliestEnd) {
                        stacked = false;
                    } else {
                        stacks.back().push_back(chord);
                        several = true;
                    }
                } else if (last != nullptr && chord->latestStart < last->earliestEnd) {
                    stacked = false;
                } else {
                    stacks.push_back({chord});
                    last = chord;
                }
            }
            // Without at least one stack of two or more chords there is nothing to merge, and the
            // voices are left alone.
            if (!stacked || !several) {
                continue;
            }
            for (const std::vector<Chord*>& stack : stacks) {
                if (stack.size() == 1) {
                    // Chords that stand alone move to the staff's first voice as well, so the
                    // whole group ends up in one voice.
                    markChord(*stack.front(), staff * kVoicesPerStaff);
                    continue;
                }
                Chord* merged = chords.make();
                for (Chord* chord : stack) {
                    for (uint32_t note : chord->members) {
                        addToOrderedNoteSet(*merged, note);
                    }
                    // Each source chord is removed after its notes have been added to the merged
                    // one, so a note does not end up in two chords of the collection.
                    chords.erase(chord);
                }
                markChord(*merged, staff * kVoicesPerStaff);
                chords.insert(merged);
            }
        }
    }
}
