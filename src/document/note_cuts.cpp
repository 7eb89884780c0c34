// Note cuts: splitting the notes that cross a time, and cutting the members
// of a group to its time range and frequency band, or only collecting the
// notes such a cut would change.
// Times: a cut position given in effective time (after time effects) is
// mapped into the note's start/end timeline; there the frames lie every
// frame period from the note's start.
#include <algorithm>
#include <cmath>

#include "document/document_hooks.h"
#include "document/document_internal.h"
#include "document/edit_hooks.h"
#include "document/effect_instances.h"
#include "document/frame_edits.h"
#include "document/note_body.h"
#include "document/note_cuts.h"
#include "document/note_groups.h"
#include "document/note_sort.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_list.h"

namespace {

// Seconds two times may differ and still count as one.
constexpr float kTimeTolerance = 0.001f;
// Editor pixels per second are the zoom times this.
constexpr float kPixelsPerZoomUnit = 32.0f;
// Members beyond which the selection is sorted with the quicksort.
constexpr uint32_t kQuicksortMembers = 1024;

// Splits note index at a time of its start/end timeline, snapped to its
// frame grid by roundMode. The index of the second piece (behind the note, or
// at the end of the list with appendAtEnd), -1 when the note is not split.
// Without a time map from the effect engine the pieces keep the note's
// stretch by its time effects.
int32_t splitKeepingEffectiveTimes(int32_t track, uint32_t index, float time, bool appendAtEnd,
                                   int32_t roundMode) {
    const NoteRecord before = gTracks[track].noteLists[0].notes[index];
    const int32_t piece = splitNoteAtOwnTime(track, index, time, appendAtEnd, true, roundMode);
    if (piece < 0 || gDocumentEditHooks.retimeNote != nullptr) {
        return piece;
    }
    NoteList& list = gTracks[track].noteLists[0];
    NoteRecord& kept = list.notes[index];
    NoteRecord& second = list.notes[piece];
    const float split = kept.end;
    const float ownSpan = before.end - before.start;
    const float effectiveSplit =
        ownSpan != 0.0f ? before.effectiveStart + (split - before.start) *
                                                      (before.effectiveEnd - before.effectiveStart) /
                                                      ownSpan
                        : split;
    kept.effectiveStart = kept.sortedStart = before.effectiveStart;
    kept.effectiveEnd = kept.sortedEnd = effectiveSplit;
    second.effectiveStart = second.sortedStart = effectiveSplit;
    second.effectiveEnd = second.sortedEnd = before.effectiveEnd;
    return piece;
}

bool isLinked(const NoteGroupNode* group) {
    for (const NoteGroupNode* g = gCurrentSelection; g != nullptr; g = g->next) {
        if (g == group) {
            return true;
        }
    }
    return group == gPlaybackGroup;
}

void sortIndicesAscending(NoteGroupNode* group) {
    if (group != nullptr && group->noteIndices != nullptr) {
        std::sort(group->noteIndices, group->noteIndices + group->noteCount);
    }
}

void addPair(NoteIndexSet* set, int32_t track, uint32_t note) {
    addToNoteIndexSet(set, zelIdOfTrack(track), note);
}

// The cut of one group: its members are walked while the list changes.
class GroupCut {
public:
    GroupCut(NoteGroupNode* group, int32_t track, bool deleteOutside, NoteIndexSet* set)
        : mGroup(group),
          mTrack(track),
          mDeleteOutside(deleteOutside),
          mSet(set),
          mLinked(isLinked(group)),
          mSelection(group == gCurrentSelection ? nullptr : selectionGroupOfTrack(track)) {}

    bool changed() const { return mChanged; }
    bool selectionGrew() const { return mSelectionGrew; }
    NoteGroupNode* selection() const { return mSelection; }
    bool collecting() const { return mSet != nullptr; }

    // The note the member at position names.
    uint32_t member(uint32_t position) const { return mGroup->noteIndices[position]; }
    NoteRecord& note(uint32_t index) const { return gTracks[mTrack].noteLists[0].notes[index]; }

    // Splits member position at an own time; the second piece's index or -1.
    int32_t split(uint32_t position, float time, int32_t roundMode) {
        const uint32_t index = member(position);
        const int32_t piece = splitKeepingEffectiveTimes(mTrack, index, time, false, roundMode);
        if (piece >= 0) {
            mChanged = true;
            // The linked groups moved with shiftNoteIndices; this one too.
            if (!mLinked) {
                shiftGroupIndices(mGroup, mTrack, static_cast<int32_t>(index) + 1, 1);
            }
        }
        return piece;
    }

    // Outside a range: deleted with deleteOutside, else dropped from the group.
    // The member at position is gone afterwards either way.
    void discard(uint32_t position) {
        const uint32_t index = member(position);
        if (mDeleteOutside) {
            if (mSet != nullptr) {
                addPair(mSet, mTrack, index);
                return;
            }
            mChanged = true;
            deleteNote(index, mTrack, -1, false, true);
            if (!mLinked) {
                shiftGroupIndices(mGroup, mTrack, static_cast<int32_t>(index) + 1, -1);
            }
            return;
        }
        if (mSet == nullptr) {
            dropMember(position);
        }
    }

    void deletePiece(uint32_t index) {
        mChanged = true;
        deleteNote(index, mTrack, -1, false, true);
        if (!mLinked) {
            shiftGroupIndices(mGroup, mTrack, static_cast<int32_t>(index) + 1, -1);
        }
    }

    void dropMember(uint32_t position) {
        std::copy(mGroup->noteIndices + position + 1, mGroup->noteIndices + mGroup->noteCount,
                  mGroup->noteIndices + position);
        --mGroup->noteCount;
    }

    bool isSelected(uint32_t index) const {
        return mSelection != nullptr && isNoteInGroup(mSelection, index, -1, nullptr, 0);
    }
    void selectPiece(uint32_t piece) {
        if (mSelection != nullptr &&
            addNoteToGroup(mSelection, static_cast<uint16_t>(mTrack), piece, false, nullptr)) {
            mSelectionGrew = true;
        }
    }

private:
    NoteGroupNode* mGroup;
    int32_t mTrack;
    bool mDeleteOutside;
    NoteIndexSet* mSet;
    bool mLinked;
    NoteGroupNode* mSelection;
    bool mChanged = false;
    bool mSelectionGrew = false;
};

// Harmonic spacing and fundamental of a body at its first frame.
void bandGeometry(const NoteBody& body, int32_t track, float* spacing, float* fundamental) {
    *spacing = gTracks[track].spectrumBinWidth;
    *fundamental = body.frequencyAtFrame(body.firstFrame);
    if (body.harmonicCount >= 2) {
        const float first = harmonicFrequency(&body, 0, 0, 0);
        const float second = harmonicFrequency(&body, 1, 0, 0);
        if (first > 0.0f && second > 0.0f) {
            *spacing = second - first;
        }
    }
}

// A harmonic index of the band clamped to the body's harmonics.
uint8_t harmonicIndex(const NoteBody& body, int32_t index) {
    return static_cast<uint8_t>(std::clamp<int32_t>(index, 0, body.harmonicCount));
}

void silenceHarmonics(NoteBody& body, int32_t from, int32_t to) {
    for (int32_t h = std::max(from, 0); h < std::min<int32_t>(to, body.harmonicCount); ++h) {
        body.silenceHarmonic(static_cast<uint8_t>(h));
    }
}

// The band step of the cut for one member: harmonics outside [low, high] are
// silenced, surviving in a copy unless deleteOutside.
void cutToBand(GroupCut& cut, const NoteGroupNode& group, uint32_t index, int32_t track,
               bool deleteOutside, NoteIndexSet* set, bool* changed) {
    NoteRecord& note = cut.note(index);
    if (note.body == nullptr) {
        return;
    }
    float spacing = 0.0f;
    float fundamental = 0.0f;
    bandGeometry(*note.body, track, &spacing, &fundamental);
    if (!(spacing > 0.0f)) {
        return;
    }
    const float bottom = fundamental - spacing / 2.0f;
    const auto below = static_cast<int32_t>((group.lowFrequency + spacing / 2.0f - bottom) / spacing);
    const auto above =
        static_cast<int32_t>((group.highFrequency - spacing / 2.0f - bottom) / spacing + 1.0f);
    const int32_t count = note.body->harmonicCount;
    const bool lowOutside = note.body->hasSoundBelowHarmonic(harmonicIndex(*note.body, below));
    const bool highOutside = note.body->hasSoundFromHarmonic(harmonicIndex(*note.body, above));
    if (!lowOutside && !highOutside) {
        return;
    }
    if (set != nullptr) {
        addPair(set, track, index);
        return;
    }
    *changed = true;
    if (!deleteOutside) {
        if (NoteRecord* copy = duplicateNote(static_cast<int32_t>(index), track, true, true);
            copy != nullptr && copy->body != nullptr) {
            silenceHarmonics(*copy->body, std::max(below, 0), above);
        }
    }
    NoteBody& body = *cut.note(index).body;
    if (lowOutside) {
        silenceHarmonics(body, 0, below);
    }
    if (highOutside) {
        silenceHarmonics(body, above, count);
    }
}

}  // namespace

bool splitNotesAtTime(float time, int32_t track, NoteGroupNode* group, int32_t roundMode,
                      uint32_t* counter, NoteIndexSet* noteSet) {
    if (time < 0.0f) {
        return true;
    }
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return false;
    }
    NoteGroupNode* selection = selectionGroupOfTrack(t);
    if (selection == group) {
        selection = nullptr;
    }
    const bool playback = group != nullptr && group == gPlaybackGroup;
    bool groupGrew = false;
    bool selectionGrew = false;
    int32_t position = 0;
    // Pieces appended here start at the time: they are not looked at again.
    const uint32_t count = gTracks[t].noteLists[0].count;
    for (uint32_t i = 0; i < count; ++i) {
        const NoteRecord& note = gTracks[t].noteLists[0].notes[i];
        const float margin = note.framePeriod(t) - kTimeTolerance;
        if (!(note.effectiveStart < time - margin && note.effectiveEnd > time + margin)) {
            continue;
        }
        if (counter != nullptr || noteSet != nullptr) {
            if (counter != nullptr) {
                ++*counter;
            }
            if (noteSet != nullptr) {
                addPair(noteSet, t, i);
            }
            continue;
        }
        const float ownTime = noteOwnTime(note, time);
        const bool inGroup =
            group != nullptr && isNoteInGroup(group, i, static_cast<int16_t>(t),
                                              playback ? nullptr : &position, 1);
        const bool selected = selection != nullptr && isNoteInGroup(selection, i, -1, nullptr, 0);
        const int32_t piece = splitKeepingEffectiveTimes(t, i, ownTime, true, roundMode);
        if (piece < 0) {
            continue;
        }
        if (inGroup && addNoteToGroup(group, static_cast<uint16_t>(t), static_cast<uint32_t>(piece),
                                      false, nullptr)) {
            groupGrew = true;
        }
        if (selected && addNoteToGroup(selection, static_cast<uint16_t>(t),
                                       static_cast<uint32_t>(piece), false, nullptr)) {
            selectionGrew = true;
        }
    }
    if (groupGrew) {
        sortIndicesAscending(group);
    }
    if (selectionGrew) {
        sortIndicesAscending(selection);
    }
    return true;
}

bool cutGroupNotesToRange(NoteGroupNode* group, bool cutAtStart, bool cutAtEnd, bool deleteOutside,
                          bool snapToFrames, NoteIndexSet* noteSet, bool ignorePixelMargin) {
    if (group == nullptr) {
        group = gCurrentSelection;
    }
    const int32_t t = validTrack(noteGroupTrack(group));
    if (t < 0) {
        return false;
    }
    if (group->noteCount == 0 || group->endTime < 0.0f) {
        return true;
    }
    const bool isSelection = group == gCurrentSelection;
    snapToFrames = snapToFrames || isSelection;
    if (isSelection) {
        lockTrackData();
    }
    float pixelSeconds = 0.0f;
    if (!ignorePixelMargin && t == gCurrentTrack) {
        float scroll = 0.0f;
        float zoom = 4.0f;
        if (gDocumentViewHooks.horizontalView) {
            gDocumentViewHooks.horizontalView(&scroll, &zoom);
        }
        pixelSeconds = zoom > 0.0f ? 1.0f / (zoom * kPixelsPerZoomUnit) : 0.0f;
    }
    const float rangeStart = group->startTime;
    const float rangeEnd = group->endTime;
    const uint32_t memberCount = group->noteCount;
    GroupCut cut(group, t, deleteOutside, noteSet);

    uint32_t position = 0;
    while (position < group->noteCount) {
        uint32_t index = cut.member(position);
        if (index >= gTracks[t].noteLists[0].count) {
            ++position;
            continue;
        }
        const NoteRecord& note = cut.note(index);
        const float period = note.framePeriod(t);
        float margin = period - kTimeTolerance;
        if (pixelSeconds > period) {
            margin = pixelSeconds - kTimeTolerance;
        }
        float m = noteOwnTime(note, rangeStart);
        float n = noteOwnTime(note, rangeEnd);
        if (snapToFrames && period > 0.0f) {
            m = snapToNoteFrames(note, m, period, 0);
            n = snapToNoteFrames(note, n, period, 0);
        }
        const bool selected = cut.isSelected(index);

        // The start edge.
        if (cutAtStart && m >= 0.0f && note.start < m - margin && m + margin < note.end) {
            if (cut.collecting()) {
                addPair(noteSet, t, index);
            } else {
                const int32_t piece = cut.split(position, m, 1);
                if (piece >= 0) {
                    // The member names the part inside the range from now on.
                    group->noteIndices[position] = static_cast<uint32_t>(piece);
                    if (gHoverNote == static_cast<int32_t>(index) && t == gCurrentTrack) {
                        gHoverNote = piece;
                    }
                    if (deleteOutside) {
                        cut.deletePiece(index);
                    } else if (selected) {
                        cut.selectPiece(cut.member(position));
                    }
                    index = cut.member(position);
                    const NoteRecord& inside = cut.note(index);
                    if (!(inside.start < n - (period - kTimeTolerance))) {
                        cut.discard(position);
                        continue;
                    }
                }
            }
        } else if (note.start < m - margin) {
            // Before the range: the end is not looked at. A dropped or deleted
            // member is gone; a collected one stays.
            cut.discard(position);
            position += cut.collecting() ? 1 : 0;
            continue;
        }

        // The end edge.
        const NoteRecord& current = cut.note(index);
        if (cutAtEnd && n >= 0.0f && n + margin < current.end && n - margin > current.start) {
            if (cut.collecting()) {
                addPair(noteSet, t, index);
            } else {
                const int32_t piece = cut.split(position, n, -1);
                if (piece >= 0) {
                    if (deleteOutside) {
                        cut.deletePiece(static_cast<uint32_t>(piece));
                    } else if (selected) {
                        cut.selectPiece(static_cast<uint32_t>(piece));
                    }
                }
            }
        } else if (current.end > n + margin && !(current.start < n - margin)) {
            cut.discard(position);
            if (!cut.collecting()) {
                continue;
            }
        }
        ++position;
    }

    bool changed = cut.changed();
    if (group->highFrequency > 0.0f) {
        for (uint32_t p = 0; p < group->noteCount; ++p) {
            const uint32_t index = cut.member(p);
            if (index < gTracks[t].noteLists[0].count) {
                cutToBand(cut, *group, index, t, deleteOutside, noteSet, &changed);
            }
        }
    }
    if (noteSet == nullptr) {
        if (isSelection) {
            sortTrackNotes(t, 0, memberCount > kQuicksortMembers);
        } else if (cut.selectionGrew()) {
            sortIndicesAscending(cut.selection());
        }
    }
    if (isSelection) {
        unlockTrackData();
    }
    return true;
}
