// The start of an audio recording, as the wired program admits it: the
// separation options dialog comes first, with the disk question after it for
// several instruments, and the recording's Zel is made only when both are
// accepted; while another options dialog is open nothing starts.
#include <cstdint>

#include "app_test_support.h"
#include "audio/audio_recording.h"
#include "document/zel_list.h"
#include "separation/separation.h"

void installRecordingWiring();

namespace {

constexpr uint64_t kGigabyte = 1ull << 30;

class RecordingOptions : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        resetSeparationProgramState();
        installRecordingWiring();
        gRecordingHooks.freeDiskBytes = [](uint64_t* bytes) {
            *bytes = 100 * kGigabyte;
            return true;
        };
        gSeparationHooks.freeDiskBytes = [](uint64_t* bytes) {
            *bytes = 2 * kGigabyte;
            return true;
        };
        savedEngineChoice = gSeparationOptions.engineChoice;
    }
    void TearDown() override {
        gSeparationOptions.engineChoice = savedEngineChoice;
        gOptionsDialogOpen = false;
        resetRecordingState();
        resetSeparationProgramState();
        ShellTest::TearDown();
    }
    int32_t savedEngineChoice = 0;
};

int32_t dialogsRun() {
    int32_t dialogs = 0;
    for (const HeadlessUiHost::Call& call : headlessUiHost().calls()) {
        dialogs += call.kind == HeadlessUiHost::Call::Dialog ? 1 : 0;
    }
    return dialogs;
}

}  // namespace

TEST_F(RecordingOptions, ARecordingStartsOnlyWhenTheOptionsAndTheDiskQuestionAreAccepted) {
    const DialogAction accept{DialogAction::Click, kOptionsZel, u"", -1};
    const struct {
        const char* name;
        int32_t engineChoice;   // 0 one instrument, 1 several
        bool accept;            // the options dialog is accepted
        int32_t diskAnswer;     // the low-disk question's answer (several instruments)
        bool starts;
    } cases[] = {
        {"one instrument, accepted", 0, true, 0, true},
        {"one instrument, closed", 0, false, 0, false},
        {"several, disk question answered OK", 1, true, kAnswerOk, true},
        {"several, disk question cancelled", 1, true, kAnswerCancel, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessUiHost& host = freshUiHost();
        resetSeparationProgramState();
        gSeparationHooks.freeDiskBytes = [](uint64_t* bytes) {
            *bytes = 2 * kGigabyte;
            return true;
        };
        gSeparationOptions.engineChoice = c.engineChoice;
        host.queueDialog(c.accept ? std::vector<DialogAction>{accept} : std::vector<DialogAction>{});
        if (c.diskAnswer != 0) {
            host.queueAnswer(c.diskAnswer);
        }
        const int32_t before = gZelCount;
        EXPECT_EQ(checkCanStartRecording(nullptr, 0), c.starts);
        EXPECT_EQ(gZelCount, before + (c.starts ? 1 : 0));
        EXPECT_EQ(dialogsRun(), 1);
        EXPECT_FALSE(gOptionsDialogOpen);   // the next start may ask again
    }
}

TEST_F(RecordingOptions, NothingStartsWhileAnotherOptionsDialogIsOpen) {
    gOptionsDialogOpen = true;
    const int32_t before = gZelCount;
    EXPECT_FALSE(checkCanStartRecording(nullptr, 0));
    EXPECT_EQ(gZelCount, before);
    EXPECT_EQ(dialogsRun(), 0);
}
