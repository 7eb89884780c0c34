// Audio groups in the editor: selecting a note selects its whole top-level
// group, boxed groups are picked and clicked as one element, groups holding
// locked notes cannot be picked, the show/hide grouped-audio command, and the
// marks the groups leave on their notes before each drawing. Owns
// gHoveredAudioGroup, gGroupedAudioShownChoice and gAudioGroupClicked.
// Editor thread (the marking operations: the drawing thread); no locks.
#include <algorithm>
#include <cstring>

#include "document/audio_groups.h"
#include "document/document_internal.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/track_store.h"
#include "platform/platform.h"

// Walks the member lists of a track's groups to build selections, answer hit tests and set drawing
// marks. The walks that descend into nested entries take audioGroupCount as their depth limit, so
// groups that contain each other in a circle cannot recurse forever. Adding climbs from a note to
// its top-level group, then fills a selection node and raises the selected flags on the way down.
// Those group flags decide which boxes show/hide acts on, and its Hidden flag steers the marks.
// The marks feed back too: addGroupedNotes and markHoveredAudioGroup read the kNoteFlagGroupedB
// that markPlainGroupNotes sets.
std::atomic<int32_t> gHoveredAudioGroup{0};
bool gGroupedAudioShownChoice = false;
bool gAudioGroupClicked = false;

namespace {

// Entries added at a time when a note group fills while a group is added.
constexpr uint32_t kGroupedGrowth = 16;
// Pixels per second per unit of zoom.
constexpr float kPixelsPerZoomSecond = 32.0f;
constexpr uint16_t kBoxedAndSelected = kAudioGroupFlagBoxed | kAudioGroupFlagSelected;
constexpr uint16_t kBoxedHiddenSelected = kBoxedAndSelected | kAudioGroupFlagHidden;
// Used in two ways: both bits set means a collapsed box whose notes are hidden, neither bit set
// means a plain group.
constexpr uint16_t kBoxedOrHidden = kAudioGroupFlagBoxed | kAudioGroupFlagHidden;
// Used as a mask to tell boxes apart: flags & mask gives 0x44 for an unpitched box, 0x04 for a box
// limited to its pitch range, and a value without 0x04 for a group that is not boxed.
constexpr uint16_t kUnpitchedBox = kAudioGroupFlagBoxed | kAudioGroupFlagUnpitched;


// The editor's margin of a box along time, in seconds.
float boxTimeMargin(const AudioGroup* group) {
    int32_t pixels = 0;
    int32_t pitchPixels = 0;
    callGroupHitMargins(group, &pixels, &pitchPixels);
    float scroll = 0.0f;
    float zoom = 0.0f;
    callHorizontalView(&scroll, &zoom);
    // Pixels divided by pixels per second: 8 pixels at zoom 2 give 8 / (2 * 32) = 0.125 s. A zoom
    // of zero or less gives no margin instead of a division by zero.
    return zoom > 0.0f ? static_cast<float>(pixels) / (zoom * kPixelsPerZoomSecond) : 0.0f;
}

bool nodeContains(const NoteGroupNode& node, uint32_t note) {
    for (uint32_t i = node.noteCount; i-- > 0;) {
        if (node.noteIndices[i] == note) {
            return true;
        }
    }
    return false;
}

// Appends a note to a node and widens the range; false when the node cannot grow.
bool appendToNode(NoteGroupNode& node, NoteRecord& note, uint32_t index, float* start, float* end) {
    // Growth comes before the write, so a failed growth leaves the node, the note's flag and the
    // range untouched.
    if (node.noteCount >= node.noteCapacity &&
        !growNoteGroup(&node, node.noteCapacity + kGroupedGrowth)) {
        return false;
    }
    node.noteIndices[node.noteCount++] = index;
    // Kept in step with the node's list, because callers that pass useSelectedFlag test this flag
    // instead of searching the node.
    note.flags |= kNoteFlagSelected;
    // A negative *start means that no range is set yet. Starting from -1 and 0, a note at 2.0 to
    // 3.5 s gives 2.0 and 3.5; a second one at 1.5 to 3.0 s moves only the start, giving 1.5 and
    // 3.5.
    if (*start < 0.0f || *start > note.effectiveStart) {
        *start = note.effectiveStart;
    }
    if (note.effectiveEnd > *end) {
        *end = note.effectiveEnd;
    }
    return true;
}

// Adds the notes of a group and its nested groups to the node, skipping notes already present and,
// unless ignoreLayerSelection is set, locked ones. Each group reached is flagged selected before
// its members are looked at, so the flag is set even if no note gets added. depth is how many more
// levels may be entered.
bool addGroupMembers(int32_t t, AudioGroup* group, float* start, float* end, NoteGroupNode& node,
                     bool useSelectedFlag, bool ignoreLayerSelection, int32_t depth) {
    if (group == nullptr) {
        return false;
    }
    TrackRecord& track = gTracks[t];
    NoteList& list = track.noteLists[0];
    group->flags |= kAudioGroupFlagSelected;
    bool added = false;
    for (uint32_t m = 0; m < group->memberCount; ++m) {
        const uint32_t entry = group->members[m];
        if (isNestedGroupEntry(entry)) {
            // A null result, from a used-up depth or an unknown id, is handled by the callee's
            // first check and ends the descent there.
            AudioGroup* nested = depth > 0 ? findAudioGroup(track, nestedGroupId(entry)) : nullptr;
            addGroupMembers(t, nested, start, end, node, false, false, depth - 1);
            added = true;
            continue;
        }
        // Indices past the end of the note list are skipped, as reading them would run outside the
        // array.
        if (entry >= list.count) {
            continue;
        }
        NoteRecord& note = list.notes[entry];
        // The flag test is a single look at the note but counts a note as present wherever it was
        // selected; the search is linear in the node's size but exact for this node, so it also
        // suits a node other than the current selection.
        const bool present = useSelectedFlag ? (note.flags & kNoteFlagSelected) != 0
                                             : nodeContains(node, entry);
        if (present || (!ignoreLayerSelection && isNoteLocked(note, t))) {
            continue;
        }
        if (!appendToNode(node, note, entry, start, end)) {
            // The node could not grow, so the rest of this group's members are left out; notes
            // appended earlier stay in the node.
            break;
        }
        added = true;
    }
    return added;
}

// Clears the selected flag of the group and its nested groups and takes their notes out of
// gCurrentSelection. Without a current selection the walk still goes on, because the group flags
// must be cleared anyway.
void deselectMembers(TrackRecord& track, AudioGroup* group, int32_t depth) {
    if (group == nullptr) {
        return;
    }
    group->flags &= static_cast<uint16_t>(~kAudioGroupFlagSelected);
    NoteGroupNode* selection = gCurrentSelection;
    for (uint32_t m = 0; m < group->memberCount; ++m) {
        const uint32_t entry = group->members[m];
        if (isNestedGroupEntry(entry)) {
            if (depth > 0) {
                deselectMembers(track, findAudioGroup(track, nestedGroupId(entry)), depth - 1);
            }
            continue;
        }
        if (selection == nullptr) {
            continue;
        }
        // Going backwards lets an entry be removed in place: the move shifts only entries that
        // were already checked, so none is skipped, and duplicates of the index go as well.
        for (uint32_t i = selection->noteCount; i-- > 0;) {
            if (selection->noteIndices[i] == entry) {
                std::memmove(selection->noteIndices + i, selection->noteIndices + i + 1,
                             static_cast<size_t>(selection->noteCount - i - 1) * sizeof(uint32_t));
                --selection->noteCount;
            }
        }
    }
}

// Depth-first search that stops at the first locked note, so one locked note at any nesting level
// locks the whole group. A null group counts as not locked.
bool hasLockedNote(int32_t t, const AudioGroup* group, int32_t depth) {
    if (group == nullptr) {
        return false;
    }
    const TrackRecord& track = gTracks[t];
    const NoteList& list = track.noteLists[0];
    for (uint32_t m = 0; m < group->memberCount; ++m) {
        const uint32_t entry = group->members[m];
        if (isNestedGroupEntry(entry)) {
            if (depth > 0 && hasLockedNote(t, findAudioGroup(track, nestedGroupId(entry)), depth - 1)) {
                return true;
            }
        } else if (entry < list.count && isNoteLocked(list.notes[entry], t)) {
            return true;
        }
    }
    return false;
}

// Looks for one member note that selectNote accepts and stops there, since selecting a note brings
// in its whole top-level group. Notes are looked up in the current track, so the group must belong
// to it.
bool selectMembers(AudioGroup* group, int32_t depth) {
    const int32_t t = resolveTrack(-1);
    if (group == nullptr || t < 0) {
        return false;
    }
    TrackRecord& track = gTracks[t];
    const bool unpitchedBox = (group->flags & kAudioGroupFlagUnpitched) != 0;
    for (uint32_t m = 0; m < group->memberCount; ++m) {
        const uint32_t entry = group->members[m];
        if (isNestedGroupEntry(entry)) {
            if (depth > 0 && selectMembers(findAudioGroup(track, nestedGroupId(entry)), depth - 1)) {
                return true;
            }
            continue;
        }
        const NoteList& list = track.noteLists[0];
        // addGroupedNotes takes an unpitched note in a pitched box by itself, so such a note
        // cannot stand for its group and another member is tried. In an unpitched box it can.
        if (entry >= list.count || (isNoteUnpitched(list.notes[entry]) && !unpitchedBox)) {
            continue;
        }
        if (selectNote(entry, nullptr, nullptr, true, true, false, false, false)) {
            return true;
        }
    }
    return false;
}

// Calls visit with each note index found in the group and, down to depth levels, in its nested
// groups. Indices are passed on unchecked, so a visitor that reads the note list must test the
// range itself.
template <typename Visit>
void forMemberNotes(const TrackRecord& track, const AudioGroup& group, int32_t depth, Visit visit) {
    for (uint32_t m = 0; m < group.memberCount; ++m) {
        const uint32_t entry = group.members[m];
        if (!isNestedGroupEntry(entry)) {
            visit(entry);
        } else if (depth > 0) {
            if (const AudioGroup* nested = findAudioGroup(track, nestedGroupId(entry))) {
                forMemberNotes(track, *nested, depth - 1, visit);
            }
        }
    }
}

// Lights a group and all it encloses: the groups get the hover flag and their notes
// kNoteFlagGroupedA.
void markNestedHover(TrackRecord& track, AudioGroup& group, int32_t depth) {
    group.flags |= kAudioGroupFlagHover;
    NoteList& list = track.noteLists[0];
    for (uint32_t m = 0; m < group.memberCount; ++m) {
        const uint32_t entry = group.members[m];
        if (!isNestedGroupEntry(entry)) {
            if (entry < list.count) {
                list.notes[entry].flags |= kNoteFlagGroupedA;
            }
        } else if (depth > 0) {
            if (AudioGroup* nested = findAudioGroup(track, nestedGroupId(entry))) {
                markNestedHover(track, *nested, depth - 1);
            }
        }
    }
}

bool selectionHasNotes() { return gCurrentSelection != nullptr && gCurrentSelection->noteCount > 0; }

bool anyGroupWith(uint16_t flags) {
    const TrackRecord* track = trackRecordOf(-1);
    if (track == nullptr) {
        return false;
    }
    for (const AudioGroup* g = track->audioGroups; g != nullptr; g = g->next) {
        // All the requested bits must be on the same group; a boxed group and a different selected
        // one do not match together.
        if ((g->flags & flags) == flags) {
            return true;
        }
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Adding to a selection
// ---------------------------------------------------------------------------

bool addGroupedNotes(uint32_t note, float* start, float* end, int32_t track, NoteGroupNode* node,
                     bool useSelectedFlag, bool ignoreLayerSelection) {
    // A negative result means there is no such track; it is tested before gTracks is indexed.
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return false;
    }
    if (node == nullptr) {
        node = gCurrentSelection;
    }
    TrackRecord& record = gTracks[t];
    NoteList& list = record.noteLists[0];
    if (node == nullptr || note >= list.count) {
        return false;
    }
    NoteRecord& member = list.notes[note];
    AudioGroup* top = nullptr;
    if (member.audioGroupId != 0) {
        // Tested before climbing, so that an id whose group is gone is cleared on the note and the
        // note is then treated as ungrouped.
        if (findAudioGroup(record, member.audioGroupId) == nullptr) {
            member.audioGroupId = 0;   // a stale id: the note is added alone
            member.audioGroup = nullptr;
        } else {
            top = findAudioGroup(record, topLevelAudioGroupId(record, member.audioGroupId));
            if (top == nullptr) {
                return false;
            }
        }
    }
    if (top != nullptr) {
        // An unpitched note inside a pitched box is picked by itself.
        const bool alone = isNoteUnpitched(member) &&
                           ((member.flags & kNoteFlagGroupedB) == 0 || member.body->eventId == 0) &&
                           (top->flags & kUnpitchedBox) == kAudioGroupFlagBoxed;
        if (!alone) {
            // The group count is a sufficient depth: a chain of 3 distinct groups needs only 2
            // descents, so the limit cuts off nothing but circles.
            return addGroupMembers(t, top, start, end, *node, useSelectedFlag,
                                   ignoreLayerSelection, audioGroupCount(record));
        }
    }
    if (!ignoreLayerSelection && isNoteLocked(member, t)) {
        return false;
    }
    appendToNode(*node, member, note, start, end);
    // A note taken alone also reports false; true comes only from the group path above.
    return false;
}

bool addAudioGroupNotes(int32_t track, AudioGroup* group, float* start, float* end,
                        NoteGroupNode* node, bool useSelectedFlag, bool ignoreLayerSelection) {
    const int32_t t = resolveTrack(track);
    if (node == nullptr) {
        node = gCurrentSelection;
    }
    if (t < 0 || node == nullptr) {
        return false;
    }
    return addGroupMembers(t, group, start, end, *node, useSelectedFlag, ignoreLayerSelection,
                           audioGroupCount(gTracks[t]));
}

// ---------------------------------------------------------------------------
// Deselecting
// ---------------------------------------------------------------------------

void deselectAudioGroup(TrackRecord& track, AudioGroup* group) {
    deselectMembers(track, group, audioGroupCount(track));
}

void deselectAudioGroupOfNote(int32_t track, uint32_t note) {
    TrackRecord* record = trackRecordOf(track);
    if (record == nullptr || note >= record->noteLists[0].count) {
        return;
    }
    // The whole top-level group is deselected, not just the note's own group, to mirror how
    // addGroupedNotes selects. An id with no group behind it ends in the last lookup and changes
    // nothing.
    int32_t id = record->noteLists[0].notes[note].audioGroupId;
    if (id == 0) {
        return;
    }
    const AudioGroup* own = findAudioGroup(*record, id);
    if (own != nullptr && own->parent != 0) {
        id = topLevelAudioGroupId(*record, id);
    }
    if (AudioGroup* group = findAudioGroup(*record, id)) {
        deselectAudioGroup(*record, group);
    }
}

void deselectAudioGroupById(TrackRecord& track, int32_t id) {
    if (AudioGroup* group = findAudioGroup(track, id)) {
        deselectAudioGroup(track, group);
    }
}

void deselectLockedAudioGroups(int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return;
    }
    for (AudioGroup* g = gTracks[t].audioGroups; g != nullptr; g = g->next) {
        // The lock search covers nested groups, so an outer group is dropped as a whole even when
        // the locked note sits deep inside it.
        if ((g->flags & kAudioGroupFlagSelected) != 0 && groupHasLockedNote(t, g)) {
            deselectAudioGroup(gTracks[t], g);
        }
    }
}

// Clears only the flags of the groups; the notes and the selection's list are left to the caller.
void clearAudioGroupSelection(int32_t track) {
    if (TrackRecord* record = trackRecordOf(track)) {
        for (AudioGroup* g = record->audioGroups; g != nullptr; g = g->next) {
            g->flags &= static_cast<uint16_t>(~kAudioGroupFlagSelected);
        }
    }
}

bool groupHasLockedNote(int32_t track, const AudioGroup* group) {
    const int32_t t = resolveTrack(track);
    return t >= 0 && hasLockedNote(t, group, audioGroupCount(gTracks[t]));
}

bool groupIdHasLockedNote(int32_t track, int32_t id) {
    const TrackRecord* record = trackRecordOf(track);
    // An unknown id becomes a null group, which hasLockedNote answers with false.
    return record != nullptr && groupHasLockedNote(track, findAudioGroup(*record, id));
}

// ---------------------------------------------------------------------------
// Picking
// ---------------------------------------------------------------------------

bool selectAudioGroupNotes(AudioGroup* group) {
    const TrackRecord* track = trackRecordOf(-1);
    return track != nullptr && selectMembers(group, audioGroupCount(*track));
}

bool selectAudioGroupById(int32_t id) {
    TrackRecord* track = trackRecordOf(-1);
    return track != nullptr && selectAudioGroupNotes(findAudioGroup(*track, id));
}

void clickAudioGroup(int32_t id) {
    TrackRecord* track = trackRecordOf(-1);
    AudioGroup* group = track != nullptr ? findAudioGroup(*track, id) : nullptr;
    if (group == nullptr || (group->flags & kAudioGroupFlagBoxed) == 0) {
        return;
    }
    // A plain click on an unselected box replaces the selection. With Control or Shift held, or on
    // a box that is already selected, the selection is kept, so a click on one of several selected
    // boxes does not drop the others.
    if ((group->flags & kAudioGroupFlagSelected) == 0 && !uiHost().isKeyDown(kControlKeyCode) &&
        !uiHost().isKeyDown(kShiftKeyCode)) {
        clearSelection(false, true, true);
    }
    selectAudioGroupNotes(group);
    gAudioGroupClicked = true;
}

void selectAudioGroupsInRect(float time1, float time2, float pitch1, float pitch2) {
    TrackRecord* track = trackRecordOf(-1);
    if (track == nullptr) {
        return;
    }
    for (AudioGroup* g = track->audioGroups; g != nullptr; g = g->next) {
        // Expects time1 <= time2 and pitch1 <= pitch2. Touching the start of a box counts,
        // touching its end does not: a box from 2 to 4 s is hit by a rectangle from 1 to 2 s but
        // not by one from 4 to 5 s. Matches add to the selection; nothing is cleared here.
        if ((g->flags & kAudioGroupFlagBoxed) != 0 && g->highPitch > 0.0f &&
            time2 >= g->effectiveStart && time1 < g->effectiveEnd && pitch2 >= g->lowPitch &&
            pitch1 < g->highPitch) {
            selectAudioGroupNotes(g);
        }
    }
}

// Returns the id of the first box in list order under the point, or 0. Boxes holding locked notes
// are passed over, so a later box at the same place can still be found. *nearStart and *nearEnd
// are only ever set to true, so the caller must clear them first.
int32_t audioGroupAt(float time, float pitch, bool* nearStart, bool* nearEnd) {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return 0;
    }
    for (const AudioGroup* g = gTracks[t].audioGroups; g != nullptr; g = g->next) {
        if ((g->flags & kAudioGroupFlagBoxed) == 0 || !(g->highPitch > 0.0f) ||
            !(g->effectiveStart <= time && time < g->effectiveEnd) ||
            !(g->lowPitch <= pitch && pitch < g->highPitch) || groupHasLockedNote(t, g)) {
            continue;
        }
        const float margin = boxTimeMargin(g);
        // With a box from 10 to 12 s and a margin of 0.125 s, times before 10.125 are near the
        // start and times from 11.875 on are near the end. In a box too narrow for both margins
        // the start wins where they overlap.
        if (time < g->effectiveStart + margin) {
            *nearStart = true;
        } else if (time >= g->effectiveEnd - margin) {
            *nearEnd = true;
        }
        return g->id;
    }
    return 0;
}

bool isAudioGroupBoxedAndSelected(int32_t id) {
    const TrackRecord* track = trackRecordOf(-1);
    const AudioGroup* group = track != nullptr ? findAudioGroup(*track, id) : nullptr;
    return group != nullptr && (group->flags & kBoxedAndSelected) == kBoxedAndSelected;
}

// ---------------------------------------------------------------------------
// Show and hide
// ---------------------------------------------------------------------------

bool hasGroupedAudio() { return selectionHasNotes() && anyGroupWith(kBoxedAndSelected); }

bool groupedAudioHidden() { return selectionHasNotes() && anyGroupWith(kBoxedHiddenSelected); }

// Hides or shows all selected boxes together. The undo point is saved before any flag changes, and
// the early return above it keeps a command without effect from leaving one.
void toggleGroupedAudioHidden() {
    TrackRecord* track = trackRecordOf(-1);
    if (track == nullptr || !selectionHasNotes()) {
        return;
    }
    (void)callSaveUndoPoint();
    // One hidden box among the selected ones is enough to make the command show them all: with one
    // hidden and one shown, both end up shown, and only the next call hides both.
    const bool hide = !anyGroupWith(kBoxedHiddenSelected);
    gGroupedAudioShownChoice = hide;
    for (AudioGroup* g = track->audioGroups; g != nullptr; g = g->next) {
        if ((g->flags & kBoxedAndSelected) == kBoxedAndSelected) {
            if (hide) {
                g->flags |= kAudioGroupFlagHidden;
            } else {
                g->flags &= static_cast<uint16_t>(~kAudioGroupFlagHidden);
            }
        }
    }
    callMarkDocumentModified(false, -1);
}

// Tests the group itself first and then each enclosing group for the selected flag. The climb ends
// at parent 0, which matches no group because ids start at 1; the step count, one more than the
// number of groups, ends it when parents form a circle.
bool audioGroupAncestorFlagged(const TrackRecord& track, int32_t id) {
    for (int32_t steps = audioGroupCount(track); steps >= 0; --steps) {
        const AudioGroup* group = findAudioGroup(track, id);
        if (group == nullptr) {
            return false;
        }
        if ((group->flags & kAudioGroupFlagSelected) != 0) {
            return true;
        }
        id = group->parent;
    }
    return false;
}

// Looks one level up only, unlike audioGroupAncestorFlagged, which goes on to the top and includes
// the group itself.
bool audioGroupParentFlagged(const TrackRecord& track, const AudioGroup* group) {
    if (group == nullptr || group->parent == 0) {
        return false;
    }
    const AudioGroup* parent = findAudioGroup(track, group->parent);
    return parent != nullptr && (parent->flags & kAudioGroupFlagSelected) != 0;
}

// ---------------------------------------------------------------------------
// Marks for drawing
// ---------------------------------------------------------------------------

void markCollapsedGroupNotes(int32_t track) {
    TrackRecord* record = trackRecordOf(track);
    if (record == nullptr) {
        return;
    }
    NoteList& list = record->noteLists[0];
    // Nesting deeper than the number of groups only happens in a circle.
    const int32_t limit = audioGroupCount(*record);
    for (const AudioGroup* g = record->audioGroups; g != nullptr; g = g->next) {
        // Both flags are needed: Hidden on a group that is not boxed leaves its notes visible.
        // Notes of nested groups are hidden too, whatever flags those groups carry.
        if ((g->flags & kBoxedOrHidden) == kBoxedOrHidden) {
            forMemberNotes(*record, *g, limit, [&](uint32_t note) {
                if (note < list.count) {
                    list.notes[note].flags |= kNoteFlagHidden;
                }
            });
        }
    }
}

// Marks the direct notes of groups that are neither boxed nor hidden. It has to run before
// markHoveredAudioGroup in a drawing pass, which reads this mark.
void markPlainGroupNotes(int32_t track) {
    TrackRecord* record = trackRecordOf(track);
    if (record == nullptr) {
        return;
    }
    NoteList& list = record->noteLists[0];
    for (const AudioGroup* g = record->audioGroups; g != nullptr; g = g->next) {
        if ((g->flags & kBoxedOrHidden) != 0) {
            continue;
        }
        for (uint32_t m = 0; m < g->memberCount; ++m) {
            // Nested entries are not followed: a nested group is itself in the track's list and is
            // judged there by its own flags.
            if (!isNestedGroupEntry(g->members[m]) && g->members[m] < list.count) {
                list.notes[g->members[m]].flags |= kNoteFlagGroupedB;
            }
        }
    }
}

void markHoveredAudioGroup() {
    TrackRecord* track = trackRecordOf(-1);
    if (track == nullptr) {
        return;
    }
    // A hovered box takes priority and gets only its own hover flag; its notes and nested groups
    // are not marked. With 0 in gHoveredAudioGroup nothing is found, and the note under the
    // pointer decides.
    if (AudioGroup* hovered = findAudioGroup(*track, gHoveredAudioGroup)) {
        hovered->flags |= kAudioGroupFlagHover;
        return;
    }
    const NoteList& list = track->noteLists[0];
    if (gHoverNote < 0 || static_cast<uint32_t>(gHoverNote) >= list.count) {
        return;
    }
    const uint32_t hover = static_cast<uint32_t>(gHoverNote);
    const NoteRecord& note = list.notes[hover];
    const int32_t limit = audioGroupCount(*track);
    AudioGroup* holder = nullptr;
    // The first group that holds the note at any depth will do, whether it is the innermost one or
    // an outer one, because the climb below leads from either to the top.
    for (AudioGroup* g = track->audioGroups; g != nullptr && holder == nullptr; g = g->next) {
        bool contains = false;
        forMemberNotes(*track, *g, limit, [&](uint32_t member) { contains = contains || member == hover; });
        // An unpitched note in any group but a plain one or an unpitched box
        // does not light its group.
        if (contains && ((note.flags & kNoteFlagGroupedB) != 0 || !isNoteUnpitched(note) ||
                         (g->flags & kUnpitchedBox) == kUnpitchedBox)) {
            holder = g;
        }
    }
    // Climbs to the top-level group. If parents form a circle or a parent is missing, holder
    // becomes null and nothing is lit.
    for (int32_t steps = limit; holder != nullptr && holder->parent != 0; --steps) {
        holder = steps > 0 ? findAudioGroup(*track, holder->parent) : nullptr;
    }
    if (holder != nullptr) {
        markNestedHover(*track, *holder, limit);
    }
}
