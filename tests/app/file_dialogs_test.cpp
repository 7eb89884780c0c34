// The file dialogs through the headless host's scripted choosers: what each
// choice opens, exports or saves, the "- Copy" names, the save question at
// close and the recent files.
#include <filesystem>
#include <fstream>

#include "app/file_dialogs.h"
#include "app_test_support.h"
#include "document/zel_list.h"

namespace {

// Runs the dialog and save functions without a window: a test scripts the chooser's and the
// message boxes' answers in the headless host, makes the call, then checks the Zel list, the shell
// settings, the host's recorded calls or the files on disk. Answers must be queued before the call
// that uses them. Lambdas put into gFileDialogHooks stand in for the open queue's runner and the
// encoder and report through the globals below. SetUp resets the hooks and remembered settings but
// not those globals, so a test sets them itself before relying on them.
class FileDialogs : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        gFileDialogHooks = {};
        gShellSettings.openFilter = 0;
        gShellSettings.openFolder[0] = 0;
        gShellSettings.exportFilter = 0;
        gShellSettings.exportFolder[0] = 0;
        gShellSettings.recentFileCount = 0;
    }
    void TearDown() override {
        // The queue and the Zel list are globals that outlive the test object; what stays in them
        // would reach the next test in the same process.
        clearOpenQueue();
        freeZelList();
        gFileDialogHooks = {};
        ShellTest::TearDown();
    }

    // Zels with these names (loaded in slot 0 when loaded is set).
    static void makeZels(const std::vector<std::u16string>& names, bool loaded = false) {
        // resizeZelList takes no argument, so the count has to be in place before the call.
        gZelCount = static_cast<int32_t>(names.size());
        // A failed ASSERT_TRUE leaves only this helper, not the test that called it, and it needs
        // a function returning void.
        ASSERT_TRUE(resizeZelList());
        for (size_t i = 0; i < names.size(); ++i) {
            ZelEntry& entry = gZelList[i];
            // Assigning a fresh entry drops the path, flags and name left by an earlier call; two
            // tests call this in a loop.
            entry = ZelEntry{};
            entry.slot = loaded ? 0 : -1;
            entry.state = kZelStateDone;
            entry.id = static_cast<int32_t>(i + 1);
            wideCopy(entry.name, kNameLength, names[i].c_str());
        }
    }

    std::u16string homePath(const std::string& name) const { return utf8ToUtf16(home() + "/" + name); }
};

// A file that cannot be opened reads as an empty string, so comparing with the expected text also
// fails when the file is missing.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// -1 means the runner was not called, as distinct from 0, a run with an empty queue.
int32_t gRunQueueCount = -1;
std::u16string gEncodedPath;
bool gEncodeSucceeds = true;

}  // namespace

TEST_F(FileDialogs, SuggestedCopyNamesCountOnFromTheName) {
    struct Case {
        std::vector<std::u16string> zels;   // the first is the one saved as
        const char16_t* expected;
    };
    // A number counts on only behind "- Copy": "Mix - Copy 2" goes to 3, but "Take 5" becomes
    // "Take 5 - Copy". Names already in the list are skipped without regard to case: in the third
    // case "mix - copy" and "Mix - Copy 2" are both taken, which leaves 3.
    const Case kCases[] = {
        {{u"Mix"}, u"Mix - Copy.zel"},
        {{u"Mix", u"Mix - Copy"}, u"Mix - Copy 2.zel"},
        {{u"Mix", u"mix - copy", u"Mix - Copy 2"}, u"Mix - Copy 3.zel"},
        {{u"Mix - Copy 2"}, u"Mix - Copy 3.zel"},
        {{u"Mix - Copy 2", u"Mix - Copy 3"}, u"Mix - Copy 4.zel"},
        {{u"Mix - Copy"}, u"Mix - Copy 2.zel"},
        {{u"Take 5"}, u"Take 5 - Copy.zel"},
        {{u"Take 5", u"Take 5 - Copy"}, u"Take 5 - Copy 2.zel"},
    };
    for (const Case& c : kCases) {
        makeZels(c.zels);
        // The suggestion takes its folder from this path and its name from the Zel: "old" must not
        // turn up in the result.
        wideCopy(gZelList[0].path, kMaxPath, u"/music/old.zel");
        char16_t out[kMaxPath];
        suggestCopyName(out, 0);
        EXPECT_EQ(std::u16string(out), std::u16string(u"/music/") + c.expected) << utf16ToUtf8(c.zels[0]);
    }
}

TEST_F(FileDialogs, OpenQueuesTheChosenFilesAndKeepsFilterAndFolderOnlyOnSuccess) {
    HeadlessUiHost& host = headlessUiHost();
    // Records the queue's length when the run is requested and opens nothing, so the entries stay
    // until clearOpenQueue below.
    gFileDialogHooks.runOpenQueue = [] { gRunQueueCount = gOpenQueueCount; };
    // Cancelled: nothing changes.
    EXPECT_FALSE(showOpenFilesDialog());
    // With no choice queued the host cancels the chooser, and the folder is still the empty string
    // from SetUp.
    EXPECT_EQ(gShellSettings.openFolder[0], 0);

    // 401 files: the queue takes 400.
    std::vector<std::u16string> many;
    for (int i = 0; i < 401; ++i) {
        many.push_back(u"/music/take" + utf8ToUtf16(std::to_string(i)) + u".wav");
    }
    // A choice holds the chosen paths, the filter and whether to accept the name the chooser
    // itself suggests.
    host.queueFileChoice({many, 5, false});
    gRunQueueCount = -1;
    EXPECT_TRUE(showOpenFilesDialog());
    EXPECT_EQ(gRunQueueCount, 400);
    EXPECT_TRUE(gOpeningSeveralFiles);
    EXPECT_EQ(std::u16string(gShellSettings.openFolder), u"/music");
    EXPECT_EQ(gShellSettings.openFilter, 5);
    // The request had the nine filters, multiple selection and the kept folder.
    const std::vector<HeadlessUiHost::Call> calls = host.calls();
    ASSERT_FALSE(calls.empty());
    // The reference points into the local copy of the calls, so a later host.clear() does not
    // affect it.
    const FileChooserRequest& request = calls.back().request;
    EXPECT_TRUE(request.multiple);
    ASSERT_EQ(parseFileFilters(request.filters).size(), 9u);
    EXPECT_EQ(parseFileFilters(request.filters)[3].pattern, u"*.zel");
    clearOpenQueue();

    // A selection over the dialog's 65,828 units opens nothing.
    std::vector<std::u16string> huge;
    // The length must be what refuses this selection, not the count: 300 files are below the
    // queue's 400, but each path has 7 + 250 units plus one to three digits, 77,890 in all.
    const std::u16string longName(250, u'x');
    for (int i = 0; i < 300; ++i) {
        huge.push_back(u"/other/" + longName + utf8ToUtf16(std::to_string(i)));
    }
    // Emptying the record first makes the single box counted below one that this call showed.
    host.clear();
    host.queueFileChoice({huge, 2, false});
    gRunQueueCount = -1;
    EXPECT_FALSE(showOpenFilesDialog());
    EXPECT_EQ(gRunQueueCount, -1);
    EXPECT_EQ(gOpenQueueCount, 0);
    ASSERT_EQ(host.boxes().size(), 1u);
    EXPECT_EQ(host.boxes()[0].text, u"Please choose less files.");
    // Folder and filter still come from the 401-file choice; "/other" and filter 2 were not kept.
    EXPECT_EQ(std::u16string(gShellSettings.openFolder), u"/music");
    EXPECT_EQ(gShellSettings.openFilter, 5);
}

TEST_F(FileDialogs, AZelWithoutAFileOpensTheExportDialogAndATypeChangeRenamesTheFile) {
    makeZels({u"song"}, true);
    gCurrentZelRow = 0;
    wideCopy(gShellSettings.exportFolder, kMaxPath, utf8ToUtf16(home()).c_str());
    gFileDialogHooks.exportEncoded = [](int32_t, const char16_t* path, int32_t, int32_t, int32_t, int32_t) {
        gEncodedPath = path;
        // The text is written even when the hook then reports failure, so a failed export leaves a
        // temporary file that the dialog has to remove.
        std::ofstream(utf16ToUtf8(path)) << "encoded";
        return gEncodeSucceeds;
    };
    HeadlessUiHost& host = headlessUiHost();
    // The user picks FLAC (filter 3) and accepts the name the change made.
    host.queueFileChoice({{}, 3, true});
    gEncodeSucceeds = true;
    EXPECT_TRUE(saveCurrentZel());
    std::vector<HeadlessUiHost::Call> calls = host.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().kind, HeadlessUiHost::Call::SaveChoice);
    // The chooser starts with the wave name, as SetUp left exportFilter at 0; changing to filter 3
    // swaps only the extension, giving song.flac.
    EXPECT_EQ(calls.back().request.name, u"song.wav");
    EXPECT_EQ(calls.back().text, homePath("song.flac"));
    EXPECT_EQ(gShellSettings.exportFilter, 3);
    EXPECT_EQ(readText(home() + "/song.flac"), "encoded");
    EXPECT_FALSE(std::filesystem::exists(utf16ToUtf8(gEncodedPath)));   // the temporary was renamed

    // An existing file: 10078 is asked first; No leaves it.
    host.clear();
    host.queueFileChoice({{homePath("song.flac")}, 3, false});
    host.queueAnswer(kAnswerNo);
    // If the path is still empty afterwards, the encoder was never reached.
    gEncodedPath.clear();
    EXPECT_FALSE(showExportDialog(0, false));
    ASSERT_EQ(host.boxes().size(), 1u);
    EXPECT_EQ(host.boxes()[0].text, resourceString(10078));
    EXPECT_TRUE(gEncodedPath.empty());

    // Yes, and the export fails: the old file stays as it was.
    host.clear();
    host.queueFileChoice({{homePath("song.flac")}, 3, false});
    host.queueAnswer(kAnswerYes);
    // The first export left "encoded" in this file, so other text is needed to tell an untouched
    // file from an overwritten one. The unnamed stream closes at the end of the statement, before
    // the dialog runs.
    std::ofstream(home() + "/song.flac") << "old";
    gEncodeSucceeds = false;
    EXPECT_FALSE(showExportDialog(0, false));
    EXPECT_EQ(readText(home() + "/song.flac"), "old");
    EXPECT_FALSE(std::filesystem::exists(utf16ToUtf8(gEncodedPath)));
}

TEST_F(FileDialogs, ANameTypedWithAnExportExtensionGetsThatFormat) {
    makeZels({u"song"}, true);
    gCurrentZelRow = 0;
    // Writing the format number into the file lets the test read back which format the dialog
    // chose.
    gFileDialogHooks.exportEncoded = [](int32_t format, const char16_t* path, int32_t, int32_t, int32_t, int32_t) {
        gEncodedPath = path;
        std::ofstream(utf16ToUtf8(path)) << "format " << format;
        return true;
    };
    HeadlessUiHost& host = headlessUiHost();
    // The chooser still shows the wave type (filter 1) when "take.mp3" is typed.
    host.queueFileChoice({{homePath("take.mp3")}, 1, false});
    EXPECT_TRUE(showExportDialog(0, false));
    EXPECT_EQ(readText(home() + "/take.mp3"), "format 2");
    // The typed extension wins over the chooser's filter, and the format it stands for is what is
    // remembered: filter 1 was passed in, 2 is kept.
    EXPECT_EQ(gShellSettings.exportFilter, 2);
    // The extension is matched without case, while the file keeps the spelling that was typed.
    host.queueFileChoice({{homePath("take.OGG")}, 1, false});
    EXPECT_TRUE(showExportDialog(0, false));
    EXPECT_EQ(readText(home() + "/take.OGG"), "format 4");
}

TEST_F(FileDialogs, TheZelsOwnFileIsAskedOfTheFileSystem) {
    // Two separate files whose names differ only in case, which needs a case-sensitive file
    // system. A comparison of the names without case would take them for one.
    std::ofstream(home() + "/Song.zel") << "a";
    std::ofstream(home() + "/song.zel") << "b";
    std::filesystem::create_symlink(home() + "/Song.zel", home() + "/link.zel");
    EXPECT_FALSE(isSameFile(homePath("Song.zel").c_str(), homePath("song.zel").c_str()));
    EXPECT_TRUE(isSameFile(homePath("Song.zel").c_str(), homePath("link.zel").c_str()));
    // A path with no file behind it is the same as nothing.
    EXPECT_FALSE(isSameFile(homePath("Song.zel").c_str(), homePath("missing.zel").c_str()));
}

TEST_F(FileDialogs, NoThenCancelAtCloseSavesNothingAndKeepsTheProgramOpen) {
    makeZels({u"One", u"Two", u"Three"}, true);
    for (int32_t row = 0; row < 3; ++row) {
        gZelList[row].flags |= kZelFlagModified;
        wideCopy(gZelList[row].path, kMaxPath, homePath("z" + std::to_string(row) + ".zel").c_str());
    }
    HeadlessUiHost& host = headlessUiHost();
    // No answers for "One" and Cancel for "Two". Cancel ends the round, so "Three" is never asked
    // about and only two boxes appear.
    host.queueAnswer(kAnswerNo);
    host.queueAnswer(kAnswerCancel);
    EXPECT_FALSE(saveAllModifiedZels(true));
    const std::vector<HeadlessUiHost::Call> boxes = host.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].boxKind, UiBoxKind::YesNoCancel);
    EXPECT_EQ(boxes[0].caption, u"Save Changes?");
    EXPECT_EQ(boxes[0].text, u"'One' has been edited.\n\nWould you like to save your changes?");
    // No leaves the modified flag set as well, so a later round asks about the same Zel again.
    for (int32_t row = 0; row < 3; ++row) {
        EXPECT_FALSE(std::filesystem::exists(home() + "/z" + std::to_string(row) + ".zel"));
        EXPECT_TRUE(isZelModified(row));
    }
    // Without Cancel the question offers Yes and No.
    host.clear();
    // No answers are queued here, so the default serves all three questions. Declining each one
    // still returns true, as nothing stopped the round.
    host.defaultAnswer = kAnswerNo;
    EXPECT_TRUE(saveAllModifiedZels(false));
    ASSERT_EQ(host.boxes().size(), 3u);
    EXPECT_EQ(host.boxes()[0].boxKind, UiBoxKind::Question);
}

TEST_F(FileDialogs, AFailedSaveKeepsTheModifiedFlagAndShowsTheFileError) {
    makeZels({u"One"}, true);
    gZelList[0].flags |= kZelFlagModified;
    // The folder does not exist, so the write fails after the user has said Yes. The result is
    // false, as with Cancel, and the edit stays marked as unsaved.
    wideCopy(gZelList[0].path, kMaxPath, u"/nonexistent-folder/one.zel");
    HeadlessUiHost& host = headlessUiHost();
    host.queueAnswer(kAnswerYes);
    EXPECT_FALSE(saveAllModifiedZels(true));
    EXPECT_TRUE(isZelModified(0));
    // The question, the writer's own report, then ours naming the Zel and the file.
    const std::vector<HeadlessUiHost::Call> boxes = host.boxes();
    // Only a minimum is checked, and the last box is searched for a part of its text, so the
    // number of boxes in between and the rest of the wording may vary.
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_NE(boxes.back().text.find(u"'One' could not be saved to \"/nonexistent-folder/one.zel\""),
              std::u16string::npos)
        << utf16ToUtf8(boxes.back().text);
}

TEST_F(FileDialogs, UniqueZelFileNamesKeepARecordingsExtension) {
    const std::u16string song = homePath("song.wav");
    std::ofstream(utf16ToUtf8(song)) << "RIFF";
    EXPECT_EQ(std::u16string(uniqueZelFileName(song.c_str())), homePath("song.wav.zel"));
    // With the first name taken, the number goes before ".zel" and after the recording's own
    // extension.
    std::ofstream(home() + "/song.wav.zel") << "x";
    EXPECT_EQ(std::u16string(uniqueZelFileName(song.c_str())), homePath("song.wav 2.zel"));
}

TEST_F(FileDialogs, RecentFilesMoveToTheFrontWithoutDuplicates) {
    // The list holds five. After "/f" it reads f, e, d, c, b, as "/a" fell off the end. "/C"
    // equals "/c" without case, so the old entry goes and the new spelling moves to the front: C,
    // f, e, d, b.
    for (const char16_t* path : {u"/a", u"/b", u"/c", u"/d", u"/e", u"/f", u"/C"}) {
        addRecentFile(path);
    }
    ASSERT_EQ(gShellSettings.recentFileCount, 5);
    const char16_t* kExpected[] = {u"/C", u"/f", u"/e", u"/d", u"/b"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(std::u16string(gShellSettings.recentFiles[i]), kExpected[i]) << i;
    }
}

TEST_F(FileDialogs, TheKeysFileCommandsReachTheDialogs) {
    // SetUp cleared the hooks, so the real ones have to be installed before a command can reach a
    // dialog.
    installFileDialogHooks();
    HeadlessUiHost& host = headlessUiHost();
    EXPECT_TRUE(runFileCommand(591));   // Ctrl+O: the open chooser, cancelled
    makeZels({u"Mix"}, true);
    gCurrentZelRow = 0;
    wideCopy(gZelList[0].path, kMaxPath, homePath("Mix.zel").c_str());
    EXPECT_TRUE(runFileCommand(1619));  // Ctrl+Shift+S: save-as, cancelled
    const std::vector<HeadlessUiHost::Call> calls = host.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, HeadlessUiHost::Call::OpenChoice);
    EXPECT_EQ(calls[1].kind, HeadlessUiHost::Call::SaveChoice);
    EXPECT_EQ(calls[1].request.name, u"Mix - Copy.zel");
    EXPECT_EQ(calls[1].request.folder, utf8ToUtf16(home()));
    // The result tells whether the command is a file command, not whether the dialog was accepted:
    // both cancelled ones above return true, and 42 is unknown.
    EXPECT_FALSE(runFileCommand(42));
}

TEST_F(FileDialogs, SaveAsListsTheNewFileAsAZelAfterTheCurrentOne) {
    makeZels({u"Mix", u"Other"}, true);
    // makeZels gave both rows slot 0; only "Mix" is meant to be loaded there.
    gZelList[1].slot = -1;
    gCurrentZelRow = 0;
    // Saving adds a row to the list, so this reference is used only before the dialog; the checks
    // afterwards index the list again.
    ZelEntry& mix = gZelList[0];
    wideCopy(mix.path, kMaxPath, homePath("Mix.zel").c_str());
    mix.scrollTime = 12.5f;
    mix.loopStart = 1.0f;
    mix.loopEnd = 3.0f;
    mix.flags = kZelFlagModified | kZelFlagCutsShown | kZelFlagSelected;
    wideCopy(mix.sourceFile, kMaxPath, u"/music/mix.wav");
    HeadlessUiHost& host = headlessUiHost();
    host.queueFileChoice({{}, 0, true});   // the suggested name as it stands
    ASSERT_TRUE(showSaveZelAsDialog());
    ASSERT_EQ(gZelCount, 3);
    const ZelEntry& copy = gZelList[1];
    EXPECT_EQ(std::u16string(copy.name), u"Mix - Copy");
    EXPECT_EQ(std::u16string(copy.path), homePath("Mix - Copy.zel"));
    EXPECT_TRUE(std::filesystem::exists(home() + "/Mix - Copy.zel"));
    EXPECT_EQ(std::u16string(copy.uneditedCopyPath), homePath("Mix - Copy.zel.unedited"));
    EXPECT_TRUE(std::filesystem::exists(home() + "/Mix - Copy.zel.unedited"));
    EXPECT_EQ(copy.scrollTime, 12.5f);
    EXPECT_EQ(copy.loopEnd, 3.0f);
    // Of the three flags set on "Mix" only the shown cuts carry over; the copy starts neither
    // modified nor selected.
    EXPECT_EQ(copy.flags, kZelFlagCutsShown);
    EXPECT_EQ(std::u16string(copy.sourceFile), u"/music/mix.wav");
    // The Zel saved from keeps its own file.
    EXPECT_EQ(std::u16string(gZelList[0].path), homePath("Mix.zel"));
}

TEST_F(FileDialogs, SavingAZelToAFileAsACopyKeepsItsNameAndOtherwiseRenamesIt) {
    const struct {
        const char* name;
        bool loaded;
        bool copy;
        bool written;
        const char16_t* zelName;   // afterwards
        bool modified;             // afterwards
    } cases[] = {
        {"a copy", true, true, true, u"Song", true},
        {"renamed after the file", true, false, true, u"Take Two", false},
        {"a Zel not loaded", false, true, false, u"Song", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew in each pass, as the second case renames the Zel and clears its modified flag.
        makeZels({u"Song"}, c.loaded);
        gZelList[0].flags |= kZelFlagModified;
        wideCopy(gZelList[0].path, kMaxPath, homePath("Song.zel").c_str());
        const std::string file = home() + "/Take Two.zel";
        // Removes the file of the pass before, so that its existence speaks for this save alone;
        // removing a missing file is no error.
        std::filesystem::remove(file);
        EXPECT_EQ(saveZelToFile(utf8ToUtf16(file).c_str(), 0, c.copy), c.written);
        EXPECT_EQ(std::filesystem::exists(file), c.written);
        EXPECT_EQ(std::u16string(gZelList[0].name), c.zelName);
        EXPECT_EQ((gZelList[0].flags & kZelFlagModified) != 0, c.modified);
        // The path stays in every case: saving under "Take Two.zel" without the copy flag changes
        // the Zel's name but not the file it belongs to.
        EXPECT_EQ(std::u16string(gZelList[0].path), homePath("Song.zel"));
    }
}
