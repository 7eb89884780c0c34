// A ZelScript from its folder to the document: a tiny run.py edits two notes
// of the current Zel; the Zel then has one new undo point, one undo gives both
// notes back, and the script is idle again.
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
                "import builtins\n"
                "import vantrel as module\n"
                "def zelscript():\n"
                "    module._test_edit_note(builtins.zel_id, 0, 55.0)\n"
                "    module._test_edit_note(builtins.zel_id, 2, 77.0)\n");
    runPython("builtins.zel_id = " + std::to_string(gZelList[row].id));
    loadScriptStore(true, nullptr, nullptr);
    ASSERT_NE(script("Retune"), nullptr);
    EXPECT_EQ(std::u16string(script("Retune")->description), u"Retunes the first and the last note");
    const int32_t pointsBefore = undoHistoryOf(gCurrentTrack)->count;

    runScript(script("Retune"));
    EXPECT_FALSE(gScriptErrorReported);
    EXPECT_TRUE(boxTexts().empty());
    EXPECT_EQ(script("Retune")->state, kScriptIdle);
    EXPECT_EQ(pitchMarks(), (std::vector<float>{55.0f, 1001.0f, 77.0f}));
    EXPECT_EQ(undoHistoryOf(gCurrentTrack)->count, pointsBefore + 1);
    EXPECT_TRUE(isZelModified(row));
    EXPECT_FALSE(gScriptCall.documentLockHeld);
    EXPECT_EQ(gTrackDataMutex->depth(), 0);

    undoLastEdit(false);
    EXPECT_EQ(pitchMarks(), (std::vector<float>{1000.0f, 1001.0f, 1002.0f}));
}
