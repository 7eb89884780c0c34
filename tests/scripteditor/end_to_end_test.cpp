// A ZelScript from its folder to the document: a tiny run.py moves two notes
// of the current Zel up an octave through vantrel.Note; the Zel then has one
// new undo point, one undo gives both notes back, and the script is idle again.
#include <gtest/gtest.h>

#include "document/undo.h"
#include "scripteditor_test_support.h"

namespace {

class EndToEnd : public ScriptManagerTest {
protected:
    void SetUp() override {
        ScriptManagerTest::SetUp();
        ASSERT_TRUE(startTestInterpreter());
    }
};

}  // namespace

TEST_F(EndToEnd, AScriptEditsTwoNotesAsOneUndoableStep) {
    const int32_t row = currentZelWithNotes(3);
    writeScript("Retune",
                "\"\"\"\nDescription: Retunes the first and the last note\n\"\"\"\n"
                "def zelscript():\n"
                "    zel = zelt.current_view.zel\n"
                "    Note(zel, 0).adjust_pitch(12)\n"
                "    Note(zel, 2).adjust_pitch(by=12)\n");
    loadScriptStore(true, nullptr, nullptr);
    ASSERT_NE(script("Retune"), nullptr);
    EXPECT_EQ(std::u16string(script("Retune")->description), u"Retunes the first and the last note");
    const int32_t pointsBefore = undoHistoryOf(gCurrentTrack)->count;

    runScript(script("Retune"));
    EXPECT_FALSE(gScriptErrorReported);
    EXPECT_TRUE(boxTexts().empty());
    EXPECT_EQ(script("Retune")->state, kScriptIdle);
    EXPECT_EQ(pitchMarks(), (std::vector<float>{2000.0f, 1001.0f, 2004.0f}));
    EXPECT_EQ(undoHistoryOf(gCurrentTrack)->count, pointsBefore + 1);
    EXPECT_TRUE(isZelModified(row));
    EXPECT_FALSE(gScriptCall.documentLockHeld);
    EXPECT_EQ(gTrackDataMutex->depth(), 0);

    undoLastEdit(false);
    EXPECT_EQ(pitchMarks(), (std::vector<float>{1000.0f, 1001.0f, 1002.0f}));
}
