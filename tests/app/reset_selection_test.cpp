// Reset Selection (Ctrl+Alt+Z): selected notes return to their state in the
// Zel's just-separated copy, matched by harmonic set; the workspace cut comes
// and goes and one undo point is saved.
#include <string>
#include <vector>

#include "analysis/layer_types.h"
#include "app/app_internal.h"
#include "app_test_support.h"
#include "document/document_file.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_list.h"
#include "separation/separation.h"
#include "utils/utils.h"

namespace {

// The track and the body of each note are given this same frame length, so that both agree on the
// length of a frame.
constexpr float kFramePeriod = 0.01f;
constexpr uint16_t kLayer = 5;

// The fixture leaves one empty Zel open whose track has a single layer of type kLayer. A test
// fills it with notes(), freezes that state with keepUneditedCopy() and only then edits the live
// notes, because whatever is changed before the copy is saved becomes part of the copy.
class ResetSelection : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // Reports 2^40 bytes free, so that saving an undo point does not depend on the disk of the
        // machine running the test.
        setUndoFreeSpaceSource([](uint64_t* bytes) {
            *bytes = uint64_t{1} << 40;
            return true;
        });
        row = createZel(nullptr, false, true, false);
        ASSERT_GE(row, 0);
        // The row in the Zel list and the track slot are separate indexes: gCurrentTrack must come
        // from the row's slot field, not from the row itself.
        gCurrentZelRow = row;
        gCurrentTrack = gZelList[row].slot;
        TrackRecord& t = gTracks[gCurrentTrack];
        t.framePeriod = kFramePeriod;
        t.frameCount = 1000;
        wideCopy(gLayerTypes[kLayer].name, kNameLength, u"Keys");
        gLayerTypes[kLayer].colour = 0x102030;
        gLayerTypes[kLayer].size = 6;
        ASSERT_TRUE(addLayerOfType(kLayer, false, gCurrentTrack, -1, true));
        headlessUiHost().clear();
    }
    void TearDown() override {
        gLayerTypes[kLayer].name[0] = 0;
        ShellTest::TearDown();
    }

    // Notes of the given harmonic sets, 0.5 s apart, at hz.
    void notes(const std::vector<int32_t>& sets, float hz) {
        TrackDataLock lock;
        NoteList& list = gTracks[gCurrentTrack].noteLists[0];
        // Room for all the new notes is made before a reference into the list is taken, so the
        // reference cannot be left behind by a list that moved. A failed ASSERT here leaves only
        // this helper, not the calling test.
        ASSERT_TRUE(reserveNotes(static_cast<uint32_t>(gCurrentTrack), 0, list.count + sets.size()));
        for (int32_t set : sets) {
            NoteRecord& note = list.notes[list.count];
            note.reset(1);
            // The start follows from the note's index: note 0 runs from 0.0 to 0.4 s, note 1 from
            // 0.5 to 0.9 s, so neighbours never overlap.
            const float start = 0.5f * static_cast<float>(list.count);
            note.start = note.baseStart = note.effectiveStart = note.sortedStart = start;
            note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = start + 0.4f;
            note.frequency = hz;
            note.level = 1000;
            ASSERT_TRUE(note.createBody(0, nullptr, gCurrentTrack, nullptr, kFramePeriod));
            note.body->setId = set;
            note.body->layerTypeSlots[0].type = kLayer;
            // Counted only once its body exists, so a note whose body could not be made stays
            // outside the list.
            ++list.count;
        }
    }

    // The document as it is now becomes the Zel's unedited copy.
    void keepUneditedCopy() {
        const std::u16string copy = std::u16string(gZelList[row].path) + u".unedited";
        ASSERT_TRUE(saveDocumentFile(copy.c_str(), row, true, false, false, gCurrentTrack, true));
    }

    static NoteRecord& note(uint32_t i) { return gTracks[gCurrentTrack].noteLists[0].notes[i]; }

    int32_t row = -1;
};

}  // namespace

// Each note is saved at 220 Hz and then edited to 440 Hz, so 220 Hz after the reset can only have
// come from the copy.
TEST_F(ResetSelection, SelectedNotesOfAMatchingSetTakeTheirUneditedSound) {
    struct Case {
        int32_t uneditedSet;
        int32_t editedSet;
        float expectedHz;
    };
    const Case cases[] = {
        {7, 7, 220.0f},     // found: the unedited sound comes back
        {7, 8, 440.0f},     // nothing matches: unchanged
        {-1, -1, 440.0f},   // no harmonic set: unchanged
    };
    for (const Case& c : cases) {
        // Each case builds and tears down a Zel of its own. The framework's own SetUp and TearDown
        // still run around the loop, so both must bear being run twice in a row.
        SetUp();
        notes({c.uneditedSet}, 220.0f);
        keepUneditedCopy();
        note(0).body->setId = c.editedSet;
        note(0).frequency = 440.0f;
        // Kept to show that a reset changes the note in place: the frequency may return, but the
        // body's id must stay the same.
        const int32_t bodyId = note(0).body->bodyId;
        // The note selected, as a click leaves it.
        ASSERT_NE(gCurrentSelection, nullptr);
        ASSERT_GE(gCurrentSelection->noteCapacity, 1u);
        gCurrentSelection->noteIndices[0] = 0;
        gCurrentSelection->noteCount = 1;
        const UndoHistory* history = gZelList[row].undoHistory;
        // A Zel without a history yet counts as zero points, and the check after the reset is then
        // skipped because the pointer was read beforehand.
        const int32_t pointsBefore = history != nullptr ? history->count : 0;
        ASSERT_TRUE(hasUneditedCopy());
        EXPECT_TRUE(resetSelectionFromCopy(row, gZelList[row].uneditedCopyPath));
        EXPECT_FLOAT_EQ(note(0).frequency, c.expectedHz);
        EXPECT_EQ(note(0).body->bodyId, bodyId);
        EXPECT_FLOAT_EQ(note(0).start, 0.0f);
        EXPECT_EQ(gZelList[row].cutCount, 0);
        if (history != nullptr) {
            // One point is expected in the unmatched cases too, where no note changes.
            EXPECT_EQ(history->count, pointsBefore + 1);
        }
        TearDown();
    }
}
