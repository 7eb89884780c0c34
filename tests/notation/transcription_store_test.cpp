// What a transcription run leaves in the document: the notation flags in the
// saved file, one undo point for the whole run, the Zel marked modified.
#include "document/document_file.h"
#include "document/zel_list_fixture.h"
#include "document/zel_view_state.h"
#include "test_support.h"
#include "transcription_fixture.h"

namespace {

using TranscriptionStore = TranscriptionTest;

TEST_F(TranscriptionStore, NotationFlagsSurviveASaveAndARead) {
    const int32_t t = trackOfBars(1);
    const float third = kQuarterSeconds / 3;
    for (int32_t k = 0; k < 3; ++k) {
        pitched(t, third * static_cast<float>(k), third * static_cast<float>(k + 1), 72.0f);
    }
    pitched(t, 0.5f, 2.0f, 74.0f);
    ASSERT_TRUE(transcribeCurrentTrack(TranscriptionSettings{}));
    // A bit in the other flag field, to show that the file keeps flags and notationFlags apart.
    note(t, 3).flags |= kNoteFlagNoPhaseAlign;
    const std::string text = storedText(t);
    ASSERT_TRUE(save("flags.zel", t));
    // Read into a new track, so that the saved and the read notes can be compared side by side.
    const int32_t read = readAsNew("flags.zel");
    ASSERT_GE(read, 0);
    ASSERT_EQ(gTracks[read].noteLists[0].count, 4u);
    // The triplet fills the first beat; the fourth note starts on the next beat and carries 0x08
    // alone.
    const uint8_t kFlags[] = {0x18, 0x10, 0x10, 0x08};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(note(read, i).notationFlags, kFlags[i]) << i;
        EXPECT_EQ(note(read, i).flags, note(t, i).flags) << i;
        EXPECT_EQ(note(read, i).notationValue, note(t, i).notationValue) << i;
    }
    EXPECT_EQ(storedText(read), text);
}

TEST_F(TranscriptionStore, AFileWithoutNotationFlagsReadsThemAsZero) {
    const int32_t t = trackOfBars(1);
    pitched(t, 0.0f, 0.5f, 72.0f);
    note(t, 0).flags = kNoteFlagNoPhaseAlign | kNoteFlagHidden;
    note(t, 0).notationFlags = 0;
    ASSERT_TRUE(save("plain.zel", t));
    note(t, 0).notationFlags = 0x18;   // what the reader must not keep
    // Reading over the same track leaves the old 0x18 in place unless the reader itself writes a
    // zero.
    const int32_t read = readInto("plain.zel", t);
    ASSERT_GE(read, 0);
    EXPECT_EQ(note(read, 0).notationFlags, 0);
    EXPECT_EQ(note(read, 0).flags & (kNoteFlagNoPhaseAlign | kNoteFlagHidden), kNoteFlagNoPhaseAlign | kNoteFlagHidden);
}

class TranscriptionUndo : public ZelListTest {
protected:
    void SetUp() override {
        ZelListTest::SetUp();
        // The notation builder outlives a single test, so it is dropped before each one and again
        // in TearDown; otherwise bars of an earlier track could be left in it.
        freeNotationBuilder();
        installNotationDocumentHooks();
        // Reports 2^40 bytes free, so that making the undo point does not depend on the disk of
        // the machine.
        setUndoFreeSpaceSource([](uint64_t* bytes) {
            *bytes = uint64_t{1} << 40;
            return true;
        });
    }
    void TearDown() override {
        freeNotationBuilder();
        ZelListTest::TearDown();
    }

    // Gives the whole saved file as bytes: equal results mean that nothing the file holds has
    // changed, which covers more than comparing single fields.
    std::vector<uint8_t> savedBytes(int32_t t, const std::string& name) {
        EXPECT_TRUE(saveDocumentFile(dir.wideFile(name).c_str(), row, true, false, false, t, true));
        return readFileBytes(dir.file(name));
    }

    TempDir dir;
    int32_t row = -1;
};

TEST_F(TranscriptionUndo, OneUndoRestoresTheTrack) {
    row = newZel();
    const int32_t t = gZelList[row].slot;
    gCurrentZelRow = row;
    gCurrentTrack = t;
    addNamedLayer(t, 0, u"Other");
    gTracks[t].barEnds[0] = 2.0f;
    gTracks[t].barCount = 1;
    // Onsets off the grid, a melody and a bass (two staves), and a note
    // on the last 32nd of the bar, which the off-beat pass moves onto the
    // next bar line: a bar is appended.
    const float kNotes[][3] = {{0.02f, 0.52f, 76}, {0.49f, 1.1f, 77}, {1.0f, 1.5f, 79},
                               {0.0f, 0.98f, 43},  {1.03f, 1.99f, 45}, {1.9375f, 1.99f, 81}};
    for (const auto& n : kNotes) {
        const uint32_t i = appendNote(t, n[0], n[1]);
        note(t, i).pitch = n[2];
    }
    storeZelTempoAndDuration();
    // Cleared here so that the check after the run shows that the run itself marks the Zel.
    setZelModified(row, false, -1);
    const std::vector<uint8_t> before = savedBytes(t, "before.zel");
    ASSERT_TRUE(transcribeCurrentTrack(TranscriptionSettings{}));
    EXPECT_TRUE(isZelModified(row));
    EXPECT_EQ(gTracks[t].noteListCount, 2);
    EXPECT_GT(gTracks[t].barCount, 1);
    EXPECT_NE(savedBytes(t, "after.zel"), before);
    // One call has to take back the whole run: the moved times, the second staff and the appended
    // bar.
    undoLastEdit(false);
    EXPECT_EQ(gTracks[t].barCount, 1);
    EXPECT_EQ(gTracks[t].noteListCount, 1);
    EXPECT_EQ(savedBytes(t, "undone.zel"), before);
}

}  // namespace
