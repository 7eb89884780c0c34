// Ordered note sets of the notation builder.
#include <algorithm>
#include <cmath>

#include "document/document_internal.h"
#include "document/ordered_note_sets.h"
#include "document/track_store.h"

namespace {

// The distance of the ends counts a quarter against a set.
constexpr float kSetEndWeight = 0.25f;

// Looks a note up in list 0 and gives nullptr for a track or index that does not resolve; callers
// skip such notes. The pointer leads into the list itself, so a write through it changes the
// stored note.
NoteRecord* noteAt(int32_t track, uint32_t index) {
    const int32_t t = validTrack(track);
    if (t < 0 || index >= gTracks[t].noteLists[0].count) {
        return nullptr;
    }
    return &gTracks[t].noteLists[0].notes[index];
}

// Adding 0.5 and truncating rounds halves up: 60.4 gives 60 and 60.5 gives 61.
uint8_t roundedPitch(const NoteRecord& note) {
    return static_cast<uint8_t>(static_cast<int32_t>(note.pitch + 0.5f));
}

// The head of a chord holds its own index and rest count 0; the builder
// reads the rest count of -1 as a member whose head carries the notation.
void makeLeader(NoteRecord& note, uint32_t index) {
    note.notationValue = static_cast<float>(index);
    note.notationExtraCount = 0;
}

template <typename Visit>
void forMembers(OrderedNoteSet& set, Visit visit) {
    for (uint32_t index : set.members) {
        if (NoteRecord* note = noteAt(set.track, index); note != nullptr) {
            visit(*note);
        }
    }
}

// The fit of a start difference d1 and an end difference d2.
NoteFit fitOf(float d1, float d2, NoteFitTolerances tolerances) {
    // Each of the two differences adds at most one to either count. With tight 0.05 and loose 0.1,
    // d1 = 0.03 and d2 = 0.08 give closeCount 1, nearCount 2 and distance 0.11.
    NoteFit fit;
    if (d1 < tolerances.tight) {
        fit.closeCount = 1;
        fit.nearCount = 1;
    } else if (d1 < tolerances.loose) {
        fit.nearCount = 1;
    }
    fit.distance = d1 + d2;
    if (d2 < tolerances.tight) {
        fit.closeCount = (d1 < tolerances.tight ? 1 : 0) + 1;
        fit.nearCount = (d1 < tolerances.loose ? 1 : 0) + 1;
    } else if (d2 < tolerances.loose) {
        fit.nearCount = (d1 < tolerances.loose ? 1 : 0) + 1;
    }
    return fit;
}

}  // namespace

void initOrderedNoteSet(OrderedNoteSet& set, int32_t track) {
    set = OrderedNoteSet{};
    set.track = track;
}

void addToOrderedNoteSet(OrderedNoteSet& set, uint32_t note) {
    NoteRecord* added = noteAt(set.track, note);
    if (added == nullptr) {
        return;
    }
    if (!set.members.empty()) {
        // The set is ascending, so its first element is the current head.
        const uint32_t smallest = *set.members.begin();
        // With members 5 and 9, adding 7 makes it follow 5, while adding 3 takes the else branch
        // and makes 5 and 9 follow 3.
        if (smallest < note) {
            added->notationValue = static_cast<float>(smallest);
            added->notationExtraCount = -1;
        } else {
            // The new lowest index heads the chord: every member follows it.
            for (uint32_t member : set.members) {
                if (NoteRecord* old = noteAt(set.track, member); old != nullptr) {
                    old->notationValue = static_cast<float>(note);
                    old->notationExtraCount = -1;
                }
            }
            // This has to come after the loop: if the note is already the smallest member, the
            // loop has just marked it as a follower, and this makes it the head again.
            makeLeader(*added, note);
        }
    } else {
        makeLeader(*added, note);
    }
    // Inserted before the summaries are computed so that the new note counts in them. Adding a
    // note twice leaves the set as it was.
    set.members.insert(note);
    bool first = true;
    int32_t pitchSum = 0;
    forMembers(set, [&](NoteRecord& member) {
        // The first member seeds both values; starting from the default 0.0 would win the minimum
        // of the ends. The summaries hold the times as they are now and do not follow later
        // changes of a member's start or end.
        set.latestStart = first ? member.sortedStart : std::max(set.latestStart, member.sortedStart);
        set.earliestEnd = first ? member.sortedEnd : std::min(set.earliestEnd, member.sortedEnd);
        pitchSum += roundedPitch(member);
        first = false;
    });
    // Pitches 60, 64 and 67 sum to 191, and 63.67 + 0.5 truncates to 64.
    set.meanPitch = static_cast<int32_t>(static_cast<float>(pitchSum) /
                                             static_cast<float>(set.members.size()) +
                                         0.5f);
}

void markOrderedNoteSetMembers(OrderedNoteSet& set, uint8_t value, bool clearMarks) {
    forMembers(set, [&](NoteRecord& note) {
        if (clearMarks) {
            note.setMarks[0] = 0;
        }
        note.setMarks[1] = value;
    });
}

void setOrderedNoteSetMarks(OrderedNoteSet& set, uint8_t value) {
    forMembers(set, [&](NoteRecord& note) { note.setMarks[0] = value; });
}

// Clears the marks and roles in the notes only. The set keeps its members and summaries, and
// notationValue is left as it is.
void resetOrderedNoteSetMembers(OrderedNoteSet& set) {
    forMembers(set, [&](NoteRecord& note) {
        note.setMarks[0] = 0;
        note.setMarks[1] = kNoChordValue;
        note.notationItemCount = 0;
        note.notationExtraCount = 0;
    });
}

void setOrderedNoteSetEnds(OrderedNoteSet& set, float time) {
    forMembers(set, [&](NoteRecord& note) { note.sortedEnd = time; });
    // With every member at the same end, the minimum is that time, so no recomputation is needed.
    set.earliestEnd = time;
}

void orderedNoteSetPitchExtremes(const OrderedNoteSet& set, int32_t* highest, int32_t* lowest) {
    *highest = -1;
    *lowest = -1;
    int32_t high = -1;
    // 256 lies above every uint8_t pitch, so the first note found becomes both the highest and the
    // lowest.
    int32_t low = 256;
    for (uint32_t index : set.members) {
        const NoteRecord* note = noteAt(set.track, index);
        if (note == nullptr) {
            continue;
        }
        const int32_t p = roundedPitch(*note);
        // Strict here and inclusive below, which decides the ties: pitches 60, 64, 64, 60 at
        // indexes 2 to 5 give highest 3 and lowest 5.
        if (p > high) {
            high = p;
            *highest = static_cast<int32_t>(index);
        }
        if (p <= low) {
            low = p;
            *lowest = static_cast<int32_t>(index);
        }
    }
}

NoteFit noteFitToSet(int32_t track, NoteFitTolerances tolerances, const OrderedNoteSet& set,
                     uint32_t note) {
    const NoteRecord* record = noteAt(track, note);
    if (record == nullptr) {
        return NoteFit{};
    }
    // The end difference is scaled before it meets the tolerances, so an end 0.4 s away is tested
    // and summed as 0.1 s.
    return fitOf(std::fabs(set.latestStart - record->sortedStart),
                 std::fabs(set.earliestEnd - record->sortedEnd) * kSetEndWeight, tolerances);
}

NoteFit noteFitToNote(int32_t track, NoteFitTolerances tolerances, uint32_t a, uint32_t b) {
    const NoteRecord* first = noteAt(track, a);
    const NoteRecord* second = noteAt(track, b);
    // The empty fit returned here loses to any fit that has a close or near end.
    if (first == nullptr || second == nullptr) {
        return NoteFit{};
    }
    // Between two notes the ends count in full, unlike in the fit to a set.
    return fitOf(std::fabs(first->sortedStart - second->sortedStart),
                 std::fabs(first->sortedEnd - second->sortedEnd), tolerances);
}

bool orderedNoteSetStartsBefore(const OrderedNoteSet& a, const OrderedNoteSet& b) {
    // Equal times fall through to the members, so sets with different members never compare as
    // equal. Identical sets give false both ways, as a sort or an ordered container requires.
    if (a.latestStart != b.latestStart) {
        return a.latestStart < b.latestStart;
    }
    return std::lexicographical_compare(a.members.begin(), a.members.end(), b.members.begin(),
                                        b.members.end());
}

bool orderedNoteSetEndsBefore(const OrderedNoteSet& a, const OrderedNoteSet& b) {
    if (a.earliestEnd != b.earliestEnd) {
        return a.earliestEnd > b.earliestEnd;
    }
    auto i = a.members.rbegin();
    auto j = b.members.rbegin();
    // The highest members decide first: {2, 9} goes before {3, 8} because 9 is above 8.
    for (; i != a.members.rend() && j != b.members.rend(); ++i, ++j) {
        if (*i != *j) {
            return *i > *j;
        }
    }
    // Reached when one set ran out with all compared members equal. The shorter one goes first, so
    // {9} comes before {4, 9}; equal sets give false.
    return i == a.members.rend() && j != b.members.rend();
}

// The counts outrank the distance: two close ends at distance 0.08 beat one close end at distance
// 0.02.
bool noteFitIsBetter(const NoteFit& a, const NoteFit& b) {
    if (a.closeCount != b.closeCount) {
        return a.closeCount > b.closeCount;
    }
    if (a.nearCount != b.nearCount) {
        return a.nearCount > b.nearCount;
    }
    return a.distance < b.distance;
}
