// What the script manager's tests share: one interpreter per test process
// (started with this area installed, as the program does), a few test-only
// functions added to vantrel for scripts to call, script folders written into
// the test's ZelScripts folder, and a fixture with a clean store, call state
// and list of Zels.
#pragma once

#include <string>
#include <vector>

#include "scripteditor/scripteditor.h"
#include "zel_list_fixture.h"

// Installs the script manager and starts the interpreter once for this
// process; the answer of that start. The stop runs when the process ends.
// Adds to vantrel, for scripts:
//   _test_bind(sequence, handler)       binds on the view None; the id
//   _test_unbind(sequence, id)
//   _test_add_window(window, letters)   registers window (anything with destroy())
//   _test_close_window(window)
//   _test_run_zelscript(name, queue, link)
//   _test_undo_begin(zel_id), _test_undo_end(zel_id)
//   _test_take_control()                the current script holds the view control
//   _test_changed()                     the call changed state
bool startTestInterpreter();

// Runs Python statements / gives repr() of an expression, in a namespace of
// their own with `import builtins, vantrel` done; the interpreter lock is
// taken here. A failure fails the test.
void runPython(const std::string& code);
std::string pythonRepr(const std::string& expression);
// builtins.trail: a list scripts append to; emptied by runPython("trail.clear()").
constexpr const char* kTrailSetUp = "builtins.trail = []\n";

// The ZelScripts folder (no closing '/') and a script written into it.
std::string scriptsFolder();
std::string writeScript(const std::string& name, const std::string& code);
// Deletes every script folder and file of the ZelScripts folder.
void clearScriptsFolder();

// The message boxes shown since the last freshUiHost(), as UTF-8.
std::vector<std::string> boxTexts();

// The store's record of a name (nullptr none).
ScriptRecord* script(const char* name);

class ScriptManagerTest : public ZelListTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A current, loaded Zel with count notes whose bodies carry 1000 + i in
    // frame 0 of their pitch; its row.
    int32_t currentZelWithNotes(int32_t count);
    // Frame 0 of each note's pitch in the current track.
    std::vector<float> pitchMarks();
};
