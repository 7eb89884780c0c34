// Group edits (reverse, pitch, split) and the group plays. The playing copy
// is replaced and freed only under gPlaybackGroupMutex, and only while no
// output that may render it is open.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "document/audio_groups.h"
#include "document/bars.h"
#include "document/document_internal.h"
#include "document/edit_hooks.h"
#include "document/frame_edits.h"
#include "document/group_edits.h"
#include "document/note_cuts.h"
#include "document/note_edit_sessions.h"
#include "document/note_groups.h"
#include "document/note_sort.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "platform/platform.h"

namespace {

// Seconds two times may differ and still count as one.
constexpr float kTolerance = 0.001f;
// The split waits this long for the playback group's mutex.
constexpr int32_t kPlaybackWaitMs = 10;

NoteGroupNode* groupWithTrack(int32_t key, int32_t* track) {
    NoteGroupNode* group = key >= 0 ? findNoteGroup(key) : nullptr;
    if (group == nullptr) {
        return nullptr;
    }
    *track = validTrack(noteGroupTrack(group));
    return *track >= 0 ? group : nullptr;
}

template <typename Edit>
bool onActiveRange(int32_t track, float start, float end, Edit edit) {
    const int32_t key = collectNotesInRange(static_cast<uint16_t>(track), start, end, false,
                                            false, 0, false, false, false);
    if (key < 0) {
        return false;
    }
    const bool done = edit(key);
    (void)deleteNoteGroup(key);
    return done;
}

bool barsSpan(uint16_t track, uint32_t first, uint32_t last, float* start, float* end) {
    return validTrack(track) >= 0 && first <= last &&
           last < static_cast<uint32_t>(kMaxBarsPerTrack) &&
           barRangeSpanTimes(track, static_cast<int32_t>(first), static_cast<int32_t>(last), start,
                             end, 0.0f, false);
}

// Under gPlaybackGroupMutex (waiting without limit).
class PlaybackLock {
public:
    PlaybackLock() {
        if (gPlaybackGroupMutex != nullptr) {
            gPlaybackGroupMutex->lock();
        }
    }
    ~PlaybackLock() {
        if (gPlaybackGroupMutex != nullptr) {
            gPlaybackGroupMutex->unlock();
        }
    }
    PlaybackLock(const PlaybackLock&) = delete;
    PlaybackLock& operator=(const PlaybackLock&) = delete;
};

// Frees the playing copy; the caller holds gPlaybackGroupMutex.
void freePlayingCopy() {
    if (gPlaybackGroup != nullptr) {
        freeNoteGroup(gPlaybackGroup);
        gPlaybackGroup = nullptr;
    }
}

// Normal playback runs: a group play leaves it alone.
bool normalPlaybackRuns() { return !callGroupPlayback() && callIsPlaying(); }

// Makes a copy the playing group and starts it; false when it cannot be made.
// An open output may still read the last copy: it is closed first, with no
// lock held (a playing one only stops, as a start during playback does); with
// no output open only this thread frees the copy. The copy is made and
// published under the track data, then the playback group's mutex: the order
// of every renumbering (an analysis sorts under the data and the render
// mutex, then renumbers the playing copy). Playback starts with neither held,
// since it takes the render mutex itself.
template <typename Fill>
bool startGroupCopy(int32_t track, uint32_t capacity, Fill fill) {
    callMarkScriptTouched();
    callRefreshPlaybackAfterChange();
    if (track < 0) {
        return false;
    }
    if (callReleaseOutputForGroupPlay()) {
        callNoteUserActivity();
        return true;
    }
    NoteGroupNode* copy = nullptr;
    {
        TrackDataLock data;
        PlaybackLock lock;
        freePlayingCopy();
        copy = newNoteGroup(static_cast<int16_t>(track), capacity, false);
        if (copy != nullptr && fill(copy)) {
            gPlaybackGroup = copy;
        } else if (copy != nullptr) {
            freeNoteGroup(copy);
            copy = nullptr;
        }
    }
    if (copy == nullptr) {
        return false;
    }
    callStartPlayback(copy);
    callNoteUserActivity();
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reverse, pitch, split
// ---------------------------------------------------------------------------

bool reverseNoteGroup(int32_t key, bool mirrorTimes) {
    int32_t t = -1;
    NoteGroupNode* group = groupWithTrack(key, &t);
    if (group == nullptr) {
        return false;
    }
    (void)cutGroupNotesToRange(group, true, true, false, true, nullptr, true);
    std::vector<uint32_t> members(group->noteIndices, group->noteIndices + group->noteCount);
    std::sort(members.begin(), members.end());
    NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t index : members) {
        if (index < list.count) {
            callArchiveNoteBeforeEdit(-1, static_cast<int16_t>(t), index);
            reverseNoteFrames(index, -1, -1, nullptr, t, true);
        }
    }
    if (!mirrorTimes) {
        return true;
    }
    const float start = group->startTime;
    const float end = group->endTime;
    int32_t cache = -1;
    for (uint32_t index : members) {
        if (index < list.count) {
            NoteRecord& note = list.notes[index];
            const float s = note.start;
            note.start = start + end - note.end;
            note.end = start + end - s;
            callRetimeNote(note, t, &cache);
        }
    }
    int32_t first = 0;
    int32_t last = -2;
    // The lookup widens the range by its own tolerance: twice ours keeps the
    // lines on the range's edges out whatever the rounding.
    if (barLinesInRange(t, start + 2.0f * kTolerance, end - 2.0f * kTolerance, &first, &last) && first <= last) {
        TrackRecord& record = gTracks[t];
        for (int32_t i = std::max(first, 0); i <= last && i < record.barCount; ++i) {
            record.barEnds[i] = start + end - record.barEnds[i];
        }
        sortBarLines(t, first, last);
    }
    return true;
}

bool reverseTimeRange(int32_t key) {
    int32_t t = -1;
    const NoteGroupNode* group = groupWithTrack(key, &t);
    return group != nullptr &&
           onActiveRange(t, group->startTime, group->endTime,
                         [](int32_t temporary) { return reverseNoteGroup(temporary, true); });
}

bool reverseBars(uint16_t track, uint32_t first, uint32_t last) {
    float start = 0.0f;
    float end = 0.0f;
    return barsSpan(track, first, last, &start, &end) &&
           onActiveRange(track, start, end,
                         [](int32_t temporary) { return reverseNoteGroup(temporary, true); });
}

namespace {

// Shifts every member by the semitones amount returns for it.
template <typename Amount>
bool shiftMembers(int32_t key, Amount amount) {
    int32_t t = -1;
    NoteGroupNode* group = groupWithTrack(key, &t);
    if (group == nullptr) {
        return false;
    }
    (void)cutGroupNotesToRange(group, true, true, false, true, nullptr, true);
    for (uint32_t k = 0; k < group->noteCount; ++k) {
        const uint32_t index = group->noteIndices[k];
        if (index < gTracks[t].noteLists[0].count) {
            callArchiveNoteBeforeEdit(-1, static_cast<int16_t>(t), index);
            callShiftNotePitch(t, index, amount(gTracks[t].noteLists[0].notes[index]));
        }
    }
    return true;
}

}  // namespace

bool adjustNoteGroupPitch(int32_t key, float semitones) {
    if (!std::isfinite(semitones)) {
        return false;
    }
    return shiftMembers(key, [&](const NoteRecord&) { return semitones; });
}

bool setNoteGroupPitch(int32_t key, float pitch) {
    if (!std::isfinite(pitch)) {
        return false;
    }
    const float target = std::clamp(pitch, gViewLowestPitch, gViewHighestPitch);
    return shiftMembers(key, [&](const NoteRecord& note) { return target - note.pitch; });
}

bool splitGroupNotesAt(NoteGroupNode* group, float time) {
    if (!std::isfinite(time)) {
        return false;
    }
    if (time < 0.0f) {
        return true;
    }
    const int32_t t = group != nullptr ? validTrack(noteGroupTrack(group)) : -1;
    if (t < 0) {
        return false;
    }
    if (gPlaybackGroupMutex != nullptr && gPlaybackGroupMutex->tryLockFor(kPlaybackWaitMs)) {
        gPlaybackGroupMutex->unlock();
    }
    int32_t mapCount = 0;
    AudioGroupMapEntry* map = mapAudioGroupsOfNotes(group, &mapCount, t);
    const uint32_t members = group->noteCount;
    for (uint32_t k = 0; k < members && k < group->noteCount; ++k) {
        uint32_t j = group->noteIndices[k];
        NoteList& list = gTracks[t].noteLists[0];
        if (j >= list.count) {
            continue;
        }
        const NoteRecord& note = list.notes[j];
        const float m = note.framePeriod(t) - kTolerance;
        if (note.effectiveStart < time - m) {
            if (!(note.effectiveEnd > time + m) ||
                !splitNote(2, time, static_cast<int32_t>(j), false, t, false, true, 0)) {
                continue;
            }
            j = j + 1;
            group->noteIndices[k] = j;
        }
        NoteRecord& piece = gTracks[t].noteLists[0].notes[j];
        if (piece.audioGroupId != 0 && map != nullptr) {
            AudioGroup* old = piece.audioGroup;
            const int32_t oldId = piece.audioGroupId;
            removeNoteFromAudioGroup(t, j);
            piece.audioGroupId = oldId;   // the map is looked up by it
            addNoteToMappedGroup(t, j, map, mapCount, t, nullptr, 0);
            if (old != nullptr) {
                old->highPitch = -1.0f;
            }
        }
    }
    std::free(map);
    (void)sortTrackNotes(t, 0, false);
    return true;
}

// ---------------------------------------------------------------------------
// Playing
// ---------------------------------------------------------------------------

bool playNoteGroup(int32_t key) {
    if (normalPlaybackRuns()) {
        return true;
    }
    NoteGroupNode* group = key >= 0 ? findNoteGroup(key) : nullptr;
    if (group == nullptr) {
        return false;
    }
    const int32_t t = validTrack(noteGroupTrack(group));
    return startGroupCopy(t, std::max(group->noteCapacity, 1u), [&](NoteGroupNode* copy) {
        std::copy(group->noteIndices, group->noteIndices + group->noteCount, copy->noteIndices);
        copy->noteCount = group->noteCount;
        copy->startTime = group->startTime;
        copy->endTime = group->endTime;
        copy->lowFrequency = group->lowFrequency;
        copy->highFrequency = group->highFrequency;
        copy->trackIndex = group->trackIndex;
        copy->zelId = group->zelId;
        return true;
    });
}

bool playTimeRange(int32_t key) {
    NoteGroupNode* group = key >= 0 ? findNoteGroup(key) : nullptr;
    const int32_t t = group != nullptr ? validTrack(noteGroupTrack(group)) : -1;
    if (normalPlaybackRuns()) {
        return true;
    }
    return t >= 0 && onActiveRange(t, group->startTime, group->endTime, playNoteGroup);
}

bool playBars(uint16_t track, uint32_t first, uint32_t last) {
    float start = 0.0f;
    float end = 0.0f;
    return barsSpan(track, first, last, &start, &end) &&
           onActiveRange(track, start, end, playNoteGroup);
}

bool playNote(uint16_t track, int32_t note) {
    if (normalPlaybackRuns()) {
        return true;
    }
    if (track >= gTrackCount || validTrack(track) < 0 || note < 0 ||
        static_cast<uint32_t>(note) >= gTracks[track].noteLists[0].count) {
        return false;
    }
    return startGroupCopy(track, 1, [&](NoteGroupNode* copy) {
        (void)addNoteToGroup(copy, track, static_cast<uint32_t>(note), false, nullptr);
        return true;
    });
}

bool deferRemovalIfPlaying(int32_t track, bool flag) {
    bool playing = false;
    {
        PlaybackLock lock;
        playing = gPlaybackGroup != nullptr && gPlaybackGroup->trackIndex == track &&
                  (callPlaybackStarted() || callIsPlaybackActive());
    }
    if (!playing) {
        return false;
    }
    callFinishDeferredRemoval(true);
    callDeferRemoval(track, flag);
    return true;
}

void resetPlaybackGroup() {
    PlaybackLock lock;
    freePlayingCopy();
}
