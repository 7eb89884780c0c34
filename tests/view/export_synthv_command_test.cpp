// Ctrl+L (588): the Synthesizer V export the program installs, its answer
// given back; without one, the box naming the command.
#include <gtest/gtest.h>

#include "test_support.h"
#include "view/editor_input.h"

namespace {

int gExports = 0;
bool gAnswer = false;

}  // namespace

TEST(ExportSynthVCommand, CtrlLRunsTheInstalledExport) {
    resetEditorInputHooks();
    HeadlessUiHost& host = freshUiHost();
    gExports = 0;
    gEditorInputHooks.exportSynthVProject = [] {
        ++gExports;
        return gAnswer;
    };
    for (bool answer : {true, false}) {
        gAnswer = answer;
        EXPECT_EQ(runEditCommand(588, true), answer);
    }
    EXPECT_EQ(gExports, 2);
    EXPECT_TRUE(host.boxes().empty());

    resetEditorInputHooks();
    EXPECT_FALSE(runEditCommand(588, true));
    ASSERT_EQ(host.boxes().size(), 1u);
    EXPECT_NE(host.boxes()[0].text.find(u"Export Synthesizer V Project"), std::u16string::npos);
    resetEditorInputHooks();
}
