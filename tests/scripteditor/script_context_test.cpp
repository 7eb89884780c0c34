// The script call context: what the outermost close brings up to date (bars
// played during the call start then), the input deferred during a call, the
// edit gate with its undo points and document lock, nested calls and the
// mutex hand-back.
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "document/edit_hooks.h"
#include "document/group_edits.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/undo.h"
#include "document/zel_list.h"
#include "scripteditor_test_support.h"
#include "scripting/scripting_internal.h"

namespace {

// One call of the dispatchKeyToScripts hook as the tests compare it; the hook's fourth argument is
// not kept. The defaulted comparison lets a whole vector of calls be checked at once, order
// included.
struct KeyDispatch {
    bool isPress;
    int32_t virtualKey;
    int32_t modifiers;
    bool operator==(const KeyDispatch&) const = default;
};
// The hooks set in SetUp are lambdas without captures, so they record into these file-scope
// variables. They outlive a test, which is why SetUp empties them each time.
std::vector<KeyDispatch> gKeyDispatches;
std::vector<int32_t> gEditCommands;
std::vector<uint32_t> gMainMessages;
std::vector<uint32_t> gPopupMessages;
int32_t gMotionRounds = 0;
int32_t gTimerRounds = 0;
int32_t gDragTicks = 0;
// The one handle the isPopupWindow hook accepts. Messages for window 1 must therefore be replayed
// to the main window.
constexpr WindowHandle kPopupWindow = 99;

// The mutex knows its owning thread, so the attempt has to come from another one to show whether
// it is really free. A lock that was obtained is released on that same thread, and get() waits for
// it, so the probe leaves the mutex as it found it.
bool otherThreadCanTake(ProgramMutex& mutex) {
    return std::async(std::launch::async, [&mutex] {
               const bool taken = mutex.tryLockFor(0);
               if (taken) {
                   mutex.unlock();
               }
               return taken;
           }).get();
}

// Gives each test two script records and replaces the program's hooks with recorders. A test opens
// a call with enterScriptContext, changes state as a script would, closes it with
// leaveScriptContext and then reads what the close sent to the hooks.
class ScriptContext : public ScriptManagerTest {
protected:
    void SetUp() override {
        ScriptManagerTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running without an interpreter.
        ASSERT_TRUE(startTestInterpreter());
        gKeyDispatches.clear();
        gEditCommands.clear();
        gMainMessages.clear();
        gPopupMessages.clear();
        gMotionRounds = gTimerRounds = gDragTicks = 0;
        // The result tells whether a binding consumed the key: a consumed press must not go on to
        // the edit commands.
        gScriptDispatchHooks.dispatchKeyToScripts = [](bool isPress, int32_t key, int32_t modifiers, int32_t) {
            gKeyDispatches.push_back({isPress, key, modifiers});
            return key == 17 && isPress;   // a binding takes the Ctrl press
        };
        gScriptDispatchHooks.dispatchMotionToScripts = [] { ++gMotionRounds; };
        gScriptDispatchHooks.dispatchTimersToScripts = [] { ++gTimerRounds; };
        gScriptShellHooks.dragTimerTick = [] { ++gDragTicks; };
        gScriptShellHooks.runEditCommand = [](int32_t code, int32_t) { gEditCommands.push_back(code); };
        gScriptShellHooks.mainWindowMessage = [](const DeferredWindowMessage& m) { gMainMessages.push_back(m.message); };
        gScriptShellHooks.popupWindowMessage = [](const DeferredWindowMessage& m) { gPopupMessages.push_back(m.message); };
        gScriptShellHooks.isPopupWindow = [](WindowHandle window) { return window == kPopupWindow; };
        for (const char* name : {"Caller", "Inner", "Later"}) {
            writeScript(name, "def zelscript():\n    pass\n");
        }
        writeScript("Shortcut", "\"\"\"\nShortcut: Ctrl+Shift+K\n\"\"\"\ndef zelscript():\n    pass\n");
        // The script files must exist before the load, and the records are looked up after it.
        loadScriptStore(true, nullptr, nullptr);
        caller = script("Caller");
        inner = script("Inner");
    }

    // A Python error pending on this thread, as its text, cleared.
    static std::string takeError() {
        // Declared first and so destroyed last: the references below are dropped while the
        // interpreter is still locked.
        InterpreterLock lock;
        PyObject* type = nullptr;
        PyObject* value = nullptr;
        PyObject* traceback = nullptr;
        // PyErr_Fetch clears the pending error and hands its three references to the caller, who
        // must release them; each may be null. With no error pending, value stays null and the
        // result is an empty string.
        PyErr_Fetch(&type, &value, &traceback);
        PyRef held[] = {PyRef(type), PyRef(value), PyRef(traceback)};
        PyRef text(value != nullptr ? PyObject_Str(value) : nullptr);
        return text ? PyUnicode_AsUTF8(text.get()) : std::string();
    }

    // Counts the history of the current track, so two readings compare only while the same track
    // stays current.
    int32_t undoPoints() { return undoHistoryOf(gCurrentTrack)->count; }

    // Copies the indices out, so the result does not change with a later selection. A selection
    // must exist, as the pointer is not checked.
    std::vector<uint32_t> selectedNotes() {
        const NoteGroupNode* selection = gCurrentSelection;
        return std::vector<uint32_t>(selection->noteIndices, selection->noteIndices + selection->noteCount);
    }

    ScriptRecord* caller = nullptr;
    ScriptRecord* inner = nullptr;
};

}  // namespace

// Before the call note 0 is selected and the loop is 1 to 2; the call selects note 2 and sets 5 to
// 6. A close without changes leaves the call's values, while one with changes brings back the
// earlier ones and runs Later, which ends idle.
TEST_F(ScriptContext, OnlyACallThatChangedStateRestoresTheViewAndStartsAQueuedScript) {
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed);
        const int32_t row = currentZelWithNotes(3);
        // Emptied first, so that the selection to be restored is note 0 alone.
        clearSelection(false, false, false);
        ASSERT_TRUE(selectNote(0, nullptr, nullptr, false, false, false, false, true));
        gZelList[row].loopStart = 1.0f;
        gZelList[row].loopEnd = 2.0f;

        // The view to restore is the one at this moment, so selection and loop are set up before
        // it. The returned lock state must go back to the matching close.
        const int32_t lockState = enterScriptContext(caller, nullptr, true);
        clearSelection(false, false, false);
        ASSERT_TRUE(selectNote(2, nullptr, nullptr, false, false, false, false, true));
        gZelList[row].loopStart = 5.0f;
        gZelList[row].loopEnd = 6.0f;
        script("Later")->state = kScriptQueued;
        // Set by hand, without an edit, so that the two rounds differ in this flag alone.
        gScriptCall.callChangedState = changed;
        leaveScriptContext(caller, lockState, true, false, false, true);

        EXPECT_EQ(selectedNotes(), std::vector<uint32_t>{changed ? 0u : 2u});
        EXPECT_EQ(gZelList[row].loopStart, changed ? 1.0f : 5.0f);
        EXPECT_EQ(gZelList[row].loopEnd, changed ? 2.0f : 6.0f);
        EXPECT_EQ(script("Later")->state, changed ? kScriptIdle : kScriptQueued);
        // The round without changes leaves Later queued; resetting it keeps that out of the next
        // round.
        script("Later")->state = kScriptIdle;
    }
}

// The close of a call ends the note archives of every Zel but the one the
// open note-edit session belongs to: a session on a cut keeps its Zel's own
// archive, another Zel's is ended; without a session every archive ends.
namespace {
// What the sessionZelId hook answers; -1 means that no session is open. The hook reads it at each
// call, so changing the variable is enough to end the session.
int32_t gSessionZelId = -1;
}  // namespace

TEST_F(ScriptContext, TheCloseEndsTheNoteArchivesOfEveryZelButTheSessions) {
    // Saving an undo point is what opens the archive. It works on the current Zel, so the save has
    // to follow directly on the creation.
    const auto zelWithOpenArchive = [this] {
        const int32_t row = currentZelWithNotes(2);
        EXPECT_TRUE(saveUndoPoint(nullptr, false, -1, true, false));
        EXPECT_NE(gZelList[row].archiveFiles.archive, nullptr);
        return row;
    };
    const int32_t other = zelWithOpenArchive();
    const int32_t own = zelWithOpenArchive();
    const std::vector<int32_t> cuts = addCuts(own, {u"Chorus"});
    ASSERT_GE(cuts[0], 0);
    // The session carries the id of the cut, not of the Zel around it. The close must find the
    // owner through the cut, or it would end the archive of own as well.
    gSessionZelId = gZelList[own].cuts[cuts[0]].id;
    gScriptSessionHooks.sessionZelId = [] { return gSessionZelId; };

    int32_t lockState = enterScriptContext(caller, nullptr, true);
    leaveScriptContext(caller, lockState, true, false, false, true);
    EXPECT_NE(gZelList[own].archiveFiles.archive, nullptr);
    EXPECT_NE(gZelList[own].archiveFiles.ids, nullptr);
    EXPECT_EQ(gZelList[other].archiveFiles.archive, nullptr);
    EXPECT_EQ(gZelList[other].archiveFiles.ids, nullptr);

    // The same close without a session now ends the archive that the first one kept.
    gSessionZelId = -1;
    lockState = enterScriptContext(caller, nullptr, true);
    leaveScriptContext(caller, lockState, true, false, false, true);
    EXPECT_EQ(gZelList[own].archiveFiles.archive, nullptr);
    EXPECT_EQ(gZelList[own].archiveFiles.ids, nullptr);
}

TEST_F(ScriptContext, KeysTypedInAScriptWindowReachTheProgramAfterTheCallAndTheNinthIsLost) {
    // The fake event has just a widget, keysym_num and state. Ctrl+Q and eight Escapes make nine
    // keys for a queue of eight, so the last Escape is dropped and seven remain.
    writeScript("Typist",
                "import vantrel as module\n"
                "class Widget:\n"
                "    def winfo_class(self): return 'Frame'\n"
                "class Key:\n"
                "    def __init__(self, keysym, state): self.widget, self.keysym_num, self.state = Widget(), keysym, state\n"
                "def zelscript():\n"
                "    module._key_handler(Key(ord('q'), 0x4))\n"   // Ctrl+Q: no script's shortcut
                "    for _ in range(8):\n"
                "        module._key_handler(Key(0xFF1B, 0))\n");   // Escape, the ninth key
    loadScriptStore(true, nullptr, nullptr);
    runScript(script("Typist"));
    EXPECT_FALSE(gScriptErrorReported);
    // Escape is offered to the key bindings first; unbound keys reach the
    // editor's commands, the ninth key never arrived.
    EXPECT_EQ(gKeyDispatches, std::vector<KeyDispatch>(7, KeyDispatch{true, 27, 0}));
    // A command code is the key plus 512 for Ctrl, so Ctrl+Q is 512 + 81 = 593, while Escape stays
    // 27.
    std::vector<int32_t> expected{512 + 'Q'};
    expected.insert(expected.end(), 7, 27);
    EXPECT_EQ(gEditCommands, expected);
    EXPECT_EQ(gDeferredKeyPresses.count, 0);
}

// Of the five presses, 27 and 17 are offered to the bindings. The binding takes 17, 1536 + 'K'
// starts the Shortcut script, and 27, 512 + 'Q' and 32 become commands in their queued order. The
// release comes after the presses.
TEST_F(ScriptContext, DeferredKeysGoToBindingsShortcutsAndCommandsInOrder) {
    gScriptShellHooks.currentModifiers = [] { return 4; };
    const int32_t lockState = enterScriptContext(caller, nullptr, true);
    // The second member is the number of keys in use and must agree with the list, since the close
    // replays by it.
    gDeferredKeyPresses = DeferredKeyQueue{{27, 17, 512 + 'Q', 1536 + 'K', 32}, 5};
    gDeferredKeyReleases = DeferredKeyQueue{{17}, 1};
    leaveScriptContext(caller, lockState, true, false, false, true);
    // The hook reports modifiers 4; both entries for key 17 carry 6, which is that 4 with 2 added.
    EXPECT_EQ(gKeyDispatches, (std::vector<KeyDispatch>{{true, 27, 4}, {true, 17, 6}, {false, 17, 6}}));
    // Ctrl+Shift+K is a script's shortcut: the script ran instead of a command.
    EXPECT_EQ(gEditCommands, (std::vector<int32_t>{27, 512 + 'Q', 32}));
    EXPECT_EQ(script("Shortcut")->state, kScriptIdle);
    // The idle state alone would also hold if the script had never started; the last script id
    // shows that it ran.
    EXPECT_EQ(gScriptCall.lastScriptId, static_cast<int32_t>(script("Shortcut")->id));
}

TEST_F(ScriptContext, MessagesDuringTheTkUpdateReplayAsOneMoveAndOneTimerRound) {
    EXPECT_FALSE(deferWindowMessage(1, kWindowMessageMouseMove, 0, 0));   // not in the update
    // A call without a record is the Tk update's own: its script id is -2 while open, and -1 again
    // once no call is left.
    const int32_t lockState = enterScriptContext(nullptr, nullptr, true);
    EXPECT_EQ(gScriptCall.currentScriptId, -2);
    // Messages are deferred only while this flag is set. It is cleared again before the close,
    // which replays them.
    gScriptCall.tkUpdateRunning = true;
    const DeferredWindowMessage kMessages[] = {
        {1, kWindowMessageMouseMove, 0, 10}, {1, 0x0201, 0, 0},           {1, kWindowMessageTimer, 0, 0},
        {1, kWindowMessageTimer, 0, 0},      {1, kWindowMessageTimer, 7, 0}, {1, kWindowMessageTimer, 0, 0},
        {1, kWindowMessageMouseMove, 0, 20}, {kPopupWindow, 0x0204, 0, 0},
    };
    for (const DeferredWindowMessage& m : kMessages) {
        EXPECT_TRUE(deferWindowMessage(m.window, m.message, m.wParam, m.lParam));
    }
    // The eight messages shrink to five: the move, 0x0201, timer 0, timer 7 and the popup's
    // 0x0204. The second move overwrites the first in slot 0, so its lParam becomes 20 and its
    // place in the order stays.
    EXPECT_EQ(gScriptCall.messageCount, 5);   // one move, one tick per timer id
    EXPECT_EQ(gScriptCall.messages[0].lParam, 20);
    gScriptCall.tkUpdateRunning = false;
    // The tests pass true as the fifth argument just where they close the Tk update's call.
    leaveScriptContext(nullptr, lockState, true, false, true, true);
    EXPECT_EQ(gScriptCall.currentScriptId, -1);
    // Moves and timers do not reach the window hooks as messages: the move becomes one motion
    // round, and the two timer entries together one timer round and one drag tick.
    EXPECT_EQ(gMainMessages, std::vector<uint32_t>{0x0201});
    EXPECT_EQ(gPopupMessages, std::vector<uint32_t>{0x0204});
    EXPECT_EQ(gMotionRounds, 1);
    EXPECT_EQ(gTimerRounds, 1);
    EXPECT_EQ(gDragTicks, 1);
    EXPECT_EQ(gScriptCall.messageCount, 0);
}

TEST_F(ScriptContext, AStopInTheTkUpdatesCloseKeepsTheQueuedMessages) {
    // A script kept running by the view control and a key binding.
    caller->state = kScriptRunning;
    int32_t lockState = enterScriptContext(caller, nullptr, true);
    int32_t bindingId = 0;
    ASSERT_EQ(bindScriptEvent(Py_None, "<KeyPress-a>", Py_None, true, &bindingId), kBindDone);
    gScriptViewController = static_cast<int32_t>(caller->id);
    leaveScriptContext(caller, lockState, true, false, false, true);
    ASSERT_EQ(caller->state, kScriptRunning);

    // During the update it lost the control; its stop at the update's close
    // opens a call of its own to release the binding.
    lockState = enterScriptContext(nullptr, nullptr, true);
    // With the view control gone, the key binding alone does not keep the script running, so the
    // coming close has to stop it.
    gScriptViewController = -1;
    gScriptCall.tkUpdateRunning = true;
    EXPECT_TRUE(deferWindowMessage(1, 0x0201, 0, 0));
    EXPECT_TRUE(deferWindowMessage(1, kWindowMessageMouseMove, 0, 0));
    gScriptCall.tkUpdateRunning = false;
    // The update's call has no record of its own, so the script to be looked at is named here.
    gScriptCall.lastScriptId = static_cast<int32_t>(caller->id);
    leaveScriptContext(nullptr, lockState, true, false, true, true);
    EXPECT_EQ(caller->state, kScriptIdle);
    EXPECT_EQ(caller->bindings, nullptr);
    // The stop opened and closed a nested call before the replay was over. The click and the move
    // must still arrive, and once each.
    EXPECT_EQ(gMainMessages, std::vector<uint32_t>{0x0201});
    EXPECT_EQ(gMotionRounds, 1);
}

TEST_F(ScriptContext, AFullQueueRefusesFurtherMessages) {
    const int32_t lockState = enterScriptContext(nullptr, nullptr, true);
    gScriptCall.tkUpdateRunning = true;
    // Messages of this kind are not merged, so each one takes a slot until the queue is full.
    for (int32_t i = 0; i < kMaxDeferredWindowMessages; ++i) {
        ASSERT_TRUE(deferWindowMessage(1, 0x0100, static_cast<uint64_t>(i), 0));
    }
    EXPECT_FALSE(deferWindowMessage(1, 0x0100, 0, 0));
    // A move needs a slot too when no earlier move is waiting for it to overwrite.
    EXPECT_FALSE(deferWindowMessage(1, kWindowMessageMouseMove, 0, 0));
    gScriptCall.tkUpdateRunning = false;
    leaveScriptContext(nullptr, lockState, true, false, true, true);
    EXPECT_EQ(gMainMessages.size(), static_cast<size_t>(kMaxDeferredWindowMessages));
}

TEST_F(ScriptContext, TheGateRefusesUnknownUnloadedAndLockedLayerEdits) {
    const int32_t row = currentZelWithNotes(2);
    const int32_t t = gCurrentTrack;
    addNamedLayer(t, 1, u"Locked");
    // Slot type 1 puts note 1 on the added layer, which stays unselected, while note 0 remains on
    // the selected layer 0. The gate thus has one note to refuse and one to accept.
    note(t, 1).body->layerTypeSlots[0].type = 1;
    findLayerEntry(0, t)->flags |= kLayerFlagSelected;   // only layer 0 is selected
    const int32_t unloaded = unloadedZel(u"Elsewhere", u"/nowhere/elsewhere.zel");
    struct Case {
        const char* what;
        int32_t zelId;
        int32_t note;
        bool checkLocked;
        const char* error;
    };
    const Case kCases[] = {
        {"unknown id", 424242, 0, true, "Track not found (1)"},
        {"not loaded", gZelList[unloaded].id, -1, true, "Track not found (2)"},
        {"locked layer", gZelList[row].id, 1, true, "Note is assigned to a locked layer and cannot be edited"},
        {"locked layer unchecked", gZelList[row].id, 1, false, ""},
        {"selected layer", gZelList[row].id, 0, true, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Read anew for each case, because every accepted edit adds a point to the same history.
        const int32_t before = undoPoints();
        const int32_t lockState = enterScriptContext(caller, nullptr, true);
        const bool passed = beginScriptEdit(c.zelId, c.note, false, false, 1, c.checkLocked);
        EXPECT_EQ(passed, c.error[0] == 0);
        EXPECT_EQ(takeError(), c.error);
        // Read before the close, which clears the flag. A refused edit must leave the Zel
        // unmarked, or the close would treat it as changed.
        EXPECT_EQ((gZelList[row].flags & kZelFlagScriptEdited) != 0, passed);
        leaveScriptContext(caller, lockState, true, false, false, true);
        EXPECT_EQ(undoPoints(), before + (passed ? 1 : 0));
    }
}

// The count runs 1 after notes 0, 1, 1 in one call, 2 after the next call, 3 when the group opens,
// still 3 after two calls inside it, and 4 for the first edit after its end.
TEST_F(ScriptContext, OneUndoPointPerZelAndCallAndOneForAnOpenUndoGroup) {
    const int32_t row = currentZelWithNotes(3);
    const int32_t zel = gZelList[row].id;
    // A running script: a <Motion> binding keeps it after each call.
    caller->state = kScriptRunning;
    int32_t lockState = enterScriptContext(caller, nullptr, true);
    int32_t bindingId = 0;
    // The group below spans several calls, so the script has to stay running between them.
    ASSERT_EQ(bindScriptEvent(Py_None, "<Motion>", Py_None, true, &bindingId), kBindDone);
    leaveScriptContext(caller, lockState, true, false, false, true);
    const auto call = [&](const std::vector<int32_t>& notes) {
        const int32_t lockState = enterScriptContext(caller, nullptr, true);
        for (int32_t n : notes) {
            EXPECT_TRUE(beginScriptEdit(zel, n, false, false, 1, true));
        }
        leaveScriptContext(caller, lockState, true, false, false, true);
    };
    call({0, 1, 1});
    EXPECT_EQ(undoPoints(), 1);
    call({2});
    EXPECT_EQ(undoPoints(), 2);

    lockState = enterScriptContext(caller, nullptr, true);
    // Opening the group adds its undo point at once, before any edit, and the script holds the Zel
    // until the group ends.
    EXPECT_TRUE(beginScriptUndoGroup(zel));
    leaveScriptContext(caller, lockState, true, false, false, true);
    EXPECT_EQ(undoPoints(), 3);
    EXPECT_TRUE(isZelIdHeldByScript(zel));
    call({0});
    call({1, 2});
    EXPECT_EQ(undoPoints(), 3);
    lockState = enterScriptContext(caller, nullptr, true);
    endScriptUndoGroup(zel);
    leaveScriptContext(caller, lockState, true, false, false, true);
    EXPECT_FALSE(isZelIdHeldByScript(zel));
    call({0});
    EXPECT_EQ(undoPoints(), 4);
}

TEST_F(ScriptContext, WholeZelEditsAddOnlyCountsOfMinusOneOrLess) {
    const int32_t row = currentZelWithNotes(1);
    const int32_t zel = gZelList[row].id;
    struct Case {
        int32_t noteCount;
        int32_t editCount;
    };
    // The note argument -1 means the whole Zel. Counts of 0, 1 and 65,536 add nothing, while -5 is
    // added as it is; the single-note edit that follows adds 1, giving -4.
    const Case kCases[] = {{0, 0}, {1, 0}, {0x10000, 0}, {-1, -1}, {-5, -5}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.noteCount);
        const int32_t lockState = enterScriptContext(caller, nullptr, true);
        EXPECT_TRUE(beginScriptEdit(zel, -1, false, false, c.noteCount, false));
        EXPECT_EQ(gZelList[row].scriptEditCount, c.editCount);
        EXPECT_TRUE(beginScriptEdit(zel, 0, false, false, 1, false));
        EXPECT_EQ(gZelList[row].scriptEditCount, c.editCount + 1);
        leaveScriptContext(caller, lockState, true, false, false, true);
        // The close resets count and mark, so no case starts with what the last one left.
        EXPECT_EQ(gZelList[row].scriptEditCount, 0);
        EXPECT_EQ(gZelList[row].flags & kZelFlagScriptEdited, 0);
    }
}

// The outer call takes the document lock and edits; the nested call does neither. Its close must
// therefore leave the lock, the changed state and the Zel's mark alone, and the outer close does
// the remaining work.
TEST_F(ScriptContext, ANestedCloseKeepsTheOuterCallsLockChangesAndScript) {
    const int32_t row = currentZelWithNotes(3);
    const int32_t zel = gZelList[row].id;
    const int32_t outer = enterScriptContext(caller, nullptr, true);
    ASSERT_TRUE(beginScriptEdit(zel, 0, false, false, 1, true));
    EXPECT_TRUE(gTrackDataMutex->ownedByCurrentThread());
    // The edit moves note 0 behind the others.
    note(gCurrentTrack, 0).effectiveStart = 10.0f;
    note(gCurrentTrack, 0).effectiveEnd = 10.5f;

    const int32_t nested = enterScriptContext(inner, nullptr, true);
    EXPECT_EQ(currentScriptId(), static_cast<int32_t>(inner->id));
    leaveScriptContext(inner, nested, true, false, false, true);
    EXPECT_EQ(currentScriptId(), static_cast<int32_t>(caller->id));
    EXPECT_TRUE(gScriptCall.documentLockHeld);
    EXPECT_FALSE(otherThreadCanTake(*gTrackDataMutex));
    EXPECT_TRUE(gScriptCall.callChangedState);
    EXPECT_NE(gZelList[row].flags & kZelFlagScriptEdited, 0);

    leaveScriptContext(caller, outer, true, false, false, true);
    EXPECT_FALSE(gScriptCall.documentLockHeld);
    EXPECT_TRUE(otherThreadCanTake(*gTrackDataMutex));
    // The marks number the notes from 1000 in their first order. Note 0, moved to 10.0, has gone
    // behind the other two.
    EXPECT_EQ(pitchMarks(), (std::vector<float>{1001.0f, 1002.0f, 1000.0f}));   // sorted at the close
}

// The reverse of the test above: the nested call takes the lock, so its close releases it although
// the outer call is still open.
TEST_F(ScriptContext, ALockANestedCallTookGoesWithItAndTheNextEditTakesItAgain) {
    const int32_t row = currentZelWithNotes(2);
    const int32_t zel = gZelList[row].id;
    const int32_t outer = enterScriptContext(caller, nullptr, true);
    const int32_t nested = enterScriptContext(inner, nullptr, true);
    ASSERT_TRUE(beginScriptEdit(zel, 0, false, false, 1, true));
    EXPECT_TRUE(gScriptCall.documentLockHeld);
    leaveScriptContext(inner, nested, true, false, false, true);
    EXPECT_FALSE(gScriptCall.documentLockHeld);
    EXPECT_TRUE(otherThreadCanTake(*gTrackDataMutex));
    // The Zel is marked already; the outer call's edit holds the lock all the same.
    ASSERT_TRUE(beginScriptEdit(zel, 1, false, false, 1, true));
    EXPECT_FALSE(otherThreadCanTake(*gTrackDataMutex));
    EXPECT_EQ(undoPoints(), 1);
    leaveScriptContext(caller, outer, true, false, false, true);
    EXPECT_TRUE(otherThreadCanTake(*gTrackDataMutex));
    // A depth of 0 shows that each lock taken on the way was released.
    EXPECT_EQ(gTrackDataMutex->depth(), 0);
}

TEST_F(ScriptContext, TheHandBackNestedNineDeepInsideAScriptCall) {
    EXPECT_FALSE(scriptMutexHandBackAllowed());
    gRenderMutex->lock();
    // Release and retake are called as a pair even when nothing is handed back; the depth of 1
    // shows that the lock stayed.
    releaseProgramMutexes();   // no script call: nothing handed back
    EXPECT_EQ(gRenderMutex->depth(), 1);
    retakeProgramMutexes();
    EXPECT_TRUE(gRenderMutex->unlock());

    const int32_t lockState = enterScriptContext(caller, nullptr, true);
    EXPECT_TRUE(scriptMutexHandBackAllowed());
    // Each level locks once and hands back. Eight levels can be remembered, so depth drops to 0 up
    // to level 8, and at level 9 the lock stays with its owner.
    for (int32_t level = 1; level <= 9; ++level) {
        gZelListMutex->lock();
        releaseProgramMutexes();
        EXPECT_EQ(gZelListMutex->depth(), level <= 8 ? 0 : 1) << level;
    }
    // Gives up the lock of level 9, which was not handed back, so that the way out starts at depth
    // 0.
    EXPECT_TRUE(gZelListMutex->unlock());
    // Level 9 has nothing to restore and stays at 0; levels 8 to 1 each get their one lock back
    // and release it before the next step.
    for (int32_t level = 9; level >= 1; --level) {
        retakeProgramMutexes();
        EXPECT_EQ(gZelListMutex->depth(), level == 9 ? 0 : 1) << level;
        if (level <= 8) {
            EXPECT_TRUE(gZelListMutex->unlock());
        }
    }
    // Off the main thread the hand-back is refused even inside a script call.
    const bool allowedElsewhere = std::async(std::launch::async, [] {
                                      // The lock is taken on this thread, so a depth of 0 after
                                      // the release could only come from a hand-back.
                                      gZelListMutex->lock();
                                      releaseProgramMutexes();
                                      const bool handedBack = gZelListMutex->depth() == 0;
                                      retakeProgramMutexes();
                                      gZelListMutex->unlock();
                                      return handedBack || scriptMutexHandBackAllowed();
                                  }).get();
    EXPECT_FALSE(allowedElsewhere);
    leaveScriptContext(caller, lockState, true, false, false, true);
    // Back at 0 because each release had its retake, the refused ones included.
    EXPECT_EQ(programMutexHandBackDepth(), 0);
}

// Bars a script plays open the output only; the call's close starts them.
TEST_F(ScriptContext, BarsPlayedInACallStartWhenTheCallCloses) {
    // Static, so that the lambdas can count without captures, and set to 0 again in case the test
    // is repeated in one process.
    static int32_t groupStarts = 0;
    static int32_t completions = 0;
    groupStarts = completions = 0;
    gDocumentEditHooks.startPlayback = [](NoteGroupNode*) { ++groupStarts; };
    gScriptShellHooks.restartPendingPlayback = [] { ++completions; };
    (void)currentZelWithNotes(3);

    const int32_t lockState = enterScriptContext(caller, nullptr, true);
    ASSERT_TRUE(playBars(static_cast<uint16_t>(gCurrentTrack), 0, 0));
    // The note group is started at once, but the pending playback is restarted only by the close.
    EXPECT_EQ(groupStarts, 1);
    EXPECT_EQ(completions, 0);
    leaveScriptContext(caller, lockState, true, false, false, true);
    EXPECT_EQ(completions, 1);
    // Taken out by hand, so that playback in later tests does not reach this counter.
    gDocumentEditHooks.startPlayback = nullptr;
}
