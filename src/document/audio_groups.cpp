// Audio groups: the per-track list of persistent, nestable note groups, the
// id rule, making and dissolving groups, the grouping after an analysis, the
// member indices that follow every index change, the bounds the editor draws,
// and copying groups together with notes. Owns gGroupCleanupSuspended.
// Callers that change notes hold lockTrackData; the display thread reads the
// list without a lock.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "document/audio_groups.h"
#include "document/document_internal.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"

// While this is true, freeEmptyGroups returns at once, so a group may lose its last member and
// still stay on the list with memberCount 0. The flag is one switch for the whole document, not a
// counter: a single resumeGroupCleanup ends any number of earlier suspensions, whatever track they
// named.
bool gGroupCleanupSuspended = false;

namespace {

// Flags of analysed bodies that say how their group is shown.
constexpr uint16_t kBodyFlagGroupBoxed = 0x2000;
constexpr uint16_t kBodyFlagGroupHidden = 0x4000;
// Event ids of bodies that belong to no event.
constexpr int32_t kNoEventIds[] = {0, -1, -2};
// Seconds a note may start after the running end of its event and still join it.
constexpr float kEventJoinGap = 0.1f;
// Layer types of the long-drum rule: "Drums" runs become "Percussion".
constexpr uint16_t kDrumsLayerType = 32;
constexpr uint16_t kPercussionLayerType = 33;
constexpr float kLowDrumFrequency = 500.0f;   // Hz: a harmonic below it is a kick or tom
constexpr float kLongDrumRun = 0.5f;          // seconds
// Span above which a strict group span of a note is refused, seconds.
constexpr float kMaxStrictSpan = 5.0f;
// Start values of the bound search.
constexpr float kNoLowPitch = 1000.0f;
// The start values are deliberately the wrong way round, low at 1000 and high at 1, so that the
// first pitched member replaces both through min and max. A highPitch that still equals this
// constant after the search means that no member supplied a pitch; refreshAudioGroupBoxes tests
// for exactly that.
constexpr float kNoHighPitch = 1.0f;
constexpr float kNoStart = 100000000.0f;
// Half a box row around each pitch, semitones.
constexpr float kPitchBoxMargin = 0.75f;
// Top of an unpitched box, MIDI note number.
constexpr float kUnpitchedBoxTop = 21.0f;
constexpr uint32_t kWhite = 0xFFFFFF;
// Flags a group made while copying notes keeps from its original.
constexpr uint16_t kCopiedGroupFlags = kAudioGroupFlagBoxed | kAudioGroupFlagHidden |
                                       kAudioGroupFlagSelected;


// Group members are indices into the first note list of the track; notes in its other lists cannot
// be named by a group.
NoteList& notesOf(TrackRecord& track) { return track.noteLists[0]; }
const NoteList& notesOf(const TrackRecord& track) { return track.noteLists[0]; }

// Appends one entry; the group is unchanged when memory is short.
bool appendMember(AudioGroup& group, uint32_t entry) {
    // The count and the pointer are stored after the allocation has succeeded, which is what lets
    // callers link a note or a parent afterwards and skip that step on failure.
    auto* grown = static_cast<uint32_t*>(documentRealloc(
        group.members, (static_cast<size_t>(group.memberCount) + 1) * sizeof(uint32_t)));
    if (grown == nullptr) {
        return false;
    }
    grown[group.memberCount++] = entry;
    group.members = grown;
    return true;
}

// The order of the remaining members is kept and the block is not shrunk. The position must be
// below memberCount, because the length of the move is unsigned: removing the last of 4 members
// moves 4 - 3 - 1 = 0 entries, while position 4 would wrap round to a huge length.
void removeMemberAt(AudioGroup& group, uint32_t position) {
    std::memmove(group.members + position, group.members + position + 1,
                 static_cast<size_t>(group.memberCount - position - 1) * sizeof(uint32_t));
    --group.memberCount;
}

// A zeroed group appended at the end of the list; nullptr when short of memory.
AudioGroup* appendGroupRecord(TrackRecord& track, int32_t id) {
    auto* group = static_cast<AudioGroup*>(documentCalloc(1, sizeof(AudioGroup)));
    if (group == nullptr) {
        return nullptr;
    }
    group->id = id;
    // Walking the address of the next pointer instead of the record makes an empty list an
    // ordinary case: the link is then the head of the track itself. Groups therefore stand in the
    // order they were made, not in the order of their ids.
    AudioGroup** link = &track.audioGroups;
    while (*link != nullptr) {
        link = &(*link)->next;
    }
    *link = group;
    return group;
}

// Releases what the record owns and then the record. It neither unlinks the group nor touches the
// notes and nested groups that refer to it, so unlinkGroup has to run first and the caller must
// have settled those references.
void releaseGroupRecord(AudioGroup* group) {
    callFreeEffectInstanceList(&group->effects, nullptr, &group->effectCount,
                               &group->effectCapacity);
    if (group->savedEffects != nullptr) {
        // The record stores no capacity for the saved effects, so a local zero stands in for the
        // argument the call needs.
        uint16_t capacity = 0;
        callFreeEffectInstanceList(&group->savedEffects, nullptr, &group->savedEffectCount,
                                   &capacity);
    }
    std::free(group->members);
    std::free(group);
}

void unlinkGroup(TrackRecord& track, AudioGroup* group, AudioGroup* previous) {
    // The previous argument is a hint that spares a walk. It is used when its next pointer really
    // leads to the group; otherwise, as with the nullptr that ungroup passes through
    // freeAudioGroup, the predecessor is searched from the head. The group must be on the list of
    // this track.
    if (previous == nullptr || previous->next != group) {
        previous = nullptr;
        for (AudioGroup* g = track.audioGroups; g != nullptr && g != group; g = g->next) {
            previous = g;
        }
    }
    if (previous != nullptr) {
        previous->next = group->next;
    } else if (track.audioGroups == group) {
        track.audioGroups = group->next;
    }
}

// Frees the empty groups of the track and, in turn, every nested entry that
// names one of them (which may empty further groups).
void freeEmptyGroups(TrackRecord& track, std::vector<int32_t> dropIds) {
    if (gGroupCleanupSuspended) {
        return;
    }
    // Each round strips the entries that name the ids in dropIds, then frees the groups left with
    // no members and collects their ids for the next round. Suppose group 20 is empty and is the
    // sole member of group 30: round one frees 20, round two takes its entry out of 30 and frees
    // 30, round three finds nothing more and returns. A round that continues has freed at least
    // one group, so the loop ends.
    while (true) {
        for (const int32_t id : dropIds) {
            for (AudioGroup* g = track.audioGroups; g != nullptr; g = g->next) {
                const uint32_t* found =
                    std::find(g->members, g->members + g->memberCount, nestedGroupEntry(id));
                if (found != g->members + g->memberCount) {
                    removeMemberAt(*g, static_cast<uint32_t>(found - g->members));
                }
            }
        }
        dropIds.clear();
        AudioGroup* previous = nullptr;
        for (AudioGroup* g = track.audioGroups; g != nullptr;) {
            // The successor is read before the group may be freed. A freed group does not become
            // previous, so previous stays the last survivor and remains a valid hint for
            // unlinkGroup.
            AudioGroup* next = g->next;
            if (g->memberCount == 0) {
                dropIds.push_back(g->id);
                unlinkGroup(track, g, previous);
                releaseGroupRecord(g);
            } else {
                previous = g;
            }
            g = next;
        }
        if (dropIds.empty()) {
            return;
        }
    }
}

// Re-sorts the note entries ascending among themselves; nested entries keep
// their places (the order passes of neighbour exchanges would leave).
void sortNoteMembers(AudioGroup& group) {
    if (group.memberCount < 2) {
        return;
    }
    // Note entries are taken out, sorted, and written back into the slots that held notes. Members
    // 7, nested 12, 3 become 3, nested 12, 7.
    std::vector<uint32_t> notes;
    for (uint32_t i = 0; i < group.memberCount; ++i) {
        if (!isNestedGroupEntry(group.members[i])) {
            notes.push_back(group.members[i]);
        }
    }
    std::sort(notes.begin(), notes.end());
    size_t next = 0;
    for (uint32_t i = 0; i < group.memberCount; ++i) {
        if (!isNestedGroupEntry(group.members[i])) {
            group.members[i] = notes[next++];
        }
    }
}

// Id and pointer are two forms of the same link and have to change together. The member list of
// the group is not touched here; callers add the entry themselves.
void linkNote(NoteRecord& note, AudioGroup* group) {
    note.audioGroupId = group->id;
    note.audioGroup = group;
}

// Colour sums of a bound computation.
struct ColourSum {
    uint64_t red = 0;
    uint64_t green = 0;
    uint64_t blue = 0;
    uint64_t weight = 0;

    // Colours hold red in the lowest byte, then green, then blue. The weight is the number of
    // members a colour stands for, so a nested group that averaged three notes pulls three times
    // as hard as one loose note. The 64-bit sums leave room for the products with a 32-bit weight.
    void add(uint32_t colour, uint32_t w) {
        red += static_cast<uint64_t>(colour & 0xFF) * w;
        green += static_cast<uint64_t>((colour >> 8) & 0xFF) * w;
        blue += static_cast<uint64_t>((colour >> 16) & 0xFF) * w;
        weight += w;
    }
};

// depth bounds the recursion through nested groups (a damaged file could
// nest groups in a circle); deeper entries count as missing.
void computeBounds(const TrackRecord& track, AudioGroup& group, int32_t depth) {
    // Clearing the dirty flag here marks the group as up to date. A nested group is recomputed by
    // the recursion whatever its own dirty flag says, so a parent is never built from old child
    // bounds and the child comes out refreshed too.
    group.flags &= static_cast<uint16_t>(~(kAudioGroupFlagUnpitched | kAudioGroupFlagDirty));
    group.lowPitch = kNoLowPitch;
    group.highPitch = kNoHighPitch;
    group.colour = 0;
    group.start = group.effectiveStart = kNoStart;
    group.end = group.effectiveEnd = 0.0f;
    const NoteList& list = notesOf(track);
    ColourSum sum;
    for (uint32_t m = 0; m < group.memberCount; ++m) {
        const uint32_t entry = group.members[m];
        if (isNestedGroupEntry(entry)) {
            AudioGroup* nested =
                depth > 0 ? findAudioGroup(track, nestedGroupId(entry)) : nullptr;
            // A nested entry whose group cannot be found adds one white member to the colour and
            // nothing to the times or pitches, the same treatment that a note index past the end
            // of the list gets below.
            if (nested == nullptr || nestedGroupId(entry) == 0) {
                sum.add(kWhite, 1);
                continue;
            }
            computeBounds(track, *nested, depth - 1);
            group.start = std::min(group.start, nested->start);
            group.end = std::max(group.end, nested->end);
            group.effectiveStart = std::min(group.effectiveStart, nested->effectiveStart);
            group.effectiveEnd = std::max(group.effectiveEnd, nested->effectiveEnd);
            group.lowPitch = std::min(group.lowPitch, nested->lowPitch);
            group.highPitch = std::max(group.highPitch, nested->highPitch);
            sum.add(nested->colour, nested->weight);
            continue;
        }
        if (entry >= list.count) {
            sum.add(kWhite, 1);
            continue;
        }
        const NoteRecord& note = list.notes[entry];
        group.start = std::min(group.start, note.start);
        group.end = std::max(group.end, note.end);
        group.effectiveStart = std::min(group.effectiveStart, note.effectiveStart);
        group.effectiveEnd = std::max(group.effectiveEnd, note.effectiveEnd);
        if (note.body == nullptr) {
            group.lowPitch = std::min(group.lowPitch, note.pitch);
            group.highPitch = std::max(group.highPitch, note.pitch);
            sum.add(kWhite, 1);
            continue;
        }
        // A body with a single value or without a pitch track widens the times and the colour but
        // not the pitch range. A group made of such notes alone keeps the start values of both
        // pitches.
        const NoteBody& body = *note.body;
        if (!body.isSingleValue() && body.pitchTrack != nullptr) {
            const int32_t frames = std::max(body.frameCount(), 0);
            for (int32_t i = 0; i < frames; ++i) {
                const float f = body.pitchTrack[i];
                if (!(f > 0.0f)) {
                    continue;   // a frame without pitch has no place in the box
                }
                // Turns a frequency in Hz into a MIDI note number: 440 Hz gives 12 * log2(32) + 9
                // = 69, and 880 Hz gives 81. With the margin, a steady 440 Hz note spans 68.25 to
                // 69.75 in the box.
                const float p = 12.0f * std::log2(32.0f * f / 440.0f) + 9.0f;
                group.lowPitch = std::min(group.lowPitch, p - kPitchBoxMargin);
                group.highPitch = std::max(group.highPitch, p + kPitchBoxMargin);
            }
        }
        sum.add(static_cast<uint32_t>(callLayerColour(noteLayerId(note))), 1);
    }
    // The colour is the weighted mean of each channel, cut down to a whole number: one white and
    // one black member give 255 / 2 = 127 per channel, or 0x7F7F7F. A group without members has
    // weight 0 and keeps colour 0, which also avoids a division by zero.
    if (sum.weight != 0) {
        group.colour = static_cast<uint32_t>((sum.red / sum.weight) |
                                             ((sum.green / sum.weight) << 8) |
                                             ((sum.blue / sum.weight) << 16));
    }
    // The weight is stored for the parent, which passes it to its own sum. It is capped because
    // the field has 32 bits while the sum has 64.
    group.weight = static_cast<uint32_t>(std::min<uint64_t>(sum.weight, UINT32_MAX));
}

// Visits the notes of the group and of the groups nested in it, in member order. Entries are
// handed over without a range check, so a visitor that reads the note has to compare the index
// with the list count. The visitor is copied at each level and must therefore keep its result
// behind a reference or pointer. Nested ids that name no group are skipped, and depth limits the
// recursion as in computeBounds.
template <typename Visit>
void forEachMemberNote(const TrackRecord& track, const AudioGroup& group, int32_t depth,
                       Visit visit) {
    for (uint32_t m = 0; m < group.memberCount; ++m) {
        const uint32_t entry = group.members[m];
        if (isNestedGroupEntry(entry)) {
            const AudioGroup* nested = depth > 0 ? findAudioGroup(track, nestedGroupId(entry)) : nullptr;
            if (nested != nullptr && nestedGroupId(entry) != 0) {
                forEachMemberNote(track, *nested, depth - 1, visit);
            }
        } else {
            visit(entry);
        }
    }
}

// A negative start means that no note has been seen yet. From start -1 and end 0, a note at 2.0 to
// 3.0 gives 2.0 and 3.0; a further note at 1.5 to 2.5 moves the start to 1.5 and leaves the end.
void widenByNote(const NoteRecord& note, float* start, float* end) {
    if (*start < 0.0f || *start > note.effectiveStart) {
        *start = note.effectiveStart;
    }
    if (note.effectiveEnd > *end) {
        *end = note.effectiveEnd;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Look-ups
// ---------------------------------------------------------------------------

AudioGroup* findAudioGroup(const TrackRecord& track, int32_t id) {
    // Id 0 means "no group" in notes and in parent fields, so it is refused before the search. The
    // group returned can be changed even though the track is const; computeBounds relies on this
    // to store the bounds of nested groups.
    if (id == 0) {
        return nullptr;
    }
    for (AudioGroup* g = track.audioGroups; g != nullptr; g = g->next) {
        if (g->id == id) {
            return g;
        }
    }
    return nullptr;
}

// The array counterpart of findAudioGroup, for the copies made by copySelectedAudioGroups. Those
// records have no next pointer and lie side by side, so they are reached by index.
const AudioGroup* findAudioGroupInArray(const AudioGroup* groups, int32_t count, int32_t id) {
    if (id == 0 || groups == nullptr) {
        return nullptr;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (groups[i].id == id) {
            return &groups[i];
        }
    }
    return nullptr;
}

int32_t nextFreeAudioGroupId(int32_t afterId, int32_t track) {
    const TrackRecord* record = trackRecordOf(track);
    if (record == nullptr) {
        return -1;
    }
    // The search starts just above afterId but not below the first permitted id. Passing the last
    // id handed out therefore gives rising ids even when that id does not yet belong to a group on
    // the list.
    int32_t candidate = std::max(afterId < INT32_MAX ? afterId + 1 : afterId, kFirstAudioGroupId);
    bool used = true;
    while (used) {
        used = false;
        for (const AudioGroup* g = record->audioGroups; g != nullptr; g = g->next) {
            if (g->id == candidate) {
                used = true;
                ++candidate;
                // The list is not ordered by id, so after raising the candidate the scan starts
                // again from the head. With groups 12, 10, 11 and a candidate of 10, the scans
                // reject 10, 11 and 12 in turn and 13 is returned.
                break;
            }
        }
    }
    return candidate;
}

int32_t topLevelAudioGroupId(const TrackRecord& track, int32_t id) {
    // At most one step per group: a circle of parents ends the walk.
    for (int32_t steps = audioGroupCount(track); steps >= 0; --steps) {
        const AudioGroup* group = findAudioGroup(track, id);
        // An id that names no group is returned as it stands, and so is a parent id whose group is
        // gone. Callers look the result up again before they use it as a group.
        if (group == nullptr || group->parent == 0) {
            return id;
        }
        id = group->parent;
    }
    return id;
}

bool audioGroupContainsNote(const TrackRecord& track, int32_t id, uint32_t note) {
    const AudioGroup* group = findAudioGroup(track, id);
    if (group == nullptr) {
        return false;
    }
    bool found = false;
    // A tree of n groups that is not circular is at most n levels deep, so the group count is
    // enough depth to reach every nested note.
    forEachMemberNote(track, *group, audioGroupCount(track),
                      [&](uint32_t member) { found = found || member == note; });
    return found;
}

bool notesShareTopGroup(int32_t track, uint32_t a, uint32_t b) {
    const TrackRecord* record = trackRecordOf(track);
    if (record == nullptr) {
        return false;
    }
    const NoteList& list = notesOf(*record);
    if (a >= list.count || b >= list.count) {
        return false;
    }
    const int32_t groupA = list.notes[a].audioGroupId;
    const int32_t groupB = list.notes[b].audioGroupId;
    if (groupA == 0 || groupB == 0) {
        return false;
    }
    // Notes with the same direct group need no walk. Otherwise the search goes down from the top
    // group of a: with a in group 10 and b in group 11, both nested in 20, the walk starts at 20
    // and finds b inside 11.
    return groupA == groupB ||
           audioGroupContainsNote(*record, topLevelAudioGroupId(*record, groupA), b);
}

// ---------------------------------------------------------------------------
// Making and dissolving
// ---------------------------------------------------------------------------

AudioGroup* groupNotes(NoteGroupNode* node, uint16_t flags, int32_t afterId) {
    if (node == nullptr) {
        return nullptr;
    }
    const int32_t t = resolveTrack(noteGroupTrack(node));
    if (t < 0) {
        return nullptr;
    }
    TrackRecord& track = gTracks[t];
    NoteGroupNode* collected = nullptr;
    if (node->noteCount == 0) {
        if (!(node->endTime > node->startTime)) {
            return nullptr;
        }
        // The collected notes live in a temporary note group that is registered under a key. From
        // here on, returns go through finish, which deletes it again.
        const int32_t key = collectNotesInRange(static_cast<uint16_t>(t), node->startTime,
                                                node->endTime, false, false, 0, false, false,
                                                false);
        collected = findNoteGroup(key);
        if (collected == nullptr) {
            return nullptr;
        }
    }
    const NoteGroupNode& source = collected != nullptr ? *collected : *node;
    NoteList& list = notesOf(track);
    const auto groupOf = [&](uint32_t index) -> int32_t {
        // A group id that names no group counts as none.
        if (index >= list.count || list.notes[index].audioGroupId == 0) {
            return 0;
        }
        const int32_t id = list.notes[index].audioGroupId;
        return findAudioGroup(track, id) != nullptr ? id : 0;
    };
    const auto finish = [&](AudioGroup* result) {
        if (collected != nullptr) {
            (void)deleteNoteGroup(static_cast<int32_t>(collected->groupKey));
        }
        return result;
    };
    // Notes that already sit together in one direct group need no new one. The test compares
    // direct groups, not top ones, so notes from two groups nested in the same parent do not count
    // as grouped.
    bool allInOneGroup = source.noteCount > 0;
    const int32_t firstGroup = source.noteCount > 0 ? groupOf(source.noteIndices[0]) : 0;
    for (uint32_t i = 0; i < source.noteCount && allInOneGroup; ++i) {
        allInOneGroup = firstGroup != 0 && groupOf(source.noteIndices[i]) == firstGroup;
    }
    if (allInOneGroup) {
        return finish(nullptr);
    }
    const int32_t groupsBefore = audioGroupCount(track);
    const int32_t id = nextFreeAudioGroupId(afterId, t);
    // Gather the members before the record exists, so that a failure leaves
    // the list as it was.
    std::vector<uint32_t> loose;
    std::vector<int32_t> tops;
    for (uint32_t i = 0; i < source.noteCount; ++i) {
        const uint32_t index = source.noteIndices[i];
        if (index >= list.count) {
            continue;
        }
        const int32_t own = groupOf(index);
        if (own == 0) {
            loose.push_back(index);
            continue;
        }
        // Each top group is listed once, however many of its notes are in the node. With loose
        // note 4 and notes 7 and 8 in top group 12, the new members are 4 and the nested entry for
        // 12.
        const int32_t top = topLevelAudioGroupId(track, own);
        if (static_cast<int32_t>(tops.size()) < groupsBefore &&
            std::find(tops.begin(), tops.end(), top) == tops.end()) {
            tops.push_back(top);
        }
    }
    const size_t memberCount = loose.size() + tops.size();
    auto* members = allocateArray<uint32_t>(memberCount);
    AudioGroup* group = members != nullptr ? appendGroupRecord(track, id) : nullptr;
    if (group == nullptr) {
        std::free(members);
        return finish(nullptr);
    }
    group->members = members;
    for (const uint32_t index : loose) {
        group->members[group->memberCount++] = index;
        linkNote(list.notes[index], group);
    }
    // Nesting is stored on both sides: an entry in the parent's member list and the parent id in
    // the child. The notes inside the former group keep their direct group, so their own ids stay
    // unchanged.
    for (const int32_t top : tops) {
        group->members[group->memberCount++] = nestedGroupEntry(top);
        if (AudioGroup* former = findAudioGroup(track, top)) {
            former->parent = id;
        }
    }
    group->flags = static_cast<uint16_t>(flags | kAudioGroupFlagDirty);
    if (node == gCurrentSelection) {
        group->flags |= kAudioGroupFlagSelected;
    }
    return finish(group);
}

// Walks the notes from firstNote on and makes one group for each run of notes that share an event
// id and follow each other closely. Grouped notes are skipped, and since groupNotes links the
// members of a run at once, later members of that run do not start it again.
void groupNotesFromAnalysis(int32_t track, int32_t firstNote, bool longDrumRuns) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return;
    }
    TrackRecord& record = gTracks[t];
    int32_t largestId = 0;
    for (uint32_t n = static_cast<uint32_t>(std::max(firstNote, 0)); n < notesOf(record).count;
         ++n) {
        NoteList& list = notesOf(record);
        NoteRecord& note = list.notes[n];
        if (note.body == nullptr || note.audioGroupId != 0 ||
            std::find(std::begin(kNoEventIds), std::end(kNoEventIds), note.body->eventId) !=
                std::end(kNoEventIds)) {
            continue;
        }
        const int32_t event = note.body->eventId;
        float runningEnd = note.effectiveEnd;
        uint32_t counted = 1;
        uint32_t stop = n + 1;
        // The run reaches as far as the latest end of its own notes plus the gap. With an end at
        // 1.0 s, a note of the event starting at 1.05 s joins; if it ends at 1.5 s, the run now
        // accepts starts up to 1.6 s. Notes of other events are stepped over and do not extend it.
        // Stopping at the first later start relies on notes being ordered by their effective
        // start.
        while (stop < list.count && list.notes[stop].effectiveStart <= runningEnd + kEventJoinGap) {
            const NoteRecord& next = list.notes[stop];
            if (next.body != nullptr && next.body->eventId == event) {
                ++counted;
                runningEnd = std::max(runningEnd, next.effectiveEnd);
            }
            ++stop;
        }
        // A note alone in its event has nothing to be grouped with. Its event id becomes 0, one of
        // the values for "no event", so that a later pass from an earlier note skips it.
        if (counted == 1) {
            note.body->eventId = 0;
            continue;
        }
        NoteGroupNode* run = newNoteGroup(static_cast<int16_t>(t), counted, false);
        if (run == nullptr) {
            continue;
        }
        // The run belongs to this track whatever track is current.
        run->zelId = run->zelId != 0 ? run->zelId : INT32_MAX;
        float spanStart = note.effectiveStart;
        float spanEnd = note.effectiveEnd;
        for (uint32_t i = n; i < stop && run->noteCount < counted; ++i) {
            const NoteRecord& member = list.notes[i];
            if (member.body != nullptr && member.body->eventId == event) {
                run->noteIndices[run->noteCount++] = i;
                spanStart = std::min(spanStart, member.effectiveStart);
                spanEnd = std::max(spanEnd, member.effectiveEnd);
            }
        }
        // The first note decides whether the rule applies, and the run must last longer than half
        // a second from earliest start to latest end. A run from 2.0 to 2.4 s keeps its layer
        // type.
        if (longDrumRuns && callAnalysisInstrumentKind() == 0 &&
            note.body->layerTypeSlots[0].type == kDrumsLayerType && spanEnd - spanStart > kLongDrumRun) {
            bool lowHit = false;
            for (uint32_t i = 0; i < run->noteCount && !lowHit; ++i) {
                const NoteBody& body = *list.notes[run->noteIndices[i]].body;
                const int32_t frames = std::max(body.frameCount(), 0);
                // A harmonic counts as a low hit when its first frequency is below the limit and
                // at least one frame has a non-zero amplitude. One such harmonic in any member
                // keeps the whole run as it is.
                for (int32_t h = 0; h < body.harmonicCount && h < kMaxHarmonics && !lowHit; ++h) {
                    const HarmonicArrays* harmonic = body.harmonics[h];
                    if (harmonic == nullptr || body.layerCounts[h] == 0 || frames == 0 ||
                        harmonic->frequencies == nullptr || harmonic->amplitudes == nullptr ||
                        !(harmonic->frequencies[0] < kLowDrumFrequency)) {
                        continue;
                    }
                    lowHit = std::any_of(harmonic->amplitudes, harmonic->amplitudes + frames,
                                         [](uint16_t a) { return a != 0; });
                }
            }
            // Without a low hit, every note of the run gets the percussion type, so the group
            // stays uniform in its first layer slot.
            if (!lowHit) {
                for (uint32_t i = 0; i < run->noteCount; ++i) {
                    list.notes[run->noteIndices[i]].body->layerTypeSlots[0].type =
                        kPercussionLayerType;
                }
            }
        }
        // The look of the group comes from the body flags of the first note; the flags of the
        // other members are not consulted.
        uint16_t flags = 0;
        if ((note.body->flagsNow() & kBodyFlagGroupBoxed) != 0) {
            flags |= kAudioGroupFlagBoxed;
        }
        if ((note.body->flagsNow() & kBodyFlagGroupHidden) != 0) {
            flags |= kAudioGroupFlagHidden;
        }
        if (run->noteCount >= 2) {
            if (const AudioGroup* made = groupNotes(run, flags, largestId)) {
                // The largest id goes back into groupNotes as the lower limit of the next search,
                // so ids rise along the track within one call. The run itself is a temporary
                // carrier and is freed whether or not a group was made.
                largestId = std::max(largestId, made->id);
            }
        }
        freeNoteGroup(run);
    }
}

// One pass dissolves the top-level groups of the listed notes. With allLevels it repeats, because
// the nested groups have then become top-level. For a note in group 11 inside group 12, the first
// pass frees 12, the second frees 11, and the third finds no group and ends the loop.
void NoteGroupNode::ungroup(bool allLevels) {
    const int32_t t = resolveTrack(noteGroupTrack(this));
    if (t < 0) {
        return;
    }
    TrackRecord& track = gTracks[t];
    bool freed = true;
    while (freed) {
        freed = false;
        // The ids are gathered before anything is freed, since freeing a group resets the parents
        // of its children and would change the answer of topLevelAudioGroupId halfway through the
        // notes.
        std::vector<int32_t> tops;
        const NoteList& list = notesOf(track);
        for (uint32_t i = 0; i < noteCount; ++i) {
            const uint32_t index = noteIndices[i];
            if (index >= list.count || list.notes[index].audioGroupId == 0) {
                continue;
            }
            const int32_t top = topLevelAudioGroupId(track, list.notes[index].audioGroupId);
            if (std::find(tops.begin(), tops.end(), top) == tops.end()) {
                tops.push_back(top);
            }
        }
        for (const int32_t top : tops) {
            if (AudioGroup* group = findAudioGroup(track, top)) {
                freeAudioGroup(track, group, nullptr);
                freed = true;
            }
        }
        freed = freed && allLevels;
    }
}

// Dissolves one group without removing its notes. Nested groups become top-level ones rather than
// moving up to this group's parent. An entry that a parent holds for this group is left in place;
// dropAudioGroupReferences is the function that takes such entries out.
void freeAudioGroup(TrackRecord& track, AudioGroup* group, AudioGroup* previous) {
    if (group == nullptr) {
        return;
    }
    NoteList& list = notesOf(track);
    for (uint32_t m = 0; m < group->memberCount; ++m) {
        const uint32_t entry = group->members[m];
        if (isNestedGroupEntry(entry)) {
            if (AudioGroup* nested = findAudioGroup(track, nestedGroupId(entry))) {
                nested->parent = 0;
            }
        } else if (entry < list.count && list.notes[entry].audioGroupId == group->id) {
            list.notes[entry].audioGroupId = 0;
            list.notes[entry].audioGroup = nullptr;
        }
    }
    unlinkGroup(track, group, previous);
    releaseGroupRecord(group);
}

void removeAudioGroup(TrackRecord& track, int32_t id) {
    // Keeping the predecessor gives unlinkGroup a correct hint and saves a second walk. The return
    // straight after the call matters, because g no longer exists for the loop to step from.
    AudioGroup* previous = nullptr;
    for (AudioGroup* g = track.audioGroups; g != nullptr; g = g->next) {
        if (g->id == id && id != 0) {
            freeAudioGroup(track, g, previous);
            return;
        }
        previous = g;
    }
}

void clearAllAudioGroups(TrackRecord& track) {
    // Freeing unlinks the head and the next group takes its place, so the loop ends when the list
    // is empty. No pointer to a freed record is carried from one round to the next.
    while (track.audioGroups != nullptr) {
        freeAudioGroup(track, track.audioGroups, nullptr);
    }
}

// The note is linked once its entry is stored, so a failed append leaves its former link intact.
// An entry the note has in another group is not removed, so a note that changes groups has to
// leave the old one first.
void appendNoteToAudioGroup(int32_t track, int32_t id, uint32_t note) {
    TrackRecord* record = trackRecordOf(track);
    if (record == nullptr || note >= notesOf(*record).count) {
        return;
    }
    AudioGroup* group = findAudioGroup(*record, id);
    if (group != nullptr && appendMember(*group, note)) {
        linkNote(notesOf(*record).notes[note], group);
    }
}

void removeNoteFromAudioGroup(int32_t track, uint32_t note) {
    TrackRecord* record = trackRecordOf(track);
    if (record == nullptr || note >= notesOf(*record).count) {
        return;
    }
    NoteRecord& member = notesOf(*record).notes[note];
    if (AudioGroup* group = findAudioGroup(*record, member.audioGroupId)) {
        // Running backwards keeps the positions still to be visited unchanged while entries behind
        // them close up. The loop does not stop at the first hit, so a note listed twice
        // disappears completely.
        for (uint32_t m = group->memberCount; m-- > 0;) {
            if (group->members[m] == note) {
                removeMemberAt(*group, m);
            }
        }
    }
    member.audioGroupId = 0;
    member.audioGroup = nullptr;
    removeEmptyAudioGroups(track);
}

// ---------------------------------------------------------------------------
// Index changes
// ---------------------------------------------------------------------------

void shiftAudioGroupMembers(int32_t track, int32_t index, int32_t delta) {
    TrackRecord* record = trackRecordOf(track);
    if (record == nullptr || delta == 0) {
        return;
    }
    // With a 64-bit index the comparisons with the unsigned entries are made in signed arithmetic,
    // so at + delta may fall below zero without wrapping.
    const int64_t at = index;
    for (AudioGroup* g = record->audioGroups; g != nullptr; g = g->next) {
        uint32_t kept = 0;
        for (uint32_t m = 0; m < g->memberCount; ++m) {
            const uint32_t entry = g->members[m];
            if (!isNestedGroupEntry(entry)) {
                if (entry >= at) {
                    g->members[kept++] = static_cast<uint32_t>(entry + delta);
                    continue;
                }
                if (delta < 0 && entry >= at + delta) {
                    continue;   // a removed note
                }
            }
            // Members are packed in place: kept never runs ahead of m, so no entry is overwritten
            // before it has been read.
            g->members[kept++] = entry;
        }
        g->memberCount = kept;
    }
    freeEmptyGroups(*record, {});
}

void swapAudioGroupMembers(int32_t track, int32_t a, int32_t b) {
    TrackRecord* record = trackRecordOf(track);
    if (record == nullptr || a < 0 || b < 0) {
        return;
    }
    for (AudioGroup* g = record->audioGroups; g != nullptr; g = g->next) {
        for (uint32_t m = 0; m < g->memberCount; ++m) {
            if (g->members[m] == static_cast<uint32_t>(a)) {
                g->members[m] = static_cast<uint32_t>(b);
            } else if (g->members[m] == static_cast<uint32_t>(b)) {
                g->members[m] = static_cast<uint32_t>(a);
            }
        }
        // A swap can break the ascending order of the note entries. Swapping 2 and 5 in a group
        // with members 2 and 3 gives 5 and 3, which the sort turns into 3 and 5.
        sortNoteMembers(*g);
    }
}

// The table gives the new index for each old one. With the table 1, -1, 0, members 0, 1, 2 become
// 1, 0 and then, sorted, 0, 1. Entries at or beyond count are kept unchanged. Groups emptied here
// stay on the list until a later cleanup call, unlike in shiftAudioGroupMembers.
void remapAudioGroupMembers(int32_t track, const int32_t* table, int32_t count) {
    TrackRecord* record = trackRecordOf(track);
    if (record == nullptr || table == nullptr) {
        return;
    }
    // A sound palette keeps its groups in the order its notes were laid out.
    const bool keepOrder = callIsSoundPaletteTrack(resolveTrack(track));
    for (AudioGroup* g = record->audioGroups; g != nullptr; g = g->next) {
        // A member mapped to -1 was removed with its note.
        uint32_t kept = 0;
        for (uint32_t m = 0; m < g->memberCount; ++m) {
            uint32_t entry = g->members[m];
            if (!isNestedGroupEntry(entry) && entry < static_cast<uint32_t>(std::max(count, 0))) {
                if (table[entry] < 0) {
                    continue;
                }
                entry = static_cast<uint32_t>(table[entry]);
            }
            g->members[kept++] = entry;
        }
        g->memberCount = kept;
        if (!keepOrder) {
            sortNoteMembers(*g);
        }
    }
}

void suspendGroupCleanup(int32_t) { gGroupCleanupSuspended = true; }

// Ends the suspension for the document but sweeps the given track alone. Groups that became empty
// on other tracks in the meantime wait for the next cleanup of their own track.
void resumeGroupCleanup(int32_t track) {
    gGroupCleanupSuspended = false;
    removeEmptyAudioGroups(track);
}

// Takes out the nested entries that name the id; the group with that id is not freed or looked up
// here. Outside a suspension, parents emptied by this are freed as well, level by level, in
// freeEmptyGroups.
void dropAudioGroupReferences(int32_t track, int32_t id) {
    TrackRecord* record = trackRecordOf(track);
    if (record == nullptr) {
        return;
    }
    if (gGroupCleanupSuspended) {
        // Only the entries go; emptied groups stay until cleanup resumes.
        for (AudioGroup* g = record->audioGroups; g != nullptr; g = g->next) {
            const uint32_t* found =
                std::find(g->members, g->members + g->memberCount, nestedGroupEntry(id));
            if (found != g->members + g->memberCount) {
                removeMemberAt(*g, static_cast<uint32_t>(found - g->members));
            }
        }
        return;
    }
    freeEmptyGroups(*record, {id});
}

void removeEmptyAudioGroups(int32_t track) {
    if (TrackRecord* record = trackRecordOf(track)) {
        freeEmptyGroups(*record, {});
    }
}

// ---------------------------------------------------------------------------
// Bounds
// ---------------------------------------------------------------------------

void markAudioGroupsDirty(int32_t track) {
    if (TrackRecord* record = trackRecordOf(track)) {
        for (AudioGroup* g = record->audioGroups; g != nullptr; g = g->next) {
            g->flags |= kAudioGroupFlagDirty;
        }
    }
}

void refreshAudioGroups(int32_t track, bool recompute) {
    TrackRecord* record = trackRecordOf(track);
    if (record == nullptr) {
        return;
    }
    // Selected groups are marked dirty on every call, so their boxes follow an edit of their notes
    // without the editing code having to mark them. Other groups wait for markAudioGroupsDirty.
    for (AudioGroup* g = record->audioGroups; g != nullptr; g = g->next) {
        if ((g->flags & kAudioGroupFlagSelected) != 0) {
            g->flags |= kAudioGroupFlagDirty;
        }
    }
    if (recompute) {
        refreshAudioGroupBoxes(track);
    }
}

void refreshAudioGroupBoxes(int32_t track) {
    TrackRecord* record = trackRecordOf(track);
    if (record == nullptr) {
        return;
    }
    for (AudioGroup* g = record->audioGroups; g != nullptr; g = g->next) {
        const bool boxed = (g->flags & kAudioGroupFlagBoxed) != 0;
        // Bounds are computed for groups that are boxed or selected. The rest keep their dirty
        // flag and old bounds until they are shown or become part of a recomputed parent.
        if (boxed || (g->flags & kAudioGroupFlagSelected) != 0) {
            recomputeAudioGroupBounds(*record, g, false);
            // An end above zero says that the group covers some time, and an untouched highPitch
            // that no pitch was found. The exact comparison of floats works because the constant
            // was assigned and not calculated. Such a group gets a fixed box from the lowest
            // analysis frequency up to note 21; a nested group gets one only if it is itself
            // boxed. If the group is not dirty next time, highPitch is already 21 and the box
            // stays.
            if (g->end > 0.0f && g->highPitch == kNoHighPitch && (g->parent == 0 || boxed)) {
                g->lowPitch = pitchOfFrequency(gAnalysisLowFrequency);
                g->highPitch = kUnpitchedBoxTop;
                g->flags |= kAudioGroupFlagUnpitched;
            }
        }
        // Hover lasts until the next refresh: the flag is cleared on all groups, shown or not.
        g->flags &= static_cast<uint16_t>(~kAudioGroupFlagHover);
    }
}

void recomputeAudioGroupBounds(const TrackRecord& track, AudioGroup* group, bool force) {
    if (group == nullptr || (!force && (group->flags & kAudioGroupFlagDirty) == 0)) {
        return;
    }
    computeBounds(track, *group, audioGroupCount(track));
}

// Widens the range the caller passes in and never resets it, so several groups can be joined into
// one range. Start with a negative start for "none yet". A null group, or one without valid notes,
// leaves both values as they were.
void audioGroupTimeRange(const TrackRecord& track, const AudioGroup* group, float* start,
                         float* end) {
    if (group == nullptr) {
        return;
    }
    const NoteList& list = notesOf(track);
    forEachMemberNote(track, *group, audioGroupCount(track), [&](uint32_t note) {
        if (note < list.count) {
            widenByNote(list.notes[note], start, end);
        }
    });
}

AudioGroup* audioGroupSpanOfNote(bool strict, uint32_t note, float* start, float* end,
                                 int32_t track) {
    TrackRecord* record = trackRecordOf(track);
    if (record == nullptr || note >= notesOf(*record).count) {
        return nullptr;
    }
    const NoteList& list = notesOf(*record);
    AudioGroup* group = findAudioGroup(*record, list.notes[note].audioGroupId);
    if (group == nullptr) {
        return nullptr;
    }
    // The loose form accepts any group and includes nested notes. The strict form below accepts a
    // group only if its direct members are all unpitched notes of one layer type, with no nested
    // entries and no indices out of range.
    if (!strict) {
        audioGroupTimeRange(*record, group, start, end);
        return group;
    }
    int32_t layer = -1;
    for (uint32_t m = 0; m < group->memberCount; ++m) {
        const uint32_t entry = group->members[m];
        if (isNestedGroupEntry(entry) || entry >= list.count) {
            return nullptr;
        }
        const NoteRecord& member = list.notes[entry];
        if (!isNoteUnpitched(member)) {
            return nullptr;
        }
        // The first member sets the layer type that the others have to match; -1 means that none
        // has been seen.
        const int32_t id = member.body->layerTypeSlots[0].type;
        if (layer >= 0 && id != layer) {
            return nullptr;
        }
        layer = id;
        widenByNote(member, start, end);
    }
    // The limit applies to the whole range, including what the caller passed in: 2.0 to 7.0 s is
    // accepted, 2.0 to 7.5 s is refused. After a strict refusal start and end may already have
    // been widened, so they count only when a group is returned.
    return *end - *start > kMaxStrictSpan ? nullptr : group;
}

// ---------------------------------------------------------------------------
// Copying with notes
// ---------------------------------------------------------------------------

bool copySelectedAudioGroups(AudioGroup** groups, int32_t* count) {
    // The previous array is released first, so the pointer passed in must be null or come from an
    // earlier call. Selecting nothing is a success with a null array and count 0; false is
    // returned for a failed allocation alone.
    std::free(*groups);
    *groups = nullptr;
    *count = 0;
    const TrackRecord* record = trackRecordOf(-1);
    if (record == nullptr) {
        return true;
    }
    int32_t selected = 0;
    for (const AudioGroup* g = record->audioGroups; g != nullptr; g = g->next) {
        selected += (g->flags & kAudioGroupFlagSelected) != 0 ? 1 : 0;
    }
    if (selected == 0) {
        return true;
    }
    auto* copies = static_cast<AudioGroup*>(documentCalloc(static_cast<size_t>(selected),
                                                           sizeof(AudioGroup)));
    if (copies == nullptr) {
        return false;
    }
    int32_t i = 0;
    for (const AudioGroup* g = record->audioGroups; g != nullptr; g = g->next) {
        if ((g->flags & kAudioGroupFlagSelected) != 0) {
            // Only the id, parent and flags of a copy are used: it owns nothing.
            AudioGroup& copy = copies[i++];
            // The assignment also copies the pointers to members and effects, which still belong
            // to the original. Clearing them leaves a plain block that one std::free releases,
            // without freeing the original's data.
            copy = *g;
            copy.members = nullptr;
            copy.memberCount = 0;
            copy.effects = nullptr;
            copy.effectCount = 0;
            copy.effectCapacity = 0;
            copy.savedEffects = nullptr;
            copy.savedEffectCount = 0;
            copy.next = nullptr;
        }
    }
    *groups = copies;
    *count = selected;
    return true;
}

namespace {

// Builds a map of old group ids to new ones; lookup finds an old group.
template <typename Lookup>
class GroupMapBuilder {
public:
    GroupMapBuilder(int32_t destination, Lookup lookup, int32_t maxSteps)
        : mDestination(destination), mLookup(lookup), mMaxSteps(maxSteps) {}

    // Called once per copied note. expectedCount ends up as the number of members each new group
    // should get, notes and nested groups together. Take notes 1 and 2 in group 10 and note 3 in
    // group 11, both groups nested in 20: 10 expects 2, 11 expects 1, and 20 expects 2 for its two
    // children.
    bool addNoteGroup(int32_t oldId) {
        if (AudioGroupMapEntry* entry = find(oldId)) {
            ++entry->expectedCount;
            return true;
        }
        if (!add(oldId)) {
            return false;
        }
        // Each group counts once as a nested member of its parent.
        int32_t child = oldId;
        for (int32_t steps = mMaxSteps; steps >= 0; --steps) {
            const AudioGroup* group = mLookup(child);
            // The climb also ends when the parent is not among the source groups, for instance
            // because it was not selected when the groups were copied. The child then becomes a
            // top-level group at the destination.
            if (group == nullptr || group->parent == 0 || mLookup(group->parent) == nullptr) {
                return true;
            }
            // A parent already in the map had its own ancestors counted when it was added, so it
            // gains one child and the climb stops.
            if (AudioGroupMapEntry* parent = find(group->parent)) {
                ++parent->expectedCount;
                return true;
            }
            if (!add(group->parent)) {
                return false;
            }
            child = group->parent;
        }
        return true;
    }

    // Hands the entries over as a separate array that the caller owns. Null with count 0 means
    // either that no note was in a group or that memory was short.
    AudioGroupMapEntry* take(int32_t* count) {
        *count = static_cast<int32_t>(mEntries.size());
        if (mEntries.empty()) {
            return nullptr;
        }
        auto* map = allocateArray<AudioGroupMapEntry>(mEntries.size());
        if (map == nullptr) {
            *count = 0;
            return nullptr;
        }
        std::copy(mEntries.begin(), mEntries.end(), map);
        return map;
    }

private:
    AudioGroupMapEntry* find(int32_t oldId) {
        for (AudioGroupMapEntry& entry : mEntries) {
            if (entry.oldId == oldId) {
                return &entry;
            }
        }
        return nullptr;
    }

    bool add(int32_t oldId) {
        // The new groups do not exist yet, so the destination list cannot show their ids as taken.
        // Searching above the largest id given so far keeps the entries apart. The ids hold as
        // long as no other group is added to the destination before the notes are placed, since
        // mappedGroup accepts any group it finds under a new id.
        const int32_t newId = nextFreeAudioGroupId(mLargestNewId, mDestination);
        if (newId < 0) {
            return false;
        }
        mLargestNewId = newId;
        const AudioGroup* old = mLookup(oldId);
        // The count starts at 1 for the note or child group that caused the entry to be added.
        // Only the low byte of the flags is carried along.
        mEntries.push_back(AudioGroupMapEntry{
            oldId, newId, 1, static_cast<uint8_t>(old != nullptr ? old->flags & 0xFF : 0)});
        return true;
    }

    int32_t mDestination;
    Lookup mLookup;
    int32_t mMaxSteps;
    int32_t mLargestNewId = 0;
    std::vector<AudioGroupMapEntry> mEntries;
};

const AudioGroupMapEntry* findMapEntry(const AudioGroupMapEntry* map, int32_t count,
                                       int32_t oldId) {
    for (int32_t i = 0; map != nullptr && i < count; ++i) {
        if (map[i].oldId == oldId) {
            return &map[i];
        }
    }
    return nullptr;
}

// The destination group of a map entry, made (with its parents) when missing.
template <typename Lookup>
AudioGroup* mappedGroup(TrackRecord& destination, const AudioGroupMapEntry& entry,
                        const AudioGroupMapEntry* map, int32_t mapCount, Lookup lookup,
                        int32_t depth) {
    // The first note placed in a group creates it, and later notes find it by its new id. The
    // nested entry in the parent is therefore added once per group, at creation.
    if (AudioGroup* existing = findAudioGroup(destination, entry.newId)) {
        return existing;
    }
    AudioGroup* group = appendGroupRecord(destination, entry.newId);
    if (group == nullptr) {
        return nullptr;
    }
    group->flags = static_cast<uint16_t>((entry.flags & kCopiedGroupFlags) | kAudioGroupFlagDirty);
    const AudioGroup* old = lookup(entry.oldId);
    // The old parent id leads to the parent's own map entry, and the recursion makes that group,
    // and its parents in turn, when missing. If the parent cannot be made or extended, the group
    // simply remains top-level.
    const AudioGroupMapEntry* parentEntry =
        old != nullptr && old->parent != 0 ? findMapEntry(map, mapCount, old->parent) : nullptr;
    if (parentEntry != nullptr && depth > 0) {
        if (AudioGroup* parent =
                mappedGroup(destination, *parentEntry, map, mapCount, lookup, depth - 1)) {
            // The parent id is set after the entry has been stored, so both sides of the nesting
            // agree even when memory is short.
            if (appendMember(*parent, nestedGroupEntry(group->id))) {
                group->parent = parent->id;
            }
        }
    }
    return group;
}

template <typename Lookup>
void placeMappedNote(int32_t destinationTrack, uint32_t note, const AudioGroupMapEntry* map,
                     int32_t mapCount, Lookup lookup) {
    TrackRecord* destination = trackRecordOf(destinationTrack);
    if (destination == nullptr || note >= notesOf(*destination).count) {
        return;
    }
    NoteRecord& record = notesOf(*destination).notes[note];
    // The note arrives with the group id of its source, which the map translates. Because the id
    // is then overwritten with the new one, each note may be placed only once; a second call would
    // look up the new id as an old one.
    const AudioGroupMapEntry* entry =
        record.audioGroupId != 0 ? findMapEntry(map, mapCount, record.audioGroupId) : nullptr;
    if (entry == nullptr) {
        return;
    }
    record.audioGroupId = entry->newId;
    record.audioGroup = nullptr;
    AudioGroup* group = mappedGroup(*destination, *entry, map, mapCount, lookup, mapCount);
    // The limit covers nested entries as well as notes, so a group stops growing at the size that
    // was counted when the map was built. The pointer is set once the entry is stored.
    if (group != nullptr && group->memberCount < entry->expectedCount &&
        appendMember(*group, note)) {
        record.audioGroup = group;
    }
}

}  // namespace

AudioGroupMapEntry* mapAudioGroupsOfNotes(const NoteGroupNode* node, int32_t* count,
                                          int32_t destinationTrack) {
    *count = 0;
    if (node == nullptr) {
        return nullptr;
    }
    const int32_t source = resolveTrack(noteGroupTrack(node));
    // A negative destination means the source track itself. That works because the new ids are
    // searched among the ids already in use there.
    const int32_t destination = destinationTrack < 0 ? source : resolveTrack(destinationTrack);
    if (source < 0 || destination < 0) {
        return nullptr;
    }
    const TrackRecord& record = gTracks[source];
    const auto lookup = [&](int32_t id) -> const AudioGroup* { return findAudioGroup(record, id); };
    GroupMapBuilder builder(destination, lookup, audioGroupCount(record));
    const NoteList& list = notesOf(record);
    for (uint32_t i = 0; i < node->noteCount; ++i) {
        const uint32_t index = node->noteIndices[i];
        if (index < list.count && list.notes[index].audioGroupId != 0 &&
            !builder.addNoteGroup(list.notes[index].audioGroupId)) {
            // When no id can be given, the entries made so far are still returned, so the notes
            // they cover can be grouped.
            break;
        }
    }
    return builder.take(count);
}

AudioGroupMapEntry* mapAudioGroupsOfCopiedNotes(const NoteRecord* notes, int32_t noteCount,
                                                const AudioGroup* groups, int32_t groupCount,
                                                int32_t* count, int32_t destinationTrack) {
    *count = 0;
    const int32_t destination = resolveTrack(destinationTrack);
    if (notes == nullptr || destination < 0) {
        return nullptr;
    }
    // Copied notes are separated from their track, so parents and flags come from the array of
    // copied groups. A group that is not in the array still gets an entry, with no flags and no
    // parent.
    const auto lookup = [&](int32_t id) { return findAudioGroupInArray(groups, groupCount, id); };
    GroupMapBuilder builder(destination, lookup, std::max(groupCount, 0));
    for (int32_t i = 0; i < noteCount; ++i) {
        if (notes[i].audioGroupId != 0 && !builder.addNoteGroup(notes[i].audioGroupId)) {
            break;
        }
    }
    return builder.take(count);
}

void addNoteToMappedGroup(int32_t destinationTrack, uint32_t note, const AudioGroupMapEntry* map,
                          int32_t mapCount, int32_t sourceTrack, const AudioGroup* groups,
                          int32_t groupCount) {
    // The source of the look-ups should match the one the map was built from: the array for
    // mapAudioGroupsOfCopiedNotes, the track for mapAudioGroupsOfNotes. Here it serves to find the
    // old parents. If the source track is not available, the groups are still made, but without
    // nesting.
    if (groups != nullptr) {
        const auto lookup = [&](int32_t id) { return findAudioGroupInArray(groups, groupCount, id); };
        placeMappedNote(destinationTrack, note, map, mapCount, lookup);
        return;
    }
    const TrackRecord* source = trackRecordOf(sourceTrack);
    const auto lookup = [&](int32_t id) -> const AudioGroup* {
        return source != nullptr ? findAudioGroup(*source, id) : nullptr;
    };
    placeMappedNote(destinationTrack, note, map, mapCount, lookup);
}
