// A sort that cannot have the index table of its holders does not move a
// note: audio groups and scripts never keep indices that name other notes.
#include <cstdlib>

#include "document/audio_groups.h"
#include "document/document_internal.h"
#include "document/note_groups.h"
#include "document/note_sort.h"
#include "groups_fixture.h"

namespace {

class NoteSortTables : public GroupsTest {};

TEST_F(NoteSortTables, WithoutTheTableNothingMovesAndGroupsStayRight) {
    for (const int32_t successes : {1, 2, -1}) {
        SCOPED_TRACE(successes);
        const int32_t t = addTrack();
        gCurrentTrack = t;
        // Out of order: the later note first.
        for (int32_t i = 0; i < 40; ++i) {
            (void)appendNote(t, 10.0f - 0.2f * static_cast<float>(i), 10.1f - 0.2f * static_cast<float>(i));
        }
        NoteGroupNode* node = appendNoteGroup(static_cast<int16_t>(t), 0, false);
        node->noteIndices[node->noteCount++] = 0;   // the note at 10 s
        node->startTime = 10.0f;
        node->endTime = 10.1f;
        AudioGroup* group = groupNotes(node, kAudioGroupFlagBoxed, 0);
        ASSERT_NE(group, nullptr);
        const int32_t id = group->id;
        failDocumentAllocationsAfter(successes);
        (void)sortTrackNotes(t, 0, true);
        failDocumentAllocationsAfter(-1);
        const AudioGroup* after = findAudioGroup(gTracks[t], id);
        ASSERT_NE(after, nullptr);
        ASSERT_EQ(after->memberCount, 1u);
        const NoteRecord& member = note(t, after->members[0]);
        EXPECT_FLOAT_EQ(member.start, 10.0f);
        EXPECT_EQ(note(t, 0).start < note(t, 1).start, successes < 0);
        TearDown();
        SetUp();
    }
}

}  // namespace
