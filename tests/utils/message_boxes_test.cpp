// Message boxes and questions: the gate (main thread, minimised main window,
// drag capture), captions, owners and answers, through the headless UiHost.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "test_support.h"
#include "utils/utils.h"

namespace {

// Two different non-zero handles, so a recorded owner shows which window was chosen; 0 stands for
// no window given.
constexpr WindowHandle kMainWindow = 0x1234;
constexpr WindowHandle kOtherWindow = 0x5678;

std::string text(const std::u16string& wide) { return utf16ToUtf8(wide); }

// GoogleTest builds a new fixture for each test, so each one starts with a fresh host and with the
// main window as the owner window. TearDown() resets that global so it does not leak into other
// tests.
class MessageBoxes : public ::testing::Test {
protected:
    void SetUp() override { gOwnerWindow = kMainWindow; }
    void TearDown() override { gOwnerWindow = 0; }
    HeadlessUiHost& host = freshUiHost();
};

// Joining before the return keeps locals captured by reference alive while the work runs, and lets
// the caller read the results without a lock.
void runOnWorker(const std::function<void()>& work) {
    std::thread worker(work);
    worker.join();
}

}  // namespace

TEST_F(MessageBoxes, ResourceBoxShowsTheEntryCaptionedMessageFromZelt) {
    showMessageBoxRes(0, 10208);
    const auto boxes = host.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].boxKind, UiBoxKind::Information);
    EXPECT_EQ(text(boxes[0].text), "Maximum number of claimed events has been reached!");
    EXPECT_EQ(text(boxes[0].caption), "Message from Zelt");
    EXPECT_EQ(boxes[0].owner, kMainWindow);
}

// An owner of 0 and an omitted owner both fall back to gOwnerWindow; only a non-zero handle
// replaces it.
TEST_F(MessageBoxes, InformationBoxTakesTheGivenOwnerOrTheOwnerWindow) {
    showMessageBox(0, u"given", kOtherWindow);
    showMessageBox(0, u"default");
    showMessageBoxText(0, u"text");
    const auto boxes = host.boxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].owner, kOtherWindow);
    EXPECT_EQ(text(boxes[0].text), "given");
    EXPECT_EQ(boxes[1].owner, kMainWindow);
    EXPECT_EQ(boxes[2].owner, kMainWindow);
    EXPECT_EQ(text(boxes[2].caption), "Message from Zelt");
}

// Every main-thread-only call from a worker: no box, no capture release, and
// questions answer No even when Yes is waiting.
TEST_F(MessageBoxes, NoBoxIsShownOffTheMainThread) {
    host.queueAnswer(kAnswerYes);
    int32_t answers[3] = {};
    runOnWorker([&] {
        showMessageBox(0, u"a", 0);
        showMessageBoxText(0, u"b");
        showMessageBoxRes(0, 10208);
        // errno belongs to each thread, so it has to be set inside the worker for the call that
        // follows.
        errno = ENOENT;
        showLastErrorBox(25012);
        answers[0] = askYesNo(u"q", 0, true);
        answers[1] = askYesNoRes(10208);
        answers[2] = askYesNoResWithOwner(10208, 0);
    });
    EXPECT_TRUE(host.calls().empty());
    for (const int32_t answer : answers) {
        EXPECT_EQ(answer, kNo);
    }
}

// There are two ways past the thread check: the any-thread variant of the resource box, and
// askYesNo() with false as its last argument.
TEST_F(MessageBoxes, AnyThreadVariantAndUngatedQuestionShowFromAWorker) {
    host.queueAnswer(kAnswerYes);
    int32_t answer = 0;
    runOnWorker([&] {
        showMessageBoxResAnyThread(0, 10208);
        answer = askYesNo(u"Go on?", 0, false);
    });
    const auto boxes = host.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(text(boxes[0].text), "Maximum number of claimed events has been reached!");
    EXPECT_EQ(boxes[1].boxKind, UiBoxKind::Question);
    EXPECT_EQ(answer, kYes);
}

// The check for a minimised window also holds for the calls that skip the thread check. With
// restorable off the window stays minimised, and the waiting Yes shows that kNo does not come from
// the host.
TEST_F(MessageBoxes, NothingIsShownWhileTheMainWindowStaysMinimised) {
    host.minimised = true;
    host.restorable = false;
    host.queueAnswer(kAnswerYes);
    showMessageBox(0, u"a", 0);
    showMessageBoxRes(0, 10208);
    showMessageBoxResAnyThread(0, 10208);
    errno = EACCES;
    showLastErrorBox(25012);
    EXPECT_EQ(askYesNo(u"q", 0, false), kNo);
    EXPECT_EQ(askYesNoRes(10208), kNo);
    EXPECT_TRUE(host.boxes().empty());
}

// When restoring works, the box follows and the window is left restored.
TEST_F(MessageBoxes, MinimisedMainWindowIsRestoredBeforeTheBox) {
    host.minimised = true;
    host.restorable = true;
    showMessageBox(0, u"shown", 0);
    EXPECT_EQ(host.boxes().size(), 1u);
    EXPECT_FALSE(host.minimised);
}

TEST_F(MessageBoxes, PointerCaptureIsReleasedBeforeEveryBox) {
    host.queueAnswer(kAnswerYes);
    const std::function<void()> kShows[] = {
        [] { showMessageBox(0, u"a", 0); },
        [] { showMessageBoxRes(0, 10208); },
        [] { showLastErrorBox(25012); },
        [] { askYesNo(u"q", 0, true); },
        [] { askYesNoResWithOwner(10208, 0); },
    };
    for (const auto& show : kShows) {
        // Earlier calls are dropped each round, so exactly two remain to check: the release and
        // then the box. In the opposite order the box would open while a drag still held the
        // pointer.
        host.clear();
        show();
        const auto calls = host.calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].kind, HeadlessUiHost::Call::PointerRelease);
        EXPECT_EQ(calls[1].kind, HeadlessUiHost::Call::Box);
    }
}

TEST_F(MessageBoxes, QuestionsAnswerYesOrNoWithTheQuestionCaption) {
    struct Case {
        const char* name;
        int32_t hostAnswer;
        int32_t expected;
    };
    // Only the host's Yes counts as kYes; other answers, such as OK, are treated as No.
    const Case kCases[] = {
        {"Yes", kAnswerYes, kYes},
        {"No", kAnswerNo, kNo},
        {"anything else", kAnswerOk, kNo},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        host.clear();
        host.queueAnswer(c.hostAnswer);
        EXPECT_EQ(askYesNo(u"Save the Zel?", kOtherWindow, true), c.expected);
        const auto boxes = host.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].boxKind, UiBoxKind::Question);
        EXPECT_EQ(text(boxes[0].caption), "Message from Zelt");
        EXPECT_EQ(text(boxes[0].text), "Save the Zel?");
        EXPECT_EQ(boxes[0].owner, kOtherWindow);
    }
}

// askYesNoRes() passes no owner at all, so the box records 0, while askYesNoResWithOwner() turns
// an owner of 0 into the owner window. The answers play no part here, so none are queued.
TEST_F(MessageBoxes, ResourceQuestionsUseTheirOwners) {
    askYesNoRes(10208);
    askYesNoResWithOwner(10208, kOtherWindow);
    askYesNoResWithOwner(10208, 0);
    askYesNo(u"q", 0, true);
    const auto boxes = host.boxes();
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].owner, 0u);
    EXPECT_EQ(text(boxes[0].text), "Maximum number of claimed events has been reached!");
    EXPECT_EQ(boxes[1].owner, kOtherWindow);
    EXPECT_EQ(boxes[2].owner, kMainWindow);
    EXPECT_EQ(boxes[3].owner, kMainWindow);
}

TEST_F(MessageBoxes, ResourceBoxFormatsTheEntryWithItsArguments) {
    // The argument 3 fills the placeholder that appears as "3Mb" in the expected text.
    showMessageBoxRes(0, 25021, 3);
    const auto boxes = host.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(text(boxes[0].text),
              "There is insufficient disk space on the drive containing the selected folder.\n\n"
              "It is recommended that you choose a folder on a drive with more than 3Mb free space.");
}

// An information box holds 511 units of formatted text, a resource question 383.
TEST_F(MessageBoxes, FormattedTextIsCutToItsBox) {
    const std::u16string longName(600, u'n');
    showMessageBoxRes(0, 11913, longName.c_str());
    askYesNoRes(11626, longName.c_str());
    const auto boxes = host.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    // The opening "Saving '" takes 8 of the 511 units and leaves 503 for the name; the rest of the
    // entry is cut off.
    EXPECT_EQ(boxes[0].text, u"Saving '" + longName.substr(0, 511 - 8));
    // The quote takes one of the 383 units, leaving 382 for the name.
    EXPECT_EQ(boxes[1].text, u"'" + longName.substr(0, 382));
}

// This variant takes no format arguments, so "%s" reaches the user as it stands. An entry with
// placeholders needs askYesNoRes() to fill them.
TEST_F(MessageBoxes, QuestionWithOwnerShowsTheEntryUnformatted) {
    askYesNoResWithOwner(11626, kOtherWindow);
    const auto boxes = host.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(text(boxes[0].text), "'%s' needs to be closed to open more Zels.\n\nWould you like to save your changes?");
}

TEST_F(MessageBoxes, LastErrorBoxAddsTheSystemTextInBrackets) {
    // errno is set directly before the call because library calls in between could overwrite it.
    // The expected text takes its system part from strerror(), so it does not depend on the
    // wording of one platform.
    errno = ENOENT;
    showLastErrorBox(25012);
    const auto boxes = host.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(text(boxes[0].text), std::string("File could not be deleted\n\n(") + std::strerror(ENOENT) + ")");
    EXPECT_EQ(boxes[0].owner, kMainWindow);
}

TEST_F(MessageBoxes, BeepGoesToTheHost) {
    messageBeep();
    const auto calls = host.calls();
    // One call in all: a beep, unlike a box, does not release the pointer first.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, HeadlessUiHost::Call::Beep);
}
