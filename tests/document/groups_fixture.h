// Set-up of the selection, group, marker and bar tests: the document fixture
// with the note groups made (selection key 0, loop group key 1) and freed
// again, and builders for tracks with a layer 0 and for audio groups.
#pragma once

#include <initializer_list>
#include <vector>

#include "document/audio_groups.h"
#include "document/bars.h"
#include "document/note_groups.h"
#include "document/track_store.h"
#include "document_fixture.h"

class GroupsTest : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        initNoteGroups();
    }
    void TearDown() override {
        resetNoteGroups();
        freeBarCompletionCheck();
        gGroupCleanupSuspended = false;
        gCrossTrackSelection = 0;
        gSelectionRangeFromNotes = 0;
        gTimeSelectionShown = 0;
        gHoveredAudioGroup = 0;
        gAudioGroupClicked = false;
        gHoverNote = -1;
        gSecondaryNote = -1;
        DocumentTest::TearDown();
    }

    // A current track with layer 0 (so that notes without body are active)
    // and notes without body at the given starts, each 0.5 s long.
    int32_t trackWithNotes(std::initializer_list<float> starts) {
        const int32_t t = addTrack();
        addNamedLayer(t, 0, u"Other");
        for (float start : starts) {
            appendNote(t, start, start + 0.5f);
        }
        return t;
    }

    // A group of the track with the given member entries, linked like
    // groupNotes would link its notes.
    AudioGroup* makeAudioGroup(int32_t t, int32_t id, std::initializer_list<uint32_t> members,
                               int32_t parent = 0, uint16_t flags = 0) {
        auto* group = static_cast<AudioGroup*>(std::calloc(1, sizeof(AudioGroup)));
        group->id = id;
        group->parent = parent;
        group->flags = flags;
        group->members = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * (members.size() + 1)));
        for (uint32_t entry : members) {
            group->members[group->memberCount++] = entry;
            if ((entry & kAudioGroupNestedBit) == 0 && entry < gTracks[t].noteLists[0].count) {
                note(t, entry).audioGroupId = id;
                note(t, entry).audioGroup = group;
            }
        }
        AudioGroup** link = &gTracks[t].audioGroups;
        while (*link != nullptr) {
            link = &(*link)->next;
        }
        *link = group;
        return group;
    }

    static uint32_t nested(int32_t id) { return static_cast<uint32_t>(id) | kAudioGroupNestedBit; }

    static std::vector<uint32_t> membersOf(const AudioGroup* group) {
        return std::vector<uint32_t>(group->members, group->members + group->memberCount);
    }

    std::vector<int32_t> groupIds(int32_t t) {
        std::vector<int32_t> ids;
        for (const AudioGroup* g = gTracks[t].audioGroups; g != nullptr; g = g->next) {
            ids.push_back(g->id);
        }
        return ids;
    }

    static std::vector<uint32_t> selected() { return indicesOf(gCurrentSelection); }

    // Start times of list 0 in index order.
    std::vector<float> starts(int32_t t) {
        std::vector<float> out;
        for (uint32_t i = 0; i < gTracks[t].noteLists[0].count; ++i) {
            out.push_back(note(t, i).effectiveStart);
        }
        return out;
    }
};
