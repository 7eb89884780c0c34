// The "Playback Device and Options" dialog run through the headless UiHost:
// the device list and its selection, the panel button, the sample rate, the
// Zels and Stems folders and what OK, a double click and Cancel keep.
#include "document/status_file.h"
#include "playback_fixture.h"

namespace {

int32_t gSeparators = 0;

class PlaybackOptionsDialogTest : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        mDriver = std::make_unique<FakeDriverHost>();
        mDriver->names = {"Fake Driver", "Studio"};
        setDriverHost(mDriver.get());
        gSeparators = 0;
        gTransportHooks.countSeparatorProcesses = [] { return gSeparators; };
        mRateChoice = gAudioSettings.playbackSampleRateChoice;
    }
    void TearDown() override {
        gAudioSettings.playbackSampleRateChoice = mRateChoice;
        PlaybackTest::TearDown();
        mDriver.reset();
    }
    static void setDriverName(const std::u16string& name) {
        std::copy(name.begin(), name.end(), gAsioDriverName);
        gAsioDriverName[name.size()] = 0;
    }
    // Runs the dialog with the user's steps; the dialog's result.
    static int32_t run(std::vector<DialogAction> actions) {
        headlessUiHost().queueDialog(std::move(actions));
        return showPlaybackOptionsDialog();
    }
    static DialogAction click(int32_t id) { return DialogAction{DialogAction::Click, id, u"", -1}; }
    static DialogAction select(int32_t id, int32_t index) { return DialogAction{DialogAction::SelectItem, id, u"", index}; }

    std::unique_ptr<FakeDriverHost> mDriver;
    int32_t mRateChoice = 0;
};

TEST_F(PlaybackOptionsDialogTest, WithoutDriversOnlyTheDefaultOutputIsListedAndThePanelStaysDisabled) {
    mDriver->names.clear();
    setDriverName(u"");
    // Selecting the only entry and asking for the panel changes nothing.
    EXPECT_EQ(run({select(kDeviceListId, 0), click(kDeviceListId), click(kPanelButtonId), click(kOkButtonId)}), 1);
    EXPECT_EQ(gAsioDriverName[0], 0);
    EXPECT_FALSE(gUseAsio.load());
    EXPECT_TRUE(headlessUiHost().boxes().empty());   // no panel was shown
}

TEST_F(PlaybackOptionsDialogTest, TheStoredDeviceIsSelectedWithoutCaseAndAVanishedOneFallsBackToTheDefault) {
    struct Case { const char* name; std::u16string stored; std::u16string after; };
    const Case kCases[] = {
        {"case differs", u"studio", u"Studio"},
        {"no longer there", u"Gone Card", u""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        setDriverName(c.stored);
        EXPECT_EQ(run({click(kOkButtonId)}), 1);
        EXPECT_EQ(std::u16string(gAsioDriverName), c.after);
        EXPECT_EQ(gUseAsio.load(), !c.after.empty());
    }
}

TEST_F(PlaybackOptionsDialogTest, ThePanelButtonFollowsTheSelectionAndADoubleClickChoosesTheDevice) {
    setDriverName(u"");
    // The panel of the first driver, then back to the default: no panel.
    EXPECT_EQ(run({select(kDeviceListId, 1), click(kDeviceListId), click(kPanelButtonId), select(kDeviceListId, 0),
                   click(kDeviceListId), click(kPanelButtonId), click(kCancelButtonId)}),
              0);
    EXPECT_EQ(headlessUiHost().boxes().size(), 1u);   // one panel shown
    // Using the panel and then Cancel keeps the driver whose panel was opened.
    EXPECT_EQ(std::u16string(gAsioDriverName), u"Fake Driver");
    headlessUiHost().queueDialog({DialogAction{DialogAction::DoubleClick, kDeviceListId, u"", 2}});
    EXPECT_EQ(showPlaybackOptionsDialog(), 1);
    EXPECT_EQ(std::u16string(gAsioDriverName), u"Studio");
    EXPECT_EQ(mDriver->loadedName(), "Studio");
    EXPECT_TRUE(gAsioReady.load());
}

TEST_F(PlaybackOptionsDialogTest, AnUnlistedRateShowsSameAsSourceAndOkStoresTheChoice) {
    struct Case { const char* name; int32_t stored; std::vector<DialogAction> steps; int32_t after; };
    const Case kCases[] = {
        {"22,050 shows Same as Source; OK stores 0", 22050, {click(kOkButtonId)}, 0},
        {"48,000 chosen", 0, {select(kSampleRateListId, 2), click(kOkButtonId)}, 48000},
        {"44,100 kept", 44100, {click(kOkButtonId)}, 44100},
        {"Cancel keeps the setting", 44100, {select(kSampleRateListId, 2), click(kCancelButtonId)}, 44100},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gAudioSettings.playbackSampleRateChoice = c.stored;
        (void)run(c.steps);
        EXPECT_EQ(gAudioSettings.playbackSampleRateChoice, c.after);
    }
}

TEST_F(PlaybackOptionsDialogTest, TheZelsFolderIsRefusedWhileSeparatingAndCancelRestoresAndSavesBothFolders) {
    const std::u16string zels = gZelsFolder;
    const std::u16string stems = gStatusValues.stemsFolder;
    gSeparators = 1;
    EXPECT_EQ(run({click(kZelsFolderButtonId), click(kCancelButtonId)}), 0);
    std::vector<HeadlessUiHost::Call> boxes = headlessUiHost().boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Sorry, the Zels folder cannot be changed whilst Zelling.");
    for (const HeadlessUiHost::Call& call : headlessUiHost().calls()) {
        EXPECT_NE(call.kind, HeadlessUiHost::Call::FolderChoice);
    }
    EXPECT_EQ(std::u16string(gZelsFolder), zels);

    // Both folders chosen (and saved at once), then Cancel.
    gSeparators = 0;
    freshUiHost();
    headlessUiHost().queuePrompt(u"/tmp/chosen zels");
    headlessUiHost().queuePrompt(u"/tmp/chosen stems");
    EXPECT_EQ(run({click(kZelsFolderButtonId), click(kStemsFolderButtonId), click(kCancelButtonId)}), 0);
    EXPECT_EQ(std::u16string(gZelsFolder), zels);
    EXPECT_EQ(std::u16string(gStatusValues.stemsFolder), stems);
    // The status file holds the restored folder, not the cancelled choice.
    (void)wideCopy(gStatusValues.stemsFolder, kMaxPath, u"/elsewhere");
    readStatusFile(false);
    EXPECT_EQ(std::u16string(gStatusValues.stemsFolder), stems);

    // OK keeps the chosen folders.
    headlessUiHost().queuePrompt(u"/tmp/chosen stems");
    EXPECT_EQ(run({click(kStemsFolderButtonId), click(kOkButtonId)}), 1);
    EXPECT_EQ(std::u16string(gStatusValues.stemsFolder), u"/tmp/chosen stems");
    (void)wideCopy(gStatusValues.stemsFolder, kMaxPath, stems.c_str());
}

}  // namespace
