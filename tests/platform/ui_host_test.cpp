// The headless UiHost: answers from its script, records every call, and the
// seam that installs another host.
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "test_support.h"

// Scripts a headless host with answers, prompts, dialog steps and file choices, makes the calls a
// program would make, and checks both the results and the recorded calls. Queued entries are used
// up in order, and a default or a cancel takes over once they run out. Some tests use a host of
// their own; those with SampleDialog go through freshUiHost(), since that dialog beeps through the
// shared uiHost(). The helpers for filter lists and file extensions are checked directly.
TEST(UiHost, QuestionsTakeScriptedAnswersInOrderThenTheDefault) {
    HeadlessUiHost host;
    host.queueAnswer(kAnswerYes);
    host.queueAnswer(kAnswerNo);
    host.defaultAnswer = kAnswerYes;

    // An information box answers OK and leaves the script alone.
    EXPECT_EQ(host.showBox(UiBoxKind::Information, u"Message from Zelt", u"note", 0), kAnswerOk);
    EXPECT_EQ(host.showBox(UiBoxKind::Question, u"Message from Zelt", u"first?", 42), kAnswerYes);
    EXPECT_EQ(host.showBox(UiBoxKind::Question, u"Message from Zelt", u"second?", 42), kAnswerNo);
    // Both queued answers are used up, so the default applies. It differs from the last queued
    // answer, No, so a host that merely repeated that one would fail here.
    EXPECT_EQ(host.showBox(UiBoxKind::Question, u"Message from Zelt", u"third?", 42), kAnswerYes);

    const std::vector<HeadlessUiHost::Call> boxes = host.boxes();
    // Has to stop the test on a mismatch, because the loop below uses the number of boxes as its
    // index range into the four expected rows.
    ASSERT_EQ(boxes.size(), 4u);
    struct Expected {
        UiBoxKind kind;
        const char16_t* text;
        WindowHandle owner;
        int32_t answer;
    };
    const Expected kExpected[] = {
        {UiBoxKind::Information, u"note", 0, kAnswerOk},
        {UiBoxKind::Question, u"first?", 42, kAnswerYes},
        {UiBoxKind::Question, u"second?", 42, kAnswerNo},
        {UiBoxKind::Question, u"third?", 42, kAnswerYes},
    };
    for (size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(boxes[i].kind, HeadlessUiHost::Call::Box);
        EXPECT_EQ(boxes[i].boxKind, kExpected[i].kind);
        EXPECT_EQ(boxes[i].caption, u"Message from Zelt");
        EXPECT_EQ(boxes[i].text, kExpected[i].text);
        EXPECT_EQ(boxes[i].owner, kExpected[i].owner);
        EXPECT_EQ(boxes[i].answer, kExpected[i].answer);
    }
}

TEST(UiHost, PromptsAndFolderChoicesShareOneScript) {
    HeadlessUiHost host;
    host.queuePrompt(u"typed");
    // A queued nullopt is a cancel and counts as an entry of its own. The second call has to
    // return it and must not fall through to the default "fallback".
    host.queuePrompt(std::nullopt);
    host.queuePrompt(u"/chosen");
    host.defaultPrompt = u"fallback";
    // Prompts and folder choices share the queue but not the default: once it is empty, the prompt
    // gets "fallback" and the folder choice is cancelled.
    host.defaultFolder = std::nullopt;

    EXPECT_EQ(host.promptForText(u"Name?", u"old"), std::optional<std::u16string>(u"typed"));
    EXPECT_EQ(host.promptForText(u"Name?", u"old"), std::nullopt);
    EXPECT_EQ(host.chooseFolder(u"Pick", u"/start"), std::optional<std::u16string>(u"/chosen"));
    EXPECT_EQ(host.promptForText(u"Name?", u"old"), std::optional<std::u16string>(u"fallback"));
    EXPECT_EQ(host.chooseFolder(u"Pick", u"/start"), std::nullopt);

    const std::vector<HeadlessUiHost::Call> calls = host.calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].kind, HeadlessUiHost::Call::Prompt);
    EXPECT_EQ(calls[0].caption, u"Name?");
    EXPECT_EQ(calls[0].text, u"typed");
    EXPECT_EQ(calls[1].text, u"old");   // cancelled: the default text is recorded
    EXPECT_EQ(calls[2].kind, HeadlessUiHost::Call::FolderChoice);
    EXPECT_EQ(calls[2].text, u"/chosen");
    // With no folder chosen, the record holds the start folder, just as a cancelled prompt records
    // its default text.
    EXPECT_EQ(calls[4].text, u"/start");
    EXPECT_TRUE(host.boxes().empty());
}

TEST(UiHost, RecordsPointerCursorAndBeepCallsAndAnswersKeyState) {
    HeadlessUiHost host;
    host.releasePointerCapture();
    host.setCursor(UiCursor::Wait);
    host.beep();
    host.keysDown = {0x10, 0x11};

    const std::vector<HeadlessUiHost::Call> calls = host.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, HeadlessUiHost::Call::PointerRelease);
    EXPECT_EQ(calls[1].kind, HeadlessUiHost::Call::Cursor);
    EXPECT_EQ(calls[1].cursor, UiCursor::Wait);
    EXPECT_EQ(calls[2].kind, HeadlessUiHost::Call::Beep);
    EXPECT_TRUE(host.isKeyDown(0x11));
    EXPECT_FALSE(host.isKeyDown(0x12));

    host.queueAnswer(kAnswerYes);
    host.clear();
    EXPECT_TRUE(host.calls().empty());
    // Clearing also dropped the scripted answer.
    EXPECT_EQ(host.showBox(UiBoxKind::Question, u"c", u"t", 0), host.defaultAnswer);
}

TEST(UiHost, RestoringTheMainWindowFollowsTheSteeredState) {
    struct Case {
        const char* name;
        bool minimised;
        bool restorable;
        bool restored;
    };
    const Case kCases[] = {
        {"not minimised", false, false, true},
        {"minimised and restorable", true, true, true},
        {"stays minimised", true, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HeadlessUiHost host;
        host.minimised = c.minimised;
        host.restorable = c.restorable;
        EXPECT_EQ(host.restoreMainWindow(), c.restored);
        // The window stays minimised exactly when the call reported failure. In the last row
        // restoreMainWindow() returns false and minimised is still true; in the other two it ends
        // up false.
        EXPECT_EQ(host.minimised, !c.restored);
    }
}

TEST(UiHost, InstalledHostReceivesTheCallsUntilRemoved) {
    HeadlessUiHost& builtIn = freshUiHost();
    EXPECT_EQ(&uiHost(), &builtIn);

    HeadlessUiHost other;
    setUiHost(&other);
    EXPECT_EQ(&uiHost(), &other);
    uiHost().showBox(UiBoxKind::Information, u"c", u"to the other host", 0);
    EXPECT_EQ(other.boxes().size(), 1u);
    EXPECT_TRUE(builtIn.boxes().empty());

    // Null brings back the built-in host. This has to happen before the local host goes out of
    // scope, since setUiHost() was given its address.
    setUiHost(nullptr);
    EXPECT_EQ(&uiHost(), &builtIn);
}

TEST(UiHost, EchoCopiesBoxesToStderr) {
    HeadlessUiHost host;
    host.echoToStderr = true;
    host.queueAnswer(kAnswerYes);
    // Starts before the first box, so both lines are captured. The information line ends after its
    // text, while the question's line also carries the answer; the text comes out as UTF-8, with
    // U+00E9 as C3 A9.
    testing::internal::CaptureStderr();
    host.showBox(UiBoxKind::Information, u"Message from Zelt", u"caf\u00e9", 0);
    host.showBox(UiBoxKind::Question, u"Q", u"Go on?", 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Message from Zelt] caf\xc3\xa9\n[Q] Go on? -> Yes\n");
}

namespace {

// A dialog with an edit, two radio buttons, a check box and a list; OK ends
// it with 1 unless the edit is empty, which beeps and keeps it open.
class SampleDialog : public DialogModel {
public:
    // The OK button is not among these controls, so a test that wants to click it adds it first.
    // Each reference returned by addControl() is finished with before the next control is added,
    // so it does not matter whether adding moves the earlier ones.
    SampleDialog() {
        resourceId = 77;
        caption = u"Sample";
        addControl(10, DialogControlKind::Edit, u"start");
        addControl(11, DialogControlKind::RadioButton, u"a").checked = true;
        addControl(12, DialogControlKind::RadioButton, u"b");
        addControl(13, DialogControlKind::CheckBox, u"c");
        DialogControl& list = addControl(14, DialogControlKind::DropDownList, u"");
        list.items = {u"2", u"4"};
        // The control stays in the dialog but is marked as gone, which gives a script a target
        // that has to be skipped.
        addControl(15, DialogControlKind::Button, u"gone").destroyed = true;
    }
    // The id is noted before anything is decided, so a refused OK is in the list as well.
    // Returning without end() keeps the dialog open, and the value given to end() becomes the
    // result of runDialog().
    void command(int32_t id) override {
        commands.push_back(id);
        if (id == kDialogOk) {
            if (control(10)->text.empty()) {
                uiHost().beep();
                return;
            }
            end(1);
        }
    }
    std::vector<int32_t> commands;
};

}  // namespace

TEST(UiHost, DialogsReplayTheScriptedStepsUntilTheyEnd) {
    HeadlessUiHost& host = freshUiHost();
    // Each step holds an action, a control id, a text and a number, with an empty text or -1 where
    // the action has no use for it. Of the seven steps four send a command: the two clicks on 12
    // and 13, the list selection and OK. Setting the edit's text sends none.
    host.queueDialog({{DialogAction::SetText, 10, u"typed", -1},
                      {DialogAction::Click, 12, u"", -1},
                      {DialogAction::Click, 13, u"", -1},
                      {DialogAction::SelectItem, 14, u"", 1},
                      {DialogAction::Click, 15, u"", -1},   // destroyed: skipped
                      {DialogAction::Click, kDialogOk, u"", -1},
                      {DialogAction::Click, 12, u"", -1}});  // after the end: not replayed
    SampleDialog dialog;
    dialog.addControl(kDialogOk, DialogControlKind::Button, u"OK");
    EXPECT_EQ(host.runDialog(dialog), 1);
    EXPECT_EQ(dialog.control(10)->text, u"typed");
    // Button 11 started out checked, and the click on 12 has to clear it, as radio buttons exclude
    // each other.
    EXPECT_FALSE(dialog.control(11)->checked);
    EXPECT_TRUE(dialog.control(12)->checked);
    EXPECT_TRUE(dialog.control(13)->checked);
    // Items are counted from zero, so index 1 in the list of "2" and "4" selects "4", which also
    // becomes the control's text.
    EXPECT_EQ(dialog.control(14)->text, u"4");
    // The list's change sends its command, as a user's change does.
    EXPECT_EQ(dialog.commands, (std::vector<int32_t>{12, 13, 14, kDialogOk}));
    const std::vector<HeadlessUiHost::Call> calls = host.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, HeadlessUiHost::Call::Dialog);
    EXPECT_EQ(calls[0].resourceId, 77);
    EXPECT_EQ(calls[0].answer, 1);
}

TEST(UiHost, ADialogLeftOpenByItsScriptIsClosed) {
    HeadlessUiHost& host = freshUiHost();
    // Emptying the edit first sends the OK click down the branch of command() that beeps and
    // returns, so the script runs out with the dialog still open.
    host.queueDialog({{DialogAction::SetText, 10, u"", -1}, {DialogAction::Click, kDialogOk, u"", -1}});
    SampleDialog dialog;
    dialog.addControl(kDialogOk, DialogControlKind::Button, u"OK");
    EXPECT_EQ(host.runDialog(dialog), 0);   // OK refused with a beep, then the close box
    EXPECT_TRUE(dialog.ended());
    // Without a script the dialog is closed at once.
    SampleDialog second;
    EXPECT_EQ(host.runDialog(second), 0);
    // Closing without a script does not go through command(), so nothing is noted.
    EXPECT_TRUE(second.commands.empty());
}

TEST(UiHost, FilterListsAreReadAndPatternsIgnoreCase) {
    constexpr char16_t kList[] = u"All (*.wav; *.MP3)\0*.wav; *.MP3\0Zel files (*.zel)\0*.zel\0";
    // The length has to be passed, as a string made from the pointer alone would end at the first
    // zero, right after the first description. std::size also counts the literal's own terminator,
    // so the list ends in two zeros.
    const std::u16string list(kList, std::size(kList));
    const std::vector<FileFilter> filters = parseFileFilters(list);
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[1].description, u"Zel files (*.zel)");
    // The blank after the semicolon is dropped, while the case of the patterns is kept.
    EXPECT_EQ(splitFilterPatterns(filters[0].pattern), (std::vector<std::u16string>{u"*.wav", u"*.MP3"}));
    // Each letter turns into a bracket with both cases, so a case-sensitive match also accepts
    // names such as "A.WAV".
    EXPECT_EQ(caseFreePattern(u"*.wav"), "*.[wW][aA][vV]");
    // With several patterns the first one supplies the extension; a wildcard extension supplies
    // none.
    EXPECT_EQ(filterExtension(u"*.flac; *.x"), u"flac");
    EXPECT_EQ(filterExtension(u"*.*"), u"");
    struct Case {
        const char16_t* name;
        const char16_t* extension;
        const char16_t* expected;
    };
    // Only the last dot of the file name itself starts an extension: "my.song.wav" keeps
    // "my.song". A leading dot, as in ".hidden", and a dot in a folder's name do not count, so
    // there the extension is appended.
    const Case kCases[] = {
        {u"song.wav", u"flac", u"song.flac"},
        {u"song", u"mid", u"song.mid"},
        {u"my.song.wav", u"ogg", u"my.song.ogg"},
        {u".hidden", u"wav", u".hidden.wav"},
        {u"dir.x/song", u"wav", u"dir.x/song.wav"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(replaceExtension(c.name, c.extension), c.expected) << utf16ToUtf8(c.name);
    }
}

TEST(UiHost, ScriptedFileChoicesChangeTypeChooseAndCancel) {
    HeadlessUiHost host;
    FileChooserRequest save;
    save.folder = u"/music";
    save.name = u"song.wav";
    constexpr char16_t kFilters[] = u"Wave (*.wav)\0*.wav\0FLAC (*.flac)\0*.flac\0";
    save.filters = std::u16string(kFilters, std::size(kFilters));
    // The index counts from 1, so 2 is the FLAC filter. The callback gets the current name and
    // returns the one to show for the new type.
    save.typeChanged = [](int32_t index, std::u16string_view name) {
        return replaceExtension(name, index == 2 ? u"flac" : u"wav");
    };
    // The choice names no path and only switches to filter 2. The callback turns "song.wav" into
    // "song.flac", which is joined to the folder as "/music/song.flac".
    host.queueFileChoice({{}, 2, true});
    EXPECT_EQ(host.chooseSaveFile(save), std::optional<std::u16string>(u"/music/song.flac"));
    // The chosen filter is written back into the caller's request.
    EXPECT_EQ(save.filterIndex, 2);

    // A typed name without an extension gets the chosen filter's.
    FileChooserRequest bare = save;
    // The copy took over index 2 from the choice before. Set back to 1, the Wave filter applies,
    // and "/music/take" becomes "/music/take.wav".
    bare.filterIndex = 1;
    host.queueFileChoice({{u"/music/take"}, 0, false});
    EXPECT_EQ(host.chooseSaveFile(bare), std::optional<std::u16string>(u"/music/take.wav"));

    // Nothing queued: cancelled, and the request is recorded as the chooser got it.
    FileChooserRequest open;
    open.multiple = true;
    open.title = u"Open";
    EXPECT_TRUE(host.chooseOpenFiles(open).empty());
    host.queueFileChoice({{u"/a.wav", u"/b.wav"}, 0, false});
    EXPECT_EQ(host.chooseOpenFiles(open).size(), 2u);
    open.multiple = false;
    host.queueFileChoice({{u"/a.wav", u"/b.wav"}, 0, false});
    // Two paths were queued, but a request that does not allow several gets just one.
    EXPECT_EQ(host.chooseOpenFiles(open).size(), 1u);
    const std::vector<HeadlessUiHost::Call> calls = host.calls();
    // Two save choices and three open choices; index 2 is the open request that was cancelled, so
    // a cancel is recorded too.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[2].kind, HeadlessUiHost::Call::OpenChoice);
    EXPECT_EQ(calls[2].request.title, u"Open");
    EXPECT_TRUE(calls[2].request.multiple);
}

namespace {

// Notes the commands and never ends itself, so the script always runs to its last step before the
// host closes the dialog.
class ListDialog : public DialogModel {
public:
    ListDialog() {
        addControl(10, DialogControlKind::ListBox, u"").items = {u"one", u"two"};
        addControl(11, DialogControlKind::Slider, u"").maximum = 10;
    }
    void command(int32_t id) override { commands.push_back(id); }
    std::vector<int32_t> commands;
};

}  // namespace

TEST(UiHost, AUsersListChangeAndSliderMoveSendTheirCommands) {
    // A local host is enough, because this dialog's command() does not call uiHost().
    HeadlessUiHost host;
    ListDialog dialog;
    host.queueDialog({{DialogAction::SelectItem, 10, u"", 1}, {DialogAction::SetValue, 11, u"", 40}});
    (void)host.runDialog(dialog);
    EXPECT_EQ(dialog.control(10)->selectedItem, 1);
    EXPECT_EQ(dialog.control(11)->value, 10);   // kept within the slider's range
    EXPECT_EQ(dialog.commands, (std::vector<int32_t>{10, 11}));
}
